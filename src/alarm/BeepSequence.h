// SPDX-License-Identifier: MIT
#pragma once
// One playing beep sequence: count tones of the pitch's frequency, each
// followed by its pause, on a thread of its own. Shared between the thread
// that plays it and whoever holds it from WM_BEEP_STARTED (the alarm notice),
// so it is released exactly once, by whichever lets go last.

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stop_token>

class CBeepSequence {
public:
    CBeepSequence(int nPitch, int nCount, int nLength, int nInterval, int nTest) noexcept;
    CBeepSequence(const CBeepSequence&) = delete;
    CBeepSequence& operator=(const CBeepSequence&) = delete;

    // Stops the sequence: the tone that sounds is cut at once, no further
    // tone follows and no WM_BEEP_FINISHED is posted. Nothing happens for a
    // sequence that has already ended. Any thread; returns at once.
    void Cancel() noexcept;
    // True once Cancel has stopped a sequence that was still playing.
    bool IsCancelled() const noexcept { return m_nState.load(std::memory_order_acquire) == kCancelled; }
    // True once the sequence has played to its end by itself.
    bool IsEnded() const noexcept { return m_nState.load(std::memory_order_acquire) == kEnded; }

    int GetPitch() const noexcept { return m_nPitch; }
    int GetCount() const noexcept { return m_nCount; }
    int GetLength() const noexcept { return m_nLength; }
    int GetInterval() const noexcept { return m_nInterval; }
    int GetTest() const noexcept { return m_nTest; }

private:
    friend class CTinkoAlarm;
    static constexpr int kPlaying = 0, kEnded = 1, kCancelled = 2;

    // The playing thread's end: true when it ended the sequence (and so may
    // post WM_BEEP_FINISHED), false when Cancel came first.
    bool MarkEnded() noexcept;
    // WM_BEEP_STARTED has been posted; the player waits for that before it
    // posts WM_BEEP_FINISHED, so the two always arrive in that order.
    void MarkAnnounced();
    void WaitAnnounced();

    const int m_nPitch, m_nCount, m_nLength, m_nInterval, m_nTest;
    std::atomic<int> m_nState{kPlaying};
    std::stop_source m_stop;  // the tone output's stop request: wakes it
    std::mutex m_lock;
    std::condition_variable m_announcedCv;
    bool m_bAnnounced = false;
};
