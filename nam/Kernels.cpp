#include "nam/Kernels.h"

#include "nam/KernelsTable.h"

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <type_traits>
#include <utility>

#if defined(MPC_NAM_NEON_DISPATCH)
#include <asm/hwcap.h>
#include <cstdlib>
#include <sys/auxv.h>
#endif
#if defined(MPC_NAM_AVX2_DISPATCH)
#include <cstdlib>
#endif

#if defined(MPC_NAM_NEON_DISPATCH) || defined(MPC_NAM_AVX2_DISPATCH)
#define MPC_NAM_DISPATCH 1
#endif

// The build's own form of the kernels, in a namespace of its own so that
// it shares no out-of-line function with the NEON or AVX2 form (see
// KernelsImpl.h). Not of internal linkage like that one: GCC then inlines
// the whole GEMM into its forwarder below, which costs 8% more instructions
// on x86-64.
namespace nam_kernels_portable {
#include "nam/FastMath.h"
#include "nam/KernelsImpl.h"
} // namespace nam_kernels_portable

namespace nam::kernels {

namespace {

namespace impl = ::nam_kernels_portable::kernel_impl;

constexpr const detail::Table& kPortable = impl::kTable;

#if defined(MPC_NAM_NEON_DISPATCH)

constexpr Variant kFast = Variant::Neon;
constexpr const detail::Table* kFastTable = &detail::kNeonTable;
constexpr const char* kRefusal = "MPC_NAM_NO_NEON";

bool cpuHasFast() noexcept {
    return (getauxval(AT_HWCAP) & HWCAP_NEON) != 0;
}

#elif defined(MPC_NAM_AVX2_DISPATCH)

constexpr Variant kFast = Variant::Avx2;
constexpr const detail::Table* kFastTable = &detail::kAvx2Table;
constexpr const char* kRefusal = "MPC_NAM_NO_AVX2";

// libgcc's answer includes the OS's consent to save the YMM registers.
bool cpuHasFast() noexcept {
    __builtin_cpu_init(); // in case the first call comes before libgcc's constructor
    return __builtin_cpu_supports("avx2");
}

#endif

#if defined(MPC_NAM_DISPATCH)

// True when the environment variable is set to anything but "" or "0".
bool refusedBy(const char* name) noexcept {
    const char* v = std::getenv(name);
    return v != nullptr && v[0] != '\0' && std::strcmp(v, "0") != 0;
}

// Null until the first kernel call chooses. Constant-initialised, so
// loading the library runs no code for it. The tables never change, so a
// relaxed load is enough to call through the pointer.
std::atomic<const detail::Table*> gActive{nullptr};

[[gnu::noinline, gnu::cold]] const detail::Table& choose() noexcept {
    const detail::Table* t = (cpuHasFast() && !refusedBy(kRefusal)) ? kFastTable : &kPortable;
    const detail::Table* expected = nullptr;
    // A concurrent first call makes the same choice; useVariant() wins.
    if (!gActive.compare_exchange_strong(expected, t, std::memory_order_relaxed)) t = expected;
    return *t;
}

inline const detail::Table& active() noexcept {
    const detail::Table* t = gActive.load(std::memory_order_relaxed);
    return t != nullptr ? *t : choose();
}

#else

inline const detail::Table& active() noexcept {
    return kPortable;
}

#endif

} // namespace

void gemm(float* out, std::size_t outStride, int m, const MatOperand* terms, int numTerms, int frames,
          const float* bias, bool accumulate) noexcept {
    active().gemm(out, outStride, m, terms, numTerms, frames, bias, accumulate);
}

void addRows(float* dst, std::size_t dstStride, const float* src, std::size_t srcStride, int rows,
             int frames) noexcept {
    active().addRows(dst, dstStride, src, srcStride, rows, frames);
}

void tanhRows(float* data, std::size_t stride, int rows, int frames) noexcept {
    active().tanhRows(data, stride, rows, frames);
}

void sigmoidRows(float* data, std::size_t stride, int rows, int frames) noexcept {
    active().sigmoidRows(data, stride, rows, frames);
}

void siluRows(float* data, std::size_t stride, int rows, int frames) noexcept {
    active().siluRows(data, stride, rows, frames);
}

void leakyReluRows(float* data, std::size_t stride, int rows, int frames, float slope) noexcept {
    active().leakyReluRows(data, stride, rows, frames, slope);
}

namespace {
std::atomic<bool> gFixedShapes{true};
}

int fixedShape(int channels) noexcept {
    if (!gFixedShapes.load(std::memory_order_relaxed)) return -1;
    for (std::size_t i = 0; i < std::size(kFixedChannels); ++i)
        if (kFixedChannels[i] == channels) return static_cast<int>(i);
    return -1;
}

void useFixedShapes(bool on) noexcept {
    gFixedShapes.store(on, std::memory_order_relaxed);
}

void fixedLayers(int shape, const FixedLayer* layers, const FixedIo* io, int count, const float* cond,
                 std::size_t condStride, float* head, std::size_t headStride, float* z, std::size_t zStride,
                 int frames) noexcept {
    active().fixedLayers[shape](layers, io, count, cond, condStride, head, headStride, z, zStride, frames);
}

bool variantAvailable(Variant v) noexcept {
#if defined(MPC_NAM_DISPATCH)
    return v == Variant::Portable || (v == kFast && cpuHasFast());
#else
    return v == Variant::Portable;
#endif
}

Variant activeVariant() noexcept {
#if defined(MPC_NAM_DISPATCH)
    return &active() == kFastTable ? kFast : Variant::Portable;
#else
    return Variant::Portable;
#endif
}

bool useVariant(Variant v) noexcept {
    if (!variantAvailable(v)) return false;
#if defined(MPC_NAM_DISPATCH)
    gActive.store(v == kFast ? kFastTable : &kPortable, std::memory_order_relaxed);
#endif
    return true;
}

} // namespace nam::kernels
