// The format's "ConvNet": a stack of kernel-2 dilated convolutions, each
// followed by optional batch-norm and an activation, then a 1x1 head.
// Built on the loading thread; process never allocates.
#pragma once

#include "nam/Activation.h"
#include "nam/Conv1D.h"
#include "nam/Model.h"

#include <vector>

namespace nam {

struct ConvNetConfig {
    int channels = 0;
    std::vector<int> dilations;
    bool batchnorm = false;
    Activation activation;
    int groups = 1;
    int inChannels = 1;
    int outChannels = 1;
    std::int64_t weightCount() const noexcept;
};

class ConvNet : public Model {
public:
    ConvNet(const ConvNetConfig& config, const std::vector<float>& weights);
    void processChunk(const float* const* in, float* const* out, int frames) noexcept override;
    std::int64_t prewarmLength() const noexcept override { return prewarm_; }
    std::int64_t sampleCost() const noexcept override { return cost_; }
    void clearState() noexcept override;

private:
    struct Block {
        Conv1D conv;
        std::vector<float> scale, shift; // batch-norm, empty without
    };
    std::vector<Block> blocks_;
    Activation act_;
    DenseWeights head_;
    std::vector<float> buf_; // channels x kChunk
    std::int64_t prewarm_ = 1;
    std::int64_t cost_ = 0;
};

} // namespace nam
