// SPDX-License-Identifier: MIT
#include "alarm/AlarmRule.h"

#include <cstdint>
#include <ctime>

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
