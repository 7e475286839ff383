#pragma once
// The alarm engine: the monitor thread that asks the alarm rule about every
// task ten times a second, and beep sequences, each on a thread of its own.

#include "alarm/BeepSequence.h"
#include "alarm/MessageTarget.h"
#include "platform/Time.h"
#include "tasks/TinkoDoc.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

// The view every engine instance reports to and whose task list the monitor
// watches (g_pView). Set by the constructor that takes the view; detached by
// the view when it is destroyed, after which posts are dropped.
void AttachView(CTinkoDoc* pDoc, IMessageTarget* pTarget);
void DetachView();

class CTinkoAlarm {
public:
    CTinkoAlarm();  // the editor's: plays Test sounds only
    CTinkoAlarm(CTinkoDoc* pDoc, IMessageTarget* pView);  // the view's: binds g_pView
    virtual ~CTinkoAlarm();
    CTinkoAlarm(const CTinkoAlarm&) = delete;
    CTinkoAlarm& operator=(const CTinkoAlarm&) = delete;

    void StartMonitor();
    // Sets the stop flag and waits until the monitor thread has ended.
    void StopMonitor();
    void StartBeep(int nPitch, int nCount, int nLength, int nInterval, int nTest);
    bool IsDue(int nIndex);

    std::shared_ptr<CBeepSequence> GetLastSequence() const;  // m_hBeepThread

private:
    void MonitorLoop();
    static void PlayBeep(std::shared_ptr<CBeepSequence> sequence);

    std::atomic<std::int32_t> m_bStop{0};
    std::shared_ptr<CBeepSequence> m_hBeepThread;
    std::int32_t m_nLength = 0;
    std::int32_t m_nInterval = 0;
    std::int32_t m_nCount = 0;
    std::int32_t m_nPitch = 0;
    CTime m_timeLast;
    std::thread m_monitor;
};
