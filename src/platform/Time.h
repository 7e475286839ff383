// SPDX-License-Identifier: MIT
#pragma once
// A point in time: signed seconds since 1970-01-01 00:00:00 UTC, read through
// the local time zone.

#include <compare>
#include <cstdint>
#include <ctime>

class CTime {
public:
    constexpr CTime() noexcept = default;
    constexpr explicit CTime(std::int64_t seconds) noexcept : m_time(seconds) {}

    // Builds the instant of six local fields; nDST as tm_isdst (0 = standard
    // time in effect). Throws CTimeException: E_FAIL for a field out of range,
    // E_INVALIDARG when no instant can be formed.
    CTime(int nYear, int nMonth, int nDay, int nHour, int nMin, int nSec, int nDST = -1);

    // The non-throwing form of the constructor above; returns the HRESULT-style
    // code (0 on success) and leaves out unchanged on failure.
    static long FromLocalFields(int nYear, int nMonth, int nDay, int nHour, int nMin, int nSec, int nDST,
                                CTime& out) noexcept;

    static CTime GetCurrentTime() noexcept;

    constexpr std::int64_t GetTime() const noexcept { return m_time; }

    // Local conversion; false when the instant has no local representation.
    bool GetLocalTm(std::tm& tm) const noexcept;

    // Local fields. On a failed conversion: 0 for year, month and day, -1 for
    // hour, minute and second, -1 for the weekday (no weekday).
    int GetYear() const noexcept;
    int GetMonth() const noexcept;    // 1..12
    int GetDay() const noexcept;      // 1..31
    int GetHour() const noexcept;     // 0..23
    int GetMinute() const noexcept;   // 0..59
    int GetSecond() const noexcept;   // 0..59
    int GetWeekday() const noexcept;  // 0 = Sunday .. 6 = Saturday

    friend constexpr auto operator<=>(CTime, CTime) noexcept = default;

private:
    std::int64_t m_time = 0;
};

// Codes of the failed construction (the framework's values).
inline constexpr long TINKO_E_FAIL = static_cast<long>(0x80004005u);
inline constexpr long TINKO_E_INVALIDARG = static_cast<long>(0x80070057u);
