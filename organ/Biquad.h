#pragma once

// Biquad: one second-order filter section, run in transposed direct form II.
// Coefficients are already divided by a0. A default-constructed section passes
// the signal unchanged. The coefficient setters follow the audio-EQ-cookbook
// (w = 2*pi*f/rate, alpha = sin(w)/(2Q)); they compute in double and store
// floats. Setters keep the state z1, z2, so a section can be retuned while
// running. Nothing here allocates; every call is audio-thread safe.
//
// The seven fields are public and in this order on purpose: callers that
// derive their own coefficients write them directly.
namespace organ {

struct Biquad {
    float b0 = 1.0f;
    float b1 = 0.0f;
    float b2 = 0.0f;
    float a1 = 0.0f;
    float a2 = 0.0f;
    float z1 = 0.0f;
    float z2 = 0.0f;

    // One sample through the section.
    float process(float x) noexcept {
        const float y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }

    // process(0.0f) without the input terms (the same values up to float
    // rounding): the zero-stuffed samples of an oversampler.
    float processZero() noexcept {
        const float y = z1;
        z1 = z2 - a1 * y;
        z2 = -(a2 * y);
        return y;
    }

    // Clears the state, keeps the coefficients.
    void reset() noexcept { z1 = z2 = 0.0f; }

    // Back to the pass-through section (coefficients and state).
    void setPassThrough() noexcept { *this = Biquad{}; }

    // Raw coefficients, divided here by a0 (a0 must not be 0).
    void setCoefficients(double nb0, double nb1, double nb2, double na0, double na1, double na2) noexcept;

    // Cookbook designs. freq and sampleRate in Hz, q > 0, gainDb in dB.
    // freq is used as given: callers clamp it below Nyquist where they need to.
    void setLowPass(double freq, double q, double sampleRate) noexcept;
    void setHighPass(double freq, double q, double sampleRate) noexcept;
    // Band-pass with a constant 0 dB peak gain at freq.
    void setBandPass(double freq, double q, double sampleRate) noexcept;
    void setPeaking(double freq, double q, double gainDb, double sampleRate) noexcept;
    // Shelves with slope 1 (Q 0.7071); gainDb is the gain of the shelf band.
    void setLowShelf(double freq, double gainDb, double sampleRate) noexcept;
    void setHighShelf(double freq, double gainDb, double sampleRate) noexcept;
};

} // namespace organ
