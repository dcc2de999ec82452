// The format's "LSTM": stacked LSTM layers with a linear head, run sample by
// sample. Its state carries across Reset (the format's reference does not
// restore the initial state), so prewarm continues from wherever it is.
// Built on the loading thread; process never allocates.
#pragma once

#include "nam/LstmKernels.h"
#include "nam/Model.h"

#include <vector>

namespace nam {

struct LstmConfig {
    int numLayers = 0;
    int inputSize = 1;
    int hiddenSize = 0;
    int inChannels = 1;
    int outChannels = 1;
    std::int64_t weightCount() const noexcept;
};

class Lstm : public Model {
public:
    // The kernel is chosen here by shape (see kernels::kLstmFixedMax);
    // `generalOnly` keeps the general one for any shape.
    Lstm(const LstmConfig& config, const std::vector<float>& weights, bool generalOnly = false);
    Lstm(const Lstm&) = delete;
    Lstm& operator=(const Lstm&) = delete;
    void processChunk(const float* const* in, float* const* out, int frames) noexcept override;
    std::int64_t prewarmLength() const noexcept override;
    std::int64_t sampleCost() const noexcept override { return cost_; }
    void clearState() noexcept override {}

    // True when a kernel of this shape's own size runs.
    bool fixedSize() const noexcept { return fixed_ > 0; }

private:
    std::vector<float> params_; // every layer's weights and biases in the kernels' layout, then the head
    std::vector<float> state_;  // h and c of every layer, padded
    std::vector<float> z_;
    std::vector<kernels::LstmLayer> layers_;
    kernels::LstmNet net_{};
    int fixed_ = 0; // the hidden size when a fixed-size kernel runs, else 0
    std::int64_t cost_ = 0;
};

} // namespace nam
