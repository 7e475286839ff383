// SPDX-License-Identifier: MIT
#include "platform/Archive.h"

#include "platform/Exceptions.h"

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <sys/types.h>
#include <unistd.h>

// Serves the reads and writes that the inline Put and Get cannot meet from the 4096-byte buffer
// alone. The writer fills its buffer, flushes it, sends whole blocks straight from the caller's
// memory and keeps the tail, which reaches the file only once Flush is called. The reader empties
// its buffer first, then does the same in reverse. Both repeat calls that moved fewer bytes than
// asked or were interrupted by a signal.
void CArchiveWriter::WriteAll(const unsigned char* p, std::size_t n) {
    while (n > 0) {
        const ssize_t done = ::write(m_fd, p, n);
        if (done < 0) {
            if (errno == EINTR)
                continue;
            throw CFileException(CFileException::OsErrorToCause(errno), m_strPath);
        }
        if (done == 0)  // nothing stored and no error: the medium takes no more
            throw CFileException(CFileException::diskFull, m_strPath);
        p += done;
        n -= static_cast<std::size_t>(done);
    }
}

void CArchiveWriter::Flush() {
    if (m_nUsed == 0)
        return;
    const std::size_t n = m_nUsed;
    m_nUsed = 0;  // after a failure nothing more of this buffer is written
    WriteAll(m_buf, n);
}

// Put comes here only when n exceeds the free space, so the first copy fills the buffer exactly.
// With 4000 bytes used and n = 5000, 96 fill it, 4096 go out directly and 808 start the next
// buffer.
void CArchiveWriter::PutSlow(const void* pv, std::size_t n) {
    auto p = static_cast<const unsigned char*>(pv);
    const std::size_t first = kBufferSize - m_nUsed;
    std::memcpy(m_buf + m_nUsed, p, first);
    m_nUsed = kBufferSize;
    p += first;
    n -= first;
    Flush();
    // Whole blocks go out directly; the tail starts the next buffer.
    const std::size_t direct = n - n % kBufferSize;
    if (direct > 0) {
        WriteAll(p, direct);
        p += direct;
        n -= direct;
    }
    std::memcpy(m_buf, p, n);
    m_nUsed = n;
}

std::size_t CArchiveReader::ReadSome(unsigned char* p, std::size_t n) {
    for (;;) {
        const ssize_t got = ::read(m_fd, p, n);
        if (got >= 0)
            return static_cast<std::size_t>(got);
        if (errno != EINTR)
            throw CFileException(CFileException::OsErrorToCause(errno), m_strPath);
    }
}

void CArchiveReader::GetSlow(unsigned char* p, std::size_t n) {
    const std::size_t buffered = m_nEnd - m_nCur;
    std::memcpy(p, m_buf + m_nCur, buffered);
    m_nCur = m_nEnd;
    m_nPos += buffered;
    p += buffered;
    n -= buffered;
    // Large requests are read straight into place, the rest through the buffer.
    while (n >= kBufferSize) {
        // A read may return less than asked, so the loop counts what came; a remainder under one
        // block goes through the buffer.
        const std::size_t got = ReadSome(p, n);
        if (got == 0)
            throw CArchiveException(CArchiveException::endOfFile);
        m_nPos += got;
        p += got;
        n -= got;
    }
    while (n > 0) {
        m_nCur = 0;
        m_nEnd = ReadSome(m_buf, kBufferSize);
        if (m_nEnd == 0)
            throw CArchiveException(CArchiveException::endOfFile);
        const std::size_t take = n < m_nEnd ? n : m_nEnd;
        std::memcpy(p, m_buf, take);
        // Bytes read beyond this request stay buffered for the next Get.
        m_nCur = take;
        m_nPos += take;
        p += take;
        n -= take;
    }
}
