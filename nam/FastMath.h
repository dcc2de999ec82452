// Binary32 transcendental functions written so that loops over arrays of
// them vectorise (no calls, no branches). Accuracy: exp within 2 ulp,
// tanh within 1e-7 absolute, far below the 1e-6 the format allows.
// Pure functions; no allocation, usable on any thread.
#pragma once

#include <bit>
#include <cstdint>

namespace nam::fastmath {

// e^x for x clamped to the binary32 range (Cody-Waite reduction, degree-6
// polynomial on [-ln2/2, ln2/2]).
inline float expAccurate(float x) noexcept {
    x = x < 88.3762626647949f ? x : 88.3762626647949f;
    x = x > -87.3365447504f ? x : -87.3365447504f;
    const float t = x * 1.44269504088896341f;
    const float nf = static_cast<float>(static_cast<int32_t>(t + (t >= 0.0f ? 0.5f : -0.5f)));
    float r = x - nf * 0.693359375f;
    r = r - nf * -2.12194440e-4f;
    const float r2 = r * r;
    float p = 1.9875691500e-4f;
    p = p * r + 1.3981999507e-3f;
    p = p * r + 8.3334519073e-3f;
    p = p * r + 4.1665795894e-2f;
    p = p * r + 1.6666665459e-1f;
    p = p * r + 5.0000001201e-1f;
    p = p * r2 + r + 1.0f;
    const int32_t n = static_cast<int32_t>(nf);
    // 2^n split in two factors so that n = 128 (x near the upper clamp) and
    // n = -126 stay representable.
    const int32_t n1 = n >> 1;
    const int32_t n2 = n - n1;
    const float s1 = std::bit_cast<float>(static_cast<int32_t>((n1 + 127) << 23));
    const float s2 = std::bit_cast<float>(static_cast<int32_t>((n2 + 127) << 23));
    return p * s1 * s2;
}

inline float tanhAccurate(float x) noexcept {
    const float ax = x < 0.0f ? -x : x;
    // Small arguments: odd minimax polynomial (no cancellation near 0).
    const float z = x * x;
    float ps = -5.70498872745e-3f;
    ps = ps * z + 2.06390887954e-2f;
    ps = ps * z - 5.37397155531e-2f;
    ps = ps * z + 1.33314422036e-1f;
    ps = ps * z - 3.33332819422e-1f;
    ps = ps * z * x + x;
    // Larger arguments: 1 - 2 / (e^(2|x|) + 1), saturating cleanly.
    const float a2 = ax < 20.0f ? 2.0f * ax : 40.0f;
    const float e = expAccurate(a2);
    float pl = 1.0f - 2.0f / (e + 1.0f);
    pl = x < 0.0f ? -pl : pl;
    return ax < 0.625f ? ps : pl;
}

inline float sigmoidAccurate(float x) noexcept { return 1.0f / (1.0f + expAccurate(-x)); }

// The format's rational approximation T(x) (it exceeds 1 for large |x|; it
// is deliberately not clamped).
inline float tanhRational(float x) noexcept {
    const float ax = x < 0.0f ? -x : x;
    const float x2 = x * x;
    const float num = (2.45550750702956f + 2.45550750702956f * ax + (0.893229853513558f + 0.821226666969744f * ax) * x2) * x;
    const float xe = x + 0.814642734961073f * x * ax;
    const float den = 2.44506634652299f + (2.44506634652299f + x2) * (xe < 0.0f ? -xe : xe);
    return num / den;
}

inline float sigmoidRational(float x) noexcept { return 0.5f * (tanhRational(0.5f * x) + 1.0f); }

} // namespace nam::fastmath
