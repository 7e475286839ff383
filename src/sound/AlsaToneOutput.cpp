// SPDX-License-Identifier: MIT
#include "sound/AlsaToneOutput.h"

#include "platform/UniqueFd.h"
#include "sound/AlsaLib.h"

#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <map>
#include <mutex>
#include <numbers>
#include <optional>
#include <system_error>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using TimePoint = AlsaToneTrace::TimePoint;

constexpr unsigned kRate = CAlsaToneOutput::kRate;
constexpr long kChunk = 128;  // written at a time: what is queued stays near kAhead
// At most this is queued ahead of the device (or of the wall clock, for a
// device that takes everything at once, a file): a Cancel's fade follows it.
constexpr long kAhead = kRate * CAlsaToneOutput::kQueuedMs / 1000;
// The writer's poll wakes when this much fits. PipeWire's plugin also takes
// it as the stream's latency, which sets the server's cycle (a power of two
// below it) and caps what one cycle takes: 256 frames, 5.3 ms.
constexpr long kWakeFrames = 256;
constexpr long kRamp = kRate * 5 / 1000;      // 5 ms rise and fall: no click
constexpr long kFade = kRate * 4 / 1000;      // Cancel: 4 ms to silence
constexpr double kAmplitude = 0.5 * 32767.0;  // -6 dBFS

// The time limits, both of them. The first samples are taken within this of
// the alarm, or within the sequence, if shorter: alsa-lib, its configuration
// and a server's plugin read from a cold disk take hundreds of milliseconds.
constexpr auto kStartLimit = std::chrono::milliseconds(1000);
// A stream that then takes no sample for this long has stalled (a server
// that hangs, a device that stopped): tens of any server's cycles, so a
// thread held up a while is no stall. It also ends a drain that stops.
constexpr auto kStallLimit = std::chrono::milliseconds(200);

Clock::duration FramesToDuration(long frames) {
    return std::chrono::nanoseconds(static_cast<std::int64_t>(frames) * 1000000000 / kRate);
}
long DurationToFrames(Clock::duration d) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::microseconds>(d).count() * kRate / 1000000);
}
int PollMs(Clock::duration d) {  // whole milliseconds, at least one
    return std::max(1, static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(d).count()));
}

}  // namespace

// One sequence's stream, shared by the sequence's thread (Play) and its
// writer. The schedule is fixed before the writer starts. Cancel and a
// give-up set their flag, then wake the writer's poll through `wake`; the
// rest is under lock, but `finished`, under the left-behind list's lock.
struct AlsaToneStream {
    AlsaToneStream(std::string name, const SBeepTones& t)
        : device(std::move(name)),
          hz(t.hz),
          toneFrames(Frames(t.length)),
          stepFrames(Frames(static_cast<std::int64_t>(t.length) + t.pause)),
          total(stepFrames * t.count) {}
    static long Frames(std::int64_t ms) { return static_cast<long>(ms * kRate / 1000); }
    void Halt(std::atomic<bool>& flag) noexcept {
        flag.store(true, std::memory_order_release);
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto r = ::write(wake.Get(), &one, sizeof one);
    }
    // Frame f of the sequence, times gain: in a tone, a sine with raised-
    // cosine edges whose phase comes from the frame exactly (hz * k mod
    // rate), so long tones do not drift; in a pause, silence.
    std::int16_t Sample(long f, double gain = 1.0) const {
        const long k = f % stepFrames;
        if (k >= toneFrames)
            return 0;
        const long ramp = std::min(kRamp, toneFrames / 2), edge = std::min(k, toneFrames - 1 - k);
        if (edge < ramp)
            gain *= 0.5 * (1.0 - std::cos(std::numbers::pi * static_cast<double>(edge) / static_cast<double>(ramp)));
        const std::uint64_t cycle = (std::uint64_t{hz} * static_cast<std::uint64_t>(k)) % kRate;
        return static_cast<std::int16_t>(
            std::lround(kAmplitude * gain * std::sin(2.0 * std::numbers::pi * static_cast<double>(cycle) / kRate)));
    }

    const std::string device;
    const std::uint32_t hz;
    const long toneFrames, stepFrames, total;
    const CUniqueFd wake{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
    std::atomic<bool> cancelled{false}, quit{false};  // fade out; stop at once

    std::mutex lock;
    std::condition_variable_any changed;
    bool ended = false;    // the writer: no more frames will be taken
    long taken = 0;        // the writer: frames the device has taken
    TimePoint lastTaken;   // when taken last grew
    long want = 0;         // Play: wake me when taken reaches this
    bool givenUp = false;  // Play
    AlsaToneTrace trace;   // both
    bool finished = false;

    struct OnCancel {
        AlsaToneStream* s;
        void operator()() const noexcept { s->Halt(s->cancelled); }
    };
    std::optional<std::stop_callback<OnCancel>> onCancel;  // last: lives as long as the wake-up
};

namespace {

std::atomic<AlsaToneObserver> g_observer{nullptr};

// The writer: the whole sequence, tones and pauses, kept at most kAhead
// ahead. It tells what the device has taken; watching that is Play's.
class Writer {
public:
    Writer(const AlsaApi& alsa, snd_pcm_t* pcm, long buffer, AlsaToneStream& s)
        : m_alsa(alsa), m_pcm(pcm), m_buffer(buffer), m_s(s) {
        m_fds = std::clamp(m_alsa.snd_pcm_poll_descriptors(pcm, m_poll.data(), unsigned{kMaxFds}), 0, kMaxFds);
        m_poll[static_cast<std::size_t>(m_fds)] = {s.wake.Get(), POLLIN, 0};
    }

    // False when the device was lost.
    bool Write() {
        while (m_written < m_s.total && !m_s.cancelled.load() && !m_s.quit.load()) {
            const snd_pcm_sframes_t avail = m_alsa.snd_pcm_avail_update(m_pcm);
            if (avail < 0) {
                if (!Recover(static_cast<int>(avail)))
                    return false;
                continue;
            }
            const long queued = std::max(0L, m_buffer - static_cast<long>(avail));
            m_paced = m_paced || (queued > 0 && m_alsa.snd_pcm_state(m_pcm) == SND_PCM_STATE_RUNNING);
            Taken(m_written - queued);
            const long n = std::min(kChunk, m_s.total - m_written);
            const long over =
                m_paced ? queued + n - kAhead : m_written + n - kAhead - DurationToFrames(Clock::now() - m_firstWrite);
            if (avail < n)  // until there is room; not every plugin's poll wakes on time, so half the queue at most
                Wait(m_fds + 1, PollMs(FramesToDuration(queued / 2)));
            else if (m_written > 0 && over > 0)  // room, but the queue is full: the time `over` takes to play
                Wait(1, PollMs(FramesToDuration(over)), &m_poll[static_cast<std::size_t>(m_fds)]);
            else if (!WriteFrames(n))
                return false;
        }
        return true;
    }

    // Cancel: a tone stopped on a sample clicks, so it falls to silence over
    // kFade right after what is queued, which then plays out.
    void FadeOut() {
        const long end = std::min(m_written + kFade, m_s.total);
        for (const auto limit = Clock::now() + kStallLimit; m_written < end && Clock::now() < limit;)
            if (!WriteFrames(std::min(kChunk, end - m_written), end))
                return;
        PlayOut();
    }

    // Lets the device play what it holds, while its delay goes down.
    void PlayOut() {
        if (m_alsa.snd_pcm_state(m_pcm) == SND_PCM_STATE_PREPARED && m_written > 0)
            m_alsa.snd_pcm_start(m_pcm);  // fewer frames than the start threshold
        snd_pcm_sframes_t least = m_s.total + kAhead, delay = 0;
        for (auto since = Clock::now(); !m_s.quit.load() && Clock::now() - since < kStallLimit;) {
            const snd_pcm_sframes_t avail = m_alsa.snd_pcm_avail_update(m_pcm);
            Taken(avail < 0 ? m_written : m_written - std::max(0L, m_buffer - static_cast<long>(avail)));
            if (m_alsa.snd_pcm_state(m_pcm) != SND_PCM_STATE_RUNNING || m_alsa.snd_pcm_delay(m_pcm, &delay) < 0 ||
                delay <= 0)
                break;
            if (delay < least) {
                least = delay;
                since = Clock::now();
            }
            std::this_thread::sleep_for(FramesToDuration(std::min<long>(delay, kChunk)));
        }
        Taken(m_written);
    }

private:
    // n frames from m_written; with fadeTo, falling from gain 1 to 0 there.
    bool WriteFrames(long n, long fadeTo = 0) {
        std::array<std::int16_t, kChunk> chunk;
        for (long i = 0; i < n; ++i) {
            const long f = m_written + i, left = fadeTo - f;
            const double gain =
                fadeTo == 0 ? 1.0 : 0.5 * (1.0 - std::cos(std::numbers::pi * static_cast<double>(left - 1) / kFade));
            chunk[static_cast<std::size_t>(i)] = m_s.Sample(f, gain);
        }
        const snd_pcm_sframes_t r = m_alsa.snd_pcm_writei(m_pcm, chunk.data(), static_cast<snd_pcm_uframes_t>(n));
        if (r == -EAGAIN) {
            Wait(m_fds, PollMs(FramesToDuration(kChunk)));
            return true;
        }
        if (r < 0)
            return Recover(static_cast<int>(r));
        const auto now = Clock::now();
        m_firstWrite = m_written == 0 ? now : m_firstWrite;
        m_written += r;
        const std::lock_guard lock(m_s.lock);
        AlsaToneTrace& t = m_s.trace;
        if (t.firstWrite == TimePoint{})
            t.firstWrite = now;
        else if (t.firstTaken != TimePoint{} && t.lastWrite >= t.firstTaken)  // before, the device holds it all
            t.longestWriteGap = std::max(t.longestWriteGap, OwnGap(now));
        t.lastWrite = now;
        m_waited = {};
        t.frames = m_written;
        return true;
    }

    // Polls the stream's descriptors and the wake-up (or what is given); the
    // stream's are told what woke them, as snd_pcm_wait would.
    // Time spent waiting on the device, up to each poll's own timeout, is not
    // the writer's: what is left of a gap between writes is (held up by the
    // machine, or late for the device).
    void Wait(int count, int timeoutMs, pollfd* fds = nullptr) {
        const auto start = Clock::now();
        ::poll(fds ? fds : m_poll.data(), static_cast<nfds_t>(count), timeoutMs);
        m_waited += std::min<Clock::duration>(Clock::now() - start, std::chrono::milliseconds(timeoutMs));
        unsigned short revents = 0;
        if (fds == nullptr && m_fds > 0)
            m_alsa.snd_pcm_poll_descriptors_revents(m_pcm, m_poll.data(), static_cast<unsigned>(m_fds), &revents);
    }

    // An underrun (this thread held up) or a suspend is recovered from;
    // anything else (the server went away, the device is gone) is a loss.
    bool Recover(int error) {
        {
            const std::lock_guard lock(m_s.lock);
            ++m_s.trace.recovered;
            m_s.trace.lateRecovered += OwnGap(Clock::now()) > FramesToDuration(kAhead / 2);
        }
        return m_alsa.snd_pcm_recover(m_pcm, error, 1) >= 0;
    }

    Clock::duration OwnGap(TimePoint now) const {
        return m_s.trace.lastWrite == TimePoint{} ? Clock::duration{} : now - m_s.trace.lastWrite - m_waited;
    }

    void Taken(long taken) {
        if (taken <= m_taken)
            return;
        m_taken = taken;
        const std::lock_guard lock(m_s.lock);
        m_s.taken = taken;
        m_s.lastTaken = Clock::now();
        if (m_s.trace.firstTaken == TimePoint{})
            m_s.trace.firstTaken = m_s.lastTaken;
        if (taken >= m_s.want)
            m_s.changed.notify_all();
    }

    static constexpr int kMaxFds = 7;
    const AlsaApi& m_alsa;
    snd_pcm_t* const m_pcm;
    const long m_buffer;
    AlsaToneStream& m_s;
    std::array<pollfd, kMaxFds + 1> m_poll{};  // the stream's descriptors, then the wake-up
    int m_fds = 0;
    long m_written = 0, m_taken = 0;
    bool m_paced = false;        // the device holds what it is given
    Clock::duration m_waited{};  // since the last write
    TimePoint m_firstWrite;
};

// Writers given up on that have not ended, by device. A sound server that
// stops answering holds its writer inside a call (PulseAudio's plugin waits
// for its answers as the stream opens, for the delay, the drop, the close);
// no other writer starts for the device while one is held, so a hung server
// keeps one writer, not one per alarm.
struct LeftBehind {
    std::mutex lock;
    std::condition_variable_any freed;
    std::map<std::string, std::shared_ptr<AlsaToneStream>> held;
};
LeftBehind& Behind() {
    static auto* const behind = new LeftBehind;  // writers may outlive main
    return *behind;
}

void RunWriter(const std::shared_ptr<AlsaToneStream>& s) {
    // A writer kept waiting behind other work longer than it queues breaks
    // the tone. Where the system allows it (root, or a real-time limit as
    // audio groups have) it runs at a low real-time priority, below the
    // servers'; it never spins: it writes or it waits.
    const sched_param priority{.sched_priority = 3};
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &priority);
    long buffer = 0;
    // Started before the queue is full: the writer then waits for it to start.
    snd_pcm_t* const pcm =
        s->cancelled || s->quit ? nullptr : OpenPlayback(s->device, kRate, 20000, kAhead - kChunk, kWakeFrames, buffer);
    if (pcm != nullptr) {
        {
            const std::lock_guard lock(s->lock);
            s->trace.opened = true;
        }
        const AlsaApi& alsa = *Alsa();
        Writer writer(alsa, pcm, buffer, *s);
        const bool kept = writer.Write();
        if (kept && s->cancelled.load())
            writer.FadeOut();
        else if (kept && !s->quit.load())
            writer.PlayOut();
        alsa.snd_pcm_drop(pcm);
        alsa.snd_pcm_close(pcm);
    }
    {
        const std::lock_guard lock(s->lock);
        s->ended = true;
    }
    s->changed.notify_all();
    LeftBehind& b = Behind();
    const std::lock_guard lock(b.lock);
    s->finished = true;
    if (const auto it = b.held.find(s->device); it != b.held.end() && it->second == s) {
        b.held.erase(it);
        b.freed.notify_all();
    }
}

// Starts the writer once no writer of the device is held, by the first
// tone's end at the latest; false when none starts.
bool StartWriter(const std::shared_ptr<AlsaToneStream>& s, const std::stop_token& stop) {
    LeftBehind& b = Behind();
    std::unique_lock lock(b.lock);
    if (!b.freed.wait_until(lock, stop, s->trace.begin + FramesToDuration(s->toneFrames),
                            [&] { return !b.held.contains(s->device); }))
        return false;
    try {
        std::thread([s] { RunWriter(s); }).detach();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

// Waits until the device has taken the stream up to frame. False when it
// will not (the stream did not open or was lost; then, once it took nothing
// for too long, the writer is told to quit) or on Cancel.
bool WaitTaken(AlsaToneStream& s, long frame, const std::stop_token& stop, std::unique_lock<std::mutex>& lock) {
    s.want = frame;
    while (!stop.stop_requested() && s.taken < frame && !s.ended) {
        const auto limit = s.trace.firstTaken == TimePoint{}
                               ? s.trace.begin + std::min<Clock::duration>(kStartLimit, FramesToDuration(s.total))
                               : s.lastTaken + kStallLimit;
        if (Clock::now() >= limit) {
            s.givenUp = true;
            s.Halt(s.quit);
            return false;
        }
        s.changed.wait_until(lock, stop, limit, [&] { return s.taken >= frame || s.ended; });
    }
    return s.taken >= frame;
}

}  // namespace

CAlsaToneOutput::CAlsaToneOutput(std::string device) : m_device(std::move(device)) {
}

void CAlsaToneOutput::Play(const SBeepTones& tones, std::stop_token stop,
                           const std::function<void(bool sounded)>& toneDone) {
    if (tones.count <= 0 || tones.length <= 0) {
        CSilentToneOutput().Play(tones, stop, toneDone);  // nothing to hear
        return;
    }
    const auto s = std::make_shared<AlsaToneStream>(m_device, tones);
    s->trace.begin = s->lastTaken = Clock::now();
    s->onCancel.emplace(stop, AlsaToneStream::OnCancel{s.get()});
    bool lost = !StartWriter(s, stop);
    std::unique_lock lock(s->lock);
    // Each tone's end taken by the device; or, once there is none, its time
    // waited for in silence where the stream's clock had it (from the first
    // samples taken, or the alarm). The last pause ends on that clock too.
    const auto at = [&](long frame) {
        return (s->trace.firstTaken == TimePoint{} ? s->trace.begin : s->trace.firstTaken) + FramesToDuration(frame);
    };
    for (int i = 0; i <= tones.count && !stop.stop_requested(); ++i) {
        const long end = i < tones.count ? i * s->stepFrames + s->toneFrames : s->total;
        if (i < tones.count)
            lost = lost || !WaitTaken(*s, end, stop, lock);
        const auto endAt = at(end);
        lock.unlock();
        if (lost || i == tones.count)
            WaitUntilOrStopped(endAt, stop);
        if (i < tones.count && !stop.stop_requested()) {
            s->trace.sounded += !lost;  // only this thread writes it
            toneDone(!lost);
        }
        lock.lock();
    }
    s->trace.stopped = stop.stop_requested();
    s->trace.failed = s->trace.opened && lost;
    s->trace.dropped = s->trace.stopped ? Clock::now() : TimePoint{};
    const AlsaToneTrace trace = s->trace;
    const bool givenUp = s->givenUp;
    lock.unlock();
    if (givenUp) {
        LeftBehind& b = Behind();
        const std::lock_guard held(b.lock);
        if (!s->finished)
            b.held.try_emplace(m_device, s);
    }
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
