#pragma once
// The alarm engine: the monitor thread that asks the alarm rule about every
// task ten times a second, and beep sequences, each on a thread of its own.

#include "alarm/BeepSequence.h"
#include "alarm/MessageTarget.h"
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

// The view every engine instance reports to and whose task list the monitor
// watches (g_pView). Set by the constructor that takes the view; detached by
// the view when it is destroyed. Once DetachView has returned, no engine
// thread touches the target again: later messages are dropped.
void AttachView(CTinkoDoc* pDoc, IMessageTarget* pTarget);
void DetachView();

// The clock the engine reads and the outputs its beeps sound through, handed
// to it at construction. An empty clock is the system clock; with no outputs
// every tone is silence that keeps time.
struct CAlarmDevices {
    std::function<CTime()> clock;
    ToneOutputFactory tones;
};

// How long the monitor sleeps after a pass, the wall clock reading realtimeNs
// (nanoseconds since 1970): until the next tenth of the second, so that the
// first pass of a second comes just after it begins. Never more than 100 ms,
// whatever the clock does.
std::chrono::nanoseconds TimeToNextTenth(std::int64_t realtimeNs) noexcept;

class CZoneWatch;

class CTinkoAlarm {
public:
    explicit CTinkoAlarm(CAlarmDevices devices = {});  // the editor's: plays Test sounds only
    // The view's: binds g_pView.
    CTinkoAlarm(CTinkoDoc* pDoc, IMessageTarget* pView, CAlarmDevices devices = {});
    // Stops a monitor that still runs (and waits for it), as it reads this
    // object; beep sequences play on.
    virtual ~CTinkoAlarm();
    CTinkoAlarm(const CTinkoAlarm&) = delete;
    CTinkoAlarm& operator=(const CTinkoAlarm&) = delete;

    // Starts the monitor thread (once; later calls do nothing). When the
    // thread cannot be started no alarm rings; nothing is reported.
    void StartMonitor();
    // Sets the stop flag and waits until the monitor thread has ended.
    void StopMonitor();
    void StartBeep(int nPitch, int nCount, int nLength, int nInterval, int nTest);
    // The alarm rule for task nIndex at the current time. Throws
    // CInvalidArgException when there is no such task (or no task list).
    bool IsDue(int nIndex);

    std::shared_ptr<CBeepSequence> GetLastSequence() const;  // m_hBeepThread

    // One pass of the monitor over the task list, as the monitor thread runs
    // it every 100 ms. Only one thread at a time may run passes.
    void MonitorPass(CTinkoDoc& doc);

private:
    void MonitorLoop();
    // Runs detached, so it owns its copy of the factory.
    static void PlayBeep(std::shared_ptr<CBeepSequence> sequence, ToneOutputFactory tones);
    CTime Now() const;
    void AskRule(CTinkoDoc& doc, int nIndex);
    bool ZoneChanged();
    void WatchZoneFile();
    void Rebuild(CTinkoDoc& doc, std::uint64_t version, std::int64_t now);

    // What the monitor worked out from the list, so that a pass with no
    // window near costs one clock read and a few comparisons. Worked out
    // again when the list (its version), the local date or the time zone
    // changes, or the clock goes back.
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
        std::int64_t dateCheckFrom = 0;                   // the local date cannot change before this second
        std::vector<std::pair<std::int64_t, int>> order;  // (instant, index), by instant
        std::size_t next = 0;                             // first in order whose window is not over
        std::vector<int> near;                            // scratch: indexes near their window
    };
    SWindows m_windows;

    std::atomic<std::int32_t> m_bStop{0};
    std::shared_ptr<CBeepSequence> m_hBeepThread;
    std::int32_t m_nLength = 0;
    std::int32_t m_nInterval = 0;
    std::int32_t m_nCount = 0;
    std::int32_t m_nPitch = 0;
    CTime m_timeLast;

    mutable std::mutex m_lock;  // m_hBeepThread and the four values, read from any thread
    std::mutex m_monitorLock;   // StartMonitor / StopMonitor from several threads
    std::thread m_monitor;
    CTask m_task;  // the monitor's reused copy
    // The local time zone when TZ is unset, watched for changes.
    const std::string m_strZoneFile = "/etc/localtime";
    const CAlarmDevices m_devices;
};
