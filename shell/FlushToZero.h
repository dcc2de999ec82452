#pragma once

// FlushToZeroScope: switches the calling thread's floating-point unit to
// flush-to-zero for the scope's lifetime and gives the previous mode back at
// its end, however the scope is left. Denormal results (and, on x86-64,
// denormal inputs, as ARM's FZ also does) then read as zero.
//
// x86-64: MXCSR FTZ (bit 15) and DAZ (bit 6); aarch64: FPCR.FZ (bit 24);
// armhf: FPSCR.FZ (bit 24). Elsewhere the scope does nothing. Audio thread
// safe: two register accesses, no allocation.

#include <cstdint>

#if defined(__x86_64__) || defined(_M_X64) || defined(__i386__)
#include <xmmintrin.h>
#endif

namespace mpc {

class FlushToZeroScope {
public:
    FlushToZeroScope() noexcept : saved_(read()) { write(saved_ | kFlushBits); }
    ~FlushToZeroScope() { write(saved_); }
    FlushToZeroScope(const FlushToZeroScope&) = delete;
    FlushToZeroScope& operator=(const FlushToZeroScope&) = delete;

    // The calling thread's floating-point control register.
    static std::uintptr_t read() noexcept {
#if defined(__x86_64__) || defined(_M_X64) || defined(__i386__)
        return _mm_getcsr();
#elif defined(__aarch64__)
        std::uint64_t fpcr;
        __asm__ __volatile__("mrs %0, fpcr" : "=r"(fpcr));
        return static_cast<std::uintptr_t>(fpcr);
#elif defined(__arm__) && defined(__ARM_FP)
        std::uint32_t fpscr;
        __asm__ __volatile__("vmrs %0, fpscr" : "=r"(fpscr));
        return fpscr;
#else
        return 0;
#endif
    }

    static void write(std::uintptr_t value) noexcept {
#if defined(__x86_64__) || defined(_M_X64) || defined(__i386__)
        _mm_setcsr(static_cast<unsigned int>(value));
#elif defined(__aarch64__)
        const std::uint64_t fpcr = value;
        __asm__ __volatile__("msr fpcr, %0" : : "r"(fpcr));
#elif defined(__arm__) && defined(__ARM_FP)
        const std::uint32_t fpscr = static_cast<std::uint32_t>(value);
        __asm__ __volatile__("vmsr fpscr, %0" : : "r"(fpscr));
#else
        (void)value;
#endif
    }

    // The bits the scope sets in the control register.
#if defined(__x86_64__) || defined(_M_X64) || defined(__i386__)
    static constexpr std::uintptr_t kFlushBits = 0x8040; // FTZ | DAZ
#elif defined(__aarch64__) || (defined(__arm__) && defined(__ARM_FP))
    static constexpr std::uintptr_t kFlushBits = std::uintptr_t{1} << 24; // FZ
#else
    static constexpr std::uintptr_t kFlushBits = 0;
#endif

private:
    std::uintptr_t saved_;
};

} // namespace mpc
