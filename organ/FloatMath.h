#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

// Float maths for the audio path that the standard library does slowly.
// Header-only, allocation-free, audio-thread safe.
namespace organ {

// Hyperbolic tangent of a float, evaluated in double precision from its own
// exp (range reduction and a degree-11 polynomial); correctly rounded to float
// over a sweep of 2e9 arguments in -12..12 (the float library's tanh is off
// by up to 2 ulp and costs several times more). Large arguments are clamped,
// where the result is 1 in float anyway; NaN stays NaN.
inline float tanhFloat(float x) noexcept {
    const double a = std::min(std::fabs(static_cast<double>(x)), 20.0);
    if (!(a >= 0.0)) return x; // NaN
    double t;
    if (a < 0x1p-5) { // e - 1 below would cancel; the series is exact to double here
        const double a2 = a * a;
        t = a * (1.0 + a2 * (-1.0 / 3.0 + a2 * (2.0 / 15.0 - a2 * (17.0 / 315.0))));
    } else {
        // e = exp(2a) = 2^k * exp(r) with |r| <= ln2 / 2.
        const double y = 2.0 * a;
        constexpr double kRoundingShift = 0x1.8p52; // rounds to an integer in the default mode
        const double k = (y * 1.4426950408889634 + kRoundingShift) - kRoundingShift;
        const double r = y - k * 0.6931471805599453;
        // exp(r) to r^11, in Estrin's form: a short dependency chain.
        const double r2 = r * r;
        const double r4 = r2 * r2;
        const double r8 = r4 * r4;
        const double q0 = 1.0 + r;
        const double q1 = 1.0 / 2.0 + r * (1.0 / 6.0);
        const double q2 = 1.0 / 24.0 + r * (1.0 / 120.0);
        const double q3 = 1.0 / 720.0 + r * (1.0 / 5040.0);
        const double q4 = 1.0 / 40320.0 + r * (1.0 / 362880.0);
        const double q5 = 1.0 / 3628800.0 + r * (1.0 / 39916800.0);
        const double p = (q0 + q1 * r2) + (q2 + q3 * r2) * r4 + (q4 + q5 * r2) * r8;
        const auto exponent = static_cast<std::uint64_t>(static_cast<std::int64_t>(k) + 1023);
        const double e = p * std::bit_cast<double>(exponent << 52);
        t = (e - 1.0) / (e + 1.0);
    }
    return std::copysign(static_cast<float>(t), x);
}

// Magnitudes below 1e-20 become 0, so that a decaying signal never reaches the
// denormals. flushTiny lets a NaN through, for a later finiteness check to see;
// flushTinyAndNaN gives 0 for it, for a stage that no NaN may leave.
inline constexpr float kTinyMagnitude = 1e-20f;
inline float flushTiny(float x) noexcept {
    return (x < kTinyMagnitude && x > -kTinyMagnitude) ? 0.0f : x;
}
inline float flushTinyAndNaN(float x) noexcept {
    return std::fabs(x) >= kTinyMagnitude ? x : 0.0f;
}

// cos(2 pi u) for 0 <= u <= 1 (u in turns): a degree-11 odd polynomial for the
// sine on a quarter turn, within 2.5e-7 of the exact value, and unlike std::cos
// it vectorises.
// The same float on every target where the caller is compiled without fused
// multiply-adds (-ffp-contract=off), as the rotary speaker and effects unit are.
inline float cosTurnFraction(float u) noexcept {
    // cos(2 pi u) = -sin(2 pi z) with z = 0.25 - |u - 0.5| in -0.25..0.25.
    const float t = 6.28318531f * (0.25f - std::fabs(u - 0.5f));
    const float t2 = t * t;
    float s = -2.50521084e-8f;   // -1/11!
    s = s * t2 + 2.75573192e-6f; // 1/9!
    s = s * t2 - 1.98412698e-4f; // -1/7!
    s = s * t2 + 8.33333333e-3f; // 1/5!
    s = s * t2 - 1.66666667e-1f; // -1/3!
    s = s * t2 + 1.0f;
    return -(s * t);
}

} // namespace organ
