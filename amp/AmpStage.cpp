/*
 * Runs a mono signal through an amp model and a cabinet that can be exchanged while audio plays.
 * process leaves the wanted indices in atomics, loaderCycle on the second thread turns them into
 * keys and compares these with the playing holders, and processBlock takes in what was loaded. A
 * holder moves from a pending slot to a playing one to a retired one, where the loader deletes it.
 * Samples pass from model to host side through a ring, which absorbs the uneven counts that
 * resampling gives. Rates and buffer sizes change only in prepare, between joining the old loader
 * and starting the new one.
 */
#include "amp/AmpStage.h"

#include "amp/SkinFile.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>

#include "amp/Finite.h"

namespace amp {

namespace {

bool startsWith(const std::string& text, std::string_view prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

// The size request as the keys count it: any value other than 0 asks for
// full size, so it counts as 1 (a key of size + 4 x index would otherwise
// let a size of 5 at model 0 pass for model 1).
int sizeFlag(int sizeRequest) {
    return sizeRequest != 0 ? 1 : 0;
}

// An empty list gives 0 because std::clamp with an upper bound of -1 is undefined. With 3 files,
// index 9 becomes 2 and index -1 becomes 0.
int clampIndex(int index, std::size_t count) {
    return count == 0 ? 0 : std::clamp(index, 0, static_cast<int>(count) - 1);
}

} // namespace

// The scans read config_, not config, whose contents have been moved away by then.
AmpStage::AmpStage(AmpStageConfig config) : config_(std::move(config)) {
    models_ = findContentFiles(config_.modelFolders, ".nam");
    irs_ = findContentFiles(config_.irFolders, ".wav");
}

AmpStage::~AmpStage() {
    try {
        // stop() joins the loader before the members it uses are destroyed; an exception leaving a
        // destructor would end the program.
        stop();
    } catch (...) {
        // join() failing leaves nothing better to do at destruction.
    }
}

// ---- choice lists -------------------------------------------------------

std::vector<std::string> AmpStage::modelChoices() const {
    std::vector<std::string> choices;
    for (const FileEntry& entry : models_)
        choices.push_back(entry.displayName(kDisplayNameLength));
    // The placeholder keeps the list from being empty; modelFileName(0) still returns an empty
    // string for it.
    if (choices.empty()) choices.emplace_back("(no models)");
    return choices;
}

std::vector<std::string> AmpStage::irChoices() const {
    // "Off" takes place 0, so a cabinet choice is one above its position in irs_; hence the + 1
    // and - 1 wherever the two are converted.
    std::vector<std::string> choices{"Off"};
    for (const FileEntry& entry : irs_)
        choices.push_back(entry.displayName(kDisplayNameLength));
    return choices;
}

int AmpStage::defaultModelIndex() const noexcept {
    // The prefix is the outer loop, so a "JCM800 Crunch 1" file wins even though an "A2" file
    // comes earlier in the sorted list.
    for (std::string_view prefix : {"JCM800 Crunch 1", "A2"})
        for (std::size_t i = 0; i < models_.size(); ++i)
            if (startsWith(models_[i].name, prefix)) return static_cast<int>(i);
    return 0;
}

int AmpStage::defaultIrIndex() const noexcept {
    if (irs_.empty()) return 0;
    for (std::size_t i = 0; i < irs_.size(); ++i)
        if (startsWith(irs_[i].name, "Marshall 4x12")) return static_cast<int>(i) + 1;
    return 1;
}

int AmpStage::modelIndexOfName(std::string_view fileName) const noexcept {
    if (fileName.empty()) return -1;
    for (std::size_t i = 0; i < models_.size(); ++i)
        if (models_[i].name == fileName) return static_cast<int>(i);
    return -1;
}

int AmpStage::irIndexOfName(std::string_view fileName) const noexcept {
    if (fileName.empty()) return 0;
    for (std::size_t i = 0; i < irs_.size(); ++i)
        if (irs_[i].name == fileName) return static_cast<int>(i) + 1;
    return -1;
}

std::string AmpStage::modelFileName(int modelIndex) const {
    if (modelIndex < 0 || modelIndex >= static_cast<int>(models_.size())) return std::string();
    return models_[static_cast<std::size_t>(modelIndex)].name;
}

std::string AmpStage::irFileName(int cabinetIndex) const {
    if (cabinetIndex < 1 || cabinetIndex > static_cast<int>(irs_.size())) return std::string();
    return irs_[static_cast<std::size_t>(cabinetIndex - 1)].name;
}

void AmpStage::setSkinParameters(int modelParameter, int irParameter) noexcept {
    // Plain ints that the loader thread reads without a lock. They must be set before prepare
    // starts that thread, since the thread start is what makes them visible to it.
    skinParamModel_ = modelParameter;
    skinParamIr_ = irParameter;
}

// ---- preparation and shutdown --------------------------------------------

std::unique_ptr<ModelHolder> AmpStage::loadModel(int index, int sizeRequest) const {
    // The index must already be valid: both callers clamp it and check that the list is not empty.
    // The key joins size and index, so model 3 at full size is 1 + 4 x 3 = 13 and at the smallest
    // size 12.
    auto holder =
        loadModelFile(models_[static_cast<std::size_t>(index)].path, modelBlock_, sizeRequest,
                      sizeFlag(sizeRequest) + 4 * index, sampleRate_, HolderKind::AmpModel, config_.loader);
    // The filter tables are designed here, on the loading thread, so that reconfigure has only to
    // hand them on when the audio thread swaps the holder in. A null holder means the load failed
    // and is passed to the caller as it is.
    if (holder) {
        const double rate = holder->expectedSampleRate;
        holder->toModelTable = Resampler::designTable(Resampler::cutoffFor(sampleRate_, rate));
        holder->fromModelTable = Resampler::designTable(Resampler::cutoffFor(rate, sampleRate_));
    }
    return holder;
}

std::unique_ptr<ModelHolder> AmpStage::loadIr(int cabinetIndex) const {
    // The cabinet runs at the host rate, so it is loaded for host blocks and needs no resampler
    // tables. Its key is the 1-based choice itself, which leaves 0 for "Off".
    return loadModelFile(irs_[static_cast<std::size_t>(cabinetIndex - 1)].path, maxBlock_, 0, cabinetIndex,
                         sampleRate_, HolderKind::Cabinet, config_.loader);
}

void AmpStage::prepare(int maxBlock, int modelIndex, int sizeRequest, int cabinetIndex, double sampleRate) {
    // The loader reads the rate and block sizes while loading, so it must be joined before they
    // change.
    stop();
    // If anything below throws, this stays false and process returns without touching the
    // half-built state.
    prepared_ = false;

    sampleRate_ = std::isfinite(sampleRate) && sampleRate > 0.0 ? sampleRate : 44100.0;
    maxBlock_ = std::max(maxBlock, 8);
    // Room for a model at the highest accepted rate: a model's rate is known
    // only once it is loaded, and a swap must not resize anything. (Sized for
    // a 48 kHz model, as the plain formula is, a faster model would lose
    // samples every call.)
    const double maxRate = std::max(48000.0, kMaxModelRate);
    // For a 48000 Hz model, 64 frames at 44100 Hz become 69.7, rounded up to 70, and 64 spare
    // samples are added.
    const double side = std::ceil(maxBlock_ * maxRate / sampleRate_) + 64.0;
    // Checked while still a double, because converting a value too large for int is undefined. A
    // very low sample rate can lead here.
    if (side > 1 << 24) throw std::length_error("amp stage: block too long for the sample rate");
    modelBlock_ = static_cast<int>(side);

    const auto hostLength = static_cast<std::size_t>(maxBlock_);
    const auto modelLength = static_cast<std::size_t>(modelBlock_);
    out_.assign(hostLength, 0.0f);
    irIn_.assign(hostLength, 0.0);
    irOut_.assign(hostLength, 0.0);
    fromModelBuf_.assign(modelLength, 0.0f);
    toModelBuf_.assign(modelLength, 0.0f);
    modelOutF_.assign(modelLength, 0.0f);
    modelIn_.assign(modelLength, 0.0);
    modelOut_.assign(modelLength, 0.0);
    fifo_.assign(4 * modelLength + hostLength, 0.0f);

    // Stored before the loader starts, so its first cycle finds the holders loaded below already
    // matching the requests and does not load them twice.
    requestedModel_.store(modelIndex, std::memory_order_release);
    requestedSizeFlag_.store(sizeRequest, std::memory_order_release);
    requestedIr_.store(cabinetIndex, std::memory_order_release);

    // The holder goes straight into the playing slot, with no fade, as neither the loader nor
    // process is running. If the load gives null, the dry signal plays and the loader's first
    // cycle tries the file once more.
    if (!models_.empty())
        model_.store(loadModel(clampIndex(modelIndex, models_.size()), sizeRequest).release(),
                     std::memory_order_release);
    if (cabinetIndex >= 1 && cabinetIndex <= static_cast<int>(irs_.size()))
        ir_.store(loadIr(cabinetIndex).release(), std::memory_order_release);

    // The resamplers' storage is sized here once; reconfigure() at a swap
    // then only rewrites it.
    toModel_.configure(maxBlock_, sampleRate_, sampleRate_);
    fromModel_.configure(modelBlock_, sampleRate_, sampleRate_);
    reconfigure();
    // reconfigure has primed the ring but leaves the DC blocker and the fade state alone; reset
    // clears those too.
    reset();

    // stop() left the flag set; a loader started before this line could end at its first check.
    stopFlag_.store(false, std::memory_order_release);
    loader_ = std::thread([this] { loaderLoop(); });
    // Set last, since starting the thread can throw.
    prepared_ = true;
}

void AmpStage::freeSlot(std::atomic<ModelHolder*>& slot) noexcept {
    // The slot is emptied in the same step that takes the pointer, so it does not keep pointing to
    // a deleted holder. Deleting null does nothing, so empty slots need no test.
    delete slot.exchange(nullptr, std::memory_order_acq_rel);
}

void AmpStage::stop() {
    stopFlag_.store(true, std::memory_order_release);
    // The join must come before the slots are freed, as a running cycle may still read a playing
    // key or store a pending holder. A second stop() finds no thread to join and only empty slots.
    if (loader_.joinable()) loader_.join();
    freeSlot(pendingModel_);
    freeSlot(pendingIr_);
    freeSlot(retiredModel_);
    freeSlot(retiredIr_);
    freeSlot(model_);
    freeSlot(ir_);
    // Forgetting the last attempts lets a file that failed before be tried again after the next
    // prepare.
    lastModelKey_ = -1;
    lastIrKey_ = -1;
}

// ---- loader thread --------------------------------------------------------

void AmpStage::runSkinSync() noexcept {
    // Tested before the flag below, so a stage without a skin file does not use up the sync for
    // others.
    if (skinParamModel_ < 0 || config_.skinFile.empty()) return;
    // The flag is not a member of the stage. exchange lets through only the first caller, and as
    // it is set before the work, a sync that fails is not repeated.
    if (skinSyncDone.exchange(true, std::memory_order_acq_rel)) return;
    try {
        syncSkinFile(config_.skinFile, skinParamModel_, modelChoices(), skinParamIr_, irChoices());
    } catch (...) {
        // The choice lists could not be built: the sync ends, the loader goes on.
    }
}

void AmpStage::loaderCycle() {
    // Emptying the retired slots comes first because the audio thread holds back its next swap
    // until they are free.
    freeSlot(retiredModel_);
    freeSlot(retiredIr_);

    // Clamped as in prepare, so an out-of-range request maps to the key of the file that really
    // plays and causes no reload.
    const int index = clampIndex(requestedModel_.load(std::memory_order_acquire), models_.size());
    const int sizeRequest = requestedSizeFlag_.load(std::memory_order_acquire);
    const int cabinet = requestedIr_.load(std::memory_order_acquire);
    const int wantedKey = sizeFlag(sizeRequest) + 4 * index;

    // While a loaded model still waits, nothing more is loaded: storing over it would leak it. A
    // newer request is picked up in a cycle after the swap.
    if (!models_.empty() && pendingModel_.load(std::memory_order_acquire) == nullptr) {
        const ModelHolder* playing = model_.load(std::memory_order_acquire);
        const int currentKey = playing ? playing->key : -1;
        if (wantedKey != currentKey && wantedKey != lastModelKey_) {
            // Noted before loading, so a load that fails or throws is not repeated in every cycle
            // while the request stands.
            lastModelKey_ = wantedKey;
            if (auto holder = loadModel(index, sizeRequest))
                pendingModel_.store(holder.release(), std::memory_order_release);
        }
    }

    if (pendingIr_.load(std::memory_order_acquire) == nullptr) {
        const ModelHolder* playing = ir_.load(std::memory_order_acquire);
        // No holder counts as key 0, so "Off" with nothing playing asks for no change.
        const int currentKey = playing ? playing->key : 0;
        if (cabinet != currentKey && cabinet != lastIrKey_) {
            lastIrKey_ = cabinet;
            if (cabinet == 0) {
                // "Off" is handed over as a holder without a dsp, because a null pending slot
                // already means that nothing waits. processBlock skips such a holder.
                pendingIr_.store(new ModelHolder(), std::memory_order_release);
            } else if (cabinet >= 1 && cabinet <= static_cast<int>(irs_.size())) {
                if (auto holder = loadIr(cabinet))
                    pendingIr_.store(holder.release(), std::memory_order_release);
            }
        }
    }

    const ModelHolder* playingModel = model_.load(std::memory_order_acquire);
    // Once the wanted model plays, the last attempt is forgotten. Say key 5 plays and 9 failed to
    // load: going back to 5 resets this to -1, so choosing 9 again makes a new attempt.
    if (playingModel && playingModel->key == wantedKey) lastModelKey_ = -1;
    const ModelHolder* playingIr = ir_.load(std::memory_order_acquire);
    if ((playingIr && playingIr->key == cabinet) || (!playingIr && cabinet == 0)) lastIrKey_ = -1;
}

void AmpStage::loaderLoop() noexcept {
    runSkinSync();
    while (!stopFlag_.load(std::memory_order_acquire)) {
        try {
            loaderCycle();
        } catch (...) {
            // Memory ran out: this cycle's request counts as a failed load.
        }
        // Counted even when the cycle threw. An exception from the model's load also skips the
        // cabinet part, which the next cycle reaches.
        loaderCycles_.fetch_add(1, std::memory_order_release);
        if (config_.loaderPollMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(config_.loaderPollMs));
        else
            std::this_thread::yield();
    }
}

// ---- audio path -----------------------------------------------------------

int AmpStage::playingModelKey() const noexcept {
    const ModelHolder* m = model_.load(std::memory_order_acquire);
    return m ? m->key : -1;
}

int AmpStage::playingIrKey() const noexcept {
    const ModelHolder* c = ir_.load(std::memory_order_acquire);
    return c ? c->key : -1;
}

double AmpStage::playingModelRate() const noexcept {
    const ModelHolder* m = model_.load(std::memory_order_acquire);
    return m ? m->expectedSampleRate : sampleRate_;
}

bool AmpStage::modelActive() const noexcept {
    const ModelHolder* m = model_.load(std::memory_order_acquire);
    return m && !m->failed;
}

bool AmpStage::cabinetActive() const noexcept {
    const ModelHolder* c = ir_.load(std::memory_order_acquire);
    return c && c->dsp && !c->failed;
}

void AmpStage::resetRing() noexcept {
    fifoRead_ = 0;
    fifoWrite_ = 0;
    fifoCount_ = 0;
    // The zeros are also a reserve: if the resampler returns 62 samples for a block of 64, 8 + 62
    // - 64 leaves 6 and there is no gap. An empty ring, as before prepare, gets none, and the max
    // below avoids a modulo by zero.
    const int prime = std::min(kFifoPrime, static_cast<int>(fifo_.size()));
    for (int i = 0; i < prime; ++i)
        fifo_[static_cast<std::size_t>(i)] = 0.0f;
    fifoWrite_ = prime % std::max(1, static_cast<int>(fifo_.size()));
    fifoCount_ = prime;
}

void AmpStage::reconfigure() noexcept {
    const ModelHolder* m = model_.load(std::memory_order_relaxed);
    const double modelRate = m ? m->expectedSampleRate : sampleRate_;
    // Same maximum inputs as in prepare: no allocation here; the tables come
    // designed with the holder.
    const bool designed = m != nullptr && !m->toModelTable.empty() && !m->fromModelTable.empty();
    toModel_.configure(maxBlock_, sampleRate_, modelRate, designed ? m->toModelTable.data() : nullptr);
    fromModel_.configure(modelBlock_, modelRate, sampleRate_, designed ? m->fromModelTable.data() : nullptr);
    // Samples still waiting came through the old model and rate; dropping them also restores the
    // fixed delay.
    resetRing();
}

void AmpStage::clearSignal() noexcept {
    dcBlocker_.reset();
    toModel_.clear();
    fromModel_.clear();
    resetRing();
}

void AmpStage::reset() noexcept {
    // clearSignal keeps the fade going, as processBlock calls it in mid-block; only reset ends it.
    // A model still pending starts a new fade in the next block.
    clearSignal();
    fadeState_ = 0;
}

void AmpStage::process(float* buffer, int n, int modelIndex, int sizeRequest, int cabinetIndex,
                       bool normalize) noexcept {
    if (!prepared_ || buffer == nullptr || n <= 0) return;
    requestedModel_.store(modelIndex, std::memory_order_release);
    requestedSizeFlag_.store(sizeRequest, std::memory_order_release);
    requestedIr_.store(cabinetIndex, std::memory_order_release);
    // Each piece is a full block with its own fade step and swap: with maxBlock_ 64, a call of 150
    // runs as 64, 64 and 22.
    while (n > 0) {
        const int c = std::min(n, maxBlock_);
        processBlock(buffer, c, normalize);
        buffer += c;
        n -= c;
    }
}

void AmpStage::pushToRing(const float* samples, int count) noexcept {
    const int capacity = static_cast<int>(fifo_.size());
    for (int i = 0; i < count; ++i) {
        if (fifoCount_ >= capacity) return; // full: the rest is dropped
        fifo_[static_cast<std::size_t>(fifoWrite_)] = samples[i];
        if (++fifoWrite_ == capacity) fifoWrite_ = 0;
        ++fifoCount_;
    }
}

// The model side, at the model's rate, into the ring.
void AmpStage::runModel(ModelHolder& m, const float* buffer, int n) noexcept {
    // The host buffer is only read here. processBlock relies on that to play the dry input if the
    // model's output turns out not finite.
    const float* source = buffer;
    int count = n;
    if (toModel_.active()) {
        count = toModel_.process(buffer, n, toModelBuf_.data(), modelBlock_);
        source = toModelBuf_.data();
    }
    for (int done = 0; done < count;) {
        const int c = std::min(modelBlock_, count - done);
        for (int i = 0; i < c; ++i)
            modelIn_[static_cast<std::size_t>(i)] = source[done + i];
        m.process(modelIn_.data(), modelOut_.data(), c);
        for (int i = 0; i < c; ++i)
            modelOutF_[static_cast<std::size_t>(done + i)] =
                static_cast<float>(modelOut_[static_cast<std::size_t>(i)]);
        done += c;
    }
    if (fromModel_.active()) {
        // The count can differ from n from call to call; the ring evens this out for drainRing.
        const int back = fromModel_.process(modelOutF_.data(), count, fromModelBuf_.data(), modelBlock_);
        pushToRing(fromModelBuf_.data(), back);
    } else {
        pushToRing(modelOutF_.data(), count);
    }
}

// Host side: n samples out of the ring through the DC blocker and the gain
// into out_.
void AmpStage::drainRing(int n, float gain) noexcept {
    const int capacity = static_cast<int>(fifo_.size());
    for (int i = 0; i < n; ++i) {
        // An empty ring gives zeros, still sent through the DC blocker, so n output samples are
        // written whatever the model side delivered.
        float x = 0.0f;
        if (fifoCount_ > 0) {
            x = fifo_[static_cast<std::size_t>(fifoRead_)];
            if (++fifoRead_ == capacity) fifoRead_ = 0;
            --fifoCount_;
        }
        out_[static_cast<std::size_t>(i)] = gain * dcBlocker_.process(x);
    }
}

// The cabinet over out_, at the host rate.
void AmpStage::runCabinet(ModelHolder& cab, int n) noexcept {
    for (int i = 0; i < n; ++i)
        irIn_[static_cast<std::size_t>(i)] = out_[static_cast<std::size_t>(i)];
    cab.process(irIn_.data(), irOut_.data(), n);
    for (int i = 0; i < n; ++i)
        out_[static_cast<std::size_t>(i)] = static_cast<float>(irOut_[static_cast<std::size_t>(i)]);
}

void AmpStage::processBlock(float* buffer, int n, bool normalize) noexcept {
    // Fade decision.
    const bool pendingWasEmpty = pendingModel_.load(std::memory_order_acquire) == nullptr;
    // A fade starts only from idle and with the retired slot free, since the swap at its end parks
    // the old model there. Until the loader has emptied the slot, the pending model waits and the
    // old one plays on.
    if (!pendingWasEmpty && fadeState_ == 0 && retiredModel_.load(std::memory_order_acquire) == nullptr)
        fadeState_ = 1;
    const bool fadeOut = fadeState_ == 1;
    // State 1 ramps from 1 to 0, state 2 from 0 to 1, and idle stays at 1.
    const float rampStart = fadeState_ == 2 ? 0.0f : 1.0f;
    const float rampEnd = fadeOut ? 0.0f : 1.0f;

    ModelHolder* const m = model_.load(std::memory_order_relaxed);
    const bool modelRuns = m != nullptr && !m->failed;
    if (modelRuns)
        runModel(*m, buffer, n);
    else
        pushToRing(buffer, n);
    // The loudness gain belongs to the model, so the dry signal passes at 1.
    drainRing(n, normalize && modelRuns ? m->gain : 1.0f);
    if (!allFinite(out_.data(), n)) {
        // The model's output was not finite, or made the DC blocker or the
        // gain overflow; the ring and resamplers still hold it. Start afresh
        // and play the dry signal. A non-finite input is not the model's
        // doing (nor one that overflows without a model): silence.
        clearSignal();
        if (modelRuns && allFinite(buffer, n)) {
            m->failed = true;
            // The ring was just primed again, so with n = 64 the output is 8 zeros and the first
            // 56 input samples; the other 8 stay in the ring for the next block.
            pushToRing(buffer, n);
            drainRing(n, 1.0f);
        } else {
            std::fill_n(out_.begin(), n, 0.0f);
        }
    }

    ModelHolder* const cab = ir_.load(std::memory_order_relaxed);
    if (cab && cab->dsp && !cab->failed) {
        runCabinet(*cab, n);
        if (!allFinite(out_.data(), n)) {
            cab->failed = true;
            clearSignal();
            // Silence rather than the dry signal, because runCabinet has already written over
            // out_.
            std::fill_n(out_.begin(), n, 0.0f);
        }
    }

    // Ramp: exactly 1 outside fades; the last sample of a fade-out is 0.
    const float span = rampEnd - rampStart;
    const float frames = static_cast<float>(n);
    for (int i = 0; i < n; ++i) {
        // With n = 4 a fade-out gives 0.75, 0.5, 0.25, 0 and the following fade-in 0.25, 0.5,
        // 0.75, 1.
        const float gain = rampStart + span * (static_cast<float>(i + 1) / frames);
        buffer[i] = gain * out_[static_cast<std::size_t>(i)];
    }

    // Hand-over. Every swap stores the new holder as playing before it parks
    // the old one in the retired slot: the loader frees retired holders and
    // reads keys through model_ / ir_, so the reverse order would let it read
    // a holder it has just freed.
    if (fadeOut) {
        if (ModelHolder* next = pendingModel_.exchange(nullptr, std::memory_order_acq_rel)) {
            ModelHolder* old = model_.load(std::memory_order_relaxed);
            model_.store(next, std::memory_order_release);
            retiredModel_.store(old, std::memory_order_release);
            // The new model may have another rate. This must follow the store to model_, from
            // which reconfigure reads the rate and tables.
            reconfigure();
        }
        // A waiting cabinet changes in the same silent moment, provided its own retired slot is
        // free.
        if (pendingIr_.load(std::memory_order_acquire) != nullptr &&
            retiredIr_.load(std::memory_order_acquire) == nullptr) {
            ModelHolder* next = pendingIr_.exchange(nullptr, std::memory_order_acq_rel);
            ModelHolder* old = ir_.load(std::memory_order_relaxed);
            ir_.store(next, std::memory_order_release);
            retiredIr_.store(old, std::memory_order_release);
        }
        fadeState_ = 2;
    } else {
        // Back to idle only after the fade-in block, so another pending model cannot start its
        // fade-out before that.
        if (fadeState_ == 2) fadeState_ = 0;
        // With no model waiting, a cabinet is exchanged without a fade and is heard from the next
        // block. If a model was waiting, the cabinet is left for the end of the fade-out.
        if (pendingWasEmpty && fadeState_ == 0) {
            ModelHolder* next = pendingIr_.load(std::memory_order_acquire);
            if (next != nullptr && retiredIr_.load(std::memory_order_acquire) == nullptr) {
                // A plain store is enough: the loader writes to this slot only when it finds it
                // null, so it cannot have changed since the load above.
                pendingIr_.store(nullptr, std::memory_order_release);
                ModelHolder* old = ir_.load(std::memory_order_relaxed);
                ir_.store(next, std::memory_order_release);
                retiredIr_.store(old, std::memory_order_release);
            }
        }
    }
}

} // namespace amp
