// SPDX-License-Identifier: MIT
#pragma once
// TZ for the life of one test (the environment guard, named for its use).

#include "platform/Time.h"
#include "support/ScopedEnv.h"

#include <ctime>

class ScopedTz : public ScopedEnv {
public:
    explicit ScopedTz(const char* tz) : ScopedEnv("TZ", tz) {}
};

// The instant of a local wall-clock time in the current zone (the library
// decides whether daylight-saving time is in effect).
inline CTime LocalTime(int y, int mo, int d, int h, int mi, int s) {
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    tm.tm_isdst = -1;
    return CTime(static_cast<std::int64_t>(std::mktime(&tm)));
}
