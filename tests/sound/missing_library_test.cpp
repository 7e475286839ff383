// SPDX-License-Identifier: MIT
// Without alsa-lib (not installed, or something else under its name) alarms
// still ring in silence on time and the user is told once. A program of its
// own, so that no earlier tone in the process has loaded alsa-lib already.
#include "alarm/TinkoAlarm.h"
#include "sound/AlsaToneOutput.h"
#include "support/RecordingTarget.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

bool AlsaLibLoaded() {
    void* const handle = dlopen("libasound.so.2", RTLD_NOW | RTLD_NOLOAD);
    if (handle != nullptr)
        dlclose(handle);
    return handle != nullptr;
}

}  // namespace

TEST(MissingAlsaLibTest, TonesKeepTimeInSilenceAndReportOnce) {
    ASSERT_FALSE(AlsaLibLoaded()) << "alsa-lib is linked in, so it loads at every start";
    ASSERT_TRUE(SetAlsaLibraryName("libasound-not-installed.so.2"));
    RecordingTarget target;
    CTinkoAlarm alarm(target.Token(), CAlarmDevices{{}, AlsaToneOutputFactory()});
    const auto start = Clock::now();
    alarm.StartBeep(48, 3, 100, 50, 0);
    ASSERT_TRUE(target.WaitCount(RecordingTarget::finished, 1, 5s));
    const auto took = Clock::now() - start;

    EXPECT_GE(took, 450ms) << "silent tones must still take their time";
    EXPECT_EQ(target.Count(RecordingTarget::soundUnavailable), 1u);
    // Silence came from the missing library, not from a missing device.
    EXPECT_FALSE(AlsaLibLoaded());
}
