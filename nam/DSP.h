// The model engine's public face: a loaded model ("DSP"), the size setter of
// slimmable models, and the loader that turns a file into a model.
//
// Threading: loading, Reset and SetSlimmableSize run on a loading thread and
// may allocate; process() is the real-time call and never allocates, locks or
// throws once Reset has run.
#pragma once

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace nam {

// Raised by the loader for any file it refuses (bad JSON, unknown
// architecture, weight count mismatch, broken WAV header, ...).
class LoadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Sample rates the engine runs at, in Hz: what Reset accepts and what a
// model file may state as its own.
inline constexpr double kMinSampleRate = 8000.0;
inline constexpr double kMaxSampleRate = 768000.0;
// False for anything outside the range, not-a-number included.
constexpr bool isSupportedSampleRate(double rate) noexcept {
    return rate >= kMinSampleRate && rate <= kMaxSampleRate;
}

class DSP {
public:
    virtual ~DSP() = default;

    // Sizes every buffer for blocks of up to maxBufferSize frames and, unless
    // turned off, prewarms the model with silence. May allocate. Throws
    // LoadError for a rate outside [kMinSampleRate, kMaxSampleRate].
    virtual void Reset(double sampleRate, int maxBufferSize) = 0;

    // Planar 64-bit buffers: input[NumInputChannels()][numFrames],
    // output[NumOutputChannels()][numFrames]; 1 <= numFrames <= maxBufferSize
    // (a longer block is processed the same way, never out of bounds).
    // Real-time safe.
    virtual void process(double** input, double** output, int numFrames) noexcept = 0;

    // The rate the model was trained at in Hz; not positive when unknown.
    double GetExpectedSampleRate() const noexcept { return expectedSampleRate_; }
    bool HasLoudness() const noexcept { return hasLoudness_; }
    double GetLoudness() const noexcept { return loudness_; } // dB
    bool HasInputLevel() const noexcept { return hasInputLevel_; }
    double GetInputLevel() const noexcept { return inputLevel_; } // dBu
    bool HasOutputLevel() const noexcept { return hasOutputLevel_; }
    double GetOutputLevel() const noexcept { return outputLevel_; } // dBu
    int NumInputChannels() const noexcept { return numInputs_; }
    int NumOutputChannels() const noexcept { return numOutputs_; }
    void SetPrewarmOnReset(bool on) noexcept { prewarmOnReset_ = on; }

protected:
    double expectedSampleRate_ = -1.0;
    bool hasLoudness_ = false;
    double loudness_ = 0.0;
    bool hasInputLevel_ = false;
    double inputLevel_ = 0.0;
    bool hasOutputLevel_ = false;
    double outputLevel_ = 0.0;
    int numInputs_ = 1;
    int numOutputs_ = 1;
    bool prewarmOnReset_ = true;
};

// Models that can run at a reduced size. 0.0 is the smallest, 1.0 full size.
// Called outside the audio thread; may allocate.
class SlimmableModel {
public:
    virtual ~SlimmableModel() = default;
    virtual void SetSlimmableSize(double size) = 0;
    // Sizes in (0, 1) at which the model changes, ascending.
    virtual std::vector<double> GetSlimmableBreakpoints() const { return {}; }
};

// Loads a model file. A path whose extension is ".wav" in any letter case is
// read as an impulse response and gives a nam::Linear model (its filter is
// built for the rate given to Reset); any other path is read as a ".nam"
// model. Runs no processing: prewarming is left to Reset. Throws LoadError
// (or std::bad_alloc) for anything it cannot load; never returns null.
std::unique_ptr<DSP> get_dsp(const std::filesystem::path& path, bool prewarm = false);

// The global fast-tanh switch of the format's reference behaviour; off by
// default. Affects models loaded after the call.
void enableFastTanh(bool on) noexcept;

} // namespace nam
