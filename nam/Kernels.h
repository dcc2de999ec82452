// Dense kernels on planar float blocks: a block is a set of rows (channels),
// each a run of contiguous frames, rows `stride` floats apart. All kernels
// are allocation-free and noexcept; they are the hot loops of every model.
#pragma once

#include <cstddef>

namespace nam::kernels {

// One matrix product term: w is m x n row-major, x holds n rows.
struct MatOperand {
    const float* w;
    int n;
    const float* x;
    std::size_t xStride;
};

// out[o][t] = start + (sum over terms of sum_j w[o*n + j] * x[j][t] + bias[o])
// for o < m, t < frames; start is out[o][t] when accumulate, else 0 (bias
// null: no bias). Register-blocked over 4 rows and several vectors of
// frames; sums run in binary32 in a fixed order: the products from zero,
// then the bias, then the start, so that small products keep their
// precision beside a large bias or residual (quiet passages of high-gain
// models amplify what they would lose).
void gemm(float* out, std::size_t outStride, int m, const MatOperand* terms, int numTerms, int frames,
          const float* bias, bool accumulate) noexcept;

// out[o][t] += sum_j w[o*n + j] * in[j][t] for o < m, t < frames.
inline void matMulAcc(float* out, std::size_t outStride, const float* w, int m, int n, const float* in,
                      std::size_t inStride, int frames) noexcept {
    const MatOperand term{w, n, in, inStride};
    gemm(out, outStride, m, &term, 1, frames, nullptr, true);
}

// out[o][t] = bias[o] for o < m, t < frames (bias may be null: zeros).
void fillBias(float* out, std::size_t outStride, const float* bias, int m, int frames) noexcept;

// dst[r][t] += src[r][t] for r < rows, t < frames.
void addRows(float* dst, std::size_t dstStride, const float* src, std::size_t srcStride, int rows,
             int frames) noexcept;

// Activations in place on `rows` rows of `frames` values, with
// nam/FastMath.h's accuracy: x = tanh(x), sigmoid(x), x * sigmoid(x), and x
// for x > 0 else slope * x.
void tanhRows(float* data, std::size_t stride, int rows, int frames) noexcept;
void sigmoidRows(float* data, std::size_t stride, int rows, int frames) noexcept;
void siluRows(float* data, std::size_t stride, int rows, int frames) noexcept;
void leakyReluRows(float* data, std::size_t stride, int rows, int frames, float slope) noexcept;

// Which compiled form of the kernels above runs. On 32-bit ARM the engine
// carries a second copy built for NEON and picks it once per process, on
// the first kernel call (in practice the first model's prewarm, on the
// loading thread), when the CPU reports NEON (AT_HWCAP) and the environment
// variable MPC_NAM_NO_NEON is unset, empty or "0". Likewise an x86-64 build
// for the baseline carries a copy built for AVX2 (without FMA), picked when
// the CPU and OS support AVX2 and MPC_NAM_NO_AVX2 is unset, empty or "0".
// Elsewhere only the build's own form exists (on AArch64 that already is
// NEON code). The forms give the same results bit for bit, except that NEON
// flushes subnormal values to zero.
enum class Variant { Portable, Neon, Avx2 };

// True when `v` is compiled in and this CPU can run it.
bool variantAvailable(Variant v) noexcept;
// The form the kernels use (makes the choice if not made yet).
Variant activeVariant() noexcept;
// Switches to `v` if available (tests, benchmarks); returns whether it did.
// Any thread; a model running meanwhile changes form between two calls.
bool useVariant(Variant v) noexcept;

} // namespace nam::kernels
