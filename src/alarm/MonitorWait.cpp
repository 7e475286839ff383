// SPDX-License-Identifier: MIT
#include "alarm/MonitorWait.h"

#include <cstdint>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

CMonitorWait::CMonitorWait()
    : m_timer(timerfd_create(CLOCK_REALTIME, TFD_CLOEXEC)), m_stop(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
}

void CMonitorWait::Stop() noexcept {
    if (m_stop) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = write(m_stop.Get(), &one, sizeof one);
    }
}

CMonitorWait::Woke CMonitorWait::Until(std::int64_t atNs, std::int64_t sinceNs, int listFd, int zoneFd) noexcept {
    itimerspec when{};
    when.it_value.tv_sec = static_cast<time_t>(atNs / 1'000'000'000);
    when.it_value.tv_nsec = static_cast<long>(atNs % 1'000'000'000);
    if (when.it_value.tv_nsec < 0) {
        when.it_value.tv_sec -= 1;
        when.it_value.tv_nsec += 1'000'000'000;
    }
    if (when.it_value.tv_sec <= 0 && when.it_value.tv_nsec == 0)
        when.it_value.tv_nsec = 1;  // zero would disarm the timer
    // A time already past fires at once; a clock set from now on cancels the
    // wait (the read fails with ECANCELED).
    if (timerfd_settime(m_timer.Get(), TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &when, nullptr) != 0)
        return Woke::time;
    // A clock set back before the timer was armed: the caller's plan was made
    // for a later time. One set forward past atNs fires at once.
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    if (static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec < sinceNs)
        return Woke::clockSet;
    pollfd fds[4] = {{m_stop.Get(), POLLIN, 0}, {m_timer.Get(), POLLIN, 0}, {listFd, POLLIN, 0}, {zoneFd, POLLIN, 0}};
    for (;;) {
        const int n = poll(fds, 4, -1);  // a negative fd is left out
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return Woke::time;  // cannot wait: the caller looks now
        break;
    }
    std::uint64_t count = 0;
    if (fds[0].revents != 0)
        return Woke::stop;  // left readable: every later wait ends at once too
    if (fds[2].revents != 0) {
        [[maybe_unused]] const ssize_t n = read(listFd, &count, sizeof count);
        return Woke::list;
    }
    if (fds[3].revents != 0)
        return Woke::zone;
    if (read(m_timer.Get(), &count, sizeof count) < 0 && errno == ECANCELED)
        return Woke::clockSet;
    return Woke::time;
}
