#pragma once
// One playing beep sequence: count tones of the pitch's frequency, each
// followed by its pause, on a thread of its own. Shared between the thread
// that plays it and whoever holds it from WM_BEEP_STARTED (the alarm notice),
// so it is released exactly once, by whichever lets go last.

#include <atomic>
#include <cstdint>

class CBeepSequence {
public:
    CBeepSequence(int nPitch, int nCount, int nLength, int nInterval, int nTest) noexcept;

    // Stops the sequence: the tone that sounds is cut at once, no further
    // tone follows and no WM_BEEP_FINISHED is posted. Nothing happens for a
    // sequence that has already ended. Any thread.
    void Cancel() noexcept;
    bool IsCancelled() const noexcept { return m_bCancel.load(std::memory_order_acquire); }
    bool IsEnded() const noexcept { return m_bEnded.load(std::memory_order_acquire); }

    int GetPitch() const noexcept { return m_nPitch; }
    int GetCount() const noexcept { return m_nCount; }
    int GetLength() const noexcept { return m_nLength; }
    int GetInterval() const noexcept { return m_nInterval; }
    int GetTest() const noexcept { return m_nTest; }

private:
    friend class CTinkoAlarm;
    const int m_nPitch, m_nCount, m_nLength, m_nInterval, m_nTest;
    std::atomic<bool> m_bCancel{false};
    std::atomic<bool> m_bEnded{false};
};
