// SPDX-License-Identifier: MIT
#include "alarm/BeepSequence.h"

#include <atomic>
#include <mutex>

// Settles how one beep sequence finishes: Cancel and MarkEnded each try to move the state out of
// kPlaying, and only the first succeeds. Separately, a flag under m_lock holds the player until
// its start is announced.
CBeepSequence::CBeepSequence(int nPitch, int nCount, int nLength, int nInterval, int nTest) noexcept
    : m_nPitch(nPitch), m_nCount(nCount), m_nLength(nLength), m_nInterval(nInterval), m_nTest(nTest) {
}

void CBeepSequence::Cancel() noexcept {
    int expected = kPlaying;
    // Whichever of Cancel and the sequence's own end comes first decides;
    // the other does nothing.
    if (m_nState.compare_exchange_strong(expected, kCancelled, std::memory_order_acq_rel))
        m_stop.request_stop();
}

bool CBeepSequence::MarkEnded() noexcept {
    int expected = kPlaying;
    return m_nState.compare_exchange_strong(expected, kEnded, std::memory_order_acq_rel);
}

void CBeepSequence::MarkAnnounced() {
    {
        std::lock_guard lock(m_lock);
        m_bAnnounced = true;
    }
    m_announcedCv.notify_all();
}

void CBeepSequence::WaitAnnounced() {
    std::unique_lock lock(m_lock);
    // The flag is tested before sleeping, so a notification sent earlier is not missed.
    m_announcedCv.wait(lock, [this] { return m_bAnnounced; });
}
