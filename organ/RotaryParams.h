#pragma once

// RotaryParams: the rotary speaker's settings for one host block, filled by
// the organ render from the plain parameter values. The defaults are those of
// the organ's parameters.
#include <cstdint>

namespace organ {

struct RotaryParams {
    std::int32_t speedMode = 1; // 0 stop, 1 slow, 2 fast
    float slowRate = 0.8f;      // horn rotation in slow mode, Hz
    float fastRate = 6.7f;      // horn rotation in fast mode, Hz
    float rampTime = 1.5f;      // time scale of speed changes, s
    float hornDepth = 0.7f;     // 0..1
    float drumDepth = 0.6f;     // 0..1
    float spread = 0.8f;        // angle between the microphones, fraction of half a turn, 0..1
    float hornBalance = 0.0f;   // -1 drum heavy .. +1 horn heavy
    float mix = 1.0f;           // 0 dry only .. 1 rotary only
};

} // namespace organ
