#pragma once
// A small .ini store: integer values under [Section] and Key=Value lines.
// Names match without regard to ASCII letter case; values are written with
// "%d" (a minus sign kept); every other line of the file is kept as it was.
// Changes are held in memory until Flush(), which replaces the file
// atomically, so a crash while writing never leaves half a settings file.

#include <string>
#include <string_view>
#include <vector>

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
    // The raw text of a key, or nullptr when it is missing.
    const std::string* GetProfileString(std::string_view section, std::string_view key) const;

    // Sets the key in memory (the section is appended when missing).
    void WriteProfileInt(std::string_view section, std::string_view key, int nValue);
    void WriteProfileString(std::string_view section, std::string_view key, std::string_view value);

    bool IsDirty() const noexcept { return m_bDirty; }
    // Writes the file when anything changed: a temporary file beside it,
    // flushed, then renamed over it. Returns false (errno set) on failure; the
    // old file then stays as it was.
    bool Flush();

private:
    struct Line {
        std::string text;     // the line as read or as we made it
        std::string section;  // for a section header: its name
        std::string key;      // for a key line: its name (trimmed)
        std::string value;    // for a key line: its value (trimmed)
        enum Kind { Other, Section, Key } kind = Other;
    };
    // Index of the key line, or -1. sectionEnd gets the index after the last
    // line of the section (or -1 when the section is missing).
    long Find(std::string_view section, std::string_view key, long* sectionEnd) const;

    std::string m_strPath;
    std::vector<Line> m_lines;
    bool m_bDirty = false;
};
