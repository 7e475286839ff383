// SPDX-License-Identifier: MIT
#include "alarm/PitchScale.h"

#include <gtest/gtest.h>

#include <climits>

// Checks the index-to-note scale: sample rows, the bytes of the sharp, a strict rise over the
// whole range, and clamping outside it. Twelve steps make an octave: 22 is 12 + 10, so A♯ one
// octave above the lowest, A♯3.
TEST(PitchScale, NamesAndFrequencies) {
    struct Row {
        int pitch;
        const char* name;
        unsigned hz;
    };
    const Row rows[] = {
        {0, "C2", 131},   {1, "C♯2", 139},   {11, "B2", 247},  {12, "C3", 262},  {21, "A3", 440},
        {22, "A♯3", 466}, {33, "A4", 880},   {36, "C5", 1047}, {47, "B5", 1976}, {48, "C6", 2093},
        {60, "C7", 4186}, {66, "F♯7", 5920}, {71, "B7", 7902}, {72, "C8", 8372},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(PitchToNoteName(r.pitch), r.name) << r.pitch;
        EXPECT_EQ(PitchToFrequency(r.pitch), r.hz) << r.pitch;
    }
}

TEST(PitchScale, SharpIsTheMusicSign) {
    // The literal is split because a hex escape takes every hex digit that follows: joined,
    // "\xAF2" would be read as one escape.
    EXPECT_EQ(PitchToNoteName(1),
              "C\xE2\x99\xAF"
              "2");  // U+266F
}

TEST(PitchScale, EveryIndexOfTheSliderIsInRangeAndRising) {
    unsigned previous = 0;
    for (int p = kPitchMin; p <= kPitchMax; ++p) {
        const unsigned hz = PitchToFrequency(p);
        EXPECT_GT(hz, previous);
        EXPECT_GE(hz, 131u);
        EXPECT_LE(hz, 8372u);
        previous = hz;
    }
}

TEST(PitchScale, DamagedValuesTakeTheNearestEnd) {
    // -12 and -13 lie either side of an octave boundary, where arithmetic by twelves without a
    // clamp would change octave.
    for (int p : {-1, -12, -13, INT_MIN}) {
        EXPECT_EQ(PitchToNoteName(p), "C2") << p;
        EXPECT_EQ(PitchToFrequency(p), 131u) << p;
    }
    for (int p : {73, 1000, INT_MAX}) {
        EXPECT_EQ(PitchToNoteName(p), "C8") << p;
        EXPECT_EQ(PitchToFrequency(p), 8372u) << p;
    }
}
