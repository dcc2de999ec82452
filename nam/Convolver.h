// Single-channel causal FIR filter y[n] = sum_k h[k] x[n-k] with zero
// latency. setTaps allocates (loading thread); clear and process do not.
#pragma once

#include <cstddef>
#include <vector>

namespace nam {

class Convolver {
public:
    void setTaps(const std::vector<float>& taps);
    void clear() noexcept;
    // frames <= Model::kChunk.
    void process(const float* in, float* out, int frames) noexcept;
    std::size_t length() const noexcept { return rev_.size(); }

private:
    std::vector<float> rev_;  // taps reversed: rev_[i] = h[R-1-i]
    std::vector<float> hist_; // R-1 samples of history, then room for new ones
    std::size_t pos_ = 0;
};

} // namespace nam
