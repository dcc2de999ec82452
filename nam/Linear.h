// FIR models: the format's "Linear" architecture and impulse responses read
// from WAV files. Channel c (c < min(inputs, outputs)) is filtered on its
// own; outputs beyond the inputs stay silent. An impulse response keeps its
// file samples and rebuilds its taps for the rate given to Reset. Reset
// clears the filter history, so a reset filter starts from silence (the
// format's reference keeps part of it, mixing old and new signal).
// Construction and Reset allocate (loading thread); process does not.
#pragma once

#include "nam/Convolver.h"
#include "nam/Model.h"
#include "nam/WavFile.h"

#include <vector>

namespace nam {

class Linear : public Model {
public:
    // ".nam" form: one set of taps h[0..R-1] (h[0] on the current sample)
    // and an optional bias, shared by every channel.
    Linear(const std::vector<float>& taps, bool hasBias, float bias, int inChannels, int outChannels);
    // Impulse-response form: one input and output per file channel, taps
    // built at the file's rate until Reset gives another.
    explicit Linear(ImpulseResponse ir);

    void processChunk(const float* const* in, float* const* out, int frames) noexcept override;
    std::int64_t prewarmLength() const noexcept override { return 0; }
    std::int64_t sampleCost() const noexcept override;
    void clearState() noexcept override;

    // The taps in use for one channel (impulse responses: after gain and
    // resampling), and the gain they were built with (1 for ".nam" files).
    const std::vector<float>& taps(int channel) const { return taps_[static_cast<std::size_t>(channel)]; }
    float impulseGain() const noexcept { return gain_; }

protected:
    void prepare() override;

private:
    void buildImpulse(double rate);
    void buildConvolvers();

    std::vector<std::vector<float>> taps_;
    std::vector<Convolver> conv_;
    bool hasBias_ = false;
    float bias_ = 0.0f;
    float gain_ = 1.0f;
    bool fromImpulse_ = false;
    ImpulseResponse source_;
    double builtRate_ = 0.0;
};

} // namespace nam
