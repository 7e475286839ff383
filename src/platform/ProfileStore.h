// SPDX-License-Identifier: MIT
#pragma once
// A small .ini store: integer values under [Section] and Key=Value lines.
// Names match without regard to ASCII letter case; values are written with
// "%d" (a minus sign kept); every other line of the file is kept as it was.
// Changes are held in memory until Flush(), which replaces the file through
// CAtomicFile, so a crash while writing never leaves half a settings file.
//
// The file is held as read, in one piece, with tables of where its section
// and key lines start (4 bytes a line); changes are kept apart and woven in
// as the file is written. Reading and writing cost time and memory in
// proportion to the file, whatever its lines.

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class CArchiveWriter;

class CProfileStore {
public:
    // Reads the file at path now; a missing or unreadable file reads as empty.
    // Never creates the file.
    explicit CProfileStore(std::string path);

    const std::string& GetPath() const noexcept { return m_strPath; }

    // The key's value; nDefault when the file, the section or the key is
    // missing or the value is empty. A value that does not start with a number
    // reads as 0; the number stops at the first character that is not a digit.
    int GetProfileInt(std::string_view section, std::string_view key, int nDefault) const;
    // The trimmed text of a key, or nothing when it is missing. Valid until
    // the key is written.
    std::optional<std::string_view> GetProfileString(std::string_view section, std::string_view key) const;

    // Sets the key in memory (the section is appended when missing).
    void WriteProfileInt(std::string_view section, std::string_view key, int nValue);
    void WriteProfileString(std::string_view section, std::string_view key, std::string_view value);

    bool IsDirty() const noexcept { return m_bDirty; }
    // Writes the file when anything changed. A failure throws CFileException
    // with its cause and the file's name; the old file then stays as it was
    // and the changes are still held. A read-only file, and one that could
    // not be read whole, are left alone.
    void Flush();

private:
    struct Edit {
        std::string section;
        std::string key;
        std::string value;
    };
    struct Found {
        std::size_t keyLine = npos;      // start of the key's line
        std::size_t lastSection = npos;  // in m_sections: the last section of the name
    };
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);
    // Where a change goes: over a key line of the file, before a line (a new
    // key at the end of its section), or in a new section at the end.
    struct Place {
        std::size_t at;
        bool replace;
        const Edit* edit;
        std::string_view fileKey;  // a replaced key keeps the file's spelling
    };

    void Parse();
    Found FindInFile(std::string_view section, std::string_view key) const;
    const std::vector<std::uint32_t>& SectionsNamed(std::string_view section) const;
    // Where a new key goes in section nSection of m_sections: after its last
    // line that is not blank.
    std::size_t SectionEnd(std::size_t nSection) const;
    const Edit* FindEdit(std::string_view section, std::string_view key) const;
    std::string_view LineAt(std::size_t start) const;
    // The changes that land in the file, in file order; those of sections the
    // file lacks go to appended.
    std::vector<Place> PlaceEdits(std::vector<const Edit*>& appended) const;
    void WriteFileWithEdits(CArchiveWriter& out, const std::vector<Place>& places) const;
    static void WriteNewSections(CArchiveWriter& out, std::vector<const Edit*>& appended);

    std::string m_strPath;
    std::unique_ptr<char[]> m_pText;
    std::string_view m_text;  // the file as read
    // Where the section lines and the key lines start, in file order.
    std::vector<std::uint32_t> m_sections;
    std::vector<std::uint32_t> m_keys;
    std::vector<Edit> m_edits;  // in the order first written
    struct Memo {
        std::string section;
        std::string key;
        Found found;
    };
    mutable std::vector<Memo> m_memo;
    // Which entries of m_sections have a name, once asked for.
    struct SectionMemo {
        std::string name;
        std::vector<std::uint32_t> sections;
    };
    mutable std::deque<SectionMemo> m_sectionMemo;  // a deque: what was handed out stays put
    bool m_bDirty = false;
    bool m_bKeepFile = false;
};
