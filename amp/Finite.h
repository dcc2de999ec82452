#pragma once

// allFinite: whether a block of samples holds no infinity and no NaN. One
// pass of integer operations on the exponent bits (and, add, or), which
// vectorises; the samples are only read. Audio-thread safe: no allocation.

#include <bit>
#include <cstdint>

namespace amp {

inline bool allFinite(const float* samples, int count) noexcept {
    // The exponent field plus one carries into the sign bit only when it is
    // all ones (an infinity or a NaN).
    std::uint32_t carries = 0;
    for (int i = 0; i < count; ++i)
        carries |= (std::bit_cast<std::uint32_t>(samples[i]) & 0x7F800000u) + 0x00800000u;
    return (carries & 0x80000000u) == 0;
}

} // namespace amp
