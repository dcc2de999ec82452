/*
 * Unpacks a flat weight list into convolution blocks and a final mixing layer, then runs chunks
 * through them. The constructor consumes the weights strictly in file order, and weightCount()
 * repeats the same arithmetic, so the two must change together. During processing one planar
 * buffer carries the signal from block to block, while each convolution keeps its own past.
 */
#include "nam/ConvNet.h"

#include "nam/Pointwise.h"
#include "nam/WeightCursor.h"

#include <algorithm>
#include <cmath>

namespace nam {

std::int64_t ConvNetConfig::weightCount() const noexcept {
    std::int64_t n = 0;
    for (std::size_t i = 0; i < dilations.size(); ++i) {
        const int in = i == 0 ? inChannels : channels;
        n += TensorShape{channels, in, 2, groups, !batchnorm}.count();
        // Batch-norm stores mean, variance, gamma and beta for each channel plus one shared
        // epsilon, so 8 channels add 33 values. The convolution then has no bias of its own.
        if (batchnorm) n += 4 * static_cast<std::int64_t>(channels) + 1;
    }
    return n + static_cast<std::int64_t>(outChannels) * channels + outChannels;
}

ConvNet::ConvNet(const ConvNetConfig& cfg, const std::vector<float>& weights) : act_(cfg.activation) {
    numInputs_ = cfg.inChannels;
    numOutputs_ = cfg.outChannels;
    WeightCursor wc(weights);
    for (std::size_t i = 0; i < cfg.dilations.size(); ++i) {
        const int in = i == 0 ? cfg.inChannels : cfg.channels;
        Block b{Conv1D(DenseWeights::from(wc.take({cfg.channels, in, 2, cfg.groups, !cfg.batchnorm})),
                       cfg.dilations[i]),
                {},
                {}};
        if (cfg.batchnorm) {
            const auto mean = wc.takeValues(cfg.channels);
            const auto var = wc.takeValues(cfg.channels);
            const auto gamma = wc.takeValues(cfg.channels);
            const auto beta = wc.takeValues(cfg.channels);
            const float eps = wc.takeOne();
            for (int c = 0; c < cfg.channels; ++c) {
                // Folds gamma * (x - mean) / sqrt(variance + epsilon) + beta into one scale and
                // one shift. Mean 1, variance 4, gamma 3, beta 0.5 and epsilon 0 give scale 1.5
                // and shift -1, so x = 1 yields 0.5, which is beta.
                const float s = gamma[c] / std::sqrt(eps + var[c]);
                const float l = beta[c] - s * mean[c];
                if (!std::isfinite(s) || !std::isfinite(l))
                    throw LoadError("ConvNet batch-norm constants are not finite (variance + epsilon <= 0?)");
                b.scale.push_back(s);
                b.shift.push_back(l);
            }
        }
        blocks_.push_back(std::move(b));
        // A kernel of two taps looks back by its dilation. Starting from 1, dilations 1, 2 and 4
        // add up to 8 frames, the full span that one output depends on.
        prewarm_ += cfg.dilations[i];
        cost_ += static_cast<std::int64_t>(cfg.channels) * in * 2;
    }
    head_ = DenseWeights::from(wc.take({cfg.outChannels, cfg.channels, 1, 1, true}));
    cost_ += static_cast<std::int64_t>(cfg.outChannels) * cfg.channels;
    // Leftover weights mean that the configuration and the file disagree, so the values already
    // taken may belong elsewhere; the model is refused.
    if (wc.remaining() != 0) throw LoadError("model file has more weights than its configuration needs");
    buf_.assign(static_cast<std::size_t>(std::max(cfg.channels, cfg.inChannels)) * kChunk, 0.0f);
    allocateIo();
}

// The histories are the only signal carried between chunks; buf_ is written by the first block
// before anything reads it.
void ConvNet::clearState() noexcept {
    for (auto& b : blocks_)
        b.conv.clear();
}

void ConvNet::processChunk(const float* const* in, float* const* out, int frames) noexcept {
    const std::size_t n = static_cast<std::size_t>(frames);
    // Block 0 reads the model input; every later block reads buf_.
    for (std::size_t i = 0; i < blocks_.size(); ++i) {
        Block& b = blocks_[i];
        // The input is copied into the convolution's history before it runs, which is why run()
        // may overwrite the same buffer the block just read from. Rows of buf_ are kChunk apart,
        // so frames must not exceed kChunk.
        float* slot = b.conv.input(frames);
        for (int r = 0; r < b.conv.inChannels(); ++r) {
            const float* src = i == 0 ? in[r] : buf_.data() + static_cast<std::size_t>(r) * kChunk;
            std::copy(src, src + n, slot + static_cast<std::size_t>(r) * b.conv.inputStride());
        }
        b.conv.run(buf_.data(), kChunk, frames);
        if (!b.scale.empty())
            for (std::size_t c = 0; c < b.scale.size(); ++c) {
                float* row = buf_.data() + c * kChunk;
                for (std::size_t t = 0; t < n; ++t)
                    row[t] = row[t] * b.scale[c] + b.shift[c];
            }
        act_.apply(buf_.data(), kChunk, b.conv.outChannels(), frames);
    }
    for (int o = 0; o < head_.rows; ++o) {
        float* y = out[o];
        const float bias = head_.bias[static_cast<std::size_t>(o)];
        // The output starts at the bias and gathers one channel at a time, so the inner loop runs
        // over contiguous samples.
        std::fill(y, y + n, bias);
        for (int c = 0; c < head_.cols; ++c) {
            const float w = head_.w[static_cast<std::size_t>(o) * head_.cols + c];
            const float* x = blocks_.empty() ? in[c] : buf_.data() + static_cast<std::size_t>(c) * kChunk;
            for (std::size_t t = 0; t < n; ++t)
                y[t] += w * x[t];
        }
    }
}

} // namespace nam
