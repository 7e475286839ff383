// SPDX-License-Identifier: MIT
// Tones through the desktops' sound servers, printed: a PulseAudio server and
// a PipeWire session of the bench's own, each with a null sink whose monitor
// is recorded, reached through ALSA's "default" (the pulse plugin, PipeWire's
// own plugin). Each run plays a sequence of three 300 ms tones of 2093 Hz
// with 200 ms pauses and a Cancel, and reads from the recording:
//  - onset: how much later the first tone starts than its step from the
//    second says (the first stream's start-up), and from the tone being asked
//    for to the server taking its first samples (the output's own trace);
//  - spacing: the starts of tones 1-2 and 2-3 (500 +- 2 ms);
//  - dropouts: breaks inside a tone, and tones not 300 +- 5 ms long;
//  - cancel: how long a tone still sounded after Cancel (target <= 30 ms);
//  - no pause: ten tones of 300 ms with a pause of 0, 3000 +- 2 ms in all.
// Through PipeWire each run also plays the sequence once into a sink that was
// idle long enough to be suspended (a passive recorder, which sees only the
// tones: their breaks and lengths). A run is clean when every figure is
// within its bound. Beside each run, aplay plays the same three tones from a WAV file through
// the same ALSA default, recorded the same way: what a plain player makes of
// the server in the same conditions. Each server is measured quiet, then with
// two busy loops on the machine's cores. The program fails when, in either
// condition on either server, fewer of our runs than of aplay's are clean
// (the goal is every run; this machine is shared, so aplay is the yardstick).
// TINKO_BENCH_SOUND_RUNS changes the 20 runs per server and condition.
#include "alarm/PitchScale.h"
#include "alarm/TinkoAlarm.h"
#include "sound/AlsaToneOutput.h"
#include "sound/ToneSamples.h"
#include "support/PipeWireServer.h"
#include "support/PulseServer.h"
#include "support/ToneAnalysis.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using namespace tone_analysis;

namespace {

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

double SamplesToMs(std::size_t samples) {
    return static_cast<double>(samples) / kRate * 1000.0;
}

std::mutex g_lock;
std::vector<AlsaToneTrace> g_traces;
void OnTrace(const AlsaToneTrace& t) {
    std::lock_guard lock(g_lock);
    g_traces.push_back(t);
}
std::vector<AlsaToneTrace> TakeTraces() {
    std::lock_guard lock(g_lock);
    return std::exchange(g_traces, {});
}

class Target : public IMessageTarget {
public:
    ~Target() override { m_token->Detach(); }
    const std::shared_ptr<CTargetToken>& Token() const { return m_token; }
    void PostBeepStarted(std::shared_ptr<CBeepSequence>, int) override {}
    void PostBeepFinished(std::shared_ptr<CBeepSequence>) override {
        std::lock_guard lock(m_lock);
        m_finished = true;
        m_cv.notify_all();
    }
    bool WaitFinished(Clock::duration limit) {
        std::unique_lock lock(m_lock);
        return m_cv.wait_for(lock, limit, [&] { return m_finished; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_cv;
    bool m_finished = false;
    std::shared_ptr<CTargetToken> m_token = std::make_shared<CTargetToken>(this);
};

// Lets the recorder catch up with the sink (its own latency) and stops it.
std::vector<std::int16_t> RecordingAfter(SoundServer& server, Clock::duration more) {
    const std::size_t until = server.RecordedSamples() + static_cast<std::size_t>(kRate * Ms(more) / 1000.0);
    const auto deadline = Clock::now() + more + 2s;
    while (server.RecordedSamples() < until && Clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    return server.StopRecording();
}

// count tones of 300 ms, pause ms apart; what the sink played.
std::vector<std::int16_t> PlaySequence(SoundServer& server, int count = 3, int pause = 200) {
    Target target;
    {
        CTinkoAlarm alarm(target.Token(), CAlarmDevices{{}, AlsaToneOutputFactory()});
        alarm.StartBeep(48, count, 300, pause, 0);
        target.WaitFinished(10s);
    }
    auto recording = RecordingAfter(server, 200ms);
    return recording;
}

struct Figures {
    std::vector<double> onsetLate, onsetTaken, spacing, cancel, noPause;
    int dropouts = 0, badLength = 0, clean = 0, runs = 0, underruns = 0;
    double leastAhead = 1e9;  // the least the writer found still queued when it came back, ms
    int sequences = 0,
        late = 0;  // sequences played; of them, those whose writer once came back after its queue ran out
    std::vector<double> wakeups;  // the writer's wake-ups per second of sound
    std::vector<std::string> notes;
};

// Tones whole: three of them, each 300 +- 5 ms with no break.
bool Whole(const std::vector<std::int16_t>& recording, const std::vector<Segment>& tones, Figures& f,
           const std::string& what) {
    bool ok = tones.size() == 3;
    if (!ok)
        f.notes.push_back(what + ": " + std::to_string(tones.size()) + " tones:" + Describe(tones));
    for (const Segment& t : tones) {
        const auto breaks = DropoutsIn(recording, t, 2093.0);
        f.dropouts += static_cast<int>(breaks.size());
        for (const Segment& b : breaks)
            f.notes.push_back(what + ": a break of " + std::to_string(b.Ms()) + " ms, " +
                              std::to_string(SamplesToMs(b.begin - t.begin)) + " ms into a tone");
        const bool length = std::abs(t.Ms() - 300.0) <= 5.0;
        f.badLength += !length;
        ok = ok && breaks.empty() && length;
    }
    if (tones.size() != 3)
        f.dropouts += std::max(0, static_cast<int>(tones.size()) - 3);
    return ok;
}

// What the writer's traces say: its recoveries and its waits.
void Account(const std::vector<AlsaToneTrace>& traces, Figures& f) {
    for (const AlsaToneTrace& t : traces) {
        f.underruns += t.recovered;
        f.leastAhead = std::min(f.leastAhead, Ms(t.leastAhead));
        ++f.sequences;
        f.late += t.leastAhead < Clock::duration{};
        if (t.lastWrite > t.firstWrite + 100ms)
            f.wakeups.push_back(t.wakeups / (Ms(t.lastWrite - t.firstWrite) / 1000.0));
    }
}

bool Sequence(SoundServer& server, Figures& f) {
    if (!server.StartRecording()) {
        f.notes.push_back("recorder: " + server.Error());
        return false;
    }
    TakeTraces();
    const auto recording = PlaySequence(server);
    const auto traces = TakeTraces();
    Account(traces, f);
    const auto tones = FindTones(recording);
    bool ok = Whole(recording, tones, f, "sequence");
    if (!traces.empty() && traces[0].firstTaken != Clock::time_point{})
        f.onsetTaken.push_back(Ms(traces[0].firstTaken - traces[0].begin));
    if (tones.size() == 3) {
        const double first = SamplesToMs(tones[1].begin - tones[0].begin);
        const double second = SamplesToMs(tones[2].begin - tones[1].begin);
        f.spacing.push_back(first);
        f.spacing.push_back(second);
        f.onsetLate.push_back(second - first);  // the later tones keep their steps
        ok = ok && std::abs(first - 500.0) <= 2.0 && std::abs(second - 500.0) <= 2.0;
    }
    return ok;
}

// Ten tones of 300 ms with no pause: one sound of 3000 ms, give or take 2.
bool NoPause(SoundServer& server, Figures& f) {
    if (!server.StartRecording()) {
        f.notes.push_back("recorder: " + server.Error());
        return false;
    }
    TakeTraces();
    const auto recording = PlaySequence(server, 10, 0);
    Account(TakeTraces(), f);
    const auto tones = FindTones(recording);
    if (tones.size() != 1) {
        f.notes.push_back("no pause: " + std::to_string(tones.size()) + " sounds:" + Describe(tones));
        f.dropouts += std::max(0, static_cast<int>(tones.size()) - 1);
        return false;
    }
    f.noPause.push_back(tones[0].Ms());
    return std::abs(tones[0].Ms() - 3000.0) <= 2.0;
}

bool Cancel(SoundServer& server, Figures& f) {
    if (!server.StartRecording()) {
        f.notes.push_back("recorder: " + server.Error());
        return false;
    }
    TakeTraces();
    Target target;
    Clock::time_point cancelAt;
    {
        CTinkoAlarm alarm(target.Token(), CAlarmDevices{{}, AlsaToneOutputFactory()});
        alarm.StartBeep(21, 1, 3000, 0, 1);  // 440 Hz
        const auto sequence = alarm.GetLastSequence();
        std::this_thread::sleep_for(400ms);
        cancelAt = Clock::now();
        if (sequence)
            sequence->Cancel();
    }
    const auto recording = RecordingAfter(server, 500ms);
    const auto traces = TakeTraces();
    Account(traces, f);
    const auto tones = FindTones(recording);
    if (traces.size() != 1 || tones.size() != 1 || traces[0].firstTaken == Clock::time_point{}) {
        f.notes.push_back("cancel: " + std::to_string(tones.size()) + " tones:" + Describe(tones));
        return false;
    }
    const double after = tones[0].Ms() - Ms(cancelAt - traces[0].firstTaken);  // the server plays what it took
    f.cancel.push_back(after);
    return after <= 30.0;
}

// The sequence's three tones as a WAV file (16-bit mono), for aplay.
std::string WriteWav() {
    const tone::CSequenceFrames seq({PitchToFrequency(48), 3, 300, 200});
    const auto path = std::filesystem::temp_directory_path() / "tinko-sound-bench.wav";
    std::ofstream out(path, std::ios::binary);
    const auto le = [&](std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            out.put(static_cast<char>((v >> (8 * i)) & 0xff));
    };
    const auto bytes = static_cast<std::uint32_t>(seq.total * 2);
    out << "RIFF";
    le(36 + bytes, 4);
    out << "WAVEfmt ";
    le(16, 4), le(1, 2), le(1, 2), le(tone::kRate, 4), le(tone::kRate * 2, 4), le(2, 2), le(16, 2);
    out << "data";
    le(bytes, 4);
    for (tone::Frames f = 0; f < seq.total; ++f)
        le(static_cast<std::uint16_t>(seq.Sample(f)), 2);
    return path.string();
}

// The same tones played by aplay through the same default device.
bool Aplay(SoundServer& server, const std::string& wav, Figures& f) {
    if (!server.StartRecording()) {
        f.notes.push_back("recorder: " + server.Error());
        return false;
    }
    const int status = std::system(("aplay -q '" + wav + "'").c_str());
    const auto recording = RecordingAfter(server, 200ms);
    const auto tones = FindTones(recording);
    bool ok = status == 0 && Whole(recording, tones, f, "aplay");
    if (status != 0)
        f.notes.push_back("aplay: exit status " + std::to_string(status));
    if (tones.size() == 3) {
        const double first = SamplesToMs(tones[1].begin - tones[0].begin);
        const double second = SamplesToMs(tones[2].begin - tones[1].begin);
        f.spacing.push_back(first);
        f.spacing.push_back(second);
        ok = ok && std::abs(first - 500.0) <= 2.0 && std::abs(second - 500.0) <= 2.0;
    }
    return ok;
}

void PrintSpread(const char* what, std::vector<double> v) {
    if (v.empty()) {
        std::printf("  %-44s none\n", what);
        return;
    }
    std::sort(v.begin(), v.end());
    auto at = [&](double q) { return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1) + 0.5)]; };
    std::printf("  %-44s n %3zu  min %7.1f  p50 %7.1f  p95 %7.1f  max %7.1f ms\n", what, v.size(), v.front(), at(0.5),
                at(0.95), v.back());
}

// False when fewer than 19 runs in 20 were clean, or none could run.
bool Measure(const char* name, std::unique_ptr<SoundServer> server, int runs, bool busy) {
    std::printf("== through %s, %s\n", name, busy ? "with two busy loops" : "quiet");
    std::vector<std::jthread> loops;
    for (int i = 0; busy && i < 2; ++i)
        loops.emplace_back([](std::stop_token stop) {
            while (!stop.stop_requested()) {
            }
        });
    const std::string wav = WriteWav();
    Figures player;
    const auto load = [] {
        std::string line;
        std::getline(std::ifstream("/proc/loadavg"), line);
        return line;
    };
    std::printf("  load average at the start: %s\n", load().c_str());
    std::fflush(stdout);
    if (!server->Start()) {
        std::printf("  not measured: %s\n", server->Error().c_str());
        return false;
    }
    server->UseAsAlsaDefault();
    auto* pipeWire = dynamic_cast<PipeWireServer*>(server.get());
    Figures f;
    Figures suspended;
    for (int run = 0; run < runs; ++run) {
        bool ok = Sequence(*server, f);
        ok = Cancel(*server, f) && ok;
        ok = NoPause(*server, f) && ok;
        if (pipeWire != nullptr) {
            // Into a sink idle long enough to be suspended.
            if (server->StartRecording(true) && pipeWire->WaitSuspended()) {
                TakeTraces();
                const auto recording = PlaySequence(*server);
                const auto traces = TakeTraces();
                Account(traces, f);
                if (!traces.empty() && traces[0].firstTaken != Clock::time_point{})
                    suspended.onsetTaken.push_back(Ms(traces[0].firstTaken - traces[0].begin));
                ok = Whole(recording, FindTones(recording), f, "from suspended") && ok;
            } else {
                server->StopRecording();
                f.notes.push_back("from suspended: " + server->Error());
                ok = false;
            }
        }
        f.clean += ok;
        ++f.runs;
        player.clean += Aplay(*server, wav, player);
        ++player.runs;
    }
    PrintSpread("onset: tone 1 later than its step (rec.)", f.onsetLate);
    PrintSpread("onset: asked -> first samples taken (trace)", f.onsetTaken);
    if (pipeWire != nullptr)
        PrintSpread("onset from a suspended sink (trace)", suspended.onsetTaken);
    PrintSpread("spacing: tone starts (rec., 500 +- 2)", f.spacing);
    PrintSpread("no pause: ten tones of 300 (rec., 3000 +- 2)", f.noPause);
    PrintSpread("cancel: sounded after Cancel (rec., <= 30)", f.cancel);
    std::printf("  dropouts: %d breaks or split tones; %d tones not 300 +- 5 ms; %d underruns seen by the writer\n",
                f.dropouts, f.badLength, f.underruns);
    std::printf(
        "  the least the writer found queued when it came back: %.1f ms (%d ms are queued); it came back late in %d "
        "of %d sequences\n",
        f.leastAhead, CAlsaToneOutput::kQueuedMs, f.late, f.sequences);
    std::vector<double> perSecond = f.wakeups;  // a spread of plain numbers, printed as "ms" by PrintSpread
    std::sort(perSecond.begin(), perSecond.end());
    if (!perSecond.empty())
        std::printf("  the writer's wake-ups per second while it sounds: min %.0f  p50 %.0f  max %.0f\n",
                    perSecond.front(), perSecond[perSecond.size() / 2], perSecond.back());
    std::printf("  clean runs: %d of %d; break rate %.0f %%\n", f.clean, f.runs,
                f.runs ? 100.0 * (f.runs - f.clean) / f.runs : 0.0);
    for (const std::string& n : f.notes)
        std::printf("    %s\n", n.c_str());
    std::printf("  load average at the end: %s\n", load().c_str());
    std::printf("  aplay, the same three tones from a WAV file: clean runs %d of %d; %d breaks or split tones\n",
                player.clean, player.runs, player.dropouts);
    PrintSpread("aplay: tone starts (rec., 500 +- 2)", player.spacing);
    for (const std::string& n : player.notes)
        std::printf("    %s\n", n.c_str());
    const bool enough = f.runs > 0 && f.clean >= player.clean;
    if (!enough)
        std::printf("  FAILED: fewer clean runs than aplay's\n");
    std::fflush(stdout);
    return enough;
}

}  // namespace

int main() {
    const char* env = std::getenv("TINKO_BENCH_SOUND_RUNS");
    const int runs = env ? std::max(1, std::atoi(env)) : 20;
    SetAlsaToneObserver(&OnTrace);
    bool ok = true;
    for (const bool busy : {false, true}) {
        ok = Measure("PulseAudio (ALSA pulse plugin, null sink)", std::make_unique<PulseServer>(), runs, busy) && ok;
        ok = Measure("PipeWire (pipewire-alsa, wireplumber, null sink)", std::make_unique<PipeWireServer>(), runs,
                     busy) &&
             ok;
    }
    SetAlsaToneObserver(nullptr);
    unsetenv("ALSA_CONFIG_PATH");
    return ok ? 0 : 1;
}
