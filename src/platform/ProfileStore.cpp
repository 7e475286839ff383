#include "platform/ProfileStore.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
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

bool WriteAll(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// The whole file, or nothing when it cannot be read. Plain reads, not a
// stream: the streams' locale machinery is all this would use them for, and
// it costs a running program memory for good.
std::string ReadWholeFile(const std::string& path) {
    std::string data;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return data;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        char buf[4096];
        for (;;) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            data.append(buf, static_cast<size_t>(n));
        }
    }
    ::close(fd);
    return data;
}

}  // namespace

CProfileStore::CProfileStore(std::string path) : m_strPath(std::move(path)) {
    const std::string data = ReadWholeFile(m_strPath);
    for (size_t pos = 0; pos < data.size();) {
        // Lines end at '\n'; the last one may lack it.
        size_t end = data.find('\n', pos);
        if (end == std::string::npos)
            end = data.size();
        std::string text = data.substr(pos, end - pos);
        pos = end + 1;
        if (!text.empty() && text.back() == '\r')
            text.pop_back();
        Line line;
        line.text = text;
        std::string_view t = Trim(text);
        if (!t.empty() && t.front() == '[') {
            size_t close = t.find(']');
            if (close != std::string_view::npos) {
                line.kind = Line::Section;
                line.section = std::string(Trim(t.substr(1, close - 1)));
            }
        } else if (!t.empty() && t.front() != ';') {
            size_t eq = t.find('=');
            if (eq != std::string_view::npos) {
                line.kind = Line::Key;
                line.key = std::string(Trim(t.substr(0, eq)));
                line.value = std::string(Trim(t.substr(eq + 1)));
            }
        }
        m_lines.push_back(std::move(line));
    }
}

long CProfileStore::Find(std::string_view section, std::string_view key, long* sectionEnd) const {
    bool inSection = false;
    long end = -1;
    long found = -1;
    for (size_t i = 0; i < m_lines.size(); ++i) {
        const Line& line = m_lines[i];
        if (line.kind == Line::Section) {
            inSection = EqualNoCase(line.section, section);
            if (inSection)
                end = static_cast<long>(i) + 1;
            continue;
        }
        if (!inSection)
            continue;
        // Blank lines after a section's last key belong before the next section.
        if (line.kind != Line::Other || !Trim(line.text).empty())
            end = static_cast<long>(i) + 1;
        if (found < 0 && line.kind == Line::Key && EqualNoCase(line.key, key))
            found = static_cast<long>(i);
    }
    if (sectionEnd)
        *sectionEnd = end;
    return found;
}

const std::string* CProfileStore::GetProfileString(std::string_view section, std::string_view key) const {
    long i = Find(section, key, nullptr);
    return i < 0 ? nullptr : &m_lines[static_cast<size_t>(i)].value;
}

int CProfileStore::GetProfileInt(std::string_view section, std::string_view key, int nDefault) const {
    const std::string* value = GetProfileString(section, key);
    if (!value || value->empty())
        return nDefault;
    // Sign and digits as "%d" writes them; anything after is ignored, and a
    // number too large for an int is clamped rather than wrapped.
    const char* p = value->c_str();
    bool negative = false;
    if (*p == '-' || *p == '+') {
        negative = *p == '-';
        ++p;
    }
    long long n = 0;
    while (*p >= '0' && *p <= '9') {
        n = n * 10 + (*p - '0');
        if (n > static_cast<long long>(INT_MAX) + 1)
            n = static_cast<long long>(INT_MAX) + 1;
        ++p;
    }
    if (negative)
        n = -n;
    if (n > INT_MAX)
        n = INT_MAX;
    return static_cast<int>(n);
}

void CProfileStore::WriteProfileString(std::string_view section, std::string_view key, std::string_view value) {
    long sectionEnd = -1;
    long i = Find(section, key, &sectionEnd);
    Line line;
    line.kind = Line::Key;
    line.key = std::string(key);
    line.value = std::string(value);
    line.text = line.key + "=" + line.value;
    if (i >= 0) {
        Line& old = m_lines[static_cast<size_t>(i)];
        if (old.value == line.value)
            return;
        line.key = old.key;  // keep the spelling the file has
        line.text = line.key + "=" + line.value;
        old = std::move(line);
    } else if (sectionEnd >= 0) {
        m_lines.insert(m_lines.begin() + sectionEnd, std::move(line));
    } else {
        Line header;
        header.kind = Line::Section;
        header.section = std::string(section);
        header.text = "[" + header.section + "]";
        m_lines.push_back(std::move(header));
        m_lines.push_back(std::move(line));
    }
    m_bDirty = true;
}

void CProfileStore::WriteProfileInt(std::string_view section, std::string_view key, int nValue) {
    WriteProfileString(section, key, std::to_string(nValue));
}

bool CProfileStore::Flush() {
    if (!m_bDirty)
        return true;
    std::string data;
    for (const Line& line : m_lines) {
        data += line.text;
        data += '\n';
    }
    // A file the user made read-only stays as it is, as a plain write would.
    if (::access(m_strPath.c_str(), F_OK) == 0 && ::access(m_strPath.c_str(), W_OK) != 0)
        return false;
    std::string tmp = m_strPath + ".XXXXXX";
    int fd = ::mkstemp(tmp.data());
    if (fd < 0)
        return false;
    struct stat st {};
    mode_t mode = 0644;
    if (::stat(m_strPath.c_str(), &st) == 0)
        mode = st.st_mode & 07777;
    bool ok = ::fchmod(fd, mode) == 0 && WriteAll(fd, data) && ::fsync(fd) == 0;
    int saved = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        saved = errno;
    }
    if (ok && ::rename(tmp.c_str(), m_strPath.c_str()) != 0) {
        ok = false;
        saved = errno;
    }
    if (!ok) {
        ::unlink(tmp.c_str());
        errno = saved;
        return false;
    }
    m_bDirty = false;
    return true;
}
