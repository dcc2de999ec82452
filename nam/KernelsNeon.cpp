// The dense kernels compiled for NEON on 32-bit ARM (this file alone gets
// -mfpu=neon, see CMakeLists.txt). Nothing here may run before Kernels.cpp
// has seen NEON in AT_HWCAP: every function of this file, including every
// inline one it instantiates, may contain NEON instructions, which is why
// the bodies live in a namespace of internal linkage (KernelsImpl.h).
#include "nam/Kernels.h"

#include "nam/KernelsTable.h"

#include <arm_neon.h>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#if !defined(__ARM_NEON) || defined(__aarch64__)
#error "KernelsNeon.cpp is the 32-bit ARM NEON form; build it with -mfpu=neon"
#endif

namespace nam_kernels_neon {
namespace {
#include "nam/FastMath.h"
#include "nam/KernelsImpl.h"
} // namespace
} // namespace nam_kernels_neon

namespace nam::kernels::detail {

namespace impl = ::nam_kernels_neon::kernel_impl;

constinit const Table kNeonTable = impl::kTable;

} // namespace nam::kernels::detail
