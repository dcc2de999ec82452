/*
 * Tables for bit reversal and twiddles are built once per size; a run then reorders the split
 * arrays in place and merges them in butterfly passes of doubling length. Nothing is scaled, so
 * forward then inverse multiplies the data by n.
 */
#include "nam/Fft.h"

#include <cmath>
#include <utility>

namespace nam {

Fft::Fft(std::size_t size) : n_(size), rev_(size), cos_(size / 2), sin_(size / 2) {
    std::size_t bits = 0;
    while ((std::size_t{1} << bits) < n_)
        ++bits;
    for (std::size_t i = 0; i < n_; ++i) {
        // Mirrors the index bits: for n = 8, i = 1 (001) gives 4 (100).
        std::size_t r = 0;
        for (std::size_t b = 0; b < bits; ++b)
            r |= ((i >> b) & 1u) << (bits - 1 - b);
        rev_[i] = r;
    }
    for (std::size_t k = 0; k < n_ / 2; ++k) {
        const double a = -2.0 * 3.14159265358979323846 * static_cast<double>(k) / static_cast<double>(n_);
        cos_[k] = static_cast<float>(std::cos(a));
        sin_[k] = static_cast<float>(std::sin(a));
    }
}

void Fft::run(float* re, float* im, bool inverse) const noexcept {
    // Swapping only when i < rev_[i] exchanges each pair once; a second swap would undo it.
    for (std::size_t i = 0; i < n_; ++i)
        if (i < rev_[i]) {
            std::swap(re[i], re[rev_[i]]);
            std::swap(im[i], im[rev_[i]]);
        }
    const float sign = inverse ? -1.0f : 1.0f;
    for (std::size_t len = 2; len <= n_; len <<= 1) {
        // The stride lets one table serve every pass: n = 8, len = 4, j = 1 reads entry 2, angle
        // -pi/2.
        const std::size_t half = len / 2, step = n_ / len;
        for (std::size_t i = 0; i < n_; i += len)
            for (std::size_t j = 0; j < half; ++j) {
                const float wr = cos_[j * step], wi = sign * sin_[j * step];
                const std::size_t a = i + j, b = a + half;
                const float tr = re[b] * wr - im[b] * wi;
                const float ti = re[b] * wi + im[b] * wr;
                // The b half is written first because it needs the old a values.
                re[b] = re[a] - tr;
                im[b] = im[a] - ti;
                re[a] += tr;
                im[a] += ti;
            }
    }
}

} // namespace nam
