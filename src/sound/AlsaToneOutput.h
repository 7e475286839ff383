#pragma once
// Tones through ALSA's PCM device "default" (which reaches PipeWire or
// PulseAudio where they run). Each tone opens a stream of its own, so several
// sequences can sound at once where the system mixes them.

#include "platform/ToneOutput.h"

#include <chrono>
#include <string>

typedef struct _snd_pcm snd_pcm_t;

class CAlsaToneOutput : public IToneOutput {
public:
    explicit CAlsaToneOutput(std::string device = "default");
    ~CAlsaToneOutput() override;
    CAlsaToneOutput(const CAlsaToneOutput&) = delete;
    CAlsaToneOutput& operator=(const CAlsaToneOutput&) = delete;

    bool Tone(std::uint32_t hz, int ms, const std::atomic<bool>& stop) override;
    void Pause(int ms, const std::atomic<bool>& stop) override;
    void Silence() override;

    static constexpr unsigned kRate = 48000;

private:
    bool Open();
    void Close(bool drop);

    std::string m_device;
    snd_pcm_t* m_pcm = nullptr;
};

// Outputs that play through ALSA's "default" device, for an engine to be
// handed. alsa-lib itself is loaded only when the first tone sounds.
ToneOutputFactory AlsaToneOutputFactory();

// For tests: the file the first tone loads alsa-lib from (normally
// "libasound.so.2"). False, and no effect, once a tone has tried to load it.
bool SetAlsaLibraryName(const char* name) noexcept;

// What one tone did, for the benchmarks: when the first and the last samples
// were handed to ALSA and when the stream was dropped on a stop request.
struct AlsaToneTrace {
    using TimePoint = std::chrono::steady_clock::time_point;
    TimePoint begin, firstWrite, lastWrite, dropped;
    bool opened = false, stopped = false;
    long frames = 0;
};
using AlsaToneObserver = void (*)(const AlsaToneTrace&);
void SetAlsaToneObserver(AlsaToneObserver observer) noexcept;
