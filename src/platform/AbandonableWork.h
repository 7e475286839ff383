// SPDX-License-Identifier: MIT
#pragma once
// Work that writes nothing the user keeps, so it may be cut off half done: a
// load, or a copy made under a temporary name. While one runs, a handler of
// SIGTERM, SIGHUP or SIGINT may end the process at once instead of waiting
// for it, so a start that reads a huge file still answers a request to end.

#include <atomic>

class CAbandonableWork {
public:
    CAbandonableWork() noexcept { s_nRunning.fetch_add(1, std::memory_order_seq_cst); }
    ~CAbandonableWork() { s_nRunning.fetch_sub(1, std::memory_order_seq_cst); }
    CAbandonableWork(const CAbandonableWork&) = delete;
    CAbandonableWork& operator=(const CAbandonableWork&) = delete;

    // Safe to call in a signal handler.
    static bool IsRunning() noexcept { return s_nRunning.load(std::memory_order_seq_cst) > 0; }

private:
    static_assert(std::atomic<int>::is_always_lock_free);
    static inline std::atomic<int> s_nRunning{0};
};
