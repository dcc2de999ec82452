#pragma once
// Render: a score played through a plug-in on the host's own audio thread,
// the checks of the result, and the --wav mode's checks of a file. Host
// thread, apart from the audio thread that render() runs; allocates before
// the blocks start.

#include <cstdint>
#include <string>
#include <vector>

#include "tools/host/Options.h"
#include "tools/host/Score.h"
#include "tools/host/Wav.h"
#include "vst/Vst2.h"

namespace mpchost {

struct HostAction {
    std::int64_t frame;
    bool isProgram;
    int index; // program, or parameter
    float value;
};

struct TimedEvent {
    std::int64_t frame;
    VstMidiEvent event;
};

struct RenderJob {
    AEffect* effect = nullptr;
    double rate = 48000;
    int block = 64;
    std::int64_t frames = 0;         // recorded
    std::int64_t preroll = 0;        // processed before, a whole number of blocks
    std::vector<TimedEvent> events;  // sorted by frame, from the end of the preroll
    std::vector<HostAction> actions; // sorted by frame, applied between blocks
    bool eventsEveryBlock = false;   // effProcessEvents even when empty
    bool chunkWhileRunning = false;  // effGetChunk from the host thread during the render
    WavData out;
    std::uint64_t allocs = 0;
    std::int64_t blocksRun = 0;
};

// Score events as VST MIDI events at their frames.
std::vector<TimedEvent> scoreToEvents(const Score& score, double rate);

// The job the command line asks for (length, preroll, timed host actions);
// false after a message for a --set-at that names no parameter.
bool buildRenderJob(RenderJob& job, AEffect* e, const Options& o, const Score& score, bool rendering);

// Runs the blocks on a thread of its own, the host's audio thread. Nothing
// on that thread allocates after the set-up: every buffer, the event list and
// the output are sized first.
void render(RenderJob& job);

// Prints the render's figures and makes the checks the options ask for
// (sound, heap calls, the file written, the comparison); returns status
// made worse where a check fails.
int reportRender(const RenderJob& job, const Options& o, int status);

// --wav mode: figures of a file, and the same checks as for a render.
int checkWavFile(const Options& o);

} // namespace mpchost
