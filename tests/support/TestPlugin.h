#pragma once

// TestPlugin: a small plug-in of the tests' own, deriving from mpc::Plugin, so
// that the framework and the VST adapter can be driven without the organ. It
// has one parameter of each kind and a few more mappings, two programs, and a
// render that writes a checkable signal and records what it was handed.
//
// Render adds, to every output channel c, level * (c + 1) per sample, where
// level is the plain value of "level" (so cleared outputs read level*(c+1)
// and an in-place buffer reads its input plus that). Everything render records
// lives in fixed members: render allocates nothing.

#include <array>
#include <atomic>
#include <cstdint>

#include "shell/Plugin.h"

namespace mpc::test {

class TestPlugin : public Plugin {
public:
    // Parameter indices.
    enum : std::int32_t {
        kLevel = 0, // float 0..1, linear, "%"-less, decimals 3, default 0.5
        kFreq,      // float 20..20000 Hz, logarithmic, default 1000
        kCurve,     // float -12..12 dB, skew 2, default 0
        kSteps,     // int 0..8, default 4
        kSwitch,    // bool, default on
        kMode,      // choice "Soft", "Mid", "Hard", default 1
        kHidden,    // float 0..1, not automatable
        kNumParams
    };

    TestPlugin();
    ~TestPlugin() override;

    // Instances alive right now, and a switch that makes the next
    // construction throw (for the refused-creation paths).
    static inline std::atomic<int> liveInstances{0};
    static inline std::atomic<bool> failNextConstruction{false};

    void prepare(double rate, std::int32_t maxBlock) override;
    void reset() override;
    void render(const ProcessContext& context) override;
    float outputGain() override;
    void parameterChanged(std::int32_t index, float plainValue) override;

    // What the framework handed over, for the tests to check.
    int prepareCalls = 0;
    int resetCalls = 0;
    int renderCalls = 0;
    int parameterChangedCalls = 0;
    std::int32_t lastChangedIndex = -1;
    float lastChangedPlain = 0.0f;
    double preparedRate = 0.0;
    std::int32_t preparedBlock = 0;
    bool ftzInRender = false;         // a denormal product read as zero inside render
    bool outputsZeroOnEntry = false;  // every output channel that is not an input held zeros
    bool outputsValidOnEntry = false; // every output channel pointer was non-null
    int resetsBeforeRender = 0;       // resetCalls seen by the last render
    ProcessContext lastContext;       // pointers in it are stale after the call
    std::array<MidiMessage, kMidiQueueSize> seenMidi{};
    std::int32_t seenMidiCount = 0;

    // Behaviour switches.
    float gain = 1.0f;
    bool throwInPrepare = false;
    bool throwInReset = false;
    bool throwInRender = false;
};

} // namespace mpc::test
