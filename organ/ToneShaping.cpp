/*
 * Turns control values into filter settings and bends loud samples.
 */
#include "organ/ToneShaping.h"

#include <algorithm>
#include <cmath>

namespace organ {

void designVoicing(Biquad& lowPass, float voicing, float sampleRate) noexcept {
    // The constant is 20000 / 950, so voicing 0.5 gives about 4359 Hz, the geometric middle.
    const float cutoff = std::min(950.0f * std::pow(21.052631f, 1.0f - voicing), 0.45f * sampleRate);
    lowPass.setLowPass(cutoff, 0.7071, sampleRate);
}

void designClarity(Biquad& peak, Biquad& shelf, float clarity, float sampleRate) noexcept {
    peak.setPeaking(280.0, 0.8, -5.0 * clarity, sampleRate);
    shelf.setHighShelf(2800.0, 6.0 * clarity, sampleRate);
}

float ampSoftKnee(float y) noexcept {
    const float a = std::fabs(y);
    if (a <= 0.9f) return y;
    // The factors 0.1 and 10 cancel to slope 1 at the knee; 1.0 becomes about 0.976.
    const float bent = 0.9f + 0.1f * std::tanh((a - 0.9f) * 10.0f);
    return y < 0.0f ? -bent : bent;
}

} // namespace organ
