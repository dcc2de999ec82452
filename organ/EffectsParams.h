#pragma once

// EffectsParams: the effects unit's settings for one host block, filled by the
// organ render from the plain parameter values. The defaults are the organ's
// fixed values and parameter defaults (delay and reverb off).
#include <cstdint>

namespace organ {

struct EffectsParams {
    float eqLowFreq = 180.0f;   // low shelf corner, Hz
    float eqLowGainDb = 0.0f;   // dB
    float eqMidFreq = 900.0f;   // peaking band centre, Hz
    float eqMidQ = 0.8f;        // at least 0.025 is used
    float eqMidGainDb = 0.0f;   // dB
    float eqHighFreq = 4500.0f; // high shelf corner, Hz
    float eqHighGainDb = 0.0f;  // dB
    bool delayOn = false;
    float delayTimeMs = 380.0f;     // ms
    float delayLowCutHz = 100.0f;   // low cut in the feedback path, Hz
    float delayPingPong = 0.5f;     // share of each line's feedback taken from the other, 0..1
    float delayFeedback = 0.35f;    // 0..1, at most 0.92 is used
    float delayHighCutHz = 8000.0f; // high cut in the feedback path, Hz
    float delayMix = 0.25f;         // 0 dry .. 1 delayed only
    bool reverbOn = false;
    std::int32_t reverbType = 1;     // 0 Room, 1 Hall, 2 Plate, 3 Shimmer
    float reverbSize = 0.6f;         // 0..1
    float reverbDecay = 2.5f;        // 60 dB fall time, s; 0.1..30 is used
    float reverbPreDelayMs = 15.0f;  // ms; 0..250 is used
    float reverbDampingHz = 6000.0f; // damping low-pass in each line, Hz; 500..18000 is used
    float reverbShimmer = 0.5f;      // octave-up feedback level, Shimmer type only, 0..1
    float reverbMix = 0.25f;         // 0 dry .. 1 reverb only
};

} // namespace organ
