// One compiled set of the dense kernels (see KernelsImpl.h), as the
// dispatcher in Kernels.cpp calls them. Private to nam/.
#pragma once

#include "nam/Kernels.h"

#include <cstddef>
#include <iterator>

namespace nam::kernels::detail {

struct Table {
    void (*gemm)(float* out, std::size_t outStride, int m, const MatOperand* terms, int numTerms, int frames,
                 const float* bias, bool accumulate) noexcept;
    void (*addRows)(float* dst, std::size_t dstStride, const float* src, std::size_t srcStride, int rows,
                    int frames) noexcept;
    void (*tanhRows)(float* data, std::size_t stride, int rows, int frames) noexcept;
    void (*sigmoidRows)(float* data, std::size_t stride, int rows, int frames) noexcept;
    void (*siluRows)(float* data, std::size_t stride, int rows, int frames) noexcept;
    void (*leakyReluRows)(float* data, std::size_t stride, int rows, int frames, float slope) noexcept;
    // One per entry of kFixedChannels.
    void (*fixedLayers[std::size(kFixedChannels)])(const FixedLayer* layers, const FixedIo* io, int count,
                                                   const float* cond, std::size_t condStride, float* head,
                                                   std::size_t headStride, float* z, std::size_t zStride,
                                                   int frames) noexcept;
};

#if defined(MPC_NAM_NEON_DISPATCH)
// The set compiled with -mfpu=neon (KernelsNeon.cpp). Constant-initialised:
// referring to it runs nothing; calling through it needs a core with NEON.
extern const Table kNeonTable;
#endif

#if defined(MPC_NAM_AVX2_DISPATCH)
// The set compiled with -mavx2 (KernelsAvx2.cpp), on the same terms:
// calling through it needs a core (and an OS) with AVX2.
extern const Table kAvx2Table;
#endif

} // namespace nam::kernels::detail
