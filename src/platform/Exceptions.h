// SPDX-License-Identifier: MIT
#pragma once
// The failures the core raises. Lower layers only raise them; the user
// interface shows GetErrorMessage() (UTF-8 Japanese) to the user.

#include <exception>
#include <string>
#include <utility>

class CException : public std::exception {
public:
    ~CException() override = default;
    virtual std::string GetErrorMessage() const = 0;
    const char* what() const noexcept override;

private:
    mutable std::string m_strWhat;
};

class CInvalidArgException : public CException {
public:
    std::string GetErrorMessage() const override;
};

class CMemoryException : public CException {
public:
    std::string GetErrorMessage() const override;
};

// The error raised when an instant cannot be built from local fields; carries
// an HRESULT-style code (TINKO_E_FAIL or TINKO_E_INVALIDARG).
class CTimeException : public CException {
public:
    explicit CTimeException(long hr) noexcept : m_hr(hr) {}
    long GetCode() const noexcept { return m_hr; }
    std::string GetErrorMessage() const override;

private:
    long m_hr;
};

// A failure of the operating system on a named file. The name is the one the
// open was given when the open fails, the full path when a read or write of
// the open file fails, or empty when there is none.
class CFileException : public CException {
public:
    enum Cause {
        none,
        genericException,
        fileNotFound,
        badPath,
        tooManyOpenFiles,
        accessDenied,
        invalidFile,
        removeCurrentDir,
        directoryFull,
        badSeek,
        hardIO,
        sharingViolation,
        lockViolation,
        diskFull,
        endOfFile,
    };

    explicit CFileException(int cause = none, std::string strFileName = {}, long lOsError = -1)
        : m_cause(cause), m_lOsError(lOsError), m_strFileName(std::move(strFileName)) {}

    // The cause of an errno value.
    static int OsErrorToCause(int nErrno) noexcept;

    std::string GetErrorMessage() const override;

    int m_cause;
    long m_lOsError;  // the errno behind the cause, -1 when none
    std::string m_strFileName;
};

// Throws the CFileException of the errno value nErrno for the file name,
// keeping nErrno itself for logs and tests.
[[noreturn]] void ThrowFileError(int nErrno, const std::string& name);

// The content of a file is not what the reader expects (it ends early or holds
// an impossible value). Carries no file name unless one is given.
class CArchiveException : public CException {
public:
    enum Cause {
        none,
        genericException,
        readOnly,
        endOfFile,
        writeOnly,
        badIndex,
        badClass,
        badSchema,
    };

    explicit CArchiveException(int cause = none, std::string strFileName = {})
        : m_cause(cause), m_strFileName(std::move(strFileName)) {}

    std::string GetErrorMessage() const override;

    int m_cause;
    std::string m_strFileName;
};
