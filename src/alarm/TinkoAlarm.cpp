// SPDX-License-Identifier: MIT
#include "alarm/TinkoAlarm.h"

#include "alarm/AlarmRule.h"
#include "alarm/PitchScale.h"
#include "alarm/ZoneWatch.h"
#include "platform/Env.h"
#include "platform/Exceptions.h"
#include "platform/ToneOutput.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <pthread.h>
#include <stop_token>
#include <string>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <iterator>
#include <system_error>
#include <thread>
#include <time.h>
#include <utility>
#include <vector>

namespace {

void NameThisThread(const char* name) noexcept {
    pthread_setname_np(pthread_self(), name);
}

}  // namespace

CTinkoAlarm::CTinkoAlarm(std::shared_ptr<CTargetToken> target, CAlarmDevices devices)
    : m_pDoc(nullptr), m_target(std::move(target)), m_devices(std::move(devices)) {
}

CTinkoAlarm::CTinkoAlarm(CTinkoDoc* pDoc, std::shared_ptr<CTargetToken> target, CAlarmDevices devices)
    : m_pDoc(pDoc), m_target(std::move(target)), m_devices(std::move(devices)) {
}

CTime CTinkoAlarm::Now() const {
    return m_devices.clock ? m_devices.clock() : CTime::GetCurrentTime();
}

CTinkoAlarm::~CTinkoAlarm() {
    StopMonitor();
}

bool CTinkoAlarm::StartMonitor() {
    std::lock_guard lock(m_monitorLock);
    if (m_monitor.joinable())
        return true;
    try {
        m_monitor = std::thread([this] { MonitorLoop(); });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void CTinkoAlarm::StopMonitor() {
    m_bStop.store(1, std::memory_order_release);
    m_wait.Stop();
    std::lock_guard lock(m_monitorLock);
    if (m_monitor.joinable() && m_monitor.get_id() != std::this_thread::get_id())
        m_monitor.join();
}

std::chrono::nanoseconds TimeToNextTenth(std::int64_t realtimeNs) noexcept {
    constexpr std::int64_t kTenth = 100'000'000;
    std::int64_t into = realtimeNs % kTenth;
    if (into < 0)
        into += kTenth;  // before 1970
    return std::chrono::nanoseconds(kTenth - into);
}

void CTinkoAlarm::MonitorLoop() {
    NameThisThread("tinko-monitor");
    if (m_bStop.load(std::memory_order_acquire) != 0)
        return;
    for (;;) {
        SleepUntil(m_pDoc ? MonitorPass(*m_pDoc) : kNoPassNeeded);
        if (m_bStop.load(std::memory_order_acquire) != 0)
            return;
    }
}

namespace {

std::int64_t RealtimeNs() noexcept {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

}  // namespace

void CTinkoAlarm::SleepUntil(std::int64_t at) {
    const std::int64_t nowNs = RealtimeNs();
    // A clock of the caller's (the tests') is not the one a timer runs on:
    // then, as without a timer, the monitor looks every tenth; and so when
    // the list has no wake-up of its own (no eventfd), or a task added for a
    // minute ahead would wait for the next planned wake-up.
    const int listFd = m_pDoc ? m_pDoc->GetChangeFd() : -1;
    if (m_devices.clock || !m_wait.Working() || (m_pDoc && listFd < 0)) {
        std::this_thread::sleep_for(TimeToNextTenth(nowNs));
        return;
    }
    // An hour at most: one wake-up an hour is nothing, and bounds the cost of
    // any change the wait does not see.
    constexpr std::int64_t kLongest = 3600;
    const std::int64_t nowSecond = nowNs / 1'000'000'000;
    const std::int64_t atNs =
        at <= nowSecond ? nowNs + TimeToNextTenth(nowNs).count() : std::min(at, nowSecond + kLongest) * 1'000'000'000;
    SWindows& w = m_windows;
    const bool watching = w.zoneWatch && w.zoneWatch->Working();
    switch (m_wait.Until(atNs, nowNs, listFd, watching ? w.zoneWatch->Fd() : -1)) {
    case CMonitorWait::Woke::zone:
        // Read here, or the queue would end every later wait at once.
        w.zoneTouched = w.zoneWatch->Touched() || w.zoneTouched;
        w.checkedSecond = INT64_MIN;  // the next pass looks at the zone
        break;
    case CMonitorWait::Woke::clockSet:
        w.checkedSecond = INT64_MIN;  // and at the date
        break;
    default: break;
    }
}

// How a pass stays cheap, and the monitor asleep. The rule can answer "due"
// for a task only while the clock is inside its window: its alarm instant A
// (today's, or its date's) and the two seconds after it. The monitor keeps
// every task's A, sorted, and skips the tasks whose window is not near; the
// rule itself, with its shared guard, still decides for every task that is
// near, in list order, at the moment it is asked. "Near" leaves one second of
// slack on both sides, for a clock that ticks while a pass runs. A skipped
// task would have answered "not due", so every pass has exactly the effect
// of the plain one; and while no window is near, no pass is needed at all
// until the next one is, or the date changes, or something the sleep watches.
//
// What A is depends on the task, the local date and the time zone; the monitor
// works the instants out again when the list's version, the date or the zone
// has changed, or the clock has gone back. While the version is unchanged,
// index i is still the task it was, and the count is the one it was; once it
// changes mid-pass, the rest of the pass reads the list as the plain one does.

namespace {

bool Near(std::int64_t instant, std::int64_t now) noexcept {
    return instant - 1 <= now && now <= instant + 3;
}

bool LocalFields(std::int64_t t, std::tm& tm) noexcept {
    const std::time_t tt = static_cast<std::time_t>(t);
    return localtime_r(&tt, &tm) != nullptr;
}

// The first second of the local date after today's (today: now's fields).
// Where that cannot be told for sure (a zone that skips midnight, or an odd
// offset change), a minute from now, when the date is looked at again.
std::int64_t NextDateAt(std::int64_t now, const std::tm& today) noexcept {
    std::tm next{};
    next.tm_year = today.tm_year;
    next.tm_mon = today.tm_mon;
    next.tm_mday = today.tm_mday + 1;
    next.tm_isdst = -1;
    const std::time_t t = std::mktime(&next);
    std::tm at, before;
    if (t != static_cast<std::time_t>(-1) && t > now && LocalFields(t, at) && LocalFields(t - 1, before) &&
        at.tm_mday != today.tm_mday && before.tm_mday == today.tm_mday && before.tm_mon == today.tm_mon)
        return t;
    return now + 60;
}

// What decides the local zone: TZ, and when it is unset or empty the zone
// file (replaced, re-linked or rewritten when the system's zone changes).
void ZoneSignature(const std::string& zoneFile, bool& hasTz, std::string& tz, std::uint64_t (&file)[5]) {
    const char* env = std::getenv("TZ");
    hasTz = env != nullptr;
    tz = env ? env : "";
    struct stat st {};
    if (stat(zoneFile.c_str(), &st) != 0)
        st = {};
    file[0] = st.st_dev;
    file[1] = st.st_ino;
    file[2] = static_cast<std::uint64_t>(st.st_size);
    file[3] = static_cast<std::uint64_t>(st.st_mtim.tv_sec);
    file[4] = static_cast<std::uint64_t>(st.st_mtim.tv_nsec);
}

}  // namespace

bool CTinkoAlarm::ZoneChanged() {
    SWindows& w = m_windows;
    const CEnvReadLock envLock;
    const char* env = std::getenv("TZ");
    if ((env != nullptr) != w.hasTz || (env != nullptr && w.tz != env))
        return true;
    if (w.zoneWatch && w.zoneWatch->Working()) {
        const bool touched = w.zoneWatch->Touched() || std::exchange(w.zoneTouched, false);
        if (!touched)
            return false;
    }
    bool hasTz;
    std::string tz;
    std::uint64_t file[5];
    ZoneSignature(m_strZoneFile, hasTz, tz, file);
    return !std::equal(std::begin(file), std::end(file), std::begin(w.zoneFile));
}

void CTinkoAlarm::WatchZoneFile() {
    SWindows& w = m_windows;
    w.zoneTouched = false;  // the file is looked at now
    if (w.zoneWatch) {
        w.zoneWatch->WatchTarget();
        return;
    }
    try {
        w.zoneWatch = std::make_unique<CZoneWatch>(m_strZoneFile);
    } catch (const std::bad_alloc&) {
        w.zoneWatch.reset();
    }
}

void CTinkoAlarm::Rebuild(CTinkoDoc& doc, std::uint64_t version, std::int64_t now) {
    SWindows& w = m_windows;
    w.valid = false;
    WatchZoneFile();
    // tzset, getenv and the rule's mktime read the environment.
    const CEnvReadLock env;
    tzset();  // localtime_r alone would not see a new zone
    ZoneSignature(m_strZoneFile, w.hasTz, w.tz, w.zoneFile);
    std::tm today{};
    const bool todayOk = LocalFields(now, today);
    w.year = todayOk ? today.tm_year : -1;
    w.month = todayOk ? today.tm_mon : -1;
    w.day = todayOk ? today.tm_mday : -1;
    w.dateCheckFrom = todayOk ? NextDateAt(now, today) : now + 60;

    w.version = version;
    w.count = doc.GetTaskCount();
    w.order.clear();
    for (int i = 0; i < w.count; ++i) {
        try {
            doc.GetTask(i, m_task);
        } catch (const CInvalidArgException&) {
            break;  // the list changed under us: the version tells the next pass
        }
        // The instant the rule works out for this task today.
        SAlarmDate date;
        CTime instant;
        if (m_task.m_bEnable == 0 || !AlarmDateOf(m_task, CTime(now), date) || !AlarmInstantOn(m_task, date, instant))
            continue;
        w.order.emplace_back(instant.GetTime(), i);
    }
    std::sort(w.order.begin(), w.order.end());
    w.next = 0;
    w.nextStart = INT64_MIN;
    w.lastNow = now;
    w.checkedSecond = now;
    w.valid = true;
}

bool CTinkoAlarm::NeedsRebuild(bool sameList, std::int64_t now) {
    SWindows& w = m_windows;
    if (!sameList || now < w.lastNow)
        return true;
    if (now == w.checkedSecond)
        return false;
    // Once per second at most: the time zone and the local date.
    w.checkedSecond = now;
    if (ZoneChanged())
        return true;
    std::tm tm;
    if (now < w.dateCheckFrom)
        return false;
    const CEnvReadLock env;  // localtime_r and NextDateAt's mktime read TZ
    if (!LocalFields(now, tm) || tm.tm_year != w.year || tm.tm_mon != w.month || tm.tm_mday != w.day)
        return true;
    w.dateCheckFrom = NextDateAt(now, tm);
    return false;
}

std::int64_t CTinkoAlarm::MonitorPass(CTinkoDoc& doc) {
    SWindows& w = m_windows;
    const std::uint64_t version = doc.GetVersion();
    const bool sameList = w.valid && version == w.version;
    // An empty list: the count is 0 and nothing is asked.
    if ((sameList ? w.count : doc.GetTaskCount()) == 0)
        return w.wakeAt = kNoPassNeeded;

    const std::int64_t now = Now().GetTime();
    // Later than the last pass asked, by more than a window: whole windows
    // may have gone by unseen.
    if (w.valid && now - w.lastNow >= 3 && now - 3 >= w.wakeAt)
        ReportPassedOver(doc, w.lastNow, now);
    const bool rebuild = NeedsRebuild(sameList, now);
    w.lastNow = now;
    if (rebuild) {
        try {
            Rebuild(doc, version, now);
        } catch (...) {
            w.valid = false;  // no memory: this pass asks about every task
        }
    }
    if (w.valid && !FindNear(now))
        return w.wakeAt = NextPassAt(now);
    AskNear(doc);
    return w.wakeAt = now;
}

// True when a task's window is near now; w.near then lists them.
bool CTinkoAlarm::FindNear(std::int64_t now) {
    SWindows& w = m_windows;
    if (now < w.nextStart)
        return false;
    while (w.next < w.order.size() && w.order[w.next].first + 3 < now)
        ++w.next;  // windows that are over
    w.nextStart = w.next == w.order.size() ? INT64_MAX : w.order[w.next].first - 1;
    if (now < w.nextStart)
        return false;
    w.near.clear();
    for (std::size_t k = w.next; k < w.order.size() && w.order[k].first - 1 <= now; ++k)
        if (Near(w.order[k].first, now))
            w.near.push_back(w.order[k].second);
    std::sort(w.near.begin(), w.near.end());
    return true;
}

std::int64_t CTinkoAlarm::NextPassAt(std::int64_t now) const {
    const SWindows& w = m_windows;
    std::int64_t at = std::min(w.nextStart, w.dateCheckFrom);
    if (!w.zoneWatch || !w.zoneWatch->Working())
        at = std::min(at, now + 1);  // nothing tells of a new zone: look each second
    return at;
}

// The count is read again before every step, so a task added or removed is
// seen from the next read on. While the list is the one the windows were
// worked out from, only the tasks near their window are asked.
void CTinkoAlarm::AskNear(CTinkoDoc& doc) {
    const SWindows& w = m_windows;
    std::size_t c = 0;
    int i = 0;
    for (;;) {
        if (w.valid && doc.GetVersion() == w.version) {
            while (c < w.near.size() && w.near[c] < i)
                ++c;
            if (c == w.near.size())
                break;  // no task from i on is near its window
            AskRule(doc, w.near[c]);
            i = w.near[c] + 1;
        } else {
            if (i >= doc.GetTaskCount())
                break;
            AskRule(doc, i);
            ++i;
        }
    }
}

void CTinkoAlarm::ReportPassedOver(CTinkoDoc& doc, std::int64_t after, std::int64_t until) {
    if (!m_target)
        return;
    struct SFound {
        std::int64_t due;
        int index;
        std::string name;
    };
    std::vector<SFound> found;
    std::vector<CTime> instants;
    try {
        const CEnvReadLock env;  // mktime and localtime read TZ
        tzset();
        for (int i = 0; i < doc.GetTaskCount(); ++i) {
            doc.GetTask(i, m_task);
            instants.clear();
            PassedOverInstants(m_task, CTime(after), CTime(until), instants);
            for (const CTime& t : instants)
                found.push_back({t.GetTime(), i, m_task.m_strName});
        }
    } catch (...) {
        // A task gone under us, or no memory: what was found is told.
    }
    if (found.empty())
        return;
    std::stable_sort(found.begin(), found.end(), [](const SFound& a, const SFound& b) { return a.due < b.due; });
    std::vector<SMissedAlarm> missed;
    try {
        for (SFound& f : found)
            missed.push_back({std::move(f.name), f.due});
    } catch (...) {
        return;
    }
    m_target->PostAlarmsMissed(std::move(missed));
}

void CTinkoAlarm::AskRule(CTinkoDoc& doc, int nIndex) {
    // One copy serves the rule and the sound.
    try {
        doc.GetTask(nIndex, m_task);
        bool due;
        {
            const CEnvReadLock env;  // the rule's mktime reads TZ
            std::lock_guard lock(m_ruleLock);
            due = IsDueAt(m_task, Now(), m_timeLast);
        }
        if (due)
            StartBeep(m_task.m_nPitch, m_task.m_nCount, m_task.m_nLength, m_task.m_nInterval, 0);
    } catch (...) {
        // The task vanished under us (CInvalidArgException), or memory ran
        // out: not due; the pass goes on.
    }
}

bool CTinkoAlarm::IsDue(int nIndex) {
    if (m_pDoc == nullptr)
        throw CInvalidArgException();
    const CTask task = m_pDoc->GetTask(nIndex);
    const CEnvReadLock env;
    std::lock_guard lock(m_ruleLock);
    return IsDueAt(task, Now(), m_timeLast);
}

void CTinkoAlarm::StartBeep(int nPitch, int nCount, int nLength, int nInterval, int nTest) {
    // The sequence plays its own copy of the values.
    std::shared_ptr<CBeepSequence> sequence =
        std::make_shared<CBeepSequence>(nPitch, nCount, nLength, nInterval, nTest);
    try {
        std::thread(PlayBeep, sequence, m_devices.tones, m_target).detach();
    } catch (const std::system_error&) {
        sequence.reset();  // announced with no handle; no WM_BEEP_FINISHED follows
    }
    {
        std::lock_guard lock(m_lock);
        m_pLastSequence = sequence;
    }
    if (m_target)
        m_target->PostBeepStarted(sequence, nTest);
    if (sequence)
        sequence->MarkAnnounced();
}

std::shared_ptr<CBeepSequence> CTinkoAlarm::GetLastSequence() const {
    std::lock_guard lock(m_lock);
    return m_pLastSequence;
}

void CTinkoAlarm::PlayBeep(std::shared_ptr<CBeepSequence> sequence, ToneOutputFactory tones,
                           std::shared_ptr<CTargetToken> target) {
    NameThisThread("tinko-beep");
    const std::stop_token stop = sequence->m_stop.get_token();
    try {
        // A negative length or pause (only a damaged task file holds one) is
        // taken as 0, not as the near-endless wait it would be unsigned.
        const SBeepTones beeps{PitchToFrequency(sequence->m_nPitch), sequence->m_nCount,
                               std::max(0, sequence->m_nLength), std::max(0, sequence->m_nInterval)};
        std::unique_ptr<IToneOutput> out = tones ? tones() : nullptr;
        if (!out)
            out = std::make_unique<CSilentToneOutput>();
        // The output keeps the sequence's time: count x (length + pause).
        out->Play(beeps, stop, [&](bool sounded) {
            if (sounded && target)
                target->SoundWorks();
            else if (beeps.length > 0 && target)
                target->PostSoundUnavailable();
        });
        if (stop.stop_requested())
            return;
    } catch (...) {
        // The sequence cannot go on (no memory for its output): it ends here.
    }
    sequence->WaitAnnounced();
    if (sequence->MarkEnded() && target)
        target->PostBeepFinished(sequence);
}
