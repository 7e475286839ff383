// SPDX-License-Identifier: MIT
#pragma once
// Finding tones in recorded 48 kHz mono samples: where each tone sounds, its
// pitch and its peak.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace tone_analysis {

constexpr double kRate = 48000.0;

// A stretch of the recording where a tone sounds.
struct Segment {
    std::size_t begin, end;  // samples
    double Ms() const { return static_cast<double>(end - begin) / kRate * 1000.0; }
};

// Runs of samples above a floor well under a tone's level and well over
// silence; gaps shorter than 2 ms (a sine's own zero crossings) do not split
// a run.
inline std::vector<Segment> FindTones(const std::vector<std::int16_t>& s) {
    constexpr int kFloor = 150;
    constexpr std::size_t kGap = static_cast<std::size_t>(kRate / 500);
    std::vector<Segment> out;
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && std::abs(static_cast<int>(s[i])) < kFloor)
            ++i;
        if (i == s.size())
            break;
        Segment seg{i, i + 1};
        std::size_t quiet = 0;
        for (++i; i < s.size() && quiet < kGap; ++i) {
            if (std::abs(static_cast<int>(s[i])) >= kFloor) {
                seg.end = i + 1;
                quiet = 0;
            } else {
                ++quiet;
            }
        }
        out.push_back(seg);
    }
    return out;
}

// Frequency from the zero crossings of the steady middle of a segment.
inline double PitchOf(const std::vector<std::int16_t>& s, const Segment& seg) {
    const std::size_t margin = static_cast<std::size_t>(kRate / 100);  // 10 ms: past the edges
    if (seg.end < seg.begin + 2 * margin + 3)
        return 0;
    const std::size_t from = seg.begin + margin, to = seg.end - margin;
    int crossings = 0;
    for (std::size_t i = from + 1; i < to; ++i)
        crossings += (s[i - 1] < 0) != (s[i] < 0);
    return crossings / 2.0 / (static_cast<double>(to - from) / kRate);
}

inline int PeakOf(const std::vector<std::int16_t>& s, const Segment& seg) {
    int peak = 0;
    for (std::size_t i = seg.begin; i < seg.end; ++i)
        peak = std::max(peak, std::abs(static_cast<int>(s[i])));
    return peak;
}

// Breaks inside a tone of hz Hz: stretches of its steady part (past its
// 5 ms edges) where the level stays under a quarter of the tone's peak for
// longer than half a cycle, which a sine never does. Each as [start, end)
// samples.
inline std::vector<Segment> DropoutsIn(const std::vector<std::int16_t>& s, const Segment& seg, double hz) {
    const std::size_t edge = static_cast<std::size_t>(kRate / 200);
    std::vector<Segment> out;
    if (seg.end < seg.begin + 2 * edge + 1 || hz <= 0)
        return out;
    const int low = PeakOf(s, seg) / 4;
    const std::size_t halfCycle = static_cast<std::size_t>(kRate / hz / 2.0) + 1;
    std::size_t runStart = 0, run = 0;
    for (std::size_t i = seg.begin + edge; i < seg.end - edge; ++i) {
        if (std::abs(static_cast<int>(s[i])) < low) {
            if (run++ == 0)
                runStart = i;
            continue;
        }
        if (run > halfCycle)
            out.push_back({runStart, i});
        run = 0;
    }
    if (run > halfCycle)
        out.push_back({runStart, seg.end - edge});
    return out;
}

inline std::string Describe(const std::vector<Segment>& segs) {
    std::string out;
    for (const Segment& s : segs)
        out += " [at " + std::to_string(static_cast<long>(s.begin * 1000 / static_cast<std::size_t>(kRate))) + " ms, " +
               std::to_string(static_cast<long>(s.Ms())) + " ms]";
    return out.empty() ? " none" : out;
}

}  // namespace tone_analysis
