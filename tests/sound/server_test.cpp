// SPDX-License-Identifier: MIT
// Sound through the sound servers of desktops: a PulseAudio server and a
// PipeWire session of the test's own, each with a null sink, reached as on a
// desktop through ALSA's "default" device (the pulse plugin, PipeWire's own
// plugin). The sink's monitor is recorded and the tones are found in it:
// their pitch, their lengths, their starts, breaks inside them, Cancel
// cutting them; and a server that goes away or hangs mid-sequence.
#include "alarm/PitchScale.h"
#include "alarm/TinkoAlarm.h"
#include "sound/AlsaToneOutput.h"
#include "support/PipeWireServer.h"
#include "support/PulseServer.h"
#include "support/RecordingTarget.h"
#include "support/ScopedTz.h"
#include "support/ToneAnalysis.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <ratio>
#include <stdlib.h>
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

// What each tone did, from the output's own trace.
std::mutex g_traceLock;
std::vector<AlsaToneTrace> g_traces;
void OnTrace(const AlsaToneTrace& t) {
    std::lock_guard lock(g_traceLock);
    g_traces.push_back(t);
}

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

double SamplesToMs(std::size_t samples) {
    return static_cast<double>(samples) / kRate * 1000.0;
}

enum class Kind { pulseAudio, pipeWire };

std::string Name(const testing::TestParamInfo<Kind>& info) {
    return info.param == Kind::pulseAudio ? "PulseAudio" : "PipeWire";
}

class ServerTest : public ::testing::TestWithParam<Kind> {
protected:
    void SetUp() override {
        if (GetParam() == Kind::pulseAudio)
            m_server = std::make_unique<PulseServer>();
        else
            m_server = std::make_unique<PipeWireServer>();
        if (!m_server->Start())
            GTEST_SKIP() << "no sound server of the test's own could run here: " << m_server->Error();
        m_server->UseAsAlsaDefault();
        SetAlsaToneObserver(&OnTrace);
        std::lock_guard lock(g_traceLock);
        g_traces.clear();
    }
    void TearDown() override {
        SetAlsaToneObserver(nullptr);
        unsetenv("ALSA_CONFIG_PATH");
    }
    std::vector<AlsaToneTrace> Traces() {
        std::lock_guard lock(g_traceLock);
        return g_traces;
    }
    // For a failure's message: when each tone's first sample went out after
    // the tone was asked for, and when the tone was asked for.
    std::string DescribeTraces() {
        const auto traces = Traces();
        std::string out;
        for (const AlsaToneTrace& t : traces)
            out += " [asked at " + std::to_string(Ms(t.begin - traces.front().begin)) + " ms, first sample written " +
                   std::to_string(Ms(t.firstWrite - t.begin)) + " ms and taken " +
                   std::to_string(Ms(t.firstTaken - t.begin)) + " ms later; the least left queued " +
                   std::to_string(Ms(t.leastAhead)) + " ms, " + std::to_string(t.recovered) + " recovered, " +
                   std::to_string(t.lateRecovered) + " after being late]";
        return out;
    }
    // Waits until the server plays a stream of ours.
    bool WaitForStream() const {
        const auto deadline = Clock::now() + 5s;
        while (Clock::now() < deadline) {
            const auto inputs =
                m_server->Run({"pactl", "--server=" + m_server->Server(), "list", "short", "sink-inputs"});
            if (inputs && !inputs->empty())
                return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }

    // An alarm of a new task's pitch (2093 Hz): three tones of 300 ms with
    // 200 ms pauses, rung by the monitor through the program's ALSA output.
    // Returns what the sink played.
    std::vector<std::int16_t> RingAnAlarm() {
        ScopedTz tz("UTC");
        CTinkoDoc doc;
        CTask task;
        task.m_bEnable = 1;
        task.m_timeAlarm = CTime(7 * 3600);  // 07:00:00
        task.m_bWeek.fill(1);
        task.m_nPitch = 48;
        task.m_nCount = 3;
        task.m_nLength = 300;
        task.m_nInterval = 200;
        doc.AddTask(task);
        g_now = 1714978800 - 1;  // 2024-05-06 06:59:59 UTC
        RecordingTarget target;
        CTinkoAlarm alarm(&doc, target.Token(), {&FakeNow, AlsaToneOutputFactory()});
        alarm.StartMonitor();
        g_now += 1;
        EXPECT_TRUE(target.WaitCount(RecordingTarget::finished, 1, 10s)) << "the alarm did not ring or did not end";
        alarm.StopMonitor();
        EXPECT_EQ(target.Count(RecordingTarget::soundUnavailable), 0u)
            << "ALSA could not play through the server: " << m_server->Log();
        // The sink's monitor lags the sink by the recorder's latency.
        const std::size_t until = m_server->RecordedSamples() + kRate / 5;
        const auto deadline = Clock::now() + 2s;
        while (m_server->RecordedSamples() < until && Clock::now() < deadline)
            std::this_thread::sleep_for(5ms);
        return m_server->StopRecording();
    }

    // Every tone whole: 300 ms of 2093 Hz, loud, with no break inside.
    static void ExpectWholeTones(const std::vector<std::int16_t>& recording, const std::vector<Segment>& tones) {
        for (std::size_t k = 0; k < tones.size(); ++k) {
            SCOPED_TRACE("tone " + std::to_string(k));
            EXPECT_NEAR(tones[k].Ms(), 300.0, 8.0);
            EXPECT_NEAR(PitchOf(recording, tones[k]), 2093.0, 2093.0 * 0.01);
            EXPECT_GT(PeakOf(recording, tones[k]), 8000) << "the tone is too quiet";
            const auto breaks = DropoutsIn(recording, tones[k], 2093.0);
            EXPECT_TRUE(breaks.empty()) << "breaks inside the tone, from its start:" << [&] {
                std::string out;
                for (const Segment& b : breaks)
                    out += " " + std::to_string(SamplesToMs(b.begin - tones[k].begin)) + " ms for " +
                           std::to_string(b.Ms()) + " ms";
                return out;
            }();
        }
    }

    // A break in the tones (a tone split, or broken inside) is tried once
    // more only when the writer's own trace clears the writer: no underrun
    // after it was late, and never back to the device after what it had
    // queued ran out. Then
    // the break is the machine's (these machines are shared, and a server
    // kept waiting 10 ms breaks a tone with no fault of the program's); a
    // break of the writer's fails the first time. How often breaks come is
    // measured by make bench (bench/sound_bench.cpp), which retries nothing.
    bool BreakToTryAgain(const std::vector<std::int16_t>& recording, const std::vector<Segment>& tones,
                         std::size_t asked = 3, double hz = 2093.0) {
        bool broken = tones.size() > asked;
        for (const Segment& t : tones)
            broken = broken || !DropoutsIn(recording, t, hz).empty();
        if (!broken)
            return false;
        bool writerClear = true;
        for (const AlsaToneTrace& t : Traces())
            writerClear = writerClear && t.lateRecovered == 0 && t.leastAhead > Clock::duration{};
        std::printf("[   NOTE   ] a break (tones:%s; the writer:%s); %s\n", Describe(tones).c_str(),
                    DescribeTraces().c_str(), writerClear ? "the writer kept up: run again" : "the writer's: failed");
        return writerClear;
    }
    void ClearTraces() {
        std::lock_guard lock(g_traceLock);
        g_traces.clear();
    }

    // A test engine's sequence of three 300 ms tones with 200 ms pauses;
    // act() runs once the server plays its first tone, or just before the
    // sequence starts. Answers how long the sequence took and fills target.
    enum class When { playing, beforeStart };
    double SequenceWith(RecordingTarget& target, const std::function<void()>& act, When when = When::playing) {
        CTinkoAlarm alarm(target.Token(), CAlarmDevices{{}, AlsaToneOutputFactory()});
        if (when == When::beforeStart)
            act();
        const auto start = Clock::now();
        alarm.StartBeep(48, 3, 300, 200, 1);
        if (when == When::playing) {
            EXPECT_TRUE(WaitForStream()) << "the first tone never reached the server: " << m_server->Log();
            act();
        }
        EXPECT_TRUE(target.WaitCount(RecordingTarget::finished, 1, 10s)) << "the sequence did not end";
        std::lock_guard lock(m_finishedLock);
        return Ms(m_finishedAt - start);
    }
    void Finished(const RecordingTarget::Message& m) {
        if (m.kind == RecordingTarget::finished) {
            std::lock_guard lock(m_finishedLock);
            m_finishedAt = Clock::now();
        }
    }

    static bool WaitUntilCount(const std::function<bool()>& done) {
        const auto deadline = Clock::now() + 5s;
        while (!done() && Clock::now() < deadline)
            std::this_thread::sleep_for(20ms);
        return done();
    }

    std::unique_ptr<SoundServer> m_server;
    std::mutex m_finishedLock;
    Clock::time_point m_finishedAt;
};

}  // namespace

TEST_P(ServerTest, AlarmRingsAtItsPitchLengthsAndSteps) {
    std::vector<std::int16_t> recording;
    std::vector<Segment> tones;
    for (int attempt = 1; attempt <= 2; ++attempt) {
        ClearTraces();
        ASSERT_TRUE(m_server->StartRecording()) << m_server->Error();
        recording = RingAnAlarm();
        tones = FindTones(recording);
        if (attempt == 2 || !BreakToTryAgain(recording, tones))
            break;
    }
    ASSERT_EQ(tones.size(), 3u) << "tones found:" << Describe(tones) << "; tones asked for:" << DescribeTraces();
    ExpectWholeTones(recording, tones);
    // Each tone starts one step (tone and pause) after the one before, the
    // first one included: the steps are the stream's own sample clock.
    for (std::size_t k = 1; k < tones.size(); ++k)
        EXPECT_NEAR(SamplesToMs(tones[k].begin - tones[k - 1].begin), 500.0, 2.0)
            << "tones " << k - 1 << " and " << k << " start apart:" << Describe(tones)
            << "; tones asked for:" << DescribeTraces();
}

// As on a desktop between alarms: the sink has been idle long enough to be
// suspended when the alarm comes. The recorder is passive, so that it does
// not keep the sink running; PipeWire then records only while something
// plays, so the pauses are not in the recording and the steps are measured
// by the test above.
// (The test's PulseAudio server has no module that suspends its sink.)
class SuspendingServerTest : public ServerTest {};

TEST_P(SuspendingServerTest, FromASuspendedSinkEveryToneIsWhole) {
    auto* pipeWire = dynamic_cast<PipeWireServer*>(m_server.get());
    ASSERT_NE(pipeWire, nullptr);
    std::vector<std::int16_t> recording;
    std::vector<Segment> tones;
    for (int attempt = 1; attempt <= 2; ++attempt) {
        ClearTraces();
        ASSERT_TRUE(m_server->StartRecording(true)) << m_server->Error();
        ASSERT_TRUE(pipeWire->WaitSuspended()) << pipeWire->Error();
        recording = RingAnAlarm();
        tones = FindTones(recording);
        if (attempt == 2 || !BreakToTryAgain(recording, tones))
            break;
    }
    ASSERT_EQ(tones.size(), 3u) << "tones found:" << Describe(tones) << "; tones asked for:" << DescribeTraces();
    ExpectWholeTones(recording, tones);
}

TEST_P(ServerTest, CancelSilencesTheToneWithin30Ms) {
    std::vector<std::int16_t> recording;
    std::vector<AlsaToneTrace> traces;
    Clock::time_point cancelAt;
    for (int attempt = 1; attempt <= 2; ++attempt) {
        ClearTraces();
        ASSERT_TRUE(m_server->StartRecording()) << m_server->Error();
        RecordingTarget target;
        CTinkoAlarm alarm(target.Token(), CAlarmDevices{{}, AlsaToneOutputFactory()});
        alarm.StartBeep(21, 2, 3000, 500, 1);  // 440 Hz
        const auto sequence = alarm.GetLastSequence();
        ASSERT_TRUE(sequence);
        ASSERT_TRUE(WaitForStream());
        std::this_thread::sleep_for(300ms);  // the tone plays a while before Cancel
        cancelAt = Clock::now();
        sequence->Cancel();
        // Long enough to hear anything that went on.
        const std::size_t until = m_server->RecordedSamples() + kRate / 2;
        const auto deadline = Clock::now() + 3s;
        while (m_server->RecordedSamples() < until && Clock::now() < deadline)
            std::this_thread::sleep_for(5ms);
        recording = m_server->StopRecording();
        EXPECT_FALSE(target.WaitCount(RecordingTarget::finished, 1, 1ms));
        traces = Traces();
        // A break before Cancel is the break the tests above try again;
        // anything heard after Cancel is not. The tone starts in the
        // recording with the first samples the server took.
        auto before = FindTones(recording);
        if (!before.empty() && traces.size() == 1) {
            const auto cancelSample =
                before[0].begin + static_cast<std::size_t>(Ms(cancelAt - traces[0].firstTaken) * kRate / 1000.0);
            std::erase_if(before, [&](const Segment& t) { return t.begin >= cancelSample; });
        }
        if (attempt == 2 || !BreakToTryAgain(recording, before, 1, 440.0))
            break;
    }

    ASSERT_EQ(traces.size(), 1u) << "one tone, then nothing";
    ASSERT_TRUE(traces[0].opened) << "ALSA could not play through the server: " << m_server->Log();
    ASSERT_TRUE(traces[0].stopped);
    const double playedBeforeCancel = Ms(cancelAt - traces[0].firstTaken);

    const auto tones = FindTones(recording);
    ASSERT_EQ(tones.size(), 1u) << "tones found:" << Describe(tones);
    EXPECT_NEAR(PitchOf(recording, tones[0]), 440.0, 4.4);
    // The server plays from the first samples it took, so the tone sounds
    // for what it took before Cancel and at most 30 ms after it (PipeWire's
    // deep queue is taken back).
    EXPECT_GT(tones[0].Ms(), playedBeforeCancel - 10.0) << "the tone was cut before Cancel";
    EXPECT_LE(tones[0].Ms(), playedBeforeCancel + 30.0) << "the tone went on after Cancel";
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

// The server goes away while the first tone plays: that tone and the rest
// are silence that keeps the sequence's time. A device took samples, so the
// user is not told of none; the next sequence finds none and is told,
// though the message was given before (sound came back in between).
TEST_P(ServerTest, AServerThatGoesAwayKeepsTheTimeAndTheNextSequenceIsReported) {
    RecordingTarget target([this](const RecordingTarget::Message& m) { Finished(m); });
    target.Token()->PostSoundUnavailable();  // told once already this run
    const auto kill = [&] {
        std::this_thread::sleep_for(100ms);  // into the first tone
        m_server->KillPlayer();
    };
    const double took = SequenceWith(target, kill);
    EXPECT_EQ(target.Count(RecordingTarget::soundUnavailable), 1u) << "told of no device after one took samples";
    const auto traces = Traces();
    ASSERT_FALSE(traces.empty());
    // Three steps of 500 ms from the first samples taken.
    EXPECT_NEAR(took - Ms(traces[0].firstTaken - traces[0].begin), 1500.0, 100.0) << DescribeTraces();
    EXPECT_TRUE(traces[0].opened);
    EXPECT_TRUE(traces[0].failed) << "the lost stream counted as sounded";

    CTinkoAlarm alarm(target.Token(), CAlarmDevices{{}, AlsaToneOutputFactory()});
    alarm.StartBeep(48, 3, 300, 200, 1);
    EXPECT_TRUE(target.WaitCount(RecordingTarget::finished, 2, 10s));
    EXPECT_EQ(target.Count(RecordingTarget::soundUnavailable), 2u) << "a device missing again was not told";
}

// The server hangs while the first tone plays (held still, as a server that
// stopped answering): the stream is given up on within its bounded wait and
// the rest of the sequence keeps its time in silence.
TEST_P(ServerTest, AServerThatHangsMidToneLeavesTheSequenceItsTime) {
    RecordingTarget target([this](const RecordingTarget::Message& m) { Finished(m); });
    const double took = SequenceWith(target, [&] {
        std::this_thread::sleep_for(100ms);  // into the first tone
        m_server->HoldPlayer();
    });
    m_server->ReleasePlayer();
    EXPECT_EQ(target.Count(RecordingTarget::soundUnavailable), 0u) << "told of no device after one took samples";
    const auto traces = Traces();
    ASSERT_EQ(traces.size(), 1u);
    // Three steps of 500 ms from the first samples taken.
    EXPECT_NEAR(took - Ms(traces[0].firstTaken - traces[0].begin), 1500.0, 100.0) << DescribeTraces();
    EXPECT_TRUE(traces[0].opened);
    EXPECT_TRUE(traces[0].failed) << "the stalled stream counted as sounded";
    EXPECT_EQ(traces[0].sounded, 0);
}

// The server hangs before the stream is open (held still as the sequence
// starts): the tones stay silent, and the user is told. The device has its
// start bound to take samples, so the sequence lasts that at least.
TEST_P(ServerTest, AServerThatHangsAsTheStreamOpensIsReportedAndTheSequenceKeepsTime) {
    RecordingTarget target([this](const RecordingTarget::Message& m) { Finished(m); });
    const double took = SequenceWith(
        target, [&] { m_server->HoldPlayer(); }, When::beforeStart);
    m_server->ReleasePlayer();
    EXPECT_EQ(target.Count(RecordingTarget::soundUnavailable), 1u);
    EXPECT_NEAR(took, std::max(1500.0, Ms(CAlsaToneOutput::kStartLimit)), 100.0) << "three steps of 500 ms";
    const auto traces = Traces();
    ASSERT_EQ(traces.size(), 1u);
    // PulseAudio's plugin waits for the server as the stream opens,
    // PipeWire's as it starts.
    EXPECT_TRUE(!traces[0].opened || traces[0].failed) << "a stream the server never answered for counted as sounded";
    EXPECT_EQ(traces[0].sounded, 0);
}

// While a server hangs: alarm after alarm, alarms that overlap, and the
// editor's Test cancelled again and again. The first writer is held by the
// server and no later sequence adds one (each waits its start bound for the
// held one to show life, then keeps its time in silence). Once the server
// answers, the held writer ends.
TEST_P(ServerTest, AHungServerHoldsOneWriterWhateverOverlaps) {
    const auto threads = [] {
        std::size_t n = 0;
        for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task"))
            ++n;
        return n;
    };
    const double bound = Ms(CAlsaToneOutput::kStartLimit);
    const auto settled = [&] {
        std::this_thread::sleep_for(100ms);  // the beep threads end just after their message
        return AlsaToneWriters();            // a server's plugin adds threads of its own to each
    };
    const auto ring = [&](int alarms, int atOnce) {
        for (int i = 0; i < alarms; ++i) {
            std::vector<std::unique_ptr<RecordingTarget>> targets;
            std::vector<std::unique_ptr<CTinkoAlarm>> engines;
            const auto start = Clock::now();
            for (int k = 0; k < atOnce; ++k) {
                targets.push_back(std::make_unique<RecordingTarget>());
                engines.push_back(
                    std::make_unique<CTinkoAlarm>(targets.back()->Token(), CAlarmDevices{{}, AlsaToneOutputFactory()}));
                engines.back()->StartBeep(48, 1, 100, 100, 0);
            }
            for (const auto& t : targets)
                EXPECT_TRUE(t->WaitCount(RecordingTarget::finished, 1, 5s));
            EXPECT_NEAR(Ms(Clock::now() - start), bound, 150.0) << "alarm " << i << ": the start bound, in silence";
        }
        return settled();
    };
    const auto testAndCancel = [&](int times) {
        RecordingTarget target;
        CTinkoAlarm editor(target.Token(), CAlarmDevices{{}, AlsaToneOutputFactory()});
        for (int i = 0; i < times; ++i) {
            editor.StartBeep(48, 3, 300, 200, 1);
            std::this_thread::sleep_for(50ms);
            if (const auto sequence = editor.GetLastSequence())
                sequence->Cancel();
        }
        return settled();
    };
    const std::size_t before = threads();
    m_server->HoldPlayer();
    const std::size_t afterTwo = ring(2, 1);
    const std::size_t afterOverlap = ring(1, 3);
    const std::size_t afterTests = testAndCancel(5);
    m_server->ReleasePlayer();
    std::printf(
        "[   NOTE   ] writers on a hung server: %zu after 2 alarms, %zu after 3 at once, %zu after 5 Test and "
        "Cancel\n",
        afterTwo, afterOverlap, afterTests);
    EXPECT_LE(afterTwo, 1u) << "more than one writer held";
    EXPECT_LE(afterOverlap, 1u) << "overlapping alarms on a hung server leave writers behind";
    EXPECT_LE(afterTests, 1u) << "Test and Cancel on a hung server leave writers behind";
    EXPECT_TRUE(WaitUntilCount([&] { return threads() <= before; })) << "the held writer did not end";
}

INSTANTIATE_TEST_SUITE_P(Servers, ServerTest, ::testing::Values(Kind::pulseAudio, Kind::pipeWire), Name);
INSTANTIATE_TEST_SUITE_P(Servers, SuspendingServerTest, ::testing::Values(Kind::pipeWire), Name);
