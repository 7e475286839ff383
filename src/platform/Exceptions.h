#pragma once
// The failures the core raises. Lower layers only raise them; the user
// interface shows GetErrorMessage() (UTF-8 Japanese) to the user.

#include <exception>
#include <string>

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
