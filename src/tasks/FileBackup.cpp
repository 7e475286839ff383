#include "tasks/FileBackup.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0)
            ::close(fd);
    }
};

}  // namespace

bool CopyFileAtomically(const std::string& from, const std::string& to) {
    Fd in;
    in.fd = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in.fd < 0)
        return false;
    struct stat st {};
    if (::fstat(in.fd, &st) != 0)
        return false;
    std::string tmp = to + ".XXXXXX";
    Fd out;
    out.fd = ::mkstemp(tmp.data());
    if (out.fd < 0)
        return false;
    bool ok = ::fchmod(out.fd, st.st_mode & 0777) == 0;
    char buf[65536];
    while (ok) {
        ssize_t n = ::read(in.fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        for (ssize_t done = 0; ok && done < n;) {
            ssize_t w = ::write(out.fd, buf + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            ok = w > 0;
            done += w > 0 ? w : 0;
        }
    }
    ok = ok && ::fsync(out.fd) == 0;
    int saved = errno;
    if (::close(out.fd) != 0 && ok) {
        ok = false;
        saved = errno;
    }
    out.fd = -1;
    if (ok && ::rename(tmp.c_str(), to.c_str()) != 0) {
        ok = false;
        saved = errno;
    }
    if (!ok) {
        ::unlink(tmp.c_str());
        errno = saved;
    }
    return ok;
}
