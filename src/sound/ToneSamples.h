// SPDX-License-Identifier: MIT
#pragma once
// What a beep sequence sounds like, frame by frame, and frames as time. The
// counts are 64-bit: the editor's largest sequence, 100,000 x (100,000 +
// 100,000) ms, holds 9.6 x 10^11 frames, and its time in nanoseconds is past
// what 64 bits hold as frames x 10^9.

#include "platform/ToneOutput.h"

#include <chrono>
#include <cstdint>

namespace tone {

inline constexpr unsigned kRate = 48000;
using Frames = std::int64_t;

std::chrono::nanoseconds FramesToDuration(Frames frames);
Frames DurationToFrames(std::chrono::nanoseconds duration);

// Cancel's fade: the gain `left` frames before silence, over `length` frames.
double FadeGain(Frames left, Frames length);

// One sequence's frames: its tones and the silence after each. A tone is a
// sine at -6 dBFS with 5 ms raised-cosine edges (no click), whose phase comes
// from the frame exactly (hz x k mod rate), so long tones do not drift.
class CSequenceFrames {
public:
    explicit CSequenceFrames(const SBeepTones& tones);
    // Frame f of the sequence, times gain.
    std::int16_t Sample(Frames f, double gain = 1.0) const;

    const std::uint32_t hz;
    const Frames toneFrames, stepFrames, total;
};

}  // namespace tone
