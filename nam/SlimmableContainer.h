// The format's "SlimmableContainer": several complete models, one active,
// chosen by SetSlimmableSize against each submodel's max_value. The chosen
// submodel is reset (prewarmed) on the calling thread before it becomes
// active. Presents one input and one output channel.
#pragma once

#include "nam/Model.h"

#include <atomic>
#include <memory>
#include <vector>

namespace nam {

class SlimmableContainer : public Model, public SlimmableModel {
public:
    SlimmableContainer(std::vector<std::unique_ptr<Model>> models, std::vector<double> maxValues);

    void Reset(double sampleRate, int maxBufferSize) override;
    void SetSlimmableSize(double size) override;
    std::vector<double> GetSlimmableBreakpoints() const override;

    void processChunk(const float* const* in, float* const* out, int frames) noexcept override;
    std::int64_t prewarmLength() const noexcept override;
    std::int64_t sampleCost() const noexcept override;
    void clearState() noexcept override;

private:
    std::vector<std::unique_ptr<Model>> models_;
    std::vector<double> maxValues_;
    std::atomic<std::size_t> active_;
    bool everReset_ = false;
};

} // namespace nam
