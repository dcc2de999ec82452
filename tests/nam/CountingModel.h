// A model of stated size that does no arithmetic: it declares a prewarm
// length, a cost per sample and an expected rate, and counts what the
// engine's Reset, prewarm and size changes make it do. Silent output.
#pragma once

#include "nam/Model.h"

#include <algorithm>
#include <cstdint>

namespace namtest {

struct ModelCounts {
    std::int64_t framesProcessed = 0;
    int resets = 0;
    int sizeChanges = 0;
};

class CountingModel : public nam::Model, public nam::SlimmableModel {
public:
    CountingModel(std::int64_t prewarm, std::int64_t cost, double rate, ModelCounts& counts)
        : prewarm_(prewarm), cost_(cost), counts_(counts) {
        expectedSampleRate_ = rate;
        allocateIo();
    }
    void Reset(double sampleRate, int maxBufferSize) override {
        ++counts_.resets;
        Model::Reset(sampleRate, maxBufferSize);
    }
    void SetSlimmableSize(double) override { ++counts_.sizeChanges; }
    void processChunk(const float* const*, float* const* out, int frames) noexcept override {
        counts_.framesProcessed += frames;
        std::fill(out[0], out[0] + frames, 0.0f);
    }
    std::int64_t prewarmLength() const noexcept override { return prewarm_; }
    std::int64_t sampleCost() const noexcept override { return cost_; }
    void clearState() noexcept override {}

private:
    std::int64_t prewarm_;
    std::int64_t cost_;
    ModelCounts& counts_;
};

} // namespace namtest
