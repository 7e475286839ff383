// SPDX-License-Identifier: MIT
#include "tasks/FileBackup.h"

#include "platform/AbandonableWork.h"
#include "platform/Archive.h"
#include "platform/AtomicFile.h"
#include "platform/Exceptions.h"
#include "platform/FilePath.h"
#include "platform/UniqueFd.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

void CopyFileAtomically(const std::string& from, const std::string& to) {
    struct stat st {};
    const CUniqueFd in(OpenForReading(from, st));
    CAtomicFile file(to);
    if (file.CommitLinkTo(in.Get()))
        return;
    // The copy is ours alone until the rename: a request to end may cut it
    // off, and the temporary goes at the next start.
    CAbandonableWork abandonable;
    CArchiveWriter out(file.GetFd(), file.GetPath());
    char buf[65536];
    // The size seen at the open bounds the copy, whatever the file does meanwhile.
    for (std::uint64_t left = static_cast<std::uint64_t>(st.st_size); left > 0;) {
        const ssize_t n = ::read(in.Get(), buf, static_cast<size_t>(std::min<std::uint64_t>(left, sizeof buf)));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            ThrowFileError(errno, AbsolutePath(from));
        if (n == 0)
            break;
        out.WriteBytes(buf, static_cast<size_t>(n));
        left -= static_cast<std::uint64_t>(n);
    }
    out.Flush();
    file.Commit();
}
