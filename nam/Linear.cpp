/*
 * Runs one FIR convolver per filtered channel, from taps given directly or from an impulse
 * response resampled to the wanted rate. Both constructors end in buildConvolvers, which turns
 * taps_ into conv_, so the two must change together. For an impulse, prepare runs buildImpulse
 * again once sampleRate_ differs from builtRate_, which also replaces the convolvers.
 */
#include "nam/Linear.h"

#include <algorithm>

namespace nam {

Linear::Linear(const std::vector<float>& taps, bool hasBias, float bias, int inChannels, int outChannels)
    : hasBias_(hasBias), bias_(bias) {
    numInputs_ = inChannels;
    numOutputs_ = outChannels;
    taps_.assign(static_cast<std::size_t>(std::min(inChannels, outChannels)), taps);
    buildConvolvers();
    allocateIo();
}

Linear::Linear(ImpulseResponse ir) : fromImpulse_(true), source_(std::move(ir)) {
    numInputs_ = numOutputs_ = static_cast<int>(source_.samples.size());
    buildImpulse(source_.sampleRate);
    allocateIo();
}

void Linear::buildImpulse(double rate) {
    const std::size_t frames = source_.samples.empty() ? 0 : source_.samples[0].size();
    const double approx = static_cast<double>(frames) * rate / source_.sampleRate;
    // The estimate comes first, so a length far past the limit is refused before resampledLength
    // is called; its margin of 2 frames leaves borderline cases to the exact figure. Throwing
    // before taps_ is cleared keeps the previous taps in place.
    if (approx > kMaxImpulseSeconds * rate + 2.0 ||
        static_cast<double>(resampledLength(frames, source_.sampleRate, rate)) > kMaxImpulseSeconds * rate)
        throw LoadError("impulse response longer than 10 seconds");
    gain_ = nam::impulseGain(rate);
    taps_.clear();
    for (const auto& ch : source_.samples) {
        std::vector<float> h = resampleCubic(ch, source_.sampleRate, rate);
        for (float& v : h)
            v = gain_ * v;
        taps_.push_back(std::move(h));
    }
    builtRate_ = rate;
    expectedSampleRate_ = rate;
    buildConvolvers();
}

void Linear::buildConvolvers() {
    conv_.assign(taps_.size(), Convolver());
    for (std::size_t c = 0; c < taps_.size(); ++c)
        conv_[c].setTaps(taps_[c]);
}

void Linear::prepare() {
    if (fromImpulse_ && sampleRate_ != builtRate_) buildImpulse(sampleRate_);
}

std::int64_t Linear::sampleCost() const noexcept {
    std::int64_t taps = 0;
    for (const auto& h : taps_)
        taps += static_cast<std::int64_t>(h.size());
    return taps;
}

void Linear::clearState() noexcept {
    for (auto& c : conv_)
        c.clear();
}

void Linear::processChunk(const float* const* in, float* const* out, int frames) noexcept {
    const std::size_t n = static_cast<std::size_t>(frames);
    for (std::size_t c = 0; c < conv_.size(); ++c) {
        conv_[c].process(in[c], out[c], frames);
        if (hasBias_)
            for (std::size_t t = 0; t < n; ++t)
                out[c][t] += bias_;
    }
    // These outputs have no convolver and get no bias either: with 1 input and 3 outputs, outputs
    // 1 and 2 are zeroed.
    for (std::size_t c = conv_.size(); c < static_cast<std::size_t>(numOutputs_); ++c)
        std::fill(out[c], out[c] + n, 0.0f);
}

} // namespace nam
