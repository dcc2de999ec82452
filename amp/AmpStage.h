#pragma once
// AmpStage: the organ's amplifier section. One mono sub-block at a time runs
// through the playing neural amp model at the model's own sample rate
// (resampled both ways when it differs from the host's), a hand-over ring
// (a fixed delay of 8 host samples), a DC blocker and the loudness gain, then
// the playing cabinet impulse response. The model and cabinet files are the
// ones found on disk, in the folders its caller names, when the stage is
// constructed.
//
// Lifecycle: construct (scans the content folders; loads nothing, starts no
// thread), prepare (loads the requested model and cabinet synchronously and
// starts the loader thread), then reset / process on the audio thread, and
// stop or destruction (joins the loader, frees every model). prepare, stop
// and the destructor run on a host thread or the audio thread, never during
// process.
//
// Threads: the loader thread polls the requests every 15 ms, loads new files
// and hands each one over through a lock-free pending slot; the audio thread
// swaps it in (models with a one-sub-block fade out and in) and parks the
// replaced one in a retired slot for the loader to free. process() and
// reset() never allocate, lock, free or wait.
//
// Non-finite output: a block in which the model side (model, resamplers, DC
// blocker, gain) or the cabinet gives an infinity or a NaN is replaced by the
// dry signal (model side) or by silence (cabinet), the stage's signal state
// starts afresh, and that holder is marked failed. A failed holder stays the
// playing one but is skipped (the model's place taken by the dry signal, the
// cabinet's by none), so the loader, seeing its key playing, loads nothing
// for the standing request. Selecting another file replaces it as usual;
// selecting it again afterwards, or a prepare, loads the file afresh. The
// parameters keep their values and the host is not told.

#include "amp/ContentScan.h"
#include "amp/DcBlocker.h"
#include "amp/FileEntry.h"
#include "amp/ModelHolder.h"
#include "amp/Resampler.h"

#include <atomic>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace amp {

// Where a stage looks for its files, and how it loads them. The plug-in
// gives the folders and the skin file of its plug-in folder.
struct AmpStageConfig {
    std::vector<std::string> modelFolders; // searched in order for ".nam"
    std::vector<std::string> irFolders;    // searched in order for ".wav"
    std::string skinFile;                  // the host's skin file; empty: never synced
    DspLoader loader;                      // empty: nam::get_dsp
    int loaderPollMs = 15;                 // loader sleep between cycles; 0: only yields (tests)
};

class AmpStage {
public:
    static constexpr std::size_t kDisplayNameLength = 28;
    static constexpr int kFifoPrime = 8; // the ring's fixed delay, host samples

    // Scans the configured folders. Host thread; allocates and reads
    // directories.
    explicit AmpStage(AmpStageConfig config);
    ~AmpStage();
    AmpStage(const AmpStage&) = delete;
    AmpStage& operator=(const AmpStage&) = delete;

    // The lists found at construction; they never change afterwards. Model
    // choice i is models()[i]; cabinet choice 0 is "Off", choice n >= 1 is
    // irs()[n - 1]. Any thread.
    const std::vector<FileEntry>& models() const noexcept { return models_; }
    const std::vector<FileEntry>& irs() const noexcept { return irs_; }

    // "Amp Model" texts: the models' display names, or "(no models)".
    std::vector<std::string> modelChoices() const;
    // "Amp Cab" texts: "Off", then the impulse responses' display names.
    std::vector<std::string> irChoices() const;
    // First model named "JCM800 Crunch 1...", else "A2...", else 0.
    int defaultModelIndex() const noexcept;
    // 1 + first impulse response named "Marshall 4x12...", else 1; 0 without any.
    int defaultIrIndex() const noexcept;

    // By file name (exact bytes), for restoring saved state. Model: the
    // index, or -1 when the name is empty or not listed. Cabinet: 0 for an
    // empty name, 1 + the index when listed, else -1.
    int modelIndexOfName(std::string_view fileName) const noexcept;
    int irIndexOfName(std::string_view fileName) const noexcept;
    // The file names of a model choice and of a cabinet choice; empty when
    // the index names no file ("(no models)", "Off", out of range).
    std::string modelFileName(int modelIndex) const;
    std::string irFileName(int cabinetIndex) const;

    // The host skin-file entries that show the two lists (the organ: 49, 50).
    // Set before the first prepare. -1: never sync.
    void setSkinParameters(int modelParameter, int irParameter) noexcept;

    // Stops any loader, sizes every buffer for sub-blocks of up to maxBlock
    // frames (at least 8) at sampleRate, loads the requested model (index
    // clamped to the list) and cabinet (0: none) on this thread, configures
    // the resamplers for the model's rate, resets, and starts the loader.
    // sizeRequest: 0 smallest model size, else full. Allocates, blocks; throws
    // on allocation or thread-start failure (then do not process until a
    // later prepare succeeds).
    void prepare(int maxBlock, int modelIndex, int sizeRequest, int cabinetIndex, double sampleRate);

    // Clears the DC blocker, the resampler histories and the ring (primed with
    // 8 zeros) and ends any fade. Audio thread, never during process.
    void reset() noexcept;

    // One sub-block in place: buffer[0 .. n) with 1 <= n <= maxBlock (longer
    // blocks are taken in pieces). The indices are stored as the requests
    // the loader follows; normalize applies the model's loudness gain. Does
    // nothing before a successful prepare. Audio thread.
    void process(float* buffer, int n, int modelIndex, int sizeRequest, int cabinetIndex,
                 bool normalize) noexcept;

    // Ends the loader thread (waiting for a load in progress) and frees every
    // model. Host thread, never during process.
    void stop();

    // For tests, tools and benchmarks (audio thread, or while stopped).
    bool isPrepared() const noexcept { return prepared_; }
    int maxBlockSize() const noexcept { return maxBlock_; }
    int modelBlockSize() const noexcept { return modelBlock_; }
    int fifoCapacity() const noexcept { return static_cast<int>(fifo_.size()); }
    double hostRate() const noexcept { return sampleRate_; }
    // The playing holders' keys: model size request + 4 x index, cabinet
    // index; -1 when none plays (or the no-cabinet holder).
    int playingModelKey() const noexcept;
    int playingIrKey() const noexcept;
    double playingModelRate() const noexcept; // the host rate when no model plays
    bool fading() const noexcept { return fadeState_ != 0; }
    // Whether the playing model runs (a holder that has not failed).
    bool modelActive() const noexcept;
    // Whether the playing cabinet runs (a holder with a model that has not failed).
    bool cabinetActive() const noexcept;
    // Whether a loaded model or cabinet waits in its pending slot.
    bool modelPending() const noexcept { return pendingModel_.load(std::memory_order_acquire) != nullptr; }
    bool irPending() const noexcept { return pendingIr_.load(std::memory_order_acquire) != nullptr; }
    // Loader cycles completed since construction. Once the count is 2 above
    // a value read after a request was stored, a whole cycle has seen it.
    long loaderCycles() const noexcept { return loaderCycles_.load(std::memory_order_acquire); }

private:
    void processBlock(float* buffer, int n, bool normalize) noexcept;
    void runModel(ModelHolder& model, const float* buffer, int n) noexcept;
    void pushToRing(const float* samples, int count) noexcept;
    void drainRing(int n, float gain) noexcept;
    void runCabinet(ModelHolder& cabinet, int n) noexcept;
    void reconfigure() noexcept;
    void resetRing() noexcept;
    void clearSignal() noexcept;
    void loaderLoop() noexcept;
    void loaderCycle();
    void runSkinSync() noexcept;
    std::unique_ptr<ModelHolder> loadModel(int index, int sizeRequest) const;
    std::unique_ptr<ModelHolder> loadIr(int cabinetIndex) const;
    static void freeSlot(std::atomic<ModelHolder*>& slot) noexcept;

    AmpStageConfig config_;
    std::vector<FileEntry> models_;
    std::vector<FileEntry> irs_;

    double sampleRate_ = 44100.0;
    int maxBlock_ = 64;
    int modelBlock_ = 128;
    bool prepared_ = false;

    // Hand-over: each slot owns the holder it points to. Memory orders are
    // those of the loader protocol: the loader publishes pending slots with
    // release; the audio thread takes them with acquire and, on a swap,
    // stores the new holder as playing before it retires the old one, so the
    // loader never meets a freed holder through model_ or ir_.
    std::atomic<ModelHolder*> model_{nullptr};
    std::atomic<ModelHolder*> ir_{nullptr};
    std::atomic<ModelHolder*> pendingModel_{nullptr};
    std::atomic<ModelHolder*> pendingIr_{nullptr};
    std::atomic<ModelHolder*> retiredModel_{nullptr};
    std::atomic<ModelHolder*> retiredIr_{nullptr};

    std::thread loader_;
    std::atomic<bool> stopFlag_{false};
    std::atomic<long> loaderCycles_{0};
    std::atomic<int> requestedModel_{0};
    std::atomic<int> requestedSizeFlag_{0};
    std::atomic<int> requestedIr_{0};
    int lastModelKey_ = -1; // loader thread's own (prepare and stop while it is not running)
    int lastIrKey_ = -1;
    int skinParamModel_ = -1;
    int skinParamIr_ = -1;

    Resampler toModel_;
    Resampler fromModel_;
    std::vector<float> out_;
    std::vector<float> fromModelBuf_;
    std::vector<float> toModelBuf_;
    std::vector<float> modelOutF_;
    std::vector<float> fifo_;
    std::vector<double> modelIn_;
    std::vector<double> modelOut_;
    std::vector<double> irIn_;
    std::vector<double> irOut_;
    int fifoRead_ = 0;
    int fifoWrite_ = 0;
    int fifoCount_ = 0;
    DcBlocker dcBlocker_;
    int fadeState_ = 0; // 0 idle, 1 fading out (swap at the end of the call), 2 fading in
};

} // namespace amp
