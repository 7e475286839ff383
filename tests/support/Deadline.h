// SPDX-License-Identifier: MIT
#pragma once
// Waits for a condition, polling it until a deadline: tests wait for what
// they expect to happen, never for a fixed time. Returns whether it came;
// callers assert it (or, for "nothing happens within", its negation).

#include <chrono>
#include <thread>
#include <utility>

template <typename Condition>
bool WaitUntil(Condition&& condition, std::chrono::steady_clock::duration limit = std::chrono::seconds(5),
               std::chrono::steady_clock::duration poll = std::chrono::milliseconds(2)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (condition())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(poll);
    }
}
