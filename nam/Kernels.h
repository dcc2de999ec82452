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

// out[o][t] = start + sum over terms of sum_j w[o*n + j] * x[j][t], for
// o < m, t < frames; start is out[o][t] when accumulate, else bias[o]
// (0 when bias is null). Register-blocked over 4 rows and several vectors of
// frames; sums run in binary32 in a fixed order.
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

} // namespace nam::kernels
