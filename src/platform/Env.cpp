// SPDX-License-Identifier: MIT
#include "platform/Env.h"

#include <cstdlib>
#include <shared_mutex>
#include <stdlib.h>
#include <utility>

std::shared_timed_mutex& EnvironmentLock() noexcept {
    // Never destroyed: a detached thread may still take it while the
    // process runs its exit handlers.
    static std::shared_timed_mutex* lock = new std::shared_timed_mutex;
    return *lock;
}

SLaunchVariables TakeLaunchVariables() {
    const CEnvWriteLock env;
    SLaunchVariables launch;
    for (auto [name, value] : {std::pair{"XDG_ACTIVATION_TOKEN", &launch.xdgActivationToken},
                               std::pair{"DESKTOP_STARTUP_ID", &launch.desktopStartupId}}) {
        if (const char* set = std::getenv(name))
            *value = set;
        ::unsetenv(name);
    }
    return launch;
}
