/*
 * Prints what a plug-in reports about itself to standard output, query by query, and counts the
 * answers that break a limit. Text queries go through text(), which leaves the buffer work to
 * askText() and raises gOverruns on an overrun; the pin loop raises the same counter when an index
 * past the end is answered. main() reads that counter at the end of the run, so the listing itself
 * returns no status. The queries need an instance that is already open, and the loops take their
 * bounds from its effect record.
 */
#include "tools/host/Listing.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "tools/host/PluginLibrary.h"

namespace mpchost {

namespace {

// Goes from the highest byte to the lowest, so 0x41424344 reads "ABCD" and 0x41420044 reads
// "AB?D".
std::string fourCC(VstInt32 id) {
    std::string s;
    for (int shift = 24; shift >= 0; shift -= 8) {
        char c = static_cast<char>((static_cast<std::uint32_t>(id) >> shift) & 0xFF);
        // Bytes from 0x80 up fail this test whether char is signed (negative, below 32) or
        // unsigned (above 126).
        s += (c >= 32 && c < 127) ? c : '?';
    }
    return s;
}

} // namespace

// Answers past the VST 2.4 buffer sizes or past the pins.
int gOverruns = 0;

// The text comes back even after an overrun, since askText() reads into a buffer larger than the
// limits used here. With a limit of 24, a name of 23 characters passes and one of 24 is counted,
// because its NUL is the 25th byte.
std::string text(AEffect* e, VstInt32 opcode, VstInt32 index, std::size_t limit, const char* what) {
    TextAnswer a = askText(e, opcode, index, limit);
    if (a.overrun) {
        ++gOverruns;
        std::printf("TEXT OVERRUN: %s %d wrote past %zu bytes\n", what, index, limit);
    }
    return a.text;
}

// Effect name 32 bytes, vendor and product 64, program names 24 (NUL
// included): the VST 2.4 buffer sizes. Parameter texts: the 32 bytes that
// hosts commonly give.
void printInfo(AEffect* e) {
    // The temporary string lives until the whole printf statement ends, so its c_str() stays valid
    // for the call.
    std::printf("effect name: %s\n", text(e, effGetEffectName, 0, 32, "effect name").c_str());
    std::printf("vendor: %s\n", text(e, effGetVendorString, 0, 64, "vendor").c_str());
    std::printf("product: %s\n", text(e, effGetProductString, 0, 64, "product").c_str());
    std::printf("vendor version: %lld\n", static_cast<long long>(dispatch(e, effGetVendorVersion)));
    std::printf("version: %d\n", e->version);
    std::printf("unique id: '%s' 0x%08X\n", fourCC(e->uniqueID).c_str(), static_cast<unsigned>(e->uniqueID));
    VstIntPtr cat = dispatch(e, effGetPlugCategory);
    std::printf("category: %lld%s\n", static_cast<long long>(cat),
                cat == kPlugCategSynth    ? " (synth)"
                : cat == kPlugCategEffect ? " (effect)"
                                          : "");
    std::printf("flags: 0x%X%s%s%s%s\n", static_cast<unsigned>(e->flags),
                e->flags & effFlagsCanReplacing ? " canReplacing" : "",
                e->flags & effFlagsProgramChunks ? " programChunks" : "",
                e->flags & effFlagsIsSynth ? " isSynth" : "",
                e->flags & effFlagsHasEditor ? " hasEditor" : "");
    std::printf("magic ok: %s\n", e->magic == kEffectMagic ? "yes" : "no");
    std::printf("programs: %d\nparams: %d\ninputs: %d\noutputs: %d\n", e->numPrograms, e->numParams,
                e->numInputs, e->numOutputs);
    std::printf("initial delay: %d\n", e->initialDelay);
    std::printf("processReplacing: %s\nprocessDoubleReplacing: %s\n", e->processReplacing ? "yes" : "no",
                e->processDoubleReplacing ? "yes" : "no");
    std::printf("vst version: %lld\n", static_cast<long long>(dispatch(e, effGetVstVersion)));
    std::printf("tail size: %lld\n", static_cast<long long>(dispatch(e, effGetTailSize)));
    std::printf("midi input channels: %lld\nmidi output channels: %lld\n",
                static_cast<long long>(dispatch(e, effGetNumMidiInputChannels)),
                static_cast<long long>(dispatch(e, effGetNumMidiOutputChannels)));
    std::printf("32-bit precision: %lld\n64-bit precision: %lld\n",
                static_cast<long long>(dispatch(e, effSetProcessPrecision, 0, kVstProcessPrecision32)),
                static_cast<long long>(dispatch(e, effSetProcessPrecision, 0, kVstProcessPrecision64)));
    // Both precision queries above are also settings, and C++ does not fix which argument is
    // evaluated first. Setting 32 bits once more gives a known state whichever ran last.
    dispatch(e, effSetProcessPrecision, 0, kVstProcessPrecision32);
    static const char* const kCanDo[] = {
        "receiveVstEvents",
        "receiveVstMidiEvent",
        "sendVstEvents",
        "sendVstMidiEvent",
        "receiveVstTimeInfo",
        "MPE",
        "mpcMPESettings",
        "bypass",
        "offline",
        "midiProgramNames",
        "sendVstTimeInfo",
        "plugAsChannelInsert",
        "1in2out",
        "0in2out",
        "unknownCapability",
    };
    for (const char* c : kCanDo) {
        // The dispatcher takes a non-const pointer, so the plug-in gets a writable copy and not
        // the literal.
        char buf[64];
        std::snprintf(buf, sizeof buf, "%s", c);
        std::printf("can do %s: %lld\n", c, static_cast<long long>(dispatch(e, effCanDo, 0, 0, buf)));
    }
    for (int dir = 0; dir < 2; ++dir) {
        int n = dir == 0 ? e->numInputs : e->numOutputs;
        // With two inputs, indices 0 and 1 are real pins and 2 is the probe; with none, index 0 is
        // the probe.
        for (int i = 0; i <= n; ++i) { // one past the end must be refused
            VstPinProperties p;
            // A non-zero fill makes fields the plug-in left alone show up as 0x7F7F7F7F instead of
            // passing for plausible zeros.
            std::memset(&p, 0x7f, sizeof p);
            VstIntPtr r = dispatch(e, dir == 0 ? effGetInputProperties : effGetOutputProperties, i, 0, &p);
            if (i == n) {
                std::printf("%s %d: %s\n", dir == 0 ? "input" : "output", i,
                            r ? "ANSWERED PAST THE END" : "refused");
                if (r) ++gOverruns;
                continue;
            }
            // A host reads the record only after a non-zero answer.
            if (r == 0) {
                std::printf("%s %d: refused\n", dir == 0 ? "input" : "output", i);
                continue;
            }
            // The fill contains no NUL, so a label the plug-in did not terminate would let %s read
            // beyond its array.
            p.label[63] = '\0';
            p.shortLabel[7] = '\0';
            std::printf("%s %d: answer %lld label \"%s\" short \"%s\" flags 0x%X arrangement %d\n",
                        dir == 0 ? "input" : "output", i, static_cast<long long>(r), p.label, p.shortLabel,
                        static_cast<unsigned>(p.flags), p.arrangementType);
        }
    }
    for (int i = 0; i < e->numParams; ++i) {
        // Separate statements keep the order name, label, display; as printf arguments the three
        // calls could run in any order.
        std::string name = text(e, effGetParamName, i, 32, "param name");
        std::string label = text(e, effGetParamLabel, i, 32, "param label");
        std::string display = text(e, effGetParamDisplay, i, 32, "param display");
        VstParameterProperties pp;
        std::memset(&pp, 0, sizeof pp);
        VstIntPtr hasProps = dispatch(e, effGetParameterProperties, i, 0, &pp);
        pp.label[63] = '\0';
        std::printf("param %d: name \"%s\" label \"%s\" display \"%s\" value %.6f automatable %lld", i,
                    name.c_str(), label.c_str(), display.c_str(), static_cast<double>(getParameter(e, i)),
                    static_cast<long long>(dispatch(e, effCanBeAutomated, i)));
        // The record was zeroed beforehand, so without this test a refusal would be printed as a
        // real range of 0 to 0.
        if (hasProps)
            std::printf(" props flags 0x%X min %d max %d", static_cast<unsigned>(pp.flags), pp.minInteger,
                        pp.maxInteger);
        std::printf("\n");
    }
    for (int i = 0; i < e->numPrograms; ++i)
        std::printf("program %d: \"%s\"\n", i,
                    text(e, effGetProgramNameIndexed, i, 24, "program name").c_str());
    std::printf("current program: %lld \"%s\"\n", static_cast<long long>(dispatch(e, effGetProgram)),
                text(e, effGetProgramName, 0, 24, "program name").c_str());
    // getChunk() returns an empty vector when the plug-in offers no data, which is listed as 0
    // bytes.
    std::vector<char> chunk = getChunk(e);
    std::printf("chunk: %zu bytes\n", chunk.size());
}

} // namespace mpchost
