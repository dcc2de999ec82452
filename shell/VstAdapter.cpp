/*
 * Translates VST 2 host calls into calls on one Plugin and its answers back into host buffers and
 * return values. createEffect fills the record with pointers to the file-local callbacks; from
 * then on a host call enters through one of these, which recovers the plug-in with pluginOf and
 * passes the request on. Opcodes run through vstDispatcher into the switch in dispatch, which
 * calls the plug-in directly or goes through a helper that fills a host structure or parses a
 * text. Parameter indices have to pass validParam before params() is subscripted, because the
 * subscripts themselves check nothing. effClose destroys plug-in and record together, so it has to
 * be the last call on a record.
 */
#include "shell/VstAdapter.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace mpc {
namespace {

constexpr VstInt32 kHostSdkIndex = vstFourCC('M', 'P', 'c', 's');
constexpr VstInt32 kMpeSettingsIndex = vstFourCC('M', 'P', 'E', 's');
// Pins the byte order of the packing: the first character lands in the highest byte, so 'M' (0x4D)
// leads both values. A host compares the whole number, so another order would make the vendor
// calls miss.
static_assert(kHostSdkIndex == 0x4D506373 && kMpeSettingsIndex == 0x4D504573);

// Copy at most maxChars characters of a NUL-terminated source, then a NUL: at
// most maxChars + 1 bytes are written. A null source writes an empty text.
void copyText(void* destination, const char* source, int maxChars) noexcept {
    if (destination == nullptr) return;
    char* out = static_cast<char*>(destination);
    int n = 0;
    if (source != nullptr)
        for (; n < maxChars && source[n] != '\0'; ++n)
            out[n] = source[n];
    // n is at most maxChars here, so the terminator lands on byte maxChars + 1 at the latest: a
    // limit of 23 fills no more than 24 bytes.
    out[n] = '\0';
}

// A float truncated toward zero into int32, saturated (not-a-number gives 0).
VstInt32 truncateToInt(float x) noexcept {
    // Not-a-number fails both range tests below and would reach the cast, which is undefined for
    // it.
    if (!(x == x)) return 0;
    // 2147483520 is the largest float below 2^31; the next one up is 2^31 itself, which an int32
    // cannot hold. Testing here keeps the final cast within range.
    if (x >= 2147483520.0f) return INT32_MAX;
    if (x <= -2147483648.0f) return INT32_MIN;
    return static_cast<VstInt32>(x);
}

bool validParam(const Plugin& p, VstInt32 index) noexcept {
    return index >= 0 && index < p.numParameters();
}

VstIntPtr fillPinProperties(void* ptr, VstInt32 index, VstInt32 channels, const char* prefix) noexcept {
    // Also refuses each index when channels is 0, so a plug-in without inputs reports no input
    // pin.
    if (ptr == nullptr || index < 0 || index >= channels) return 0;
    auto* pin = static_cast<VstPinProperties*>(ptr);
    std::memset(pin, 0, sizeof *pin);
    char text[32];
    // Pins count from 0 but their labels from 1: index 0 with prefix "In" gives "In 1" here and
    // "In1" as the short label.
    std::snprintf(text, sizeof text, "%s %d", prefix, index + 1);
    copyText(pin->label, text, static_cast<int>(sizeof pin->label) - 1);
    std::snprintf(text, sizeof text, "%s%d", prefix, index + 1);
    copyText(pin->shortLabel, text, static_cast<int>(sizeof pin->shortLabel) - 1);
    pin->flags = kVstPinIsActive;
    // Marks the first pin of each complete pair. With 3 channels, pin 0 is flagged, pin 1 is not
    // because it is odd, and pin 2 is not because it has no partner (2 + 1 < 3 is false).
    if (index % 2 == 0 && index + 1 < channels) pin->flags |= kVstPinIsStereo;
    pin->arrangementType = 0;
    return 1;
}

// The caller has already checked ptr and the index. The structure is cleared first, so a Float
// parameter, which sets nothing in the switch, reports no flags and no integer range.
VstIntPtr fillParameterProperties(const ParamInfo& info, void* ptr) noexcept {
    auto* props = static_cast<VstParameterProperties*>(ptr);
    std::memset(props, 0, sizeof *props);
    copyText(props->label, info.name.c_str(), static_cast<int>(sizeof props->label) - 1);
    copyText(props->shortLabel, info.name.c_str(), static_cast<int>(sizeof props->shortLabel) - 1);
    switch (info.kind) {
    case ParamKind::Bool:
        props->flags = kVstParameterIsSwitch;
        break;
    case ParamKind::Int:
    case ParamKind::Choice:
        props->flags = kVstParameterUsesIntegerMinMax | kVstParameterUsesIntStep;
        props->minInteger = truncateToInt(info.min);
        props->maxInteger = truncateToInt(info.max);
        props->stepInteger = 1;
        props->largeStepInteger = 1;
        break;
    case ParamKind::Float:
    default:
        break;
    }
    return 1;
}

// effString2Parameter: 1 when a value was set. Number texts go through strtod
// in the process's numeric locale; a text that reads as not-a-number, an
// infinity or beyond the float range sets nothing.
VstIntPtr string2Parameter(Plugin& plugin, VstInt32 index, const char* text) {
    // Relies on dispatch having checked the index and that text is not null.
    const ParamInfo& info = plugin.params()[static_cast<std::size_t>(index)];
    // A Bool text other than the four spellings falls through to the number parser, so "1" works
    // as well as "on". A Choice never gets there: its text has to equal an entry exactly, and "2"
    // is not taken as a position.
    if (info.kind == ParamKind::Bool) {
        if (std::strcmp(text, "on") == 0 || std::strcmp(text, "On") == 0) {
            plugin.setParameterPlain(index, 1.0f);
            return 1;
        }
        if (std::strcmp(text, "Off") == 0 || std::strcmp(text, "off") == 0) {
            plugin.setParameterPlain(index, 0.0f);
            return 1;
        }
    } else if (info.kind == ParamKind::Choice) {
        for (std::size_t i = 0; i < info.choices.size(); ++i) {
            if (info.choices[i] == text) {
                plugin.setParameterPlain(index, static_cast<float>(i));
                return 1;
            }
        }
        return 0;
    }
    char* end = nullptr;
    const double number = std::strtod(text, &end);
    // strtod leaves end at the start when it could read no number. Text after a number is ignored,
    // so "440 Hz" sets 440.
    if (end == text) return 0;
    // Checked while still a double: "1e39" is finite there but beyond FLT_MAX, and narrowing it to
    // float would be undefined.
    if (!std::isfinite(number) || std::fabs(number) > static_cast<double>(FLT_MAX)) return 0;
    plugin.setParameterPlain(index, static_cast<float>(number));
    return 1;
}

VstIntPtr canDo(const Plugin& p, const char* text) noexcept {
    const bool receives = p.isInstrument || p.acceptsMidi;
    struct Answer {
        const char* capability;
        VstIntPtr answer;
    };
    // Answers follow the VST convention: 1 is yes, -1 is no and 0 is don't know, which is also
    // what an unlisted text gets. Matching is exact and case-sensitive.
    const Answer answers[] = {
        {"receiveVstEvents", receives ? 1 : -1},
        {"receiveVstMidiEvent", receives ? 1 : -1},
        {"sendVstEvents", p.sendsMidi ? 1 : -1},
        {"sendVstMidiEvent", p.sendsMidi ? 1 : -1},
        {"receiveVstTimeInfo", 1},
        {"MPE", 0},            // no MPE parameter
        {"mpcMPESettings", 0}, // no MPE settings either
        {"bypass", -1},
        {"offline", -1},
    };
    for (const Answer& a : answers)
        if (std::strcmp(text, a.capability) == 0) return a.answer;
    return 0;
}

VstIntPtr dispatch(AEffect* effect, Plugin& p, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                   float opt) {
    switch (opcode) {
    case effClose:
        // p is the object that effect->object points to, so neither may be touched after these two
        // deletes; the return value, and vstDispatcher after it, use neither.
        delete &p;
        delete effect;
        return 0;
    case effSetProgram:
        p.setProgram(static_cast<VstInt32>(value));
        return 0;
    case effGetProgram:
        return p.currentProgram.load(std::memory_order_relaxed);
    case effGetProgramName: {
        if (ptr == nullptr) return 0;
        const VstInt32 current = p.currentProgram.load(std::memory_order_relaxed);
        const VstInt32 count = static_cast<VstInt32>(p.programs().size());
        // An empty program list is shown to the host as one program called "Default", matching the
        // count of 1 that createEffect puts in the record.
        if (count == 0)
            copyText(ptr, "Default", kProgramNameChars);
        else if (current < 0 || current >= count)
            copyText(ptr, "", kProgramNameChars);
        else
            copyText(ptr, p.programs()[static_cast<std::size_t>(current)].name.c_str(), kProgramNameChars);
        return 0;
    }
    case effGetParamLabel:
        if (validParam(p, index) && ptr != nullptr)
            copyText(ptr, p.params()[static_cast<std::size_t>(index)].unit.c_str(), kParamTextChars);
        return 0;
    case effGetParamDisplay:
        if (validParam(p, index)) {
            const std::string text = p.parameterDisplay(index);
            if (ptr != nullptr) copyText(ptr, text.c_str(), kParamTextChars);
        }
        return 0;
    case effGetParamName:
        if (validParam(p, index) && ptr != nullptr)
            copyText(ptr, p.params()[static_cast<std::size_t>(index)].name.c_str(), kParamTextChars);
        return 0;
    case effSetSampleRate:
        // This and the block size only mark the plug-in unprepared; the preparing itself waits for
        // the next resume or processed block.
        p.setSampleRate(static_cast<double>(opt));
        return 0;
    case effSetBlockSize:
        p.setMaxBlockSize(static_cast<VstInt32>(value));
        return 0;
    case effMainsChanged:
        // Only switching on does work. Switching off (value 0) leaves the plug-in as it is, and
        // the next resume resets it anyway.
        if (value != 0) p.resume();
        return 0;
    case effGetChunk: {
        if (ptr == nullptr) return 0;
        // The host gets the address of the bytes, not a copy, and their count as the return value.
        const std::vector<std::uint8_t>& chunk = p.getChunk();
        *static_cast<void**>(ptr) = const_cast<std::uint8_t*>(chunk.data());
        return static_cast<VstIntPtr>(chunk.size());
    }
    case effSetChunk:
        // Without this test the cast to size_t would turn -1 into an enormous length.
        if (value < 0) return 0; // a negative byte count is no chunk
        return p.setChunk(ptr, static_cast<std::size_t>(value)) ? 1 : 0;
    case effProcessEvents:
        // The events only wait in the plug-in's queue; the next processBlock sorts, renders and
        // clears them. The answer is 1 even when the list is empty or the queue is full.
        p.queueMidiEvents(static_cast<const VstEvents*>(ptr));
        return 1;
    case effCanBeAutomated:
        return validParam(p, index) && p.params()[static_cast<std::size_t>(index)].automatable ? 1 : 0;
    case effString2Parameter:
        if (!validParam(p, index) || ptr == nullptr) return 0;
        return string2Parameter(p, index, static_cast<const char*>(ptr));
    case effGetProgramNameIndexed: {
        if (index < 0) return 0;
        const VstInt32 count = static_cast<VstInt32>(p.programs().size());
        if (count == 0) {
            // With no programs only index 0 exists, in step with the single "Default" program.
            if (index != 0) return 0;
            copyText(ptr, "Default", kProgramNameChars);
            return 1;
        }
        if (index >= count) return 0;
        copyText(ptr, p.programs()[static_cast<std::size_t>(index)].name.c_str(), kProgramNameChars);
        return 1;
    }
    case effGetInputProperties:
        return fillPinProperties(ptr, index, p.numInputs, "In");
    case effGetOutputProperties:
        return fillPinProperties(ptr, index, p.numOutputs, "Out");
    case effGetPlugCategory:
        return p.isInstrument ? kPlugCategSynth : kPlugCategEffect;
    case effGetEffectName:
        copyText(ptr, p.name, kEffectNameChars);
        return 1;
    case effGetVendorString:
        copyText(ptr, p.vendor, kVendorProductChars);
        return 1;
    case effGetProductString:
        copyText(ptr, p.name, kVendorProductChars);
        return 1;
    case effGetVendorVersion:
        return p.version;
    case effVendorSpecific:
        if (index == kHostSdkIndex) return p.hostSdkCall(static_cast<VstInt32>(value), ptr);
        if (index == kMpeSettingsIndex) return p.mpeSettingsCall(static_cast<VstInt32>(value), ptr);
        return 0;
    case effCanDo:
        return ptr != nullptr ? canDo(p, static_cast<const char*>(ptr)) : 0;
    case effGetTailSize:
        return p.tailSize;
    case effGetParameterProperties:
        if (!validParam(p, index) || ptr == nullptr) return 0;
        return fillParameterProperties(p.params()[static_cast<std::size_t>(index)], ptr);
    case effGetVstVersion:
        return kVstVersion;
    case effSetProcessPrecision:
        // Only 32-bit processing is accepted, in agreement with the null processDoubleReplacing in
        // the record.
        return value == kVstProcessPrecision32 ? 1 : 0;
    case effGetNumMidiInputChannels:
        return p.isInstrument || p.acceptsMidi ? 16 : 0;
    case effGetNumMidiOutputChannels:
        return p.sendsMidi ? 16 : 0;
    default:
        // effOpen, the editor calls, offline processing, bypass and the rest.
        return 0;
    }
}

VstIntPtr vstDispatcher(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                        float opt) {
    Plugin* plugin = pluginOf(effect);
    if (plugin == nullptr) return 0;
    try {
        return dispatch(effect, *plugin, opcode, index, value, ptr, opt);
    } catch (...) {
        // An exception must not unwind into the host, so a request that throws answers 0, the same
        // as an unsupported opcode.
        return 0;
    }
}

void vstSetParameter(AEffect* effect, VstInt32 index, float value) {
    Plugin* plugin = pluginOf(effect);
    if (plugin == nullptr || !validParam(*plugin, index)) return;
    if (!std::isfinite(value)) return; // clamping would keep a not-a-number
    try {
        // Stored before the notification, so parameterChanged receives the plain value read back
        // from the cell rather than the host's raw number. The host is not told, since the change
        // came from it.
        plugin->storeNormalized(index, value);
        plugin->parameterChanged(index, plugin->getPlain(index));
    } catch (...) {
    }
}

float vstGetParameter(AEffect* effect, VstInt32 index) {
    const Plugin* plugin = pluginOf(effect);
    return plugin != nullptr ? plugin->getNormalized(index) : 0.0f;
}

void vstProcessReplacing(AEffect* effect, float** inputs, float** outputs, VstInt32 frames) {
    Plugin* plugin = pluginOf(effect);
    if (plugin == nullptr || frames < 1) return;
    // Needs no try block: processBlock is noexcept and answers its own exceptions with cleared
    // outputs.
    plugin->processBlock(inputs, outputs, frames);
}

} // namespace

Plugin* pluginOf(const AEffect* effect) noexcept {
    return effect != nullptr ? static_cast<Plugin*>(effect->object) : nullptr;
}

AEffect* createEffect(Plugin* plugin, HostCallback host) noexcept {
    if (plugin == nullptr) return nullptr;
    // A throwing new would end the process in this noexcept function; nothrow gives a null that
    // can be handled. The braces zero the fields not assigned below.
    auto* effect = new (std::nothrow) AEffect{};
    if (effect == nullptr) {
        delete plugin;
        return nullptr;
    }
    effect->magic = kEffectMagic;
    effect->dispatcher = vstDispatcher;
    effect->process = nullptr;
    effect->setParameter = vstSetParameter;
    effect->getParameter = vstGetParameter;
    // The counts are copied once and not refreshed in this file, so programs and parameters have
    // to be in place before this call.
    effect->numPrograms = plugin->programs().empty() ? 1 : static_cast<VstInt32>(plugin->programs().size());
    effect->numParams = plugin->numParameters();
    effect->numInputs = plugin->numInputs;
    effect->numOutputs = plugin->numOutputs;
    effect->flags =
        effFlagsCanReplacing | effFlagsProgramChunks | (plugin->isInstrument ? effFlagsIsSynth : 0);
    effect->initialDelay = plugin->initialDelay;
    effect->ioRatio = 1.0f;
    effect->object = plugin;
    effect->user = nullptr;
    effect->uniqueID = static_cast<VstInt32>(plugin->uniqueId);
    effect->version = plugin->version;
    effect->processReplacing = vstProcessReplacing;
    effect->processDoubleReplacing = nullptr;
    // setProgram's messages to the host depend on both of these being set, so selections made
    // before this point stay silent.
    plugin->effect = effect;
    plugin->audioMaster = host;
    return effect;
}

} // namespace mpc
