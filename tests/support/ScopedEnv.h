// SPDX-License-Identifier: MIT
#pragma once
// Sets or unsets one environment variable and restores it at the end. Each
// change holds the environment's lock, as the program's own changes do, so a
// running monitor never reads the environment halfway through one. Setting
// and restoring TZ tells the C library's time functions (tzset) at once.

#include "platform/Env.h"

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

class ScopedEnv {
public:
    // value: nullptr unsets the variable.
    ScopedEnv(const char* name, const char* value) : m_name(name) {
        {
            const CEnvWriteLock lock;
            if (const char* old = std::getenv(name))
                m_old = old;
        }
        Set(value);
        TellTimeFunctions();
    }
    ~ScopedEnv() {
        Set(m_old ? m_old->c_str() : nullptr);
        TellTimeFunctions();
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

    // Changes the variable again, telling no one (mktime, for one, looks at
    // TZ by itself); the end still restores the first value.
    void Set(const char* value) {
        const CEnvWriteLock lock;
        if (value)
            ::setenv(m_name.c_str(), value, 1);
        else
            ::unsetenv(m_name.c_str());
    }

private:
    void TellTimeFunctions() {
        if (m_name == "TZ") {
            const CEnvWriteLock lock;
            tzset();
        }
    }

    std::string m_name;
    std::optional<std::string> m_old;
};
