#include "platform/ProfileStore.h"

#include "platform/Archive.h"
#include "platform/AtomicFile.h"
#include "platform/Exceptions.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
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

// Calls f(start, end) for every line; the last one may lack its '\n'.
template <class F>
void ForEachLine(const std::string& text, F&& f) {
    const char* const data = text.data();
    const size_t size = text.size();
    for (size_t pos = 0; pos < size;) {
        const void* nl = std::memchr(data + pos, '\n', size - pos);
        const size_t end = nl ? static_cast<size_t>(static_cast<const char*>(nl) - data) : size;
        f(pos, end);
        pos = end + 1;
    }
}

// The whole file when it can be read whole. Files of 2 GiB and more are not
// taken: the index holds 31-bit offsets.
enum class ReadResult { read, absent, partial };
ReadResult ReadWholeFile(const std::string& path, std::string& data) {
    struct stat st {};
    int fd = -1;
    try {
        fd = OpenForReading(path, st);
    } catch (const CFileException&) {
        return ReadResult::absent;
    }
    constexpr size_t kLimit = 0x7FFFFFFF;
    ReadResult result = ReadResult::read;
    try {
        if (static_cast<std::uint64_t>(st.st_size) >= kLimit) {
            result = ReadResult::partial;
        } else {
            data.resize(static_cast<size_t>(st.st_size));
            size_t got = 0;
            for (;;) {
                if (got == data.size()) {
                    // The file grew since it was measured: take the rest too.
                    if (data.size() >= kLimit) {
                        result = ReadResult::partial;
                        break;
                    }
                    data.resize(data.size() + 4096);
                }
                const ssize_t n = ::read(fd, data.data() + got, data.size() - got);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0)
                    result = ReadResult::partial;
                if (n <= 0)
                    break;
                got += static_cast<size_t>(n);
            }
            data.resize(got);
        }
    } catch (const std::bad_alloc&) {
        result = ReadResult::partial;
    }
    ::close(fd);
    if (result != ReadResult::read)
        std::string().swap(data);
    return result;
}

}  // namespace

CProfileStore::CProfileStore(std::string path) : m_strPath(std::move(path)) {
    m_bKeepFile = ReadWholeFile(m_strPath, m_text) == ReadResult::partial;
    Parse();
}

void CProfileStore::Parse() {
    // Counted first, so the index is exactly as large as it must be.
    size_t count = 0;
    auto visit = [&](auto&& add) {
        ForEachLine(m_text, [&](size_t start, size_t end) {
            const Parsed p = ParseLine(std::string_view(m_text).substr(start, end - start));
            if (p.kind == Parsed::Section)
                add(static_cast<std::uint32_t>(start) | kHeader);
            else if (p.kind == Parsed::Key && !p.name.empty())  // an empty name is never asked for
                add(static_cast<std::uint32_t>(start));
        });
    };
    visit([&](std::uint32_t) { ++count; });
    try {
        m_index.reserve(count);
        visit([&](std::uint32_t entry) { m_index.push_back(entry); });
    } catch (const std::bad_alloc&) {
        m_index.clear();
        std::string().swap(m_text);
        m_bKeepFile = true;
    }
}

std::string_view CProfileStore::LineAt(std::size_t start) const {
    const std::string_view rest = std::string_view(m_text).substr(start);
    std::string_view line = rest.substr(0, rest.find('\n'));
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return line;
}

CProfileStore::Found CProfileStore::FindInFile(std::string_view section, std::string_view key, bool bNeedEnd) const {
    Found found;
    bool inSection = false;
    size_t lastHeader = npos;  // index entry of the last matching section
    for (size_t i = 0; i < m_index.size(); ++i) {
        const std::uint32_t entry = m_index[i];
        const size_t start = entry & ~kHeader;
        if (entry & kHeader) {
            inSection = EqualNoCase(ParseLine(LineAt(start)).name, section);
            if (inSection)
                lastHeader = i;
            continue;
        }
        if (!inSection || found.keyLine != npos)
            continue;
        if (EqualNoCase(ParseLine(LineAt(start)).name, key)) {
            found.keyLine = start;
            if (!bNeedEnd)
                return found;
        }
    }
    if (!bNeedEnd || lastHeader == npos)
        return found;
    // The section runs to the next section line; blank lines before that
    // belong to the next one.
    size_t limit = m_text.size();
    for (size_t i = lastHeader + 1; i < m_index.size(); ++i)
        if (m_index[i] & kHeader) {
            limit = m_index[i] & ~kHeader;
            break;
        }
    const size_t headerStart = m_index[lastHeader] & ~kHeader;
    const size_t first = m_text.find('\n', headerStart);
    const size_t floor = first == std::string::npos ? m_text.size() : first + 1;
    size_t end = limit;
    while (end > floor) {
        // The line before end: [prev, end).
        const size_t nl = end >= 2 ? m_text.rfind('\n', end - 2) : std::string::npos;
        const size_t prev = nl == std::string::npos ? 0 : nl + 1;
        if (!Trim(std::string_view(m_text).substr(prev, end - prev)).empty())
            break;
        end = prev;
    }
    found.sectionEnd = end < floor ? floor : end;
    return found;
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
    const Found f = FindInFile(section, key, false);
    if (f.keyLine == npos)
        return std::nullopt;
    return ParseLine(LineAt(f.keyLine)).value;
}

int CProfileStore::GetProfileInt(std::string_view section, std::string_view key, int nDefault) const {
    const std::optional<std::string_view> value = GetProfileString(section, key);
    if (!value || value->empty())
        return nDefault;
    // Sign and digits as "%d" writes them; anything after is ignored, and a
    // number too large for an int is clamped rather than wrapped.
    const std::string_view s = *value;
    size_t i = 0;
    bool negative = false;
    if (s[0] == '-' || s[0] == '+') {
        negative = s[0] == '-';
        ++i;
    }
    long long n = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        n = n * 10 + (s[i] - '0');
        if (n > static_cast<long long>(INT_MAX) + 1)
            n = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative)
        n = -n;
    if (n > INT_MAX)
        n = INT_MAX;
    return static_cast<int>(n);
}

void CProfileStore::WriteProfileString(std::string_view section, std::string_view key, std::string_view value) {
    if (auto* e = const_cast<Edit*>(FindEdit(section, key))) {
        if (e->value == value)
            return;
        e->value = std::string(value);
    } else {
        const Found f = FindInFile(section, key, false);
        if (f.keyLine != npos && ParseLine(LineAt(f.keyLine)).value == value)
            return;
        m_edits.push_back(Edit{std::string(section), std::string(key), std::string(value)});
    }
    m_bDirty = true;
}

void CProfileStore::WriteProfileInt(std::string_view section, std::string_view key, int nValue) {
    WriteProfileString(section, key, std::to_string(nValue));
}

bool CProfileStore::Flush() {
    if (!m_bDirty)
        return true;
    if (m_bKeepFile) {
        m_strFlushError = CFileException(CFileException::hardIO, m_strPath).GetErrorMessage();
        return false;
    }
    // Where each change goes: over a key line of the file, before a line
    // (a new key at the end of its section), or in a new section at the end.
    struct Place {
        size_t at;
        bool replace;
        const Edit* edit;
        std::string_view fileKey;  // a replaced key keeps the file's spelling
    };
    std::vector<Place> places;
    std::vector<const Edit*> appended;
    for (const Edit& e : m_edits) {
        const Found f = FindInFile(e.section, e.key, true);
        if (f.keyLine != npos)
            places.push_back({f.keyLine, true, &e, ParseLine(LineAt(f.keyLine)).name});
        else if (f.sectionEnd != npos)
            places.push_back({f.sectionEnd, false, &e, {}});
        else
            appended.push_back(&e);
    }
    // Stable: new keys at one place keep the order they were first written in.
    std::stable_sort(places.begin(), places.end(), [](const Place& a, const Place& b) {
        return a.at != b.at ? a.at < b.at : (!a.replace && b.replace);
    });

    try {
        CAtomicFile file(m_strPath, CAtomicFile::refuseReadOnly);
        CArchiveWriter out(file.GetFd(), file.GetPath());
        auto writeKey = [&](std::string_view name, const std::string& value) {
            out.WriteBytes(name.data(), name.size());
            out.WriteBytes("=", 1);
            out.WriteBytes(value.data(), value.size());
            out.WriteBytes("\n", 1);
        };
        size_t next = 0;
        auto insertsAt = [&](size_t at) {
            while (next < places.size() && places[next].at == at && !places[next].replace) {
                writeKey(places[next].edit->key, places[next].edit->value);
                ++next;
            }
        };
        ForEachLine(m_text, [&](size_t start, size_t) {
            insertsAt(start);
            if (next < places.size() && places[next].at == start && places[next].replace) {
                writeKey(places[next].fileKey, places[next].edit->value);
                ++next;
                return;
            }
            const std::string_view line = LineAt(start);
            out.WriteBytes(line.data(), line.size());
            out.WriteBytes("\n", 1);
        });
        insertsAt(m_text.size());
        // New sections, in the order first written, each with all its keys.
        for (size_t i = 0; i < appended.size(); ++i) {
            if (!appended[i])
                continue;
            const std::string& section = appended[i]->section;
            out.WriteBytes("[", 1);
            out.WriteBytes(section.data(), section.size());
            out.WriteBytes("]\n", 2);
            for (size_t j = i; j < appended.size(); ++j)
                if (appended[j] && EqualNoCase(appended[j]->section, section)) {
                    writeKey(appended[j]->key, appended[j]->value);
                    appended[j] = nullptr;
                }
        }
        out.Flush();
        file.Commit();
    } catch (const CException& e) {
        m_strFlushError = e.GetErrorMessage();
        return false;
    }
    m_strFlushError.clear();
    m_bDirty = false;
    return true;
}
