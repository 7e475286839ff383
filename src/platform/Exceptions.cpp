#include "platform/Exceptions.h"

#include "platform/Time.h"

const char* CException::what() const noexcept
{
    try {
        if (m_strWhat.empty())
            m_strWhat = GetErrorMessage();
        return m_strWhat.c_str();
    } catch (...) {
        return "CException";
    }
}

std::string CInvalidArgException::GetErrorMessage() const
{
    return "引数が正しくありません。";
}

std::string CMemoryException::GetErrorMessage() const
{
    return "メモリが不足しています。";
}

std::string CTimeException::GetErrorMessage() const
{
    if (m_hr == TINKO_E_INVALIDARG)
        return "1 つ以上の引数が無効です。";
    return "エラーを特定できません。";
}
