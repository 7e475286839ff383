// SPDX-License-Identifier: MIT
#include "sound/AlsaToneOutput.h"

#include "platform/Env.h"

// Only the types and prototypes: alsa-lib itself is opened at the first tone.
#include <alsa/asoundlib.h>
#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdarg>
#include <memory>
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
// Never more than 15 ms ahead of the wall clock: a Cancel's fade follows what
// is queued, and the file plugin is paced too.
constexpr long kAhead = kRate * 15 / 1000;
constexpr long kRamp = kRate * 5 / 1000;  // 5 ms rise and fall: no click
constexpr long kFade = kRate * 4 / 1000;  // Cancel: 4 ms to silence
// A Cancel's fade is left to play for at most this long: a sound server adds
// its own latency to what is queued, and a stream dropped before the fade has
// played clicks all the same.
constexpr auto kFadeLimit = std::chrono::milliseconds(60);
constexpr double kAmplitude = 0.5 * 32767.0;  // -6 dBFS
// A pause at least this long opens the next tone's stream this long before
// its end, so that the tone starts on time.
constexpr auto kOpenAhead = std::chrono::milliseconds(150);
// The first tone's start-up (alsa-lib, the plugin, the server's stream) is
// not waited for by more than this in the later tones.
constexpr auto kLagLimit = std::chrono::milliseconds(100);
// A device that takes no sample for this long has stalled (a sound server
// that hangs, a device that stopped): the tone goes on in silence.
constexpr auto kStallLimit = std::chrono::milliseconds(200);
// A tone's end (what the device still holds played out, or Cancel's fade,
// then the stream closed) is waited for this long after the nominal end, or
// after Cancel; a stream that has not ended by then waits on a server that
// has stopped answering, and the tone gives up on it.
constexpr auto kEndLimit = std::chrono::milliseconds(120);
// The writer gives up on a device that takes nothing for kStallLimit; a call
// that does not come back at all (a sound server that stopped answering
// inside it) is given up on by the tone this much later.
constexpr auto kStallMargin = std::chrono::milliseconds(50);
// How often the tone looks at its stream's thread while it writes: Cancel is
// passed on within this.
constexpr auto kWatchStep = std::chrono::milliseconds(1);
// A stream opens within a few milliseconds (a first one that loads the sound
// server's plugin from disk, within tens); one that has not opened this long
// after it began waits on a server that does not answer, as a stalled one.
constexpr auto kOpenLimit = kStallLimit + kStallMargin;

}  // namespace

// A tone's stream and the thread that owns it: the thread opens it, waits
// for its tone, writes it and closes it, and tells the tone how it went.
struct AlsaToneStream {
    enum class Open { pending, open, failed };

    const Clock::time_point begun = Clock::now();
    std::mutex lock;
    std::condition_variable changed;
    // Told by the thread.
    Open open = Open::pending;
    bool done = false;
    bool sounded = false;
    bool stopped = false;
    // Told by the tone: what to play once the stream is open, not before
    // startAt. Taken back when the tone gives up on an open that the server
    // keeps waiting: the stream is then the next tone's.
    bool given = false;
    std::uint32_t hz = 0;
    long total = 0;
    Clock::time_point startAt, nominalEnd;
    // Cancel, passed on by the tone, or the stream let go of: set under the
    // lock, with the thread woken, so that none of its waits misses it.
    std::atomic<bool> stop{false};
    std::atomic<bool> writing{true};   // still writing the tone's samples
    std::atomic<Clock::rep> progress;  // when the writer began or last wrote
    AlsaToneTrace trace;               // the stream's own, the tone's once done

    // The thread's waits: cut short the moment the tone passes Cancel on.
    // True when the time came.
    bool WaitUntilOrStopped(Clock::time_point until) {
        std::unique_lock l(lock);
        return !changed.wait_until(l, until, [this] { return stop.load(std::memory_order_acquire); });
    }
    void Stop() {
        stop.store(true, std::memory_order_release);
        changed.notify_all();
    }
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
    X(snd_pcm_close)                         \
    X(snd_pcm_drop)                          \
    X(snd_pcm_writei)                        \
    X(snd_pcm_wait)                          \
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

// Sample k of a tone of `total` frames: a sine with raised-cosine edges,
// times gain. The phase is worked out from k exactly (hz * k mod rate), so
// long tones do not drift, and a sine below half the rate has no aliases.
std::int16_t Sample(std::uint32_t hz, long k, long total, double gain = 1.0) {
    const long ramp = std::min(kRamp, total / 2);
    const long edge = std::min(k, total - 1 - k);
    double envelope = gain;
    if (edge < ramp)
        envelope *= 0.5 * (1.0 - std::cos(std::numbers::pi * static_cast<double>(edge) / static_cast<double>(ramp)));
    const std::uint64_t cycle = (static_cast<std::uint64_t>(hz) * static_cast<std::uint64_t>(k)) % kRate;
    const double phase = 2.0 * std::numbers::pi * static_cast<double>(cycle) / kRate;
    return static_cast<std::int16_t>(std::lround(kAmplitude * envelope * std::sin(phase)));
}

// One tone's stream, from its first sample to its end. The writer keeps at
// most kAhead queued ahead of the wall clock, so a Cancel leaves little to
// play; a device that fails, or takes nothing for kStallLimit, ends the tone's
// sound, and the tone then counts as not sounded.
class ToneStream {
public:
    ToneStream(const AlsaApi& alsa, snd_pcm_t* pcm, long bufferFrames, AlsaToneStream& stream)
        : m_alsa(alsa), m_pcm(pcm), m_buffer(bufferFrames), m_hz(stream.hz), m_total(stream.total),
          m_trace(&stream.trace), m_stream(stream) {
        Progressed(m_start);
    }

    // Writes the whole tone, or until stop. False when the device was lost.
    bool Write() {
        while (m_written < m_total) {
            if (m_stream.stop.load(std::memory_order_acquire))
                break;
            const long n = std::min(kChunk, m_total - m_written);
            const auto due = m_start + FramesToDuration(m_written + n - kAhead);
            if (Clock::now() < due) {
                m_stream.WaitUntilOrStopped(due);
                continue;
            }
            const Step step = WriteChunk(n);
            if (step == Step::failed || (step == Step::none && Clock::now() - m_lastProgress > kStallLimit)) {
                m_trace->frames = m_written;
                return false;
            }
        }
        m_trace->frames = m_written;
        // A tone shorter than the start threshold has not started by itself.
        if (m_alsa.snd_pcm_state(m_pcm) == SND_PCM_STATE_PREPARED && m_written > 0)
            m_alsa.snd_pcm_start(m_pcm);
        return true;
    }

    // Pads to the nominal length, then lets the device play what it holds.
    void Finish(Clock::time_point nominalEnd) {
        if (!m_stream.WaitUntilOrStopped(std::max(nominalEnd, m_start + FramesToDuration(m_total))))
            return;
        snd_pcm_sframes_t delay = 0;
        if (m_alsa.snd_pcm_state(m_pcm) == SND_PCM_STATE_RUNNING && m_alsa.snd_pcm_delay(m_pcm, &delay) == 0 &&
            delay > 0)
            m_stream.WaitUntilOrStopped(Clock::now() +
                                        std::min(FramesToDuration(delay), FramesToDuration(kRate / 10)));
    }

    // Cancel: a tone stopped on a sample clicks, so it falls to silence over
    // kFade first, right after what is queued (the writer keeps that short; a
    // rewind to fade sooner is not taken back by every sound server). The
    // stream may be dropped once the fade has played (kFadeLimit after Cancel
    // at the latest).
    void FadeOut(Clock::time_point cancelledAt) {
        const snd_pcm_state_t state = m_alsa.snd_pcm_state(m_pcm);
        if (state != SND_PCM_STATE_RUNNING && state != SND_PCM_STATE_PREPARED)
            return;
        WriteFade(cancelledAt + kFadeLimit);
        if (m_alsa.snd_pcm_state(m_pcm) == SND_PCM_STATE_PREPARED)
            m_alsa.snd_pcm_start(m_pcm);
        // Let what is queued, the fade last, play out.
        snd_pcm_sframes_t delay = 0;
        while (Clock::now() < cancelledAt + kFadeLimit && m_alsa.snd_pcm_state(m_pcm) == SND_PCM_STATE_RUNNING &&
               m_alsa.snd_pcm_delay(m_pcm, &delay) == 0 && delay > 0)
            std::this_thread::sleep_for(
                std::min<Clock::duration>(FramesToDuration(delay), std::chrono::milliseconds(1)));
    }

private:
    enum class Step { wrote, none, failed };

    // Whole chunks only: a sound server that takes a few frames at a time
    // would otherwise keep this thread spinning on crumbs.
    Step WriteChunk(long n) {
        const snd_pcm_sframes_t avail = m_alsa.snd_pcm_avail_update(m_pcm);
        if (avail < 0)
            return Recover(static_cast<int>(avail));
        // The first samples the device took: a new stream of a sound server
        // may be taken only once the server has linked it to its sink.
        if (m_trace->firstTaken == Clock::time_point{} && m_written > m_buffer - avail)
            m_trace->firstTaken = Clock::now();
        if (avail < n)
            return WaitForRoom();
        std::array<std::int16_t, kChunk> chunk;
        for (long i = 0; i < n; ++i)
            chunk[static_cast<std::size_t>(i)] = Sample(m_hz, m_written + i, m_total);
        const snd_pcm_sframes_t r = m_alsa.snd_pcm_writei(m_pcm, chunk.data(), static_cast<snd_pcm_uframes_t>(n));
        if (r == -EAGAIN)
            return WaitForRoom();
        if (r < 0)
            return Recover(static_cast<int>(r));
        const auto now = Clock::now();
        if (m_written == 0)
            m_trace->firstWrite = now;
        else if (m_trace->firstTaken != Clock::time_point{} && m_trace->lastWrite >= m_trace->firstTaken)
            // Only once the device plays: before, it holds what was written.
            m_trace->longestWriteGap = std::max(m_trace->longestWriteGap, now - m_trace->lastWrite);
        m_trace->lastWrite = now;
        Progressed(now);
        m_written += r;
        return Step::wrote;
    }

    Step WaitForRoom() {
        const int r = m_alsa.snd_pcm_wait(m_pcm, static_cast<int>(kStopWaitStep.count()));
        return r < 0 ? Recover(r) : Step::none;
    }

    // An underrun (this thread was held up) or a suspend is recovered from;
    // anything else (the server went away, the device is gone) ends the sound.
    Step Recover(int error) {
        ++m_trace->recovered;
        return m_alsa.snd_pcm_recover(m_pcm, error, 1) < 0 ? Step::failed : Step::none;
    }

    void WriteFade(Clock::time_point limit) {
        const long n = std::min(kFade, m_total - m_written);
        if (n <= 0)
            return;
        std::array<std::int16_t, kFade> fade;
        for (long i = 0; i < n; ++i) {
            const double gain =
                0.5 * (1.0 + std::cos(std::numbers::pi * static_cast<double>(i + 1) / static_cast<double>(n)));
            fade[static_cast<std::size_t>(i)] = Sample(m_hz, m_written + i, m_total, gain);
        }
        long done = 0;
        while (done < n && Clock::now() < limit) {
            const snd_pcm_sframes_t r =
                m_alsa.snd_pcm_writei(m_pcm, fade.data() + done, static_cast<snd_pcm_uframes_t>(n - done));
            if (r == -EAGAIN) {
                m_alsa.snd_pcm_wait(m_pcm, 2);
                continue;
            }
            if (r < 0)
                return;
            done += r;
        }
    }

    void Progressed(Clock::time_point now) {
        m_lastProgress = now;
        m_stream.progress.store(now.time_since_epoch().count(), std::memory_order_relaxed);
    }

    const AlsaApi& m_alsa;
    snd_pcm_t* const m_pcm;
    const long m_buffer;
    const std::uint32_t m_hz;
    const long m_total;
    AlsaToneTrace* m_trace;
    AlsaToneStream& m_stream;  // where the tone watches the progress and passes Cancel on
    const Clock::time_point m_start = Clock::now();
    Clock::time_point m_lastProgress = m_start;
    long m_written = 0;
};

void Notify(const AlsaToneTrace& trace) {
    if (const AlsaToneObserver observer = g_observer.load())
        observer(trace);
}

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
    bool ok = alsa.snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED, 1, kRate, 1,
                                      kBufferUs) == 0 &&
              alsa.snd_pcm_get_params(pcm, &buffer, &period) == 0 && alsa.snd_pcm_sw_params_malloc(&sw) == 0;
    if (ok) {
        // Start once the first chunks, written at once, are all queued (a
        // sound server that starts on one chunk may run dry on the next), not
        // when the buffer is full; wake the writer only when a whole chunk fits.
        ok = alsa.snd_pcm_sw_params_current(pcm, sw) == 0 &&
             alsa.snd_pcm_sw_params_set_start_threshold(pcm, sw, std::min<snd_pcm_uframes_t>(buffer, kAhead)) == 0 &&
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

// The stream's thread. The stream waits on the sound server in calls that
// have no limit when the server stops answering: PulseAudio's plugin waits
// for its answers as the stream opens, as it starts (inside a write), for
// the delay it reports, for the drop and the close. So the stream lives on
// this thread from its open to its close, and the tone only watches it; a
// thread the tone has let go of ends, with its stream, once the server
// answers, if ever.
void RunStream(const std::shared_ptr<AlsaToneStream>& s, const std::string& device) {
    long bufferFrames = 0;
    snd_pcm_t* const pcm = OpenPcm(device, bufferFrames);
    bool given;
    Clock::time_point startAt;
    {
        std::unique_lock lock(s->lock);
        s->open = pcm ? AlsaToneStream::Open::open : AlsaToneStream::Open::failed;
        s->progress.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
        s->changed.notify_all();
        if (pcm == nullptr)
            return;
        s->changed.wait(lock, [&] { return s->given || s->stop.load(std::memory_order_acquire); });
        given = s->given;
        startAt = s->startAt;
    }
    const AlsaApi& alsa = *Alsa();  // a stream opened, so alsa-lib is there
    bool written = false, stopped = false;
    if (given && !s->WaitUntilOrStopped(startAt)) {
        written = stopped = true;  // Cancel before the first sample: nothing to end
    } else if (given) {
        ToneStream stream(alsa, pcm, bufferFrames, *s);
        written = stream.Write();
        s->writing.store(false, std::memory_order_release);
        if (written) {
            if (!s->stop.load(std::memory_order_acquire))
                stream.Finish(s->nominalEnd);
            stopped = s->stop.load(std::memory_order_acquire);
            if (stopped)
                stream.FadeOut(Clock::now());
        }
    }
    alsa.snd_pcm_drop(pcm);
    alsa.snd_pcm_close(pcm);
    {
        const std::lock_guard lock(s->lock);
        s->done = true;
        s->sounded = written;
        s->stopped = stopped;
    }
    s->changed.notify_all();
}

}  // namespace

CAlsaToneOutput::CAlsaToneOutput(std::string device) : m_device(std::move(device)) {
}

CAlsaToneOutput::~CAlsaToneOutput() {
    Release();
}

void CAlsaToneOutput::StartStream() {
    if (m_stream)
        return;
    auto s = std::make_shared<AlsaToneStream>();
    try {
        std::thread([s, device = m_device] { RunStream(s, device); }).detach();
    } catch (const std::system_error&) {
        // No thread to be had: no stream, as without a device.
        s->open = AlsaToneStream::Open::failed;
    }
    m_stream = std::move(s);
}

void CAlsaToneOutput::Release() {
    if (!m_stream)
        return;
    {
        const std::lock_guard lock(m_stream->lock);
        m_stream->Stop();
    }
    m_stream.reset();
}

bool CAlsaToneOutput::Tone(std::uint32_t hz, int ms, const std::atomic<bool>& stop) {
    if (ms <= 0)
        return true;
    AlsaToneTrace trace;
    trace.begin = Clock::now();
    const auto nominalEnd = trace.begin + std::chrono::milliseconds(ms);
    // The stream may have begun opening in the pause before.
    StartStream();
    const bool sounded = Play(hz, ms, nominalEnd, stop, trace);
    // The writer sees the first take up to one wait step late, and a ready
    // stream is taken at the server's next cycle (5.3 ms at most): half of
    // each, one wait step, comes off the lag the later tones keep.
    if (sounded && !m_lag && trace.firstTaken != Clock::time_point{})
        m_lag =
            std::clamp<Clock::duration>(trace.firstTaken - trace.begin - kStopWaitStep, Clock::duration{}, kLagLimit);
    if (trace.opened && !sounded)
        trace.failed = true;
    // Without its sound the tone still takes its time.
    if (!sounded)
        WaitUntilOrStopped(nominalEnd, stop);
    if (trace.stopped)
        trace.dropped = Clock::now();
    Notify(trace);
    return sounded;
}

bool CAlsaToneOutput::Play(std::uint32_t hz, int ms, Clock::time_point nominalEnd, const std::atomic<bool>& stop,
                           AlsaToneTrace& trace) {
    using Open = AlsaToneStream::Open;
    // The tone goes to the stream's thread at once, which plays it as soon
    // as the stream is open. The first tone took m_lag to be heard; the
    // others start as late after they are asked for, so that the tones keep
    // their steps (their streams were made ready in the pauses, so the
    // server takes them within one of its cycles).
    const std::shared_ptr<AlsaToneStream> s = m_stream;
    std::unique_lock lock(s->lock);
    s->hz = hz;
    s->total = static_cast<long>(static_cast<std::int64_t>(ms) * kRate / 1000);
    s->startAt = trace.begin + m_lag.value_or(Clock::duration{});
    s->nominalEnd = nominalEnd;
    s->progress.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
    s->stop.store(stop.load(std::memory_order_acquire), std::memory_order_release);
    s->given = true;
    s->changed.notify_all();

    // The tone watches the thread: passes Cancel on; counts a stream not
    // open by the tone's end (and kOpenLimit after its open began) as no
    // device; gives up on a writer that makes no progress for longer than
    // its own stall limit, or on an end that takes longer than kEndLimit;
    // and then goes on as after a stall.
    const Clock::time_point openLimit = std::max(nominalEnd, s->begun + kOpenLimit);
    std::optional<Clock::time_point> endLimit;
    std::optional<Clock::time_point> cancelledAt;
    while (!s->done && s->open != Open::failed) {
        const auto now = Clock::now();
        if (!cancelledAt && stop.load(std::memory_order_acquire)) {
            cancelledAt = now;
            s->Stop();
        }
        if (s->open == Open::pending) {
            if (cancelledAt || now >= openLimit)
                break;
        } else if (s->writing.load(std::memory_order_acquire)) {
            const Clock::time_point progress{Clock::duration{s->progress.load(std::memory_order_relaxed)}};
            if (now - progress > kStallLimit + kStallMargin)
                break;
        } else {
            if (!endLimit)
                endLimit = std::max(nominalEnd, now) + kEndLimit;
            if (now >= *endLimit || (cancelledAt && now >= *cancelledAt + kEndLimit))
                break;
        }
        s->changed.wait_for(lock, kWatchStep);
    }
    trace.opened = s->open == Open::open;
    if (s->open == Open::failed) {
        m_stream.reset();  // its thread has ended
        return false;
    }
    if (s->open == Open::pending && !cancelledAt) {
        // The server keeps the open waiting: the stream is kept for the
        // next tone, and no other is opened meanwhile.
        s->given = false;
        return false;
    }
    m_stream.reset();  // its thread's from here, or ended
    if (!s->done) {
        // Given up on: should the server answer again, the thread stops
        // writing and closes the stream.
        s->Stop();
        trace.stopped = stop.load(std::memory_order_acquire);
        return false;
    }
    const AlsaToneTrace& w = s->trace;
    trace.firstWrite = w.firstWrite;
    trace.lastWrite = w.lastWrite;
    trace.firstTaken = w.firstTaken;
    trace.frames = w.frames;
    trace.recovered = w.recovered;
    trace.longestWriteGap = w.longestWriteGap;
    trace.stopped = s->stopped;
    return s->sounded;
}

void CAlsaToneOutput::Pause(int ms, const std::atomic<bool>& stop) {
    if (ms <= 0)
        return;
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    // The next tone's stream is made ready before the pause ends (only
    // within a sequence: nothing stays open between alarms). It opens on its
    // own thread, so a slow open does not lengthen the pause.
    if (!m_stream && WaitUntilOrStopped(end - kOpenAhead, stop))
        StartStream();
    WaitUntilOrStopped(end, stop);
}

void CAlsaToneOutput::Silence() {
    Release();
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
