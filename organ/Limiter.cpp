#include "organ/Limiter.h"

#include <algorithm>
#include <cmath>

#include "organ/FloatMath.h"

namespace organ {

namespace {

// A NaN gives 0 and, clamped first, an infinity full scale: no non-finite
// sample leaves the limiter.
float clampAndFlush(float x) noexcept {
    return flushTinyAndNaN(std::clamp(x, -1.0f, 1.0f));
}

} // namespace

void Limiter::prepare(double sampleRate) noexcept {
    const float fs = static_cast<float>(sampleRate);
    threshold = 0.9f;
    gain = 1.0f;
    attack = 1.0f - std::exp(-1.0f / (0.0003f * fs));
    release = 1.0f - std::exp(-1.0f / (0.14f * fs));
}

void Limiter::process(float* left, float* right, int frames) noexcept {
    // Most blocks stay below the threshold with the gain at rest: the gain then
    // stays exactly 1 and only the flush remains, which vectorises.
    if (gain == 1.0f) {
        float peak = 0.0f;
        for (int i = 0; i < frames; ++i)
            peak = std::max(peak, std::max(std::fabs(left[i]), std::fabs(right[i])));
        if (peak <= threshold) {
            for (int i = 0; i < frames; ++i) {
                left[i] = flushTinyAndNaN(left[i]);
                right[i] = flushTinyAndNaN(right[i]);
            }
            return;
        }
    }
    float g = gain;
    for (int i = 0; i < frames; ++i) {
        const float peak = std::max(std::fabs(left[i]), std::fabs(right[i]));
        const float target = peak > threshold ? threshold / peak : 1.0f;
        g += (target - g) * (target < g ? attack : release);
        left[i] = clampAndFlush(left[i] * g);
        right[i] = clampAndFlush(right[i] * g);
    }
    gain = g;
}

} // namespace organ
