#pragma once
// A plug-in whose parameters and programs each test declares itself, which
// records every parameterChanged call and its extra-state traffic, and a
// host callback that records what the plug-in tells the host, with the
// plug-in's state as the host would see it at that moment.
#include <bit>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "shell/Plugin.h"
#include "vst/Vst2.h"

namespace mpc::exttest {

// One event as the plug-in's host-facing side produced it, in order.
struct Event {
    enum Kind { Hook, Host } kind;
    std::int32_t opcode = 0; // Host only
    std::int32_t index = 0;
    std::intptr_t value = 0;   // Host only
    const void* ptr = nullptr; // Host only
    float number = 0.0f;       // hook: plain value; host: opt
    const AEffect* effect = nullptr;
    float cellAtCall = 0.0f;         // the cell of `index` when the call came
    bool stateChangedAtCall = false; // a new state or a program selection was pending

    bool operator==(const Event&) const = default;
};

inline void PrintTo(const Event& e, std::ostream* os) {
    *os << (e.kind == Event::Hook ? "hook" : "host") << "{op " << e.opcode << ", index " << e.index
        << ", value " << e.value << ", ptr " << e.ptr << ", number " << e.number << ", effect " << e.effect
        << ", cell " << e.cellAtCall << ", flag " << e.stateChangedAtCall << "}";
}

class ExtPlugin : public Plugin {
public:
    ExtPlugin() {
        name = "Ext";
        vendor = "Tests";
        uniqueId = 0x4D507865; // 'MPxe'
        version = 3;
        isInstrument = true;
        numOutputs = 2;
    }

    void render(const ProcessContext&) override {}

    void parameterChanged(std::int32_t index, float plainValue) override {
        Event e{Event::Hook};
        e.index = index;
        e.number = plainValue;
        e.cellAtCall = getNormalized(index);
        e.stateChangedAtCall = changePending();
        events.push_back(e);
    }
    void saveExtraState(std::vector<std::uint8_t>& out) override {
        out.insert(out.end(), extra.begin(), extra.end());
    }
    void loadExtraState(const std::uint8_t* data, std::size_t size) override {
        ++extraLoads;
        loadedExtra.assign(data, data + size);
    }

    // Binds a stand-in effect record and the recording host callback.
    void bindRecordingHost();

    // Whether the next block would take a new state or a program selection.
    bool changePending() const { return stateChanged.load() || pendingProgram.load() != kNoProgram; }
    void clearPendingChange() {
        stateChanged.store(false);
        pendingProgram.store(kNoProgram);
    }

    std::vector<std::uint32_t> cellBits() const {
        std::vector<std::uint32_t> bits;
        for (std::int32_t i = 0; i < numParameters(); ++i)
            bits.push_back(std::bit_cast<std::uint32_t>(getNormalized(i)));
        return bits;
    }
    std::vector<Event> hostCalls() const {
        std::vector<Event> out;
        for (const Event& e : events)
            if (e.kind == Event::Host) out.push_back(e);
        return out;
    }
    std::vector<Event> hooks() const {
        std::vector<Event> out;
        for (const Event& e : events)
            if (e.kind == Event::Hook) out.push_back(e);
        return out;
    }

    std::vector<Event> events;
    std::vector<std::uint8_t> extra;       // what saveExtraState appends
    std::vector<std::uint8_t> loadedExtra; // what the last loadExtraState got
    int extraLoads = 0;
    AEffect record{};
};

inline ExtPlugin* gRecordingPlugin = nullptr;

inline std::intptr_t recordingHost(AEffect* effect, std::int32_t opcode, std::int32_t index,
                                   std::intptr_t value, void* ptr, float opt) {
    ExtPlugin* p = gRecordingPlugin;
    if (!p) return 0;
    Event e{Event::Host};
    e.opcode = opcode;
    e.index = index;
    e.value = value;
    e.ptr = ptr;
    e.number = opt;
    e.effect = effect;
    e.cellAtCall = p->getNormalized(index);
    e.stateChangedAtCall = p->changePending();
    p->events.push_back(e);
    return 0;
}

inline void ExtPlugin::bindRecordingHost() {
    record.magic = kEffectMagic;
    record.object = this;
    effect = &record;
    audioMaster = recordingHost;
    gRecordingPlugin = this;
}

inline ParamInfo floatParam(const char* id, float min, float max, float def) {
    ParamInfo p;
    p.id = id;
    p.name = id;
    p.min = min;
    p.max = max;
    p.defaultValue = def;
    return p;
}

inline ParamInfo intParam(const char* id, float min, float max, float def) {
    ParamInfo p = floatParam(id, min, max, def);
    p.kind = ParamKind::Int;
    p.decimals = 0;
    return p;
}

inline ParamInfo boolParam(const char* id, float def) {
    ParamInfo p = floatParam(id, 0.0f, 1.0f, def);
    p.kind = ParamKind::Bool;
    return p;
}

} // namespace mpc::exttest
