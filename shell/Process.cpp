// The per-block process wrapper, the MIDI input queue and resume.

#include <algorithm>

#include "shell/FlushToZero.h"
#include "shell/Plugin.h"
#include "vst/Vst2.h"

namespace mpc {
namespace {

// Frames the stand-in output channels cover: the prepared maximum block, at
// least kMinScratchFrames and at most kMaxScratchFrames. A longer block with a
// missing host channel is not rendered (its MIDI is still consumed).
constexpr std::int32_t kMinScratchFrames = 1024;
constexpr std::int32_t kMaxScratchFrames = 8192;

// What the time request asks the host for: positions, tempo, bars, cycle and
// time signature (0x3E00).
constexpr std::intptr_t kTimeRequest =
    kVstPpqPosValid | kVstTempoValid | kVstBarsValid | kVstCyclePosValid | kVstTimeSigValid;

std::uint8_t messageLength(std::uint8_t status) noexcept {
    if (status < 0xF0) return (status & 0xE0) == 0xC0 ? 2 : 3;
    if (status == 0xF2) return 3;
    if (status == 0xF1 || status == 0xF3) return 2;
    return 1;
}

void readTimeInfo(const VstTimeInfo& t, ProcessContext& c) noexcept {
    const VstInt32 f = t.flags;
    c.hasTimeInfo = true;
    c.playing = (f & kVstTransportPlaying) != 0;
    c.recording = (f & kVstTransportRecording) != 0;
    c.cycleActive = (f & kVstTransportCycleActive) != 0;
    c.tempoValid = (f & kVstTempoValid) != 0;
    c.ppqValid = (f & kVstPpqPosValid) != 0;
    if (c.tempoValid) c.tempo = t.tempo;
    if (c.ppqValid) c.ppqPosition = t.ppqPos;
    if ((f & kVstBarsValid) != 0) c.barStartPosition = t.barStartPos;
    if ((f & kVstCyclePosValid) != 0) {
        c.cycleStart = t.cycleStartPos;
        c.cycleEnd = t.cycleEndPos;
    }
    c.samplePosition = t.samplePos;
    if ((f & kVstTimeSigValid) != 0) {
        c.timeSigNumerator = t.timeSigNumerator;
        c.timeSigDenominator = t.timeSigDenominator;
    }
}

} // namespace

void Plugin::setSampleRate(double rate) noexcept {
    sampleRate_ = rate;
    prepared_ = false;
}

void Plugin::setMaxBlockSize(std::int32_t frames) noexcept {
    maxBlockSize_ = frames;
    prepared_ = false;
}

void Plugin::resume() {
    if (!prepared_) {
        if (!isSupportedSampleRate(sampleRate_)) {
            // Nothing can run at this rate: stay unprepared (silent) until the
            // host sets a usable one.
            midiInCount_ = 0;
            return;
        }
        sizeOutputScratch();
        prepare(sampleRate_, maxBlockSize_);
        prepared_ = true;
    }
    reset();
    midiInCount_ = 0;
}

void Plugin::queueMidiEvents(const VstEvents* events) noexcept {
    if (events == nullptr || events->numEvents < 1) return;
    // The host's list is longer than the declared two pointers.
    VstEvent* const* list = events->events;
    for (VstInt32 i = 0; i < events->numEvents; ++i) {
        const VstEvent* event = list[i];
        if (event == nullptr || event->type != kVstMidiType) continue;
        if (midiInCount_ >= kMidiQueueSize) return;
        const auto* midi = reinterpret_cast<const VstMidiEvent*>(event);
        MidiMessage& m = midiIn_[static_cast<std::size_t>(midiInCount_)];
        m.deltaFrames = midi->deltaFrames < 0 ? 0 : midi->deltaFrames;
        m.status = static_cast<std::uint8_t>(midi->midiData[0]);
        m.data1 = static_cast<std::uint8_t>(midi->midiData[1]);
        m.data2 = static_cast<std::uint8_t>(midi->midiData[2]);
        m.length = messageLength(m.status);
        ++midiInCount_;
    }
}

bool Plugin::prepareIfNeeded(std::int32_t frames) {
    if (prepared_) return true;
    if (!isSupportedSampleRate(sampleRate_)) return false;
    if (maxBlockSize_ < 1) maxBlockSize_ = frames;
    sizeOutputScratch();
    prepare(sampleRate_, maxBlockSize_);
    prepared_ = true;
    return true;
}

void Plugin::sizeOutputScratch() {
    const std::int32_t channels = numOutputs > 0 ? numOutputs : 0;
    const std::int32_t frames = std::clamp(maxBlockSize_, kMinScratchFrames, kMaxScratchFrames);
    if (channels == static_cast<std::int32_t>(outputChannels_.size()) && frames <= outputScratchFrames_)
        return;
    outputScratch_.assign(static_cast<std::size_t>(channels) * static_cast<std::size_t>(frames), 0.0f);
    outputChannels_.assign(static_cast<std::size_t>(channels), nullptr);
    outputScratchFrames_ = frames;
}

float** Plugin::renderOutputs(float** outputs, std::int32_t frames) noexcept {
    if (numOutputs <= 0) return outputs;
    bool complete = outputs != nullptr;
    for (std::int32_t c = 0; complete && c < numOutputs; ++c)
        complete = outputs[c] != nullptr;
    if (complete) return outputs;
    // The host left channels out: render writes stand-ins for them instead.
    if (static_cast<std::int32_t>(outputChannels_.size()) < numOutputs || frames > outputScratchFrames_)
        return nullptr;
    for (std::int32_t c = 0; c < numOutputs; ++c) {
        float* channel = outputs != nullptr ? outputs[c] : nullptr;
        if (channel == nullptr) {
            channel = outputScratch_.data() + static_cast<std::size_t>(c) * outputScratchFrames_;
            std::fill_n(channel, frames, 0.0f);
        }
        outputChannels_[static_cast<std::size_t>(c)] = channel;
    }
    return outputChannels_.data();
}

void Plugin::clearOutputs(float** inputs, float** outputs, std::int32_t frames, bool keepInPlace) noexcept {
    if (outputs == nullptr) return;
    for (std::int32_t c = 0; c < numOutputs; ++c) {
        float* out = outputs[c];
        if (out == nullptr) continue;
        if (keepInPlace && inputs != nullptr &&
            std::find(inputs, inputs + std::max(numInputs, 0), out) != inputs + std::max(numInputs, 0))
            continue;
        std::fill_n(out, frames, 0.0f);
    }
}

void Plugin::processBlock(float** inputs, float** outputs, std::int32_t frames) noexcept {
    if (frames < 1) return;
    FlushToZeroScope flushToZero;
    try {
        if (!prepareIfNeeded(frames)) {
            clearOutputs(inputs, outputs, frames, false);
            midiInCount_ = 0;
            return;
        }
        // A program selection comes with its values; it and a new state lead
        // to one reset, which decides what to keep.
        const std::int32_t selected = pendingProgram.exchange(kNoProgram, std::memory_order_acq_rel);
        if (selected != kNoProgram) renderProgram_ = selected;
        if (stateChanged.exchange(false, std::memory_order_acq_rel) || selected != kNoProgram) reset();
        if (frames > maxBlockSize_) maxBlockSize_ = frames;

        // Stable insertion sort by time: the queue is usually already in order.
        for (std::int32_t i = 1; i < midiInCount_; ++i) {
            const MidiMessage m = midiIn_[static_cast<std::size_t>(i)];
            std::int32_t j = i;
            for (; j > 0 && midiIn_[static_cast<std::size_t>(j - 1)].deltaFrames > m.deltaFrames; --j)
                midiIn_[static_cast<std::size_t>(j)] = midiIn_[static_cast<std::size_t>(j - 1)];
            midiIn_[static_cast<std::size_t>(j)] = m;
        }
        for (std::int32_t i = 0; i < midiInCount_; ++i) {
            MidiMessage& m = midiIn_[static_cast<std::size_t>(i)];
            if (m.deltaFrames >= frames) m.deltaFrames = frames - 1;
        }

        ProcessContext context;
        context.inputs = inputs;
        context.outputs = outputs;
        context.numInputs = numInputs;
        context.numOutputs = numOutputs;
        context.numFrames = frames;
        context.midi = midiIn_.data();
        context.numMidi = midiInCount_;
        context.sampleRate = sampleRate_;
        // The host may re-enter the dispatcher from this call (a new rate only
        // marks the instance unprepared; this block keeps the rate it has).
        const std::intptr_t time = callHost(audioMasterGetTime, 0, kTimeRequest, nullptr, 0.0f);
        if (time != 0) readTimeInfo(*reinterpret_cast<const VstTimeInfo*>(time), context);

        clearOutputs(inputs, outputs, frames, true);
        context.outputs = renderOutputs(outputs, frames);
        if (context.outputs != nullptr || numOutputs <= 0) render(context);

        const float gain = outputGain();
        if (gain != 1.0f && outputs != nullptr) {
            for (std::int32_t c = 0; c < numOutputs; ++c) {
                float* out = outputs[c];
                if (out == nullptr) continue;
                for (std::int32_t i = 0; i < frames; ++i)
                    out[i] *= gain;
            }
        }
        midiInCount_ = 0;
    } catch (...) {
        clearOutputs(inputs, outputs, frames, false);
        midiInCount_ = 0;
    }
}

} // namespace mpc
