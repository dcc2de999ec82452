// In-place radix-2 complex FFT on split real/imaginary float arrays, for
// the partitioned convolution of long filters. Construction allocates the
// tables (loading thread); transforms never allocate.
#pragma once

#include <cstddef>
#include <vector>

namespace nam {

class Fft {
public:
    Fft() = default;
    explicit Fft(std::size_t size); // size: a power of two >= 2

    std::size_t size() const noexcept { return n_; }
    // X[k] = sum_t x[t] e^(-2 pi i k t / n)
    void forward(float* re, float* im) const noexcept { run(re, im, false); }
    // x[t] = sum_k X[k] e^(+2 pi i k t / n), unscaled.
    void inverse(float* re, float* im) const noexcept { run(re, im, true); }

private:
    void run(float* re, float* im, bool inverse) const noexcept;

    std::size_t n_ = 0;
    std::vector<std::size_t> rev_;
    std::vector<float> cos_, sin_; // e^(-2 pi i k / n) for k < n/2
};

} // namespace nam
