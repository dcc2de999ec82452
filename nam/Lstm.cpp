#include "nam/Lstm.h"

#include "nam/FastMath.h"
#include "nam/FastTanhSwitch.h"
#include "nam/WeightCursor.h"

#include <algorithm>
#include <cmath>

namespace nam {

std::int64_t LstmConfig::weightCount() const noexcept {
    const std::int64_t h = hiddenSize;
    std::int64_t n = 0;
    for (int l = 0; l < numLayers; ++l) {
        const std::int64_t i = l == 0 ? inputSize : h;
        n += 4 * h * (i + h) + 4 * h + 2 * h;
    }
    return n + static_cast<std::int64_t>(outChannels) * h + outChannels;
}

Lstm::Lstm(const LstmConfig& cfg, const std::vector<float>& weights)
    : hidden_(cfg.hiddenSize), cost_(cfg.weightCount()) {
    numInputs_ = cfg.inChannels;
    numOutputs_ = cfg.outChannels;
    WeightCursor wc(weights);
    const int h = hidden_;
    for (int l = 0; l < cfg.numLayers; ++l) {
        Layer layer;
        layer.inputs = l == 0 ? cfg.inputSize : h;
        const int cols = layer.inputs + h;
        const auto w = wc.takeValues(static_cast<std::int64_t>(4) * h * cols);
        layer.wt.resize(w.size());
        for (int r = 0; r < 4 * h; ++r)
            for (int j = 0; j < cols; ++j)
                layer.wt[static_cast<std::size_t>(j) * 4 * h + r] = w[static_cast<std::size_t>(r) * cols + j];
        layer.b = wc.takeValues(4 * h);
        layer.h = wc.takeValues(h);
        layer.c = wc.takeValues(h);
        layers_.push_back(std::move(layer));
    }
    headW_ = wc.takeValues(static_cast<std::int64_t>(cfg.outChannels) * h);
    headB_ = wc.takeValues(cfg.outChannels);
    if (wc.remaining() != 0) throw LoadError("model file has more weights than its configuration needs");
    xh_.assign(static_cast<std::size_t>(std::max(cfg.inputSize, h) + h), 0.0f);
    z_.assign(static_cast<std::size_t>(4 * h), 0.0f);
    x_.assign(static_cast<std::size_t>(cfg.inChannels), 0.0f);
    allocateIo();
}

std::int64_t Lstm::prewarmLength() const noexcept {
    // The loader keeps the rate within the engine's range, and prewarm's
    // budget of work bounds what a large LSTM spends on it.
    const double p = std::trunc(0.5 * expectedSampleRate_);
    return p > 0.0 ? static_cast<std::int64_t>(p) : 1;
}

template <bool Fast> void Lstm::step(const float* x) noexcept {
    const std::size_t h = static_cast<std::size_t>(hidden_);
    const float* u = x;
    for (Layer& L : layers_) {
        const std::size_t ni = static_cast<std::size_t>(L.inputs);
        std::copy(u, u + ni, xh_.begin());
        std::copy(L.h.begin(), L.h.end(), xh_.begin() + static_cast<std::ptrdiff_t>(ni));
        float* __restrict z = z_.data();
        std::copy(L.b.begin(), L.b.end(), z);
        for (std::size_t j = 0; j < ni + h; ++j) {
            const float v = xh_[j];
            const float* __restrict col = L.wt.data() + j * 4 * h;
            for (std::size_t r = 0; r < 4 * h; ++r)
                z[r] += col[r] * v;
        }
        for (std::size_t j = 0; j < h; ++j) {
            float ig, fg, gg, og;
            if constexpr (Fast) {
                ig = fastmath::sigmoidRational(z[j]);
                fg = fastmath::sigmoidRational(z[h + j]);
                gg = fastmath::tanhRational(z[2 * h + j]);
                og = fastmath::sigmoidRational(z[3 * h + j]);
            } else {
                ig = fastmath::sigmoidAccurate(z[j]);
                fg = fastmath::sigmoidAccurate(z[h + j]);
                gg = fastmath::tanhAccurate(z[2 * h + j]);
                og = fastmath::sigmoidAccurate(z[3 * h + j]);
            }
            L.c[j] = fg * L.c[j] + ig * gg;
            L.h[j] = og * (Fast ? fastmath::tanhRational(L.c[j]) : fastmath::tanhAccurate(L.c[j]));
        }
        u = L.h.data();
    }
}

void Lstm::processChunk(const float* const* in, float* const* out, int frames) noexcept {
    const bool fast = fastTanhEnabled();
    const std::size_t h = static_cast<std::size_t>(hidden_);
    for (int t = 0; t < frames; ++t) {
        for (int c = 0; c < numInputs_; ++c)
            x_[static_cast<std::size_t>(c)] = in[c][t];
        if (layers_.empty()) {
            for (int o = 0; o < numOutputs_; ++o)
                out[o][t] = o < numInputs_ ? x_[static_cast<std::size_t>(o)] : 0.0f;
            continue;
        }
        if (fast)
            step<true>(x_.data());
        else
            step<false>(x_.data());
        const float* hl = layers_.back().h.data();
        for (int o = 0; o < numOutputs_; ++o) {
            float y = headB_[static_cast<std::size_t>(o)];
            const float* w = headW_.data() + static_cast<std::size_t>(o) * h;
            for (std::size_t j = 0; j < h; ++j)
                y += w[j] * hl[j];
            out[o][t] = y;
        }
    }
}

} // namespace nam
