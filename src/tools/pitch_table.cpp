// SPDX-License-Identifier: MIT
// Prints the pitch scale: index, note name and frequency.
#include "alarm/PitchScale.h"

#include <cstdio>

int main() {
    std::printf("pitch  note  Hz\n");
    for (int p = kPitchMin; p <= kPitchMax; ++p)
        std::printf("%5d  %-4s  %u\n", p, PitchToNoteName(p).c_str(), PitchToFrequency(p));
    return 0;
}
