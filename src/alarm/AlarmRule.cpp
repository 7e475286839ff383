// SPDX-License-Identifier: MIT
#include "alarm/AlarmRule.h"

#include <cstdint>
#include <ctime>
#include <vector>

namespace {

// 0 <= now - then <= 2: the three seconds of a due window, or of the guard.
bool WithinTwoSeconds(CTime then, CTime now) noexcept {
    // One unsigned comparison that cannot overflow.
    return static_cast<std::uint64_t>(then.GetTime()) - static_cast<std::uint64_t>(now.GetTime()) + 2u <= 2u;
}

}  // namespace

bool AlarmDateOf(const CTask& task, CTime now, SAlarmDate& date) noexcept {
    std::tm tm;
    if (task.m_nDayMode == 1) {
        if (!task.m_timeDate.GetLocalTm(tm))
            return false;
    } else if (!now.GetLocalTm(tm) || task.m_bWeek[static_cast<std::size_t>(tm.tm_wday)] == 0) {
        // Any non-zero flag rings; the list's day column shows only flags of
        // exactly 1 (view/TaskModel.cpp).
        return false;
    }
    date.nYear = tm.tm_year + 1900;
    date.nMonth = tm.tm_mon + 1;
    date.nDay = tm.tm_mday;
    return true;
}

bool AlarmInstantOn(const CTask& task, const SAlarmDate& date, CTime& instant) noexcept {
    std::tm clock;
    if (!task.m_timeAlarm.GetLocalTm(clock))
        return false;
    return CTime::FromLocalFields(date.nYear, date.nMonth, date.nDay, clock.tm_hour, clock.tm_min, clock.tm_sec, 0,
                                  instant) == 0;
}

bool IsDueAt(const CTask& task, CTime now, CTime& timeLast) {
    if (WithinTwoSeconds(timeLast, now) || task.m_bEnable == 0)
        return false;
    SAlarmDate date;
    CTime alarm;
    if (!AlarmDateOf(task, now, date) || !AlarmInstantOn(task, date, alarm) || !WithinTwoSeconds(alarm, now))
        return false;
    timeLast = now;
    return true;
}

namespace {

// The rule rings an instant made for a date only while that is the local
// date in its window. One made from a time of day read as standard time can
// fall on the next date (23:30 on a summer date is 00:30 by the clock), where
// the rule makes that date's instant instead: it never rings.
bool RuleRingsOn(const CTask& task, const SAlarmDate& date, CTime instant) noexcept {
    for (std::int64_t second = 0; second <= 2; ++second) {
        SAlarmDate at;
        if (AlarmDateOf(task, CTime(instant.GetTime() + second), at) && at.nYear == date.nYear &&
            at.nMonth == date.nMonth && at.nDay == date.nDay)
            return true;
    }
    return false;
}

}  // namespace

void PassedOverInstants(const CTask& task, CTime after, CTime until, std::vector<CTime>& out) {
    if (task.m_bEnable == 0 || until.GetTime() - after.GetTime() < 3)
        return;
    const auto add = [&](const SAlarmDate& date) {
        CTime instant;
        if (AlarmInstantOn(task, date, instant) && after.GetTime() < instant.GetTime() &&
            instant.GetTime() + 2 < until.GetTime() && RuleRingsOn(task, date, instant))
            out.push_back(instant);
    };
    SAlarmDate date;
    if (task.m_nDayMode == 1) {
        if (AlarmDateOf(task, after, date))
            add(date);
        return;
    }
    // Day by day at noon, which every local date has, back from until's date.
    std::tm first, day;
    if (!after.GetLocalTm(first) || !until.GetLocalTm(day))
        return;
    std::vector<SAlarmDate> dates;
    for (int n = 0; n < kMissedDays; ++n) {
        std::tm noon{};
        noon.tm_year = day.tm_year;
        noon.tm_mon = day.tm_mon;
        noon.tm_mday = day.tm_mday - n;
        noon.tm_hour = 12;
        noon.tm_isdst = -1;
        if (std::mktime(&noon) == static_cast<std::time_t>(-1))
            break;
        if (task.m_bWeek[static_cast<std::size_t>(noon.tm_wday)] != 0)
            dates.push_back({noon.tm_year + 1900, noon.tm_mon + 1, noon.tm_mday});
        if (noon.tm_year < first.tm_year ||
            (noon.tm_year == first.tm_year &&
             (noon.tm_mon < first.tm_mon || (noon.tm_mon == first.tm_mon && noon.tm_mday <= first.tm_mday))))
            break;  // after's own date was the last
    }
    for (auto d = dates.rbegin(); d != dates.rend(); ++d)
        add(*d);
}
