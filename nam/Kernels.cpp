#include "nam/Kernels.h"

#include <cstring>

namespace nam::kernels {

void matMulAcc(float* out, std::size_t outStride, const float* w, int m, int n, const float* in,
               std::size_t inStride, int frames) noexcept {
    for (int o = 0; o < m; ++o) {
        float* __restrict y = out + static_cast<std::size_t>(o) * outStride;
        const float* wr = w + static_cast<std::size_t>(o) * n;
        for (int j = 0; j < n; ++j) {
            const float c = wr[j];
            const float* __restrict x = in + static_cast<std::size_t>(j) * inStride;
            for (int t = 0; t < frames; ++t)
                y[t] += c * x[t];
        }
    }
}

void fillBias(float* out, std::size_t outStride, const float* bias, int m, int frames) noexcept {
    for (int o = 0; o < m; ++o) {
        float* y = out + static_cast<std::size_t>(o) * outStride;
        const float b = bias ? bias[o] : 0.0f;
        for (int t = 0; t < frames; ++t)
            y[t] = b;
    }
}

} // namespace nam::kernels
