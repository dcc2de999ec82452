#pragma once

// EffectsUnit: the stereo chain at the end of the organ's signal path. Per
// sample, in order: a three-band equaliser (low shelf, peaking band, high
// shelf), a stereo delay whose feedback is low-cut, high-cut, saturated and
// cross-fed between the channels, a reverb (pre-delay, four allpass
// diffusers, eight modulated and damped lines mixed through a Hadamard matrix,
// with an octave-up shimmer for the Shimmer type), and a cubic soft clip that
// bounds both channels to +-1.
//
// Threading: one thread at a time. prepare() is the only call that allocates;
// reset() and process() are audio-thread safe (no allocation, no locks).
#include "organ/Biquad.h"
#include "organ/DelayLine.h"
#include "organ/Diffuser.h"
#include "organ/EffectsParams.h"

#include <array>

namespace organ {

class EffectsUnit {
public:
    static constexpr int kReverbLines = 8;
    static constexpr int kDiffusers = 4;

    // Sizes and clears every line for the rate, makes the next block design
    // the equaliser, then resets. Allocates; throws std::bad_alloc on failure,
    // after which process() leaves the channels untouched until a prepare
    // succeeds.
    void prepare(double sampleRate);

    // Clears every line and filter state and the delay's and reverb's history
    // (the next block that runs either starts it afresh); keeps sizes and
    // coefficients.
    void reset() noexcept;

    // Processes `frames` samples of both channels in place. The per-block
    // steps (equaliser design, start of a newly enabled stage) run even when
    // frames is 0. Until a prepare has succeeded it leaves the channels as
    // they are.
    void process(float* left, float* right, int frames, const EffectsParams& params) noexcept;

    // Line sizes made by prepare, for callers that check what was allocated.
    const DelayLine& delayLineLeft() const noexcept { return delayLeft_; }
    const DelayLine& reverbLine(int k) const noexcept { return reverbLines_[static_cast<std::size_t>(k)]; }
    const DelayLine& preDelayLine() const noexcept { return preDelayLine_; }
    const DelayLine& shimmerLine() const noexcept { return shimmerLine_; }
    const Diffuser& diffuser(int k) const noexcept { return diffusers_[static_cast<std::size_t>(k)]; }

    // Base delay of each reverb line for the current block, samples.
    float reverbLineTime(int k) const noexcept { return reverbLineTime_[static_cast<std::size_t>(k)]; }

private:
    void designEqualiser(const EffectsParams& p) noexcept;
    void startDelayBlock(const EffectsParams& p) noexcept;
    void startReverbBlock(const EffectsParams& p) noexcept;
    // Empty the delay's lines and feedback filters, and the reverb's lines and
    // damping states: for reset, and for a stage just switched on.
    void clearDelayHistory() noexcept;
    void clearReverbHistory() noexcept;
    void runEqualiser(float* left, float* right, int frames) noexcept;
    void runDelay(float* left, float* right, int frames, float mixTarget) noexcept;
    void runReverb(float* left, float* right, int frames, float mixTarget) noexcept;

    float sampleRate_ = 44100.0f;
    std::array<DelayLine, kReverbLines> reverbLines_;
    DelayLine preDelayLine_;
    DelayLine shimmerLine_;
    std::array<float, kReverbLines> reverbLineTime_{};
    std::array<float, kReverbLines> reverbDamp_{};
    float reverbLfoPhase_ = 0.0f;
    float reverbMixCurrent_ = 0.0f;
    float shimmerPhase_ = 0.0f;
    std::array<Diffuser, kDiffusers> diffusers_;
    int shimmerWindow_ = 0;
    bool reverbWasOn_ = false;
    Biquad eqLowLeft_, eqLowRight_;
    Biquad eqMidLeft_, eqMidRight_;
    Biquad eqHighLeft_, eqHighRight_;
    std::array<float, 7> eqCache_{-1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    DelayLine delayLeft_;
    DelayLine delayRight_;
    float delayTimeCurrent_ = 0.0f;
    float delayMixCurrent_ = 0.0f;
    float lowCutCoef_ = 0.0f;
    float highCutCoef_ = 0.0f;
    std::array<float, 2> lowCutState_{};
    std::array<float, 2> highCutState_{};
    bool delayWasOn_ = false;
    bool prepared_ = false; // every line sized for sampleRate_

    // Per-block values of the running stages, set by the start* steps.
    float delayTarget_ = 2.0f;   // samples
    float delayFeedback_ = 0.0f; // 0..0.92
    float delayPingPong_ = 0.0f;
    std::array<float, kReverbLines> reverbGain_{};
    float reverbDampCoef_ = 1.0f;
    float reverbPreDelay_ = 1.0f; // read time of the pre-delay line, samples
    float reverbShimmer_ = 0.0f;
    float reverbDiffusion_ = 0.62f;
};

} // namespace organ
