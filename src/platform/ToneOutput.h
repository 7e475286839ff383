// SPDX-License-Identifier: MIT
#pragma once
// Where beeps sound. One tone of f Hz for d ms, blocking, that a stop request
// interrupts within about 10 ms; Silence() stops whatever this output plays.
// Each beep sequence gets an output of its own (ALSA: a stream of its own for
// each tone), so several sequences can sound at once.

#include "platform/StopWait.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

class IToneOutput {
public:
    virtual ~IToneOutput() = default;
    // Returns when the tone has sounded for ms milliseconds, or early when
    // stop becomes true. Without a device, or when the device is lost while
    // the tone plays, it still takes its time, in silence, and answers false,
    // so the caller can tell the user once that sound is unavailable.
    // ms <= 0 sounds nothing.
    virtual bool Tone(std::uint32_t hz, int ms, const std::atomic<bool>& stop) = 0;
    // Waits ms milliseconds in silence, or less when stop becomes true.
    virtual void Pause(int ms, const std::atomic<bool>& stop) = 0;
    // Drops whatever is queued and ends the sound at once.
    virtual void Silence() = 0;
};

// No device: every tone is silence that still takes its time (and says so).
class CSilentToneOutput : public IToneOutput {
public:
    bool Tone(std::uint32_t hz, int ms, const std::atomic<bool>& stop) override;
    void Pause(int ms, const std::atomic<bool>& stop) override;
    void Silence() override {}
};

// Makes a fresh output for one beep sequence, on the sequence's own thread.
// The program hands the ALSA one to its engines; an engine handed none plays
// silence that keeps time.
using ToneOutputFactory = std::function<std::unique_ptr<IToneOutput>()>;
