#pragma once
// A message target for the sound tests: counts ended sequences and "sound
// unavailable" reports, and lets a test wait for the first end.

#include "alarm/MessageTarget.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

class FinishRecorder : public IMessageTarget {
public:
    void PostBeepStarted(std::shared_ptr<CBeepSequence>, int) override {}
    void PostBeepFinished(std::shared_ptr<CBeepSequence>) override
    {
        std::lock_guard lock(m_lock);
        ++m_finished;
        m_cv.notify_all();
    }
    void PostSoundUnavailable() override
    {
        std::lock_guard lock(m_lock);
        ++m_unavailable;
    }
    bool WaitFinished(std::chrono::steady_clock::duration limit)
    {
        std::unique_lock lock(m_lock);
        return m_cv.wait_for(lock, limit, [&] { return m_finished > 0; });
    }
    int Unavailable()
    {
        std::lock_guard lock(m_lock);
        return m_unavailable;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_cv;
    int m_finished = 0;
    int m_unavailable = 0;
};
