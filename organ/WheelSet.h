#pragma once

#include <array>

// WheelSet: one named voicing of the tonewheels: the harmonics mixed into the
// wheel waveform, a level tilt across the wheels and factors on leakage and on
// the fixed per-wheel detune. The table order is the order of the "Wheel Set"
// parameter's choices, and its names are that parameter's choice texts.
namespace organ {

struct WheelSet {
    const char* name;
    float second; // amplitude of the 2nd harmonic added to the fundamental
    float third;  // amplitude of the 3rd harmonic
    float fifth;  // amplitude of the 5th harmonic
    float tiltDb; // level tilt across the wheels, dB (bottom -tilt/2, top +tilt/2)
    float leak;   // factor on the leakage amount
    float drift;  // factor on the fixed detune pattern
};

inline constexpr int kWheelSetCount = 10;

inline constexpr std::array<WheelSet, kWheelSetCount> kWheelSets{{
    {"Classic", 0.006f, 0.003f, 0.0f, 0.0f, 0.5f, 0.4f},
    {"Clean", 0.0f, 0.0f, 0.0f, 0.0f, 0.2f, 0.1f},
    {"Mellow", 0.02f, 0.0f, 0.0f, -3.0f, 0.6f, 0.5f},
    {"Bright", 0.05f, 0.04f, 0.02f, 4.0f, 0.8f, 0.6f},
    {"Dark", 0.02f, 0.0f, 0.0f, -6.0f, 0.8f, 0.6f},
    {"Gritty", 0.09f, 0.07f, 0.03f, 2.0f, 1.6f, 1.2f},
    {"Worn", 0.05f, 0.03f, 0.01f, 0.0f, 2.0f, 2.5f},
    {"Fat", 0.08f, 0.02f, 0.0f, -2.0f, 1.0f, 1.0f},
    {"Hollow", 0.0f, 0.08f, 0.01f, 0.0f, 0.8f, 0.5f},
    {"Wide", 0.03f, 0.02f, 0.0f, 0.0f, 1.2f, 3.5f},
}};

// Clamps index to 0..kWheelSetCount-1.
constexpr int clampWheelSetIndex(int index) noexcept {
    return index < 0 ? 0 : (index >= kWheelSetCount ? kWheelSetCount - 1 : index);
}

// Level in dB of a wheel at frequency hz before any tilt, from the level curve
// shared by all wheel sets (interpolated linearly in dB over log frequency;
// -21 dB from 6000 Hz up). hz > 0. Not used on the audio path per sample.
double wheelLevelCurveDb(double hz) noexcept;

} // namespace organ
