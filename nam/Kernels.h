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

// A WaveNet layer of the plain form (no gating, no FiLM, its 1x1 back into
// the residual; wavenet_a1_standard's and A2's layers), with C channels in
// and out of the convolution and the 1x1, packed for the fixed-size
// kernels below. P is C rounded up to a multiple of 4 (padding weights 0).
struct FixedLayer {
    enum class Act { Tanh, ReLU, LeakyReLU };
    const float* conv;     // taps x C x P: tap k (oldest first), input j, output row
    const float* convBias; // P
    const float* mixin;    // condRows x P: condition row, output row
    const float* w1x1;     // C x P: input row, output row
    const float* bias1x1;  // P
    // condRows >= 1 (a WaveNet's condition_size).
    int condRows = 0, taps = 0, dilation = 0;
    Act act = Act::Tanh;
    float slope = 0.0f; // LeakyReLU, in (0, 1]
};

// The channel counts with fixed-size layer kernels: A2's submodels have 3
// and 8, the standard WaveNet 16 and 8.
inline constexpr int kFixedChannels[] = {3, 8, 16};
// The index in kFixedChannels of `channels` (-1: none, or turned off), asked
// at load time.
int fixedShape(int channels) noexcept;
// Whether models loaded from now on may use the fixed-size kernels (they do
// by default); tests turn them off to run the general path.
void useFixedShapes(bool on) noexcept;

// Where one layer of fixedLayers reads and writes: its input (rows
// inStride apart, pointing at the first new frame, the lookback before it)
// and its output (another buffer: the next layer's input; null when
// nothing reads it, which skips the 1x1).
struct FixedIo {
    const float* in;
    std::size_t inStride;
    float* out;
    std::size_t outStride;
};

// `count` plain layers one after the other over `frames` frames, C =
// kFixedChannels[shape], layer i on io[i] and its activations in z_i, rows
// of the scratch z (count x C rows, zStride >= frames apart) from
// z + i * C * zStride:
//   z_i[o][t] = act(sum over taps k and inputs j of conv * in[j][t - dilation *
//               (taps - 1 - k)] + sum over c of mixin * cond[c][t] + convBias[o])
//   out[o][t] = in[o][t] + (sum over j of w1x1 * z_i[j][t] + bias1x1[o])
// and then head[o][t] += z_0[o][t], += z_1[o][t], ... in layer order; with
// the sums of gemm in its order and the activations of tanhRows and
// Activation, so that it gives the general path's values bit for bit (but
// for the sign of a zero).
void fixedLayers(int shape, const FixedLayer* layers, const FixedIo* io, int count, const float* cond,
                 std::size_t condStride, float* head, std::size_t headStride, float* z, std::size_t zStride,
                 int frames) noexcept;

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
