// SPDX-License-Identifier: MIT
#pragma once
// The archive: values encoded little-endian into a 4096-byte buffer, and the
// file read or written in blocks of that size, never value by value.
//
// Neither class owns the descriptor. A failure of the operating system raises
// CFileException with the file's path; content that ends early raises
// CArchiveException (end of file, no file name).

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

class CArchiveWriter {
public:
    static constexpr std::size_t kBufferSize = 4096;

    CArchiveWriter(int fd, std::string strPath) : m_fd(fd), m_strPath(std::move(strPath)) {}
    CArchiveWriter(const CArchiveWriter&) = delete;
    CArchiveWriter& operator=(const CArchiveWriter&) = delete;
    // Does not flush: the bytes of a failed save are dropped, never half-written.
    ~CArchiveWriter() = default;

    void WriteUInt8(std::uint8_t v) { Put(&v, 1); }
    void WriteUInt16(std::uint16_t v) {
        const unsigned char b[2] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8)};
        Put(b, 2);
    }
    void WriteUInt32(std::uint32_t v) {
        unsigned char b[4];
        for (int i = 0; i < 4; ++i)
            b[i] = static_cast<unsigned char>(v >> (8 * i));
        Put(b, 4);
    }
    void WriteInt32(std::int32_t v) { WriteUInt32(static_cast<std::uint32_t>(v)); }
    void WriteUInt64(std::uint64_t v) {
        unsigned char b[8];
        for (int i = 0; i < 8; ++i)
            b[i] = static_cast<unsigned char>(v >> (8 * i));
        Put(b, 8);
    }
    void WriteInt64(std::int64_t v) { WriteUInt64(static_cast<std::uint64_t>(v)); }
    void WriteBytes(const void* p, std::size_t n) { Put(p, n); }

    // Writes out the bytes still in the buffer.
    void Flush();

    const std::string& GetPath() const noexcept { return m_strPath; }

private:
    void Put(const void* p, std::size_t n) {
        if (n <= kBufferSize - m_nUsed) {
            std::memcpy(m_buf + m_nUsed, p, n);
            m_nUsed += n;
        } else {
            PutSlow(p, n);
        }
    }
    void PutSlow(const void* p, std::size_t n);
    void WriteAll(const unsigned char* p, std::size_t n);

    int m_fd;
    std::string m_strPath;
    std::size_t m_nUsed = 0;
    unsigned char m_buf[kBufferSize];
};

class CArchiveReader {
public:
    static constexpr std::size_t kBufferSize = 4096;

    // nSize: the file's size when it was opened; GetRemaining() counts from it.
    CArchiveReader(int fd, std::string strPath, std::uint64_t nSize)
        : m_fd(fd), m_strPath(std::move(strPath)), m_nSize(nSize) {}
    CArchiveReader(const CArchiveReader&) = delete;
    CArchiveReader& operator=(const CArchiveReader&) = delete;

    std::uint8_t ReadUInt8() {
        unsigned char b;
        Get(&b, 1);
        return b;
    }
    std::uint16_t ReadUInt16() {
        unsigned char b[2];
        Get(b, 2);
        return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
    }
    std::uint32_t ReadUInt32() {
        unsigned char b[4];
        Get(b, 4);
        return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
               (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
    }
    std::int32_t ReadInt32() { return static_cast<std::int32_t>(ReadUInt32()); }
    std::uint64_t ReadUInt64() {
        unsigned char b[8];
        Get(b, 8);
        std::uint64_t v = 0;
        for (int i = 7; i >= 0; --i)
            v = (v << 8) | b[i];
        return v;
    }
    std::int64_t ReadInt64() { return static_cast<std::int64_t>(ReadUInt64()); }
    void ReadBytes(void* p, std::size_t n) { Get(p, n); }

    // The bytes the file still holds after what has been read, by its size at
    // the open. A length read from the file is checked against this before
    // anything is allocated for it.
    std::uint64_t GetRemaining() const noexcept { return m_nPos < m_nSize ? m_nSize - m_nPos : 0; }

    const std::string& GetPath() const noexcept { return m_strPath; }

private:
    void Get(void* p, std::size_t n) {
        if (n <= m_nEnd - m_nCur) {
            std::memcpy(p, m_buf + m_nCur, n);
            m_nCur += n;
            m_nPos += n;
        } else {
            GetSlow(static_cast<unsigned char*>(p), n);
        }
    }
    void GetSlow(unsigned char* p, std::size_t n);
    // One read(2) of at most n bytes into p; 0 at the end of the file.
    std::size_t ReadSome(unsigned char* p, std::size_t n);

    int m_fd;
    std::string m_strPath;
    std::uint64_t m_nSize;
    std::uint64_t m_nPos = 0;  // bytes handed to the caller
    std::size_t m_nCur = 0;
    std::size_t m_nEnd = 0;
    unsigned char m_buf[kBufferSize];
};
