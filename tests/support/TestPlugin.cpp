/*
 * Implements a plug-in that fails on demand and records how it was called. The constructor
 * declares a fixed set of parameters and programs, then prepare, reset and render either throw,
 * when their flag is set, or note their calls and arguments. render also inspects the buffers and
 * the floating-point mode it was given before adding a predictable signal to the outputs.
 */
#include "tests/support/TestPlugin.h"

#include <stdexcept>

namespace mpc::test {

TestPlugin::TestPlugin() {
    // exchange clears the flag while reading it, so just one construction fails. The throw comes
    // before liveInstances is raised, and no destructor runs for a failed construction, so the
    // count stays balanced.
    if (failNextConstruction.exchange(false)) throw std::runtime_error("construction failed");
    name = "Test Synth";
    vendor = "Brackenvale Tests";
    uniqueId = 0x4D507473; // 'MPts'
    version = 7;
    isInstrument = true;
    numInputs = 0;
    numOutputs = 2;

    ParamInfo level;
    level.id = "level";
    level.name = "Level";
    level.decimals = 3;
    level.defaultValue = 0.5f;
    addParameter(level);

    ParamInfo freq;
    freq.id = "freq";
    freq.name = "Frequency";
    freq.unit = "Hz";
    freq.min = 20.0f;
    freq.max = 20000.0f;
    freq.log = true;
    freq.defaultValue = 1000.0f;
    freq.decimals = 1;
    addParameter(freq);

    ParamInfo curve;
    curve.id = "curve";
    curve.name = "Curve";
    curve.unit = "dB";
    curve.min = -12.0f;
    curve.max = 12.0f;
    curve.skew = 2.0f;
    addParameter(curve);

    ParamInfo steps;
    steps.kind = ParamKind::Int;
    steps.id = "steps";
    steps.name = "Steps";
    steps.min = 0.0f;
    steps.max = 8.0f;
    steps.defaultValue = 4.0f;
    steps.decimals = 0;
    addParameter(steps);

    ParamInfo sw;
    sw.kind = ParamKind::Bool;
    sw.id = "switch";
    sw.name = "Switch";
    sw.defaultValue = 1.0f;
    addParameter(sw);

    addParameter(makeChoiceParam("mode", "Mode", {"Soft", "Mid", "Hard"}, 1));

    ParamInfo hidden;
    hidden.id = "hidden";
    hidden.name = "Hidden";
    hidden.automatable = false;
    addParameter(hidden);

    // Values follow the order of the addParameter calls, in plain units: level 0.5, freq 1000 Hz,
    // curve 0 dB, steps 4, switch on, mode 1, hidden 0. A new parameter needs its value at the
    // same position in both programs.
    addProgram("Init", {0.5f, 1000.0f, 0.0f, 4.0f, 1.0f, 1.0f, 0.0f});
    addProgram("Loud", {1.0f, 440.0f, 6.0f, 8.0f, 0.0f, 2.0f, 0.25f});
    ++liveInstances;
}

TestPlugin::~TestPlugin() {
    --liveInstances;
}

void TestPlugin::prepare(double rate, std::int32_t maxBlock) {
    // Throws before anything is recorded, so prepareCalls counts successful calls only.
    if (throwInPrepare) throw std::runtime_error("prepare failed");
    ++prepareCalls;
    preparedRate = rate;
    preparedBlock = maxBlock;
}

void TestPlugin::reset() {
    if (throwInReset) throw std::runtime_error("reset failed");
    ++resetCalls;
}

void TestPlugin::render(const ProcessContext& context) {
    if (throwInRender) throw std::runtime_error("render failed");
    ++renderCalls;
    resetsBeforeRender = resetCalls;
    lastContext = context;

    // volatile forces the multiplication to happen at run time. The product, about 1e-40, lies
    // below the smallest normal float (about 1.2e-38), so it compares equal to zero only if
    // denormals are flushed.
    volatile float tiny = 1e-30f;
    volatile float product = tiny * 1e-10f; // a denormal unless flushed
    ftzInRender = product == 0.0f;

    outputsValidOnEntry = context.outputs != nullptr;
    outputsZeroOnEntry = true;
    for (std::int32_t c = 0; outputsValidOnEntry && c < context.numOutputs; ++c) {
        float* out = context.outputs[c];
        if (out == nullptr) {
            outputsValidOnEntry = false;
            break;
        }
        // An output that shares its buffer with an input holds the input signal on entry, so it is
        // left out of the zero check.
        bool inPlace = false;
        for (std::int32_t i = 0; context.inputs != nullptr && i < context.numInputs; ++i)
            inPlace = inPlace || context.inputs[i] == out;
        if (!inPlace)
            for (std::int32_t i = 0; i < context.numFrames; ++i)
                outputsZeroOnEntry = outputsZeroOnEntry && out[i] == 0.0f;
    }

    seenMidiCount = context.numMidi;
    for (std::int32_t i = 0; i < context.numMidi; ++i)
        seenMidi[static_cast<std::size_t>(i)] = context.midi[i];

    if (!outputsValidOnEntry) return;
    const float level = getPlain(kLevel);
    // Adds instead of assigning, so leftover buffer content shows in the result. With level 0.5
    // and zeroed buffers, channel 0 reads 0.5 and channel 1 reads 1.0.
    for (std::int32_t c = 0; c < context.numOutputs; ++c)
        for (std::int32_t i = 0; i < context.numFrames; ++i)
            context.outputs[c][i] += level * static_cast<float>(c + 1);
}

float TestPlugin::outputGain() {
    return gain;
}

void TestPlugin::parameterChanged(std::int32_t index, float plainValue) {
    ++parameterChangedCalls;
    lastChangedIndex = index;
    lastChangedPlain = plainValue;
}

} // namespace mpc::test
