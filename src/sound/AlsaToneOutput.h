// SPDX-License-Identifier: MIT
#pragma once
// Tones through ALSA's PCM device "default" (which reaches PipeWire or
// PulseAudio where they run). A sequence is one stream: opened at its alarm,
// written with its tones and the silence between them by one writer thread,
// closed after its last pause; so its steps are the stream's sample clock.
// Several sequences are several streams, which the system mixes.
//
// Threads: Play runs on the sequence's thread and watches the writer; the
// writer owns the stream from its open to its close. A sound server that
// stops answering can hold the writer inside an alsa-lib call without end:
// Play then gives up on it and keeps the sequence's time in silence, and the
// writer ends, closing its stream, when the server answers. While such a
// writer is held, no other is started for the device.

#include "platform/ToneOutput.h"

#include <chrono>
#include <string>

class CAlsaToneOutput : public IToneOutput {
public:
    explicit CAlsaToneOutput(std::string device = "default");

    void Play(const SBeepTones& tones, std::stop_token stop,
              const std::function<void(bool sounded)>& toneDone) override;

    static constexpr unsigned kRate = 48000;
    // The most the writer queues ahead of the device: what a Cancel leaves
    // to play before its fade.
    static constexpr int kQueuedMs = 16;

private:
    std::string m_device;
};

// Outputs that play through ALSA's "default" device, for an engine to be
// handed. alsa-lib itself is loaded only when the first tone sounds.
ToneOutputFactory AlsaToneOutputFactory();

// For tests: the file the first tone loads alsa-lib from (normally
// "libasound.so.2"). False, and no effect, once a tone has tried to load it.
bool SetAlsaLibraryName(const char* name) noexcept;

// What one sequence's stream did, for the tests and benchmarks: when the
// sequence began, when the first and the last samples were handed to ALSA,
// when the device first took samples, and when Play returned on Cancel.
struct AlsaToneTrace {
    using TimePoint = std::chrono::steady_clock::time_point;
    TimePoint begin, firstWrite, lastWrite, firstTaken, dropped;
    // opened: the stream opened; failed: it was lost or given up on after
    // that; stopped: Cancel ended the sequence.
    bool opened = false, stopped = false, failed = false;
    int sounded = 0;  // tones the device took whole
    long frames = 0;  // written
    // Underruns and suspends the writer recovered from; of them, those that
    // came when it had been late (longer than half its queue without a write
    // by its own doing): a server that stalls, then takes a block at once,
    // underruns a writer that kept up.
    int recovered = 0, lateRecovered = 0;
    // The longest time between two writes once the device took its first
    // samples, less the writer's waits for the device: while it stays under
    // half of kQueuedMs, the device never ran out of samples by the
    // writer's doing.
    std::chrono::steady_clock::duration longestWriteGap{};
};
using AlsaToneObserver = void (*)(const AlsaToneTrace&);
// Called on the sequence's thread as Play returns.
void SetAlsaToneObserver(AlsaToneObserver observer) noexcept;
