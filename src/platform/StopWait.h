// SPDX-License-Identifier: MIT
#pragma once
// Waiting that a stop request (Cancel) cuts short the moment it comes: the
// request wakes the wait, nothing looks at a flag in steps.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

// Waits until the deadline or until stop is requested. True when the
// deadline was reached.
inline bool WaitUntilOrStopped(std::chrono::steady_clock::time_point deadline, std::stop_token stop) {
    std::mutex lock;
    std::condition_variable_any woken;
    std::unique_lock l(lock);
    woken.wait_until(l, stop, deadline, [] { return false; });
    return !stop.stop_requested();
}
