#pragma once

// The inputs the timed benchmarks and the instruction-count driver share, so
// that their figures describe the same work: the organ-like test signal of
// the rotary and effects cases, and the tone generator's light and heavy
// cases. Benchmark code only.

#include "organ/OrganParams.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <iterator>
#include <numbers>
#include <vector>

namespace bench {

// One second of organ-like signal at `rate`: a few partials and a little
// noise. Made once in set-up and read cyclically.
inline std::vector<float> organSignal(double rate) {
    std::vector<float> x(static_cast<std::size_t>(rate));
    unsigned seed = 12345;
    for (std::size_t i = 0; i < x.size(); ++i) {
        seed = seed * 1664525u + 1013904223u;
        const double t = static_cast<double>(i) / rate;
        x[i] = static_cast<float>(0.2 * std::sin(2.0 * std::numbers::pi * 220.0 * t) +
                                  0.1 * std::sin(2.0 * std::numbers::pi * 1320.0 * t) +
                                  0.05 * std::sin(2.0 * std::numbers::pi * 3960.0 * t) +
                                  0.01 * (static_cast<double>(seed >> 8) / 8388608.0 - 1.0));
    }
    return x;
}

// Light tone case: one key (C4), 8' only.
inline const std::vector<int> kLightKeys{60};
inline organ::OrganParams lightToneParams() {
    organ::OrganParams p;
    p.drawbars[2] = 8.0f;
    return p;
}

// Heavy tone case: ten keys, all nine drawbars at 8, percussion, click,
// leakage, drift, C3 scanner and drive.
inline const std::vector<int> kHeavyKeys{48, 52, 55, 59, 60, 64, 67, 71, 72, 76};
inline organ::OrganParams heavyToneParams() {
    organ::OrganParams p;
    std::fill(std::begin(p.drawbars), std::end(p.drawbars), 8.0f);
    p.percussionOn = true;
    p.percussionNormal = true;
    p.percussionDecay = 1;
    p.click = 0.4f;
    p.leakage = 0.3f;
    p.drift = 0.2f;
    p.vibratoOn = true;
    p.vibratoType = 5; // C3
    p.vibratoRate = 6.9f;
    p.drive = 0.5f;
    return p;
}

} // namespace bench
