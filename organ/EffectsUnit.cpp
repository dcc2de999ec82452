#include "organ/EffectsUnit.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace organ {

namespace {

// Base lengths of the reverb network's lines and of the diffusers at 44100 Hz.
constexpr std::array<float, EffectsUnit::kReverbLines> kLineBase = {1087.0f, 1283.0f, 1481.0f, 1627.0f,
                                                                  1823.0f, 2017.0f, 2237.0f, 2459.0f};
constexpr std::array<float, EffectsUnit::kDiffusers> kDiffuserBase = {142.0f, 107.0f, 379.0f, 277.0f};
// Sign with which the network input enters each line.
constexpr std::array<float, EffectsUnit::kReverbLines> kInputSign = {1.0f,  -1.0f, 1.0f,  1.0f,
                                                                   -1.0f, 1.0f,  -1.0f, -1.0f};
// Size factor of the types Room, Hall, Plate, Shimmer.
constexpr std::array<float, 4> kSizeFactor = {0.42f, 1.0f, 0.68f, 1.2f};

constexpr float kFlush = 1e-15f;
constexpr float kTwoPi = 6.2831855f;

// Limits x to lo..hi; NaN gives lo.
inline float clampOr(float x, float lo, float hi) noexcept { return x > lo ? (x < hi ? x : hi) : lo; }

inline float flushSmall(float x) noexcept { return std::fabs(x) < kFlush ? 0.0f : x; }

// The [7/6] Pade approximant of tanh, exactly +-1 beyond +-4.97.
inline float padeTanh(float y) noexcept {
    const float c = std::min(std::max(y, -4.97f), 4.97f);
    const float c2 = c * c;
    const float c4 = c2 * c2;
    const float c6 = c4 * c2;
    const float r = c * (c6 + 378.0f * c4 + 17325.0f * c2 + 135135.0f) /
                    (28.0f * c6 + 3150.0f * c4 + 62370.0f * c2 + 135135.0f);
    return y > 4.97f ? 1.0f : (y < -4.97f ? -1.0f : r);
}

// sin^2(pi x) for 0 <= x <= 1, as (1 - cos(2 pi x)) / 2 with a degree-11 sine
// polynomial on a quarter turn (error below 1e-7).
inline float sinSquaredHalfTurns(float x) noexcept {
    const float t = 6.28318531f * (0.25f - std::fabs(x - 0.5f));  // cos(2 pi x) = -sin(t)
    const float t2 = t * t;
    float s = -2.50521084e-8f;
    s = s * t2 + 2.75573192e-6f;
    s = s * t2 - 1.98412698e-4f;
    s = s * t2 + 8.33333333e-3f;
    s = s * t2 - 1.66666667e-1f;
    s = s * t2 + 1.0f;
    return 0.5f + 0.5f * (s * t);
}

inline float softClip(float x) noexcept {
    const float c = std::min(std::max(x, -1.5f), 1.5f);
    return c - 0.14814815f * c * c * c;
}

}  // namespace

void EffectsUnit::prepare(double sampleRate) {
    sampleRate_ = static_cast<float>(sampleRate);
    const double fs = sampleRate;
    const int delayLength = static_cast<int>(fs * 2.05) + 8;
    delayLeft_.prepare(delayLength);
    delayRight_.prepare(delayLength);
    const float r = sampleRate_ / 44100.0f;
    for (int k = 0; k < kReverbLines; ++k) {
        const float h = std::trunc((r * kLineBase[static_cast<std::size_t>(k)]) * 1.45f);
        reverbLines_[static_cast<std::size_t>(k)].prepare(static_cast<int>(h) + 16);
    }
    preDelayLine_.prepare(static_cast<int>(fs * 0.26) + 8);
    shimmerWindow_ = static_cast<int>(static_cast<double>(sampleRate_) * 0.065);
    shimmerLine_.prepare(shimmerWindow_ + 8);
    for (int k = 0; k < kDiffusers; ++k)
        diffusers_[static_cast<std::size_t>(k)].prepare(
            static_cast<int>(r * kDiffuserBase[static_cast<std::size_t>(k)]) + 1);
    eqCache_[0] = -1.0f;
    reset();
}

void EffectsUnit::reset() noexcept {
    delayLeft_.clear();
    delayRight_.clear();
    for (DelayLine& line : reverbLines_) line.clear();
    preDelayLine_.clear();
    shimmerLine_.clear();
    for (Diffuser& d : diffusers_) d.clear();
    for (Biquad* b : {&eqLowLeft_, &eqLowRight_, &eqMidLeft_, &eqMidRight_, &eqHighLeft_, &eqHighRight_})
        b->reset();
    reverbDamp_.fill(0.0f);
    reverbLfoPhase_ = 0.0f;
    shimmerPhase_ = 0.0f;
    lowCutState_.fill(0.0f);
    highCutState_.fill(0.0f);
    delayWasOn_ = false;
    reverbWasOn_ = false;
}

void EffectsUnit::process(float* left, float* right, int frames, const EffectsParams& p) noexcept {
    if (delayLeft_.size() == 0) return;  // not prepared: nothing is sized
    designEqualiser(p);
    if (p.delayOn) startDelayBlock(p);
    delayWasOn_ = p.delayOn;
    if (p.reverbOn) startReverbBlock(p);
    reverbWasOn_ = p.reverbOn;
    if (frames < 1) return;

    // Each stage only feeds the next, so running them one after the other
    // over the block gives the same samples as running them per sample.
    runEqualiser(left, right, frames);
    if (p.delayOn) runDelay(left, right, frames, p.delayMix);
    if (p.reverbOn) runReverb(left, right, frames, p.reverbMix);
    for (int i = 0; i < frames; ++i) {
        left[i] = softClip(left[i]);
        right[i] = softClip(right[i]);
    }
}

void EffectsUnit::designEqualiser(const EffectsParams& p) noexcept {
    const std::array<float, 7> values = {p.eqLowFreq,  p.eqLowGainDb, p.eqMidFreq,   p.eqMidQ,
                                         p.eqMidGainDb, p.eqHighFreq, p.eqHighGainDb};
    if (std::memcmp(values.data(), eqCache_.data(), sizeof values) == 0) return;
    eqCache_ = values;
    const double fs = sampleRate_;
    auto limit = [fs](float f) { return std::max(std::min(static_cast<double>(f), 0.49 * fs), 1.0); };
    Biquad design;
    design.setLowShelf(limit(p.eqLowFreq), p.eqLowGainDb, fs);
    auto copyInto = [](const Biquad& from, Biquad& to) {
        to.b0 = from.b0;
        to.b1 = from.b1;
        to.b2 = from.b2;
        to.a1 = from.a1;
        to.a2 = from.a2;
    };
    copyInto(design, eqLowLeft_);
    copyInto(design, eqLowRight_);
    design.setPeaking(limit(p.eqMidFreq), std::max(p.eqMidQ, 0.025f), p.eqMidGainDb, fs);
    copyInto(design, eqMidLeft_);
    copyInto(design, eqMidRight_);
    design.setHighShelf(limit(p.eqHighFreq), p.eqHighGainDb, fs);
    copyInto(design, eqHighLeft_);
    copyInto(design, eqHighRight_);
}

void EffectsUnit::startDelayBlock(const EffectsParams& p) noexcept {
    const float fs = sampleRate_;
    const float d = p.delayTimeMs * 0.001f * fs;
    delayTarget_ = d >= 2.0f ? std::min(d, static_cast<float>(delayLeft_.length() - 2)) : 2.0f;
    // A one-pole coefficient outside 0..1 (a negative corner) would diverge.
    lowCutCoef_ = clampOr(1.0f - std::exp(-kTwoPi * p.delayLowCutHz / fs), 0.0f, 1.0f);
    highCutCoef_ = clampOr(1.0f - std::exp(-kTwoPi * p.delayHighCutHz / fs), 0.0f, 1.0f);
    delayFeedback_ = clampOr(p.delayFeedback, 0.0f, 0.92f);
    delayPingPong_ = p.delayPingPong;
    if (!delayWasOn_) {
        delayLeft_.clear();
        delayRight_.clear();
        lowCutState_.fill(0.0f);
        highCutState_.fill(0.0f);
        delayTimeCurrent_ = delayTarget_;
        delayMixCurrent_ = p.delayMix;
    }
}

void EffectsUnit::startReverbBlock(const EffectsParams& p) noexcept {
    const float fs = sampleRate_;
    const int type = p.reverbType;
    const float factor = kSizeFactor[static_cast<std::size_t>(std::clamp(type, 0, 3))];
    reverbDiffusion_ = type < 1 ? 0.55f : (type == 2 ? 0.7f : 0.62f);
    const float scale = p.reverbSize > 0.0f ? std::min(p.reverbSize, 1.0f) + 0.5f : 0.5f;
    const float r = fs / 44100.0f;
    const float decaySamples = clampOr(p.reverbDecay, 0.1f, 30.0f) * fs;
    for (int k = 0; k < kReverbLines; ++k) {
        const auto K = static_cast<std::size_t>(k);
        reverbLineTime_[K] = std::min((factor * scale) * (r * kLineBase[K]),
                                      static_cast<float>(reverbLines_[K].length() - 2));
        reverbGain_[K] = std::pow(10.0f, -3.0f * reverbLineTime_[K] / decaySamples);
    }
    reverbDampCoef_ = 1.0f - std::exp(-kTwoPi * clampOr(p.reverbDampingHz, 500.0f, 18000.0f) / fs);
    reverbPreDelay_ = std::max(clampOr(p.reverbPreDelayMs, 0.0f, 250.0f) * 0.001f * fs, 1.0f);
    reverbShimmer_ = type >= 3 ? clampOr(p.reverbShimmer, 0.0f, 1.0f) : 0.0f;
    if (!reverbWasOn_) {
        for (DelayLine& line : reverbLines_) line.clear();
        preDelayLine_.clear();
        shimmerLine_.clear();
        reverbDamp_.fill(0.0f);
        reverbMixCurrent_ = p.reverbMix;
    }
}

void EffectsUnit::runEqualiser(float* left, float* right, int frames) noexcept {
    Biquad lowL = eqLowLeft_, midL = eqMidLeft_, highL = eqHighLeft_;
    Biquad lowR = eqLowRight_, midR = eqMidRight_, highR = eqHighRight_;
    for (int i = 0; i < frames; ++i) {
        left[i] = highL.process(midL.process(lowL.process(left[i])));
        right[i] = highR.process(midR.process(lowR.process(right[i])));
    }
    eqLowLeft_ = lowL;
    eqMidLeft_ = midL;
    eqHighLeft_ = highL;
    eqLowRight_ = lowR;
    eqMidRight_ = midR;
    eqHighRight_ = highR;
}

void EffectsUnit::runDelay(float* left, float* right, int frames, float mixTarget) noexcept {
    const float target = delayTarget_;
    const float g = delayFeedback_;
    const float q = delayPingPong_;
    const float keep = 1.0f - q;
    const float lowCoef = lowCutCoef_;
    const float highCoef = highCutCoef_;
    const float maxL = static_cast<float>(delayLeft_.length());
    const float maxR = static_cast<float>(delayRight_.length());
    float time = delayTimeCurrent_;
    float mix = delayMixCurrent_;
    float lcL = lowCutState_[0], lcR = lowCutState_[1];
    float hcL = highCutState_[0], hcR = highCutState_[1];
    for (int i = 0; i < frames; ++i) {
        time += (target - time) * 0.0008f;
        const float aL = delayLeft_.read(clampOr(time, 1.0f, maxL));
        const float aR = delayRight_.read(clampOr(time, 1.0f, maxR));
        const float fL = keep * aL + q * aR;
        const float fR = keep * aR + q * aL;
        lcL = flushSmall(lcL + (fL - lcL) * lowCoef);
        lcR = flushSmall(lcR + (fR - lcR) * lowCoef);
        hcL = flushSmall(hcL + ((fL - lcL) - hcL) * highCoef);
        hcR = flushSmall(hcR + ((fR - lcR) - hcR) * highCoef);
        const float xL = left[i];
        const float xR = right[i];
        delayLeft_.push(xL + g * padeTanh(hcL));
        delayRight_.push(keep * xR + g * padeTanh(hcR));
        mix += (mixTarget - mix) * 0.002f;
        left[i] = xL + mix * (aL - xL);
        right[i] = xR + mix * (aR - xR);
    }
    delayTimeCurrent_ = time;
    delayMixCurrent_ = mix;
    lowCutState_ = {lcL, lcR};
    highCutState_ = {hcL, hcR};
}

void EffectsUnit::runReverb(float* left, float* right, int frames, float mixTarget) noexcept {
    constexpr int L = kReverbLines;
    const float fs = sampleRate_;
    const float a = reverbDiffusion_;
    const float c = reverbDampCoef_;
    const float shimmer = reverbShimmer_;
    const float preDelay = std::min(reverbPreDelay_, static_cast<float>(preDelayLine_.length()));
    const float lfoStep = 0.31f / fs;
    const int window = std::max(shimmerWindow_, 1);
    const float windowF = static_cast<float>(window);
    const float shimmerStep = 1.0f / windowF;
    const float shimmerMax = static_cast<float>(shimmerLine_.length());
    float maxTime[L];
    for (int k = 0; k < L; ++k) maxTime[k] = static_cast<float>(reverbLines_[static_cast<std::size_t>(k)].length());

    float damp[L];
    for (int k = 0; k < L; ++k) damp[k] = reverbDamp_[static_cast<std::size_t>(k)];
    float lfo = reverbLfoPhase_;
    float shPhase = shimmerPhase_;
    float mix = reverbMixCurrent_;

    for (int i = 0; i < frames; ++i) {
        const float xL = left[i];
        const float xR = right[i];
        preDelayLine_.push((xL + xR) * 0.5f);
        float u = preDelayLine_.read(preDelay);
        for (Diffuser& d : diffusers_) u = d.process(u, a);

        lfo += lfoStep;
        lfo -= std::floor(lfo);
        const float xA = 1.0f - 2.0f * lfo;
        float b = lfo + 0.33f;
        b -= b >= 1.0f ? 1.0f : 0.0f;
        const float xB = 1.0f - 2.0f * b;
        const float mA = 5.0f * (4.0f * xA * (1.0f - std::fabs(xA)));
        const float mB = 5.0f * (4.0f * xB * (1.0f - std::fabs(xB)));
        const float mod[L] = {mB, mA, -mB, -mA, mB, mA, -mB, -mA};

        float o[L];
        for (int k = 0; k < L; ++k) {
            const auto K = static_cast<std::size_t>(k);
            const float t = clampOr(reverbLineTime_[K] + mod[k], 1.0f, maxTime[k]);
            const float rk = reverbLines_[K].read(t);
            damp[k] = flushSmall(damp[k] + (rk - damp[k]) * c);
            o[k] = reverbGain_[K] * damp[k];
        }
        const float wL = (o[0] - o[2] + o[4] - o[6]) * 0.5f;
        const float wR = (o[1] - o[3] + o[5] - o[7]) * 0.5f;

        if (shimmer > 0.0f) {
            shimmerLine_.push((wL + wR) * 0.5f);
            shPhase -= shimmerStep;
            shPhase -= std::floor(shPhase);
            const float p1 = shPhase;
            float p2 = p1 + 0.5f;
            p2 -= p2 >= 1.0f ? 1.0f : 0.0f;
            const float t1 = clampOr(windowF * p1 + 1.0f, 1.0f, shimmerMax);
            const float t2 = clampOr(windowF * p2 + 1.0f, 1.0f, shimmerMax);
            // sin^2(pi p2) = 1 - sin^2(pi p1), since p2 is half a turn on.
            const float w1 = sinSquaredHalfTurns(p1);
            const float s = flushSmall(w1 * shimmerLine_.read(t1) + (1.0f - w1) * shimmerLine_.read(t2));
            u += padeTanh(1.1f * shimmer * s);
        }

        const float e = 0.35f * u;
        // Sylvester-ordered Hadamard transform of the outputs (H[k][j] =
        // -1 where k AND j has an odd number of bits), in three butterfly stages.
        float h[L];
        for (int k = 0; k < L; k += 2) {
            h[k] = o[k] + o[k + 1];
            h[k + 1] = o[k] - o[k + 1];
        }
        float h2[L];
        for (int k = 0; k < L; k += 4) {
            h2[k] = h[k] + h[k + 2];
            h2[k + 1] = h[k + 1] + h[k + 3];
            h2[k + 2] = h[k] - h[k + 2];
            h2[k + 3] = h[k + 1] - h[k + 3];
        }
        float v[L];
        for (int k = 0; k < 4; ++k) {
            v[k] = h2[k] + h2[k + 4];
            v[k + 4] = h2[k] - h2[k + 4];
        }
        for (int k = 0; k < L; ++k) v[k] = padeTanh(kInputSign[static_cast<std::size_t>(k)] * e + 0.35355338f * v[k]);
        for (int k = 0; k < L; ++k) reverbLines_[static_cast<std::size_t>(k)].push(v[k]);

        mix += (mixTarget - mix) * 0.002f;
        left[i] = xL + mix * (2.2f * wL - xL);
        right[i] = xR + mix * (2.2f * wR - xR);
    }

    for (int k = 0; k < L; ++k) reverbDamp_[static_cast<std::size_t>(k)] = damp[k];
    reverbLfoPhase_ = lfo;
    shimmerPhase_ = shPhase;
    reverbMixCurrent_ = mix;
}

}  // namespace organ
