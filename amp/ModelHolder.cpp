/*
 * Turns a model file into a holder and runs that holder block by block. loadModelFile creates the
 * DSP, refuses unsuitable channel counts and rates, resets it, and then sizes the buffers and
 * pointer arrays, so process() only fills in the caller's addresses and calls the DSP. A refusal
 * returns null, and the unique_ptr frees the half-built holder.
 */
#include "amp/ModelHolder.h"

#include <cmath>

namespace amp {

void ModelHolder::process(double* in, double* out, int n) noexcept {
    for (double*& input : inputPointers)
        input = in;
    // Slot 0 exists because the loader refuses a model without outputs; later slots keep the
    // addresses set at load time.
    outputPointers[0] = out;
    dsp->process(inputPointers.data(), outputPointers.data(), n);
}

std::unique_ptr<ModelHolder> loadModelFile(const std::string& path, int blockSize, int sizeRequest, int key,
                                           double sampleRate, HolderKind kind, const DspLoader& loader) {
    try {
        auto holder = std::make_unique<ModelHolder>();
        holder->dsp =
            loader ? loader(std::filesystem::path(path)) : nam::get_dsp(std::filesystem::path(path), false);
        if (!holder->dsp) return nullptr;
        nam::DSP& dsp = *holder->dsp;
        const int inputs = dsp.NumInputChannels();
        const int outputs = dsp.NumOutputChannels();
        if (outputs < 1 || outputs > kMaxOutputChannels || inputs < 1 || inputs > kMaxOutputChannels)
            return nullptr;
        // An amp model gets exactly one input. A multi-channel impulse
        // response filters each channel on its own; every input is fed the
        // mono signal and the first output is used.
        if (kind == HolderKind::AmpModel && inputs != 1) return nullptr;
        // The rate is checked before anything runs the model: a size change
        // or Reset prewarms it.
        const double rate = dsp.GetExpectedSampleRate();
        // A rate of zero or less keeps the default of 48000, which passes the range check below.
        if (rate > 0.0) holder->expectedSampleRate = rate;
        if (kind == HolderKind::AmpModel &&
            !(holder->expectedSampleRate >= kMinModelRate && holder->expectedSampleRate <= kMaxModelRate))
            return nullptr;
        if (auto* slim = dynamic_cast<nam::SlimmableModel*>(holder->dsp.get()))
            slim->SetSlimmableSize(sizeRequest == 0 ? 0.0 : 1.0);
        dsp.Reset(sampleRate, blockSize);
        if (dsp.HasLoudness()) {
            // Brings the model to -18: a loudness of -24 gives 10^(6/20), about 2.0, and -12 gives
            // about 0.5.
            const double gain = std::pow(10.0, (-18.0 - dsp.GetLoudness()) / 20.0);
            const auto g = static_cast<float>(gain);
            // A result of infinity, NaN or zero leaves the gain at 1.0.
            if (std::isfinite(g) && g > 0.0f) holder->gain = g;
        }

        holder->inputPointers.assign(static_cast<std::size_t>(inputs), nullptr);
        holder->extraOutputs.assign(static_cast<std::size_t>(outputs - 1),
                                    std::vector<double>(static_cast<std::size_t>(blockSize), 0.0));
        holder->outputPointers.assign(static_cast<std::size_t>(outputs), nullptr);
        // These are raw addresses into extraOutputs, so its vectors must not be resized
        // afterwards.
        for (int c = 1; c < outputs; ++c)
            holder->outputPointers[static_cast<std::size_t>(c)] =
                holder->extraOutputs[static_cast<std::size_t>(c - 1)].data();
        holder->key = key;
        return holder;
    } catch (...) {
        return nullptr;
    }
}

} // namespace amp
