// A WaveNet whose layer arrays can run with fewer channels (the format's
// "slice_channels_uniform"). A size change builds a smaller WaveNet from
// the leading rows and columns of the full weights on the calling thread,
// resets it, and hands it to the audio thread, which swaps it in at the
// start of its next chunk. The replaced model is freed by the next
// SetSlimmableSize, Reset or the destructor, never on the audio thread.
#pragma once

#include "nam/WaveNet.h"

#include <atomic>
#include <functional>
#include <memory>

namespace nam {

class SlimmableWaveNet : public Model, public SlimmableModel {
public:
    using ConditionFactory = std::function<std::unique_ptr<Model>()>;

    SlimmableWaveNet(WaveNetConfig config, std::vector<RawTensor> tensors, float headScale,
                     ConditionFactory makeCondition);
    ~SlimmableWaveNet() override;

    void Reset(double sampleRate, int maxBufferSize) override;
    void SetSlimmableSize(double size) override;
    std::vector<double> GetSlimmableBreakpoints() const override;

    void processChunk(const float* const* in, float* const* out, int frames) noexcept override;
    std::int64_t prewarmLength() const noexcept override { return 0; }
    std::int64_t sampleCost() const noexcept override { return active_->sampleCost(); }
    void clearState() noexcept override;

private:
    std::unique_ptr<WaveNet> build(const std::vector<int>& widths) const;
    std::vector<int> widthsFor(double size) const;
    void reclaim() noexcept;

    WaveNetConfig full_;
    std::vector<RawTensor> tensors_;
    float headScale_;
    ConditionFactory makeCondition_;
    std::vector<int> widths_; // widths of the newest model (active or pending)
    bool everReset_ = false;

    WaveNet* active_ = nullptr;              // audio thread's model
    std::atomic<WaveNet*> pending_{nullptr}; // built, not yet taken
    std::atomic<WaveNet*> retired_{nullptr}; // replaced, awaiting deletion
};

} // namespace nam
