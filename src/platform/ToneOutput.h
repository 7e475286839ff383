// SPDX-License-Identifier: MIT
#pragma once
// Where beeps sound: an output plays one whole beep sequence.
//
// Who owns what, on which thread:
//  - The factory makes one output for one sequence, on the sequence's own
//    thread; that thread alone calls Play, once, and destroys the output.
//    Several sequences have several outputs and may sound at once.
//  - Play blocks its caller for the sequence's time and calls toneDone on
//    the caller's thread only, never after Play has returned.
//  - stop is the sequence's Cancel, requested from any thread. It wakes the
//    output wherever it waits: Play returns at once, the tone that sounds
//    fades out, and nothing of the sequence sounds after it.
//  - Whatever an output starts to reach a device (ALSA: one writer thread)
//    owns its own state. When Play returns the output keeps no hold on the
//    caller: a writer held up by a sound server that stopped answering ends
//    by itself once the server answers, and touches nothing of the caller's.

#include "platform/StopWait.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>

// count tones of hz Hz, each length ms long and followed by pause ms of
// silence; length and pause are never negative.
struct SBeepTones {
    std::uint32_t hz = 0;
    int count = 0, length = 0, pause = 0;
};

class IToneOutput {
public:
    virtual ~IToneOutput() = default;
    // Plays the sequence and returns when its last pause is over: count x
    // (length + pause) after the first tone began. toneDone(sounded) follows
    // each tone that came to its end (not one cut by stop); sounded is false
    // when no device took any of the sequence (none opened, or none started
    // within its bound), and the tone took its time in silence all the same,
    // so the caller can tell the user there is no sound device.
    virtual void Play(const SBeepTones& tones, std::stop_token stop,
                      const std::function<void(bool sounded)>& toneDone) = 0;
};

// No device: every tone is silence that still takes its time (and says so).
class CSilentToneOutput : public IToneOutput {
public:
    void Play(const SBeepTones& tones, std::stop_token stop,
              const std::function<void(bool sounded)>& toneDone) override;
};

// Makes a fresh output for one beep sequence, on the sequence's own thread.
// The program hands the ALSA one to its engines; an engine handed none plays
// silence that keeps time.
using ToneOutputFactory = std::function<std::unique_ptr<IToneOutput>()>;
