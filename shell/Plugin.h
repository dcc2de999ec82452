#pragma once

// mpc::Plugin: the host-facing base class of a plug-in. It holds everything the
// VST 2 adapter answers the host from: identity, parameter records with one
// value cell each, programs, the preparation state, the state-changed flag,
// the state-chunk and descriptor buffers and the MIDI input queue. Public
// fields are only the identity, the host binding and the three hand-over
// atomics; the adapter and derived classes reach the rest through the
// operations below, and the process wrapper is part of the class.
//
// Lifecycle: a derived class sets its identity and adds its parameters and
// programs in its constructor (no host call is possible there); the entry
// point then binds the effect record and the host callback; resume or the
// first process call prepares (prepare, then reset on resume); process calls
// run render once per block; effClose destroys the object through the virtual
// destructor.
//
// Threads: host threads call the dispatcher operations and setParameter; the
// host's audio thread calls queueMidiEvents and processBlock. What both touch,
// and how it passes between them:
// - value cells: relaxed 32-bit atomics; a reader sees the old or the new value.
// - currentProgram: a relaxed 32-bit atomic, written by setProgram.
// - pendingProgram and stateChanged: stored with release by host threads after
//   their last cell write; exchanged with acq_rel by the audio thread at the
//   start of a block, which so sees every cell of the new state.
// - sampleRate, maxBlockSize and the prepared flag: plain fields. The host
//   sets rate and block size (which clear the flag) and resumes only while it
//   is not processing, as VST 2 has it, and processBlock prepares and raises
//   the block size on the audio thread only inside a process call: the host's
//   own ordering of those calls hands them over. A host that sets the rate
//   from inside a process call (from audioMasterGetTime) does so on the audio
//   thread itself; the block keeps its rate and the next one prepares.
// - the MIDI queue and renderProgram belong to the audio thread; resume, while
//   the host is not processing, clears the queue.
// Parameter records and programs are fixed once the constructor has run; any
// thread reads them.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "shell/MidiMessage.h"
#include "shell/ParamInfo.h"
#include "shell/ProcessContext.h"
#include "shell/Program.h"

struct AEffect;
struct VstEvents;

namespace mpc {

// The host callback, the same function type as audioMasterCallback of vst/Vst2.h.
using HostCallback = std::intptr_t (*)(AEffect* effect, std::int32_t opcode, std::int32_t index,
                                       std::intptr_t value, void* ptr, float opt);

class Plugin {
public:
    Plugin();
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    // --- virtual operations, in virtual-table order -------------------------

    // Host thread (effClose). Frees cells, buffers, programs and records.
    virtual ~Plugin();
    // Size buffers for the rate (Hz) and largest block (frames). May allocate.
    // Called on resume (host thread) or by the first process call after a
    // change of rate or block size (audio thread). Only called with a rate
    // inside [kMinSampleRate, kMaxSampleRate].
    virtual void prepare(double sampleRate, std::int32_t maxBlockSize);
    // Clear the audio state. After prepare on resume, and at the start of the
    // block after a whole new state was loaded or a program was selected
    // (audio thread, renderProgram already updated). Must not allocate.
    virtual void reset();
    // Audio thread, once per block. Must not allocate, lock or block. An
    // exception is caught by the shell, which then silences the block.
    virtual void render(const ProcessContext& context) = 0;
    // Audio thread, after render: every output sample is scaled by it.
    virtual float outputGain();
    // After every write of a value cell by the shell, on the writer's thread,
    // with the plain value of the stored cell.
    virtual void parameterChanged(std::int32_t index, float plainValue);
    // Host thread (effGetChunk): append the plug-in's own state.
    virtual void saveExtraState(std::vector<std::uint8_t>& out);
    // Host thread (effSetChunk): read back what saveExtraState wrote; the bytes
    // come from the host and must be bounds-checked.
    virtual void loadExtraState(const std::uint8_t* data, std::size_t size);
    // Host thread: custom display text; true means text is the display text.
    virtual bool formatParameter(std::int32_t index, std::string& text, float plainValue);

    // --- parameters (host threads unless said otherwise) ------------------

    // Constructor only. Appends a copy and a cell at its normalized default;
    // returns the new index. Allocates.
    std::int32_t addParameter(const ParamInfo& info);
    // Display text of a valid parameter index. Allocates.
    std::string parameterDisplay(std::int32_t index);
    // Set from a plain value, then parameterChanged; the host is not told.
    // An index outside the parameters does nothing.
    void setParameterPlain(std::int32_t index, float plainValue);

    std::int32_t numParameters() const noexcept { return static_cast<std::int32_t>(params_.size()); }
    // The parameter records in index order. Any thread.
    const std::vector<ParamInfo>& params() const noexcept { return params_; }
    // The cell's normalized value; 0 for an index outside the parameters. Any thread.
    float getNormalized(std::int32_t index) const noexcept;
    // The cell's plain value; 0 for an index outside the parameters. Any thread, no allocation.
    float getPlain(std::int32_t index) const noexcept;
    // Store a normalized value clamped to [0, 1] (not-a-number stores 0) without
    // calling the hook; an index outside the parameters does nothing. Any thread.
    void storeNormalized(std::int32_t index, float normalized) noexcept;

    // --- programs -----------------------------------------------------------

    // Constructor only. Appends a program (values taken over). Allocates.
    void addProgram(const char* programName, std::vector<float> programValues);
    // Host thread (effSetProgram): apply program index; an invalid one is ignored.
    void setProgram(std::int32_t index);
    // The programs in index order. Any thread.
    const std::vector<Program>& programs() const noexcept { return programs_; }
    // The selection the audio thread took last: the program that render and
    // reset work with. Audio thread (and resume, while not processing).
    std::int32_t renderProgram() const noexcept { return renderProgram_; }

    // --- state chunk (host thread) ---------------------------------------

    // Fill the chunk buffer with the current state; valid until the next call. Allocates.
    const std::vector<std::uint8_t>& getChunk();
    // Apply a chunk from the host; false when refused.
    bool setChunk(const void* data, std::size_t size);
    // The chunk buffer: the last chunk handed to the host, empty before the first.
    const std::vector<std::uint8_t>& lastChunk() const noexcept { return chunkBuffer_; }

    // --- host extension calls (host thread) ------------------------------

    // 'MPcs': 1 descriptor, 2 bulk set, 3 bulk get.
    std::int32_t hostSdkCall(std::int32_t subCommand, void* data);
    // 'MPEs': refused (0), since the plug-in declares no MPE support.
    std::int32_t mpeSettingsCall(std::int32_t subCommand, void* data);
    // The last descriptor handed to the host, empty before the first.
    const std::string& lastDescriptor() const noexcept { return descriptorJson_; }

    // --- preparation (set on a host thread, while not processing) -----------

    // effSetSampleRate (Hz) and effSetBlockSize (frames): store the value and
    // mark the instance unprepared; nothing is prepared here.
    void setSampleRate(double rate) noexcept;
    void setMaxBlockSize(std::int32_t frames) noexcept;
    double sampleRate() const noexcept { return sampleRate_; }
    // Frames; grows to the largest block processed.
    std::int32_t maxBlockSize() const noexcept { return maxBlockSize_; }
    // prepare has run for the current rate and block size.
    bool isPrepared() const noexcept { return prepared_; }

    // --- processing ---------------------------------------------------------

    // Host thread (effMainsChanged on), not while processing: prepare when
    // needed, reset, drop queued MIDI. Exceptions reach the caller.
    void resume();
    // Audio thread (effProcessEvents): append the host's MIDI events.
    void queueMidiEvents(const VstEvents* events) noexcept;
    // Audio thread (processReplacing, frames >= 1): one block. Never throws;
    // allocates only when it has to prepare.
    void processBlock(float** inputs, float** outputs, std::int32_t frames) noexcept;
    // MIDI messages queued for the coming block. Audio thread, or while not processing.
    std::int32_t queuedMidiCount() const noexcept { return midiInCount_; }

    // Sample rates prepare accepts, in Hz. Outside them (or not finite) the
    // instance stays unprepared and renders silence.
    static constexpr double kMinSampleRate = 8000.0;
    static constexpr double kMaxSampleRate = 768000.0;
    static bool isSupportedSampleRate(double rate) noexcept;

    // --- host calls (any thread; no-ops until effect and host are bound) --

    bool hostBound() const noexcept { return effect != nullptr && audioMaster != nullptr; }
    std::intptr_t callHost(std::int32_t opcode, std::int32_t index, std::intptr_t value, void* ptr,
                           float opt) noexcept;
    // audioMasterAutomate for a parameter with its normalized value.
    void automate(std::int32_t index, float normalized) noexcept;
    // audioMasterUpdateDisplay.
    void updateHostDisplay() noexcept;

    // --- identity, set by the derived class's constructor, and host binding --

    AEffect* effect = nullptr;          // bound by the entry point after construction
    HostCallback audioMaster = nullptr; // bound together with effect
    const char* name = nullptr;         // effect and product name; null reads as empty
    const char* vendor = nullptr;       // null reads as empty
    std::uint32_t uniqueId = 0;         // four characters, first character highest
    std::int32_t version = 0;           // also the vendor version
    bool isInstrument = false;
    std::int32_t numInputs = 0;
    std::int32_t numOutputs = 0;
    bool acceptsMidi = false; // a non-instrument that still takes MIDI
    bool sendsMidi = false;
    std::int32_t initialDelay = 0;     // sample frames
    std::int32_t tailSize = 0;         // sample frames
    std::int32_t mpeEnabledParam = -1; // -1: no MPE support

    // --- program and state hand-over between the threads (see Threads) -----

    std::atomic<std::int32_t> currentProgram{0};
    // A program selection the audio thread has not taken yet, or kNoProgram.
    // setProgram publishes it after the program's last value, in one word, so
    // that a block takes a selection only together with its values.
    static constexpr std::int32_t kNoProgram = -1;
    std::atomic<std::int32_t> pendingProgram{kNoProgram};
    std::atomic<bool> stateChanged{false};

private:
    bool prepareIfNeeded(std::int32_t frames);
    void sizeOutputScratch();
    float** renderOutputs(float** outputs, std::int32_t frames) noexcept;
    void clearOutputs(float** inputs, float** outputs, std::int32_t frames, bool keepInPlace) noexcept;

    std::vector<ParamInfo> params_;
    // One cell per parameter, index for index with params_: the normalized value.
    std::vector<std::unique_ptr<std::atomic<float>>> values_;
    std::vector<Program> programs_;
    std::int32_t renderProgram_ = 0;
    double sampleRate_ = 44100.0;     // Hz
    std::int32_t maxBlockSize_ = 128; // frames
    bool prepared_ = false;
    std::vector<std::uint8_t> chunkBuffer_;
    std::string descriptorJson_;
    std::array<MidiMessage, kMidiQueueSize> midiIn_{};
    std::int32_t midiInCount_ = 0;

    // Stand-in channels that render writes when the host passes a null output
    // array or channel; sized with prepare.
    std::vector<float> outputScratch_;
    std::vector<float*> outputChannels_;
    std::int32_t outputScratchFrames_ = 0;
};

// Each plug-in module defines this: a new instance of its plug-in class, owned
// by the caller. Called by VSTPluginMain on a host thread; may throw (the entry
// point turns that into a refused creation); must not call the host.
Plugin* createPlugin();

static_assert(std::atomic<float>::is_always_lock_free);
static_assert(std::atomic<std::int32_t>::is_always_lock_free);

} // namespace mpc
