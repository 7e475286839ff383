// SPDX-License-Identifier: MIT
#include "platform/ProfileStore.h"

#include "platform/Archive.h"
#include "platform/AtomicFile.h"
#include "platform/Exceptions.h"
#include "platform/ScanInt.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z')
            x = static_cast<unsigned char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<unsigned char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

std::string_view Trim(std::string_view s) {
    const char* ws = " \t\r\n";
    size_t b = s.find_first_not_of(ws);
    if (b == std::string_view::npos)
        return {};
    size_t e = s.find_last_not_of(ws);
    return s.substr(b, e - b + 1);
}

struct Parsed {
    enum Kind { Other, Section, Key } kind = Other;
    std::string_view name;   // the section's or the key's, trimmed
    std::string_view value;  // a key's, trimmed
};

Parsed ParseLine(std::string_view line) {
    Parsed p;
    const std::string_view t = Trim(line);
    if (!t.empty() && t.front() == '[') {
        const size_t close = t.find(']');
        if (close != std::string_view::npos) {
            p.kind = Parsed::Section;
            p.name = Trim(t.substr(1, close - 1));
        }
    } else if (!t.empty() && t.front() != ';') {
        const size_t eq = t.find('=');
        if (eq != std::string_view::npos) {
            p.kind = Parsed::Key;
            p.name = Trim(t.substr(0, eq));
            p.value = Trim(t.substr(eq + 1));
        }
    }
    return p;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

// Calls onSection(start) and onKey(start) for every line that ParseLine()
// would take for a section or for a key with a name, in one pass over the
// bytes: this runs for every line of the file, and settings lines are short.
template <class S, class K>
void ScanLines(std::string_view text, S&& onSection, K&& onKey) {
    const char* const data = text.data();
    const char* const end = data + text.size();
    for (const char* p = data; p < end; ++p) {
        const char* const line = p;
        while (p < end && IsBlank(*p))
            ++p;
        if (p == end)
            break;
        const char first = *p;
        const char wanted = first == '[' ? ']' : '=';  // what makes a section, or a key
        bool mark = false;
        for (; p < end && *p != '\n'; ++p)
            mark |= *p == wanted;
        if (!mark || first == ';' || first == '\n' || first == '=')
            continue;
        if (first == '[')
            onSection(static_cast<std::uint32_t>(line - data));
        else
            onKey(static_cast<std::uint32_t>(line - data));
    }
}

// Whether the name on the line at p, ended by stop, is name: the same answer
// as comparing ParseLine()'s name, looking at no more than the name's length.
// name must not hold stop nor begin or end with a blank.
bool NameAt(const char* p, const char* e, std::string_view name, char stop) {
    while (p < e && IsBlank(*p))
        ++p;
    if (static_cast<size_t>(e - p) < name.size() || !EqualNoCase(std::string_view(p, name.size()), name))
        return false;
    p += name.size();
    while (p < e && IsBlank(*p))
        ++p;
    return p < e && *p == stop;
}

bool Plain(std::string_view name, char stop) {
    return name.find(stop) == std::string_view::npos && name.find('\n') == std::string_view::npos &&
           (name.empty() || (!IsBlank(name.front()) && !IsBlank(name.back())));
}

// Calls f(start, end) for every line; the last one may lack its '\n'.
template <class F>
void ForEachLine(std::string_view text, F&& f) {
    const char* const data = text.data();
    const size_t size = text.size();
    size_t start = 0;
    for (size_t i = 0; i < size; ++i)
        if (data[i] == '\n') {
            f(start, i);
            start = i + 1;
        }
    if (start < size)
        f(start, size);
}

// The whole file when it can be read whole. Files of 4 GiB and more are not
// taken: the tables hold 32-bit offsets.
enum class ReadResult { read, absent, partial };
// Into a buffer left uninitialised: the read fills it. A file that grows
// while it is read counts as not read whole.
ReadResult ReadWholeFile(const std::string& path, std::unique_ptr<char[]>& buf, size_t& size) {
    struct stat st {};
    int fd = -1;
    try {
        fd = OpenForReading(path, st);
    } catch (const CFileException&) {
        return ReadResult::absent;
    }
    constexpr std::uint64_t kLimit = 0xFFFFFFFF;
    ReadResult result = ReadResult::partial;
    size = 0;
    try {
        if (static_cast<std::uint64_t>(st.st_size) < kLimit) {
            const size_t want = static_cast<size_t>(st.st_size);
            buf.reset(new char[want + 1]);
            for (;;) {
                const ssize_t n = ::read(fd, buf.get() + size, want + 1 - size);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n == 0)
                    result = ReadResult::read;
                if (n <= 0 || size + static_cast<size_t>(n) > want)
                    break;
                size += static_cast<size_t>(n);
            }
        }
    } catch (const std::bad_alloc&) {
    }
    ::close(fd);
    if (result != ReadResult::read) {
        buf.reset();
        size = 0;
    }
    return result;
}

void WriteKey(CArchiveWriter& out, std::string_view name, std::string_view value) {
    out.WriteBytes(name.data(), name.size());
    out.WriteBytes("=", 1);
    out.WriteBytes(value.data(), value.size());
    out.WriteBytes("\n", 1);
}

}  // namespace

CProfileStore::CProfileStore(std::string path) : m_strPath(std::move(path)) {
    size_t size = 0;
    m_bKeepFile = ReadWholeFile(m_strPath, m_pText, size) == ReadResult::partial;
    m_text = std::string_view(m_pText.get(), size);
    Parse();
}

void CProfileStore::Parse() {
    // Counted first, so the tables are exactly as large as they must be.
    size_t sections = 0, keys = 0;
    ScanLines(
        m_text, [&](std::uint32_t) { ++sections; }, [&](std::uint32_t) { ++keys; });
    try {
        m_sections.reserve(sections);
        m_keys.reserve(keys);
        ScanLines(
            m_text, [&](std::uint32_t at) { m_sections.push_back(at); },
            [&](std::uint32_t at) { m_keys.push_back(at); });
    } catch (const std::bad_alloc&) {
        m_sections.clear();
        m_keys.clear();
        m_pText.reset();
        m_text = {};
        m_bKeepFile = true;
    }
}

std::string_view CProfileStore::LineAt(std::size_t start) const {
    const std::string_view rest = m_text.substr(start);
    std::string_view line = rest.substr(0, rest.find('\n'));
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return line;
}

const std::vector<std::uint32_t>& CProfileStore::SectionsNamed(std::string_view section) const {
    for (const SectionMemo& m : m_sectionMemo)
        if (EqualNoCase(m.name, section))
            return m.sections;
    std::vector<std::uint32_t> sections;
    // A name the fast comparison cannot judge matches no line of the file.
    if (Plain(section, ']')) {
        const char* const data = m_text.data();
        const char* const end = data + m_text.size();
        for (size_t i = 0; i < m_sections.size(); ++i) {
            const char* open = data + m_sections[i];
            while (*open != '[')  // the first character after the blanks, as scanned
                ++open;
            if (NameAt(open + 1, end, section, ']'))
                sections.push_back(static_cast<std::uint32_t>(i));
        }
    }
    m_sectionMemo.push_back(SectionMemo{std::string(section), std::move(sections)});
    return m_sectionMemo.back().sections;
}

CProfileStore::Found CProfileStore::FindInFile(std::string_view section, std::string_view key) const {
    // The file never changes under the store: each name is looked for once.
    for (const Memo& m : m_memo)
        if (EqualNoCase(m.section, section) && EqualNoCase(m.key, key))
            return m.found;
    Found found;
    const std::vector<std::uint32_t>& sections = SectionsNamed(section);
    if (!sections.empty())
        found.lastSection = sections.back();
    if (!key.empty() && Plain(key, '=')) {
        const char* const data = m_text.data();
        const char* const end = data + m_text.size();
        for (size_t n = 0; n < sections.size() && found.keyLine == npos; ++n) {
            const size_t i = sections[n];
            // The section's keys: those between its line and the next section's.
            const auto first = std::upper_bound(m_keys.begin(), m_keys.end(), m_sections[i]);
            const auto last =
                i + 1 < m_sections.size() ? std::lower_bound(first, m_keys.end(), m_sections[i + 1]) : m_keys.end();
            for (auto k = first; k != last; ++k)
                if (NameAt(data + *k, end, key, '=')) {
                    found.keyLine = *k;
                    break;
                }
        }
    }
    m_memo.push_back(Memo{std::string(section), std::string(key), found});
    return found;
}

size_t CProfileStore::SectionEnd(size_t nSection) const {
    // The section runs to the next section line; blank lines before that
    // belong to the next one.
    const size_t limit = nSection + 1 < m_sections.size() ? m_sections[nSection + 1] : m_text.size();
    const size_t first = m_text.find('\n', m_sections[nSection]);
    const size_t floor = first == std::string_view::npos ? m_text.size() : first + 1;
    // Back over the blank lines to the last character that is not blank: the
    // section ends with the line that holds it.
    size_t last = limit;
    while (last > floor && (IsBlank(m_text[last - 1]) || m_text[last - 1] == '\n'))
        --last;
    if (last <= floor)
        return floor;
    const size_t nl = m_text.find('\n', last);
    return nl == std::string_view::npos || nl >= limit ? limit : nl + 1;
}

const CProfileStore::Edit* CProfileStore::FindEdit(std::string_view section, std::string_view key) const {
    for (const Edit& e : m_edits)
        if (EqualNoCase(e.section, section) && EqualNoCase(e.key, key))
            return &e;
    return nullptr;
}

std::optional<std::string_view> CProfileStore::GetProfileString(std::string_view section, std::string_view key) const {
    if (const Edit* e = FindEdit(section, key))
        return std::string_view(e->value);
    const Found f = FindInFile(section, key);
    if (f.keyLine == npos)
        return std::nullopt;
    return ParseLine(LineAt(f.keyLine)).value;
}

int CProfileStore::GetProfileInt(std::string_view section, std::string_view key, int nDefault) const {
    const std::optional<std::string_view> value = GetProfileString(section, key);
    if (!value || value->empty())
        return nDefault;
    // No digits read as 0; a number too large for an int is held at the end
    // of the range rather than wrapped.
    int n = 0;
    ScanInt(*value, n);
    return n;
}

void CProfileStore::WriteProfileString(std::string_view section, std::string_view key, std::string_view value) {
    if (auto* e = const_cast<Edit*>(FindEdit(section, key))) {
        if (e->value == value)
            return;
        e->value = std::string(value);
    } else {
        const Found f = FindInFile(section, key);
        if (f.keyLine != npos && ParseLine(LineAt(f.keyLine)).value == value)
            return;
        m_edits.push_back(Edit{std::string(section), std::string(key), std::string(value)});
    }
    m_bDirty = true;
}

void CProfileStore::WriteProfileInt(std::string_view section, std::string_view key, int nValue) {
    WriteProfileString(section, key, std::to_string(nValue));
}

void CProfileStore::Flush() {
    if (!m_bDirty)
        return;
    if (m_bKeepFile)
        throw CFileException(CFileException::genericException, m_strPath);
    std::vector<const Edit*> appended;
    const std::vector<Place> places = PlaceEdits(appended);
    CAtomicFile file(m_strPath, CAtomicFile::refuseReadOnly);
    CArchiveWriter out(file.GetFd(), file.GetPath());
    WriteFileWithEdits(out, places);
    WriteNewSections(out, appended);
    out.Flush();
    file.Commit();
    m_bDirty = false;
}

std::vector<CProfileStore::Place> CProfileStore::PlaceEdits(std::vector<const Edit*>& appended) const {
    std::vector<Place> places;
    for (const Edit& e : m_edits) {
        const Found f = FindInFile(e.section, e.key);
        if (f.keyLine != npos)
            places.push_back({f.keyLine, true, &e, ParseLine(LineAt(f.keyLine)).name});
        else if (f.lastSection != npos)
            places.push_back({SectionEnd(f.lastSection), false, &e, {}});
        else
            appended.push_back(&e);
    }
    // Stable: new keys at one place keep the order they were first written in.
    std::stable_sort(places.begin(), places.end(), [](const Place& a, const Place& b) {
        return a.at != b.at ? a.at < b.at : (!a.replace && b.replace);
    });
    return places;
}

void CProfileStore::WriteFileWithEdits(CArchiveWriter& out, const std::vector<Place>& places) const {
    size_t next = 0;
    auto insertsAt = [&](size_t at) {
        while (next < places.size() && places[next].at == at && !places[next].replace) {
            WriteKey(out, places[next].edit->key, places[next].edit->value);
            ++next;
        }
    };
    ForEachLine(m_text, [&](size_t start, size_t end) {
        insertsAt(start);
        if (next < places.size() && places[next].at == start && places[next].replace) {
            WriteKey(out, places[next].fileKey, places[next].edit->value);
            ++next;
            return;
        }
        const size_t size = end > start && m_text[end - 1] == '\r' ? end - start - 1 : end - start;
        out.WriteBytes(m_text.data() + start, size);
        out.WriteBytes("\n", 1);
    });
    insertsAt(m_text.size());
}

void CProfileStore::WriteNewSections(CArchiveWriter& out, std::vector<const Edit*>& appended) {
    // In the order first written, each with all its keys.
    for (size_t i = 0; i < appended.size(); ++i) {
        if (!appended[i])
            continue;
        const std::string& section = appended[i]->section;
        out.WriteBytes("[", 1);
        out.WriteBytes(section.data(), section.size());
        out.WriteBytes("]\n", 2);
        for (size_t j = i; j < appended.size(); ++j)
            if (appended[j] && EqualNoCase(appended[j]->section, section)) {
                WriteKey(out, appended[j]->key, appended[j]->value);
                appended[j] = nullptr;
            }
    }
}
