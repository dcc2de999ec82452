// Binary32 transcendental functions for the activations, written once as
// templates over a lane type: plain float (scalar tails, reference use) and
// a GCC vector of one register, which the compiler maps to AVX, SSE or NEON (or
// splits into scalars where it has no vector unit). Accuracy: exp within
// 2 ulp, tanh within 2e-7 relative (so also near 0), far below the 1e-6 the
// format allows.
// Pure functions; no allocation, usable on any thread.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace nam::fastmath {

// One machine register of floats: 16 lanes with AVX-512, 8 with AVX, else 4
// (SSE, NEON).
#if defined(__AVX512F__)
inline constexpr int kLanes = 16;
#elif defined(__AVX__)
inline constexpr int kLanes = 8;
#else
inline constexpr int kLanes = 4;
#endif
using VecF = float __attribute__((vector_size(4 * kLanes)));
using VecI = std::int32_t __attribute__((vector_size(4 * kLanes)));

// A vector of floats at any float's address. GCC gives a vector type the
// aliasing of its elements, so, unlike a memcpy, a store through it is not
// taken to change pointers or counts held in memory. The alignment belongs
// to the alias (clang ignores it on the vector type of an alias-declaration).
using VecFUnaligned __attribute__((aligned(alignof(float)))) =
    float __attribute__((vector_size(sizeof(VecF))));
static_assert(alignof(VecFUnaligned) == alignof(float));
inline VecF load(const float* p) noexcept {
    return *reinterpret_cast<const VecFUnaligned*>(p);
}
inline void store(float* p, VecF v) noexcept {
    *reinterpret_cast<VecFUnaligned*>(p) = v;
}

namespace detail {

inline float select(bool m, float a, float b) noexcept {
    return m ? a : b;
}
inline VecF select(VecI m, VecF a, VecF b) noexcept {
    return m ? a : b;
}
template <typename F> F splat(float v) noexcept {
    return F{} + v;
}
template <typename F> using IntOf = std::conditional_t<std::is_same_v<F, float>, std::int32_t, VecI>;

// e^x = 2^n * (1 + q): n = round(x / ln2) with the 1.5 * 2^23 trick (exact
// for |x / ln2| < 2^22; the integer is read back from the sum's bits),
// r = x - n ln2 in two parts (Cody-Waite) on [-ln2/2, ln2/2], q = e^r - 1
// from a degree-6 polynomial (accurate relative to q itself, for expm1).
// The caller applies 2^n as its range allows.
template <typename F> struct ExpParts {
    F q;
    IntOf<F> n;
};
template <typename F> inline ExpParts<F> expParts(F x) noexcept {
    const F shifted = x * 1.44269504088896341f + 12582912.0f;
    const F nf = shifted - 12582912.0f;
    F r = x - nf * 0.693359375f;
    r = r - nf * -2.12194440e-4f;
    const F r2 = r * r;
    F p = splat<F>(1.9875691500e-4f);
    p = p * r + 1.3981999507e-3f;
    p = p * r + 8.3334519073e-3f;
    p = p * r + 4.1665795894e-2f;
    p = p * r + 1.6666665459e-1f;
    p = p * r + 5.0000001201e-1f;
    return {p * r2 + r, std::bit_cast<IntOf<F>>(shifted) - 0x4B400000};
}

} // namespace detail

// e^x for x clamped to the binary32 range (Cody-Waite reduction, degree-6
// polynomial on [-ln2/2, ln2/2]).
template <typename F> inline F expT(F x) noexcept {
    using detail::select;
    using detail::splat;
    using I = detail::IntOf<F>;
    x = select(x < 88.3762626647949f, x, splat<F>(88.3762626647949f));
    x = select(x > -87.3365447504f, x, splat<F>(-87.3365447504f));
    const auto [q, n] = detail::expParts(x);
    const F p = q + 1.0f;
    // 2^n as two factors so that n = 128 and n = -126 stay representable.
    const I n1 = n / 2;
    const I n2 = n - n1;
    const F s1 = std::bit_cast<F>((n1 + 127) * 8388608);
    const F s2 = std::bit_cast<F>((n2 + 127) * 8388608);
    return p * s1 * s2;
}

// tanh(x) = sign(x) m / (m + 2) with m = e^(2|x|) - 1, for 2|x| <= 40.
// m is formed as 2^n q + (2^n - 1) from the parts of e^(2|x|), so that near
// 0 (n = 0) it is q itself and keeps its relative accuracy: the result stays
// within 2e-7 of tanh relative to tanh(x), however small x is (a form that
// subtracts from 1 loses that below |x| of about 1e-3).
template <typename F> inline F tanhT(F x) noexcept {
    using detail::select;
    using detail::splat;
    const F ax = select(x < 0.0f, -x, x);
    const F a2 = select(ax < 20.0f, 2.0f * ax, splat<F>(40.0f));
    const auto [q, n] = detail::expParts(a2);
    const F s = std::bit_cast<F>((n + 127) * 8388608);
    const F m = s * q + (s - 1.0f);
    const F t = m / (m + 2.0f);
    return select(x < 0.0f, -t, t);
}

template <typename F> inline F sigmoidT(F x) noexcept {
    return 1.0f / (1.0f + expT(-x));
}

// The format's rational approximation T(x) (it exceeds 1 for large |x|; it
// is deliberately not clamped).
template <typename F> inline F tanhRationalT(F x) noexcept {
    using detail::select;
    const F ax = select(x < 0.0f, -x, x);
    const F x2 = x * x;
    const F num =
        (2.45550750702956f + 2.45550750702956f * ax + (0.893229853513558f + 0.821226666969744f * ax) * x2) *
        x;
    const F xe = x + 0.814642734961073f * x * ax;
    const F den = 2.44506634652299f + (2.44506634652299f + x2) * select(xe < 0.0f, -xe, xe);
    return num / den;
}

// The format's fast sigmoid S(x) = 0.5 (T(0.5 x) + 1).
template <typename F> inline F sigmoidRationalT(F x) noexcept {
    return 0.5f * (tanhRationalT(0.5f * x) + 1.0f);
}

inline float expAccurate(float x) noexcept {
    return expT(x);
}
inline float tanhAccurate(float x) noexcept {
    return tanhT(x);
}
inline float sigmoidAccurate(float x) noexcept {
    return sigmoidT(x);
}
inline float tanhRational(float x) noexcept {
    return tanhRationalT(x);
}
inline float sigmoidRational(float x) noexcept {
    return sigmoidRationalT(x);
}

// x[i] = f(x[i]) for i < n, vectorised with the scalar form for the tail.
template <typename Fn> inline void mapInPlace(float* x, int n, Fn f) noexcept {
    const std::size_t count = n > 0 ? static_cast<std::size_t>(n) : 0;
    const std::size_t vecEnd = count - count % kLanes;
    for (std::size_t i = 0; i < vecEnd; i += kLanes) {
        VecF v;
        std::memcpy(&v, x + i, sizeof v);
        v = f(v);
        std::memcpy(x + i, &v, sizeof v);
    }
    for (std::size_t i = vecEnd; i < count; ++i)
        x[i] = f(x[i]);
}

} // namespace nam::fastmath
