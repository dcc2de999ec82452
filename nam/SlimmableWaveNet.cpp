/*
 * Maps a size to one channel count per layer array, builds a WaveNet of those widths and passes it
 * between threads through two atomic slots. The control side fills pending_ and empties retired_;
 * processChunk does the reverse and alone replaces active_ while audio runs. Reset and the
 * destructor touch active_ directly, so neither may overlap with processChunk.
 */
#include "nam/SlimmableWaveNet.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace nam {

SlimmableWaveNet::SlimmableWaveNet(WaveNetConfig config, std::vector<RawTensor> tensors, float headScale,
                                   ConditionFactory makeCondition)
    : full_(std::move(config)), tensors_(std::move(tensors)), headScale_(headScale),
      makeCondition_(std::move(makeCondition)) {
    for (const auto& a : full_.arrays)
        widths_.push_back(a.channels);
    active_ = build(widths_).release();
    numInputs_ = active_->NumInputChannels();
    numOutputs_ = active_->NumOutputChannels();
    allocateIo();
}

SlimmableWaveNet::~SlimmableWaveNet() {
    delete active_;
    delete pending_.exchange(nullptr);
    delete retired_.exchange(nullptr);
}

std::vector<int> SlimmableWaveNet::widthsFor(double size) const {
    // Written as a negated comparison because NaN fails every ordered comparison and would
    // otherwise reach the cast to an integer below.
    if (!(size >= 0.0)) size = 0.0; // also NaN
    size = std::min(size, 1.0);
    std::vector<int> w;
    for (const auto& a : full_.arrays) {
        if (!a.slimmable) {
            w.push_back(a.channels);
            continue;
        }
        const std::size_t n = a.allowedChannels.size();
        // With three allowed widths, size 0.5 gives floor(1.5) = 1, the second entry. Size 1.0
        // gives 3, which the clamp brings back to the last index, 2.
        const std::size_t i =
            std::min(static_cast<std::size_t>(std::floor(size * static_cast<double>(n))), n - 1);
        w.push_back(a.allowedChannels[i]);
    }
    return w;
}

std::vector<double> SlimmableWaveNet::GetSlimmableBreakpoints() const {
    // The set sorts the values and merges equal steps from several arrays. Three allowed widths
    // give 1/3 and 2/3, the sizes at which widthsFor moves to its next entry.
    std::set<double> s;
    for (const auto& a : full_.arrays)
        if (a.slimmable)
            for (std::size_t k = 1; k < a.allowedChannels.size(); ++k)
                s.insert(static_cast<double>(k) / static_cast<double>(a.allowedChannels.size()));
    return {s.begin(), s.end()};
}

std::unique_ptr<WaveNet> SlimmableWaveNet::build(const std::vector<int>& widths) const {
    // Made anew for each build because the WaveNet takes ownership of it.
    auto condition = makeCondition_ ? makeCondition_() : nullptr;
    bool fullSize = true;
    for (std::size_t a = 0; a < widths.size(); ++a)
        fullSize = fullSize && widths[a] == full_.arrays[a].channels;
    if (fullSize) return std::make_unique<WaveNet>(full_, tensors_, headScale_, std::move(condition));

    WaveNetConfig slim = full_;
    const std::size_t n = slim.arrays.size();
    for (std::size_t a = 0; a < n; ++a) {
        const WaveNetArrayConfig& f = full_.arrays[a];
        WaveNetArrayConfig& s = slim.arrays[a];
        // Leading rows and columns can be cut out only of ungrouped tensors, as sliceLeading
        // requires, so grouped shapes are refused before any slicing.
        if (f.groupsInput != 1 || f.groupsMixin != 1 || f.layer1x1Groups != 1 || f.head1x1Groups != 1 ||
            f.headKernel != 1)
            throw LoadError("this model cannot be slimmed (grouped convolutions or a wide array head)");
        for (const auto& film : f.films)
            if (film.active && film.groups != 1)
                throw LoadError("this model cannot be slimmed (grouped FiLM)");
        s.channels = widths[a];
        // The bottleneck shrinks in proportion: 8 of 16 channels at width 4 gives 8 * 4 / 16 = 2.
        // Integer division could reach 0, hence the floor of 1.
        s.bottleneck = f.layer1x1 ? std::max(1, f.bottleneck * widths[a] / f.channels) : widths[a];
        // Neighbouring arrays feed each other, so a width change has to reach the next array's
        // input size and the previous array's head output as well. The first input size and the
        // last head output keep their full values.
        if (a > 0) s.inputSize = widths[a - 1];
        if (a + 1 < n) s.headOut = widths[a + 1];
        if (a > 0 && s.headInputs() != slim.arrays[a - 1].headOut)
            throw LoadError("slimmed model has inconsistent head sizes");
    }
    const auto slimShapes = slim.tensors();
    std::vector<RawTensor> t;
    t.reserve(slimShapes.size());
    // Tensors are paired by index, which relies on tensors() listing them in the same order for
    // the slim and the full configuration.
    for (std::size_t i = 0; i < slimShapes.size(); ++i)
        t.push_back(sliceLeading(tensors_[i], slimShapes[i]));
    return std::make_unique<WaveNet>(slim, t, headScale_, std::move(condition));
}

void SlimmableWaveNet::reclaim() noexcept {
    delete retired_.exchange(nullptr);
}

void SlimmableWaveNet::SetSlimmableSize(double size) {
    reclaim();
    const auto w = widthsFor(size);
    // widths_ also covers a model still waiting in pending_, so asking for the same size twice
    // builds nothing the second time.
    if (w == widths_) return;
    auto next = build(w);
    next->SetPrewarmOnReset(prewarmOnReset_);
    if (everReset_) next->Reset(sampleRate_, maxBuffer_);
    // Updated only after build and Reset have succeeded; if either throws, the current model and
    // its recorded widths stay.
    widths_ = w;
    // A model that comes back from the exchange was never taken by the audio thread, so it can be
    // deleted here.
    delete pending_.exchange(next.release());
}

void SlimmableWaveNet::Reset(double sampleRate, int maxBufferSize) {
    sampleRate_ = sampleRate;
    maxBuffer_ = std::max(0, maxBufferSize);
    everReset_ = true;
    reclaim();
    // Reset is never concurrent with process: take any pending model now.
    if (WaveNet* p = pending_.exchange(nullptr)) {
        delete active_;
        active_ = p;
    }
    active_->SetPrewarmOnReset(prewarmOnReset_);
    active_->Reset(sampleRate, maxBufferSize);
}

void SlimmableWaveNet::clearState() noexcept {
    active_->clearState();
}

void SlimmableWaveNet::processChunk(const float* const* in, float* const* out, int frames) noexcept {
    // There is a single retired slot. While it is occupied the swap waits and the old model keeps
    // playing, because overwriting the slot would leak the model in it.
    if (retired_.load(std::memory_order_acquire) == nullptr) {
        if (WaveNet* p = pending_.exchange(nullptr, std::memory_order_acq_rel)) {
            retired_.store(active_, std::memory_order_release);
            active_ = p;
        }
    }
    active_->processChunk(in, out, frames);
}

} // namespace nam
