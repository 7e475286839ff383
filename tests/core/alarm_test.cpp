// SPDX-License-Identifier: MIT
// The monitor and beep sequences against a recording tone output and a
// recording message target; the monitor reads a clock the test sets.
#include "alarm/AlarmRule.h"
#include "alarm/PitchScale.h"
#include "alarm/TinkoAlarm.h"
#include "alarm/ZoneWatch.h"
#include "platform/Exceptions.h"
#include "platform/ToneOutput.h"
#include "support/Deadline.h"
#include "support/RecordingTarget.h"
#include "support/ScopedTz.h"
#include "support/TaskBuilder.h"
#include "support/TempDir.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <ios>
#include <memory>
#include <stop_token>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// ---- what the engine did, in the order it did it -------------------------

struct Event {
    enum Kind { Tone, Pause, Silence, Closed, Started, Finished, SoundUnavailable };
    explicit Event(Kind k) : kind(k) {}
    Kind kind;
    int output = -1;  // which tone output (one per sequence)
    std::uint32_t hz = 0;
    int ms = 0;
    Clock::time_point begin, end;
    bool stopped = false;  // the stop request ended it early
    std::shared_ptr<CBeepSequence> sequence;
    int test = -1;
};

// Shared by the recorders; never destroyed, since beep threads may outlive a test.
class Log {
public:
    void Add(Event e) {
        {
            std::lock_guard lock(m_lock);
            m_events.push_back(std::move(e));
        }
        m_cv.notify_all();
    }
    std::vector<Event> Events() const {
        std::lock_guard lock(m_lock);
        return m_events;
    }
    std::vector<Event> Of(Event::Kind kind) const {
        std::vector<Event> out;
        for (const Event& e : Events())
            if (e.kind == kind)
                out.push_back(e);
        return out;
    }
    // Waits until pred holds for the events (at most `limit`).
    bool WaitFor(const std::function<bool(const std::vector<Event>&)>& pred, Clock::duration limit = 5s) {
        std::unique_lock lock(m_lock);
        return m_cv.wait_for(lock, limit, [&] { return pred(m_events); });
    }
    bool WaitCount(Event::Kind kind, std::size_t n, Clock::duration limit = 5s) {
        return WaitFor(
            [&](const std::vector<Event>& ev) {
                std::size_t c = 0;
                for (const Event& e : ev)
                    c += e.kind == kind;
                return c >= n;
            },
            limit);
    }
    void Clear() {
        std::lock_guard lock(m_lock);
        m_events.clear();
    }

private:
    mutable std::mutex m_lock;
    std::condition_variable m_cv;
    std::vector<Event> m_events;
};

Log& TheLog() {
    static Log* log = new Log;
    return *log;
}

// Tones and pauses that have begun (the log has each one once it is over).
std::atomic<int> g_tonesBegun{0}, g_pausesBegun{0};

// Takes its time like a real output, answering as a working device would.
class RecordingToneOutput : public IToneOutput {
public:
    explicit RecordingToneOutput(int id) : m_id(id) {}
    ~RecordingToneOutput() override {
        Event e{Event::Closed};
        e.output = m_id;
        e.begin = e.end = Clock::now();
        TheLog().Add(e);
    }
    // Tone, pause, tone, pause ... each step ending on the sequence's clock;
    // Cancel cuts the one that plays and silences the output.
    void Play(const SBeepTones& tones, std::stop_token stop,
              const std::function<void(bool sounded)>& toneDone) override {
        const auto start = Clock::now();
        const std::chrono::milliseconds length(tones.length);
        const std::chrono::milliseconds step(static_cast<std::int64_t>(tones.length) + tones.pause);
        for (int i = 0; i < tones.count; ++i) {
            if (!Record(Event::Tone, tones.hz, tones.length, start + i * step + length, stop))
                return Silence();
            toneDone(true);
            if (!Record(Event::Pause, 0, tones.pause, start + (i + 1) * step, stop))
                return Silence();
        }
    }

private:
    void Silence() {
        Event e{Event::Silence};
        e.output = m_id;
        e.begin = e.end = Clock::now();
        TheLog().Add(e);
    }
    bool Record(Event::Kind kind, std::uint32_t hz, int ms, Clock::time_point until, const std::stop_token& stop) {
        ++(kind == Event::Tone ? g_tonesBegun : g_pausesBegun);
        Event e{kind};
        e.output = m_id;
        e.hz = hz;
        e.ms = ms;
        e.begin = Clock::now();
        e.stopped = !WaitUntilOrStopped(until, stop);
        e.end = Clock::now();
        TheLog().Add(e);
        return !e.stopped;
    }
    int m_id;
};

// The engine's messages go into the log, in order with the tones.
void LogMessage(const RecordingTarget::Message& m) {
    if (m.kind == RecordingTarget::missed)
        return;  // the tests of passed-over alarms read them from the target
    static constexpr Event::Kind kKinds[] = {Event::Started, Event::Finished, Event::SoundUnavailable};
    Event e{kKinds[m.kind]};
    e.sequence = m.sequence;
    e.test = m.nTest;
    e.begin = e.end = Clock::now();
    TheLog().Add(e);
}

// ---- a clock the test sets -------------------------------------------------

std::atomic<std::int64_t> g_now{0};
std::atomic<long> g_clockReads{0};
CTime FakeNow() {
    ++g_clockReads;
    return CTime(g_now.load());
}

class AlarmTest : public ::testing::Test {
protected:
    void SetUp() override {
        TheLog().Clear();
        m_nextOutput = 0;
        g_tonesBegun = g_pausesBegun = 0;
        g_now = LocalTime(2024, 5, 6, 7, 0, 0).GetTime();  // a Monday
    }
    // The test's clock and recording outputs. Every beep thread holds a copy
    // of the factory until it returns, and so a share of m_threads.
    CAlarmDevices Devices() {
        return {&FakeNow,
                [this, threads = m_threads] { return std::make_unique<RecordingToneOutput>(m_nextOutput++); }};
    }
    // True once every beep thread of the engines made with Devices() has
    // returned; each engine alive holds one share too.
    bool BeepThreadsEnded(long enginesAlive = 1) {
        return WaitUntil([&] { return m_threads.use_count() == 1 + enginesAlive; });
    }
    std::shared_ptr<int> m_threads = std::make_shared<int>(0);
    ScopedTz m_tz{"UTC"};
    std::atomic<int> m_nextOutput{0};
    std::function<void()> m_onStarted;  // runs on the engine's thread
    RecordingTarget m_target{[this](const RecordingTarget::Message& m) {
        if (m.kind == RecordingTarget::started && m_onStarted)
            m_onStarted();
        LogMessage(m);
    }};
};

CTask Weekly(int h, int m, int s, int pitch = 48, int count = 1, int length = 20, int interval = 10) {
    return TaskBuilder().At(LocalTime(2024, 1, 1, h, m, s)).EveryDay().Sound(pitch, count, length, interval);
}

}  // namespace

// ---- beep sequences ---------------------------------------------------------

TEST_F(AlarmTest, SequencesPlayTheirTonesAndPausesInOrder) {
    struct Case {
        const char* what;
        int pitch, count, length, interval, test;
        int tones;  // expected tones (each followed by its pause)
    };
    const Case cases[] = {
        {"values of a new task, shortened", 48, 3, 60, 40, 0, 3},
        {"count 0", 21, 0, 60, 40, 0, 0},
        {"negative count", 21, -4, 60, 40, 0, 0},
        {"interval 0", 0, 2, 50, 0, 0, 2},
        {"from the editor's Test button", 72, 1, 30, 20, 1, 1},
        {"negative length and pause end at once", 30, 2, -5, -7, 0, 2},
    };
    CTinkoAlarm alarm(m_target.Token(), Devices());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TheLog().Clear();
        const auto start = Clock::now();
        alarm.StartBeep(c.pitch, c.count, c.length, c.interval, c.test);
        ASSERT_TRUE(TheLog().WaitCount(Event::Finished, 1));
        // The messages: STARTED, then FINISHED (the thread may already play
        // before STARTED is posted).
        std::vector<Event> messages, sounds;
        for (const Event& e : TheLog().Events()) {
            if (e.kind == Event::Started || e.kind == Event::Finished)
                messages.push_back(e);
            else if (e.kind == Event::Tone || e.kind == Event::Pause)
                sounds.push_back(e);
        }
        ASSERT_EQ(messages.size(), 2u);
        EXPECT_EQ(messages[0].kind, Event::Started);
        EXPECT_EQ(messages[0].test, c.test);
        const auto seq = messages[0].sequence;
        ASSERT_TRUE(seq);
        EXPECT_EQ(seq, alarm.GetLastSequence());
        EXPECT_EQ(seq->GetPitch(), c.pitch);
        EXPECT_EQ(seq->GetCount(), c.count);
        EXPECT_EQ(messages[1].kind, Event::Finished);
        EXPECT_EQ(messages[1].sequence, seq);
        EXPECT_TRUE(seq->IsEnded());

        // Tone, pause, tone, pause ... at the pitch's frequency.
        ASSERT_EQ(sounds.size(), 2u * static_cast<std::size_t>(c.tones));
        const int length = std::max(0, c.length), interval = std::max(0, c.interval);
        for (int i = 0; i < c.tones; ++i) {
            const Event& tone = sounds[2 * i];
            const Event& pause = sounds[2 * i + 1];
            EXPECT_EQ(tone.kind, Event::Tone);
            EXPECT_EQ(tone.hz, PitchToFrequency(c.pitch));
            EXPECT_EQ(tone.ms, length);
            EXPECT_EQ(pause.kind, Event::Pause);
            // The pause makes up the step of length + interval on the sequence's clock.
            EXPECT_LE(pause.ms, interval);
            EXPECT_GE(pause.end - start, std::chrono::milliseconds((i + 1) * (length + interval)));
        }
        // Finished comes one pause after the last tone: count x (length + interval).
        EXPECT_GE(messages[1].end - start, std::chrono::milliseconds(c.tones * (length + interval)));
        seq->Cancel();  // after its end: nothing happens
        EXPECT_TRUE(seq->IsEnded());
        EXPECT_FALSE(seq->IsCancelled());
    }
}

TEST_F(AlarmTest, OverlappingSequencesKeepTheirOwnValues) {
    CTinkoAlarm alarm(m_target.Token(), Devices());
    alarm.StartBeep(21, 3, 80, 40, 0);
    ASSERT_TRUE(WaitUntil([] { return g_tonesBegun > 0; }));  // the first plays
    alarm.StartBeep(48, 2, 50, 30, 1);
    ASSERT_TRUE(TheLog().WaitCount(Event::Finished, 2));

    const auto started = TheLog().Of(Event::Started);
    const auto finished = TheLog().Of(Event::Finished);
    ASSERT_EQ(started.size(), 2u);
    ASSERT_EQ(finished.size(), 2u);
    EXPECT_EQ(started[0].test, 0);
    EXPECT_EQ(started[1].test, 1);
    EXPECT_NE(started[0].sequence, started[1].sequence);
    EXPECT_EQ(alarm.GetLastSequence(), started[1].sequence);

    // Each output played its own sequence's values; the two overlapped in time.
    std::vector<Event> tones[2];
    for (const Event& e : TheLog().Of(Event::Tone))
        tones[e.output].push_back(e);
    ASSERT_EQ(tones[0].size(), 3u);
    ASSERT_EQ(tones[1].size(), 2u);
    for (const Event& e : tones[0])
        EXPECT_TRUE(e.hz == 440u && e.ms == 80);
    for (const Event& e : tones[1])
        EXPECT_TRUE(e.hz == 2093u && e.ms == 50);
    EXPECT_LT(tones[1].front().begin, tones[0].back().end);
}

TEST_F(AlarmTest, CancelStopsTheSequenceInAToneOrAPause) {
    struct Case {
        const char* what;
        int length, interval;
        std::atomic<int>* begun;  // cancelled once the first of these has begun
        Event::Kind cutKind;
    };
    const Case cases[] = {
        {"in the first tone", 2000, 300, &g_tonesBegun, Event::Tone},
        {"in the pause after it", 100, 2000, &g_pausesBegun, Event::Pause},
    };
    CTinkoAlarm alarm(m_target.Token(), Devices());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TheLog().Clear();
        g_tonesBegun = g_pausesBegun = 0;
        alarm.StartBeep(48, 3, c.length, c.interval, 0);
        const auto seq = alarm.GetLastSequence();
        ASSERT_TRUE(seq);
        ASSERT_TRUE(WaitUntil([&] { return *c.begun > 0; }));
        seq->Cancel();
        EXPECT_TRUE(seq->IsCancelled());
        ASSERT_TRUE(BeepThreadsEnded());  // no FINISHED can come after this

        const auto events = TheLog().Events();
        EXPECT_TRUE(TheLog().Of(Event::Finished).empty());
        EXPECT_EQ(TheLog().Of(Event::Tone).size(), 1u) << "a tone followed the Cancel";
        ASSERT_GE(events.size(), 3u);
        const Event& cut = events[events.size() - 3];
        EXPECT_EQ(cut.kind, c.cutKind);
        EXPECT_TRUE(cut.stopped);
        EXPECT_LT(cut.end - cut.begin, std::chrono::milliseconds(std::max(c.length, c.interval)));
        EXPECT_EQ(events[events.size() - 2].kind, Event::Silence);
        EXPECT_EQ(events.back().kind, Event::Closed);
        seq->Cancel();  // twice: nothing more
        EXPECT_TRUE(seq->IsCancelled());
    }
}

TEST_F(AlarmTest, DetachedTargetIsNeverTouchedAgain) {
    // The view's and the editor's engines share the view's token; both
    // sequences outlive the view.
    auto target = std::make_unique<RecordingTarget>(&LogMessage);
    CTinkoAlarm viewAlarm(target->Token(), Devices());
    CTinkoAlarm editorAlarm(target->Token(), Devices());
    viewAlarm.StartBeep(48, 2, 60, 40, 0);
    editorAlarm.StartBeep(48, 2, 60, 40, 1);
    const auto seqs = {viewAlarm.GetLastSequence(), editorAlarm.GetLastSequence()};
    ASSERT_TRUE(TheLog().WaitCount(Event::Started, 2));
    target.reset();  // the view is gone (its token detached); the sequences play on
    ASSERT_TRUE(BeepThreadsEnded(2));
    for (const auto& seq : seqs)
        EXPECT_TRUE(seq->IsEnded());
    EXPECT_TRUE(TheLog().Of(Event::Finished).empty());
    EXPECT_EQ(TheLog().Of(Event::Tone).size(), 4u);
}

TEST_F(AlarmTest, SoundUnavailableIsReportedOnce) {
    // The view's engine and an editor's report through one token: once.
    const CAlarmDevices noDevice{&FakeNow, [] { return std::make_unique<CSilentToneOutput>(); }};
    CTinkoAlarm alarm(m_target.Token(), noDevice);
    CTinkoAlarm editorAlarm(m_target.Token(), noDevice);
    alarm.StartBeep(48, 3, 20, 10, 0);
    alarm.StartBeep(48, 2, 20, 10, 0);
    editorAlarm.StartBeep(48, 2, 20, 10, 1);
    ASSERT_TRUE(TheLog().WaitCount(Event::Finished, 3));
    EXPECT_EQ(TheLog().Of(Event::SoundUnavailable).size(), 1u);
}

// A device that sounds again makes good the missing one: a later failure is
// told again, not swallowed by the first report. Each sequence's output
// answers as its entry in the table says.
TEST_F(AlarmTest, NoDeviceAfterSoundCameBackIsToldAgain) {
    struct Scripted : IToneOutput {
        explicit Scripted(bool sounds) : m_sounds(sounds) {}
        void Play(const SBeepTones& tones, std::stop_token, const std::function<void(bool)>& toneDone) override {
            for (int i = 0; i < tones.count; ++i)
                toneDone(m_sounds);
        }
        bool m_sounds;
    };
    const bool script[] = {false, false, true, false, true, true, false};
    std::atomic<std::size_t> next{0};
    CTinkoAlarm alarm(m_target.Token(),
                      CAlarmDevices{&FakeNow, [&] { return std::make_unique<Scripted>(script[next++]); }});
    for (std::size_t i = 0; i < std::size(script); ++i) {
        alarm.StartBeep(48, 2, 20, 10, 0);
        ASSERT_TRUE(TheLog().WaitCount(Event::Finished, i + 1));  // one at a time: the script's order
    }
    EXPECT_EQ(TheLog().Of(Event::SoundUnavailable).size(), 3u) << "told at the 1st, 4th and 7th";
}

TEST(AlarmEnd, SequencesOutliveTheirEngineAndTheTarget) {
    // No output installed: the silent output keeps time. A sequence plays to
    // its end after its engine is gone, and reports it.
    auto target = std::make_unique<RecordingTarget>();
    auto* alarm = new CTinkoAlarm(target->Token());
    alarm->StartBeep(48, 3, 100, 100, 0);
    const auto seq = alarm->GetLastSequence();
    delete alarm;
    ASSERT_TRUE(target->WaitCount(RecordingTarget::finished, 1, 5s)) << "the sequence did not end";
    EXPECT_TRUE(seq->IsEnded());
    EXPECT_EQ(target->Of(RecordingTarget::finished)[0].sequence, seq);

    // A 3 s sequence still plays when its target and then the process go:
    // sanitizers would report any use of freed state by its thread.
    CTinkoAlarm last(target->Token());
    last.StartBeep(48, 3, 500, 500, 0);
    ASSERT_TRUE(target->WaitCount(RecordingTarget::started, 2, 5s));
    target.reset();
    EXPECT_FALSE(last.GetLastSequence()->IsEnded());
}

// ---- the monitor ------------------------------------------------------------

// The monitor's passes, driven one by one at the times the test sets; the
// thread that runs them every tenth of a second is tested further below.
TEST_F(AlarmTest, MonitorStartsTheDueTaskWithItsValues) {
    CTinkoDoc doc;
    doc.AddTask(Weekly(6, 0, 0));                 // long past
    doc.AddTask(Weekly(7, 0, 0, 30, 2, 20, 10));  // due now
    doc.AddTask(Weekly(7, 0, 0, 40, 1, 20, 10));  // shadowed by the first
    CTinkoAlarm alarm(&doc, m_target.Token(), Devices());
    alarm.MonitorPass(doc);
    ASSERT_EQ(TheLog().Of(Event::Started).size(), 1u);
    // More passes in the same second and through the window: nothing rings twice.
    for (int second = 0; second < 4; ++second)
        for (int pass = 0; pass < 10; ++pass) {
            g_now = LocalTime(2024, 5, 6, 7, 0, second).GetTime();
            alarm.MonitorPass(doc);
        }
    ASSERT_TRUE(TheLog().WaitCount(Event::Finished, 1));

    const auto started = TheLog().Of(Event::Started);
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].test, 0);
    EXPECT_EQ(started[0].sequence->GetPitch(), 30);
    EXPECT_EQ(started[0].sequence->GetCount(), 2);
    EXPECT_EQ(TheLog().Of(Event::Tone).size(), 2u);
}

TEST_F(AlarmTest, ListChangesTakeEffectAtTheNextPass) {
    struct Case {
        const char* what;
        std::function<void(CTinkoDoc&)> change;
        int pitch;  // of the sequence that rings after the change
    };
    const Case cases[] = {
        {"enable", [](CTinkoDoc& d) { d.SetTaskEnable(1, 1); }, 31},
        {"add", [](CTinkoDoc& d) { d.AddTask(Weekly(7, 0, 0, 33)); }, 33},
        {"edit the time", [](CTinkoDoc& d) { d.SetTask(0, Weekly(7, 0, 1, 34)); }, 34},
        {"move the enabled one first",
         [](CTinkoDoc& d) {
             d.SetTaskEnable(1, 1);
             d.SetTask(2, Weekly(7, 0, 0, 35));
             d.SwapTask(0, 2);
         },
         35},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TheLog().Clear();
        g_now = LocalTime(2024, 5, 6, 7, 0, 0).GetTime();
        CTinkoDoc doc;
        doc.AddTask(Weekly(8, 0, 0, 30));
        CTask off = Weekly(7, 0, 0, 31);
        off.m_bEnable = 0;
        doc.AddTask(off);
        doc.AddTask(Weekly(9, 0, 0, 32));
        CTinkoAlarm alarm(&doc, m_target.Token(), Devices());
        for (int pass = 0; pass < 3; ++pass)
            alarm.MonitorPass(doc);  // nothing due
        EXPECT_TRUE(TheLog().Of(Event::Started).empty());
        g_now += 1;  // 07:00:01, still inside the window
        c.change(doc);
        alarm.MonitorPass(doc);
        const auto started = TheLog().Of(Event::Started);
        ASSERT_EQ(started.size(), 1u);
        EXPECT_EQ(started[0].sequence->GetPitch(), c.pitch);
        ASSERT_TRUE(TheLog().WaitCount(Event::Finished, 1));
    }
}

TEST_F(AlarmTest, DeletedTaskNeverRingsAndTheNextDayItsTwinDoes) {
    CTinkoDoc doc;
    doc.AddTask(Weekly(7, 0, 2, 30));
    CTask tuesday = Weekly(7, 0, 2, 31);
    tuesday.m_bWeek.fill(0);
    tuesday.m_bWeek[2] = 1;  // Tuesday only
    doc.AddTask(tuesday);
    CTinkoAlarm alarm(&doc, m_target.Token(), Devices());
    alarm.MonitorPass(doc);
    doc.DeleteTask(0);
    for (int second = 2; second < 5; ++second) {  // the deleted task's window
        g_now = LocalTime(2024, 5, 6, 7, 0, second).GetTime();
        alarm.MonitorPass(doc);
    }
    EXPECT_TRUE(TheLog().Of(Event::Started).empty());
    g_now = LocalTime(2024, 5, 7, 7, 0, 3).GetTime();  // Tuesday, inside its window
    alarm.MonitorPass(doc);
    ASSERT_EQ(TheLog().Of(Event::Started).size(), 1u);
    EXPECT_EQ(TheLog().Of(Event::Started)[0].sequence->GetPitch(), 31);
    ASSERT_TRUE(TheLog().WaitCount(Event::Finished, 1));
}

TEST_F(AlarmTest, StopWhileAPassRunsCompletesThatPassOnly) {
    // The pass stops inside StartBeep (the target holds it) while the view
    // asks the monitor to stop; the rest of the pass still runs (the second
    // task is asked about: a clock read), then the monitor sleeps once and
    // ends without another pass (no more clock reads).
    CTinkoDoc doc;
    doc.AddTask(Weekly(7, 0, 0));
    doc.AddTask(Weekly(7, 0, 0));
    std::mutex gate;
    std::condition_variable cv;
    bool inPass = false, release = false;
    m_onStarted = [&] {
        std::unique_lock lock(gate);
        inPass = true;
        cv.notify_all();
        cv.wait(lock, [&] { return release; });
    };
    CTinkoAlarm alarm(&doc, m_target.Token(), Devices());
    alarm.StartMonitor();
    {
        std::unique_lock lock(gate);
        ASSERT_TRUE(cv.wait_for(lock, 5s, [&] { return inPass; }));
    }
    const long readsInPass = g_clockReads.load();
    std::atomic<bool> stopped{false};
    std::thread viewThread([&] {
        alarm.StopMonitor();
        stopped = true;
    });
    EXPECT_FALSE(WaitUntil([&] { return stopped.load(); }, 150ms)) << "StopMonitor returned while the monitor ran";
    {
        std::lock_guard lock(gate);
        release = true;
    }
    cv.notify_all();
    viewThread.join();
    EXPECT_EQ(g_clockReads.load(), readsInPass + 1) << "the rest of the pass, and nothing after it";
    EXPECT_EQ(TheLog().Of(Event::Started).size(), 1u);
    ASSERT_TRUE(TheLog().WaitCount(Event::Finished, 1));
}

TEST_F(AlarmTest, IsDueAsksTheRuleAboutTheViewsList) {
    CTinkoDoc doc;
    doc.AddTask(Weekly(7, 0, 1));
    doc.AddTask(Weekly(7, 0, 3));
    CTinkoAlarm alarm(&doc, m_target.Token(), Devices());
    const std::int64_t seven = g_now.load();
    struct Step {
        std::int64_t at;
        int index;
        bool due;
    };
    const Step steps[] = {
        {seven, 0, false},      // before its instant
        {seven + 1, 0, true},   // its instant
        {seven + 3, 1, false},  // the guard of the ring at 07:00:01 holds every task
        {seven + 4, 1, true},   // inside the second task's window
        {seven + 7, 1, false},  // its window is over
    };
    for (const Step& s : steps) {
        g_now = s.at;
        EXPECT_EQ(alarm.IsDue(s.index), s.due) << "task " << s.index << " at +" << s.at - seven << " s";
    }
    EXPECT_THROW(alarm.IsDue(2), CInvalidArgException);
    CTinkoAlarm editorAlarm(m_target.Token(), Devices());
    EXPECT_THROW(editorAlarm.IsDue(0), CInvalidArgException) << "the editor's engine watches no list";
}

TEST(AlarmMonitorSleep, EndsOnTheNextTenthOfTheWallClockSecond) {
    using std::chrono::nanoseconds;
    struct Case {
        std::int64_t realtimeNs;
        nanoseconds sleep;
    };
    const Case cases[] = {
        {1'714'978'800'000'000'000, 100ms},                    // on a tenth: a whole tenth
        {1'714'978'800'000'000'001, nanoseconds(99'999'999)},  // just after one
        {1'714'978'800'999'999'999, nanoseconds(1)},           // the last nanosecond of a second
        {1'714'978'800'430'000'000, 70ms},
        {-1, nanoseconds(1)},  // before 1970
        {-250'000'000, 50ms},
        {0, 100ms},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TimeToNextTenth(c.realtimeNs), c.sleep) << c.realtimeNs;
}

TEST_F(AlarmTest, OnTheWallClockTheMonitorSleepsUntilAWindowAndWakesForAChangedList) {
    // The real loop on the real clock: with a thousand tasks, none due within
    // the hour, the monitor thread does not wake; a task added for two
    // seconds from now wakes it, and it rings.
    const std::int64_t now = CTime::GetCurrentTime().GetTime();
    CTinkoDoc doc;
    for (int i = 0; i < 1000; ++i)
        doc.AddTask(TaskBuilder().At(CTime(now + 3600 + i * 60)).EveryDay().Sound(48, 0, 0, 0));
    CAlarmDevices devices = Devices();
    devices.clock = nullptr;  // the system clock, which the monitor's timer runs on
    CTinkoAlarm alarm(&doc, m_target.Token(), devices);
    ASSERT_TRUE(alarm.StartMonitor());
    const auto switches = [] {  // the monitor thread's context switches so far, -1 before it runs
        for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
            std::ifstream comm(e.path() / "comm");
            std::string name;
            std::getline(comm, name);
            if (name != "tinko-monitor")
                continue;
            std::ifstream status(e.path() / "status");
            long total = 0;
            for (std::string line; std::getline(status, line);)
                if (line.find("ctxt_switches:") != std::string::npos)
                    total += std::stol(line.substr(line.find(':') + 1));
            return total;
        }
        return -1L;
    };
    ASSERT_TRUE(WaitUntil([&] { return switches() >= 0; }));
    std::this_thread::sleep_for(300ms);  // its first pass made
    const long before = switches();
    std::this_thread::sleep_for(1500ms);
    EXPECT_LE(switches() - before, 1) << "the monitor woke while no window was near";

    const std::int64_t soon = CTime::GetCurrentTime().GetTime() + 2;
    doc.AddTask(TaskBuilder().At(CTime(soon)).EveryDay().Sound(48, 0, 7, 0));
    ASSERT_TRUE(TheLog().WaitCount(Event::Started, 1)) << "the added task did not ring";
    EXPECT_EQ(TheLog().Of(Event::Started)[0].sequence->GetLength(), 7);
    alarm.StopMonitor();
}

TEST_F(AlarmTest, WithoutTheListsWakeUpTheMonitorLooksEveryTenth) {
    // The list's eventfd could not be made (no descriptor left as the list
    // was made): the monitor cannot be woken by a change, so it does not
    // sleep until its next planned pass. A task added for two seconds from
    // now rings, though the only other one is an hour away.
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    const int lowestFree = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(lowestFree, 0);
    ::close(lowestFree);
    rlimit none = limit;
    none.rlim_cur = static_cast<rlim_t>(lowestFree);  // every descriptor now in use
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
    auto doc = std::make_unique<CTinkoDoc>();
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
    ASSERT_LT(doc->GetChangeFd(), 0) << "the list's eventfd was made all the same";

    const std::int64_t now = CTime::GetCurrentTime().GetTime();
    doc->AddTask(TaskBuilder().At(CTime(now + 3600)).EveryDay().Sound(48, 0, 0, 0));
    CAlarmDevices devices = Devices();
    devices.clock = nullptr;  // the system clock, which the monitor's timer runs on
    CTinkoAlarm alarm(doc.get(), m_target.Token(), devices);
    ASSERT_TRUE(alarm.StartMonitor());
    std::this_thread::sleep_for(300ms);  // its first pass made, and asleep
    doc->AddTask(TaskBuilder().At(CTime(CTime::GetCurrentTime().GetTime() + 2)).EveryDay().Sound(48, 0, 7, 0));
    EXPECT_TRUE(TheLog().WaitCount(Event::Started, 1)) << "the added task did not ring";
    alarm.StopMonitor();
}

TEST_F(AlarmTest, EmptyListOnlySleepsAndStops) {
    CTinkoDoc doc;
    CTinkoAlarm alarm(&doc, m_target.Token(), Devices());
    const long before = g_clockReads.load();
    alarm.StartMonitor();
    EXPECT_FALSE(WaitUntil([&] { return g_clockReads.load() != before; }, 250ms));
    alarm.StopMonitor();
    EXPECT_EQ(g_clockReads.load(), before) << "the rule was asked about a task that does not exist";
    EXPECT_TRUE(TheLog().Events().empty());
}

// ---- the monitor's shortcut against the plain pass ------------------------

namespace {

// The pass exactly as written: the count before every step, a copy, the rule.
std::vector<int> PlainPass(const CTinkoDoc& doc, CTime now, CTime& last) {
    std::vector<int> rang;
    for (int i = 0; i < doc.GetTaskCount(); ++i) {
        const CTask t = doc.GetTask(i);
        if (IsDueAt(t, now, last))
            rang.push_back(t.m_nLength);
    }
    return rang;
}

// Tasks crowded around `around`, so that windows overlap and shadow each
// other: weekday tasks (some with no day, some with day mode 2), date tasks on
// nearby dates, disabled ones. m_nLength names the task; count 0 keeps the
// sequences silent and short.
// `clock` holds the time of day in January, when none of the zones used here
// keeps daylight-saving time; only its local hour, minute and second count.
CTask CrowdedTask(std::mt19937& rng, CTime clock, CTime around, int id) {
    CTask t;
    t.m_bEnable = rng() % 10 != 0;
    t.m_timeAlarm = CTime(clock.GetTime() + static_cast<int>(rng() % 24) - 6);
    const int mode = static_cast<int>(rng() % 5);
    if (mode == 0) {
        t.m_nDayMode = 1;
        t.m_timeDate =
            CTime(around.GetTime() + 86400 * (static_cast<int>(rng() % 3) - 1) + static_cast<int>(rng() % 7200) - 3600);
    } else {
        t.m_nDayMode = mode == 1 ? 2 : 0;
        for (auto& f : t.m_bWeek)
            f = rng() % 3 != 0;
    }
    t.m_nPitch = 48;
    t.m_nCount = 0;
    t.m_nLength = id;
    return t;
}

}  // namespace

TEST_F(AlarmTest, MonitorPassesRingExactlyAsThePlainPass) {
    struct Scenario {
        const char* zone;
        int y, mo, d, h, mi, s;
    };
    const Scenario scenarios[] = {
        {"Asia/Tokyo", 2024, 5, 6, 7, 30, 0},
        {"Asia/Tokyo", 2024, 5, 6, 23, 59, 50},        // across midnight
        {"America/New_York", 2024, 3, 10, 1, 59, 50},  // daylight-saving day
        {"Europe/London", 2024, 10, 27, 0, 59, 50},    // and its end
    };
    std::mt19937 rng(2024);
    std::size_t rings = 0;
    for (const Scenario& sc : scenarios) {
        SCOPED_TRACE(std::string(sc.zone) + " " + std::to_string(sc.h) + ":" + std::to_string(sc.mi));
        ScopedTz tz(sc.zone);
        // The rule reads the fields as standard time: so does the sweep.
        const CTime around(sc.y, sc.mo, sc.d, sc.h, sc.mi, sc.s, 0);
        const CTime clock = LocalTime(2024, 1, 15, sc.h, sc.mi, sc.s);
        for (int run = 0; run < 6; ++run) {
            CTinkoDoc doc;
            int nextId = 0;
            for (int k = 0; k < 40; ++k)
                doc.AddTask(CrowdedTask(rng, clock, around, nextId++));
            CTinkoAlarm alarm(m_target.Token(), Devices());
            CTime last(0);
            std::int64_t now = around.GetTime() - 12;
            for (int step = 0; step < 160; ++step) {
                // Mostly a second at a time; several passes in one second,
                // jumps forward, now and then the clock set back.
                const int r = static_cast<int>(rng() % 20);
                now += r < 4 ? 0 : r < 17 ? 1 : r < 19 ? 3 : -7;
                // The user edits the list now and then.
                if (rng() % 12 == 0 && doc.GetTaskCount() > 2) {
                    const int i = static_cast<int>(rng() % static_cast<unsigned>(doc.GetTaskCount()));
                    switch (rng() % 5) {
                    case 0: doc.SetTaskEnable(i, 1 - doc.GetTask(i).m_bEnable); break;
                    case 1: doc.DeleteTask(i); break;
                    case 2: doc.AddTask(CrowdedTask(rng, clock, around, nextId++)); break;
                    case 3: doc.SwapTask(i, 0); break;
                    default: doc.SetTask(i, CrowdedTask(rng, clock, around, nextId++)); break;
                    }
                }
                g_now = now;
                const std::size_t before = TheLog().Of(Event::Started).size();
                alarm.MonitorPass(doc);
                std::vector<int> rang;
                const auto started = TheLog().Of(Event::Started);
                for (std::size_t k = before; k < started.size(); ++k)
                    rang.push_back(started[k].sequence->GetLength());
                const std::vector<int> expected = PlainPass(doc, CTime(now), last);
                ASSERT_EQ(rang, expected) << "run " << run << " step " << step << " at " << now;
                rings += rang.size();
            }
        }
    }
    EXPECT_GT(rings, 100u) << "the scenarios hardly ring: they test little";
    EXPECT_TRUE(TheLog().WaitFor([](const std::vector<Event>& ev) {
        std::size_t s = 0, f = 0;
        for (const Event& e : ev) {
            s += e.kind == Event::Started;
            f += e.kind == Event::Finished;
        }
        return s == f;
    }));
}

// The tasks of the two-day runs below, read in London's zone (they are
// 2024-01-15 GMT times of day). m_nLength and the name number the task;
// count 0 keeps the sequences silent.
std::vector<CTask> TwoDayTasks() {
    constexpr int kSat = 6, kSun = 0, kMon = 1;
    const auto at = [](int h, int m, int s) { return LocalTime(2024, 1, 15, h, m, s); };
    int id = 0;
    const auto task = [&](CTime clock) {
        const int n = id++;
        return TaskBuilder().Name(std::to_string(n)).At(clock).Sound(48, 0, n, 0);
    };
    return {
        task(at(7, 30, 0)).EveryDay(),
        task(at(7, 30, 0)).EveryDay(),              // the same second: shadowed
        task(at(7, 30, 1)).On({kSat, kSun, kMon}),  // one second later: held by the guard to 07:30:03
        task(at(7, 30, 6)).On({kSat, kSun}),        // clear of the guard of 07:30:03
        task(at(12, 0, 0)).On({kSun}),              // 12:00 UTC: the second the zone changes, 21:00 in Tokyo
        task(at(12, 0, 0)).On({kSat}).Enable(0),    // disabled
        task(at(9, 15, 0)).On({}),                  // no day
        task(at(9, 15, 2)).DayMode(2).On({kSat, kSun}),
        task(at(23, 59, 59)).EveryDay(),  // the last second of each day
        task(at(0, 0, 0)).EveryDay(),     // and the first
        task(at(1, 30, 0)).EveryDay(),    // inside the hour summer time skips
        task(at(2, 30, 0)).On({kSun}),
        task(at(18, 45, 30)).OnDate(LocalTime(2024, 3, 30, 0, 0, 0)).On({}),  // date mode, the first day
        task(at(10, 45, 31)).OnDate(LocalTime(2024, 3, 31, 12, 0, 0)),        // the second day
        task(at(18, 45, 32)).OnDate(LocalTime(2024, 3, 29, 0, 0, 0)),         // the day before: never
        task(at(23, 30, 0)).OnDate(LocalTime(2024, 4, 1, 0, 0, 0)),           // Monday 08:30 in Tokyo
        task(at(14, 0, 0)).On({kSun, kMon}),  // Sunday 23:00 in Tokyo; Monday's is after the end
        task(at(14, 0, 2)).On({kMon}),
    };
}

struct Ring {
    std::int64_t second;
    int task;
    bool operator==(const Ring&) const = default;
};

std::string Show(const std::vector<Ring>& rings) {
    std::string text;
    for (const Ring& r : rings)
        text += std::to_string(r.task) + "@" + std::to_string(r.second) + " ";
    return text;
}

TEST_F(AlarmTest, TwoDaysOfPassesRingWhatTheRuleNamesExactlyOnce) {
    // 48 hours of monitor passes, ten a second, on the test's clock: from
    // Saturday 2024-03-30 00:00 in London, over the night its summer time
    // begins (Sunday 01:00 GMT -> 02:00 BST) and the change of the zone to
    // Tokyo at hour 36. Every second, the rule asked afresh about every task
    // in list order, with its own memory of the last ring, names the rings
    // of that second; the monitor must start exactly those.
    ScopedTz london("Europe/London");
    const std::int64_t start = LocalTime(2024, 3, 30, 0, 0, 0).GetTime();
    const std::int64_t zoneChange = start + 36 * 3600;
    const std::vector<CTask> tasks = TwoDayTasks();
    CTinkoDoc doc;
    for (const CTask& t : tasks)
        doc.AddTask(t);

    std::vector<Ring> rang, expected;
    std::int64_t now = start;
    std::mutex lock;
    RecordingTarget target([&](const RecordingTarget::Message& m) {
        if (m.kind == RecordingTarget::started) {
            std::lock_guard guard(lock);
            rang.push_back({now, m.sequence->GetLength()});
        }
    });
    CTinkoAlarm alarm(&doc, target.Token(), Devices());
    std::optional<ScopedTz> tokyo;
    CTime last(0);  // the reference's own memory
    for (; now < start + 48 * 3600; ++now) {
        if (now == zoneChange)
            tokyo.emplace("Asia/Tokyo");
        g_now = now;
        for (int tenth = 0; tenth < 10; ++tenth)
            alarm.MonitorPass(doc);
        for (const CTask& t : tasks)
            if (IsDueAt(t, CTime(now), last))
                expected.push_back({now, t.m_nLength});
    }
    ASSERT_TRUE(WaitUntil([&] { return target.Count(RecordingTarget::finished) == rang.size(); }));

    EXPECT_EQ(rang, expected) << "rang:     " << Show(rang) << "\nexpected: " << Show(expected);
    // What the rule names, seen from the tasks: the shadowed, disabled,
    // dayless and past ones never ring; the others once per day they name
    // inside the two days, read in the zone of the moment (the task times
    // are 2024-01-15 GMT: nine hours later on Tokyo's clock).
    std::vector<int> count(tasks.size());
    for (const Ring& r : expected)
        ++count[static_cast<std::size_t>(r.task)];
    EXPECT_EQ(count, (std::vector<int>{2, 0, 2, 2, 1, 0, 0, 2, 2, 2, 2, 1, 1, 1, 0, 1, 1, 0}));
}

TEST_F(AlarmTest, TwoDaysOnTheMonitorsOwnWakesRingWhatTheRuleNamesAndTellWhatSleepPassedOver) {
    // The same two days, the same tasks, but the monitor passes only when it
    // asks to (at the second its pass answered, or every tenth while a window
    // is near), and the clock does what clocks do: the machine sleeps through
    // mornings and a night, the clock is set forward over midnight and into a
    // window, and back over a window that rang. After a sleep or a step the
    // monitor passes at once (its timer fires or is cancelled), and so after
    // a zone change (its watch on the zone file). The reference asks the rule
    // every second the clock shows; an alarm whose whole window fell inside a
    // sleep or a step forward must be told, with its instant, and nothing else.
    ScopedTz london("Europe/London");
    const std::int64_t start = LocalTime(2024, 3, 30, 0, 0, 0).GetTime();
    const std::int64_t end = start + 48 * 3600;
    const std::int64_t zoneChange = start + 36 * 3600;
    const std::vector<CTask> tasks = TwoDayTasks();
    struct Jump {
        std::int64_t at, to;
    };
    const Jump jumps[] = {
        {LocalTime(2024, 3, 30, 7, 0, 0).GetTime(), LocalTime(2024, 3, 30, 9, 20, 0).GetTime()},     // a morning asleep
        {LocalTime(2024, 3, 30, 23, 59, 50).GetTime(), LocalTime(2024, 3, 31, 0, 0, 20).GetTime()},  // over midnight
        {LocalTime(2024, 3, 31, 7, 30, 4).GetTime(), LocalTime(2024, 3, 31, 7, 30, 7).GetTime()},    // into a window
        {LocalTime(2024, 3, 31, 9, 15, 30).GetTime(), LocalTime(2024, 3, 31, 9, 14, 0).GetTime()},   // back over one
        {zoneChange + 3600, zoneChange + 9 * 3600},                                                  // a night in Tokyo
    };
    CTinkoDoc doc;
    for (const CTask& t : tasks)
        doc.AddTask(t);

    std::vector<Ring> rang, expected, told, passedOver;
    std::int64_t now = start;
    std::mutex lock;
    RecordingTarget target([&](const RecordingTarget::Message& m) {
        std::lock_guard guard(lock);
        if (m.kind == RecordingTarget::started)
            rang.push_back({now, m.sequence->GetLength()});
        for (const SMissedAlarm& a : m.alarms)
            told.push_back({a.due, std::stoi(a.name)});
    });
    CTinkoAlarm alarm(&doc, target.Token(), Devices());
    // Is a window near now (the rule's own instants)? From a second before it
    // to the pass that finds it over; passes elsewhere wake the machine for
    // nothing.
    const auto nearAny = [&](std::int64_t t) {
        for (const CTask& task : tasks) {
            SAlarmDate date;
            CTime instant;
            if (task.m_bEnable != 0 && AlarmDateOf(task, CTime(t), date) && AlarmInstantOn(task, date, instant) &&
                instant.GetTime() - 1 <= t && t <= instant.GetTime() + 4)
                return true;
        }
        return false;
    };
    // The windows that start in (from, to - 3]: each one's first second,
    // found by asking the rule afresh, with no memory, second by second.
    const auto windowsWithin = [&](std::int64_t from, std::int64_t to) {
        for (std::int64_t t = from + 1; t + 2 < to; ++t)
            for (const CTask& task : tasks) {
                CTime none(0), noneBefore(0);
                if (IsDueAt(task, CTime(t), none) && !IsDueAt(task, CTime(t - 1), noneBefore))
                    passedOver.push_back({t, task.m_nLength});
            }
    };

    std::optional<ScopedTz> tokyo;
    CTime last(0);                // the reference's own memory
    std::int64_t wakeAt = start;  // what the monitor's last pass answered
    std::int64_t lastPass = start - 1;
    bool woken = true;  // a timer fired or was cancelled, or the zone changed
    int passes = 0, idlePasses = 0;
    std::size_t nextJump = 0;
    while (now < end) {
        if (nextJump < std::size(jumps) && now == jumps[nextJump].at) {
            if (jumps[nextJump].to > now)
                windowsWithin(now, jumps[nextJump].to);
            now = jumps[nextJump++].to;
            woken = true;
        }
        if (now == zoneChange) {
            tokyo.emplace("Asia/Tokyo");
            woken = true;
        }
        g_now = now;
        for (int tenth = 0; tenth < 10 && (woken || now >= wakeAt || wakeAt <= lastPass); ++tenth) {
            wakeAt = alarm.MonitorPass(doc);
            lastPass = now;
            woken = false;
            ++passes;
            idlePasses += !nearAny(now);
        }
        for (const CTask& t : tasks)
            if (IsDueAt(t, CTime(now), last))
                expected.push_back({now, t.m_nLength});
        ++now;
    }
    ASSERT_TRUE(WaitUntil([&] { return target.Count(RecordingTarget::finished) == rang.size(); }));

    EXPECT_EQ(rang, expected) << "rang:     " << Show(rang) << "\nexpected: " << Show(expected);
    EXPECT_EQ(told, passedOver) << "told:     " << Show(told) << "\nexpected: " << Show(passedOver);
    // The fixture shows the fault: both mornings, both sides of midnight and
    // Sunday evening in Tokyo lie inside a sleep or a step.
    EXPECT_GE(passedOver.size(), 8u) << Show(passedOver);
    // Outside the windows the monitor passes only at a new date (three), after
    // a jump and at the zone change: never by the tenth.
    EXPECT_LE(idlePasses, static_cast<int>(std::size(jumps)) + 3 + 1) << "of " << passes << " passes";
}

TEST_F(AlarmTest, ZoneChangeIsSeenWithinASecond) {
    // A task set in summer at 10:00 UTC: London reads it as 11:00 and builds
    // its instant as standard time, 11:00 UTC; Tokyo, with no summer time,
    // 10:00 UTC. The date is the same in both, so only the zone tells.
    CTask t = Weekly(0, 0, 0);
    t.m_timeAlarm = CTime(1719828000);  // 2024-07-01 10:00:00 UTC
    CTinkoDoc doc;
    doc.AddTask(t);
    CTinkoAlarm alarm(&doc, m_target.Token(), Devices());
    const std::int64_t tenUtc = 1720000800;  // 2024-07-03 10:00:00 UTC
    {
        ScopedTz london("Europe/London");
        g_now = tenUtc - 2;
        alarm.MonitorPass(doc);
    }
    ScopedTz tokyo("Asia/Tokyo");
    g_now = tenUtc;
    alarm.MonitorPass(doc);
    EXPECT_EQ(TheLog().Of(Event::Started).size(), 1u);
    ASSERT_TRUE(TheLog().WaitCount(Event::Finished, 1));
}

TEST(ZoneWatch, SeesTheZoneFileReplacedOrRewrittenAndNothingElse) {
    // As on a system: the zone file is a link into a folder of zones.
    TempDir dir;
    namespace fs = std::filesystem;
    fs::create_directories(dir.Path() / "zones");
    dir.Write("zones/Tokyo", "TZif tokyo");
    dir.Write("zones/London", "TZif london");
    fs::create_symlink(dir.Path() / "zones" / "Tokyo", dir.Path() / "localtime");
    CZoneWatch watch(dir.File("localtime"));
    ASSERT_TRUE(watch.Working());
    EXPECT_FALSE(watch.Touched());

    dir.Write("hosts", "127.0.0.1 localhost\n");  // another file in the folder
    EXPECT_FALSE(watch.Touched()) << "a change to another file counts";

    // The zone changes: a new link is made and renamed over the old one.
    fs::create_symlink(dir.Path() / "zones" / "London", dir.Path() / "localtime.new");
    fs::rename(dir.Path() / "localtime.new", dir.Path() / "localtime");
    EXPECT_TRUE(watch.Touched()) << "the link was replaced";
    EXPECT_FALSE(watch.Touched()) << "one change is told once";

    // New rules for the zone it names now, rewritten in place.
    watch.WatchTarget();
    std::ofstream(dir.File("zones/London"), std::ios::app) << " 2025 rules";
    EXPECT_TRUE(watch.Touched()) << "the zone's file was rewritten";
    EXPECT_FALSE(watch.Touched());
}
