#include "organ/RotarySpeaker.h"

#include <algorithm>
#include <cmath>

#include "organ/FloatMath.h"

namespace organ {

namespace {

constexpr int kMask = RotarySpeaker::kLineSize - 1;

// Frames handled per pass. The three passes of process() write a whole chunk
// into the lines before reading from them, which is exact as long as every
// read reaches back less than kLineSize - kChunk samples (see kMaxDelay).
constexpr int kChunk = 64;

// The longest delay a read may use: the chunked passes need the slots ahead
// of the write position untouched. The speaker's delays (at most 1.95 ms, 374
// samples at 192 kHz) stay below it at every rate up to about 1 MHz.
constexpr float kMaxDelay = static_cast<float>(RotarySpeaker::kLineSize - kChunk - 2);

// cos(2*pi*x), x in turns, for -1 <= x < 2^22. No branch: x + 1 is positive,
// so truncation is the floor.
inline float cosTurns(float x) noexcept {
    const float y = x + 1.0f;
    return cosTurnFraction(y - static_cast<float>(static_cast<int>(y))); // 0..1
}

// Wraps an angle in turns into 0..1. Within the organ's rates a rotor gains
// far less than a turn per sample, so one subtraction does; the floor keeps
// any other value in range too.
inline double wrapTurns(double phase) noexcept {
    if (phase >= 1.0) phase -= 1.0;
    if (phase >= 1.0 || phase < 0.0) phase -= std::floor(phase);
    return phase;
}

} // namespace

void RotarySpeaker::prepare(double sampleRate) {
    sampleRate_ = static_cast<float>(sampleRate);
    const double fs = sampleRate_;
    const double crossover = std::max(std::min(0.49 * fs, 800.0), 1.0);
    lowPass1_.setLowPass(crossover, 0.7071, fs);
    lowPass2_ = lowPass1_;
    highPass1_.setHighPass(crossover, 0.7071, fs);
    highPass2_ = highPass1_;
    constexpr auto kSize = static_cast<std::size_t>(kLineSize);
    if (hornLine_.size() != kSize || drumLine_.size() != kSize) {
        std::vector<float> horn(kSize, 0.0f);
        std::vector<float> drum(kSize, 0.0f);
        hornLine_.swap(horn);
        drumLine_.swap(drum);
    }
    reset();
}

void RotarySpeaker::reset() noexcept {
    std::fill(hornLine_.begin(), hornLine_.end(), 0.0f);
    std::fill(drumLine_.begin(), drumLine_.end(), 0.0f);
    writeIndex_ = 0;
    lowPass1_.reset();
    lowPass2_.reset();
    highPass1_.reset();
    highPass2_.reset();
    hornSpeed_ = 0.0;
    drumSpeed_ = 0.0;
}

void RotarySpeaker::process(const float* input, float* outLeft, float* outRight, int count,
                            const RotaryParams& p) noexcept {
    const float fs = sampleRate_;
    const double target = p.speedMode == 0 ? 0.0 : (p.speedMode == 1 ? p.slowRate : p.fastRate);
    const double drumTarget = 0.9 * target;
    const double hornCoef = -std::expm1(-1.0 / (fs * std::max(0.3 * p.rampTime, 0.05)));
    const double drumCoef = -std::expm1(-1.0 / (fs * std::max(double(p.rampTime), 0.05)));
    if (count < 1) return;
    if (hornLine_.empty()) { // never prepared, or its allocation failed
        std::fill(outLeft, outLeft + count, 0.0f);
        std::fill(outRight, outRight + count, 0.0f);
        return;
    }

    const float hornGain = 1.0f + 0.6f * p.hornBalance;
    const float drumGain = 1.0f - 0.6f * p.hornBalance;
    // Delays in samples: base + swing * m with m in 0..2, held to 0..kMaxDelay
    // here once per call rather than per sample.
    const float base = std::min(0.0014f * fs, kMaxDelay);
    auto limitSwing = [base](float swing) {
        return std::min(std::max(swing, -0.5f * base), 0.5f * (kMaxDelay - base));
    };
    const float hornSwing = limitSwing(0.5f * 0.00055f * fs * p.hornDepth);
    const float drumSwing = limitSwing(0.5f * 0.0003f * fs * p.drumDepth);
    const float micOffset = p.spread * 0.25f; // turns
    const float hornAm = 0.3f * p.hornDepth;
    const float drumAm = 0.3f * p.drumDepth;
    const float wet = p.mix;
    const float dry = 1.0f - p.mix;
    const double invFs = 1.0 / fs;

    float* const hornLine = hornLine_.data();
    float* const drumLine = drumLine_.data();

    for (int start = 0; start < count; start += kChunk) {
        const int n = std::min(kChunk, count - start);
        const float* in = input + start;
        float dryIn[kChunk];
        float hornAt[kChunk];
        float drumAt[kChunk];
        int written[kChunk];

        // Pass 1, serial: crossover into the lines, speed ramps, rotor angles.
        {
            Biquad lp1 = lowPass1_, lp2 = lowPass2_, hp1 = highPass1_, hp2 = highPass2_;
            double hs = hornSpeed_, ds = drumSpeed_, hph = hornPhase_, dph = drumPhase_;
            int w = writeIndex_;
            for (int i = 0; i < n; ++i) {
                const float x = in[i];
                dryIn[i] = x;
                const float low = lp2.process(lp1.process(x));
                const float high = hp2.process(hp1.process(x));
                hornLine[w] = high;
                drumLine[w] = low;
                hs += hornCoef * (target - hs);
                ds += drumCoef * (drumTarget - ds);
                hph = wrapTurns(hph + hs * invFs);
                dph = wrapTurns(dph + ds * invFs);
                hornAt[i] = static_cast<float>(hph);
                drumAt[i] = static_cast<float>(dph);
                written[i] = w;
                w = (w + 1) & kMask;
            }
            lowPass1_ = lp1;
            lowPass2_ = lp2;
            highPass1_ = hp1;
            highPass2_ = hp2;
            hornSpeed_ = hs;
            drumSpeed_ = ds;
            hornPhase_ = hph;
            drumPhase_ = dph;
            writeIndex_ = w;
        }

        // Pass 2, vectorisable: per microphone and rotor the modulation
        // m = 1 - cos(2 pi (angle -/+ offset)), split into the whole samples
        // and the fraction of each read position, and the level factor with
        // the balance gain folded in.
        int idxHL[kChunk], idxHR[kChunk], idxDL[kChunk], idxDR[kChunk];
        float frHL[kChunk], frHR[kChunk], frDL[kChunk], frDR[kChunk];
        float gHL[kChunk], gHR[kChunk], gDL[kChunk], gDR[kChunk];
        for (int i = 0; i < n; ++i) {
            const float mHL = 1.0f - cosTurns(hornAt[i] - micOffset);
            const float mHR = 1.0f - cosTurns(hornAt[i] + micOffset);
            const float mDL = 1.0f - cosTurns(drumAt[i] - micOffset);
            const float mDR = 1.0f - cosTurns(drumAt[i] + micOffset);
            gHL[i] = hornGain * (1.0f - hornAm * mHL);
            gHR[i] = hornGain * (1.0f - hornAm * mHR);
            gDL[i] = drumGain * (1.0f - drumAm * mDL);
            gDR[i] = drumGain * (1.0f - drumAm * mDR);
            // Read point written - delay, as slot written - whole - 1 plus a
            // fraction 1 - (delay - whole): keeps the fraction's precision
            // whatever the slot number.
            const float dHL = base + hornSwing * mHL;
            const float dHR = base + hornSwing * mHR;
            const float dDL = base + drumSwing * mDL;
            const float dDR = base + drumSwing * mDR;
            const int wHL = static_cast<int>(dHL);
            const int wHR = static_cast<int>(dHR);
            const int wDL = static_cast<int>(dDL);
            const int wDR = static_cast<int>(dDR);
            idxHL[i] = written[i] - wHL - 1;
            idxHR[i] = written[i] - wHR - 1;
            idxDL[i] = written[i] - wDL - 1;
            idxDR[i] = written[i] - wDR - 1;
            frHL[i] = 1.0f - (dHL - static_cast<float>(wHL));
            frHR[i] = 1.0f - (dHR - static_cast<float>(wHR));
            frDL[i] = 1.0f - (dDL - static_cast<float>(wDL));
            frDR[i] = 1.0f - (dDR - static_cast<float>(wDR));
        }

        // Pass 3: interpolated reads and the mix.
        auto tap = [](const float* line, int index, float fr) noexcept {
            const float a = line[index & kMask];
            const float b = line[(index + 1) & kMask];
            return a + (b - a) * fr;
        };
        float* left = outLeft + start;
        float* right = outRight + start;
        for (int i = 0; i < n; ++i) {
            const float wetL =
                gHL[i] * tap(hornLine, idxHL[i], frHL[i]) + gDL[i] * tap(drumLine, idxDL[i], frDL[i]);
            const float wetR =
                gHR[i] * tap(hornLine, idxHR[i], frHR[i]) + gDR[i] * tap(drumLine, idxDR[i], frDR[i]);
            left[i] = dryIn[i] * dry + wet * wetL;
            right[i] = dryIn[i] * dry + wet * wetR;
        }
    }
}

} // namespace organ
