// Single-channel causal FIR filter y[n] = sum_k h[k] x[n-k] with zero
// latency. Short filters are summed directly; long ones sum their first
// kPartition taps directly and the rest as a uniformly partitioned
// overlap-save FFT convolution, updated once per kPartition samples.
// setTaps allocates (loading thread); clear and process do not.
#pragma once

#include "nam/Fft.h"

#include <cstddef>
#include <vector>

namespace nam {

class Convolver {
public:
    static constexpr std::size_t kPartition = 256;
    // Filters up to this length are summed directly.
    static constexpr std::size_t kDirectMax = 2 * kPartition;

    void setTaps(const std::vector<float>& taps);
    void clear() noexcept;
    // frames <= Model::kChunk.
    void process(const float* in, float* out, int frames) noexcept;
    std::size_t length() const noexcept { return length_; }

private:
    void direct(const float* in, float* out, std::size_t n) noexcept;
    void blockDone() noexcept;

    std::size_t length_ = 0;
    // Direct part: the first min(length, kPartition) taps (all of them for
    // short filters), reversed: rev_[i] = h[D-1-i].
    std::vector<float> rev_;
    std::vector<float> hist_; // D-1 samples of history, then room for new ones
    std::size_t pos_ = 0;

    // Partitioned part (empty for short filters). Spectra keep the
    // kPartition + 1 bins of real signals of 2 * kPartition samples.
    Fft fft_;
    std::size_t parts_ = 0;
    std::vector<float> hRe_, hIm_; // parts_ filter spectra
    std::vector<float> xRe_, xIm_; // ring of parts_ input spectra
    std::size_t newest_ = 0;       // ring index of the newest spectrum
    std::vector<float> block_;     // previous block, then the one filling
    std::size_t fill_ = 0;         // samples in the filling block
    std::vector<float> tail_;      // partitioned output for this block
    std::vector<float> workRe_, workIm_;
};

} // namespace nam
