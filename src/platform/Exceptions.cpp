// SPDX-License-Identifier: MIT
#include "platform/Exceptions.h"

#include "platform/Time.h"

#include <cerrno>

// Turns errno values into causes, and causes into the Japanese text the user sees.
// ThrowFileError() maps the errno through OsErrorToCause() and throws; GetErrorMessage() later
// picks a text by the stored cause, and FormatWithName() puts the file name into it. what() builds
// that text on the first call and keeps it in m_strWhat, so the returned pointer outlives the
// call, and a cause or name changed afterwards no longer shows there.
const char* CException::what() const noexcept {
    try {
        if (m_strWhat.empty())
            m_strWhat = GetErrorMessage();
        return m_strWhat.c_str();
    } catch (...) {
        // Building the text may itself run out of memory, and an exception leaving a noexcept
        // function would end the program.
        return "CException";
    }
}

std::string CInvalidArgException::GetErrorMessage() const {
    return "引数が正しくありません。";
}

std::string CMemoryException::GetErrorMessage() const {
    return "メモリが不足しています。";
}

std::string CTimeException::GetErrorMessage() const {
    if (m_hr == TINKO_E_INVALIDARG)
        return "1 つ以上の引数が無効です。";
    return "エラーを特定できません。";
}

namespace {

// The report puts the file name where the text has %1; a failure with no
// name shows the framework's word for an unnamed file.
std::string FormatWithName(const char* text, const std::string& name) {
    const std::string shown = name.empty() ? std::string("無題のファイル") : name;
    std::string s(text);
    const auto at = s.find("%1");
    // Only the first %1 is replaced, and the result is not searched again, so a file name that
    // itself holds "%1" comes out unchanged.
    if (at != std::string::npos)
        s.replace(at, 2, shown);
    return s;
}

constexpr const char* kGenericText = "%1 へのアクセス中に不明なエラーが発生しました。";

}  // namespace

int CFileException::OsErrorToCause(int nErrno) noexcept {
    switch (nErrno) {
    case 0: return none;
    case ENOENT: return fileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return badPath;
    case EMFILE:
    case ENFILE: return tooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return accessDenied;
    case EWOULDBLOCK:  // a conflicting flock: the file is in use by another opener
        return sharingViolation;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:  // the file may grow no further: the write stores fewer bytes than asked
        return diskFull;
    case EIO: return hardIO;
    default: return genericException;
    }
}

void ThrowFileError(int nErrno, const std::string& name) {
    // The errno goes along because the cause alone loses it: EACCES and EROFS both become
    // accessDenied.
    throw CFileException(CFileException::OsErrorToCause(nErrno), name, nErrno);
}

std::string CFileException::GetErrorMessage() const {
    // Stays in use for causes without a case below, such as none, badSeek or endOfFile.
    const char* text = kGenericText;
    switch (m_cause) {
    case fileNotFound: text = "%1 が見つかりませんでした。"; break;
    case badPath: text = "%1 に正しくないパスが含まれています。"; break;
    case tooManyOpenFiles: text = "開いているファイルが多すぎるため、%1 を開けませんでした。"; break;
    case accessDenied: text = "%1 へのアクセスは拒否されました。"; break;
    case sharingViolation: text = "%1 へのアクセス中に共有違反が発生しました。"; break;
    case lockViolation: text = "%1 へのアクセス中にロック違反が発生しました。"; break;
    case directoryFull: text = "%1 を作成できませんでした。そのディレクトリはいっぱいです。"; break;
    case hardIO: text = "%1 へのアクセス中にハードウェア I/O エラーが報告されました。"; break;
    case diskFull: text = "%1 へのアクセス中にディスクがいっぱいになりました。"; break;
    default: break;
    }
    return FormatWithName(text, m_strFileName);
}

std::string CArchiveException::GetErrorMessage() const {
    if (m_cause == endOfFile)
        return FormatWithName("%1 の末尾以降にアクセスしようとしました。", m_strFileName);
    return FormatWithName(kGenericText, m_strFileName);
}
