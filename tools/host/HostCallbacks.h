#pragma once
// HostCallbacks: the host side of the VST 2.4 callback. One process-wide
// state, since the plug-in only passes its effect record: the answers the
// host gives (configurable to imitate odd hosts), the transport the render
// loop advances, and a lock-free log of every call the plug-in makes.
//
// hostCallback may run on any thread, the audio thread included: it never
// allocates, locks or does I/O. The log is a fixed array; calls past its end
// are counted but not stored.

#include <atomic>
#include <cstdint>
#include <cstdio>

#include "vst/Vst2.h"

namespace mpchost {

struct CallbackRecord {
    AEffect* effect;
    VstInt32 opcode;
    VstInt32 index;
    VstIntPtr value;
    float opt;
    bool onAudioThread;
};

struct HostState {
    // Answers.
    VstIntPtr versionAnswer = 2400;
    VstIntPtr sampleRateAnswer = 48000; // audioMasterGetSampleRate
    VstIntPtr blockSizeAnswer = 64;     // audioMasterGetBlockSize
    bool answerTime = true;             // audioMasterGetTime returns the transport
    // A host that calls effSetSampleRate(reenterRate) from inside the first
    // automate or update-display callback it gets on a non-audio thread.
    bool reenterSampleRate = false;
    float reenterRate = 48000.0f;
    std::atomic<bool> reentered{false};

    // Transport, written by the render loop before each block on the audio
    // thread and read by the plug-in inside processReplacing on that thread.
    VstTimeInfo time{};

    // Log.
    static constexpr int kLogCapacity = 1 << 16;
    CallbackRecord log[kLogCapacity];
    std::atomic<int> logCount{0};
    std::atomic<int> counts[64] = {}; // by opcode, opcodes >= 63 share the last slot
};

extern HostState gHost;

// Marks the calling thread as the host's audio thread (for the log).
void markAudioThread(bool on) noexcept;
bool onAudioThread() noexcept;

VstIntPtr hostCallback(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                       float opt);

const char* hostOpcodeName(VstInt32 opcode) noexcept;

// Prints the stored log lines (all, or only the per-opcode totals).
void printCallbackLog(std::FILE* out, bool everyCall);

// Sets the transport for a block starting at samplePos: playing at 120 bpm
// in 4/4, with tempo, musical position, bar start and time signature valid.
void advanceTransport(double samplePos, double sampleRate, bool firstBlock) noexcept;

} // namespace mpchost
