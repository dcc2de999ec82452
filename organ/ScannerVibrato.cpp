/*
 * Delays a mono block in place by a sine-swept time, which bends its pitch, and for odd types
 * blends the result with the dry input. Until prepare has sized the line, process leaves the block
 * untouched; write position and phase carry over between calls, so the sweep continues across
 * blocks.
 */
#include "organ/ScannerVibrato.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace organ {

void ScannerVibrato::prepare(double sampleRate) {
    sampleRate_ = static_cast<float>(sampleRate);
    line_.assign(kLineLength, 0.0f);
    reset();
}

void ScannerVibrato::reset() noexcept {
    std::fill(line_.begin(), line_.end(), 0.0f);
    write_ = 0;
    phase_ = 0.0f;
}

void ScannerVibrato::process(float* io, int count, int type, float rateHz) noexcept {
    if (line_.empty()) return;
    const float fs = sampleRate_;
    const int scannerType = std::clamp(type, 0, 5);
    static constexpr float kDepthMs[3] = {0.19f, 0.34f, 0.75f};
    // Types share depths in pairs: 4 and 5 both give 0.75 ms, 36 samples at 48 kHz.
    const float depth = fs * 0.001f * kDepthMs[scannerType / 2];
    const float chorusWet = scannerType < 2 ? 0.35f : (scannerType < 4 ? 0.55f : 0.65f);
    const bool chorus = (scannerType & 1) != 0;
    const float step = rateHz / fs;
    // Holds the chorus peak gain below 1: at wet 0.65 it is 1.65 * 0.78 / 1.325, about 0.97.
    const float chorusScale = 0.78f / (1.0f + 0.5f * chorusWet);

    float* line = line_.data();
    int write = write_;
    float phase = phase_;
    for (int i = 0; i < count; ++i) {
        const float x = io[i];
        line[write] = x;
        phase += step;
        if (phase >= 1.0f) phase -= 1.0f;
        // Runs from 2 to 2 + 2 * depth samples; the 2 keeps both interpolation taps on slots
        // already written.
        const float delay = depth * std::sin(2.0f * std::numbers::pi_v<float> * phase) + depth + 2.0f;
        float r = static_cast<float>(write) - delay;
        while (r < 0.0f)
            r += static_cast<float>(kLineLength);
        const int n = static_cast<int>(r);
        write = (write + 1) & (kLineLength - 1);
        const float a = line[n & (kLineLength - 1)];
        const float b = line[(n + 1) & (kLineLength - 1)];
        const float y = a + (b - a) * (r - static_cast<float>(n));
        io[i] = chorus ? (x + chorusWet * y) * chorusScale : y;
    }
    write_ = write;
    phase_ = phase;
}

} // namespace organ
