/*
 * Keeps every input row in a flat history buffer, so each tap is a plain pointer into the past and
 * the whole convolution becomes one matrix product over several terms. The caller writes new
 * frames where input() points, and a run then reads them together with the lookback before them
 * and moves the position on. When a row has no room left, the lookback is copied back to its
 * start.
 */
#include "nam/Conv1D.h"

#include "nam/Kernels.h"
#include "nam/Model.h"

#include <algorithm>
#include <cstring>

namespace nam {

Conv1D::Conv1D(DenseWeights weights, int dilation) : w_(std::move(weights)), dilation_(dilation) {
    // The oldest tap reaches this far back: three taps at dilation 4 need 8 earlier frames.
    lookback_ = dilation_ * (w_.taps - 1);
    // Room for at least four times as many new frames as the lookback, so
    // the rewind copy costs at most a quarter float per frame and row.
    const std::size_t span =
        std::max<std::size_t>(4 * Model::kChunk, 4 * static_cast<std::size_t>(lookback_));
    len_ = static_cast<std::size_t>(lookback_) + span;
    hist_.assign(len_ * static_cast<std::size_t>(w_.cols), 0.0f);
    // Writing starts after a zeroed lookback, so the first frames see silence as their past.
    pos_ = static_cast<std::size_t>(lookback_);
    // The extra slot is for the term runWith() adds, so no run has to grow the vector.
    terms_.resize(static_cast<std::size_t>(w_.taps) + 1);
}

void Conv1D::clear() noexcept {
    std::fill(hist_.begin(), hist_.end(), 0.0f);
    pos_ = static_cast<std::size_t>(lookback_);
}

void Conv1D::rewind() noexcept {
    const std::size_t lb = static_cast<std::size_t>(lookback_);
    for (int r = 0; r < w_.cols; ++r) {
        float* row = hist_.data() + static_cast<std::size_t>(r) * len_;
        std::memmove(row, row + pos_ - lb, lb * sizeof(float));
    }
    pos_ = lb;
}

void Conv1D::run(float* out, std::size_t outStride, int frames) noexcept {
    convolve(out, outStride, frames, nullptr);
}

void Conv1D::runWith(float* out, std::size_t outStride, int frames,
                     const kernels::MatOperand& extra) noexcept {
    convolve(out, outStride, frames, &extra);
}

void Conv1D::convolve(float* out, std::size_t outStride, int frames,
                      const kernels::MatOperand* extra) noexcept {
    for (int k = 0; k < w_.taps; ++k) {
        // Tap 0 is the oldest and the last tap reads the current frames: three taps at dilation 4
        // start 8, 4 and 0 frames back.
        const std::size_t back =
            static_cast<std::size_t>(dilation_) * static_cast<std::size_t>(w_.taps - 1 - k);
        terms_[static_cast<std::size_t>(k)] = {w_.tap(k), w_.cols, hist_.data() + pos_ - back, len_};
    }
    const float* bias = w_.bias.empty() ? nullptr : w_.bias.data();
    int terms = w_.taps;
    if (extra) terms_[static_cast<std::size_t>(terms++)] = *extra;
    kernels::gemm(out, outStride, w_.rows, terms_.data(), terms, frames, bias, false);
    pos_ += static_cast<std::size_t>(frames);
}

} // namespace nam
