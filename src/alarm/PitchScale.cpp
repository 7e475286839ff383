// SPDX-License-Identifier: MIT
#include "alarm/PitchScale.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

namespace {

constexpr const char* kNoteNames[12] = {
    "C", "C\u266F", "D", "D\u266F", "E", "F", "F\u266F", "G", "G\u266F", "A", "A\u266F", "B",
};

int ClampPitch(int pitch) {
    return std::clamp(pitch, kPitchMin, kPitchMax);
}

}  // namespace

std::uint32_t PitchToFrequency(int pitch) {
    // Twelve steps double the frequency: pitch 33 gives d = 1 and 880 Hz.
    const double d = (ClampPitch(pitch) - 21.0) / 12.0;
    const double f = std::pow(2.0, d) * 440.0;
    return static_cast<std::uint32_t>(std::floor(f + 0.5));
}

std::string PitchToNoteName(int pitch) {
    const int p = ClampPitch(pitch);
    // The clamp keeps the remainder from going negative and indexing outside the table; pitch 21
    // leaves 9 and octave 3, so A3.
    return std::string(kNoteNames[p % 12]) + std::to_string(p / 12 + 2);
}
