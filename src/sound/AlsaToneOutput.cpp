#include "sound/AlsaToneOutput.h"

#include "platform/Env.h"

// Only the types and prototypes: alsa-lib itself is opened at the first tone.
#include <alsa/asoundlib.h>
#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <numbers>
#include <optional>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

constexpr unsigned kRate = CAlsaToneOutput::kRate;
constexpr unsigned kBufferUs = 20000;      // a short device buffer
constexpr long kChunk = kRate * 5 / 1000;  // 5 ms written at a time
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
constexpr auto kPoll = std::chrono::milliseconds(10);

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

long DurationToFrames(Clock::duration d) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::microseconds>(d).count() *
                             static_cast<std::int64_t>(kRate) / 1000000);
}

// Sleeps toward the deadline in steps of at most 10 ms; false when stopped.
bool SleepUntil(Clock::time_point deadline, const std::atomic<bool>& stop) {
    for (;;) {
        if (stop.load(std::memory_order_acquire))
            return false;
        const auto now = Clock::now();
        if (now >= deadline)
            return true;
        std::this_thread::sleep_for(std::min<Clock::duration>(deadline - now, kPoll));
    }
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

// Cancel: a tone stopped on a sample clicks, so it falls to silence over
// kFade first, right after what is queued (the writer keeps that short; a
// rewind to fade sooner is not taken back by every sound server). The stream
// is dropped once the fade has played (kFadeLimit after Cancel at the latest).
void FadeOut(const AlsaApi& alsa, snd_pcm_t* pcm, std::uint32_t hz, long written, long total,
             Clock::time_point cancelledAt) {
    const snd_pcm_state_t state = alsa.snd_pcm_state(pcm);
    if (state != SND_PCM_STATE_RUNNING && state != SND_PCM_STATE_PREPARED)
        return;
    const long n = std::min(kFade, total - written);
    if (n > 0) {
        std::array<std::int16_t, kFade> fade;
        for (long i = 0; i < n; ++i) {
            const double gain =
                0.5 * (1.0 + std::cos(std::numbers::pi * static_cast<double>(i + 1) / static_cast<double>(n)));
            fade[static_cast<std::size_t>(i)] = Sample(hz, written + i, total, gain);
        }
        long done = 0;
        while (done < n && Clock::now() < cancelledAt + kFadeLimit) {
            const snd_pcm_sframes_t r =
                alsa.snd_pcm_writei(pcm, fade.data() + done, static_cast<snd_pcm_uframes_t>(n - done));
            if (r == -EAGAIN) {
                alsa.snd_pcm_wait(pcm, 2);
                continue;
            }
            if (r < 0)
                return;
            done += r;
        }
    }
    if (alsa.snd_pcm_state(pcm) == SND_PCM_STATE_PREPARED)
        alsa.snd_pcm_start(pcm);
    // Let what is queued, the fade last, play out.
    snd_pcm_sframes_t delay = 0;
    while (Clock::now() < cancelledAt + kFadeLimit && alsa.snd_pcm_state(pcm) == SND_PCM_STATE_RUNNING &&
           alsa.snd_pcm_delay(pcm, &delay) == 0 && delay > 0)
        std::this_thread::sleep_for(std::min<Clock::duration>(FramesToDuration(delay), std::chrono::milliseconds(1)));
}

}  // namespace

CAlsaToneOutput::CAlsaToneOutput(std::string device) : m_device(std::move(device)) {
}

CAlsaToneOutput::~CAlsaToneOutput() {
    Close(true);
}

bool CAlsaToneOutput::Open() {
    const AlsaApi* const api = Alsa();
    if (api == nullptr)
        return false;
    const AlsaApi& alsa = *api;
    // Non-blocking: a blocking write through PulseAudio was seen to block for
    // well over a second, far beyond any Cancel. alsa-lib reads the
    // environment as it opens (ALSA_CONFIG_PATH, the sound server's address).
    int opened;
    {
        const CEnvReadLock env;
        opened = alsa.snd_pcm_open(&m_pcm, m_device.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
    }
    if (opened < 0) {
        m_pcm = nullptr;
        return false;
    }
    snd_pcm_uframes_t buffer = 0, period = 0;
    snd_pcm_sw_params_t* sw = nullptr;
    bool ok = alsa.snd_pcm_set_params(m_pcm, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED, 1, kRate, 1,
                                      kBufferUs) == 0 &&
              alsa.snd_pcm_get_params(m_pcm, &buffer, &period) == 0 && alsa.snd_pcm_sw_params_malloc(&sw) == 0;
    if (ok) {
        // Start once the first chunks, written at once, are all queued (a
        // sound server that starts on one chunk may run dry on the next), not
        // when the buffer is full; wake the writer only when a whole chunk fits.
        ok = alsa.snd_pcm_sw_params_current(m_pcm, sw) == 0 &&
             alsa.snd_pcm_sw_params_set_start_threshold(m_pcm, sw, std::min<snd_pcm_uframes_t>(buffer, kAhead)) == 0 &&
             alsa.snd_pcm_sw_params_set_avail_min(m_pcm, sw, std::min<snd_pcm_uframes_t>(buffer, kChunk)) == 0 &&
             alsa.snd_pcm_sw_params(m_pcm, sw) == 0;
    }
    if (sw)
        alsa.snd_pcm_sw_params_free(sw);
    if (!ok) {
        alsa.snd_pcm_close(m_pcm);
        m_pcm = nullptr;
    }
    return ok;
}

void CAlsaToneOutput::Close(bool drop) {
    if (m_pcm == nullptr)
        return;
    const AlsaApi& alsa = *Alsa();  // a stream was opened, so alsa-lib is there
    if (drop)
        alsa.snd_pcm_drop(m_pcm);
    alsa.snd_pcm_close(m_pcm);
    m_pcm = nullptr;
}

bool CAlsaToneOutput::Tone(std::uint32_t hz, int ms, const std::atomic<bool>& stop) {
    if (ms <= 0)
        return true;
    AlsaToneTrace trace;
    trace.begin = Clock::now();
    const auto nominalEnd = trace.begin + std::chrono::milliseconds(ms);
    if (!Open()) {
        // No device (no card, device busy): the tone still takes its time.
        SleepUntil(nominalEnd, stop);
        if (const AlsaToneObserver observer = g_observer.load())
            observer(trace);
        return false;
    }
    trace.opened = true;
    const AlsaApi& alsa = *Alsa();

    const long total = static_cast<long>(static_cast<std::int64_t>(ms) * kRate / 1000);
    std::array<std::int16_t, kChunk> chunk;
    long written = 0;
    const auto streamStart = Clock::now();
    bool failed = false;
    while (written < total && !failed) {
        if (stop.load(std::memory_order_acquire))
            break;
        if (Clock::now() > nominalEnd + std::chrono::milliseconds(500))
            break;  // the device stalls: keep the sequence's timing, not the sound
        // Stay at most kAhead frames ahead of the wall clock, so that a stop
        // request leaves little queued and the file plugin is paced too.
        const long n = std::min(kChunk, total - written);
        const long allowed = DurationToFrames(Clock::now() - streamStart) + kAhead;
        if (written + n > allowed) {
            const auto due = streamStart + FramesToDuration(written + n - kAhead);
            std::this_thread::sleep_for(std::min<Clock::duration>(due - Clock::now(), kPoll));
            continue;
        }
        // Write whole chunks only: a sound server that takes a few frames at
        // a time would otherwise keep this thread spinning on crumbs.
        const snd_pcm_sframes_t avail = alsa.snd_pcm_avail_update(m_pcm);
        if (avail >= 0 && avail < n) {
            alsa.snd_pcm_wait(m_pcm, static_cast<int>(kPoll.count()));
            continue;
        }
        for (long i = 0; i < n; ++i)
            chunk[static_cast<std::size_t>(i)] = Sample(hz, written + i, total);
        const snd_pcm_sframes_t r = alsa.snd_pcm_writei(m_pcm, chunk.data(), static_cast<snd_pcm_uframes_t>(n));
        if (r == -EAGAIN) {
            alsa.snd_pcm_wait(m_pcm, static_cast<int>(kPoll.count()));
            continue;
        }
        if (r < 0) {
            // An underrun (the thread was held up) or a suspend: recover and
            // go on; anything else ends this tone's sound.
            failed = alsa.snd_pcm_recover(m_pcm, static_cast<int>(r), 1) < 0;
            continue;
        }
        const auto now = Clock::now();
        if (written == 0)
            trace.firstWrite = now;
        trace.lastWrite = now;
        written += r;
    }
    trace.frames = written;
    // A tone shorter than the start threshold has not started by itself.
    if (alsa.snd_pcm_state(m_pcm) == SND_PCM_STATE_PREPARED && written > 0)
        alsa.snd_pcm_start(m_pcm);

    if (!stop.load(std::memory_order_acquire)) {
        // Pad to the nominal length, then let the device play what it holds.
        SleepUntil(std::max(nominalEnd, streamStart + FramesToDuration(total)), stop);
        snd_pcm_sframes_t delay = 0;
        if (!stop.load(std::memory_order_acquire) && alsa.snd_pcm_state(m_pcm) == SND_PCM_STATE_RUNNING &&
            alsa.snd_pcm_delay(m_pcm, &delay) == 0 && delay > 0)
            SleepUntil(Clock::now() + std::min(FramesToDuration(delay), FramesToDuration(kRate / 10)), stop);
    }
    trace.stopped = stop.load(std::memory_order_acquire);
    if (trace.stopped)
        FadeOut(alsa, m_pcm, hz, written, total, Clock::now());
    Close(true);
    if (trace.stopped)
        trace.dropped = Clock::now();
    if (const AlsaToneObserver observer = g_observer.load())
        observer(trace);
    return true;
}

void CAlsaToneOutput::Pause(int ms, const std::atomic<bool>& stop) {
    if (ms > 0)
        SleepUntil(Clock::now() + std::chrono::milliseconds(ms), stop);
}

void CAlsaToneOutput::Silence() {
    Close(true);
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
