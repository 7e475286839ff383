// SPDX-License-Identifier: MIT
#include "sound/AlsaToneOutput.h"

#include "sound/AlsaToneStream.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace {

using namespace tone;
using Clock = std::chrono::steady_clock;
using TimePoint = AlsaToneTrace::TimePoint;

constexpr auto kStartLimit = CAlsaToneOutput::kStartLimit;
constexpr auto kStallLimit = CAlsaToneOutput::kStallLimit;

std::atomic<AlsaToneObserver> g_observer{nullptr};

}  // namespace

AlsaToneWriterList& Writers() {
    static auto* const writers = new AlsaToneWriterList;  // writers may outlive main
    return *writers;
}

namespace {

// Starts the writer once every live writer of the device has taken samples
// since this sequence began (a server that answers), within kStartLimit;
// false when none starts.
bool StartWriter(const std::shared_ptr<AlsaToneStream>& s, const std::stop_token& stop,
                 std::unique_lock<std::mutex>& lock) {
    AlsaToneWriterList& r = Writers();
    const auto answers = [&] {
        return std::ranges::none_of(
            r.live, [&](const auto& w) { return w->device == s->device && w->lastTaken <= s->trace.begin; });
    };
    ++r.waiting;
    const bool free = r.changed.wait_until(lock, stop, s->trace.begin + kStartLimit, answers);
    --r.waiting;
    if (!free)
        return false;
    try {
        r.live.push_back(s);
        std::thread([s] { RunWriter(s); }).detach();
        return true;
    } catch (const std::exception&) {
        std::erase(r.live, s);
        return false;
    }
}

// Waits until the device has taken the stream up to frame. False when it
// will not: the stream did not open or was lost, or it took nothing within
// its bound (the caller then tells the writer to quit); or on Cancel.
bool WaitTaken(AlsaToneStream& s, Frames frame, const std::stop_token& stop, std::unique_lock<std::mutex>& lock) {
    s.want = frame;
    while (!stop.stop_requested() && s.taken < frame && !s.ended) {
        const auto limit = s.trace.firstTaken == TimePoint{} ? s.trace.begin + kStartLimit : s.lastTaken + kStallLimit;
        if (Clock::now() >= limit)
            return false;
        Writers().changed.wait_until(lock, stop, limit, [&] { return s.taken >= frame || s.ended; });
    }
    return s.taken >= frame;
}

}  // namespace

void CAlsaToneOutput::Play(const SBeepTones& tones, std::stop_token stop,
                           const std::function<void(bool sounded)>& toneDone) {
    if (tones.count <= 0 || tones.length <= 0) {
        CSilentToneOutput().Play(tones, stop, toneDone);  // nothing to hear
        return;
    }
    const auto s = std::make_shared<AlsaToneStream>(m_device, tones);
    // From the cancelling thread itself: the writer fades out at once, not
    // when this thread is next run.
    const std::stop_callback onCancel(stop, [&s]() noexcept { s->Halt(s->cancelled); });
    std::unique_lock lock(Writers().lock);
    s->trace.begin = s->lastTaken = Clock::now();
    const bool started = StartWriter(s, stop, lock);
    bool lost = !started;
    // Each tone's end taken by the device; or, once there is none, its time
    // waited for in silence where the stream's clock had it (from the first
    // samples taken, or the alarm). The last pause ends on that clock too.
    const auto at = [&](Frames frame) {
        return (s->trace.firstTaken == TimePoint{} ? s->trace.begin : s->trace.firstTaken) + FramesToDuration(frame);
    };
    for (int i = 0; i <= tones.count && !stop.stop_requested(); ++i) {
        const Frames end = i < tones.count ? i * s->seq.stepFrames + s->seq.toneFrames : s->seq.total;
        if (i < tones.count) {
            lost = lost || (!WaitTaken(*s, end, stop, lock) && !stop.stop_requested());
            s->trace.sounded += !lost && !stop.stop_requested();
        }
        const auto endAt = at(end);
        // A device that took samples sounded, though it was lost later:
        // only a sequence no device took is told as having none.
        const bool sounded = s->trace.firstTaken != TimePoint{};
        lock.unlock();
        if (lost || i == tones.count)
            WaitUntilOrStopped(endAt, stop);
        if (i < tones.count && !stop.stop_requested())
            toneDone(sounded);
        lock.lock();
    }
    s->trace.stopped = stop.stop_requested();
    if (started && lost)
        s->Halt(s->quit);
    s->trace.failed = s->trace.opened && lost;
    s->trace.dropped = s->trace.stopped ? Clock::now() : TimePoint{};
    const AlsaToneTrace trace = s->trace;
    lock.unlock();
    if (const AlsaToneObserver observer = g_observer.load())
        observer(trace);
}

ToneOutputFactory AlsaToneOutputFactory() {
    // alsa-lib is not loaded here: that waits for the first tone.
    return [] { return std::make_unique<CAlsaToneOutput>(); };
}

void SetAlsaToneObserver(AlsaToneObserver observer) noexcept {
    g_observer.store(observer);
}

std::size_t AlsaToneWriters() {
    const std::lock_guard lock(Writers().lock);
    return Writers().live.size();
}
