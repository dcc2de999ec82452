// Dense kernels on planar float blocks: a block is a set of rows (channels),
// each a run of contiguous frames, rows `stride` floats apart. All kernels
// are allocation-free and noexcept; they are the hot loops of every model.
#pragma once

#include <cstddef>

namespace nam::kernels {

// out[o][t] += sum_j w[o*n + j] * in[j][t] for o < m, t < frames.
void matMulAcc(float* out, std::size_t outStride, const float* w, int m, int n, const float* in,
               std::size_t inStride, int frames) noexcept;

// out[o][t] = bias[o] for o < m, t < frames (bias may be null: zeros).
void fillBias(float* out, std::size_t outStride, const float* bias, int m, int frames) noexcept;

} // namespace nam::kernels
