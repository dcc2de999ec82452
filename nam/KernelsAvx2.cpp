// The dense kernels compiled for AVX2 on x86-64 (this file alone gets
// -mavx2, see CMakeLists.txt), for builds made for the x86-64 baseline.
// Nothing here may run before Kernels.cpp has seen AVX2 in the CPU's
// features: every function of this file, including every inline one it
// instantiates, may contain AVX instructions, which is why the bodies live
// in a namespace of internal linkage (KernelsImpl.h). Built without FMA and
// with -ffp-contract=off: each product and sum is rounded on its own, as in
// the portable form, so both give the same values bit for bit.
#include "nam/Kernels.h"

#include "nam/KernelsTable.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#if !defined(__x86_64__) || !defined(__AVX2__) || defined(__FMA__) || defined(__AVX512F__)
#error "KernelsAvx2.cpp is the x86-64 AVX2 form without FMA; build it with -mavx2 -ffp-contract=off"
#endif

namespace nam_kernels_avx2 {
namespace {
#include "nam/FastMath.h"
#include "nam/KernelsImpl.h"
} // namespace
} // namespace nam_kernels_avx2

namespace nam::kernels::detail {

namespace impl = ::nam_kernels_avx2::kernel_impl;

constinit const Table kAvx2Table = impl::kTable;

} // namespace nam::kernels::detail
