#pragma once

#include "organ/Biquad.h"
#include "organ/DcBlocker.h"

// Drive: the tone generator's overdrive. At twice the sample rate each sample
// (and a zero after it) passes a fourth-order low-pass, a biased tanh shaper
// (the bias adds even harmonics) and a second such low-pass, which also keeps
// the shaper's aliases out; then a DC blocker takes the bias back out. The
// amount sets both the gain into the shaper and the scale after it.
//
// Lifecycle: prepare(rate) -> process and reset any number of times ->
// prepare again for a new rate. Nothing here allocates; process and reset are
// audio-thread safe. One thread drives all calls.
namespace organ {

class Drive {
public:
    // Designs the four low-passes for the rate and clears the state.
    void prepare(double sampleRate) noexcept;

    // Clears the filter and DC blocker states, keeps the coefficients.
    void reset() noexcept;

    // In place over count samples. amount 0..1; at 0.004 and below (or NaN)
    // the drive is off: the samples pass unchanged and every state stands still.
    void process(float* io, int count, float amount) noexcept;

    // Observers, for tests.
    const Biquad& upFilter1() const noexcept { return upFilter1_; }
    const Biquad& upFilter2() const noexcept { return upFilter2_; }

private:
    Biquad upFilter1_;
    Biquad upFilter2_;
    Biquad downFilter1_;
    Biquad downFilter2_;
    DcBlocker dcBlocker_;
};

} // namespace organ
