/*
 * Forwards audio, cost and state calls to the one submodel that active_ indexes. Only that
 * submodel is reset, so SetSlimmableSize resets another one before it publishes its index, and the
 * audio side reads the index afresh for each chunk.
 */
#include "nam/SlimmableContainer.h"

#include <algorithm>

namespace nam {

// Needs at least one model, since active_ starts at the last index.
SlimmableContainer::SlimmableContainer(std::vector<std::unique_ptr<Model>> models,
                                       std::vector<double> maxValues)
    : models_(std::move(models)), maxValues_(std::move(maxValues)), active_(models_.size() - 1) {
    numInputs_ = numOutputs_ = 1;
    allocateIo();
}

void SlimmableContainer::Reset(double sampleRate, int maxBufferSize) {
    sampleRate_ = sampleRate;
    maxBuffer_ = std::max(0, maxBufferSize);
    everReset_ = true;
    Model& m = *models_[active_.load()];
    m.SetPrewarmOnReset(prewarmOnReset_);
    m.Reset(sampleRate, maxBufferSize);
}

void SlimmableContainer::SetSlimmableSize(double size) {
    std::size_t idx = models_.size() - 1;
    // The first limit above size wins. With limits 0.5 and 1.0, size 0.3 picks model 0 and 0.5
    // picks model 1; 1.0 or NaN is below neither and keeps the last index.
    for (std::size_t i = 0; i < maxValues_.size(); ++i)
        if (size < maxValues_[i]) {
            idx = i;
            break;
        }
    if (idx == active_.load()) return;
    Model& m = *models_[idx];
    m.SetPrewarmOnReset(prewarmOnReset_);
    // Before the first Reset: the container's own rate, or any supported one
    // when the file states none (a ".nam" model does not compute with it).
    const double rate = everReset_ ? sampleRate_ : expectedSampleRate_ > 0.0 ? expectedSampleRate_ : 48000.0;
    m.Reset(rate, maxBuffer_);
    // Stored only after Reset has returned, so a chunk that loads the new index finds a prepared
    // model.
    active_.store(idx);
}

std::vector<double> SlimmableContainer::GetSlimmableBreakpoints() const {
    // The last limit is left out because sizes on either side of it select the last model.
    return {maxValues_.begin(), maxValues_.end() - 1};
}

void SlimmableContainer::processChunk(const float* const* in, float* const* out, int frames) noexcept {
    models_[active_.load(std::memory_order_acquire)]->processChunk(in, out, frames);
}

std::int64_t SlimmableContainer::prewarmLength() const noexcept {
    return models_[active_.load()]->prewarmLength();
}

std::int64_t SlimmableContainer::sampleCost() const noexcept {
    return models_[active_.load()]->sampleCost();
}

void SlimmableContainer::clearState() noexcept {
    models_[active_.load()]->clearState();
}

} // namespace nam
