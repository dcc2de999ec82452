#pragma once

// The project's own declarations of the VST 2.4 binary interface: the records a
// host and a plug-in exchange, the opcode numbers and the flag bits this
// plug-in and the project's host use, and the entry point's signature. Only
// what the shell's adapter and the tools need is declared here.
//
// The layouts are the host's ABI: every size and field offset is checked at
// compile time below, for the 64-bit and the 32-bit pointer size, so that a
// layout slip on an ARM target fails the build instead of corrupting memory.
// Pure declarations: nothing here allocates or runs.

#include <cstddef>
#include <cstdint>

using VstInt16 = std::int16_t;
using VstInt32 = std::int32_t;
using VstIntPtr = std::intptr_t;

struct AEffect;

// Host callback: (effect, opcode, index, value, pointer, opt) -> answer.
using audioMasterCallback = VstIntPtr (*)(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value,
                                          void* ptr, float opt);
using AEffectDispatcherProc = VstIntPtr (*)(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value,
                                            void* ptr, float opt);
using AEffectProcessProc = void (*)(AEffect* effect, float** inputs, float** outputs, VstInt32 sampleFrames);
using AEffectProcessDoubleProc = void (*)(AEffect* effect, double** inputs, double** outputs,
                                          VstInt32 sampleFrames);
using AEffectSetParameterProc = void (*)(AEffect* effect, VstInt32 index, float parameter);
using AEffectGetParameterProc = float (*)(AEffect* effect, VstInt32 index);

// Four characters packed first character highest ('VstP', 'MPcs').
constexpr VstInt32 vstFourCC(char a, char b, char c, char d) noexcept {
    return static_cast<VstInt32>((static_cast<std::uint32_t>(static_cast<unsigned char>(a)) << 24) |
                                 (static_cast<std::uint32_t>(static_cast<unsigned char>(b)) << 16) |
                                 (static_cast<std::uint32_t>(static_cast<unsigned char>(c)) << 8) |
                                 static_cast<std::uint32_t>(static_cast<unsigned char>(d)));
}

inline constexpr VstInt32 kEffectMagic = vstFourCC('V', 's', 't', 'P');
static_assert(kEffectMagic == 0x56737450);

// The effect record: one per plug-in instance, allocated by the plug-in.
struct AEffect {
    VstInt32 magic;
    AEffectDispatcherProc dispatcher;
    AEffectProcessProc process; // old accumulating call; null here
    AEffectSetParameterProc setParameter;
    AEffectGetParameterProc getParameter;
    VstInt32 numPrograms;
    VstInt32 numParams;
    VstInt32 numInputs;
    VstInt32 numOutputs;
    VstInt32 flags;
    VstIntPtr resvd1;
    VstIntPtr resvd2;
    VstInt32 initialDelay; // sample frames
    VstInt32 realQualities;
    VstInt32 offQualities;
    float ioRatio;
    void* object; // the plug-in's own object
    void* user;   // free for the host
    VstInt32 uniqueID;
    VstInt32 version;
    AEffectProcessProc processReplacing;
    AEffectProcessDoubleProc processDoubleReplacing;
    char future[56];
};

// The plug-in's entry point, exported with C linkage by the plug-in library.
extern "C" AEffect* VSTPluginMain(audioMasterCallback host);
using VstPluginMainProc = AEffect* (*)(audioMasterCallback host);

// effFlags of AEffect::flags.
enum : VstInt32 {
    effFlagsHasEditor = 1 << 0,
    effFlagsCanReplacing = 1 << 4,
    effFlagsProgramChunks = 1 << 5,
    effFlagsIsSynth = 1 << 8,
    effFlagsNoSoundInStop = 1 << 9,
    effFlagsCanDoubleReplacing = 1 << 12,
};

// Dispatcher opcodes (host to plug-in).
enum : VstInt32 {
    effOpen = 0,
    effClose = 1,
    effSetProgram = 2,
    effGetProgram = 3,
    effSetProgramName = 4,
    effGetProgramName = 5,
    effGetParamLabel = 6,
    effGetParamDisplay = 7,
    effGetParamName = 8,
    effSetSampleRate = 10,
    effSetBlockSize = 11,
    effMainsChanged = 12,
    effEditGetRect = 13,
    effEditOpen = 14,
    effEditClose = 15,
    effEditIdle = 19,
    effIdentify = 22,
    effGetChunk = 23,
    effSetChunk = 24,
    effProcessEvents = 25,
    effCanBeAutomated = 26,
    effString2Parameter = 27,
    effGetProgramNameIndexed = 29,
    effGetInputProperties = 33,
    effGetOutputProperties = 34,
    effGetPlugCategory = 35,
    effSetBypass = 44,
    effGetEffectName = 45,
    effGetVendorString = 47,
    effGetProductString = 48,
    effGetVendorVersion = 49,
    effVendorSpecific = 50,
    effCanDo = 51,
    effGetTailSize = 52,
    effGetParameterProperties = 56,
    effGetVstVersion = 58,
    effSetProcessPrecision = 77,
    effGetNumMidiInputChannels = 78,
    effGetNumMidiOutputChannels = 79,
};

// Host callback opcodes (plug-in to host).
enum : VstInt32 {
    audioMasterAutomate = 0,
    audioMasterVersion = 1,
    audioMasterGetTime = 7,
    audioMasterGetSampleRate = 16,
    audioMasterGetBlockSize = 17,
    audioMasterUpdateDisplay = 42,
};

inline constexpr VstInt32 kVstVersion = 2400;

// effGetPlugCategory answers.
enum : VstInt32 {
    kPlugCategUnknown = 0,
    kPlugCategEffect = 1,
    kPlugCategSynth = 2,
};

// effSetProcessPrecision values.
enum : VstInt32 {
    kVstProcessPrecision32 = 0,
    kVstProcessPrecision64 = 1,
};

// Events handed in by effProcessEvents.
enum : VstInt32 {
    kVstMidiType = 1,
    kVstSysExType = 6,
};

// Any event: the common head, then type-specific bytes.
struct VstEvent {
    VstInt32 type;
    VstInt32 byteSize;
    VstInt32 deltaFrames; // sample frames from the start of the next block
    VstInt32 flags;
    char data[16];
};

struct VstMidiEvent {
    VstInt32 type; // kVstMidiType
    VstInt32 byteSize;
    VstInt32 deltaFrames;
    VstInt32 flags;
    VstInt32 noteLength;
    VstInt32 noteOffset;
    char midiData[4]; // bytes 0..2: status, data 1, data 2
    char detune;
    char noteOffVelocity;
    char reserved1;
    char reserved2;
};

// A list of event pointers; hosts allocate it larger than declared, with
// numEvents pointers in events[].
struct VstEvents {
    VstInt32 numEvents;
    VstIntPtr reserved;
    VstEvent* events[2];
};

// Bytes for a VstEvents list with room for count event pointers beyond the
// two it declares.
constexpr std::size_t vstEventsBytes(std::size_t count) noexcept {
    return sizeof(VstEvents) + count * sizeof(VstEvent*); // NOLINT(bugprone-sizeof-expression): pointers
}

// A MIDI event of up to three bytes, deltaFrames into the block; every other
// field 0.
constexpr VstMidiEvent vstMidiEvent(VstInt32 deltaFrames, int status, int data1 = 0, int data2 = 0) noexcept {
    VstMidiEvent e{};
    e.type = kVstMidiType;
    e.byteSize = sizeof(VstMidiEvent);
    e.deltaFrames = deltaFrames;
    e.midiData[0] = static_cast<char>(status);
    e.midiData[1] = static_cast<char>(data1);
    e.midiData[2] = static_cast<char>(data2);
    return e;
}

// Transport and time information (audioMasterGetTime's answer).
enum : VstInt32 {
    kVstTransportChanged = 1 << 0,
    kVstTransportPlaying = 1 << 1,
    kVstTransportCycleActive = 1 << 2,
    kVstTransportRecording = 1 << 3,
    kVstNanosValid = 1 << 8,
    kVstPpqPosValid = 1 << 9,
    kVstTempoValid = 1 << 10,
    kVstBarsValid = 1 << 11,
    kVstCyclePosValid = 1 << 12,
    kVstTimeSigValid = 1 << 13,
    kVstSmpteValid = 1 << 14,
    kVstClockValid = 1 << 15,
};

struct VstTimeInfo {
    double samplePos;     // sample frames since the start of the song
    double sampleRate;    // Hz
    double nanoSeconds;   // system time
    double ppqPos;        // quarter notes
    double tempo;         // beats per minute
    double barStartPos;   // quarter notes
    double cycleStartPos; // quarter notes
    double cycleEndPos;   // quarter notes
    VstInt32 timeSigNumerator;
    VstInt32 timeSigDenominator;
    VstInt32 smpteOffset;
    VstInt32 smpteFrameRate;
    VstInt32 samplesToNextClock;
    VstInt32 flags;
};

// Pin properties (effGetInputProperties, effGetOutputProperties).
enum : VstInt32 {
    kVstPinIsActive = 1 << 0,
    kVstPinIsStereo = 1 << 1,
    kVstPinUseSpeaker = 1 << 2,
};

struct VstPinProperties {
    char label[64];
    VstInt32 flags;
    VstInt32 arrangementType;
    char shortLabel[8];
    char future[48];
};

// Parameter properties (effGetParameterProperties).
enum : VstInt32 {
    kVstParameterIsSwitch = 1 << 0,
    kVstParameterUsesIntegerMinMax = 1 << 1,
    kVstParameterUsesFloatStep = 1 << 2,
    kVstParameterUsesIntStep = 1 << 3,
};

struct VstParameterProperties {
    float stepFloat;
    float smallStepFloat;
    float largeStepFloat;
    char label[64];
    VstInt32 flags;
    VstInt32 minInteger;
    VstInt32 maxInteger;
    VstInt32 stepInteger;
    VstInt32 largeStepInteger;
    char shortLabel[8];
    VstInt16 displayIndex;
    VstInt16 category;
    VstInt16 numParametersInCategory;
    VstInt16 reserved;
    char categoryLabel[24];
    char future[16];
};

// ABI checks. P64 picks the layout of 64-bit pointers, else the 32-bit one.
namespace vst_abi {
inline constexpr bool kP64 = sizeof(void*) == 8;
constexpr std::size_t pick(std::size_t at64, std::size_t at32) noexcept {
    return kP64 ? at64 : at32;
}
} // namespace vst_abi

static_assert(sizeof(void*) == 8 || sizeof(void*) == 4, "only 32- and 64-bit pointers are supported");
static_assert(sizeof(VstIntPtr) == sizeof(void*));

static_assert(sizeof(AEffect) == vst_abi::pick(192, 144));
static_assert(offsetof(AEffect, magic) == 0);
static_assert(offsetof(AEffect, dispatcher) == vst_abi::pick(8, 4));
static_assert(offsetof(AEffect, process) == vst_abi::pick(16, 8));
static_assert(offsetof(AEffect, setParameter) == vst_abi::pick(24, 12));
static_assert(offsetof(AEffect, getParameter) == vst_abi::pick(32, 16));
static_assert(offsetof(AEffect, numPrograms) == vst_abi::pick(40, 20));
static_assert(offsetof(AEffect, numParams) == vst_abi::pick(44, 24));
static_assert(offsetof(AEffect, numInputs) == vst_abi::pick(48, 28));
static_assert(offsetof(AEffect, numOutputs) == vst_abi::pick(52, 32));
static_assert(offsetof(AEffect, flags) == vst_abi::pick(56, 36));
static_assert(offsetof(AEffect, resvd1) == vst_abi::pick(64, 40));
static_assert(offsetof(AEffect, resvd2) == vst_abi::pick(72, 44));
static_assert(offsetof(AEffect, initialDelay) == vst_abi::pick(80, 48));
static_assert(offsetof(AEffect, realQualities) == vst_abi::pick(84, 52));
static_assert(offsetof(AEffect, offQualities) == vst_abi::pick(88, 56));
static_assert(offsetof(AEffect, ioRatio) == vst_abi::pick(92, 60));
static_assert(offsetof(AEffect, object) == vst_abi::pick(96, 64));
static_assert(offsetof(AEffect, user) == vst_abi::pick(104, 68));
static_assert(offsetof(AEffect, uniqueID) == vst_abi::pick(112, 72));
static_assert(offsetof(AEffect, version) == vst_abi::pick(116, 76));
static_assert(offsetof(AEffect, processReplacing) == vst_abi::pick(120, 80));
static_assert(offsetof(AEffect, processDoubleReplacing) == vst_abi::pick(128, 84));
static_assert(offsetof(AEffect, future) == vst_abi::pick(136, 88));

static_assert(sizeof(VstPinProperties) == 128);
static_assert(offsetof(VstPinProperties, label) == 0);
static_assert(offsetof(VstPinProperties, flags) == 64);
static_assert(offsetof(VstPinProperties, arrangementType) == 68);
static_assert(offsetof(VstPinProperties, shortLabel) == 72);
static_assert(offsetof(VstPinProperties, future) == 80);

static_assert(sizeof(VstParameterProperties) == 152);
static_assert(offsetof(VstParameterProperties, stepFloat) == 0);
static_assert(offsetof(VstParameterProperties, smallStepFloat) == 4);
static_assert(offsetof(VstParameterProperties, largeStepFloat) == 8);
static_assert(offsetof(VstParameterProperties, label) == 12);
static_assert(offsetof(VstParameterProperties, flags) == 76);
static_assert(offsetof(VstParameterProperties, minInteger) == 80);
static_assert(offsetof(VstParameterProperties, maxInteger) == 84);
static_assert(offsetof(VstParameterProperties, stepInteger) == 88);
static_assert(offsetof(VstParameterProperties, largeStepInteger) == 92);
static_assert(offsetof(VstParameterProperties, shortLabel) == 96);
static_assert(offsetof(VstParameterProperties, displayIndex) == 104);
static_assert(offsetof(VstParameterProperties, category) == 106);
static_assert(offsetof(VstParameterProperties, numParametersInCategory) == 108);
static_assert(offsetof(VstParameterProperties, reserved) == 110);
static_assert(offsetof(VstParameterProperties, categoryLabel) == 112);
static_assert(offsetof(VstParameterProperties, future) == 136);

static_assert(sizeof(VstEvent) == 32);
static_assert(sizeof(VstMidiEvent) == 32);
static_assert(offsetof(VstMidiEvent, type) == 0);
static_assert(offsetof(VstMidiEvent, byteSize) == 4);
static_assert(offsetof(VstMidiEvent, deltaFrames) == 8);
static_assert(offsetof(VstMidiEvent, flags) == 12);
static_assert(offsetof(VstMidiEvent, noteLength) == 16);
static_assert(offsetof(VstMidiEvent, noteOffset) == 20);
static_assert(offsetof(VstMidiEvent, midiData) == 24);
static_assert(offsetof(VstMidiEvent, detune) == 28);
static_assert(offsetof(VstMidiEvent, noteOffVelocity) == 29);

static_assert(offsetof(VstEvents, numEvents) == 0);
static_assert(offsetof(VstEvents, reserved) == vst_abi::pick(8, 4));
static_assert(offsetof(VstEvents, events) == vst_abi::pick(16, 8));

static_assert(sizeof(VstTimeInfo) == 88);
static_assert(offsetof(VstTimeInfo, samplePos) == 0);
static_assert(offsetof(VstTimeInfo, sampleRate) == 8);
static_assert(offsetof(VstTimeInfo, nanoSeconds) == 16);
static_assert(offsetof(VstTimeInfo, ppqPos) == 24);
static_assert(offsetof(VstTimeInfo, tempo) == 32);
static_assert(offsetof(VstTimeInfo, barStartPos) == 40);
static_assert(offsetof(VstTimeInfo, cycleStartPos) == 48);
static_assert(offsetof(VstTimeInfo, cycleEndPos) == 56);
static_assert(offsetof(VstTimeInfo, timeSigNumerator) == 64);
static_assert(offsetof(VstTimeInfo, timeSigDenominator) == 68);
static_assert(offsetof(VstTimeInfo, flags) == 84);
