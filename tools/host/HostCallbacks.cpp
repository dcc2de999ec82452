/*
 * Answers the plug-in's calls to the host, records each one, and keeps the transport that the
 * plug-in can ask for. Everything goes through gHost: its settings choose the answers,
 * advanceTransport fills the time record before a block, and the log is printed at the end from
 * the same state. Two thread-local flags tell the audio thread from the others and mark a call
 * made from within a callback.
 */
#include "tools/host/HostCallbacks.h"

#include <cmath>

namespace mpchost {

HostState gHost;

namespace {
thread_local bool tAudioThread = false;
thread_local bool tInReentry = false;
} // namespace

// Affects the calling thread alone, so the audio thread has to call it itself.
void markAudioThread(bool on) noexcept {
    tAudioThread = on;
}

bool onAudioThread() noexcept {
    return tAudioThread;
}

const char* hostOpcodeName(VstInt32 opcode) noexcept {
    switch (opcode) {
    case audioMasterAutomate:
        return "audioMasterAutomate";
    case audioMasterVersion:
        return "audioMasterVersion";
    case 2:
        return "audioMasterCurrentId";
    case 3:
        return "audioMasterIdle";
    case audioMasterGetTime:
        return "audioMasterGetTime";
    case 8:
        return "audioMasterProcessEvents";
    case 15:
        return "audioMasterSizeWindow";
    case audioMasterGetSampleRate:
        return "audioMasterGetSampleRate";
    case audioMasterGetBlockSize:
        return "audioMasterGetBlockSize";
    case 23:
        return "audioMasterGetCurrentProcessLevel";
    case 32:
        return "audioMasterGetVendorString";
    case 33:
        return "audioMasterGetProductString";
    case 37:
        return "audioMasterCanDo";
    case audioMasterUpdateDisplay:
        return "audioMasterUpdateDisplay";
    case 43:
        return "audioMasterBeginEdit";
    case 44:
        return "audioMasterEndEdit";
    default:
        return "other";
    }
}

VstIntPtr hostCallback(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* /*ptr*/,
                       float opt) {
    // The atomic increment gives each call a slot of its own, so two threads do not write the same
    // record. The count runs on past the capacity, which is how the number of lost calls is known
    // later.
    int slot = gHost.logCount.fetch_add(1, std::memory_order_relaxed);
    if (slot < HostState::kLogCapacity) gHost.log[slot] = {effect, opcode, index, value, opt, tAudioThread};
    // Negative opcodes share slot 63 too: -1 and 70 both land there, 62 has its own.
    gHost.counts[opcode >= 0 && opcode < 63 ? opcode : 63].fetch_add(1, std::memory_order_relaxed);

    switch (opcode) {
    case audioMasterVersion:
        return gHost.versionAnswer;
    case audioMasterGetTime:
        // Hands out the address of the shared record, not a copy, so the next advanceTransport
        // changes what the plug-in sees through it.
        return gHost.answerTime ? reinterpret_cast<VstIntPtr>(&gHost.time) : 0;
    case audioMasterGetSampleRate:
        return gHost.sampleRateAnswer;
    case audioMasterGetBlockSize:
        return gHost.blockSizeAnswer;
    case audioMasterAutomate:
    case audioMasterUpdateDisplay:
        // The exchange comes last, so a call on the audio thread or without an effect does not use
        // up the single re-entry.
        if (gHost.reenterSampleRate && effect && !tAudioThread && !tInReentry &&
            !gHost.reentered.exchange(true)) {
            tInReentry = true;
            effect->dispatcher(effect, effSetSampleRate, 0, 0, nullptr, gHost.reenterRate);
            tInReentry = false;
        }
        return 1;
    default:
        return 0;
    }
}

// Call it once the plug-in has stopped calling back: a slot is counted before its record is
// filled, and the records are plain memory.
void printCallbackLog(std::FILE* out, bool everyCall) {
    int n = gHost.logCount.load();
    if (everyCall) {
        for (int i = 0; i < n && i < HostState::kLogCapacity; ++i) {
            const CallbackRecord& r = gHost.log[i];
            std::fprintf(out, "callback %s(%d) index %d value %lld opt %g%s%s\n", hostOpcodeName(r.opcode),
                         r.opcode, r.index, static_cast<long long>(r.value), static_cast<double>(r.opt),
                         r.effect ? "" : " effect null", r.onAudioThread ? " [audio thread]" : "");
        }
        if (n > HostState::kLogCapacity)
            std::fprintf(out, "callback log: %d calls not stored\n", n - HostState::kLogCapacity);
    }
    // The totals come from the counters, so they stay complete even when the log has overflowed.
    for (int op = 0; op < 64; ++op) {
        int c = gHost.counts[op].load();
        if (c) std::fprintf(out, "callbacks %s(%d%s): %d\n", hostOpcodeName(op), op, op == 63 ? "+" : "", c);
    }
}

void advanceTransport(double samplePos, double sampleRate, bool firstBlock) noexcept {
    VstTimeInfo& t = gHost.time;
    constexpr double kTempo = 120.0;
    t.samplePos = samplePos;
    t.sampleRate = sampleRate;
    t.nanoSeconds = samplePos / sampleRate * 1e9;
    t.tempo = kTempo;
    // At 48000 Hz, sample 108000 is 2.25 s, which at 120 bpm is quarter note 4.5; the bar then
    // starts at floor(4.5 / 4) * 4 = 4.
    t.ppqPos = samplePos / sampleRate * kTempo / 60.0;
    t.barStartPos = std::floor(t.ppqPos / 4.0) * 4.0;
    t.cycleStartPos = 0.0;
    t.cycleEndPos = 0.0;
    t.timeSigNumerator = 4;
    t.timeSigDenominator = 4;
    t.flags = kVstTransportPlaying | kVstNanosValid | kVstPpqPosValid | kVstTempoValid | kVstBarsValid |
              kVstTimeSigValid | (firstBlock ? kVstTransportChanged : 0);
}

} // namespace mpchost
