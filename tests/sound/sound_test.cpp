// SPDX-License-Identifier: MIT
// Real sound, end to end: beep sequences through the ALSA output into an ALSA
// configuration whose default device is the `file` plugin, then the captured
// samples are checked. Needs libasound2 only, no sound card.
#include "alarm/TinkoAlarm.h"
#include "sound/AlsaToneOutput.h"
#include "sound/ToneSamples.h"
#include "support/RecordingTarget.h"
#include "support/TempDir.h"
#include "support/ToneAnalysis.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <ios>
#include <iterator>
#include <ratio>
#include <stdlib.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double kRate = CAlsaToneOutput::kRate;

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
    // One capture per opened stream: tone.raw, tone.raw.0001, ...; a
    // sequence opens one.
    std::vector<std::vector<std::int16_t>> Captures() const {
        // The writer closes its stream just after the sequence ends: until
        // the captures stop growing.
        const auto sizes = [&] {
            std::uintmax_t n = 0;
            for (const auto& e : fs::directory_iterator(m_dir))
                n += e.is_regular_file() ? e.file_size() : 0;
            return n;
        };
        for (auto [last, deadline] = std::pair{sizes(), Clock::now() + 2s}; Clock::now() < deadline;) {
            std::this_thread::sleep_for(100ms);
            if (const auto now = sizes(); std::exchange(last, now) == now)
                break;
        }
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
    Clock::time_point finishedAt;
    RecordingTarget target([&](const RecordingTarget::Message& m) {
        if (m.kind == RecordingTarget::finished)
            finishedAt = Clock::now();
    });
    CTinkoAlarm alarm(target.Token(), CAlarmDevices{{}, AlsaToneOutputFactory()});
    const auto start = Clock::now();
    alarm.StartBeep(48, 3, 500, 500, 1);
    ASSERT_TRUE(target.WaitCount(RecordingTarget::finished, 1, 10s));
    EXPECT_EQ(target.Count(RecordingTarget::soundUnavailable), 0u);
    // One pause after the last tone: count x (length + pause) on the clock.
    EXPECT_NEAR(Ms(finishedAt - start), 3000.0, 60.0);

    const auto captures = Captures();
    ASSERT_EQ(captures.size(), 1u) << "the ALSA test configuration captured nothing, or more than one stream";
    const auto& s = captures[0];
    const auto tones = tone_analysis::FindTones(s);
    ASSERT_EQ(tones.size(), 3u) << tone_analysis::Describe(tones);
    for (std::size_t k = 0; k < tones.size(); ++k) {
        SCOPED_TRACE("tone " + std::to_string(k));
        const auto& t = tones[k];
        // 500 ms (less the edges' first and last tenths of a millisecond),
        // each a step of 1000 ms after the one before, to the sample.
        EXPECT_NEAR(t.Ms(), 500.0, 1.0);
        if (k > 0) {
            EXPECT_EQ(t.begin - tones[k - 1].begin, 48000u);
        }
        // 2093 Hz within 1 %, loud.
        EXPECT_NEAR(tone_analysis::PitchOf(s, t), 2093.0, 20.93);
        const int peak = tone_analysis::PeakOf(s, t);
        EXPECT_GT(peak, 8000) << "the tone is too quiet or missing";

        // No click: the edges rise and fall over milliseconds, and no step
        // is steeper than the sine itself allows.
        const int firstMs = tone_analysis::PeakOf(s, {t.begin, t.begin + 48});
        const int lastMs = tone_analysis::PeakOf(s, {t.end - 48, t.end});
        EXPECT_LT(firstMs, peak / 4);
        EXPECT_LT(lastMs, peak / 4);
        const double steepest = peak * 2.0 * 3.14159265 * 2093.0 / kRate;
        int maxStep = 0;
        for (std::size_t i = t.begin + 1; i < t.end + 48 && i < s.size(); ++i)
            maxStep = std::max(maxStep, std::abs(s[i] - s[i - 1]));
        EXPECT_LE(maxStep, steepest * 1.05);
    }
    // The pauses are silence, the last one included: the stream holds the
    // whole sequence and no more.
    EXPECT_NEAR(static_cast<double>(s.size()) / kRate * 1000.0, 3000.0, 1.0);
}

// With no pause the tones follow one another on the stream's clock: ten
// tones of 50 ms last 500 ms, to the sample, each with its own edges.
TEST_F(SoundTest, TonesWithoutPausesKeepTheirTotalLength) {
    CaptureToFile();
    RecordingTarget target;
    CTinkoAlarm alarm(target.Token(), CAlarmDevices{{}, AlsaToneOutputFactory()});
    alarm.StartBeep(21, 10, 50, 0, 1);
    ASSERT_TRUE(target.WaitCount(RecordingTarget::finished, 1, 5s));
    const auto captures = Captures();
    ASSERT_EQ(captures.size(), 1u);
    const auto& s = captures[0];
    EXPECT_EQ(s.size(), 10u * 2400u);
    // Each tone falls to silence at its end and rises again: ten edges.
    int quiet = 0;
    for (std::size_t k = 1; k <= 10; ++k)
        quiet += std::abs(static_cast<int>(s[k * 2400 - 1])) < 50;
    EXPECT_EQ(quiet, 10);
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

// Frames and their time stay exact to the editor's largest sequence,
// 100,000 x (100,000 + 100,000) ms: 9.6 x 10^11 frames, whose nanoseconds
// are past what frames x 10^9 can hold in 64 bits.
TEST(ToneSamples, FramesAndTimeHoldTheLargestSequence) {
    const tone::CSequenceFrames largest({2093, 100'000, 100'000, 100'000});
    EXPECT_EQ(largest.total, 960'000'000'000);
    EXPECT_EQ(tone::FramesToDuration(largest.total), std::chrono::hours(5555) + std::chrono::seconds(2000));
    EXPECT_EQ(tone::FramesToDuration(1), std::chrono::nanoseconds(20833));
    EXPECT_EQ(tone::DurationToFrames(tone::FramesToDuration(largest.total)), largest.total);
    // The last tone's last frame rings at full level in its own phase.
    EXPECT_NE(largest.Sample(largest.total - largest.stepFrames + largest.toneFrames / 2 + 1), 0);
    EXPECT_EQ(largest.Sample(largest.total - 1), 0);
}

// Long sequences sound from their alarm: 99,999 x (1,000 + 1,000) ms (55
// hours) and the largest the editor takes, each cancelled after a second.
TEST_F(SoundTest, TheLongestSequencesSoundFromTheirStart) {
    for (const int length : {1'000, 100'000}) {
        SCOPED_TRACE("tones of " + std::to_string(length) + " ms");
        fs::remove_all(m_dir / "tone.raw");
        CaptureToFile();
        RecordingTarget target;
        CTinkoAlarm alarm(target.Token(), CAlarmDevices{{}, AlsaToneOutputFactory()});
        const auto start = Clock::now();
        alarm.StartBeep(48, length == 1'000 ? 99'999 : 100'000, length, length, 1);
        std::this_thread::sleep_for(1s);
        const auto sequence = alarm.GetLastSequence();
        ASSERT_TRUE(sequence);
        sequence->Cancel();
        const double cancelledAfter = Ms(Clock::now() - start);
        const auto captures = Captures();
        ASSERT_EQ(captures.size(), 1u) << "the sequence never sounded";
        const auto& s = captures[0];
        EXPECT_GE(s.size() / kRate * 1000.0, 900.0);
        EXPECT_LE(s.size() / kRate * 1000.0, cancelledAfter + 20.0);
        EXPECT_GT(tone_analysis::PeakOf(s, {0, std::min<std::size_t>(s.size(), 48000)}), 8000);
        EXPECT_EQ(target.Count(RecordingTarget::soundUnavailable), 0u);
        fs::remove(m_dir / "tone.raw");
    }
}

// alsa-lib, its configuration and a server's plugin read from a cold disk
// can take longer than a short sequence to open: the sequence then sounds
// whole, late, and is not reported as having no device. The configuration
// is a named pipe here, which alsa-lib's open reads only when the test
// writes it.
TEST_F(SoundTest, AFirstSampleLaterThanTheSequenceStillSounds) {
    const fs::path slow = m_dir / "slow.conf";
    ASSERT_EQ(mkfifo(slow.c_str(), 0600), 0);
    UseConfig("<" + slow.string() + ">");
    RecordingTarget target;
    CTinkoAlarm alarm(target.Token(), CAlarmDevices{{}, AlsaToneOutputFactory()});
    const auto start = Clock::now();
    alarm.StartBeep(48, 1, 300, 0, 0);
    std::this_thread::sleep_for(500ms);  // longer than the sequence
    std::ofstream(slow) << "pcm.!default { type file slave.pcm { type null } file \"" << (m_dir / "tone.raw").string()
                        << "\" format \"raw\" truncate false }\n";
    ASSERT_TRUE(target.WaitCount(RecordingTarget::finished, 1, 5s));
    EXPECT_GE(Ms(Clock::now() - start), 800.0) << "the tone's time counts from its first sample";
    EXPECT_EQ(target.Count(RecordingTarget::soundUnavailable), 0u) << "a slow start told as no device";
    const auto captures = Captures();
    ASSERT_EQ(captures.size(), 1u);
    const auto tones = tone_analysis::FindTones(captures[0]);
    ASSERT_EQ(tones.size(), 1u) << tone_analysis::Describe(tones);
    EXPECT_NEAR(tones[0].Ms(), 300.0, 1.0);
}

// Cancel before the device took a sample: nothing of the sequence sounds.
TEST_F(SoundTest, CancelBeforeTheFirstSampleSoundsNothing) {
    const fs::path slow = m_dir / "slow.conf";
    ASSERT_EQ(mkfifo(slow.c_str(), 0600), 0);
    UseConfig("<" + slow.string() + ">");
    RecordingTarget target;
    CTinkoAlarm alarm(target.Token(), CAlarmDevices{{}, AlsaToneOutputFactory()});
    alarm.StartBeep(48, 3, 300, 200, 1);
    // Once the stream's open reads the configuration, Cancel; then the
    // configuration comes.
    int fd = -1;
    for (const auto deadline = Clock::now() + 5s; fd < 0 && Clock::now() < deadline;) {
        fd = ::open(slow.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);  // fails until a reader has it open
        std::this_thread::sleep_for(fd < 0 ? 5ms : 0ms);
    }
    ASSERT_GE(fd, 0) << "the stream's open never read its configuration";
    const auto sequence = alarm.GetLastSequence();
    ASSERT_TRUE(sequence);
    sequence->Cancel();
    const std::string conf = "pcm.!default { type file slave.pcm { type null } file \"" +
                             (m_dir / "tone.raw").string() + "\" format \"raw\" truncate false }\n";
    ASSERT_EQ(::write(fd, conf.data(), conf.size()), static_cast<ssize_t>(conf.size()));
    ::close(fd);
    std::this_thread::sleep_for(300ms);  // the writer opens now, and closes
    EXPECT_TRUE(Captures().empty()) << "a tone sounded after Cancel";
    EXPECT_EQ(target.Count(RecordingTarget::soundUnavailable), 0u);
}
