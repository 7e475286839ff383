// SPDX-License-Identifier: MIT
#pragma once
// How the monitor sleeps between its passes: on one absolute timer of the
// wall clock (a timerfd), so that a wait of hours costs one wake-up, and ends
// early for whatever can change what is due: the clock set (a step, or a
// resume from suspend, where the kernel cancels such timers), a change of the
// task list, a change of the time zone file, and a stop. The timer runs on
// CLOCK_REALTIME: a monotonic timer stops during suspend and would ring late.

#include "platform/UniqueFd.h"

#include <cstdint>

class CMonitorWait {
public:
    CMonitorWait();
    CMonitorWait(const CMonitorWait&) = delete;
    CMonitorWait& operator=(const CMonitorWait&) = delete;

    // False when the timer or the stop signal could not be made: the caller
    // then sleeps a tenth at a time instead (as it does when the list it
    // watches has no wake-up to hand to Until).
    bool Working() const noexcept { return m_timer && m_stop; }

    // Ends the current or next Until at once. Any thread.
    void Stop() noexcept;

    enum class Woke { time, clockSet, stop, list, zone };
    // Sleeps until the wall clock reaches atNs (nanoseconds since 1970), or
    // one of the other reasons comes. sinceNs: the clock when the caller last
    // looked; a clock found below it was set back. listFd and zoneFd (-1 for
    // none) are watched for reading: the list's is drained here, the zone's
    // queue the caller's watch reads.
    Woke Until(std::int64_t atNs, std::int64_t sinceNs, int listFd, int zoneFd) noexcept;

private:
    CUniqueFd m_timer;
    CUniqueFd m_stop;
};
