// SPDX-License-Identifier: MIT
#pragma once
// When is a task due? The rule works in whole seconds and local time; timeLast
// is the one piece of memory, shared by every task one monitor watches.

#include "platform/Time.h"
#include "tasks/Task.h"

#include <vector>

// A local calendar date.
struct SAlarmDate {
    int nYear = 0, nMonth = 0, nDay = 0;
};

// The date on which the task rings, seen at now: its own date in date mode;
// in weekday mode, now's local date when the flag of now's weekday is set.
// False when there is none (the flag is clear, or a time has no local
// representation).
bool AlarmDateOf(const CTask& task, CTime now, SAlarmDate& date) noexcept;

// The task's alarm instant on a local date: its local time of day on that
// date, read as local standard time (mktime with tm_isdst = 0). False when no
// instant can be formed.
bool AlarmInstantOn(const CTask& task, const SAlarmDate& date, CTime& instant) noexcept;

// True when the task is due at now; then timeLast becomes now. The task is due
// during the three seconds from its alarm instant on its date, unless any task
// was found due in the last three seconds. A time that has no local
// representation, or fields that make no instant, answer "not due".
bool IsDueAt(const CTask& task, CTime now, CTime& timeLast);

// The task's alarm instants whose whole window lies between two looks at the
// clock: after < instant and instant + 2 < until, on the local dates from
// after's to until's (at most kMissedDays of them, the latest). These are the
// alarms a monitor that saw the clock at after and next at until passed over
// (the machine slept, or the clock was set forward); only instants the rule
// would have rung (not one that a summer date moves to the next date).
// Appended to out in time order; a disabled task has none.
inline constexpr int kMissedDays = 31;
void PassedOverInstants(const CTask& task, CTime after, CTime until, std::vector<CTime>& out);
