// SPDX-License-Identifier: MIT
#pragma once
// One lock over the process environment. glibc's setenv may move the array
// of variables to a new block and free the old one while getenv walks it on
// another thread, and unsetenv shifts the entries under a reader; tzset and
// mktime call getenv("TZ") themselves. So, once threads run, every change to
// the environment holds CEnvWriteLock, and a thread other than the one that
// makes the changes holds CEnvReadLock while it reads the environment,
// itself or through those time functions. Readers do not hold each other up.

#include <mutex>
#include <shared_mutex>

std::shared_mutex& EnvironmentLock() noexcept;

class CEnvReadLock {
public:
    CEnvReadLock() : m_lock(EnvironmentLock()) {}

private:
    std::shared_lock<std::shared_mutex> m_lock;
};

class CEnvWriteLock {
public:
    CEnvWriteLock() : m_lock(EnvironmentLock()) {}

private:
    std::unique_lock<std::shared_mutex> m_lock;
};
