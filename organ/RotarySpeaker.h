#pragma once

// RotarySpeaker: a two-rotor speaker cabinet heard by two microphones. A
// fourth-order Linkwitz-Riley crossover at 800 Hz feeds the treble to the horn
// and the bass to the drum; each rotor's angle modulates a short delay
// (Doppler) and the level of its part, and each microphone hears both rotors.
// The rotors follow the speed mode with their own ramps (horn 0.3 times the
// ramp time, drum the full ramp time, neither faster than 0.05 s).
//
// Threading: one thread at a time; prepare() allocates, reset() and process()
// are audio-thread safe (no allocation, no locks).
#include "organ/Biquad.h"
#include "organ/RotaryParams.h"

#include <vector>

namespace organ {

class RotarySpeaker {
public:
    static constexpr int kLineSize = 2048; // samples per rotor delay line

    // Designs the crossover, sizes and clears the lines and stops the rotors
    // (their angles stay). Allocates on the first call; throws std::bad_alloc
    // on failure, after which process() writes silence until a prepare
    // succeeds.
    void prepare(double sampleRate);

    // Stops the rotors and clears lines and filter states; keeps the
    // crossover and the rotor angles.
    void reset() noexcept;

    // Reads `count` mono samples and overwrites `count` samples of each
    // output. input may be the same buffer as one of the outputs.
    void process(const float* input, float* outLeft, float* outRight, int count,
                 const RotaryParams& params) noexcept;

    // Current rotation rates in Hz and rotor angles in turns (0 <= angle < 1).
    float hornSpeed() const noexcept { return static_cast<float>(hornSpeed_); }
    float drumSpeed() const noexcept { return static_cast<float>(drumSpeed_); }
    float hornPhase() const noexcept { return static_cast<float>(hornPhase_); }
    float drumPhase() const noexcept { return static_cast<float>(drumPhase_); }

private:
    float sampleRate_ = 44100.0f;
    // Rotor state in double: with a ramp of seconds the per-sample step of a
    // float speed falls below its rounding and the rotor would stall up to 2 %
    // short of its rate (more at 96 kHz and above).
    double hornPhase_ = 0.0; // turns, 0..1
    double drumPhase_ = 0.0;
    double hornSpeed_ = 0.0; // Hz
    double drumSpeed_ = 0.0;
    Biquad lowPass1_;
    Biquad lowPass2_;
    Biquad highPass1_;
    Biquad highPass2_;
    std::vector<float> hornLine_;
    std::vector<float> drumLine_;
    int writeIndex_ = 0;
};

} // namespace organ
