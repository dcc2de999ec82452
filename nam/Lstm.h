// The format's "LSTM": stacked LSTM layers with a linear head, run sample by
// sample. Its state carries across Reset (the format's reference does not
// restore the initial state), so prewarm continues from wherever it is.
// Built on the loading thread; process never allocates.
#pragma once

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
    Lstm(const LstmConfig& config, const std::vector<float>& weights);
    void processChunk(const float* const* in, float* const* out, int frames) noexcept override;
    std::int64_t prewarmLength() const noexcept override;
    std::int64_t sampleCost() const noexcept override { return cost_; }
    void clearState() noexcept override {}

private:
    struct Layer {
        int inputs = 0;
        std::vector<float> wt; // (inputs + H) x 4H: column j of W stored contiguously
        std::vector<float> b;  // 4H
        std::vector<float> h, c;
    };
    template <bool Fast> void step(const float* x) noexcept;

    int hidden_ = 0;
    std::int64_t cost_ = 0;
    std::vector<Layer> layers_;
    std::vector<float> headW_, headB_;
    std::vector<float> xh_, z_, x_;
};

} // namespace nam
