/*
 * Turns a corner or centre frequency into the five coefficients that process() runs on. Each
 * design takes the cosine and sine of its angle, builds six unnormalised terms from them and
 * passes those to setCoefficients, the one place here that writes the fields.
 */
#include "organ/Biquad.h"

#include <cmath>
#include <numbers>

namespace organ {

namespace {

struct Angle {
    double cosw;
    double sinw;
};

// Radians per sample: 12000 Hz at 48000 Hz gives w = pi/2, so cosw is about 0 and sinw is 1.
Angle angleOf(double freq, double sampleRate) noexcept {
    const double w = 2.0 * std::numbers::pi * freq / sampleRate;
    return {std::cos(w), std::sin(w)};
}

} // namespace

// The a terms keep their denominator sign, because process() subtracts a1 and a2.
void Biquad::setCoefficients(double nb0, double nb1, double nb2, double na0, double na1,
                             double na2) noexcept {
    b0 = static_cast<float>(nb0 / na0);
    b1 = static_cast<float>(nb1 / na0);
    b2 = static_cast<float>(nb2 / na0);
    a1 = static_cast<float>(na1 / na0);
    a2 = static_cast<float>(na2 / na0);
}

void Biquad::setLowPass(double freq, double q, double sampleRate) noexcept {
    const auto [c, s] = angleOf(freq, sampleRate);
    const double alpha = s / (2.0 * q);
    // Both coefficient sums equal 2 - 2c, so the gain at 0 Hz is 1.
    setCoefficients((1.0 - c) / 2.0, 1.0 - c, (1.0 - c) / 2.0, 1.0 + alpha, -2.0 * c, 1.0 - alpha);
}

void Biquad::setHighPass(double freq, double q, double sampleRate) noexcept {
    const auto [c, s] = angleOf(freq, sampleRate);
    const double alpha = s / (2.0 * q);
    // The numerator sums to zero, which blocks 0 Hz; the gain at Nyquist is 1.
    setCoefficients((1.0 + c) / 2.0, -(1.0 + c), (1.0 + c) / 2.0, 1.0 + alpha, -2.0 * c, 1.0 - alpha);
}

void Biquad::setBandPass(double freq, double q, double sampleRate) noexcept {
    const auto [c, s] = angleOf(freq, sampleRate);
    const double alpha = s / (2.0 * q);
    setCoefficients(alpha, 0.0, -alpha, 1.0 + alpha, -2.0 * c, 1.0 - alpha);
}

void Biquad::setPeaking(double freq, double q, double gainDb, double sampleRate) noexcept {
    const auto [c, s] = angleOf(freq, sampleRate);
    const double alpha = s / (2.0 * q);
    // Dividing by 40 gives the square root of the linear gain, since the centre gain is a * a: 20
    // dB gives a = 3.162 and a gain of 10. At 0 dB, a is 1 and b1 = a1, b2 = a2, which
    // runEqualiser tests for.
    const double a = std::pow(10.0, gainDb / 40.0);
    setCoefficients(1.0 + alpha * a, -2.0 * c, 1.0 - alpha * a, 1.0 + alpha / a, -2.0 * c, 1.0 - alpha / a);
}

void Biquad::setLowShelf(double freq, double gainDb, double sampleRate) noexcept {
    const auto [c, s] = angleOf(freq, sampleRate);
    const double a = std::pow(10.0, gainDb / 40.0);
    const double beta = std::sqrt(2.0) * std::sqrt(a) * s; // 2*sqrt(A)*alpha at slope 1
    // Gain is a * a at 0 Hz and 1 at Nyquist.
    setCoefficients(a * ((a + 1.0) - (a - 1.0) * c + beta), 2.0 * a * ((a - 1.0) - (a + 1.0) * c),
                    a * ((a + 1.0) - (a - 1.0) * c - beta), (a + 1.0) + (a - 1.0) * c + beta,
                    -2.0 * ((a - 1.0) + (a + 1.0) * c), (a + 1.0) + (a - 1.0) * c - beta);
}

void Biquad::setHighShelf(double freq, double gainDb, double sampleRate) noexcept {
    const auto [c, s] = angleOf(freq, sampleRate);
    const double a = std::pow(10.0, gainDb / 40.0);
    const double beta = std::sqrt(2.0) * std::sqrt(a) * s;
    // The low shelf mirrored: c changes sign, as do the two middle terms, so the a * a gain moves
    // to Nyquist.
    setCoefficients(a * ((a + 1.0) + (a - 1.0) * c + beta), -2.0 * a * ((a - 1.0) + (a + 1.0) * c),
                    a * ((a + 1.0) + (a - 1.0) * c - beta), (a + 1.0) - (a - 1.0) * c + beta,
                    2.0 * ((a - 1.0) - (a + 1.0) * c), (a + 1.0) - (a - 1.0) * c - beta);
}

} // namespace organ
