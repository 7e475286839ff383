// SPDX-License-Identifier: MIT
// Real sound, end to end: beep sequences through the ALSA output into an ALSA
// configuration whose default device is the `file` plugin, then the captured
// samples are checked. Needs libasound2 only, no sound card.
#include "alarm/TinkoAlarm.h"
#include "sound/AlsaToneOutput.h"
#include "support/RecordingTarget.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double kRate = CAlsaToneOutput::kRate;

// The sequence's own clock: when each tone and pause began and ended.
struct Span {
    bool tone;
    Clock::time_point begin, end;
};

struct Timeline {
    std::mutex lock;
    std::vector<Span> spans;
};

Timeline& TheTimeline() {
    static Timeline* t = new Timeline;  // beep threads may outlive the test
    return *t;
}

class TimedAlsaOutput : public IToneOutput {
public:
    bool Tone(std::uint32_t hz, int ms, const std::atomic<bool>& stop) override {
        const auto begin = Clock::now();
        const bool ok = m_alsa.Tone(hz, ms, stop);
        Add({true, begin, Clock::now()});
        return ok;
    }
    void Pause(int ms, const std::atomic<bool>& stop) override {
        const auto begin = Clock::now();
        m_alsa.Pause(ms, stop);
        Add({false, begin, Clock::now()});
    }
    void Silence() override { m_alsa.Silence(); }

private:
    static void Add(Span s) {
        std::lock_guard lock(TheTimeline().lock);
        TheTimeline().spans.push_back(s);
    }
    CAlsaToneOutput m_alsa;
};

// A private folder with an ALSA configuration in it; alsa.conf is replaced
// by it, so the slave is defined inline.
class SoundTest : public ::testing::Test {
protected:
    void UseConfig(const std::string& pcmDefault) {
        const fs::path conf = m_dir / "alsa.conf";
        std::ofstream(conf) << pcmDefault << "\n";
        setenv("ALSA_CONFIG_PATH", conf.c_str(), 1);
    }
    void CaptureToFile() {
        UseConfig("pcm.!default { type file slave.pcm { type null } file \"" + (m_dir / "tone.raw").string() +
                  "\" format \"raw\" truncate false }");
    }
    // One capture per opened stream: tone.raw, tone.raw.0001, ... A stream
    // made ready in a sequence's last pause, for a tone that never comes,
    // leaves an empty one, which is not a tone.
    std::vector<std::vector<std::int16_t>> Captures() const {
        std::vector<fs::path> files;
        for (const auto& e : fs::directory_iterator(m_dir))
            if (e.path().filename().string().rfind("tone.raw", 0) == 0 && fs::file_size(e.path()) > 0)
                files.push_back(e.path());
        std::sort(files.begin(), files.end());
        std::vector<std::vector<std::int16_t>> out;
        for (const fs::path& f : files) {
            std::ifstream in(f, std::ios::binary);
            std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            std::vector<std::int16_t> samples(bytes.size() / 2);
            for (std::size_t i = 0; i < samples.size(); ++i)
                samples[i] = static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[2 * i]) |
                                                       (static_cast<std::uint8_t>(bytes[2 * i + 1]) << 8));
            out.push_back(std::move(samples));
        }
        return out;
    }
    TempDir m_tmp;
    const fs::path m_dir = m_tmp.Path();
};

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

}  // namespace

TEST_F(SoundTest, NewTaskSoundIsCapturedCleanAndOnTime) {
    CaptureToFile();
    RecordingTarget target;
    CTinkoAlarm alarm(target.Token(), CAlarmDevices{{}, [] { return std::make_unique<TimedAlsaOutput>(); }});
    alarm.StartBeep(48, 3, 500, 500, 1);
    ASSERT_TRUE(target.WaitCount(RecordingTarget::finished, 1, 10s));
    EXPECT_EQ(target.Count(RecordingTarget::soundUnavailable), 0u);

    const auto captures = Captures();
    ASSERT_EQ(captures.size(), 3u) << "the ALSA test configuration captured nothing";
    for (const auto& s : captures) {
        // 500 ms of samples, within 10 ms.
        EXPECT_NEAR(static_cast<double>(s.size()) / kRate * 1000.0, 500.0, 10.0);
        if (s.size() < 4800)
            continue;
        // The frequency from zero crossings over the steady middle: 2093 Hz within 1 %.
        const std::size_t from = 2400, to = s.size() - 2400;
        int crossings = 0;
        int peak = 0;
        for (std::size_t i = from + 1; i < to; ++i) {
            crossings += (s[i - 1] < 0) != (s[i] < 0);
            peak = std::max(peak, std::abs(static_cast<int>(s[i])));
        }
        const double hz = crossings / 2.0 / (static_cast<double>(to - from) / kRate);
        EXPECT_NEAR(hz, 2093.0, 20.93);
        EXPECT_GT(peak, 8000) << "the tone is too quiet or missing";

        // No click: the edges start and end at silence and rise over
        // milliseconds, and no step is steeper than the sine itself allows.
        EXPECT_LT(std::abs(s.front()), peak / 50);
        EXPECT_LT(std::abs(s.back()), peak / 50);
        int firstMs = 0, lastMs = 0;
        for (std::size_t i = 0; i < 48; ++i) {
            firstMs = std::max(firstMs, std::abs(static_cast<int>(s[i])));
            lastMs = std::max(lastMs, std::abs(static_cast<int>(s[s.size() - 1 - i])));
        }
        EXPECT_LT(firstMs, peak / 4);
        EXPECT_LT(lastMs, peak / 4);
        const double steepest = peak * 2.0 * 3.14159265 * 2093.0 / kRate;
        int maxStep = 0;
        for (std::size_t i = 1; i < s.size(); ++i)
            maxStep = std::max(maxStep, std::abs(s[i] - s[i - 1]));
        EXPECT_LE(maxStep, steepest * 1.05);
    }

    // From the sequence's own clock: tone, pause, tone, pause, tone, pause,
    // each tone starting one second after the one before. A tone that ran
    // late (a busy machine) leaves a shorter pause, so the steps hold.
    std::vector<Span> spans;
    {
        std::lock_guard lock(TheTimeline().lock);
        spans = TheTimeline().spans;
    }
    ASSERT_EQ(spans.size(), 6u);
    for (std::size_t i = 0; i < spans.size(); i += 2) {
        EXPECT_TRUE(spans[i].tone);
        EXPECT_FALSE(spans[i + 1].tone);
        EXPECT_GE(Ms(spans[i].end - spans[i].begin), 495.0) << "tone " << i / 2 << " ended early";
        EXPECT_NEAR(Ms(spans[i + 1].end - spans[i + 1].begin), 500.0, 150.0) << "pause " << i / 2;
        EXPECT_NEAR(Ms(spans[i + 1].end - spans[i].begin), 1000.0, 50.0) << "step " << i / 2;
    }
    EXPECT_NEAR(Ms(spans.back().end - spans.front().begin), 3000.0, 60.0);
}

TEST_F(SoundTest, CancelCutsALongToneShort) {
    CaptureToFile();
    RecordingTarget target;
    CTinkoAlarm alarm(target.Token(), CAlarmDevices{{}, AlsaToneOutputFactory()});
    const auto start = Clock::now();
    alarm.StartBeep(21, 1, 3000, 0, 1);
    const auto sequence = alarm.GetLastSequence();
    ASSERT_TRUE(sequence);
    std::this_thread::sleep_for(200ms);
    sequence->Cancel();
    const double cancelledAfter = Ms(Clock::now() - start);
    // The stream is closed when the capture stops growing; give it time.
    std::this_thread::sleep_for(300ms);
    const auto captures = Captures();
    ASSERT_EQ(captures.size(), 1u) << "the ALSA test configuration captured nothing";
    const double ms = static_cast<double>(captures[0].size()) / kRate * 1000.0;
    EXPECT_GT(ms, 150.0);
    // About 250 ms; measured from when Cancel really came, on a busy machine.
    EXPECT_LE(ms, std::max(250.0, cancelledAfter + 50.0)) << "sound went on after Cancel";
    // The stream starts after the clock above did: what was written after
    // Cancel (what was queued, then the fade) lasts at most 20 ms.
    EXPECT_LE(ms, cancelledAfter + 20.0) << "sound went on after Cancel";
    EXPECT_FALSE(target.WaitCount(RecordingTarget::finished, 1, 100ms));

    // Cancel fades the tone out: its last millisecond is well below its level
    // and no step is steeper than the sine allows.
    const auto& s = captures[0];
    ASSERT_GT(s.size(), 4800u);
    int peak = 0, lastMs = 0, maxStep = 0;
    for (std::size_t i = 1; i < s.size(); ++i) {
        peak = std::max(peak, std::abs(static_cast<int>(s[i])));
        maxStep = std::max(maxStep, std::abs(s[i] - s[i - 1]));
    }
    for (std::size_t i = s.size() - 48; i < s.size(); ++i)
        lastMs = std::max(lastMs, std::abs(static_cast<int>(s[i])));
    EXPECT_LT(lastMs, peak / 4) << "Cancel clicks";
    EXPECT_LE(maxStep, peak * 2.0 * 3.14159265 * 440.0 / kRate * 1.05) << "Cancel clicks";
}

TEST_F(SoundTest, NoDeviceKeepsTimeQuietlyAndReportsOnce) {
    UseConfig("pcm.!default { type hw card \"nosuchcard\" }");  // alsa-lib complains about it
    RecordingTarget target;
    testing::internal::CaptureStderr();
    CTinkoAlarm alarm(target.Token(), CAlarmDevices{{}, AlsaToneOutputFactory()});
    const auto start = Clock::now();
    alarm.StartBeep(48, 3, 100, 50, 0);
    ASSERT_TRUE(target.WaitCount(RecordingTarget::finished, 1, 5s));
    const auto took = Clock::now() - start;
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_GE(took, 450ms) << "silent tones must still take their time";
    EXPECT_EQ(target.Count(RecordingTarget::soundUnavailable), 1u);
    EXPECT_EQ(err, "") << "alsa-lib printed on a failed open";
    EXPECT_TRUE(Captures().empty());
}
