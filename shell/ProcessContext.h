#pragma once

// ProcessContext: what render receives for one block. It lives on the stack of
// the process call and is valid only during render; render must not keep it
// nor its pointers.
//
// Guarantees to render: midi[0..numMidi-1] are in non-decreasing order of
// deltaFrames (equal times in the order the host sent them), each within
// 0..numFrames-1; every output channel 0..numOutputs-1 is a valid buffer of
// numFrames samples, zero unless it is also one of the inputs (the host's
// in-place buffer keeps its input); flush-to-zero is on.

#include <cstdint>

#include "shell/MidiMessage.h"

namespace mpc {

struct ProcessContext {
    float** inputs = nullptr; // as the host passed it; may be null
    float** outputs = nullptr;
    std::int32_t numInputs = 0;
    std::int32_t numOutputs = 0;
    std::int32_t numFrames = 0; // at least 1
    const MidiMessage* midi = nullptr;
    std::int32_t numMidi = 0;
    double sampleRate = 44100.0; // the plug-in's, never the host's time info

    // Host transport; the defaults stand when the host gives no time info or
    // a field's validity flag is clear.
    bool hasTimeInfo = false;
    bool playing = false;
    bool recording = false;
    bool cycleActive = false;
    bool tempoValid = false;
    bool ppqValid = false;
    double tempo = 120.0;          // beats per minute
    double ppqPosition = 0.0;      // quarter notes
    double barStartPosition = 0.0; // quarter notes
    double cycleStart = 0.0;       // quarter notes
    double cycleEnd = 0.0;         // quarter notes
    double samplePosition = 0.0;   // sample frames
    std::int32_t timeSigNumerator = 4;
    std::int32_t timeSigDenominator = 4;
};

} // namespace mpc
