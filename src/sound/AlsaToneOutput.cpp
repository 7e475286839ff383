// SPDX-License-Identifier: MIT
#include "sound/AlsaToneOutput.h"

#include "platform/Env.h"
#include "platform/UniqueFd.h"

// Only the types and prototypes: alsa-lib itself is opened at the first tone.
#include <alsa/asoundlib.h>
#include <dlfcn.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdarg>
#include <map>
#include <mutex>
#include <numbers>
#include <optional>
#include <system_error>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

constexpr unsigned kRate = CAlsaToneOutput::kRate;
constexpr unsigned kBufferUs = 20000;  // a short device buffer
// Written at a time: small, so that what is queued stays near kAhead.
constexpr long kChunk = 128;
// The writer is woken when this much fits. PipeWire's ALSA plugin also takes
// it as the stream's latency, which sets the server's cycle (its quantum,
// a power of two: 240 frames would give cycles of 128) and caps what one
// cycle takes from the stream: 256 frames, 5.3 ms, fit well inside kAhead.
constexpr long kWakeFrames = 256;
// Never more than this queued ahead of the device: a Cancel's fade follows
// what is queued.
constexpr long kAhead = kRate * CAlsaToneOutput::kQueuedMs / 1000;
constexpr long kRamp = kRate * 5 / 1000;      // 5 ms rise and fall: no click
constexpr long kFade = kRate * 4 / 1000;      // Cancel: 4 ms to silence
constexpr double kAmplitude = 0.5 * 32767.0;  // -6 dBFS

// The time limits, all of them:
// From the alarm to the device's first samples taken: alsa-lib, its
// configuration and the server's plugin read from a cold disk take hundreds
// of milliseconds; a server that has not taken a sample by then does not
// answer, and the sequence goes on in silence.
constexpr auto kStartLimit = std::chrono::milliseconds(1000);
// A running stream that takes no sample for this long has stalled (a server
// that hangs, a device that stopped); ten of any server's cycles, so a
// machine that holds a thread up a while is no stall. The same bound ends a
// drain whose delay stops going down.
constexpr auto kStallLimit = std::chrono::milliseconds(200);

}  // namespace

// One sequence's stream, shared by the sequence's thread and its writer.
// The schedule is set before the writer starts and never changes; the rest
// is under lock, but for the two halt flags (atomics, each followed by a
// wake-up of the writer's poll).
struct AlsaToneStream {
    struct Wake {
        AlsaToneStream* s;
        void operator()() const noexcept {
            s->cancelled.store(true, std::memory_order_release);
            s->WakeWriter();
        }
    };

    AlsaToneStream(std::string name, const SBeepTones& t)
        : device(std::move(name)),
          hz(t.hz),
          toneFrames(Frames(t.length)),
          stepFrames(Frames(static_cast<std::int64_t>(t.length) + t.pause)),
          total(stepFrames * t.count) {}
    static long Frames(std::int64_t ms) { return static_cast<long>(ms * kRate / 1000); }
    void WakeWriter() const noexcept {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto r = ::write(wake.Get(), &one, sizeof one);
    }

    const std::string device;
    const std::uint32_t hz;
    const long toneFrames, stepFrames, total;
    const CUniqueFd wake{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
    std::atomic<bool> cancelled{false};  // the sequence's Cancel: fade out
    std::atomic<bool> quit{false};       // given up on: stop writing

    std::mutex lock;
    std::condition_variable_any changed;
    // Told by the writer.
    enum class State { opening, writing, ended } state = State::opening;
    long taken = 0;               // frames the device has taken
    Clock::time_point lastTaken;  // when taken last grew
    AlsaToneTrace trace;
    // Told by the sequence's thread: the writer wakes it when taken reaches this.
    long want = 0;
    bool givenUp = false;  // by the sequence's thread, which then lets the writer go
    // Guarded by the left-behind list's lock, not this one.
    bool finished = false;

    // Last: Cancel may reach the writer through it for as long as it lives.
    std::optional<std::stop_callback<Wake>> onCancel;
};

namespace {

std::atomic<AlsaToneObserver> g_observer{nullptr};

// alsa-lib prints to stderr on every failed open unless told otherwise; a
// machine without sound would fill its log with one line per beep.
void QuietAlsaErrors(const char*, int, const char*, int, const char*, ...) {
}

// Every alsa-lib function the output calls. Linking alsa-lib would load it,
// with its relocations and constructors, at every start, though a tone may
// not sound for days; so the first tone opens it.
#define TINKO_ALSA_FUNCTIONS(X)              \
    X(snd_lib_error_set_handler)             \
    X(snd_pcm_open)                          \
    X(snd_pcm_set_params)                    \
    X(snd_pcm_get_params)                    \
    X(snd_pcm_sw_params_malloc)              \
    X(snd_pcm_sw_params_current)             \
    X(snd_pcm_sw_params_set_start_threshold) \
    X(snd_pcm_sw_params_set_avail_min)       \
    X(snd_pcm_sw_params)                     \
    X(snd_pcm_sw_params_free)                \
    X(snd_pcm_poll_descriptors_count)        \
    X(snd_pcm_close)                         \
    X(snd_pcm_drop)                          \
    X(snd_pcm_writei)                        \
    X(snd_pcm_poll_descriptors)              \
    X(snd_pcm_poll_descriptors_revents)      \
    X(snd_pcm_recover)                       \
    X(snd_pcm_state)                         \
    X(snd_pcm_start)                         \
    X(snd_pcm_delay)                         \
    X(snd_pcm_avail_update)

// Typed by the header's own prototypes, so a call through the table is
// checked as a direct call would be.
struct AlsaApi {
#define TINKO_ALSA_MEMBER(name) decltype(&::name) name = nullptr;
    TINKO_ALSA_FUNCTIONS(TINKO_ALSA_MEMBER)
#undef TINKO_ALSA_MEMBER
};

std::atomic<const char*> g_libraryName{"libasound.so.2"};
std::atomic<bool> g_loadTried{false};

template <class Function>
bool Resolve(void* library, const char* name, Function& function) {
    function = reinterpret_cast<Function>(dlsym(library, name));
    return function != nullptr;
}

std::optional<AlsaApi> LoadAlsa() {
    g_loadTried.store(true);
    void* const library = dlopen(g_libraryName.load(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
        return std::nullopt;
    AlsaApi api;
    bool complete = true;
#define TINKO_ALSA_RESOLVE(name) complete = Resolve(library, #name, api.name) && complete;
    TINKO_ALSA_FUNCTIONS(TINKO_ALSA_RESOLVE)
#undef TINKO_ALSA_RESOLVE
    if (!complete) {
        // Not the alsa-lib this was built for; none of it was called yet.
        dlclose(library);
        return std::nullopt;
    }
    api.snd_lib_error_set_handler(QuietAlsaErrors);
    return api;  // never closed: open streams and alsa-lib's caches live in it
}

// Null without alsa-lib: then every tone is silence, as without a device.
// Loads once, whichever beep thread comes first; the others wait for it.
const AlsaApi* Alsa() {
    static const std::optional<AlsaApi> api = LoadAlsa();
    return api ? &*api : nullptr;
}

Clock::duration FramesToDuration(long frames) {
    return std::chrono::duration_cast<Clock::duration>(
        std::chrono::nanoseconds(static_cast<std::int64_t>(frames) * 1000000000 / static_cast<std::int64_t>(kRate)));
}

// For poll: whole milliseconds, at least one.
int Ms(Clock::duration d) {
    return std::max(1, static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(d).count()));
}

long DurationToFrames(Clock::duration d) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::microseconds>(d).count() * kRate / 1000000);
}

// Frame f of the sequence, times gain: in a tone, a sine with raised-cosine
// edges whose phase is worked out from the frame exactly (hz * k mod rate),
// so long tones do not drift; in a pause, silence.
std::int16_t SampleAt(const AlsaToneStream& s, long f, double gain = 1.0) {
    const long k = f % s.stepFrames, total = s.toneFrames;
    if (k >= total)
        return 0;
    const long ramp = std::min(kRamp, total / 2);
    const long edge = std::min(k, total - 1 - k);
    double envelope = gain;
    if (edge < ramp)
        envelope *= 0.5 * (1.0 - std::cos(std::numbers::pi * static_cast<double>(edge) / static_cast<double>(ramp)));
    const std::uint64_t cycle = (static_cast<std::uint64_t>(s.hz) * static_cast<std::uint64_t>(k)) % kRate;
    const double phase = 2.0 * std::numbers::pi * static_cast<double>(cycle) / kRate;
    return static_cast<std::int16_t>(std::lround(kAmplitude * envelope * std::sin(phase)));
}

// The writer's side of the stream: the whole sequence, tones and pauses, at
// most kAhead ahead of the device, so that a Cancel leaves little to play.
// A device that is lost ends it; one that merely stops taking samples is the
// sequence's thread's to give up on.
class Writer {
public:
    Writer(const AlsaApi& alsa, snd_pcm_t* pcm, long buffer, AlsaToneStream& s)
        : m_alsa(alsa), m_pcm(pcm), m_buffer(buffer), m_s(s) {
        m_fds = std::clamp(m_alsa.snd_pcm_poll_descriptors(pcm, m_poll.data(), kMaxFds), 0, static_cast<int>(kMaxFds));
        m_poll[static_cast<std::size_t>(m_fds)] = {s.wake.Get(), POLLIN, 0};
    }

    // False when the device was lost.
    bool Write() {
        while (m_written < m_s.total && !m_s.cancelled.load(std::memory_order_acquire) &&
               !m_s.quit.load(std::memory_order_acquire)) {
            const snd_pcm_sframes_t avail = m_alsa.snd_pcm_avail_update(m_pcm);
            if (avail < 0) {
                if (!Recover(static_cast<int>(avail)))
                    return false;
                continue;
            }
            const long queued = std::max(0L, m_buffer - static_cast<long>(avail));
            // A device that holds what it is given paces the writer; one that
            // takes everything at once (a file) is paced by the wall clock.
            m_paced = m_paced || (queued > 0 && m_alsa.snd_pcm_state(m_pcm) == SND_PCM_STATE_RUNNING);
            Taken(m_written - queued);
            const long n = std::min(kChunk, m_s.total - m_written);
            if (avail < n) {
                // Until the device has room, or Cancel; and, as not every
                // plugin wakes its poll on time, no longer than half of what
                // is queued takes to play.
                Wait(m_poll.data(), m_fds + 1, Ms(FramesToDuration(queued / 2)));
                continue;
            }
            const long over =
                m_paced ? queued + n - kAhead : m_written + n - kAhead - DurationToFrames(Clock::now() - m_firstWrite);
            if (m_written > 0 && over > 0) {
                // Only the wake-up: the device has room, and takes `over` in this time.
                Wait(&m_poll[static_cast<std::size_t>(m_fds)], 1, Ms(FramesToDuration(over)));
                continue;
            }
            if (!WriteFrames(n))
                return false;
        }
        return true;
    }

    // Cancel: a tone stopped on a sample clicks, so it falls to silence over
    // kFade right after what is queued, which then plays out.
    void FadeOut() {
        std::array<std::int16_t, kFade> fade;
        const long n = std::min(kFade, m_s.total - m_written);
        for (long i = 0; i < n; ++i)
            fade[static_cast<std::size_t>(i)] = SampleAt(
                m_s, m_written + i,
                0.5 * (1.0 + std::cos(std::numbers::pi * static_cast<double>(i + 1) / static_cast<double>(n))));
        const auto limit = Clock::now() + kStallLimit;
        for (long done = 0; done < n;) {
            const snd_pcm_sframes_t r =
                m_alsa.snd_pcm_writei(m_pcm, fade.data() + done, static_cast<snd_pcm_uframes_t>(n - done));
            if (r == -EAGAIN && Clock::now() < limit && Wait(m_poll.data(), m_fds, 1))
                continue;
            if (r < 0)
                return;
            done += r;
        }
        m_written += n;
        PlayOut();
    }

    // Lets the device play what it holds: while its delay goes down, and no
    // longer than kStallLimit without that.
    void PlayOut() {
        if (m_alsa.snd_pcm_state(m_pcm) == SND_PCM_STATE_PREPARED && m_written > 0)
            m_alsa.snd_pcm_start(m_pcm);  // fewer frames than the start threshold
        snd_pcm_sframes_t least = m_s.total + kAhead;
        for (auto since = Clock::now(); !m_s.quit.load(std::memory_order_acquire);) {
            const snd_pcm_sframes_t avail = m_alsa.snd_pcm_avail_update(m_pcm);
            Taken(avail < 0 ? m_written : m_written - std::max(0L, m_buffer - static_cast<long>(avail)));
            snd_pcm_sframes_t delay = 0;
            if (m_alsa.snd_pcm_state(m_pcm) != SND_PCM_STATE_RUNNING || m_alsa.snd_pcm_delay(m_pcm, &delay) < 0 ||
                delay <= 0)
                break;
            const auto now = Clock::now();
            if (delay < least) {
                least = delay;
                since = now;
            } else if (now - since >= kStallLimit) {
                break;
            }
            std::this_thread::sleep_for(FramesToDuration(std::min<long>(delay, kChunk)));
        }
        Taken(m_written);
    }

private:
    // Whole chunks only: a sound server that takes a few frames at a time
    // would otherwise keep this thread spinning on crumbs.
    bool WriteFrames(long n) {
        std::array<std::int16_t, kChunk> chunk;
        for (long i = 0; i < n; ++i)
            chunk[static_cast<std::size_t>(i)] = SampleAt(m_s, m_written + i);
        const snd_pcm_sframes_t r = m_alsa.snd_pcm_writei(m_pcm, chunk.data(), static_cast<snd_pcm_uframes_t>(n));
        if (r == -EAGAIN)
            return true;
        if (r < 0)
            return Recover(static_cast<int>(r));
        const auto now = Clock::now();
        if (m_written == 0)
            m_firstWrite = now;
        m_written += r;
        std::lock_guard lock(m_s.lock);
        AlsaToneTrace& t = m_s.trace;
        if (t.firstWrite == AlsaToneTrace::TimePoint{})
            t.firstWrite = now;
        else if (t.firstTaken != AlsaToneTrace::TimePoint{} && t.lastWrite >= t.firstTaken)
            // Only once the device plays: before, it holds what was written.
            t.longestWriteGap = std::max(t.longestWriteGap, now - t.lastWrite);
        t.lastWrite = now;
        t.frames = m_written;
        return true;
    }

    // Waits in poll; true unless it failed. The stream's own descriptors
    // are told what woke them, as snd_pcm_wait would.
    bool Wait(pollfd* fds, int count, int timeoutMs) {
        if (::poll(fds, static_cast<nfds_t>(count), timeoutMs) < 0 && errno != EINTR)
            return false;
        unsigned short revents = 0;
        if (fds == m_poll.data() && m_fds > 0)
            m_alsa.snd_pcm_poll_descriptors_revents(m_pcm, m_poll.data(), static_cast<unsigned>(m_fds), &revents);
        return true;
    }

    // An underrun (this thread was held up) or a suspend is recovered from;
    // anything else (the server went away, the device is gone) is a loss.
    bool Recover(int error) {
        {
            std::lock_guard lock(m_s.lock);
            ++m_s.trace.recovered;
        }
        return m_alsa.snd_pcm_recover(m_pcm, error, 1) >= 0;
    }

    // What the device has taken; the sequence's thread is woken when it
    // reaches what that thread waits for.
    void Taken(long taken) {
        if (taken <= m_taken)
            return;
        m_taken = taken;
        const auto now = Clock::now();
        std::lock_guard lock(m_s.lock);
        m_s.taken = taken;
        m_s.lastTaken = now;
        if (m_s.trace.firstTaken == AlsaToneTrace::TimePoint{})
            m_s.trace.firstTaken = now;
        if (taken >= m_s.want)
            m_s.changed.notify_all();
    }

    const AlsaApi& m_alsa;
    snd_pcm_t* const m_pcm;
    const long m_buffer;
    AlsaToneStream& m_s;
    static constexpr unsigned kMaxFds = 7;
    std::array<pollfd, kMaxFds + 1> m_poll{};  // the stream's descriptors, then the wake-up
    int m_fds = 0;
    long m_written = 0, m_taken = 0;
    bool m_paced = false;
    Clock::time_point m_firstWrite;
};

// Null when no stream opens (no alsa-lib, no card, the device busy).
snd_pcm_t* OpenPcm(const std::string& device, long& bufferFrames) {
    const AlsaApi* const api = Alsa();
    if (api == nullptr)
        return nullptr;
    const AlsaApi& alsa = *api;
    snd_pcm_t* pcm = nullptr;
    // Non-blocking: a blocking write through PulseAudio was seen to block for
    // well over a second, far beyond any Cancel. alsa-lib reads the
    // environment as it opens (ALSA_CONFIG_PATH, the sound server's address).
    int opened;
    {
        const CEnvReadLock env;
        opened = alsa.snd_pcm_open(&pcm, device.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
    }
    if (opened < 0)
        return nullptr;
    snd_pcm_uframes_t buffer = 0, period = 0;
    snd_pcm_sw_params_t* sw = nullptr;
    bool ok =
        alsa.snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED, 1, kRate, 1, kBufferUs) == 0 &&
        alsa.snd_pcm_get_params(pcm, &buffer, &period) == 0 && alsa.snd_pcm_sw_params_malloc(&sw) == 0;
    if (ok) {
        // Start once the first chunks, written at once, are queued (a sound
        // server that starts on one chunk may run dry on the next), before
        // the queue is full (the writer then waits for it to start); wake the
        // writer only when a whole chunk fits.
        ok = alsa.snd_pcm_sw_params_current(pcm, sw) == 0 &&
             alsa.snd_pcm_sw_params_set_start_threshold(pcm, sw,
                                                        std::min<snd_pcm_uframes_t>(buffer, kAhead - kChunk)) == 0 &&
             alsa.snd_pcm_sw_params_set_avail_min(pcm, sw, std::min<snd_pcm_uframes_t>(buffer, kWakeFrames)) == 0 &&
             alsa.snd_pcm_sw_params(pcm, sw) == 0;
    }
    if (sw)
        alsa.snd_pcm_sw_params_free(sw);
    if (!ok) {
        alsa.snd_pcm_close(pcm);
        return nullptr;
    }
    bufferFrames = static_cast<long>(buffer);
    return pcm;
}

// Writers given up on that have not ended yet, by device. A sound server that
// stops answering holds its writer inside a call (PulseAudio's plugin waits
// for its answers as the stream opens, for the delay, the drop and the
// close); no other writer is started for the device while one is held, so a
// hung server keeps one writer, not one per alarm.
struct LeftBehind {
    std::mutex lock;
    std::condition_variable_any freed;
    std::map<std::string, std::shared_ptr<AlsaToneStream>> held;
};

LeftBehind& Behind() {
    static auto* const behind = new LeftBehind;  // writers may outlive main
    return *behind;
}

// The writer's thread: opens the stream, writes it, plays out what it holds
// or fades on Cancel, and closes it.
void RunWriter(const std::shared_ptr<AlsaToneStream>& s) {
    // A writer kept waiting behind other work for longer than it queues
    // breaks the tone. Where the system allows it (root, or a real-time limit
    // as audio groups have) it runs at a low real-time priority, below the
    // sound servers' own; it never spins, it writes or it waits.
    const sched_param priority{.sched_priority = 3};
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &priority);
    long buffer = 0;
    snd_pcm_t* const pcm = s->cancelled || s->quit ? nullptr : OpenPcm(s->device, buffer);
    {
        const std::lock_guard lock(s->lock);
        s->trace.opened = pcm != nullptr;
        s->state = pcm ? AlsaToneStream::State::writing : AlsaToneStream::State::ended;
    }
    s->changed.notify_all();
    if (pcm != nullptr) {
        const AlsaApi& alsa = *Alsa();  // a stream opened, so alsa-lib is there
        Writer writer(alsa, pcm, buffer, *s);
        if (writer.Write()) {
            if (s->cancelled.load(std::memory_order_acquire))
                writer.FadeOut();
            else if (!s->quit.load(std::memory_order_acquire))
                writer.PlayOut();
        }
        alsa.snd_pcm_drop(pcm);
        alsa.snd_pcm_close(pcm);
        {
            const std::lock_guard lock(s->lock);
            s->state = AlsaToneStream::State::ended;
        }
        s->changed.notify_all();
    }
    LeftBehind& b = Behind();
    const std::lock_guard lock(b.lock);
    s->finished = true;
    if (const auto it = b.held.find(s->device); it != b.held.end() && it->second == s) {
        b.held.erase(it);
        b.freed.notify_all();
    }
}

// Starts the writer once no writer of the device is held, by the first
// tone's end at the latest; false when none starts (a writer still held,
// Cancel, no thread to be had).
bool StartWriter(const std::shared_ptr<AlsaToneStream>& s, const std::stop_token& stop) {
    LeftBehind& b = Behind();
    {
        std::unique_lock lock(b.lock);
        if (!b.freed.wait_until(lock, stop, s->trace.begin + FramesToDuration(s->toneFrames),
                                [&] { return !b.held.contains(s->device); }))
            return false;
    }
    try {
        std::thread([s] { RunWriter(s); }).detach();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

// Waits until the device has taken the stream up to frame. False when it
// will not: the stream did not open or was lost, or it took nothing for too
// long (then the writer is told to quit); or on Cancel.
bool WaitTaken(AlsaToneStream& s, long frame, const std::stop_token& stop, std::unique_lock<std::mutex>& lock) {
    s.want = frame;
    while (!stop.stop_requested()) {
        if (s.taken >= frame)
            return true;
        if (s.state == AlsaToneStream::State::ended)
            return false;
        // Before the first samples, the start's limit, or the sequence's own
        // end if that comes first.
        const auto limit = s.trace.firstTaken == AlsaToneTrace::TimePoint{}
                               ? s.trace.begin + std::min<Clock::duration>(kStartLimit, FramesToDuration(s.total))
                               : s.lastTaken + kStallLimit;
        if (Clock::now() >= limit) {
            s.givenUp = true;
            s.quit.store(true, std::memory_order_release);
            s.WakeWriter();
            return false;
        }
        s.changed.wait_until(lock, stop, limit,
                             [&] { return s.taken >= frame || s.state == AlsaToneStream::State::ended; });
    }
    return false;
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
    s->onCancel.emplace(stop, AlsaToneStream::Wake{s.get()});
    bool lost = !StartWriter(s, stop);
    std::unique_lock lock(s->lock);
    // Each tone's end taken by the device, or, once there is no device, its
    // time waited for in silence where the stream's clock had it: from its
    // first samples taken, or from the alarm. The last pause is kept on that
    // clock too, whatever the stream does meanwhile.
    const auto at = [&](long frame) {
        const auto zero = s->trace.firstTaken == AlsaToneTrace::TimePoint{} ? s->trace.begin : s->trace.firstTaken;
        return zero + FramesToDuration(frame);
    };
    int sounded = 0;
    for (int i = 0; i < tones.count && !stop.stop_requested(); ++i) {
        const long end = i * s->stepFrames + s->toneFrames;
        lost = lost || !WaitTaken(*s, end, stop, lock);
        const auto endAt = at(end);
        lock.unlock();
        if (lost)
            WaitUntilOrStopped(endAt, stop);
        if (!stop.stop_requested()) {
            sounded += !lost;
            toneDone(!lost);
        }
        lock.lock();
    }
    const auto endAt = at(s->total);
    lock.unlock();
    WaitUntilOrStopped(endAt, stop);
    lock.lock();
    s->trace.sounded = sounded;
    s->trace.stopped = stop.stop_requested();
    s->trace.failed = s->trace.opened && lost;
    if (s->trace.stopped)
        s->trace.dropped = Clock::now();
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

bool SetAlsaLibraryName(const char* name) noexcept {
    if (g_loadTried.load())
        return false;
    g_libraryName.store(name);
    return true;
}
