// SPDX-License-Identifier: MIT
#pragma once
// Tones through ALSA's PCM device "default" (which reaches PipeWire or
// PulseAudio where they run). Each tone opens a stream of its own, so several
// sequences can sound at once where the system mixes them.

#include "platform/ToneOutput.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>

struct AlsaToneTrace;
struct AlsaToneStream;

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
    // Begins opening the next tone's stream on a thread of its own, unless
    // a stream is open or being opened already.
    void StartStream();
    // Plays the tone on the stream, which its thread writes and closes once
    // open; false when it did not open (no device), or not in time (then it
    // is kept for the next tone, and no other is opened while the server
    // takes its time), or when the device was lost or stopped answering.
    bool Play(std::uint32_t hz, int ms, std::chrono::steady_clock::time_point nominalEnd, const std::atomic<bool>& stop,
              AlsaToneTrace& trace);
    // Lets go of the stream to come: its thread closes it.
    void Release();

    std::string m_device;
    std::shared_ptr<AlsaToneStream> m_stream;  // the next tone's, once begun
    // How long the sequence's first tone took from being asked for until the
    // device took its first samples.
    std::optional<std::chrono::steady_clock::duration> m_lag;
};

// Outputs that play through ALSA's "default" device, for an engine to be
// handed. alsa-lib itself is loaded only when the first tone sounds.
ToneOutputFactory AlsaToneOutputFactory();

// For tests: the file the first tone loads alsa-lib from (normally
// "libasound.so.2"). False, and no effect, once a tone has tried to load it.
bool SetAlsaLibraryName(const char* name) noexcept;

// What one tone did, for the tests and benchmarks: when the first and the
// last samples were handed to ALSA, when the device first took samples, when
// the stream was dropped on a stop request, and whether the device was lost
// while the tone played.
struct AlsaToneTrace {
    using TimePoint = std::chrono::steady_clock::time_point;
    TimePoint begin, firstWrite, lastWrite, firstTaken, dropped;
    // opened: the stream was open in time for the tone (a sound server that
    // does not answer as it opens leaves it closed).
    bool opened = false, stopped = false, failed = false;
    long frames = 0;
    int recovered = 0;  // underruns and suspends the writer recovered from
    // The longest time between two writes of the tone once the device took
    // its first samples: while it stays well under what is queued, the
    // device never ran out of samples by our doing.
    std::chrono::steady_clock::duration longestWriteGap{};
};
using AlsaToneObserver = void (*)(const AlsaToneTrace&);
void SetAlsaToneObserver(AlsaToneObserver observer) noexcept;
