// SPDX-License-Identifier: MIT
#pragma once
// Every file the program writes is replaced whole, never changed in place: a
// reader, a crash or a full disk sees the old file or the new one, nothing
// between. The same rules hold for every file:
//
//   CAtomicFile file(path, CAtomicFile::refuseReadOnly);  // nothing changed yet
//   CArchiveWriter ar(file.GetFd(), file.GetPath());       // or any write(2)
//   ... ar.Flush();
//   file.Commit();  // fsync, rename over the target, fsync of its folder
//
// - The target is path itself, with one exception: a symbolic link the user
//   owns that names a regular file the user owns is written through (that
//   file is replaced and the link stays). Any other link is replaced as a
//   name, never followed. A folder, FIFO, device or socket is refused.
// - The new file gets the mode of the regular file of the user's that it
//   replaces, otherwise 0666 less the umask.
// - The temporary, "<target>.tmp-<random hex>", is made exclusively beside the
//   target; an object destroyed before Commit() removes it and leaves the
//   target as it was. RemoveStaleTemporaries() clears those of a killed run.
// - Failures throw CFileException: with path as given when the target is
//   refused or the temporary cannot be made, with GetPath() (the full path
//   of path as given) once writing has begun.
//
// OpenForReading() is the reading side of the same rules: it never blocks
// and hands back only regular files.

#include <initializer_list>
#include <string>
#include <sys/stat.h>

class CAtomicFile {
public:
    enum Flags : unsigned {
        // An existing target we may not write refuses the replacement, as an
        // open for writing in place would.
        refuseReadOnly = 1,
        // Another opener's flock on the target refuses it (sharing violation);
        // ours excludes every other opener until the end.
        lockTarget = 2,
    };

    explicit CAtomicFile(const std::string& path, unsigned flags = 0);
    ~CAtomicFile();
    CAtomicFile(const CAtomicFile&) = delete;
    CAtomicFile& operator=(const CAtomicFile&) = delete;

    int GetFd() const noexcept { return m_fd; }
    const std::string& GetPath() const noexcept { return m_strFullPath; }

    void Commit();
    // Commits the open regular file fdSource, as it is, in place of what was
    // written: a hard link made under a temporary name and renamed over the
    // target, so nothing is copied. False when the file system refuses the
    // link (another file system, no /proc); the object is then as before and
    // may still be written and committed.
    bool CommitLinkTo(int fdSource);

private:
    void Discard() noexcept;

    std::string m_strName;      // path as given: the name of a refusal
    std::string m_strFullPath;  // the name of a failure while writing
    std::string m_strTarget;    // what Commit() replaces: path, or the file the user's link names
    std::string m_strTemp;
    int m_fd = -1;
    int m_fdLock = -1;
};

// Opens path for reading without blocking and only when it is a regular file
// (st gets its status): a link is followed only under the writer's rule. A
// folder or another user's link is refused as access denied, any other file
// that is not regular with the generic cause. Throws CFileException naming path
// as given.
int OpenForReading(const std::string& path, struct stat& st);

// Removes in folder the temporaries that a killed writer left for any of names
// (regular files of the user's only). Call only while no writer of ours runs
// there. Returns how many were removed.
int RemoveStaleTemporaries(const std::string& folder, std::initializer_list<const char*> names);
