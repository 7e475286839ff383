// SPDX-License-Identifier: MIT
// The environment is changed on one thread (as the frame puts the Wayland
// activation token in and Qt takes it out again) while the monitor reads it
// (TZ, tzset, mktime). The C library's accesses to the environment are not
// seen by ThreadSanitizer, so this program wraps the functions the engine
// calls and lets each touch one plain variable: a read for getenv, tzset and
// mktime, a write for setenv and unsetenv. Under TSan (make test-tsan), a
// monitor that reads the environment without holding its lock is reported
// as a data race on that variable; in the other builds the test still
// checks that the alarms ring while the environment changes. Last, the
// launcher's variables, which the start takes out of the environment.

#include "alarm/TinkoAlarm.h"
#include "platform/Env.h"
#include "support/Deadline.h"
#include "support/RecordingTarget.h"
#include "support/ScopedEnv.h"
#include "support/ScopedTz.h"
#include "support/TaskBuilder.h"

#include <chrono>
#include <cstdint>
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>

namespace {

int g_environment;  // stands for the array the C library keeps

template <typename F>
F Next(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

void Read() {
    const volatile int seen = g_environment;
    (void)seen;
}

void Write() {
    g_environment = g_environment + 1;
}

}  // namespace

extern "C" {

char* getenv(const char* name) {
    static const auto next = Next<char* (*)(const char*)>("getenv");
    Read();
    return next(name);
}

int setenv(const char* name, const char* value, int overwrite) {
    static const auto next = Next<int (*)(const char*, const char*, int)>("setenv");
    Write();
    return next(name, value, overwrite);
}

int unsetenv(const char* name) {
    static const auto next = Next<int (*)(const char*)>("unsetenv");
    Write();
    return next(name);
}

void tzset() {
    static const auto next = Next<void (*)()>("tzset");
    Read();
    next();
}

time_t mktime(struct tm* tm) {
    static const auto next = Next<time_t (*)(struct tm*)>("mktime");
    Read();
    return next(tm);
}

}  // extern "C"

namespace {

// Every read of the clock is the next second, so that every pass looks at
// the zone (getenv) and, with a task in its window, asks the rule (mktime).
std::atomic<std::int64_t> g_seconds{0};
CTime NextSecond() {
    return CTime(g_seconds.fetch_add(1) + 1);
}

}  // namespace

TEST(EnvironmentTest, MonitorReadsItOnlyUnderTheLockWhileTheTokenComesAndGoes) {
    ScopedTz tz("Asia/Tokyo");
    const std::int64_t first = LocalTime(2024, 5, 6, 7, 0, 0).GetTime();
    g_seconds = first - 5;
    // A task each five seconds: the monitor asks the rule often.
    constexpr int kTasks = 4;
    CTinkoDoc doc;
    for (int i = 0; i < kTasks; ++i)
        doc.AddTask(TaskBuilder().At(CTime(first + 5 * i)).EveryDay().Sound(48, 0, i, 0));
    RecordingTarget target;
    CTinkoAlarm alarm(&doc, target.Token(), {&NextSecond, {}});

    std::atomic<bool> stop{false};
    std::thread ui([&] {
        // What the frame does for a window raised from outside.
        for (int n = 0; !stop; ++n) {
            const CEnvWriteLock env;
            setenv("XDG_ACTIVATION_TOKEN", ("token-" + std::to_string(n)).c_str(), 1);
            unsetenv("XDG_ACTIVATION_TOKEN");
        }
    });
    alarm.StartMonitor();
    // The clock moves a second per read: every task's window passes.
    const bool allRang =
        WaitUntil([&] { return target.Count(RecordingTarget::started) >= kTasks; }, std::chrono::seconds(30));
    alarm.StopMonitor();
    stop = true;
    ui.join();
    ASSERT_TRUE(allRang) << target.Count(RecordingTarget::started) << " of " << kTasks << " rang";
    const auto started = target.Of(RecordingTarget::started);
    for (std::size_t i = 0; i < kTasks; ++i)
        EXPECT_EQ(started[i].sequence->GetLength(), static_cast<int>(i)) << "in the order of their times";
}

// What the desktop passed to the start leaves the environment whole, set or
// set empty; one that was not set is not made up.
TEST(LaunchVariables, AreTakenOutOfTheEnvironment) {
    const struct {
        const char* xdgToken;
        const char* startupId;
    } cases[] = {
        {"kwin-5_TIME1", "openbox-812-host-tinko-0_TIME31337"},
        {"", nullptr},
        {nullptr, "launcher-42 \"x\"_TIME4242"},
        {nullptr, nullptr},
    };
    for (const auto& c : cases) {
        ScopedEnv xdg("XDG_ACTIVATION_TOKEN", c.xdgToken);
        ScopedEnv id("DESKTOP_STARTUP_ID", c.startupId);
        const SLaunchVariables launch = TakeLaunchVariables();
        EXPECT_EQ(launch.xdgActivationToken, c.xdgToken ? c.xdgToken : "");
        EXPECT_EQ(launch.desktopStartupId, c.startupId ? c.startupId : "");
        EXPECT_EQ(getenv("XDG_ACTIVATION_TOKEN"), nullptr);
        EXPECT_EQ(getenv("DESKTOP_STARTUP_ID"), nullptr);
    }
}
