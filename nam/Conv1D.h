// A dilated causal convolution with its own input history, over planar
// chunks. Construction allocates; clear(), input() and run() never do.
#pragma once

#include "nam/Kernels.h"
#include "nam/Tensor.h"

#include <cstddef>
#include <vector>

namespace nam {

class Conv1D {
public:
    Conv1D() = default;
    Conv1D(DenseWeights weights, int dilation);

    int inChannels() const noexcept { return w_.cols; }
    int outChannels() const noexcept { return w_.rows; }
    int lookback() const noexcept { return lookback_; }

    void clear() noexcept;
    // Where the caller writes the next `frames` input frames: row r at
    // input(frames) + r * inputStride(). Must be followed by run(frames).
    float* input(int frames) noexcept {
        if (pos_ + static_cast<std::size_t>(frames) > len_) rewind();
        return hist_.data() + pos_;
    }
    std::size_t inputStride() const noexcept { return len_; }
    // out[o][t] = bias + sum over taps; rows `outStride` apart.
    void run(float* out, std::size_t outStride, int frames) noexcept;
    // run() plus one more product term summed in the same pass (a 1x1 mix
    // of another signal; no bias of its own).
    void runWith(float* out, std::size_t outStride, int frames, const kernels::MatOperand& extra) noexcept;

    // For a caller that convolves the frames input() handed out itself (the
    // lookback is before them): advance(frames) in place of run().
    void advance(int frames) noexcept { pos_ += static_cast<std::size_t>(frames); }
    const DenseWeights& weights() const noexcept { return w_; }
    int dilation() const noexcept { return dilation_; }

private:
    // Moves the lookback to the start of each row.
    void rewind() noexcept;
    void convolve(float* out, std::size_t outStride, int frames, const kernels::MatOperand* extra) noexcept;

    DenseWeights w_;
    int dilation_ = 1;
    int lookback_ = 0;
    std::size_t len_ = 0; // floats per history row
    std::size_t pos_ = 0; // next frame index within a row
    std::vector<float> hist_;
    std::vector<kernels::MatOperand> terms_; // one per tap, refreshed per run
};

} // namespace nam
