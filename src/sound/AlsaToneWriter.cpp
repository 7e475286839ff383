// SPDX-License-Identifier: MIT
// The writer of one sequence's stream: the device's poll paces it.
#include "sound/AlsaLib.h"
#include "sound/AlsaToneStream.h"

#include <alsa/asoundlib.h>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <poll.h>
#include <pthread.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <unistd.h>
#include <vector>

namespace {

using namespace tone;
using Clock = std::chrono::steady_clock;
using TimePoint = AlsaToneTrace::TimePoint;

constexpr auto kStallLimit = CAlsaToneOutput::kStallLimit;
// At most this is queued ahead of the device (or of the wall clock, for a
// device that takes everything at once, a file): a Cancel's fade follows it.
constexpr Frames kAhead = kRate * CAlsaToneOutput::kQueuedMs / 1000;
// The writer's poll wakes when this much fits. PipeWire's plugin also takes
// it as the stream's latency, which sets the server's cycle (a power of two
// below it) and caps what one cycle takes: 256 frames, 5.3 ms.
constexpr Frames kWakeFrames = 256;
constexpr Frames kChunk = 256;              // written at a time, from the stack
constexpr Frames kFade = kRate * 4 / 1000;  // Cancel: 4 ms to silence
// Where the device's descriptor does not wait for room: a few looks per
// server cycle (5.3 ms), so that a late one still finds most of the queue.
constexpr int kPollGapMs = 2;

// The writer: the whole sequence, tones and pauses, at most kAhead ahead of
// the device, written as the device's poll says it has room; then, on
// Cancel, a fade; then silence until the device has played the last sound.
class Writer {
public:
    Writer(const AlsaApi& alsa, snd_pcm_t* pcm, Frames buffer, AlsaToneStream& s)
        : m_alsa(alsa), m_pcm(pcm), m_buffer(buffer), m_s(s), m_end(s.seq.total) {
        m_fds = std::clamp(m_alsa.snd_pcm_poll_descriptors(pcm, m_poll.data(), unsigned{kMaxFds}), 0, kMaxFds);
        m_poll[static_cast<std::size_t>(m_fds)] = {s.wake.Get(), POLLIN, 0};
    }

    // False when the device was lost or stalled.
    bool Run() {
        if (!Fill(true))
            return false;
        if (m_s.quit.load())
            return true;
        if (m_s.cancelled.load()) {
            // Nothing has sounded yet: the drop leaves it so. Else a tone
            // stopped on a sample clicks: it falls to silence right after
            // what is queued.
            if (m_taken == 0 && m_alsa.snd_pcm_state(m_pcm) != SND_PCM_STATE_RUNNING)
                return true;
            m_end = std::min(m_written + kFade, m_s.seq.total);
            m_fadeTo = m_end;
            if (!Fill(false))
                return false;
        }
        return PlayOut();
    }

private:
    // Writes up to m_end, or until Play says stop (or Cancel, if asked to).
    bool Fill(bool untilCancel) {
        while (m_written < m_end && !m_s.quit.load() && !(untilCancel && m_s.cancelled.load()))
            if (!Step(m_end - m_written))
                return false;
        return true;
    }

    // Silence after m_end until the device has played it, so that the drop
    // cuts nothing that sounds. A device that takes at once has played all.
    bool PlayOut() {
        if (m_alsa.snd_pcm_state(m_pcm) == SND_PCM_STATE_PREPARED && m_written > 0)
            m_alsa.snd_pcm_start(m_pcm);  // fewer frames than the start threshold
        snd_pcm_sframes_t delay = 0;
        while (m_paced && !m_s.quit.load() && m_alsa.snd_pcm_state(m_pcm) == SND_PCM_STATE_RUNNING &&
               m_alsa.snd_pcm_delay(m_pcm, &delay) == 0 && m_written - delay < m_end)
            if (!Step(kChunk))
                return false;
        return true;
    }

    // Writes what there is room for, up to most frames, or waits for room.
    bool Step(Frames most) {
        const Frames room = Room();
        return room >= 0 && (room == 0 ? Wait() : Put(std::min({room, kChunk, most})));
    }

    // What may be written now; -1 when the device is lost. Also tells what
    // the device has taken.
    Frames Room() {
        const snd_pcm_sframes_t avail = m_alsa.snd_pcm_avail_update(m_pcm);
        if (avail < 0)
            return Recover(static_cast<int>(avail)) ? 0 : -1;
        const Frames queued = m_queued = std::max<Frames>(0, m_buffer - avail);
        const TimePoint now = Clock::now();
        m_paced = m_paced || (queued > 0 && m_alsa.snd_pcm_state(m_pcm) == SND_PCM_STATE_RUNNING);
        Taken(m_written - queued, now);
        Frames room = std::min<Frames>(avail, kAhead - queued);
        if (!m_paced && m_written > 0)  // a file: the wall clock paces it
            room = std::min(room, DurationToFrames(now - m_firstWrite) + kAhead - m_written);
        return std::max<Frames>(0, room);
    }

    // Until the device has room (its poll) or Play wakes it. A device that
    // takes nothing for kStallLimit has stalled; one that takes at once is
    // paced by the wall clock, a wake-up at a time.
    bool Wait() {
        const Frames before = m_taken;
        const auto timeout = m_paced ? Clock::duration(kStallLimit) : FramesToDuration(kWakeFrames);
        const int n = ::poll(m_poll.data(), static_cast<nfds_t>(m_fds + 1),
                             static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(timeout).count()));
        ++m_wakeups;
        std::uint64_t count = 0;
        if (n > 0 && m_poll[static_cast<std::size_t>(m_fds)].revents != 0) {  // else every later poll returns at once
            [[maybe_unused]] const auto r = ::read(m_s.wake.Get(), &count, sizeof count);
        }
        unsigned short revents = 0;
        if (n > 0 && m_fds > 0)
            m_alsa.snd_pcm_poll_descriptors_revents(m_pcm, m_poll.data(), static_cast<unsigned>(m_fds), &revents);
        // PipeWire's plugin (0.3.65) leaves its descriptor readable while
        // there is no room: then kPollGap is waited, woken by Play alone,
        // instead of spinning.
        if (n > 0 && revents == 0 && count == 0)
            ::poll(&m_poll[static_cast<std::size_t>(m_fds)], 1, kPollGapMs);
        // Nothing taken for kStallLimit since the device first took samples
        // (Play bounds the start): a stall.
        return !m_paced || m_taken == 0 || Clock::now() - m_takenAt < kStallLimit || (Room() >= 0 && m_taken != before);
    }

    // n frames from m_written; after m_end silence, falling to it over kFade
    // when m_fadeTo is set.
    bool Put(Frames n) {
        std::array<std::int16_t, kChunk> chunk;
        for (Frames i = 0; i < n; ++i) {
            const Frames f = m_written + i;
            const double gain = f >= m_end ? 0.0 : m_fadeTo > 0 ? FadeGain(m_fadeTo - f, kFade) : 1.0;
            chunk[static_cast<std::size_t>(i)] = gain == 0.0 ? 0 : m_s.seq.Sample(f, gain);
        }
        const TimePoint now = Clock::now();  // before the write: a file's pace counts from its first frame
        const snd_pcm_sframes_t r = m_alsa.snd_pcm_writei(m_pcm, chunk.data(), static_cast<snd_pcm_uframes_t>(n));
        if (r == -EAGAIN)
            return Wait();
        if (r < 0)
            return Recover(static_cast<int>(r));
        m_firstWrite = m_written == 0 ? now : m_firstWrite;
        m_written += r;
        m_queuedAtWrite = m_queued += r;
        m_lastWrite = now;
        const std::lock_guard lock(Writers().lock);
        AlsaToneTrace& t = m_s.trace;
        t.firstWrite = t.firstWrite == TimePoint{} ? now : t.firstWrite;
        t.lastWrite = now;
        t.frames = m_written;
        t.wakeups = m_wakeups;
        return true;
    }

    // An underrun (this thread held up) or a suspend is recovered from;
    // anything else (the server went away, the device is gone) is a loss.
    bool Recover(int error) {
        {
            const std::lock_guard lock(Writers().lock);
            ++m_s.trace.recovered;
            m_s.trace.lateRecovered += m_paced && Ahead(Clock::now()) < Clock::duration{};
        }
        return m_alsa.snd_pcm_recover(m_pcm, error, 1) >= 0;
    }

    // What the queue left at the last write still has to play, by the clock.
    Clock::duration Ahead(TimePoint now) const { return FramesToDuration(m_queuedAtWrite) - (now - m_lastWrite); }

    void Taken(Frames taken, TimePoint now) {
        AlsaToneWriterList& r = Writers();
        if (taken <= m_taken)
            return;
        const std::lock_guard lock(r.lock);
        if (m_paced && m_s.trace.firstTaken != TimePoint{})  // not while the device stalls: then the writer waits
            m_s.trace.leastAhead = std::min(m_s.trace.leastAhead, Ahead(now));
        m_s.taken = m_taken = taken;
        m_s.lastTaken = m_takenAt = now;
        m_s.trace.firstTaken = m_s.trace.firstTaken == TimePoint{} ? now : m_s.trace.firstTaken;
        if (taken >= m_s.want || r.waiting > 0)
            r.changed.notify_all();
    }

    static constexpr int kMaxFds = 7;
    const AlsaApi& m_alsa;
    snd_pcm_t* const m_pcm;
    const Frames m_buffer;
    AlsaToneStream& m_s;
    std::array<pollfd, kMaxFds + 1> m_poll{};  // the stream's descriptors, then the wake-up
    int m_fds = 0, m_wakeups = 0;
    Frames m_end, m_fadeTo = 0;  // silence from m_end; the fade's end, on Cancel
    Frames m_written = 0, m_taken = 0, m_queued = 0, m_queuedAtWrite = 0;
    bool m_paced = false;  // the device holds what it is given
    TimePoint m_firstWrite, m_lastWrite, m_takenAt;
};

}  // namespace

void RunWriter(const std::shared_ptr<AlsaToneStream>& s) {
    pthread_setname_np(pthread_self(), "tinko-tone");
    Frames buffer = 0;
    snd_pcm_t* const pcm =
        s->cancelled || s->quit ? nullptr : OpenPlayback(s->device, kRate, kAhead, kWakeFrames, buffer);
    if (pcm != nullptr) {
        {
            const std::lock_guard lock(Writers().lock);
            s->trace.opened = true;
        }
        const AlsaApi& alsa = *Alsa();
        Writer(alsa, pcm, buffer, *s).Run();
        alsa.snd_pcm_drop(pcm);
        alsa.snd_pcm_close(pcm);
    }
    AlsaToneWriterList& r = Writers();
    const std::lock_guard lock(r.lock);
    s->ended = true;
    std::erase(r.live, s);
    r.changed.notify_all();
}
