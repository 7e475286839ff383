// SPDX-License-Identifier: MIT
#include "platform/Time.h"

#include "platform/Exceptions.h"
#include <cstdint>
#include <ctime>
#include <time.h>

CTime::CTime(int nYear, int nMonth, int nDay, int nHour, int nMin, int nSec, int nDST) {
    const long hr = FromLocalFields(nYear, nMonth, nDay, nHour, nMin, nSec, nDST, *this);
    if (hr != 0)
        throw CTimeException(hr);
}

long CTime::FromLocalFields(int nYear, int nMonth, int nDay, int nHour, int nMin, int nSec, int nDST,
                            CTime& out) noexcept {
    if (nYear < 1900 || nMonth < 1 || nMonth > 12 || nDay < 1 || nDay > 31 || nHour < 0 || nHour > 23 || nMin < 0 ||
        nMin > 59 || nSec < 0 || nSec > 59)
        return TINKO_E_FAIL;

    std::tm tm{};
    tm.tm_year = nYear - 1900;
    tm.tm_mon = nMonth - 1;
    tm.tm_mday = nDay;
    tm.tm_hour = nHour;
    tm.tm_min = nMin;
    tm.tm_sec = nSec;
    tm.tm_isdst = nDST;
    tm.tm_wday = -1;  // mktime leaves it untouched only when it fails
    const std::time_t t = std::mktime(&tm);
    if (t == static_cast<std::time_t>(-1) && tm.tm_wday == -1)
        return TINKO_E_INVALIDARG;
    out = CTime(static_cast<std::int64_t>(t));
    return 0;
}

CTime CTime::GetCurrentTime() noexcept {
    // Not time(): it reads the seconds the kernel updates at its tick, which
    // lag the real clock by up to a tick, so a look just after a second
    // begins would still see the one before.
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return CTime(static_cast<std::int64_t>(ts.tv_sec));
}

bool CTime::GetLocalTm(std::tm& tm) const noexcept {
    const std::time_t t = static_cast<std::time_t>(m_time);
    return localtime_r(&t, &tm) != nullptr;
}

int CTime::GetYear() const noexcept {
    std::tm tm;
    return GetLocalTm(tm) ? tm.tm_year + 1900 : 0;
}

int CTime::GetMonth() const noexcept {
    std::tm tm;
    return GetLocalTm(tm) ? tm.tm_mon + 1 : 0;
}

int CTime::GetDay() const noexcept {
    std::tm tm;
    return GetLocalTm(tm) ? tm.tm_mday : 0;
}

int CTime::GetHour() const noexcept {
    std::tm tm;
    return GetLocalTm(tm) ? tm.tm_hour : -1;
}

int CTime::GetMinute() const noexcept {
    std::tm tm;
    return GetLocalTm(tm) ? tm.tm_min : -1;
}

int CTime::GetSecond() const noexcept {
    std::tm tm;
    return GetLocalTm(tm) ? tm.tm_sec : -1;
}

int CTime::GetWeekday() const noexcept {
    std::tm tm;
    return GetLocalTm(tm) ? tm.tm_wday : -1;
}
