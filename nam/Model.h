// The engine's common base of every loaded model: converts the host's
// 64-bit planar buffers to binary32, cuts any block into chunks of at most
// kChunk frames (so output never depends on the host's block sizes and no
// block length can overrun a buffer), and implements Reset and prewarm.
// Subclasses size everything in their constructor or in prepare(), so
// process() never allocates.
#pragma once

#include "nam/DSP.h"

#include <cstdint>
#include <vector>

namespace nam {

// What a model file says about itself besides its weights.
struct ModelInfo {
    double sampleRate = -1.0;
    bool hasLoudness = false, hasIn = false, hasOut = false;
    double loudness = 0.0, inLevel = 0.0, outLevel = 0.0;
};

// Throws LoadError, naming `what`, unless isSupportedSampleRate(rate).
void checkSampleRate(double rate, const char* what);

class Model : public DSP {
public:
    void setInfo(const ModelInfo& info) noexcept;

    static constexpr int kChunk = 64;
    // Most work one prewarm does, in multiply-adds: a model that can run in
    // real time prewarms in full far below it, a huge one stops there.
    static constexpr std::int64_t kMaxPrewarmWork = std::int64_t{1} << 31;
    // Work counted for every prewarm sample besides sampleCost().
    static constexpr std::int64_t kSampleOverhead = 64;

    // Loading thread; may allocate. Refuses an unsupported rate (LoadError),
    // clears the state the architecture clears, then prewarms unless that is
    // turned off.
    void Reset(double sampleRate, int maxBufferSize) override;

    // Audio thread. Frames beyond maxBufferSize are processed like any other.
    void process(double** input, double** output, int numFrames) noexcept override;

    // One chunk of 1..kChunk frames in binary32; in[NumInputChannels()],
    // out[NumOutputChannels()]. Used directly by models that nest others.
    virtual void processChunk(const float* const* in, float* const* out, int frames) noexcept = 0;

    // Number of silent samples the architecture asks for before use.
    virtual std::int64_t prewarmLength() const noexcept = 0;

    // Multiply-adds one sample costs (the dense weights it runs through).
    virtual std::int64_t sampleCost() const noexcept = 0;

    // What Reset zeroes (convolution histories); nothing for state that the
    // format keeps across Reset.
    virtual void clearState() noexcept = 0;

    // Feeds ceil(P / B) * B zeros, B = the maximum block size (4096 before
    // any Reset), or as many as kMaxPrewarmWork pays for when that is fewer
    // (each costing sampleCost() + kSampleOverhead). Loading thread.
    void prewarm() noexcept;

    double resetSampleRate() const noexcept { return sampleRate_; }
    int maxBufferSize() const noexcept { return maxBuffer_; }

protected:
    // Per-Reset sizing hook (Reset calls it first). May allocate.
    virtual void prepare() {}
    // Sizes the conversion scratch; subclasses call it once their channel
    // counts are known.
    void allocateIo();

    double sampleRate_ = -1.0;
    int maxBuffer_ = 0;

private:
    std::vector<float> inScratch_, outScratch_;
    std::vector<float*> inPtr_, outPtr_;
};

} // namespace nam
