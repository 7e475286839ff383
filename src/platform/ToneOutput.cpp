// SPDX-License-Identifier: MIT
#include "platform/ToneOutput.h"

bool CSilentToneOutput::Tone(std::uint32_t, int ms, const std::atomic<bool>& stop) {
    Pause(ms, stop);
    return false;
}

void CSilentToneOutput::Pause(int ms, const std::atomic<bool>& stop) {
    if (ms > 0)
        WaitUntilOrStopped(std::chrono::steady_clock::now() + std::chrono::milliseconds(ms), stop);
}
