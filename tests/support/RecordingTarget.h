// SPDX-License-Identifier: MIT
#pragma once
// Stands in for the view: records the engine's messages in the order they
// come and lets a test wait for them. The engine calls it on its threads.
// Engines reach it through Token(), which it detaches when it goes, as the
// view does.

#include "alarm/MessageTarget.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class RecordingTarget : public IMessageTarget {
public:
    enum Kind { started, finished, soundUnavailable, missed };
    struct Message {
        Kind kind;
        std::shared_ptr<CBeepSequence> sequence;
        int nTest = 0;
        std::vector<SMissedAlarm> alarms{};  // missed only
    };

    RecordingTarget() = default;
    // onMessage runs on the engine's thread with each message, before it is
    // recorded (a test may act at that moment, or log it beside other events).
    explicit RecordingTarget(std::function<void(const Message&)> onMessage) : m_onMessage(std::move(onMessage)) {}
    ~RecordingTarget() override { m_token->Detach(); }
    RecordingTarget(const RecordingTarget&) = delete;
    RecordingTarget& operator=(const RecordingTarget&) = delete;

    const std::shared_ptr<CTargetToken>& Token() const { return m_token; }

    void PostBeepStarted(std::shared_ptr<CBeepSequence> sequence, int nTest) override {
        Add({started, std::move(sequence), nTest});
    }
    void PostBeepFinished(std::shared_ptr<CBeepSequence> sequence) override { Add({finished, std::move(sequence)}); }
    void PostSoundUnavailable() override { Add({soundUnavailable, nullptr}); }
    void PostAlarmsMissed(std::vector<SMissedAlarm> alarms) override { Add({missed, nullptr, 0, std::move(alarms)}); }

    std::vector<Message> Of(Kind kind) const {
        std::lock_guard lock(m_lock);
        std::vector<Message> out;
        for (const Message& m : m_messages)
            if (m.kind == kind)
                out.push_back(m);
        return out;
    }
    std::size_t Count(Kind kind) const { return Of(kind).size(); }
    // Waits until n messages of the kind have come (at most limit).
    bool WaitCount(Kind kind, std::size_t n, std::chrono::steady_clock::duration limit) {
        std::unique_lock lock(m_lock);
        return m_cv.wait_for(lock, limit, [&] {
            std::size_t c = 0;
            for (const Message& m : m_messages)
                c += m.kind == kind;
            return c >= n;
        });
    }

private:
    void Add(Message m) {
        if (m_onMessage)
            m_onMessage(m);
        std::lock_guard lock(m_lock);
        m_messages.push_back(std::move(m));
        m_cv.notify_all();
    }

    std::shared_ptr<CTargetToken> m_token = std::make_shared<CTargetToken>(this);
    std::function<void(const Message&)> m_onMessage;
    mutable std::mutex m_lock;
    std::condition_variable m_cv;
    std::vector<Message> m_messages;
};
