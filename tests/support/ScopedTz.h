#pragma once
// Sets TZ for the life of one test and puts the old value back.

#include "platform/Time.h"

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

class ScopedTz {
public:
    explicit ScopedTz(const char* tz) {
        if (const char* old = std::getenv("TZ"))
            m_old = old;
        Set(tz);
    }
    ~ScopedTz() { Set(m_old ? m_old->c_str() : nullptr); }
    ScopedTz(const ScopedTz&) = delete;
    ScopedTz& operator=(const ScopedTz&) = delete;

private:
    static void Set(const char* tz) {
        if (tz)
            setenv("TZ", tz, 1);
        else
            unsetenv("TZ");
        tzset();
    }
    std::optional<std::string> m_old;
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
