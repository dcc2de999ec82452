#pragma once

// The organ's fixed tone-shaping stages after the tone generator: the voicing
// low-pass, the two clarity sections and the soft knee of the amp path. Pure
// functions; nothing here allocates. Designs cost a few transcendental calls
// and run only when their control moves (audio thread, once per block at most).

#include "organ/Biquad.h"

namespace organ {

// Voicing 0..1: a Butterworth low-pass from 20 kHz (0) down to 950 Hz (1),
// limited to 0.45 of the sample rate. Keeps the section's state.
void designVoicing(Biquad& lowPass, float voicing, float sampleRate) noexcept;

// Clarity 0..1: a cut of 5 * clarity dB at 280 Hz (peaking, Q 0.8) and a lift
// of 6 * clarity dB above 2800 Hz (high shelf, slope 1). Keeps the states.
void designClarity(Biquad& peak, Biquad& shelf, float clarity, float sampleRate) noexcept;

// Soft knee of the amp path: straight up to 0.9 in magnitude, then a tanh bend
// that meets the line at 0.9 and approaches 1.
float ampSoftKnee(float y) noexcept;

} // namespace organ
