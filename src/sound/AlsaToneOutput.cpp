#include "sound/AlsaToneOutput.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <mutex>
#include <numbers>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

constexpr unsigned kRate = CAlsaToneOutput::kRate;
constexpr unsigned kBufferUs = 40000;          // a short device buffer
constexpr long kChunk = kRate / 100;           // 10 ms written at a time
constexpr long kAhead = kRate * 30 / 1000;     // never more than 30 ms ahead of the clock
constexpr long kRamp = kRate * 5 / 1000;       // 5 ms rise and fall: no click
constexpr double kAmplitude = 0.5 * 32767.0;   // -6 dBFS
constexpr auto kPoll = std::chrono::milliseconds(10);

std::atomic<AlsaToneObserver> g_observer{nullptr};

// alsa-lib prints to stderr on every failed open unless told otherwise; a
// machine without sound would fill its log with one line per beep.
void QuietAlsaErrors(const char*, int, const char*, int, const char*, ...) {}

void InstallQuietHandler()
{
    static std::once_flag once;
    std::call_once(once, [] { snd_lib_error_set_handler(QuietAlsaErrors); });
}

Clock::duration FramesToDuration(long frames)
{
    return std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(
        static_cast<std::int64_t>(frames) * 1000000000 / static_cast<std::int64_t>(kRate)));
}

long DurationToFrames(Clock::duration d)
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::microseconds>(d).count() *
                             static_cast<std::int64_t>(kRate) / 1000000);
}

// Sleeps toward the deadline in steps of at most 10 ms; false when stopped.
bool SleepUntil(Clock::time_point deadline, const std::atomic<bool>& stop)
{
    for (;;) {
        if (stop.load(std::memory_order_acquire))
            return false;
        const auto now = Clock::now();
        if (now >= deadline)
            return true;
        std::this_thread::sleep_for(std::min<Clock::duration>(deadline - now, kPoll));
    }
}

// Sample k of a tone of `total` frames: a sine with raised-cosine edges. The
// phase is worked out from k exactly (hz * k mod rate), so long tones do not
// drift, and a sine below half the rate has no aliases.
std::int16_t Sample(std::uint32_t hz, long k, long total)
{
    const long ramp = std::min(kRamp, total / 2);
    const long edge = std::min(k, total - 1 - k);
    double envelope = 1.0;
    if (edge < ramp)
        envelope = 0.5 * (1.0 - std::cos(std::numbers::pi * static_cast<double>(edge) / static_cast<double>(ramp)));
    const std::uint64_t cycle = (static_cast<std::uint64_t>(hz) * static_cast<std::uint64_t>(k)) % kRate;
    const double phase = 2.0 * std::numbers::pi * static_cast<double>(cycle) / kRate;
    return static_cast<std::int16_t>(std::lround(kAmplitude * envelope * std::sin(phase)));
}

}  // namespace

CAlsaToneOutput::CAlsaToneOutput(std::string device) : m_device(std::move(device))
{
    InstallQuietHandler();
}

CAlsaToneOutput::~CAlsaToneOutput()
{
    Close(true);
}

bool CAlsaToneOutput::Open()
{
    // Non-blocking: a blocking write through PulseAudio was seen to block for
    // well over a second, far beyond any Cancel.
    if (snd_pcm_open(&m_pcm, m_device.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) {
        m_pcm = nullptr;
        return false;
    }
    snd_pcm_uframes_t buffer = 0, period = 0;
    snd_pcm_sw_params_t* sw = nullptr;
    bool ok = snd_pcm_set_params(m_pcm, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED, 1, kRate, 1,
                                 kBufferUs) == 0 &&
              snd_pcm_get_params(m_pcm, &buffer, &period) == 0 && snd_pcm_sw_params_malloc(&sw) == 0;
    if (ok) {
        // Start as soon as one chunk is queued, not when the buffer is full.
        ok = snd_pcm_sw_params_current(m_pcm, sw) == 0 &&
             snd_pcm_sw_params_set_start_threshold(m_pcm, sw, std::min<snd_pcm_uframes_t>(period, kChunk)) == 0 &&
             snd_pcm_sw_params(m_pcm, sw) == 0;
    }
    if (sw)
        snd_pcm_sw_params_free(sw);
    if (!ok) {
        snd_pcm_close(m_pcm);
        m_pcm = nullptr;
    }
    return ok;
}

void CAlsaToneOutput::Close(bool drop)
{
    if (m_pcm == nullptr)
        return;
    if (drop)
        snd_pcm_drop(m_pcm);
    snd_pcm_close(m_pcm);
    m_pcm = nullptr;
}

bool CAlsaToneOutput::Tone(std::uint32_t hz, int ms, const std::atomic<bool>& stop)
{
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
        const long allowed = DurationToFrames(Clock::now() - streamStart) + kAhead;
        const long n = std::min({kChunk, total - written, allowed - written});
        if (n <= 0) {
            const auto due = streamStart + FramesToDuration(written + std::min(kChunk, total - written) - kAhead);
            std::this_thread::sleep_for(std::min<Clock::duration>(due - Clock::now(), kPoll));
            continue;
        }
        for (long i = 0; i < n; ++i)
            chunk[static_cast<std::size_t>(i)] = Sample(hz, written + i, total);
        const snd_pcm_sframes_t r = snd_pcm_writei(m_pcm, chunk.data(), static_cast<snd_pcm_uframes_t>(n));
        if (r == -EAGAIN) {
            snd_pcm_wait(m_pcm, static_cast<int>(kPoll.count()));
            continue;
        }
        if (r < 0) {
            // An underrun (the thread was held up) or a suspend: recover and
            // go on; anything else ends this tone's sound.
            failed = snd_pcm_recover(m_pcm, static_cast<int>(r), 1) < 0;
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
    if (snd_pcm_state(m_pcm) == SND_PCM_STATE_PREPARED && written > 0)
        snd_pcm_start(m_pcm);

    if (!stop.load(std::memory_order_acquire)) {
        // Pad to the nominal length, then let the device play what it holds.
        SleepUntil(std::max(nominalEnd, streamStart + FramesToDuration(total)), stop);
        snd_pcm_sframes_t delay = 0;
        if (!stop.load(std::memory_order_acquire) && snd_pcm_state(m_pcm) == SND_PCM_STATE_RUNNING &&
            snd_pcm_delay(m_pcm, &delay) == 0 && delay > 0)
            SleepUntil(Clock::now() + std::min(FramesToDuration(delay), FramesToDuration(kRate / 10)), stop);
    }
    trace.stopped = stop.load(std::memory_order_acquire);
    Close(true);
    if (trace.stopped)
        trace.dropped = Clock::now();
    if (const AlsaToneObserver observer = g_observer.load())
        observer(trace);
    return true;
}

void CAlsaToneOutput::Pause(int ms, const std::atomic<bool>& stop)
{
    if (ms > 0)
        SleepUntil(Clock::now() + std::chrono::milliseconds(ms), stop);
}

void CAlsaToneOutput::Silence()
{
    Close(true);
}

void InstallAlsaToneOutput()
{
    InstallQuietHandler();
    SetToneOutputFactory([] { return std::make_unique<CAlsaToneOutput>(); });
}

void SetAlsaToneObserver(AlsaToneObserver observer) noexcept
{
    g_observer.store(observer);
}
