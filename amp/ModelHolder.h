#pragma once
// ModelHolder: one loaded model or cabinet file, ready to play, and the
// loader that makes it. Holders are made and freed on a loading thread (the
// loader thread or prepare's caller); the audio thread only moves pointers to
// them and calls process().

#include "nam/DSP.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace amp {

// Turns a file into a model; throws for a file it refuses. The stage uses
// nam::get_dsp unless it is given another (tests).
using DspLoader = std::function<std::unique_ptr<nam::DSP>(const std::filesystem::path&)>;

// Model rates the stage accepts, in Hz. The model-side buffers are sized in
// prepare for kMaxModelRate; a file stating a rate outside this range fails
// to load.
inline constexpr double kMinModelRate = 8000.0;
inline constexpr double kMaxModelRate = 192000.0;

// Output channels a holder gives buffers to (a stereo impulse response has
// two); a model declaring more is refused rather than sized without bound.
inline constexpr int kMaxOutputChannels = 16;

struct ModelHolder {
    std::unique_ptr<nam::DSP> dsp; // none: the holder that stands for "no cabinet"
    double expectedSampleRate = 48000.0;
    float gain = 1.0f; // loudness-normalising gain of an amp model
    int key = -1;      // what the holder was loaded for
    // Set by the audio thread when a block of this holder's output was not
    // finite; the stage then skips it for as long as it plays. Audio thread
    // only (the loader reads nothing but the key).
    bool failed = false;

    // `in` into every input channel, channel 0 into `out`. Outputs beyond
    // the first go to buffers of the holder's own, sized when it was loaded;
    // they are not used. 1 <= n <= the block size it was loaded for. Audio
    // thread; no allocation.
    void process(double* in, double* out, int n) noexcept;

    std::vector<std::vector<double>> extraOutputs; // channels 1 .. outputs - 1
    std::vector<double*> inputPointers;            // one per input channel
    // Resampler tables for this model's rate and the host rate it was loaded
    // for (host to model, model to host), designed on the loading thread so
    // that a swap on the audio thread only copies them. Empty for cabinets.
    std::vector<float> toModelTable;
    std::vector<float> fromModelTable;
    std::vector<double*> outputPointers; // one per output channel
};

enum class HolderKind { AmpModel, Cabinet };

// Loads one file for blocks of up to blockSize frames at the host rate
// sampleRate. A slimmable model is set to its smallest size when sizeRequest
// is 0, else to full size; the loudness gain is computed; an amp model
// stating a rate outside [kMinModelRate, kMaxModelRate] is refused before
// anything runs it (a cabinet runs at the host rate, so its file's rate is
// not checked; the engine refuses a host rate it cannot run at). An amp
// model needing other than one input is refused, and so is any model with
// more than kMaxOutputChannels inputs or outputs. Returns none for
// any failure; never throws. Loading thread; allocates and reads the file.
std::unique_ptr<ModelHolder> loadModelFile(const std::string& path, int blockSize, int sizeRequest, int key,
                                           double sampleRate, HolderKind kind, const DspLoader& loader);

} // namespace amp
