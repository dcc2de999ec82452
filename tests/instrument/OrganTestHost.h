#pragma once

// A minimal VST 2 host for the organ's tests: creates the plug-in
// through VSTPluginMain, records what the plug-in reports back
// (audioMasterAutomate, audioMasterUpdateDisplay), delivers MIDI through
// effProcessEvents and pulls stereo blocks through processReplacing, exactly
// as a host does. The host answers no time request. Once constructed, queuing
// up to kMaxEvents events and processing blocks of up to kMaxFrames frames
// allocate nothing (all storage is reserved here), so the allocation tests can
// wrap process() whole.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/EventList.h"
#include "vst/Vst2.h"

namespace organtest {

struct Automation {
    int index;
    float value;
};

class OrganTestHost {
public:
    static constexpr std::size_t kMaxEvents = 2048;
    static constexpr std::size_t kMaxFrames = 16384;
    static constexpr std::size_t kMaxAutomations = 16384;

    explicit OrganTestHost(double sampleRate = 48000.0, int maxBlock = 512) {
        pending_.reserve(kMaxEvents);
        eventStorage_.resize(vstEventsBytes(kMaxEvents));
        left.reserve(kMaxFrames);
        right.reserve(kMaxFrames);
        automations.reserve(kMaxAutomations);
        effect = VSTPluginMain(&OrganTestHost::callback);
        if (effect == nullptr) return;
        effect->user = this;
        dispatch(effSetSampleRate, 0, 0, nullptr, static_cast<float>(sampleRate));
        dispatch(effSetBlockSize, 0, maxBlock);
        dispatch(effMainsChanged, 0, 1);
    }
    ~OrganTestHost() {
        if (effect != nullptr) dispatch(effClose);
    }
    OrganTestHost(const OrganTestHost&) = delete;
    OrganTestHost& operator=(const OrganTestHost&) = delete;

    VstIntPtr dispatch(VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr,
                       float opt = 0.0f) {
        return effect->dispatcher(effect, opcode, index, value, ptr, opt);
    }

    void setProgram(int program) { dispatch(effSetProgram, 0, program); }
    void setParameter(int index, float normalized) { effect->setParameter(effect, index, normalized); }
    float getParameter(int index) { return effect->getParameter(effect, index); }

    std::string text(VstInt32 opcode, VstInt32 index = 0) {
        char buffer[256] = {};
        dispatch(opcode, index, 0, buffer);
        return buffer;
    }

    // Queues one MIDI event for the next process call.
    void midi(int deltaFrames, int status, int data1, int data2) {
        if (pending_.size() >= kMaxEvents) return;
        pending_.push_back(vstMidiEvent(deltaFrames, status, data1, data2));
    }
    void noteOn(int delta, int key, int velocity = 100) { midi(delta, 0x90, key, velocity); }
    void noteOff(int delta, int key) { midi(delta, 0x80, key, 0); }
    void controller(int delta, int number, int value) { midi(delta, 0xB0, number, value); }

    // Delivers the queued MIDI and renders frames into left and right.
    void process(int frames) {
        left.assign(static_cast<std::size_t>(frames), 0.0f);
        right.assign(static_cast<std::size_t>(frames), 0.0f);
        sendPending();
        float* outs[2] = {left.data(), right.data()};
        effect->processReplacing(effect, nullptr, outs, frames);
    }
    // Renders frames in blocks of blockSize, appending to the two recordings.
    void record(int frames, int blockSize, std::vector<float>& l, std::vector<float>& r) {
        for (int done = 0; done < frames; done += blockSize) {
            process(std::min(blockSize, frames - done));
            l.insert(l.end(), left.begin(), left.end());
            r.insert(r.end(), right.begin(), right.end());
        }
    }

    // The state chunk as effGetChunk hands it over.
    std::vector<std::uint8_t> chunk() {
        void* data = nullptr;
        const VstIntPtr size = dispatch(effGetChunk, 0, 0, &data);
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        return std::vector<std::uint8_t>(bytes, bytes + size);
    }
    bool setChunk(std::vector<std::uint8_t> bytes) {
        return dispatch(effSetChunk, 0, static_cast<VstIntPtr>(bytes.size()), bytes.data()) == 1;
    }

    AEffect* effect = nullptr;
    std::vector<float> left;
    std::vector<float> right;
    std::vector<Automation> automations;
    int displayUpdates = 0;
    // Called after the plug-in reported an automation or asked for a display
    // update (not again while it runs): lets a test render where a host
    // thread's call stands at that moment.
    std::function<void()> onReport;

private:
    void sendPending() {
        if (pending_.empty()) return;
        auto* list = reinterpret_cast<VstEvents*>(eventStorage_.data());
        list->numEvents = static_cast<VstInt32>(pending_.size());
        list->reserved = 0;
        for (std::size_t i = 0; i < pending_.size(); ++i)
            list->events[i] = reinterpret_cast<VstEvent*>(&pending_[i]);
        dispatch(effProcessEvents, 0, 0, list);
        pending_.clear();
    }

    static VstIntPtr callback(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr, void*, float opt) {
        if (opcode == audioMasterVersion) return kVstVersion;
        if (effect == nullptr || effect->user == nullptr) return 0;
        auto* host = static_cast<OrganTestHost*>(effect->user);
        if (opcode == audioMasterAutomate && host->automations.size() < kMaxAutomations)
            host->automations.push_back({index, opt});
        if (opcode == audioMasterUpdateDisplay) ++host->displayUpdates;
        if ((opcode == audioMasterAutomate || opcode == audioMasterUpdateDisplay) && host->onReport &&
            !host->reporting_) {
            host->reporting_ = true;
            host->onReport();
            host->reporting_ = false;
        }
        return 0;
    }

    std::vector<VstMidiEvent> pending_;
    std::vector<unsigned char> eventStorage_;
    bool reporting_ = false;
};

} // namespace organtest

namespace organtest {

// One parameter entry of an "MPCP" state chunk, and the extra block.
struct ChunkEntry {
    std::string id;
    float plain;
    float normalized;
};
struct ParsedChunk {
    std::vector<ChunkEntry> entries;
    std::string extra;
};

inline ParsedChunk parseChunk(const std::vector<std::uint8_t>& c) {
    ParsedChunk out;
    auto u32 = [&c](std::size_t at) {
        std::uint32_t v;
        std::memcpy(&v, c.data() + at, 4);
        return v;
    };
    auto f32 = [&c](std::size_t at) {
        float v;
        std::memcpy(&v, c.data() + at, 4);
        return v;
    };
    if (c.size() < 16 || std::memcmp(c.data(), "MPCP", 4) != 0) return out;
    const std::uint32_t count = u32(8);
    std::size_t pos = 12;
    for (std::uint32_t i = 0; i < count && pos < c.size(); ++i) {
        const std::size_t len = c[pos];
        ChunkEntry e;
        e.id.assign(reinterpret_cast<const char*>(c.data() + pos + 1), len);
        e.plain = f32(pos + 1 + len);
        e.normalized = f32(pos + 5 + len);
        out.entries.push_back(e);
        pos += 9 + len;
    }
    const std::uint32_t extra = u32(pos);
    out.extra.assign(reinterpret_cast<const char*>(c.data() + pos + 4), extra);
    return out;
}

} // namespace organtest
