#include "alarm/TinkoAlarm.h"

#include "alarm/AlarmRule.h"
#include "alarm/PitchScale.h"
#include "platform/Exceptions.h"
#include "platform/ToneOutput.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <system_error>

namespace {

// g_pView: the task list and the message target of the view. Never destroyed,
// because detached beep threads may post while the process runs its exit
// handlers. Posting holds the lock, so DetachView returns only when no post
// is in progress and none will reach the target again.
struct ViewBinding {
    std::mutex lock;
    CTinkoDoc* pDoc = nullptr;
    IMessageTarget* pTarget = nullptr;
    bool bSoundReported = false;
};

ViewBinding& Binding()
{
    static ViewBinding* binding = new ViewBinding;
    return *binding;
}

std::atomic<AlarmClock> g_clock{nullptr};

CTime Now() noexcept
{
    const AlarmClock clock = g_clock.load(std::memory_order_acquire);
    return clock ? clock() : CTime::GetCurrentTime();
}

CTinkoDoc* BoundDoc()
{
    ViewBinding& b = Binding();
    std::lock_guard lock(b.lock);
    return b.pDoc;
}

// A failed post is ignored, as a failed PostMessage would be.
template <typename F>
void Post(F&& post) noexcept
{
    ViewBinding& b = Binding();
    std::lock_guard lock(b.lock);
    if (b.pTarget == nullptr)
        return;
    try {
        post(*b.pTarget);
    } catch (...) {
    }
}

void ReportSoundUnavailable() noexcept
{
    ViewBinding& b = Binding();
    std::lock_guard lock(b.lock);
    if (b.bSoundReported || b.pTarget == nullptr)
        return;
    b.bSoundReported = true;
    try {
        b.pTarget->PostSoundUnavailable();
    } catch (...) {
    }
}

void NameThisThread(const char* name) noexcept
{
    pthread_setname_np(pthread_self(), name);
}

}  // namespace

void AttachView(CTinkoDoc* pDoc, IMessageTarget* pTarget)
{
    ViewBinding& b = Binding();
    std::lock_guard lock(b.lock);
    b.pDoc = pDoc;
    b.pTarget = pTarget;
}

void DetachView()
{
    AttachView(nullptr, nullptr);
}

void SetAlarmClock(AlarmClock clock) noexcept
{
    g_clock.store(clock, std::memory_order_release);
}

CTinkoAlarm::CTinkoAlarm() = default;

CTinkoAlarm::CTinkoAlarm(CTinkoDoc* pDoc, IMessageTarget* pView)
{
    AttachView(pDoc, pView);
}

CTinkoAlarm::~CTinkoAlarm()
{
    StopMonitor();
}

void CTinkoAlarm::StartMonitor()
{
    std::lock_guard lock(m_monitorLock);
    if (m_monitor.joinable())
        return;
    try {
        m_monitor = std::thread([this] { MonitorLoop(); });
    } catch (const std::system_error&) {
        // No monitor: no alarm rings while the program runs.
    }
}

void CTinkoAlarm::StopMonitor()
{
    m_bStop.store(1, std::memory_order_release);
    std::lock_guard lock(m_monitorLock);
    if (m_monitor.joinable() && m_monitor.get_id() != std::this_thread::get_id())
        m_monitor.join();
}

void CTinkoAlarm::MonitorLoop()
{
    NameThisThread("tinko-monitor");
    CTinkoDoc* pDoc = BoundDoc();
    if (m_bStop.load(std::memory_order_acquire) != 0)
        return;
    for (;;) {
        if (pDoc)
            MonitorPass(*pDoc);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (m_bStop.load(std::memory_order_acquire) != 0)
            return;
    }
}

void CTinkoAlarm::MonitorPass(CTinkoDoc& doc)
{
    // The count is read again before every step, so a task added or removed
    // is seen from the next read on. One copy serves the rule and the sound.
    for (int i = 0; i < doc.GetTaskCount(); ++i) {
        try {
            doc.GetTask(i, m_task);
            if (!IsDueAt(m_task, Now(), m_timeLast))
                continue;
            StartBeep(m_task.m_nPitch, m_task.m_nCount, m_task.m_nLength, m_task.m_nInterval, 0);
        } catch (...) {
            // The task vanished under us (CInvalidArgException), or memory ran
            // out: not due; the pass goes on.
        }
    }
}

bool CTinkoAlarm::IsDue(int nIndex)
{
    CTinkoDoc* pDoc = BoundDoc();
    if (pDoc == nullptr)
        throw CInvalidArgException();
    const CTask task = pDoc->GetTask(nIndex);
    return IsDueAt(task, Now(), m_timeLast);
}

void CTinkoAlarm::StartBeep(int nPitch, int nCount, int nLength, int nInterval, int nTest)
{
    auto sequence = std::make_shared<CBeepSequence>(nPitch, nCount, nLength, nInterval, nTest);
    {
        std::lock_guard lock(m_lock);
        m_nPitch = nPitch;
        m_nCount = nCount;
        m_nLength = nLength;
        m_nInterval = nInterval;
    }
    try {
        std::thread(PlayBeep, sequence).detach();
    } catch (const std::system_error&) {
        sequence.reset();  // announced with no handle; no WM_BEEP_FINISHED follows
    }
    {
        std::lock_guard lock(m_lock);
        m_hBeepThread = sequence;
    }
    Post([&](IMessageTarget& t) { t.PostBeepStarted(sequence, nTest); });
    if (sequence)
        sequence->MarkAnnounced();
}

std::shared_ptr<CBeepSequence> CTinkoAlarm::GetLastSequence() const
{
    std::lock_guard lock(m_lock);
    return m_hBeepThread;
}

void CTinkoAlarm::PlayBeep(std::shared_ptr<CBeepSequence> sequence)
{
    NameThisThread("tinko-beep");
    const std::atomic<bool>& stop = sequence->m_bStop;
    try {
        const std::uint32_t hz = PitchToFrequency(sequence->m_nPitch);
        // A negative length or pause (only a damaged task file holds one) is
        // taken as 0, not as the near-endless wait it would be unsigned.
        const int length = std::max(0, sequence->m_nLength);
        const int interval = std::max(0, sequence->m_nInterval);
        std::unique_ptr<IToneOutput> out = MakeToneOutput();

        // Each tone starts on the sequence's own clock, so a slow device open
        // does not stretch the sequence: it lasts count x (length + pause).
        const auto step = std::chrono::milliseconds(static_cast<std::int64_t>(length) + interval);
        auto next = std::chrono::steady_clock::now();
        for (int i = 0; i < sequence->m_nCount; ++i) {
            if (stop.load(std::memory_order_acquire))
                break;
            const bool sounded = out->Tone(hz, length, stop);
            if (stop.load(std::memory_order_acquire))
                break;
            if (!sounded && length > 0)
                ReportSoundUnavailable();
            next += step;
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(next - std::chrono::steady_clock::now());
            out->Pause(static_cast<int>(std::max<std::int64_t>(0, left.count())), stop);
        }
        if (stop.load(std::memory_order_acquire)) {
            out->Silence();
            return;
        }
    } catch (...) {
        // The sequence cannot go on (no memory for its output): it ends here.
    }
    sequence->WaitAnnounced();
    if (sequence->MarkEnded())
        Post([&](IMessageTarget& t) { t.PostBeepFinished(sequence); });
}
