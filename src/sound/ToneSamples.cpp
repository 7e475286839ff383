// SPDX-License-Identifier: MIT
#include "sound/ToneSamples.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace tone {

namespace {

// At 48000 frames a second this is 240 frames; Sample shortens it for tones under 10 ms.
constexpr Frames kRamp = kRate * 5 / 1000;    // 5 ms rise and fall
constexpr double kAmplitude = 0.5 * 32767.0;  // -6 dBFS

// One millisecond is exactly 48 frames, so no rounding builds up from step to step.
Frames FramesOf(std::int64_t ms) {
    return ms * kRate / 1000;
}

double RaisedCosine(Frames k, Frames length) {  // 0 at k = 0, 1 at k = length
    return 0.5 * (1.0 - std::cos(std::numbers::pi * static_cast<double>(k) / static_cast<double>(length)));
}

}  // namespace

// Whole seconds, then the rest: exact for any count a sequence can have.
std::chrono::nanoseconds FramesToDuration(Frames frames) {
    // The remainder stays below 48000, so its product stays under 4.8 x 10^13.
    return std::chrono::seconds(frames / kRate) + std::chrono::nanoseconds(frames % kRate * 1'000'000'000 / kRate);
}

Frames DurationToFrames(std::chrono::nanoseconds duration) {
    const std::int64_t ns = duration.count();
    // Rounds down: one frame becomes 20833 ns, which comes back as 0 frames.
    return ns / 1'000'000'000 * kRate + ns % 1'000'000'000 * kRate / 1'000'000'000;
}

double FadeGain(Frames left, Frames length) {
    // The writer passes left from length down to 1, so the last frame's gain is exactly 0.
    return RaisedCosine(std::clamp<Frames>(left - 1, 0, length), length);
}

CSequenceFrames::CSequenceFrames(const SBeepTones& tones)
    : hz(tones.hz),
      toneFrames(FramesOf(tones.length)),
      stepFrames(FramesOf(std::int64_t{tones.length} + tones.pause)),
      total(stepFrames * tones.count) {
}

std::int16_t CSequenceFrames::Sample(Frames f, double gain) const {
    // stepFrames must not be 0 here; total is then 0 too, so the writer asks for no sample.
    const Frames k = f % stepFrames;
    if (k >= toneFrames)
        return 0;
    // Halving keeps rise and fall from overlapping: a 1 ms tone has 48 frames and ramps over 24.
    const Frames ramp = std::min(kRamp, toneFrames / 2), edge = std::min(k, toneFrames - 1 - k);
    if (edge < ramp)
        gain *= RaisedCosine(edge, ramp);
    const std::uint64_t cycle = (std::uint64_t{hz} * static_cast<std::uint64_t>(k)) % kRate;
    return static_cast<std::int16_t>(
        std::lround(kAmplitude * gain * std::sin(2.0 * std::numbers::pi * static_cast<double>(cycle) / kRate)));
}

}  // namespace tone
