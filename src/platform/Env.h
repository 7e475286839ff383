// SPDX-License-Identifier: MIT
#pragma once
// One lock over the process environment. glibc's setenv may move the array
// of variables to a new block and free the old one while getenv walks it on
// another thread, and unsetenv shifts the entries under a reader; tzset and
// mktime call getenv("TZ") themselves. So, once threads run, every change to
// the environment holds CEnvWriteLock, and a thread other than the one that
// makes the changes holds CEnvReadLock while it reads the environment,
// itself or through those time functions. Readers do not hold each other up.
//
// The program changes the environment only on the user interface's thread,
// and there only to hand Qt's Wayland plugin an activation token. What the
// desktop passed to this start leaves the environment before any other
// thread starts (TakeLaunchVariables): no other thread sees it go.
//
// A reader may hold the lock for long: a sound stream's open reads the
// environment inside a call that waits, with no limit, for a sound server
// that may have stopped answering. So a writer on the user interface's
// thread waits a bounded time, and leaves the environment as it is when
// the lock does not come.

#include <chrono>
#include <mutex>
#include <shared_mutex>
#include <string>

std::shared_timed_mutex& EnvironmentLock() noexcept;

class CEnvReadLock {
public:
    CEnvReadLock() : m_lock(EnvironmentLock()) {}

private:
    std::shared_lock<std::shared_timed_mutex> m_lock;
};

class CEnvWriteLock {
public:
    // Waits as long as it takes: only where no reader can hold it for long,
    // as before any other thread runs, and in tests.
    CEnvWriteLock() : m_lock(EnvironmentLock()) {}
    // Waits at most `patience`; Held() tells whether the lock came.
    explicit CEnvWriteLock(std::chrono::milliseconds patience) : m_lock(EnvironmentLock(), patience) {}
    bool Held() const noexcept { return m_lock.owns_lock(); }

private:
    std::unique_lock<std::shared_timed_mutex> m_lock;
};

// What the user interface waits for the lock: a reader holds it a few
// milliseconds unless it waits on a sound server that does not answer.
inline constexpr std::chrono::milliseconds kEnvWritePatience{100};

// What the desktop passed to this start to let its first window take the
// focus: the Wayland activation token and the X11 startup notification id,
// each empty when not set.
struct SLaunchVariables {
    std::string xdgActivationToken;  // XDG_ACTIVATION_TOKEN
    std::string desktopStartupId;    // DESKTOP_STARTUP_ID
};

// Takes both out of the environment, where neither may linger: a program
// started later must not inherit them. Call it before any other thread
// starts, as one that reads the environment (the font configuration's,
// Qt's) must never see them go.
SLaunchVariables TakeLaunchVariables();
