#pragma once
// When is a task due? The rule works in whole seconds and local time; timeLast
// is the one piece of memory, shared by every task one monitor watches.

#include "platform/Time.h"
#include "tasks/Task.h"

// True when the task is due at now; then timeLast becomes now. The alarm
// instant is the task's local time of day on its date (date mode) or on
// today's date (weekday mode, today's flag set), built as local standard time;
// the task is due during the three seconds from that instant, unless any task
// was found due in the last three seconds. A time that has no local
// representation, or fields that make no instant, answer "not due".
bool IsDueAt(const CTask& task, CTime now, CTime& timeLast);

// The rule remembers what it worked out from time values (local fields of an
// instant, standard-time instants of local fields) and checks once per second
// of `now` whether the time zone (TZ, /etc/localtime) has changed. Code that
// changes TZ within the process calls this so the next answer sees the change
// at once.
void ResetTimeZoneCache() noexcept;
