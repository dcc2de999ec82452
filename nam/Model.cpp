/*
 * Feeds audio and silence through a subclass's processChunk and runs the reset sequence around it.
 * allocateIo must run once the channel counts are set, because process and prewarm return at once
 * while the pointer tables do not match the inputs. Both work in the same scratch buffers, so they
 * must not overlap. Reset stores the block size before it calls prewarm, which rounds its length
 * by it.
 */
#include "nam/Model.h"

#include <algorithm>
#include <cstdio>

namespace nam {

void checkSampleRate(double rate, const char* what) {
    if (isSupportedSampleRate(rate)) return;
    char text[160];
    std::snprintf(text, sizeof text, "%s %g Hz is outside the %g to %g Hz the engine runs at", what, rate,
                  kMinSampleRate, kMaxSampleRate);
    throw LoadError(text);
}

void Model::setInfo(const ModelInfo& info) noexcept {
    expectedSampleRate_ = info.sampleRate;
    hasLoudness_ = info.hasLoudness;
    loudness_ = info.loudness;
    hasInputLevel_ = info.hasIn;
    inputLevel_ = info.inLevel;
    hasOutputLevel_ = info.hasOut;
    outputLevel_ = info.outLevel;
}

// Each direction is one flat block in which channel c starts at c * kChunk, so channel 1 starts at
// float 64. The pointers are taken after the assign calls, since assigning may move the storage.
void Model::allocateIo() {
    inScratch_.assign(static_cast<std::size_t>(numInputs_) * kChunk, 0.0f);
    outScratch_.assign(static_cast<std::size_t>(numOutputs_) * kChunk, 0.0f);
    inPtr_.resize(static_cast<std::size_t>(numInputs_));
    outPtr_.resize(static_cast<std::size_t>(numOutputs_));
    for (int c = 0; c < numInputs_; ++c)
        inPtr_[static_cast<std::size_t>(c)] = inScratch_.data() + static_cast<std::size_t>(c) * kChunk;
    for (int c = 0; c < numOutputs_; ++c)
        outPtr_[static_cast<std::size_t>(c)] = outScratch_.data() + static_cast<std::size_t>(c) * kChunk;
}

// The rate is checked before anything is stored, so a refused rate leaves the model as it was.
// prepare comes before clearState because it may resize what gets cleared, and prewarm comes last
// because it runs on the cleared state.
void Model::Reset(double sampleRate, int maxBufferSize) {
    checkSampleRate(sampleRate, "sample rate");
    sampleRate_ = sampleRate;
    maxBuffer_ = std::max(0, maxBufferSize);
    prepare();
    clearState();
    if (prewarmOnReset_) prewarm();
}

void Model::process(double** input, double** output, int numFrames) noexcept {
    if (inPtr_.size() != static_cast<std::size_t>(numInputs_))
        return; // allocateIo was never run: nothing to process with
    for (int done = 0; done < numFrames;) {
        // A block of 150 frames runs as 64, 64 and 22.
        const int n = std::min(kChunk, numFrames - done);
        for (int c = 0; c < numInputs_; ++c) {
            float* dst = inPtr_[static_cast<std::size_t>(c)];
            const double* src = input[c] + done;
            for (int t = 0; t < n; ++t)
                dst[t] = static_cast<float>(src[t]);
        }
        processChunk(inPtr_.data(), outPtr_.data(), n);
        for (int c = 0; c < numOutputs_; ++c) {
            const float* src = outPtr_[static_cast<std::size_t>(c)];
            double* dst = output[c] + done;
            for (int t = 0; t < n; ++t)
                dst[t] = static_cast<double>(src[t]);
        }
        done += n;
    }
}

void Model::prewarm() noexcept {
    const std::int64_t p = prewarmLength();
    if (p <= 0 || inPtr_.size() != static_cast<std::size_t>(numInputs_)) return;
    const std::int64_t b = maxBuffer_ > 0 ? maxBuffer_ : 4096;
    // Whole blocks, as the format counts them, within a budget of work, so
    // that neither a huge model nor a huge block keeps the loader for minutes.
    const std::int64_t affordable = kMaxPrewarmWork / (sampleCost() + kSampleOverhead);
    // With p = 5000 and b = 4096 this rounds up to 8192. The work cap may end the run in the
    // middle of a block.
    const std::int64_t total = std::min((p + b - 1) / b * b, affordable);
    std::fill(inScratch_.begin(), inScratch_.end(), 0.0f);
    for (std::int64_t done = 0; done < total;) {
        const int n = static_cast<int>(std::min<std::int64_t>(kChunk, total - done));
        processChunk(inPtr_.data(), outPtr_.data(), n);
        done += n;
    }
}

} // namespace nam
