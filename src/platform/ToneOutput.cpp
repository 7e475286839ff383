// SPDX-License-Identifier: MIT
#include "platform/ToneOutput.h"
#include <chrono>
#include <cstdint>
#include <functional>
#include <stop_token>

void CSilentToneOutput::Play(const SBeepTones& tones, std::stop_token stop,
                             const std::function<void(bool sounded)>& toneDone) {
    // Each step ends on the sequence's own clock, so it lasts count x step.
    const std::chrono::milliseconds length(tones.length);
    const std::chrono::milliseconds step(static_cast<std::int64_t>(tones.length) + tones.pause);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < tones.count; ++i) {
        if (!WaitUntilOrStopped(start + i * step + length, stop))
            return;
        toneDone(false);
        if (!WaitUntilOrStopped(start + (i + 1) * step, stop))
            return;
    }
}
