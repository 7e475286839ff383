#include "alarm/AlarmRule.h"

#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

// The monitor asks about every task ten times a second. A local-time
// conversion costs ~50-100 ns and mktime ~2 us (glibc re-reads the zone on
// every call when TZ is unset), so the rule remembers the results of both,
// keyed by their inputs alone: a changed task simply asks with other inputs.
// The memory is dropped whenever the time zone changes, which is looked at
// once per second of `now`.

namespace {

struct LocalFields {
    std::int32_t year = 0;
    std::int8_t month = 0, day = 0, hour = -1, minute = -1, second = -1, weekday = -1;
    bool ok = false;
};

struct FieldsSlot {
    std::int64_t t = 0;
    std::uint32_t gen = 0;
    LocalFields fields;
};

struct InstantSlot {
    std::uint64_t key = 0;
    std::uint32_t gen = 0;
    bool ok = false;
    std::int64_t t = 0;
};

// A local date whose standard-time instants are its standard midnight plus the
// seconds of the day (no change of the zone's standard offset that day).
struct DaySlot {
    std::uint64_t key = 0;
    std::uint32_t gen = 0;
    bool uniform = false;
    std::int64_t midnight = 0;
};

constexpr int kFieldBits = 15;   // local fields of up to ~32k distinct instants
constexpr int kInstantBits = 10;  // instants on days that are not uniform
constexpr int kDayBits = 10;

std::atomic<std::uint32_t> g_resetEpoch{0};

struct RuleState {
    std::uint32_t gen = 1;  // slots with another generation are empty
    bool haveNow = false;
    std::int64_t now = 0;
    std::uint32_t epoch = 0;
    std::uint64_t zoneSignature = 0;
    LocalFields nowFields;
    std::unique_ptr<FieldsSlot[]> fieldSlots;
    std::unique_ptr<InstantSlot[]> instantSlots;
    std::unique_ptr<DaySlot[]> daySlots;
};

thread_local RuleState t_state;

std::uint64_t Mix(std::uint64_t h, std::uint64_t v) noexcept
{
    h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
    return h;
}

// What decides the local zone: TZ, and when it is unset or empty the file
// /etc/localtime (replaced or re-linked when the system's zone changes).
std::uint64_t ZoneSignature() noexcept
{
    std::uint64_t h = 1469598103934665603ull;
    if (const char* tz = std::getenv("TZ")) {
        h = Mix(h, 1);
        for (const char* p = tz; *p; ++p)
            h = Mix(h, static_cast<unsigned char>(*p));
    }
    struct stat st;
    if (stat("/etc/localtime", &st) == 0) {
        h = Mix(h, st.st_dev);
        h = Mix(h, st.st_ino);
        h = Mix(h, static_cast<std::uint64_t>(st.st_size));
        h = Mix(h, static_cast<std::uint64_t>(st.st_mtim.tv_sec));
        h = Mix(h, static_cast<std::uint64_t>(st.st_mtim.tv_nsec));
    }
    return h;
}

LocalFields ConvertLocal(std::int64_t t) noexcept
{
    LocalFields f;
    std::tm tm;
    const std::time_t tt = static_cast<std::time_t>(t);
    if (localtime_r(&tt, &tm) == nullptr)
        return f;
    f.year = tm.tm_year + 1900;
    f.month = static_cast<std::int8_t>(tm.tm_mon + 1);
    f.day = static_cast<std::int8_t>(tm.tm_mday);
    f.hour = static_cast<std::int8_t>(tm.tm_hour);
    f.minute = static_cast<std::int8_t>(tm.tm_min);
    f.second = static_cast<std::int8_t>(tm.tm_sec);
    f.weekday = static_cast<std::int8_t>(tm.tm_wday);
    f.ok = true;
    return f;
}

template <int Bits>
std::size_t SlotOf(std::uint64_t v) noexcept
{
    return static_cast<std::size_t>((v * 0x9E3779B97F4A7C15ull) >> (64 - Bits));
}

RuleState& StateFor(std::int64_t now) noexcept
{
    RuleState& s = t_state;
    const std::uint32_t epoch = g_resetEpoch.load(std::memory_order_relaxed);
    if (s.haveNow && s.now == now && s.epoch == epoch)
        return s;

    const std::uint64_t signature = ZoneSignature();
    if (!s.haveNow || signature != s.zoneSignature || epoch != s.epoch) {
        tzset();  // localtime_r alone would not notice the new zone
        s.zoneSignature = signature;
        s.epoch = epoch;
        if (++s.gen == 0) {  // wrapped: the slots' generations mean nothing now
            s.gen = 1;
            s.fieldSlots.reset();
        }
    }
    if (!s.fieldSlots) {
        s.fieldSlots = std::make_unique<FieldsSlot[]>(std::size_t{1} << kFieldBits);
        s.instantSlots = std::make_unique<InstantSlot[]>(std::size_t{1} << kInstantBits);
        s.daySlots = std::make_unique<DaySlot[]>(std::size_t{1} << kDayBits);
    }
    s.now = now;
    s.haveNow = true;
    s.nowFields = ConvertLocal(now);
    return s;
}

const LocalFields& LocalFieldsOf(RuleState& s, std::int64_t t) noexcept
{
    FieldsSlot& slot = s.fieldSlots[SlotOf<kFieldBits>(static_cast<std::uint64_t>(t))];
    if (slot.gen != s.gen || slot.t != t) {
        slot.fields = ConvertLocal(t);
        slot.t = t;
        slot.gen = s.gen;
    }
    return slot.fields;
}

std::int64_t MakeStandard(int year, int month, int day, int hour, int minute, int second, bool& ok) noexcept
{
    CTime t;
    ok = CTime::FromLocalFields(year, month, day, hour, minute, second, 0, t) == 0;
    return t.GetTime();
}

// mktime of the six fields with tm_isdst = 0, as CTime's constructor does it.
bool StandardInstant(RuleState& s, int year, int month, int day, int hour, int minute,
                     int second, std::int64_t& out) noexcept
{
    if (year < 1900 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 ||
        minute < 0 || minute > 59 || second < 0 || second > 59)
        return false;

    const std::uint64_t dayKey = (static_cast<std::uint64_t>(year) << 9) |
                                 (static_cast<std::uint64_t>(month) << 5) |
                                 static_cast<std::uint64_t>(day);
    DaySlot& d = s.daySlots[SlotOf<kDayBits>(dayKey)];
    if (d.gen != s.gen || d.key != dayKey) {
        // Uniform when instants spread over the day keep their distance from
        // midnight: the standard offset does not change that day.
        bool ok;
        d.midnight = MakeStandard(year, month, day, 0, 0, 0, ok);
        d.uniform = ok;
        for (int h : {6, 12, 18}) {
            bool okHour;
            const std::int64_t t = MakeStandard(year, month, day, h, 0, 0, okHour);
            d.uniform = d.uniform && okHour && t - d.midnight == h * 3600;
        }
        bool okLast;
        const std::int64_t last = MakeStandard(year, month, day, 23, 59, 59, okLast);
        d.uniform = d.uniform && okLast && last - d.midnight == 86399;
        d.key = dayKey;
        d.gen = s.gen;
    }
    if (d.uniform) {
        out = d.midnight + hour * 3600 + minute * 60 + second;
        return true;
    }

    const std::uint64_t key = (dayKey << 17) | (static_cast<std::uint64_t>(hour) << 12) |
                              (static_cast<std::uint64_t>(minute) << 6) |
                              static_cast<std::uint64_t>(second);
    InstantSlot& slot = s.instantSlots[SlotOf<kInstantBits>(key)];
    if (slot.gen != s.gen || slot.key != key) {
        slot.t = MakeStandard(year, month, day, hour, minute, second, slot.ok);
        slot.key = key;
        slot.gen = s.gen;
    }
    out = slot.t;
    return slot.ok;
}

// 0 <= now - then <= 2, as one unsigned comparison that cannot overflow.
bool WithinTwoSeconds(std::int64_t then, std::int64_t now) noexcept
{
    return static_cast<std::uint64_t>(then) - static_cast<std::uint64_t>(now) + 2u <= 2u;
}

}  // namespace

bool IsDueAt(const CTask& task, CTime now, CTime& timeLast)
{
    const std::int64_t n = now.GetTime();
    if (WithinTwoSeconds(timeLast.GetTime(), n))
        return false;
    if (task.m_bEnable == 0)
        return false;

    RuleState& s = StateFor(n);
    int year, month, day;
    if (task.m_nDayMode == 1) {
        const LocalFields& date = LocalFieldsOf(s, task.m_timeDate.GetTime());
        year = date.year;
        month = date.month;
        day = date.day;
    } else {
        const LocalFields& today = s.nowFields;
        if (!today.ok || task.m_bWeek[static_cast<std::size_t>(today.weekday)] == 0)
            return false;
        year = today.year;
        month = today.month;
        day = today.day;
    }
    const LocalFields& clock = LocalFieldsOf(s, task.m_timeAlarm.GetTime());
    std::int64_t alarm;
    if (!StandardInstant(s, year, month, day, clock.hour, clock.minute, clock.second, alarm))
        return false;
    if (!WithinTwoSeconds(alarm, n))
        return false;
    timeLast = now;
    return true;
}

void ResetTimeZoneCache() noexcept
{
    g_resetEpoch.fetch_add(1, std::memory_order_relaxed);
}
