// SPDX-License-Identifier: MIT
#pragma once
// The alarm engine: the monitor thread, which asks the alarm rule about the
// tasks whose window is near every tenth of a second while one is, and
// otherwise sleeps until the next can be (MonitorWait.h); and beep sequences,
// each on a thread of its own.

#include "alarm/BeepSequence.h"
#include "alarm/MessageTarget.h"
#include "alarm/MonitorWait.h"
#include "platform/Time.h"
#include "platform/ToneOutput.h"
#include "tasks/TinkoDoc.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// The clock the engine reads and the outputs its beeps sound through, handed
// to it at construction. An empty clock is the system clock; with no outputs
// every tone is silence that keeps time.
struct CAlarmDevices {
    std::function<CTime()> clock;
    ToneOutputFactory tones;
};

// How long the monitor sleeps after a pass while a window is near, the wall
// clock reading realtimeNs (nanoseconds since 1970): until the next tenth of
// the second, so that the first pass of a second comes just after it begins.
// Never more than 100 ms, whatever the clock does.
std::chrono::nanoseconds TimeToNextTenth(std::int64_t realtimeNs) noexcept;

// What MonitorPass answers when only a change can make anything due (an
// empty list): the monitor sleeps until the list changes.
inline constexpr std::int64_t kNoPassNeeded = INT64_MAX;

class CZoneWatch;

class CTinkoAlarm {
public:
    // The editor's: plays Test sounds only. target: where its messages go
    // (the view's token, handed down); none: they are dropped.
    explicit CTinkoAlarm(std::shared_ptr<CTargetToken> target = {}, CAlarmDevices devices = {});
    // The view's: its monitor watches pDoc.
    CTinkoAlarm(CTinkoDoc* pDoc, std::shared_ptr<CTargetToken> target, CAlarmDevices devices = {});
    // Stops a monitor that still runs (and waits for it), as it reads this
    // object; beep sequences play on.
    ~CTinkoAlarm();
    CTinkoAlarm(const CTinkoAlarm&) = delete;
    CTinkoAlarm& operator=(const CTinkoAlarm&) = delete;

    // Starts the monitor thread (once; later calls do nothing). False when
    // the thread cannot be started: then no alarm rings, and the caller must
    // say so.
    bool StartMonitor();
    // Sets the stop flag and waits until the monitor thread has ended.
    void StopMonitor();
    void StartBeep(int nPitch, int nCount, int nLength, int nInterval, int nTest);
    // The alarm rule for task nIndex of the watched list at the current
    // time. Throws CInvalidArgException when there is no such task (or no
    // list: the editor's engine).
    bool IsDue(int nIndex);

    // The newest sequence started. Beep threads run detached; the sequence
    // is what stands for one.
    std::shared_ptr<CBeepSequence> GetLastSequence() const;

    // One pass of the monitor over the task list. Only one thread at a time
    // may run passes. Answers the wall-clock second from which the next pass
    // is needed: the start of the next window, of the next local date, or
    // (at or before now) the next tenth of a second, as a window is near.
    // A pass that finds the clock has passed over whole windows since the
    // last one without a pass in them (the machine slept, the clock was set
    // forward) tells the target which alarms were missed.
    std::int64_t MonitorPass(CTinkoDoc& doc);

private:
    void MonitorLoop();
    // The monitor's sleep until the second `at` (MonitorPass's answer).
    void SleepUntil(std::int64_t at);
    bool NeedsRebuild(bool sameList, std::int64_t now);
    bool FindNear(std::int64_t now);
    void AskNear(CTinkoDoc& doc);
    std::int64_t NextPassAt(std::int64_t now) const;
    void ReportPassedOver(CTinkoDoc& doc, std::int64_t after, std::int64_t until);
    // Runs detached, so it owns its copies of the factory and the token.
    static void PlayBeep(std::shared_ptr<CBeepSequence> sequence, ToneOutputFactory tones,
                         std::shared_ptr<CTargetToken> target);
    CTime Now() const;
    void AskRule(CTinkoDoc& doc, int nIndex);
    bool ZoneChanged();
    void WatchZoneFile();
    void Rebuild(CTinkoDoc& doc, std::uint64_t version, std::int64_t now);

    // What the monitor worked out from the list, so that it knows when the
    // next window is near and a pass costs one clock read and a few
    // comparisons. Worked out again when the list (its version), the local
    // date or the time zone changes, or the clock goes back.
    struct SWindows {
        bool valid = false;
        std::uint64_t version = 0;
        int count = 0;
        std::int64_t lastNow = 0;            // the clock at the last pass
        std::int64_t checkedSecond = 0;      // date and zone last looked at then
        std::int64_t nextStart = INT64_MIN;  // no window is near before this second
        int year = 0, month = 0, day = 0;
        bool hasTz = false;
        std::string tz;
        std::uint64_t zoneFile[5] = {};                   // the zone file: device, inode, size, mtime
        std::unique_ptr<CZoneWatch> zoneWatch;            // null or not working: look at the file every second
        bool zoneTouched = false;                         // the watch's queue was read while the monitor slept
        std::int64_t dateCheckFrom = 0;                   // the local date cannot change before this second
        std::int64_t wakeAt = kNoPassNeeded;              // what the last pass answered
        std::vector<std::pair<std::int64_t, int>> order;  // (instant, index), by instant
        std::size_t next = 0;                             // first in order whose window is not over
        std::vector<int> near;                            // scratch: indexes near their window
    };
    SWindows m_windows;

    std::atomic<std::int32_t> m_bStop{0};
    std::shared_ptr<CBeepSequence> m_pLastSequence;  // the newest sequence
    CTime m_timeLast;

    mutable std::mutex m_lock;  // m_pLastSequence, read from any thread
    std::mutex m_ruleLock;      // m_timeLast: the monitor's passes and IsDue
    std::mutex m_monitorLock;   // StartMonitor / StopMonitor from several threads
    std::thread m_monitor;
    CTask m_task;  // the monitor's reused copy
    // The local time zone when TZ is unset, watched for changes.
    const std::string m_strZoneFile = "/etc/localtime";
    CMonitorWait m_wait;
    CTinkoDoc* const m_pDoc;  // the list the monitor watches; none for the editor's
    const std::shared_ptr<CTargetToken> m_target;
    const CAlarmDevices m_devices;
};
