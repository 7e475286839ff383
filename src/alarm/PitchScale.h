// SPDX-License-Identifier: MIT
#pragma once
// Pitch index (semitones, 21 = 440 Hz, 0..72 in the editor) to hertz and to a
// note name such as "C6" or "F♯4".

#include <cstdint>
#include <string>

inline constexpr int kPitchMin = 0;
inline constexpr int kPitchMax = 72;

// Nearest whole hertz, halves upward. A pitch outside 0..72 (only a damaged
// task file holds one) is taken as the nearest end of the scale, so it plays
// and shows as 131 Hz "C2" or 8372 Hz "C8".
std::uint32_t PitchToFrequency(int pitch);

// UTF-8; the sharp sign is U+266F. Outside 0..72: as PitchToFrequency.
std::string PitchToNoteName(int pitch);
