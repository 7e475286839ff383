// SPDX-License-Identifier: MIT
#include "platform/AtomicFile.h"

#include "platform/Exceptions.h"
#include "platform/FilePath.h"
#include "platform/UniqueFd.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <initializer_list>
#include <stdlib.h>
#include <string>
#include <string_view>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>
#include <utility>

namespace {

// Replaces a file by writing a temporary beside it and renaming that over the target, so the old
// content stands until the new is complete. The constructor settles the target, takes the optional
// lock and creates the temporary; the caller then ends with Commit, or with CommitLinkTo to put an
// already open file in place. Without either, the destructor removes the temporary. OpenForReading
// follows links by the same ownership check, and RemoveStaleTemporaries finds leftovers by this
// mark, so names made with another mark would no longer be swept.
constexpr const char kTempMark[] = ".tmp-";

// 64 bits from the kernel's generator, so another user cannot guess the name
// and put something there first.
std::string RandomHex() {
    std::uint64_t v = 0;
    // GRND_NONBLOCK fails instead of waiting when the generator is not ready yet; the name is then
    // mixed from the clock, the process id and a stack address.
    if (::getrandom(&v, sizeof v, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof v)) {
        timespec ts{};
        ::clock_gettime(CLOCK_MONOTONIC, &ts);
        v ^= (static_cast<std::uint64_t>(ts.tv_nsec) << 20) ^ static_cast<std::uint64_t>(ts.tv_sec) ^
             (static_cast<std::uint64_t>(::getpid()) << 40) ^ reinterpret_cast<std::uintptr_t>(&v);
    }
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
    return buf;
}

// The temporary shares the target's folder because rename works only within one file system.
std::string TempNameFor(const std::string& target) {
    return target + kTempMark + RandomHex();
}

enum class LinkState { notALink, foreign, unresolved, resolved };

// Where a symbolic link at path leads, judged by the link itself: it is
// opened once and read through that descriptor, so a link swapped in after
// the owner check is never the one followed.
LinkState ResolveOwnLink(const std::string& path, std::string& target) {
    // O_PATH with O_NOFOLLOW opens the link itself instead of failing on it.
    const int fd = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return LinkState::unresolved;
    struct stat st {};
    LinkState state = LinkState::unresolved;
    char buf[PATH_MAX];
    if (::fstatat(fd, "", &st, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) != 0) {
        state = LinkState::unresolved;
    } else if (!S_ISLNK(st.st_mode)) {
        state = LinkState::notALink;
    } else if (st.st_uid != ::geteuid()) {
        state = LinkState::foreign;
    } else if (const ssize_t n = ::readlinkat(fd, "", buf, sizeof buf - 1); n > 0) {
        buf[n] = '\0';
        // A relative link counts from its own folder: /a/b/link holding ../c is looked up as
        // /a/b/../c, which realpath turns into /a/c. A dangling link makes realpath fail and stays
        // unresolved.
        const std::string named = buf[0] == '/' ? std::string(buf) : FolderOf(path) + "/" + buf;
        if (char* real = ::realpath(named.c_str(), nullptr)) {
            target = real;
            std::free(real);
            state = LinkState::resolved;
        }
    }
    ::close(fd);
    return state;
}

bool IsOwnRegular(const struct stat& st) {
    return S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
}

// The rename is on disk only once the folder is: a folder that cannot be
// opened for that is a failed save, not a skipped step.
void SyncFolder(const std::string& file, const std::string& nameForErrors) {
    const CUniqueFd dir(::open(FolderOf(file).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir)
        ThrowFileError(errno, nameForErrors);
    if (::fsync(dir.Get()) != 0 && errno != EINVAL)  // some file systems cannot sync a folder
        ThrowFileError(errno, nameForErrors);
}

}  // namespace

CAtomicFile::CAtomicFile(const std::string& path, unsigned flags)
    : m_strName(path), m_strFullPath(AbsolutePath(path)), m_strTarget(path) {
    struct stat st {};
    bool bReplacesFile = false;
    if (::lstat(path.c_str(), &st) == 0) {
        if (S_ISLNK(st.st_mode)) {
            std::string target;
            struct stat ts {};
            // When any of these tests fails, m_strTarget stays the link's own path: the rename
            // then replaces the link and leaves what it points to alone.
            if (ResolveOwnLink(path, target) == LinkState::resolved && ::lstat(target.c_str(), &ts) == 0 &&
                IsOwnRegular(ts)) {
                m_strTarget = target;
                // From here st describes the file behind the link, whose mode the new file takes
                // over below.
                st = ts;
                bReplacesFile = true;
            }
        } else if (S_ISDIR(st.st_mode)) {
            ThrowFileError(EISDIR, m_strName);
        } else if (!S_ISREG(st.st_mode)) {
            ThrowFileError(EACCES, m_strName);  // a FIFO, device or socket is not ours to replace
        } else {
            bReplacesFile = true;
        }
    } else if (errno != ENOENT) {
        ThrowFileError(errno, m_strName);
    }

    if (bReplacesFile && (flags & (refuseReadOnly | lockTarget)) != 0) {
        // A rename needs write permission on the folder only, so a read-only file would be
        // replaced without notice. Opening it for writing makes the kernel check the file's own
        // permission; nothing is written through this descriptor.
        const int mode = (flags & refuseReadOnly) != 0 ? O_WRONLY : O_RDONLY;
        m_fdLock = ::open(m_strTarget.c_str(), mode | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
        if (m_fdLock < 0 && (flags & refuseReadOnly) != 0 && errno != ENOENT)
            ThrowFileError(errno, m_strName);
        // The lock lasts as long as m_fdLock is open, which is until Discard. Only a lock held
        // elsewhere stops the save; other flock errors, as from a file system without locks, do
        // not.
        if (m_fdLock >= 0 && (flags & lockTarget) != 0 && ::flock(m_fdLock, LOCK_EX | LOCK_NB) != 0 &&
            errno == EWOULDBLOCK) {
            // A constructor that throws never gets its destructor run, so each failure from here
            // on cleans up by hand.
            Discard();
            ThrowFileError(EWOULDBLOCK, m_strName);
        }
    }

    for (int attempt = 0;; ++attempt) {
        std::string temp = TempNameFor(m_strTarget);
        // 0666: the new file gets what the umask allows.
        m_fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
        if (m_fd >= 0) {
            m_strTemp = std::move(temp);
            break;
        }
        // O_EXCL refuses a name already taken, and another is tried, 101 in all. The error is
        // saved first because Discard's own calls may change errno.
        if (errno != EEXIST || attempt >= 100) {
            const int err = errno;
            Discard();
            ThrowFileError(err, m_strName);
        }
    }
    // The umask narrowed the mode at creation; fchmod ignores it, so a private 0600 file stays
    // 0600 instead of becoming 0644 under umask 022.
    if (bReplacesFile && st.st_uid == ::geteuid() && ::fchmod(m_fd, st.st_mode & 07777) != 0) {
        const int err = errno;
        Discard();
        ThrowFileError(err, m_strFullPath);
    }
}

CAtomicFile::~CAtomicFile() {
    Discard();
}

// Resets each member it releases, so it may run again, as it does when the destructor follows
// Commit.
void CAtomicFile::Discard() noexcept {
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    if (!m_strTemp.empty())
        ::unlink(m_strTemp.c_str());
    m_strTemp.clear();
    if (m_fdLock >= 0)
        ::close(m_fdLock);
    m_fdLock = -1;
}

void CAtomicFile::Commit() {
    int err = 0;
    // The content must be on disk before the rename, or a crash could leave the target's name on a
    // file with missing data.
    if (::fsync(m_fd) != 0)
        err = errno;
    const int fd = m_fd;
    // Cleared before the close, since Linux frees the descriptor even when close reports an error
    // and a second close could hit an unrelated file.
    m_fd = -1;
    if (::close(fd) != 0 && err == 0)
        err = errno;
    if (err == 0 && ::rename(m_strTemp.c_str(), m_strTarget.c_str()) != 0)
        err = errno;
    if (err != 0) {
        Discard();
        ThrowFileError(err, m_strFullPath);
    }
    // The temporary's name is gone after the rename; with it cleared, Discard only releases the
    // lock.
    m_strTemp.clear();
    Discard();
    // An exception from here comes after the rename, so the new content already stands under the
    // target's name.
    SyncFolder(m_strTarget, m_strFullPath);
}

// Puts the open file behind fdSource in the target's place without copying it. False means no link
// could be made, for example across file systems; the temporary and its descriptor are then still
// in place, so the caller can write the content and Commit.
bool CAtomicFile::CommitLinkTo(int fdSource) {
    char source[32];
    std::snprintf(source, sizeof source, "/proc/self/fd/%d", fdSource);
    std::string link;
    for (int attempt = 0;; ++attempt) {
        // linkat never overwrites, so the link gets a temporary name first and the rename replaces
        // the target.
        link = TempNameFor(m_strTarget);
        if (::linkat(AT_FDCWD, source, AT_FDCWD, link.c_str(), AT_SYMLINK_FOLLOW) == 0)
            break;
        if (errno != EEXIST || attempt >= 100)
            return false;
    }
    if (::rename(link.c_str(), m_strTarget.c_str()) != 0) {
        const int err = errno;
        ::unlink(link.c_str());
        Discard();
        ThrowFileError(err, m_strFullPath);
    }
    Discard();
    SyncFolder(m_strTarget, m_strFullPath);
    return true;
}

int OpenForReading(const std::string& path, struct stat& st) {
    // O_NONBLOCK keeps the open from hanging on a FIFO without a writer, and O_NOFOLLOW turns a
    // link at the end of the path into ELOOP, handled below.
    constexpr int kFlags = O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;
    int fd = ::open(path.c_str(), kFlags);
    if (fd < 0 && errno == ELOOP) {
        std::string target;
        switch (ResolveOwnLink(path, target)) {
        case LinkState::notALink: ThrowFileError(ELOOP, path);
        case LinkState::foreign: ThrowFileError(EACCES, path);
        case LinkState::unresolved: ThrowFileError(ENOENT, path);
        case LinkState::resolved: break;
        }
        // Judged before it is opened: a device behind the link is never opened.
        struct stat ts {};
        if (::lstat(target.c_str(), &ts) != 0)
            ThrowFileError(errno, path);
        if (S_ISDIR(ts.st_mode))
            ThrowFileError(EISDIR, path);
        if (!S_ISREG(ts.st_mode))
            throw CFileException(CFileException::genericException, path);
        if (ts.st_uid != ::geteuid())
            ThrowFileError(EACCES, path);
        // The same flags again: if a link has taken the target's place meanwhile, this open fails.
        fd = ::open(target.c_str(), kFlags);
    }
    if (fd < 0)
        ThrowFileError(errno, path);
    // Asked of the descriptor, so the type checked and the size handed to the caller belong to the
    // file that will be read. The caller closes the returned descriptor.
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        ThrowFileError(err, path);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        if (S_ISDIR(st.st_mode))
            ThrowFileError(EISDIR, path);
        // A pipe or device may never end and has no size to check lengths against.
        throw CFileException(CFileException::genericException, path);
    }
    return fd;
}

int RemoveStaleTemporaries(const std::string& folder, std::initializer_list<const char*> names) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return 0;
    const int dfd = ::dirfd(dir);
    int removed = 0;
    while (const dirent* e = ::readdir(dir)) {
        const std::string_view entry(e->d_name);
        bool ours = false;
        for (const char* name : names) {
            const std::string prefix = std::string(name) + kTempMark;
            // Something must follow the mark: for the name a.dat, a.dat.tmp-12ab qualifies, while
            // a.dat.tmp- and a.dat.tmp-12xy are left alone.
            if (entry.size() <= prefix.size() || entry.substr(0, prefix.size()) != prefix)
                continue;
            // Ours are hex digits, or the process id and a number of earlier builds.
            ours = entry.substr(prefix.size()).find_first_not_of("0123456789abcdef-") == std::string_view::npos;
            if (ours)
                break;
        }
        struct stat st {};
        // Looked up and removed relative to the open folder, without following links, so a link
        // with a matching name is kept. Entries that cannot be removed are skipped and not
        // counted.
        if (ours && ::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && IsOwnRegular(st) &&
            ::unlinkat(dfd, e->d_name, 0) == 0)
            ++removed;
    }
    ::closedir(dir);
    return removed;
}
