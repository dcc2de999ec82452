/*
 * Runs an LSTM model over chunks of audio with kernels picked at run time. The constructor unpacks
 * the flat weight list into a padded, column-ordered block, seeds the recurrent state from the
 * same list, and gathers raw pointers to both in net_. processChunk then only chooses a kernel and
 * hands it net_. Because those pointers refer to the object's own vectors, the vectors must not be
 * resized once construction has filled them.
 */
#include "nam/Lstm.h"

#include "nam/FastTanhSwitch.h"
#include "nam/Kernels.h"
#include "nam/WeightCursor.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

// The build's own form of the kernels (see nam/LstmKernelsImpl.h).
namespace nam_lstm_portable {
#include "nam/FastMath.h"
#include "nam/LstmKernelsImpl.h"
} // namespace nam_lstm_portable

namespace nam {

namespace {

namespace portable = ::nam_lstm_portable::lstm_impl;

// NEON exactly when the dense kernels run theirs (one choice per process).
const kernels::LstmTable& activeTable() noexcept {
#if defined(MPC_NAM_NEON_DISPATCH)
    if (kernels::activeVariant() == kernels::Variant::Neon) return kernels::detail::kLstmNeonTable;
#endif
    return portable::kTable;
}

} // namespace

// Per layer: four gate matrices, four bias vectors, then the initial hidden and cell state; the
// head follows. One layer with inputSize 1, hiddenSize 2 and one output needs 24 + 8 + 4 + 2 + 1 =
// 39.
std::int64_t LstmConfig::weightCount() const noexcept {
    const std::int64_t h = hiddenSize;
    std::int64_t n = 0;
    for (int l = 0; l < numLayers; ++l) {
        const std::int64_t i = l == 0 ? inputSize : h;
        n += 4 * h * (i + h) + 4 * h + 2 * h;
    }
    return n + static_cast<std::int64_t>(outChannels) * h + outChannels;
}

Lstm::Lstm(const LstmConfig& cfg, const std::vector<float>& weights, bool generalOnly)
    : cost_(cfg.weightCount()) {
    numInputs_ = cfg.inChannels;
    numOutputs_ = cfg.outChannels;
    const std::size_t h = static_cast<std::size_t>(cfg.hiddenSize);
    // Rounds up to a multiple of kL, so with a kL of 4, 3 units would occupy 4 slots. The NEON
    // table gets this same layout.
    const std::size_t p = (h + portable::kL - 1) / portable::kL * portable::kL;
    const std::size_t rows = 4 * p;
    const std::size_t layers = static_cast<std::size_t>(cfg.numLayers);
    std::size_t count = 0;
    for (std::size_t l = 0; l < layers; ++l)
        count += ((l == 0 ? static_cast<std::size_t>(cfg.inputSize) : h) + h + 1) * rows;
    // Sized in full before any pointer is taken; the zero fill also leaves the padding rows at
    // zero.
    params_.assign(count + static_cast<std::size_t>(cfg.outChannels) * (h + 1), 0.0f);
    state_.assign(layers * 2 * p, 0.0f);
    z_.assign(rows, 0.0f);

    // File row r (gate r / h, unit r % h) goes to padded row (r / h) * p + r % h.
    auto paddedRow = [&](std::size_t r) { return r / h * p + r % h; };
    WeightCursor wc(weights);
    float* dst = params_.data();
    for (std::size_t l = 0; l < layers; ++l) {
        const int inputs = l == 0 ? cfg.inputSize : cfg.hiddenSize;
        const std::size_t cols = static_cast<std::size_t>(inputs) + h;
        const auto w = wc.takeValues(static_cast<std::int64_t>(4 * h * cols));
        // Transposes from row order to column order. With h = 3 and p = 4, file row 4, column 2
        // lands at 2 * 16 + 5 = 37.
        for (std::size_t r = 0; r < 4 * h; ++r)
            for (std::size_t j = 0; j < cols; ++j)
                dst[j * rows + paddedRow(r)] = w[r * cols + j];
        const float* wl = dst;
        dst += cols * rows;
        const auto b = wc.takeValues(static_cast<std::int64_t>(4 * h));
        for (std::size_t r = 0; r < 4 * h; ++r)
            dst[paddedRow(r)] = b[r];
        // Hidden state comes first, cell state p floats later.
        float* hl = state_.data() + l * 2 * p;
        const auto h0 = wc.takeValues(static_cast<std::int64_t>(h));
        const auto c0 = wc.takeValues(static_cast<std::int64_t>(h));
        std::copy(h0.begin(), h0.end(), hl);
        std::copy(c0.begin(), c0.end(), hl + p);
        layers_.push_back({wl, dst, hl, hl + p, inputs});
        dst += rows;
    }
    const auto headW =
        wc.takeValues(static_cast<std::int64_t>(cfg.outChannels) * static_cast<std::int64_t>(h));
    const auto headB = wc.takeValues(cfg.outChannels);
    // Leftover weights mean the configuration and the data disagree, so the model is refused.
    if (wc.remaining() != 0) throw LoadError("model file has more weights than its configuration needs");
    std::copy(headW.begin(), headW.end(), dst);
    std::copy(headB.begin(), headB.end(), dst + headW.size());
    // Taken after the loop, since push_back may move the layers_ storage.
    net_ = {.layers = layers_.data(),
            .numLayers = cfg.numLayers,
            .hidden = cfg.hiddenSize,
            .padded = static_cast<int>(p),
            .numOut = cfg.outChannels,
            .headW = dst,
            .headB = dst + headW.size(),
            .z = z_.data()};
    // Fixed-size kernels cover only the single-layer, mono case; otherwise fixed_ is left alone.
    if (!generalOnly && cfg.numLayers == 1 && cfg.inChannels == 1 && cfg.outChannels == 1 &&
        cfg.hiddenSize <= kernels::kLstmFixedMax)
        fixed_ = cfg.hiddenSize;
    allocateIo();
}

// Half a second of samples, e.g. 24000 at 48 kHz; a zero, negative or NaN rate yields 1.
std::int64_t Lstm::prewarmLength() const noexcept {
    // The loader keeps the rate within the engine's range, and prewarm's
    // budget of work bounds what a large LSTM spends on it.
    const double p = std::trunc(0.5 * expectedSampleRate_);
    return p > 0.0 ? static_cast<std::int64_t>(p) : 1;
}

void Lstm::processChunk(const float* const* in, float* const* out, int frames) noexcept {
    // Without layers, inputs pass straight through and surplus outputs are silent.
    if (layers_.empty()) {
        for (int o = 0; o < numOutputs_; ++o)
            for (int t = 0; t < frames; ++t)
                out[o][t] = o < numInputs_ ? in[o][t] : 0.0f;
        return;
    }
    const kernels::LstmTable& table = activeTable();
    const int fast = fastTanhEnabled() ? 1 : 0;
    // fixed_ holds the hidden size, so size 1 uses entry 0.
    const kernels::LstmRun run = fixed_ > 0 ? table.fixed[fixed_ - 1][fast] : table.general[fast];
    run(net_, in, out, frames);
}

} // namespace nam
