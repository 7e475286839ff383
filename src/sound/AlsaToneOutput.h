// SPDX-License-Identifier: MIT
#pragma once
// Tones through ALSA's PCM device "default" (which reaches PipeWire or
// PulseAudio where they run). A sequence is one stream: opened at its alarm,
// written with its tones and the silence between them by one writer thread,
// closed after its last pause; so its steps are the stream's sample clock.
// Several sequences are several streams, which the system mixes.
//
// Threads: Play runs on the sequence's thread and watches what the device
// takes; the writer owns the stream from its open to its close and waits in
// one poll on the stream's descriptors and the wake-up Play sends it (Cancel,
// give up). Both run at normal priority and share one lock, for the device's
// list of live writers and what each has taken. A sound server that stops
// answering can hold a writer inside an alsa-lib call without end: Play then
// gives up on it and keeps the sequence's time in silence, and the writer
// ends, closing its stream, when the server answers. No new writer starts
// for a device while one of its writers shows no life, so a hung server
// holds one writer, whatever overlaps.

#include "platform/ToneOutput.h"
#include "sound/ToneSamples.h"

#include <chrono>
#include <cstddef>
#include <string>
#include <utility>

class CAlsaToneOutput : public IToneOutput {
public:
    explicit CAlsaToneOutput(std::string device = "default") : m_device(std::move(device)) {}

    void Play(const SBeepTones& tones, std::stop_token stop,
              const std::function<void(bool sounded)>& toneDone) override;

    static constexpr unsigned kRate = tone::kRate;
    // The most the writer queues ahead of the device: what a Cancel leaves
    // to play before its fade.
    static constexpr int kQueuedMs = 16;

    // The two time bounds.
    // The device takes its first samples within this of the alarm, however
    // short the sequence: alsa-lib, its configuration and a server's plugin
    // read from a cold disk take hundreds of milliseconds. It is also how
    // long a sequence waits for another writer of the device to show life.
    static constexpr std::chrono::milliseconds kStartLimit{1000};
    // A stream that took samples and then takes none for this long has
    // stalled (a server that hangs, a device that stopped): tens of any
    // server's cycles, so a thread held up a while is no stall. Play gives up
    // on it then, and the writer, waiting on the device, as well.
    static constexpr std::chrono::milliseconds kStallLimit{200};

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
    // came when it had been late (back later than its queue lasted): a
    // server that stalls, then takes a block at once, underruns a writer
    // that kept up.
    int recovered = 0, lateRecovered = 0;
    // The least time the queue still had to play when the writer came back
    // to it, once the device took its first samples (by the writer's clock:
    // what it left queued, less the time since): below zero, the device ran
    // out of samples by the writer's lateness.
    std::chrono::steady_clock::duration leastAhead = std::chrono::hours(1);
    int wakeups = 0;  // the writer's returns from its poll
};
using AlsaToneObserver = void (*)(const AlsaToneTrace&);
// Called on the sequence's thread as Play returns.
void SetAlsaToneObserver(AlsaToneObserver observer) noexcept;
// The writers that have not ended, of every device.
std::size_t AlsaToneWriters();
