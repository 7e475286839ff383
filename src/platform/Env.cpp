// SPDX-License-Identifier: MIT
#include "platform/Env.h"

std::shared_timed_mutex& EnvironmentLock() noexcept {
    // Never destroyed: a detached thread may still take it while the
    // process runs its exit handlers.
    static std::shared_timed_mutex* lock = new std::shared_timed_mutex;
    return *lock;
}
