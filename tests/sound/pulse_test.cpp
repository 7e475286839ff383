// Sound through a desktop's sound server: a PulseAudio server of the test's
// own with a null sink, reached as on a desktop through ALSA's "default"
// device and the pulse plugin. An alarm rings through the monitor and the
// program's ALSA output; the sink's monitor is recorded and the tones are
// found in it: their pitch, their lengths, the pauses, and Cancel cutting
// them.
#include "alarm/PitchScale.h"
#include "alarm/TinkoAlarm.h"
#include "sound/AlsaToneOutput.h"
#include "support/PulseServer.h"
#include "support/RecordingTarget.h"
#include "support/ScopedTz.h"
#include "support/ToneAnalysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

using namespace tone_analysis;

std::atomic<std::int64_t> g_now{0};
CTime FakeNow() {
    return CTime(g_now.load());
}

// When each tone's first sample went to ALSA and when its stream was dropped.
std::mutex g_traceLock;
std::vector<AlsaToneTrace> g_traces;
void OnTrace(const AlsaToneTrace& t) {
    std::lock_guard lock(g_traceLock);
    g_traces.push_back(t);
}

class PulseTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!m_server.Start())
            GTEST_SKIP() << "no PulseAudio server of the test's own could run here: " << m_server.Error();
        m_server.UseAsAlsaDefault();
        SetAlsaToneObserver(&OnTrace);
        {
            std::lock_guard lock(g_traceLock);
            g_traces.clear();
        }
        ASSERT_TRUE(m_server.StartRecording()) << m_server.Error();
    }
    void TearDown() override {
        SetAlsaToneObserver(nullptr);
        unsetenv("ALSA_CONFIG_PATH");
    }
    std::vector<AlsaToneTrace> Traces() {
        std::lock_guard lock(g_traceLock);
        return g_traces;
    }

    PulseServer m_server;
    RecordingTarget m_target;
};

}  // namespace

TEST_F(PulseTest, AlarmRingsThroughTheServerAtItsPitchAndLengths) {
    ScopedTz tz("UTC");
    CTinkoDoc doc;
    CTask task;
    task.m_bEnable = 1;
    task.m_timeAlarm = CTime(7 * 3600);  // 07:00:00
    task.m_bWeek.fill(1);
    task.m_nPitch = 48;  // 2093 Hz, a new task's pitch
    task.m_nCount = 3;
    task.m_nLength = 300;
    task.m_nInterval = 200;
    doc.AddTask(task);
    g_now = 1714978800 - 1;  // 2024-05-06 06:59:59 UTC
    CTinkoAlarm alarm(&doc, m_target.Token(), {&FakeNow, AlsaToneOutputFactory()});
    alarm.StartMonitor();
    std::this_thread::sleep_for(150ms);
    g_now += 1;
    ASSERT_TRUE(m_target.WaitCount(RecordingTarget::finished, 1, 10s)) << "the alarm did not ring or did not end";
    alarm.StopMonitor();
    std::this_thread::sleep_for(150ms);  // the server's own latency
    const auto recording = m_server.StopRecording();
    EXPECT_EQ(m_target.Count(RecordingTarget::soundUnavailable), 0u)
        << "ALSA could not open the pulse device: " << m_server.Log();

    const auto tones = FindTones(recording);
    ASSERT_EQ(tones.size(), 3u) << "tones found:" << Describe(tones);
    for (std::size_t k = 0; k < tones.size(); ++k) {
        SCOPED_TRACE("tone " + std::to_string(k));
        EXPECT_NEAR(tones[k].Ms(), 300.0, 8.0);
        EXPECT_NEAR(PitchOf(recording, tones[k]), 2093.0, 2093.0 * 0.01);
        EXPECT_GT(PeakOf(recording, tones[k]), 8000) << "the tone is too quiet";
        // Each tone starts one step (tone and pause) after the one before,
        // on the sequence's own clock; a stream that connects to the server
        // late on a busy machine shifts a start, but a lost pause would not
        // fit in the margin.
        if (k > 0) {
            EXPECT_NEAR(static_cast<double>(tones[k].begin - tones[k - 1].begin) / kRate * 1000.0, 500.0, 100.0);
        }
    }
}

TEST_F(PulseTest, CancelCutsTheToneThroughTheServer) {
    CTinkoAlarm alarm(m_target.Token(), CAlarmDevices{{}, AlsaToneOutputFactory()});
    alarm.StartBeep(21, 2, 3000, 500, 1);  // 440 Hz
    const auto sequence = alarm.GetLastSequence();
    ASSERT_TRUE(sequence);
    std::this_thread::sleep_for(400ms);
    const auto cancelAt = Clock::now();
    sequence->Cancel();
    std::this_thread::sleep_for(600ms);  // long enough to hear anything that went on
    const auto recording = m_server.StopRecording();
    EXPECT_FALSE(m_target.WaitCount(RecordingTarget::finished, 1, 1ms));

    const auto traces = Traces();
    ASSERT_EQ(traces.size(), 1u) << "one tone, then nothing";
    ASSERT_TRUE(traces[0].opened) << "ALSA could not open the pulse device: " << m_server.Log();
    ASSERT_TRUE(traces[0].stopped);
    const double playedBeforeCancel =
        std::chrono::duration<double, std::milli>(cancelAt - traces[0].firstWrite).count();

    const auto tones = FindTones(recording);
    ASSERT_EQ(tones.size(), 1u) << "tones found:" << Describe(tones);
    EXPECT_NEAR(PitchOf(recording, tones[0]), 440.0, 4.4);
    // The server plays from the first sample written, so the tone sounds for
    // what was written before Cancel and at most 20 ms (one chunk and the
    // sink's block) after it.
    EXPECT_GT(tones[0].Ms(), 250.0);
    EXPECT_LE(tones[0].Ms(), playedBeforeCancel + 20.0) << "the tone went on after Cancel";
    // It fades out: no step at its end steeper than the sine itself, and its
    // last millisecond well below its level.
    const std::size_t fall = static_cast<std::size_t>(kRate / 1000);
    const int peak = PeakOf(recording, tones[0]);
    EXPECT_LT(PeakOf(recording, {tones[0].end - fall, tones[0].end}), peak / 4) << "Cancel clicks";
    int steepest = 0;
    for (std::size_t i = tones[0].end - 10 * fall; i < std::min(recording.size(), tones[0].end + fall); ++i)
        steepest = std::max(steepest, std::abs(recording[i] - recording[i - 1]));
    EXPECT_LE(steepest, peak * 2.0 * 3.14159265 * 440.0 / kRate * 1.05) << "Cancel clicks";
}
