#include "organ/Drive.h"

#include <algorithm>
#include <cmath>

#include "organ/FloatMath.h"

namespace organ {

void Drive::prepare(double sampleRate) noexcept {
    const float fs = static_cast<float>(sampleRate);
    const double oversampledRate = 2.0 * fs;
    const double driveHz = std::max(std::min(0.44 * fs, 0.49 * oversampledRate), 1.0);
    upFilter1_.setLowPass(driveHz, 0.5412, oversampledRate);
    downFilter1_ = upFilter1_;
    upFilter2_.setLowPass(driveHz, 1.3066, oversampledRate);
    downFilter2_ = upFilter2_;
    reset();
}

void Drive::reset() noexcept {
    upFilter1_.reset();
    upFilter2_.reset();
    downFilter1_.reset();
    downFilter2_.reset();
    dcBlocker_.reset();
}

void Drive::process(float* io, int count, float amount) noexcept {
    if (!(amount > 0.004f)) return;
    const float driveGain = 3.0f * (1.0f + 16.0f * amount * amount);
    const float driveBias = 0.12f * amount;
    const float driveBiasTanh = tanhFloat(driveBias);
    const float driveScale = 0.5f / std::sqrt(1.0f + 16.0f * amount * amount);

    // Filter states live in locals (registers) for the loop.
    Biquad up1 = upFilter1_;
    Biquad up2 = upFilter2_;
    Biquad down1 = downFilter1_;
    Biquad down2 = downFilter2_;
    DcBlocker dc = dcBlocker_;

    // Twice the rate: each sample and a zero pass the upsampling low-pass,
    // are shaped, and pass the downsampling low-pass, whose second output
    // only advances its states. Done in three passes per chunk so that the
    // shaper's latency stays off the filters' loops.
    constexpr int kChunk = 64;
    float first[kChunk];
    float second[kChunk];
    for (int start = 0; start < count; start += kChunk) {
        const int n = std::min(kChunk, count - start);
        float* x = io + start;
        for (int i = 0; i < n; ++i) {
            first[i] = up2.process(up1.process(2.0f * x[i]));
            second[i] = up2.process(up1.processZero());
        }
        for (int i = 0; i < n; ++i) {
            first[i] = tanhFloat(driveGain * first[i] + driveBias) - driveBiasTanh;
            second[i] = tanhFloat(driveGain * second[i] + driveBias) - driveBiasTanh;
        }
        for (int i = 0; i < n; ++i) {
            const float d1 = down2.process(down1.process(first[i]));
            down2.process(down1.process(second[i]));
            x[i] = dc.process(d1 * driveScale);
        }
    }

    upFilter1_ = up1;
    upFilter2_ = up2;
    downFilter1_ = down1;
    downFilter2_ = down2;
    dcBlocker_ = dc;
}

} // namespace organ
