#include "organ/EffectsUnit.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "organ/FloatMath.h"

namespace organ {

namespace {

// Base lengths of the reverb network's lines and of the diffusers at 44100 Hz.
constexpr std::array<float, EffectsUnit::kReverbLines> kLineBase = {1087.0f, 1283.0f, 1481.0f, 1627.0f,
                                                                    1823.0f, 2017.0f, 2237.0f, 2459.0f};
constexpr std::array<float, EffectsUnit::kDiffusers> kDiffuserBase = {142.0f, 107.0f, 379.0f, 277.0f};
// Size factor of the types Room, Hall, Plate, Shimmer.
constexpr std::array<float, 4> kSizeFactor = {0.42f, 1.0f, 0.68f, 1.2f};

constexpr float kFlush = 1e-15f;
// Frames per pass of the delay and reverb loops (stack arrays).
constexpr int kChunk = 64;
static_assert(kChunk <= DelayLine::kMaxReadBlock);
constexpr float kTwoPi = 6.2831855f;

// Limits x to lo..hi; NaN gives lo.
inline float clampOr(float x, float lo, float hi) noexcept {
    return x > lo ? (x < hi ? x : hi) : lo;
}

inline float flushSmall(float x) noexcept {
    return std::fabs(x) < kFlush ? 0.0f : x;
}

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

// sin^2(pi x) for 0 <= x <= 1, as (1 - cos(2 pi x)) / 2.
inline float sinSquaredHalfTurns(float x) noexcept {
    return 0.5f - 0.5f * cosTurnFraction(x);
}

inline float softClip(float x) noexcept {
    const float c = std::min(std::max(x, -1.5f), 1.5f);
    return c - 0.14814815f * c * c * c;
}

} // namespace

void EffectsUnit::prepare(double sampleRate) {
    prepared_ = false;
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
    prepared_ = true;
}

void EffectsUnit::reset() noexcept {
    clearDelayHistory();
    clearReverbHistory();
    for (Diffuser& d : diffusers_)
        d.clear();
    for (Biquad* b : {&eqLowLeft_, &eqLowRight_, &eqMidLeft_, &eqMidRight_, &eqHighLeft_, &eqHighRight_})
        b->reset();
    reverbLfoPhase_ = 0.0f;
    shimmerPhase_ = 0.0f;
    delayWasOn_ = false;
    reverbWasOn_ = false;
}

void EffectsUnit::clearDelayHistory() noexcept {
    delayLeft_.clear();
    delayRight_.clear();
    lowCutState_.fill(0.0f);
    highCutState_.fill(0.0f);
}

void EffectsUnit::clearReverbHistory() noexcept {
    for (DelayLine& line : reverbLines_)
        line.clear();
    preDelayLine_.clear();
    shimmerLine_.clear();
    reverbDamp_.fill(0.0f);
}

void EffectsUnit::process(float* left, float* right, int frames, const EffectsParams& p) noexcept {
    if (!prepared_) return;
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
    const std::array<float, 7> values = {p.eqLowFreq,   p.eqLowGainDb, p.eqMidFreq,   p.eqMidQ,
                                         p.eqMidGainDb, p.eqHighFreq,  p.eqHighGainDb};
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
        clearDelayHistory();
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
        reverbLineTime_[K] =
            std::min((factor * scale) * (r * kLineBase[K]), static_cast<float>(reverbLines_[K].length() - 2));
        reverbGain_[K] = std::pow(10.0f, -3.0f * reverbLineTime_[K] / decaySamples);
    }
    reverbDampCoef_ = 1.0f - std::exp(-kTwoPi * clampOr(p.reverbDampingHz, 500.0f, 18000.0f) / fs);
    reverbPreDelay_ = std::max(clampOr(p.reverbPreDelayMs, 0.0f, 250.0f) * 0.001f * fs, 1.0f);
    reverbShimmer_ = type >= 3 ? clampOr(p.reverbShimmer, 0.0f, 1.0f) : 0.0f;
    if (!reverbWasOn_) {
        clearReverbHistory();
        reverbMixCurrent_ = p.reverbMix;
    }
}

void EffectsUnit::runEqualiser(float* left, float* right, int frames) noexcept {
    // A flat section (every gain at 0 dB gives b0 = 1, b1 = a1, b2 = a2) with
    // empty states returns its input exactly and keeps its states at zero, so
    // a flat equaliser at rest may be skipped without changing a sample.
    auto atRest = [](const Biquad& b) {
        return b.b0 == 1.0f && b.b1 == b.a1 && b.b2 == b.a2 && b.z1 == 0.0f && b.z2 == 0.0f;
    };
    if (atRest(eqLowLeft_) && atRest(eqLowRight_) && atRest(eqMidLeft_) && atRest(eqMidRight_) &&
        atRest(eqHighLeft_) && atRest(eqHighRight_))
        return;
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

    for (int start = 0; start < frames;) {
        // A chunk may only read what was pushed before it: no longer than the
        // shortest whole-sample delay the glide passes through in it.
        const float shortest = std::min(time, target);
        const int n = std::min({kChunk, frames - start, std::max(static_cast<int>(shortest), 1)});
        float timeL[kChunk], timeR[kChunk], mixAt[kChunk];
        for (int i = 0; i < n; ++i) {
            time += (target - time) * 0.0008f;
            mix += (mixTarget - mix) * 0.002f;
            mixAt[i] = mix;
            timeL[i] = std::min(std::max(time, 1.0f), maxL);
            timeR[i] = std::min(std::max(time, 1.0f), maxR);
        }
        float tapL[kChunk], tapR[kChunk];
        delayLeft_.readBlock(timeL, n, tapL);
        delayRight_.readBlock(timeR, n, tapR);
        // The cross-fed feedback through the low cut (the signal minus its
        // low-passed part) and the high cut; serial, four one-pole chains.
        float fbL[kChunk], fbR[kChunk];
        for (int i = 0; i < n; ++i) {
            const float fL = keep * tapL[i] + q * tapR[i];
            const float fR = keep * tapR[i] + q * tapL[i];
            lcL = flushSmall(lcL + (fL - lcL) * lowCoef);
            lcR = flushSmall(lcR + (fR - lcR) * lowCoef);
            hcL = flushSmall(hcL + ((fL - lcL) - hcL) * highCoef);
            hcR = flushSmall(hcR + ((fR - lcR) - hcR) * highCoef);
            fbL[i] = hcL;
            fbR[i] = hcR;
        }
        float* xl = left + start;
        float* xr = right + start;
        for (int i = 0; i < n; ++i) {
            fbL[i] = xl[i] + g * padeTanh(fbL[i]);
            fbR[i] = keep * xr[i] + g * padeTanh(fbR[i]);
            xl[i] += mixAt[i] * (tapL[i] - xl[i]);
            xr[i] += mixAt[i] * (tapR[i] - xr[i]);
        }
        delayLeft_.pushBlock(fbL, n);
        delayRight_.pushBlock(fbR, n);
        start += n;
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
    // Sign of the modulation of each line (mB, mA, -mB, -mA, twice).
    constexpr float kModSign[L] = {1.0f, 1.0f, -1.0f, -1.0f, 1.0f, 1.0f, -1.0f, -1.0f};
    constexpr bool kModIsA[L] = {false, true, false, true, false, true, false, true};

    // The network's reads reach back at least the shortest line time less the
    // modulation depth of 5 samples; a chunk no longer than that (and no
    // longer than the shortest diffuser) reads only samples pushed before it,
    // so each stage can run over the whole chunk.
    float shortest = reverbLineTime_[0];
    for (int k = 1; k < L; ++k)
        shortest = std::min(shortest, reverbLineTime_[static_cast<std::size_t>(k)]);
    int chunkMax = std::max(static_cast<int>(shortest - 5.0f), 1);
    for (const Diffuser& d : diffusers_)
        chunkMax = std::min(chunkMax, d.size());
    chunkMax = std::min(chunkMax, kChunk);

    float maxTime[L];
    for (int k = 0; k < L; ++k)
        maxTime[k] = static_cast<float>(reverbLines_[static_cast<std::size_t>(k)].length());
    float damp[L];
    for (int k = 0; k < L; ++k)
        damp[k] = reverbDamp_[static_cast<std::size_t>(k)];
    float lfo = reverbLfoPhase_;
    float shPhase = shimmerPhase_;
    float mix = reverbMixCurrent_;

    for (int start = 0; start < frames; start += chunkMax) {
        const int n = std::min(chunkMax, frames - start);
        float* xl = left + start;
        float* xr = right + start;

        // Pre-delay (its read follows its push) and the modulation phases.
        float u[kChunk], modA[kChunk], modB[kChunk];
        for (int i = 0; i < n; ++i) {
            preDelayLine_.push((xl[i] + xr[i]) * 0.5f);
            u[i] = preDelayLine_.read(preDelay);
            lfo += lfoStep;
            if (lfo >= 1.0f) lfo -= 1.0f;
            float b = lfo + 0.33f;
            if (b >= 1.0f) b -= 1.0f;
            const float xA = 1.0f - 2.0f * lfo;
            const float xB = 1.0f - 2.0f * b;
            modA[i] = 5.0f * (4.0f * xA * (1.0f - std::fabs(xA)));
            modB[i] = 5.0f * (4.0f * xB * (1.0f - std::fabs(xB)));
        }
        if (!(lfo >= 0.0f && lfo < 1.0f)) lfo = 0.0f; // only for absurd rates
        for (Diffuser& d : diffusers_)
            d.processBlock(u, n, a);

        // Interpolated reads of the eight lines, before this chunk's pushes.
        float tap[L][kChunk];
        for (int k = 0; k < L; ++k) {
            const float* m = kModIsA[k] ? modA : modB;
            const float base = reverbLineTime_[static_cast<std::size_t>(k)];
            const float sign = kModSign[k];
            float t[kChunk];
            for (int i = 0; i < n; ++i)
                t[i] = std::min(std::max(base + sign * m[i], 1.0f), maxTime[k]);
            reverbLines_[static_cast<std::size_t>(k)].readBlock(t, n, tap[k]);
        }

        // Damping (eight one-pole chains), loop gains, and the two outputs.
        float out[L][kChunk], wetL[kChunk], wetR[kChunk];
        for (int i = 0; i < n; ++i) {
            for (int k = 0; k < L; ++k) {
                damp[k] = flushSmall(damp[k] + (tap[k][i] - damp[k]) * c);
                out[k][i] = reverbGain_[static_cast<std::size_t>(k)] * damp[k];
            }
        }
        for (int i = 0; i < n; ++i) {
            wetL[i] = (out[0][i] - out[2][i] + out[4][i] - out[6][i]) * 0.5f;
            wetR[i] = (out[1][i] - out[3][i] + out[5][i] - out[7][i]) * 0.5f;
        }

        // Shimmer: an octave-up copy of the reverb signal added to the
        // network input. Its taps, read just after each push, may reach this
        // very sample; pushing a run first and reading it after is the same
        // as long as no push of the run overwrites a slot a tap reads.
        if (shimmer > 0.0f) {
            const int runMax = std::clamp(shimmerLine_.size() - 1 - static_cast<int>(shimmerMax), 1, kChunk);
            for (int s0 = 0; s0 < n; s0 += runMax) {
                const int m = std::min(runMax, n - s0);
                float phase[kChunk];
                for (int i = 0; i < m; ++i) {
                    shPhase -= shimmerStep;
                    if (shPhase < 0.0f) shPhase += 1.0f;
                    phase[i] = shPhase;
                }
                float avg[kChunk], t1[kChunk], t2[kChunk], w1[kChunk];
                for (int i = 0; i < m; ++i) {
                    avg[i] = (wetL[s0 + i] + wetR[s0 + i]) * 0.5f;
                    const float p1 = phase[i];
                    float p2 = p1 + 0.5f;
                    p2 -= p2 >= 1.0f ? 1.0f : 0.0f;
                    t1[i] = std::min(std::max(windowF * p1 + 1.0f, 1.0f), shimmerMax);
                    t2[i] = std::min(std::max(windowF * p2 + 1.0f, 1.0f), shimmerMax);
                    // sin^2(pi p2) = 1 - sin^2(pi p1), since p2 is half a turn on.
                    w1[i] = sinSquaredHalfTurns(p1);
                }
                shimmerLine_.pushBlock(avg, m);
                float r1[kChunk], r2[kChunk];
                shimmerLine_.readBlockAfterPushes(t1, m, r1);
                shimmerLine_.readBlockAfterPushes(t2, m, r2);
                for (int i = 0; i < m; ++i) {
                    const float sh = flushSmall(w1[i] * r1[i] + (1.0f - w1[i]) * r2[i]);
                    u[s0 + i] += padeTanh(1.1f * shimmer * sh);
                }
            }
            if (!(shPhase >= 0.0f && shPhase < 1.0f)) shPhase = 0.0f; // only for absurd rates
        }

        // Feedback: a Sylvester-ordered Hadamard transform of the outputs
        // (H[k][j] = -1 where k AND j has an odd number of bits) in three
        // butterfly stages, scaled by 1/sqrt(8), plus the signed input,
        // saturated.
        float in[L][kChunk];
        for (int i = 0; i < n; ++i) {
            const float s01 = out[0][i] + out[1][i], d01 = out[0][i] - out[1][i];
            const float s23 = out[2][i] + out[3][i], d23 = out[2][i] - out[3][i];
            const float s45 = out[4][i] + out[5][i], d45 = out[4][i] - out[5][i];
            const float s67 = out[6][i] + out[7][i], d67 = out[6][i] - out[7][i];
            const float h0 = s01 + s23, h1 = d01 + d23, h2 = s01 - s23, h3 = d01 - d23;
            const float h4 = s45 + s67, h5 = d45 + d67, h6 = s45 - s67, h7 = d45 - d67;
            const float e = 0.35f * u[i];
            in[0][i] = e + 0.35355338f * (h0 + h4);
            in[1][i] = -e + 0.35355338f * (h1 + h5);
            in[2][i] = e + 0.35355338f * (h2 + h6);
            in[3][i] = e + 0.35355338f * (h3 + h7);
            in[4][i] = -e + 0.35355338f * (h0 - h4);
            in[5][i] = e + 0.35355338f * (h1 - h5);
            in[6][i] = -e + 0.35355338f * (h2 - h6);
            in[7][i] = -e + 0.35355338f * (h3 - h7);
        }
        for (int k = 0; k < L; ++k) {
            for (int i = 0; i < n; ++i)
                in[k][i] = padeTanh(in[k][i]);
            reverbLines_[static_cast<std::size_t>(k)].pushBlock(in[k], n);
        }

        for (int i = 0; i < n; ++i) {
            mix += (mixTarget - mix) * 0.002f;
            xl[i] += mix * (2.2f * wetL[i] - xl[i]);
            xr[i] += mix * (2.2f * wetR[i] - xr[i]);
        }
    }

    for (int k = 0; k < L; ++k)
        reverbDamp_[static_cast<std::size_t>(k)] = damp[k];
    reverbLfoPhase_ = lfo;
    shimmerPhase_ = shPhase;
    reverbMixCurrent_ = mix;
}

} // namespace organ
