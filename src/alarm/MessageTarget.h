// SPDX-License-Identifier: MIT
#pragma once
// The engine's messages to the task list view. The view implements this by
// posting events to its own thread; tests implement it with a recorder.
// Messages flow one way, from the engine to the view. Every call comes on an
// engine thread and must return at once.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CBeepSequence;

// An alarm whose whole window the clock passed over without a look from the
// monitor (the machine slept, the clock was set forward): it did not ring.
struct SMissedAlarm {
    std::string name;  // the task's name, UTF-8
    std::int64_t due;  // its alarm instant, seconds since 1970 (a CTime's value)
};

class IMessageTarget {
public:
    virtual ~IMessageTarget() = default;
    // WM_BEEP_STARTED: the sequence (the "handle") and the test flag (1 for
    // the editor's Test button, 0 for an alarm). The sequence is null when
    // its thread could not be started; no WM_BEEP_FINISHED follows then.
    virtual void PostBeepStarted(std::shared_ptr<CBeepSequence> sequence, int nTest) = 0;
    // WM_BEEP_FINISHED: the sequence ended by itself (never after Cancel).
    // Always after the same sequence's PostBeepStarted.
    virtual void PostBeepFinished(std::shared_ptr<CBeepSequence> sequence) = 0;
    // A beep found no sound device (no card, device busy): the sequences go
    // on in silence and keep their timing.
    virtual void PostSoundUnavailable() {}
    // Alarms that did not ring because the clock passed over them, in the
    // order they were due. Never empty.
    virtual void PostAlarmsMissed(std::vector<SMissedAlarm> missed) { (void)missed; }
};

// The way to one target, shared by every engine that reports to it and by
// every beep thread those engines start: a thread may outlive the target.
// The target's owner calls Detach before the target goes; from then on every
// message is dropped. A failed post is ignored, as a failed PostMessage is.
class CTargetToken {
public:
    explicit CTargetToken(IMessageTarget* pTarget) noexcept : m_pTarget(pTarget) {}
    CTargetToken(const CTargetToken&) = delete;
    CTargetToken& operator=(const CTargetToken&) = delete;

    // When it returns, no message is being delivered and none will be.
    void Detach() noexcept {
        std::lock_guard lock(m_lock);
        m_pTarget = nullptr;
    }

    void PostBeepStarted(const std::shared_ptr<CBeepSequence>& sequence, int nTest) noexcept {
        Post([&](IMessageTarget& t) { t.PostBeepStarted(sequence, nTest); });
    }
    void PostBeepFinished(const std::shared_ptr<CBeepSequence>& sequence) noexcept {
        Post([&](IMessageTarget& t) { t.PostBeepFinished(sequence); });
    }
    void PostAlarmsMissed(std::vector<SMissedAlarm> missed) noexcept {
        Post([&](IMessageTarget& t) { t.PostAlarmsMissed(std::move(missed)); });
    }
    // Delivered once through a token (the view and its editor share one)
    // until a device sounds again: the user hears of a missing device once,
    // and again of one missing after sound came back.
    void PostSoundUnavailable() noexcept {
        std::lock_guard lock(m_lock);
        if (m_bSoundReported || m_pTarget == nullptr)
            return;
        m_bSoundReported = true;
        Deliver([](IMessageTarget& t) { t.PostSoundUnavailable(); });
    }
    void SoundWorks() noexcept {
        std::lock_guard lock(m_lock);
        m_bSoundReported = false;
    }

private:
    template <typename F>
    void Post(F&& post) noexcept {
        std::lock_guard lock(m_lock);
        if (m_pTarget != nullptr)
            Deliver(post);
    }
    template <typename F>
    void Deliver(F&& post) noexcept {
        try {
            post(*m_pTarget);
        } catch (...) {
        }
    }

    std::mutex m_lock;  // held while a message is delivered
    IMessageTarget* m_pTarget;
    bool m_bSoundReported = false;
};
