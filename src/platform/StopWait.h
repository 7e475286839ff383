// SPDX-License-Identifier: MIT
#pragma once
// Waiting that a stop request cuts short: the beep threads' tones and pauses
// end within one step of Cancel.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

// How often a wait looks at its stop flag: Cancel silences a tone within
// about 20 ms, and a step of this size is a small part of that.
inline constexpr std::chrono::milliseconds kStopWaitStep{5};

// Waits until the deadline or until stop becomes true, looking at stop at
// least every kStopWaitStep. True when the deadline was reached.
inline bool WaitUntilOrStopped(std::chrono::steady_clock::time_point deadline, const std::atomic<bool>& stop) {
    for (;;) {
        if (stop.load(std::memory_order_acquire))
            return false;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return true;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(deadline - now, kStopWaitStep));
    }
}
