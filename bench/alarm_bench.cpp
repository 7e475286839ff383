// SPDX-License-Identifier: MIT
// The alarm engine's figures, printed:
//  - onset: from the start of an alarm's second to the first sample handed
//    to ALSA, the monitor's passes included (target: 95th percentile <= 15 ms),
//    on a clock of the bench's, shifted to make many alarms, and on the wall
//    clock itself, where the monitor sleeps on its timer until the window;
//  - cancel: from Cancel to the sequence's thread let go, its writer left
//    to fade and close the stream (target <= 20 ms);
//  - idle: the monitor thread's CPU time over 60 s with 1,000 tasks beside a
//    bare thread that only sleeps 100 ms at a time, in the same run (target:
//    ratio <= 1.1).
// ALSA plays into a `null` device set up here, so no sound card is needed;
// then onset and cancel again through a PulseAudio server of the bench's own
// (ALSA's "default" through the pulse plugin, as on a desktop), where the
// sink's monitor is recorded: how long a tone still sounded after Cancel.
// TINKO_BENCH_IDLE_SECONDS shortens the idle run, TINKO_BENCH_IDLE_ONLY=1
// runs only it; TINKO_BENCH_TASKS changes the number of tasks.
#include "RandomTasks.h"
#include "alarm/AlarmRule.h"
#include "alarm/TinkoAlarm.h"
#include "sound/AlsaToneOutput.h"
#include "support/PulseServer.h"
#include "support/ToneAnalysis.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

class NullTarget : public IMessageTarget {
public:
    ~NullTarget() override { m_token->Detach(); }
    void PostBeepStarted(std::shared_ptr<CBeepSequence>, int) override {}
    void PostBeepFinished(std::shared_ptr<CBeepSequence>) override {}
    const std::shared_ptr<CTargetToken>& Token() const { return m_token; }

private:
    std::shared_ptr<CTargetToken> m_token = std::make_shared<CTargetToken>(this);
};

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

void PrintSpread(const char* what, std::vector<double> v) {
    std::sort(v.begin(), v.end());
    auto at = [&](double q) { return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1) + 0.5)]; };
    std::printf("%-34s runs %3zu  p50 %7.2f ms  p95 %7.2f ms  max %7.2f ms\n", what, v.size(), at(0.5), at(0.95),
                v.back());
}

// ---- onset and cancel ----------------------------------------------------

// The real wall clock moved by a whole number of days, so an alarm instant
// begins exactly when a real second does, as it would without the bench.
std::atomic<std::int64_t> g_offset{0};

std::int64_t RealNs() {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

CTime FakeNow() {
    return CTime(RealNs() / 1'000'000'000 + g_offset.load());
}

// Moves the clock so that `instant` begins at the next real second (at least
// 300 ms away); returns that moment on the steady clock.
Clock::time_point InstantAtNextSecond(std::int64_t instant) {
    const std::int64_t now = RealNs();
    const auto steadyNow = Clock::now();
    const std::int64_t second = (now + 300'000'000) / 1'000'000'000 + 1;
    g_offset = instant - second;
    return steadyNow + std::chrono::nanoseconds(second * 1'000'000'000 - now);
}

std::mutex g_traceLock;
std::condition_variable g_traceCv;
std::vector<AlsaToneTrace> g_traces;
std::atomic<bool> g_firstWrite{false};
Clock::time_point g_firstWriteAt;

void OnTrace(const AlsaToneTrace& t) {
    std::lock_guard lock(g_traceLock);
    g_traces.push_back(t);
    g_traceCv.notify_all();
}

// through: empty for the null device, else the server whose monitor the
// bench records.
void OnsetAndCancel(int tasks, const char* through, PulseServer* server, int runs) {
    SetAlsaToneObserver(&OnTrace);

    CTinkoDoc doc;
    CTask alarmTask;
    alarmTask.m_bEnable = 1;
    alarmTask.m_timeAlarm = CTime(12 * 3600);  // 12:00:00 (TZ=UTC)
    alarmTask.m_bWeek.fill(1);
    alarmTask.m_nPitch = 48;
    alarmTask.m_nCount = 1;
    alarmTask.m_nLength = 3000;
    doc.AddTask(alarmTask);
    FillRandomTasks(doc, tasks - 1, 730);

    NullTarget target;
    CTinkoAlarm alarm(&doc, target.Token(), {&FakeNow, AlsaToneOutputFactory()});
    const std::int64_t noon = 1717243200;  // 2024-06-01 12:00:00 UTC
    InstantAtNextSecond(noon - 100);       // nothing due yet
    alarm.StartMonitor();

    std::mt19937 rng(11);
    std::vector<double> onset, cancelDrop, playedBeforeCancel;
    for (int run = 0; run < runs; ++run) {
        const std::int64_t instant = noon + 86400 * (run + 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 1000));
        {
            std::lock_guard lock(g_traceLock);
            g_traces.clear();
        }
        // The alarm instant: 12:00:00 begins with the next real second.
        const auto alarmAt = InstantAtNextSecond(instant);
        std::this_thread::sleep_until(alarmAt);
        // The first sample: the tone's trace comes when it ends, so wait for
        // the sequence, let it play a while, then Cancel it.
        std::shared_ptr<CBeepSequence> seq;
        while (!(seq = alarm.GetLastSequence()) || seq->GetTest() != 0 || seq->IsCancelled() || seq->IsEnded()) {
            if (Clock::now() - alarmAt > 2s)
                break;
            std::this_thread::sleep_for(1ms);
        }
        if (!seq) {
            std::printf("onset: the alarm did not ring\n");
            return;
        }
        std::this_thread::sleep_for(150ms + std::chrono::milliseconds(rng() % 50));
        const auto cancelAt = Clock::now();
        seq->Cancel();
        std::unique_lock lock(g_traceLock);
        if (!g_traceCv.wait_for(lock, 2s, [] { return !g_traces.empty(); })) {
            std::printf("cancel: the tone did not end\n");
            return;
        }
        const AlsaToneTrace t = g_traces.front();
        lock.unlock();
        if (!t.opened) {
            std::printf("onset: ALSA could not open its device\n");
            return;
        }
        onset.push_back(Ms(t.firstWrite - alarmAt));
        cancelDrop.push_back(Ms(t.dropped - cancelAt));
        playedBeforeCancel.push_back(Ms(cancelAt - t.firstWrite));
        seq.reset();
    }
    alarm.StopMonitor();
    SetAlsaToneObserver(nullptr);
    std::printf("%s\n", through);
    PrintSpread("onset: alarm -> first sample", onset);
    PrintSpread("cancel: Cancel -> the sequence's thread free", cancelDrop);
    if (server == nullptr)
        return;
    // The server plays a stream from its first sample: what it recorded of
    // each tone beyond what was written before Cancel sounded after Cancel.
    std::this_thread::sleep_for(200ms);
    const std::vector<std::int16_t> recording = server->StopRecording();
    const auto tones = tone_analysis::FindTones(recording);
    if (tones.size() != playedBeforeCancel.size()) {
        std::printf("cancel: %zu tones recorded for %zu alarms:%s\n", tones.size(), playedBeforeCancel.size(),
                    tone_analysis::Describe(tones).c_str());
        return;
    }
    std::vector<double> after;
    for (std::size_t k = 0; k < tones.size(); ++k)
        after.push_back(tones[k].Ms() - playedBeforeCancel[k]);
    PrintSpread("cancel: sounded after Cancel", after);
}

// The same onset on the wall clock itself, as the program runs: the monitor
// sleeps on its timer until a second before the instant, then passes each
// tenth. Each run sets a task for two seconds ahead (the change wakes the
// monitor) and cancels its sequence once it rang.
void OnsetOnTheWallClock(int tasks, int runs) {
    SetAlsaToneObserver(&OnTrace);
    CTinkoDoc doc;
    FillRandomTasks(doc, tasks - 1, 730);
    CTask alarmTask;
    alarmTask.m_bEnable = 1;
    alarmTask.m_bWeek.fill(1);
    alarmTask.m_nPitch = 48;
    alarmTask.m_nCount = 1;
    alarmTask.m_nLength = 500;
    alarmTask.m_timeAlarm = CTime(12 * 3600);
    doc.AddTask(alarmTask);
    NullTarget target;
    CTinkoAlarm alarm(&doc, target.Token(), {nullptr, AlsaToneOutputFactory()});
    alarm.StartMonitor();
    std::vector<double> onset;
    for (int run = 0; run < runs; ++run) {
        {
            std::lock_guard lock(g_traceLock);
            g_traces.clear();
        }
        const std::int64_t now = RealNs();
        const std::int64_t instant = now / 1'000'000'000 + 2;
        const auto alarmAt = Clock::now() + std::chrono::nanoseconds(instant * 1'000'000'000 - now);
        alarmTask.m_timeAlarm = CTime(instant);
        doc.SetTask(doc.GetTaskCount() - 1, alarmTask);
        std::this_thread::sleep_until(alarmAt + 200ms);
        if (std::shared_ptr<CBeepSequence> seq = alarm.GetLastSequence())
            seq->Cancel();
        std::unique_lock lock(g_traceLock);
        if (!g_traceCv.wait_for(lock, 3s, [] { return !g_traces.empty(); }) || !g_traces.front().opened) {
            std::printf("onset on the wall clock: the alarm did not ring\n");
            return;
        }
        onset.push_back(Ms(g_traces.front().firstWrite - alarmAt));
        lock.unlock();
        std::this_thread::sleep_for(1500ms);  // past the rule's guard
    }
    alarm.StopMonitor();
    SetAlsaToneObserver(nullptr);
    std::printf("ALSA null device, the monitor on the wall clock and its timer:\n");
    PrintSpread("onset: alarm -> first sample", onset);
}

// ---- idle cost ------------------------------------------------------------

// Nanoseconds a thread of this process has run, from the scheduler.
long long ThreadRunNs(pid_t tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/schedstat");
    long long ns = -1;
    in >> ns;
    return ns;
}

pid_t FindThread(const std::string& name) {
    for (const auto& e : fs::directory_iterator("/proc/self/task")) {
        std::ifstream comm(e.path() / "comm");
        std::string s;
        std::getline(comm, s);
        if (s == name)
            return static_cast<pid_t>(std::stol(e.path().filename().string()));
    }
    return -1;
}

void IdleCost(int tasks, int seconds) {
    CTinkoDoc doc;
    FillRandomTasks(doc, tasks, 730);
    NullTarget target;
    CTinkoAlarm alarm(&doc, target.Token());

    // The floor: threads that only sleep 100 ms, ten times a second. Threads
    // that wake together share one wake-up of the processor, and what a wake-up
    // costs depends on its phase (measured here: +-10 % between sleepers),
    // so three sleepers run out of step with the monitor and with each other,
    // and the floor is their mean.
    constexpr int kSleepers = 3;
    std::atomic<bool> stop{false};
    std::atomic<pid_t> bareTid[kSleepers];
    std::vector<std::thread> bare;
    alarm.StartMonitor();
    for (int k = 0; k < kSleepers; ++k) {
        std::this_thread::sleep_for(25ms);
        bareTid[k] = -1;
        bare.emplace_back([&, k] {
            bareTid[k] = static_cast<pid_t>(syscall(SYS_gettid));
            while (!stop.load())
                std::this_thread::sleep_for(100ms);
        });
    }
    std::this_thread::sleep_for(1s);  // all settled
    const pid_t monitorTid = FindThread("tinko-monitor");
    auto end = [&] {
        stop = true;
        for (std::thread& t : bare)
            t.join();
        alarm.StopMonitor();
    };
    if (monitorTid < 0) {
        std::printf("idle: the monitor thread was not found\n");
        end();
        return;
    }
    long long b0[kSleepers], b1[kSleepers];
    const long long m0 = ThreadRunNs(monitorTid);
    for (int k = 0; k < kSleepers; ++k)
        b0[k] = ThreadRunNs(bareTid[k]);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const long long m1 = ThreadRunNs(monitorTid);
    for (int k = 0; k < kSleepers; ++k)
        b1[k] = ThreadRunNs(bareTid[k]);
    end();

    // For scale: one plain pass (every task copied and asked) on this machine.
    CTime last(0);
    CTask copy;
    const int reps = 200;
    const auto p0 = Clock::now();
    for (int r = 0; r < reps; ++r)
        for (int i = 0; i < doc.GetTaskCount(); ++i) {
            doc.GetTask(i, copy);
            IsDueAt(copy, CTime::GetCurrentTime(), last);
        }
    const double plainPassUs = std::chrono::duration<double, std::micro>(Clock::now() - p0).count() / reps;
    // And the monitor's own pass over the same list, warm, on this thread.
    CTinkoAlarm passes;
    const int passReps = 100000;
    const auto q0 = Clock::now();
    for (int r = 0; r < passReps; ++r)
        passes.MonitorPass(doc);
    const double monitorPassNs = std::chrono::duration<double, std::nano>(Clock::now() - q0).count() / passReps;

    const double per60 = 60.0 / seconds;
    double bareSum = 0;
    std::printf("idle over %d s, %d tasks (thread CPU time, scaled to 60 s):\n", seconds, tasks);
    for (int k = 0; k < kSleepers; ++k) {
        const double ms = static_cast<double>(b1[k] - b0[k]) / 1e6;
        bareSum += ms;
        std::printf("  bare sleeper %d %8.2f ms\n", k + 1, ms * per60);
    }
    const double monitorMs = static_cast<double>(m1 - m0) / 1e6, bareMs = bareSum / kSleepers;
    std::printf("  bare (mean)    %8.2f ms\n  monitor thread %8.2f ms\n  ratio          %8.3f (target <= 1.1)\n",
                bareMs * per60, monitorMs * per60, monitorMs / bareMs);
    std::printf(
        "  for scale: a plain pass over all tasks costs %.1f us, %.1f ms per 60 s at ten a second;\n"
        "  the monitor's pass with no window near, warm: %.0f ns\n",
        plainPassUs, plainPassUs * 600 / 1000, monitorPassNs);
}

int EnvInt(const char* name, int fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::atoi(v) : fallback;
}

}  // namespace

int main() {
    setenv("TZ", "UTC", 1);
    tzset();
    // ALSA into a null device: the output paces itself to the wall clock.
    const fs::path conf = fs::temp_directory_path() / ("tinko-bench-alsa-" + std::to_string(getpid()) + ".conf");
    std::ofstream(conf) << "pcm.!default { type null }\n";
    setenv("ALSA_CONFIG_PATH", conf.c_str(), 1);

    const int tasks = EnvInt("TINKO_BENCH_TASKS", 1000);
    if (EnvInt("TINKO_BENCH_IDLE_ONLY", 0) != 0) {
        IdleCost(tasks, EnvInt("TINKO_BENCH_IDLE_SECONDS", 60));
        return 0;
    }
    OnsetAndCancel(tasks, "ALSA null device:", nullptr, 40);
    OnsetOnTheWallClock(tasks, 10);
    fs::remove(conf);
    std::fflush(stdout);
    {
        PulseServer server;
        if (!server.Start()) {
            std::printf("through PulseAudio: not measured, %s\n", server.Error().c_str());
        } else {
            server.UseAsAlsaDefault();
            if (server.StartRecording())
                OnsetAndCancel(tasks, "through PulseAudio (ALSA pulse plugin, null sink):", &server, 20);
            else
                std::printf("through PulseAudio: not measured, %s\n", server.Error().c_str());
        }
        unsetenv("ALSA_CONFIG_PATH");
    }
    std::fflush(stdout);
    IdleCost(tasks, EnvInt("TINKO_BENCH_IDLE_SECONDS", 60));
    return 0;
}
