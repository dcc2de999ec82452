// Pointwise (1x1) mixing of planar chunks. No allocation.
#pragma once

#include "nam/Kernels.h"
#include "nam/Tensor.h"

namespace nam {

// out = W * in (+ bias); with accumulate, out += W * in (+ bias).
inline void applyPointwise(const DenseWeights& w, const float* in, std::size_t inStride, float* out,
                           std::size_t outStride, int frames, bool accumulate = false) noexcept {
    const float* bias = w.bias.empty() ? nullptr : w.bias.data();
    const kernels::MatOperand term{w.w.data(), w.cols, in, inStride};
    kernels::gemm(out, outStride, w.rows, &term, 1, frames, bias, accumulate);
}

} // namespace nam
