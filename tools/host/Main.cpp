// mpchost: the project's own VST 2.4 host. Loads a plug-in library by path
// through VSTPluginMain, prints what a host sees, renders a score to a WAV
// file, replays the call sequences of real hosts, and counts heap calls on
// its audio thread. See usage() below.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tools/host/AllocCounter.h"
#include "tools/host/HostCallbacks.h"
#include "tools/host/PluginLibrary.h"
#include "tools/host/Score.h"
#include "tools/host/Wav.h"

using namespace mpchost;

namespace {

enum Exit { kOk = 0, kUsage = 1, kFailed = 2, kSkipped = 77 };

void usage() {
    std::printf(
        "usage: mpchost PLUGIN.so [options]\n"
        "       mpchost --wav FILE.wav [--expect-sound] [--compare OTHER.wav] [--similar OTHER.wav]\n"
        "                         check a WAV file; --similar: the level of the channels' sum in\n"
        "                         every 0.25 s window within --similar-db (default 1) dB of the\n"
        "                         other file's, windows below -60 dBFS in both skipped\n"
        "Loads a VST 2.4 plug-in as a host does and prints what a host sees (the\n"
        "default), renders a score to a WAV file, or replays a real host's calls.\n"
        "\n"
        "  --info                 print identity, capabilities, pins, parameters and programs\n"
        "  --log-callbacks        print every host callback the plug-in made (totals are always printed)\n"
        "  --score FILE           Standard MIDI File (format 0/1) or text score (below)\n"
        "  --out FILE.wav         write the render, stereo\n"
        "  --format f32|s16       WAV samples: 32-bit float (default) or 16-bit\n"
        "  --rate HZ              sample rate, default 48000\n"
        "  --block N              block size in frames, default 64 (the last block may be shorter)\n"
        "  --length SECONDS       render length, default: score end + tail\n"
        "  --tail SECONDS         time after the last event, default 1\n"
        "  --preroll SECONDS      process this long before the score starts, not recorded (lets a\n"
        "                         program glide settle, as in a host that has been running)\n"
        "  --program N            effSetProgram before the render\n"
        "  --set KEY=VALUE        setParameter with a normalized value; KEY is an index or a name\n"
        "  --set-text KEY=TEXT    effString2Parameter (fails when the plug-in refuses the text)\n"
        "  --program-at S=N       effSetProgram from the host thread between the blocks at S seconds\n"
        "  --set-at S:KEY=VALUE   setParameter from the host thread between the blocks at S seconds\n"
        "  --load-chunk FILE      effSetChunk (bank) before --program and --set\n"
        "  --save-chunk FILE      effGetChunk (bank) after the render\n"
        "  --expect-sound         fail unless the render is finite and not silent (peak > 1e-4)\n"
        "  --compare FILE.wav     fail unless the render equals the file sample for sample\n"
        "  --count-allocs         count heap calls on the audio thread after its first process call\n"
        "  --require-zero-allocs  the same, and fail when there is any (exit 77 where counting is\n"
        "                         unavailable: sanitizer builds)\n"
        "  --replay NAME          replay a host's call sequence, then render the score if given:\n"
        "       ardour-scan      scanner: effGetPlugCategory before effOpen, a second instance\n"
        "                        never opened or closed, the library unloaded right after\n"
        "       ardour-session   DAW: a temporary second instance alive beside the first,\n"
        "                        every value replayed by setParameter while suspended,\n"
        "                        effMainsChanged(1) twice, effSetProgram then effSetChunk while\n"
        "                        resumed, effSetBypass(0), effProcessEvents (even empty) before\n"
        "                        every process call, bank chunks only (also fetched while the\n"
        "                        audio thread runs), 64-byte parameter-name buffers\n"
        "       bare-host        answers version 2, sample rate and block size 0 and no time\n"
        "                        info; processes at rate 0 first; re-enters effSetSampleRate\n"
        "                        from inside the plug-in's first automate/update-display call\n"
        "Exit: 0 done, 1 usage or load error, 2 a check failed, 77 check unavailable.\n"
        "\n%s",
        kScoreTextHelp);
}

struct HostAction {
    std::int64_t frame;
    bool isProgram;
    int index; // program, or parameter
    float value;
};

struct Options {
    std::string plugin;
    bool info = false;
    bool logCallbacks = false;
    std::string scorePath, outPath, loadChunk, saveChunk, comparePath, replay, wavPath, similarPath;
    double similarDb = 1.0;
    WavFormat format = WavFormat::Float32;
    double rate = 48000.0;
    int block = 64;
    double length = -1.0, tail = 1.0, preroll = 0.0;
    int program = -1;
    std::vector<std::pair<std::string, std::string>> sets, setTexts;
    std::vector<std::pair<double, std::string>> programAt, setAt; // resolved later
    bool expectSound = false;
    bool countAllocs = false, requireZeroAllocs = false;
};

bool parseArgs(int argc, char** argv, Options& o) {
    auto needValue = [&](int& i) -> const char* {
        if (i + 1 >= argc) {
            std::fprintf(stderr, "mpchost: %s needs a value\n", argv[i]);
            return nullptr;
        }
        return argv[++i];
    };
    auto split = [](const std::string& s, char sep, std::string& a, std::string& b) {
        std::size_t p = s.find(sep);
        if (p == std::string::npos) return false;
        a = s.substr(0, p);
        b = s.substr(p + 1);
        return true;
    };
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        const char* v = nullptr;
        std::string k, val;
        if (a == "--help" || a == "-h") {
            usage();
            std::exit(kOk);
        } else if (a == "--info") {
            o.info = true;
        } else if (a == "--log-callbacks") {
            o.logCallbacks = true;
        } else if (a == "--expect-sound") {
            o.expectSound = true;
        } else if (a == "--count-allocs") {
            o.countAllocs = true;
        } else if (a == "--require-zero-allocs") {
            o.countAllocs = o.requireZeroAllocs = true;
        } else if (a.rfind("--", 0) == 0) {
            if (!(v = needValue(i))) return false;
            std::string s = v;
            if (a == "--score")
                o.scorePath = s;
            else if (a == "--wav")
                o.wavPath = s;
            else if (a == "--similar")
                o.similarPath = s;
            else if (a == "--similar-db")
                o.similarDb = std::atof(v);
            else if (a == "--out")
                o.outPath = s;
            else if (a == "--load-chunk")
                o.loadChunk = s;
            else if (a == "--save-chunk")
                o.saveChunk = s;
            else if (a == "--compare")
                o.comparePath = s;
            else if (a == "--replay")
                o.replay = s;
            else if (a == "--rate")
                o.rate = std::atof(v);
            else if (a == "--block")
                o.block = std::atoi(v);
            else if (a == "--length")
                o.length = std::atof(v);
            else if (a == "--tail")
                o.tail = std::atof(v);
            else if (a == "--preroll")
                o.preroll = std::atof(v);
            else if (a == "--program")
                o.program = std::atoi(v);
            else if (a == "--format") {
                if (s == "f32")
                    o.format = WavFormat::Float32;
                else if (s == "s16")
                    o.format = WavFormat::Pcm16;
                else
                    return std::fprintf(stderr, "mpchost: --format is f32 or s16\n"), false;
            } else if (a == "--set" || a == "--set-text") {
                if (!split(s, '=', k, val))
                    return std::fprintf(stderr, "mpchost: %s needs KEY=VALUE\n", a.c_str()), false;
                (a == "--set" ? o.sets : o.setTexts).push_back({k, val});
            } else if (a == "--program-at") {
                if (!split(s, '=', k, val))
                    return std::fprintf(stderr, "mpchost: --program-at needs S=N\n"), false;
                o.programAt.push_back({std::atof(k.c_str()), val});
            } else if (a == "--set-at") {
                if (!split(s, ':', k, val))
                    return std::fprintf(stderr, "mpchost: --set-at needs S:KEY=VALUE\n"), false;
                o.setAt.push_back({std::atof(k.c_str()), val});
            } else {
                std::fprintf(stderr, "mpchost: unknown option %s (see --help)\n", a.c_str());
                return false;
            }
        } else if (o.plugin.empty()) {
            o.plugin = a;
        } else {
            std::fprintf(stderr, "mpchost: unexpected argument %s\n", a.c_str());
            return false;
        }
    }
    if (o.plugin.empty() && o.wavPath.empty())
        return std::fprintf(stderr, "mpchost: no plug-in given (see --help)\n"), false;
    if (!(o.rate > 0.0 && o.rate <= 1e6) || o.block < 1 || o.block > 1 << 16)
        return std::fprintf(stderr, "mpchost: --rate must be in (0, 1e6] and --block in 1..65536\n"), false;
    auto seconds = [](double v) { return std::isfinite(v) && v <= 3600.0; };
    if (!seconds(o.length) || !seconds(o.tail) || o.tail < 0.0 || !seconds(o.preroll) || o.preroll < 0.0)
        return std::fprintf(stderr, "mpchost: --length, --tail and --preroll take 0..3600 seconds\n"), false;
    if (o.replay != "" && o.replay != "ardour-scan" && o.replay != "ardour-session" &&
        o.replay != "bare-host")
        return std::fprintf(stderr, "mpchost: unknown replay %s\n", o.replay.c_str()), false;
    return true;
}

bool readFile(const std::string& path, std::vector<char>& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

bool writeFile(const std::string& path, const std::vector<char>& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    return static_cast<bool>(out);
}

std::string fourCC(VstInt32 id) {
    std::string s;
    for (int shift = 24; shift >= 0; shift -= 8) {
        char c = static_cast<char>((static_cast<std::uint32_t>(id) >> shift) & 0xFF);
        s += (c >= 32 && c < 127) ? c : '?';
    }
    return s;
}

// Answers past the VST 2.4 buffer sizes or past the pins.
int gOverruns = 0;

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
        char buf[64];
        std::snprintf(buf, sizeof buf, "%s", c);
        std::printf("can do %s: %lld\n", c, static_cast<long long>(dispatch(e, effCanDo, 0, 0, buf)));
    }
    for (int dir = 0; dir < 2; ++dir) {
        int n = dir == 0 ? e->numInputs : e->numOutputs;
        for (int i = 0; i <= n; ++i) { // one past the end must be refused
            VstPinProperties p;
            std::memset(&p, 0x7f, sizeof p);
            VstIntPtr r = dispatch(e, dir == 0 ? effGetInputProperties : effGetOutputProperties, i, 0, &p);
            if (i == n) {
                std::printf("%s %d: %s\n", dir == 0 ? "input" : "output", i,
                            r ? "ANSWERED PAST THE END" : "refused");
                if (r) ++gOverruns;
                continue;
            }
            p.label[63] = '\0';
            p.shortLabel[7] = '\0';
            std::printf("%s %d: answer %lld label \"%s\" short \"%s\" flags 0x%X arrangement %d\n",
                        dir == 0 ? "input" : "output", i, static_cast<long long>(r), p.label, p.shortLabel,
                        static_cast<unsigned>(p.flags), p.arrangementType);
        }
    }
    for (int i = 0; i < e->numParams; ++i) {
        std::string name = text(e, effGetParamName, i, 32, "param name");
        std::string label = text(e, effGetParamLabel, i, 32, "param label");
        std::string display = text(e, effGetParamDisplay, i, 32, "param display");
        VstParameterProperties pp;
        std::memset(&pp, 0, sizeof pp);
        VstIntPtr hasProps = dispatch(e, effGetParameterProperties, i, 0, &pp);
        pp.label[63] = '\0';
        std::printf("param %d: name \"%s\" label \"%s\" display \"%s\" value %.6f automatable %lld", i,
                    name.c_str(), label.c_str(), display.c_str(), static_cast<double>(e->getParameter(e, i)),
                    static_cast<long long>(dispatch(e, effCanBeAutomated, i)));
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
    std::vector<char> chunk = getChunk(e);
    std::printf("chunk: %zu bytes\n", chunk.size());
}

// ---------------------------------------------------------------- rendering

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

void applyAction(AEffect* e, const HostAction& a) {
    if (a.isProgram)
        dispatch(e, effSetProgram, 0, a.index);
    else
        e->setParameter(e, a.index, a.value);
}

// Runs the blocks on a thread of its own, the host's audio thread. Nothing
// on that thread allocates after the set-up below: every buffer, the event
// list and the output are sized first.
void render(RenderJob& job) {
    AEffect* e = job.effect;
    const int outs = e->numOutputs;
    const int ins = e->numInputs;
    job.out.sampleRate = static_cast<int>(std::lround(job.rate));
    job.out.channels.assign(static_cast<std::size_t>(outs > 0 ? outs : 0),
                            std::vector<float>(static_cast<std::size_t>(job.frames)));
    std::vector<std::vector<float>> outBuf(static_cast<std::size_t>(outs), std::vector<float>(job.block));
    std::vector<std::vector<float>> inBuf(static_cast<std::size_t>(ins > 2 ? ins : 2),
                                          std::vector<float>(job.block));
    std::vector<float*> outPtr, inPtr;
    for (auto& b : outBuf)
        outPtr.push_back(b.data());
    for (auto& b : inBuf)
        inPtr.push_back(b.data());
    std::size_t maxPerBlock = 1;
    for (std::size_t i = 0, j = 0; i < job.events.size(); i = j) {
        std::int64_t blockIndex = job.events[i].frame / job.block;
        for (j = i; j < job.events.size() && job.events[j].frame / job.block == blockIndex; ++j) {
        }
        maxPerBlock = std::max(maxPerBlock, j - i);
    }
    std::vector<unsigned char> listStorage(sizeof(VstEvents) + maxPerBlock * sizeof(VstEvent*));
    auto* list = reinterpret_cast<VstEvents*>(listStorage.data());
    std::vector<VstMidiEvent> blockEvents(maxPerBlock);

    const std::uint64_t before = allocCount();
    std::atomic<int> pendingAction{-1}; // index into job.actions handed to the host thread
    std::atomic<bool> done{false};

    std::thread audio([&] {
        markAudioThread(true);
        std::size_t next = 0, nextAction = 0;
        bool first = true;
        const std::int64_t total = job.preroll + job.frames;
        for (std::int64_t start = 0; start < total; start += job.block) {
            const int n = static_cast<int>(std::min<std::int64_t>(job.block, total - start));
            while (nextAction < job.actions.size() && job.actions[nextAction].frame + job.preroll <= start) {
                // Between two blocks: the host thread applies it while this one waits.
                pendingAction.store(static_cast<int>(nextAction), std::memory_order_release);
                while (pendingAction.load(std::memory_order_acquire) != -1)
                    std::this_thread::yield();
                ++nextAction;
            }
            int count = 0;
            while (next < job.events.size() && job.events[next].frame + job.preroll < start + n) {
                blockEvents[count] = job.events[next].event;
                blockEvents[count].deltaFrames =
                    static_cast<VstInt32>(job.events[next].frame + job.preroll - start);
                list->events[count] = reinterpret_cast<VstEvent*>(&blockEvents[count]);
                ++count;
                ++next;
            }
            list->numEvents = count;
            list->reserved = 0;
            advanceTransport(static_cast<double>(start), job.rate, first);
            if (count > 0 || job.eventsEveryBlock) dispatch(e, effProcessEvents, 0, 0, list);
            e->processReplacing(e, inPtr.data(), outPtr.data(), n);
            if (start >= job.preroll)
                for (int c = 0; c < outs; ++c)
                    std::memcpy(job.out.channels[c].data() + (start - job.preroll), outBuf[c].data(),
                                sizeof(float) * n);
            ++job.blocksRun;
            if (first) allocCountOnThisThread(true); // heap calls from the second block on
            first = false;
        }
        allocCountOnThisThread(false);
        markAudioThread(false);
        done.store(true, std::memory_order_release);
    });
    int chunkFetches = 0;
    while (!done.load(std::memory_order_acquire)) {
        int a = pendingAction.load(std::memory_order_acquire);
        if (a >= 0) {
            applyAction(e, job.actions[static_cast<std::size_t>(a)]);
            pendingAction.store(-1, std::memory_order_release);
        } else if (job.chunkWhileRunning && chunkFetches < 8) {
            getChunk(e); // a session save while the transport rolls
            ++chunkFetches;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        } else {
            std::this_thread::yield();
        }
    }
    audio.join();
    job.allocs = allocCount() - before;
}

} // namespace

namespace {

// Score events as VST MIDI events at their frames.
std::vector<TimedEvent> scoreToEvents(const Score& score, double rate) {
    std::vector<TimedEvent> out;
    for (const ScoreEvent& s : score.events) {
        TimedEvent t{};
        t.frame = static_cast<std::int64_t>(std::llround(s.seconds * rate));
        t.event.type = kVstMidiType;
        t.event.byteSize = sizeof(VstMidiEvent);
        for (int i = 0; i < 3; ++i)
            t.event.midiData[i] = static_cast<char>(s.bytes[i]);
        out.push_back(t);
    }
    return out;
}

AEffect* createInstance(PluginLibrary& lib, const char* what) {
    AEffect* e = lib.entry()(hostCallback);
    if (!e) {
        std::printf("%s: VSTPluginMain returned null\n", what);
        return nullptr;
    }
    if (e->magic != kEffectMagic || !e->dispatcher) {
        std::printf("%s: not a VST effect record\n", what);
        return nullptr;
    }
    return e;
}

void closeInstance(AEffect* e) {
    dispatch(e, effClose);
}

// The scanner's second instance, never closed: kept reachable so that leak
// checkers see the host's choice, not a leak of the plug-in.
AEffect* volatile gNeverClosed = nullptr;

// Scanner: identity questions, category first (before effOpen), a second
// instance left unopened and unclosed, and the library unloaded at once.
int replayArdourScan(PluginLibrary& lib, const Options& o) {
    const int threadsBefore = countThreads();
    AEffect* e = createInstance(lib, "scan");
    if (!e) return kFailed;
    VstIntPtr category = dispatch(e, effGetPlugCategory);
    dispatch(e, effOpen);
    std::string name = text(e, effGetEffectName, 0, 32, "effect name");
    std::string vendor = text(e, effGetVendorString, 0, 64, "vendor");
    std::string product = text(e, effGetProductString, 0, 64, "product");
    for (int i = 0; i < e->numParams; ++i)
        text(e, effGetParamName, i, 64, "param name");
    char canDo[32] = "receiveVstMidiEvent";
    VstIntPtr midiIn = dispatch(e, effCanDo, 0, 0, canDo);
    std::printf(
        "scan: name \"%s\" vendor \"%s\" product \"%s\" unique id 0x%08X category %lld inputs %d outputs %d "
        "midi input %s version %d\n",
        name.c_str(), vendor.c_str(), product.c_str(), static_cast<unsigned>(e->uniqueID),
        static_cast<long long>(category), e->numInputs, e->numOutputs, midiIn > 0 ? "yes" : "no", e->version);
    AEffect* second = createInstance(lib, "scan second instance"); // never opened, never closed
    gNeverClosed = second;
    std::printf("scan: second instance %s\n", second ? "created" : "refused");
    closeInstance(e);
    const int threadsLoaded = countThreads();
    lib.close();
    // Anything the library left running would now execute unmapped code.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const int threadsAfter = countThreads();
    std::printf("scan: threads before load %d, before unload %d, after unload %d\n", threadsBefore,
                threadsLoaded, threadsAfter);
    if (threadsAfter > threadsBefore || threadsLoaded > threadsBefore) {
        std::printf("scan: FAILED: the plug-in left threads running\n");
        return kFailed;
    }
    (void)o;
    return kOk;
}

// Sample-for-sample comparison of a render or file with a WAV file.
bool compareWithFile(const WavData& have, const std::string& path) {
    WavData ref;
    std::string err;
    if (!readWav(path, ref, err)) {
        std::printf("compare: cannot read %s: %s\n", path.c_str(), err.c_str());
        return false;
    }
    std::size_t diffs = 0;
    double maxDiff = 0.0;
    bool sameShape = ref.channels.size() == have.channels.size() && ref.frames() == have.frames() &&
                     ref.sampleRate == have.sampleRate;
    for (std::size_t c = 0; sameShape && c < ref.channels.size(); ++c)
        for (std::size_t i = 0; i < ref.frames(); ++i) {
            float a = ref.channels[c][i], b = have.channels[c][i];
            if (std::memcmp(&a, &b, sizeof a) != 0) {
                ++diffs;
                maxDiff = std::max(maxDiff, std::fabs(static_cast<double>(a) - b));
            }
        }
    std::printf("compare: %s, %zu samples differ, largest difference %g\n",
                sameShape ? "same shape" : "DIFFERENT SHAPE", diffs, maxDiff);
    return sameShape && diffs == 0;
}

// Level envelope comparison: the same notes and sound, not necessarily the
// same samples (free-running oscillators start elsewhere).
bool similarToFile(const WavData& have, const std::string& path, double maxDb) {
    WavData ref;
    std::string err;
    if (!readWav(path, ref, err)) {
        std::printf("similar: cannot read %s: %s\n", path.c_str(), err.c_str());
        return false;
    }
    if (ref.channels.size() != have.channels.size() || ref.frames() != have.frames() || ref.sampleRate <= 0) {
        std::printf("similar: DIFFERENT SHAPE\n");
        return false;
    }
    // The channels' sum: a rotary speaker moves level between left and right.
    const std::size_t window = static_cast<std::size_t>(ref.sampleRate) / 4;
    auto level = [&](const WavData& x, std::size_t from) {
        double sum = 0.0;
        for (std::size_t i = from; i < from + window; ++i) {
            double m = 0.0;
            for (const auto& ch : x.channels)
                m += ch[i];
            sum += m * m;
        }
        return 10.0 * std::log10(sum / window + 1e-30);
    };
    double worst = 0.0;
    int compared = 0;
    for (std::size_t from = 0; from + window <= ref.frames(); from += window) {
        double a = level(ref, from), b = level(have, from);
        if (a < -60.0 && b < -60.0) continue;
        worst = std::max(worst, std::fabs(a - b));
        ++compared;
    }
    std::printf("similar: %d windows compared, largest level difference %.2f dB\n", compared, worst);
    return compared > 0 && worst <= maxDb;
}

// --wav mode: figures of a file, and the same checks as for a render.
int checkWavFile(const Options& o) {
    WavData d;
    std::string err;
    if (!readWav(o.wavPath, d, err)) {
        std::printf("wav: cannot read %s: %s\n", o.wavPath.c_str(), err.c_str());
        return kFailed;
    }
    AudioStats s = measure(d);
    std::printf("wav: %zu frames, %zu channels at %d Hz, peak %.6f rms %.6f non-finite %zu\n", d.frames(),
                d.channels.size(), d.sampleRate, s.peak, s.rms, s.nonFinite);
    int status = kOk;
    if (o.expectSound && (s.nonFinite > 0 || !(s.peak > 1e-4))) {
        std::printf("wav: FAILED: expected finite, audible samples\n");
        status = kFailed;
    }
    if (!o.comparePath.empty() && !compareWithFile(d, o.comparePath)) status = kFailed;
    if (!o.similarPath.empty() && !similarToFile(d, o.similarPath, o.similarDb)) status = kFailed;
    return status;
}

} // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parseArgs(argc, argv, o)) return kUsage;
    if (!o.wavPath.empty()) return checkWavFile(o);
    const bool rendering = !o.scorePath.empty() || o.length > 0.0 || !o.outPath.empty() || o.expectSound ||
                           !o.comparePath.empty() || o.countAllocs;
    if (!rendering && o.replay.empty() && o.saveChunk.empty()) o.info = true;

    Score score;
    if (!o.scorePath.empty()) {
        ScoreResult r = loadScoreFile(o.scorePath);
        if (!r.ok()) {
            std::fprintf(stderr, "mpchost: %s: %s\n", o.scorePath.c_str(), r.error.c_str());
            return kUsage;
        }
        score = std::move(r.score);
    }

    gHost.sampleRateAnswer = static_cast<VstIntPtr>(o.rate);
    gHost.blockSizeAnswer = o.block;
    if (o.replay == "bare-host") {
        gHost.versionAnswer = 2;
        gHost.sampleRateAnswer = 0;
        gHost.blockSizeAnswer = 0;
        gHost.answerTime = false;
        gHost.reenterSampleRate = true;
        gHost.reenterRate = static_cast<float>(o.rate);
    }

    PluginLibrary lib;
    std::string error;
    if (!lib.open(o.plugin, error)) {
        std::fprintf(stderr, "mpchost: %s\n", error.c_str());
        return kUsage;
    }
    int status = kOk;
    if (o.replay == "ardour-scan") {
        status = replayArdourScan(lib, o);
        printCallbackLog(stdout, o.logCallbacks);
        if (!rendering && !o.info) return status;
        if (!lib.open(o.plugin, error)) {
            std::fprintf(stderr, "mpchost: reopen: %s\n", error.c_str());
            return kUsage;
        }
    }

    AEffect* e = createInstance(lib, "instance");
    if (!e) return kFailed;
    AEffect* temporary = nullptr;
    const bool session = o.replay == "ardour-session";
    if (session) dispatch(e, effGetPlugCategory);
    dispatch(e, effOpen);
    if (o.replay == "bare-host") {
        // No rate or block size from this host yet; the plug-in must cope.
        dispatch(e, effSetSampleRate, 0, 0, nullptr, 0.0f);
        dispatch(e, effSetBlockSize, 0, 0);
    } else {
        dispatch(e, effSetSampleRate, 0, 0, nullptr, static_cast<float>(o.rate));
        dispatch(e, effSetBlockSize, 0, o.block);
    }
    dispatch(e, effSetProcessPrecision, 0, kVstProcessPrecision32);

    if (session) {
        for (int i = 0; i < e->numParams; ++i)
            text(e, effGetParamName, i, 64, "param name");
        temporary = createInstance(lib, "temporary instance");
        if (temporary) {
            dispatch(temporary, effOpen);
            dispatch(temporary, effSetSampleRate, 0, 0, nullptr, static_cast<float>(o.rate));
            dispatch(temporary, effSetBlockSize, 0, o.block);
            dispatch(temporary, effMainsChanged, 0, 1);
            std::vector<char> c = getChunk(e);
            if (!c.empty()) setChunk(temporary, c);
        }
    }

    if (!o.loadChunk.empty()) {
        std::vector<char> data;
        if (!readFile(o.loadChunk, data)) {
            std::fprintf(stderr, "mpchost: cannot read %s\n", o.loadChunk.c_str());
            return kUsage;
        }
        bool ok = setChunk(e, data);
        std::printf("load chunk: %zu bytes %s\n", data.size(), ok ? "accepted" : "REFUSED");
        if (!ok) status = kFailed;
    }
    if (o.program >= 0) {
        dispatch(e, effSetProgram, 0, o.program);
        std::printf("program: %lld \"%s\"\n", static_cast<long long>(dispatch(e, effGetProgram)),
                    text(e, effGetProgramName, 0, 24, "program name").c_str());
    }
    for (auto& [key, value] : o.sets) {
        int i = findParameter(e, key);
        if (i < 0) return std::fprintf(stderr, "mpchost: no parameter %s\n", key.c_str()), kUsage;
        e->setParameter(e, i, static_cast<float>(std::atof(value.c_str())));
        std::printf("set %d: %.6f \"%s\"\n", i, static_cast<double>(e->getParameter(e, i)),
                    text(e, effGetParamDisplay, i, 32, "param display").c_str());
    }
    for (auto& [key, value] : o.setTexts) {
        int i = findParameter(e, key);
        if (i < 0) return std::fprintf(stderr, "mpchost: no parameter %s\n", key.c_str()), kUsage;
        std::vector<char> buf(value.begin(), value.end());
        buf.push_back('\0');
        VstIntPtr ok = dispatch(e, effString2Parameter, i, 0, buf.data());
        std::printf("set text %d \"%s\": %s %.6f \"%s\"\n", i, value.c_str(), ok ? "accepted" : "REFUSED",
                    static_cast<double>(e->getParameter(e, i)),
                    text(e, effGetParamDisplay, i, 32, "param display").c_str());
        if (!ok) status = kFailed;
    }

    if (o.info) printInfo(e); // after the state given on the command line is applied

    RenderJob job;
    job.effect = e;
    job.rate = o.rate;
    job.block = o.block;
    job.events = scoreToEvents(score, o.rate);
    double seconds = o.length > 0.0         ? o.length
                     : score.hasExplicitEnd ? score.endSeconds
                                            : score.endSeconds + o.tail;
    job.frames = rendering ? static_cast<std::int64_t>(std::llround(seconds * o.rate)) : 0;
    if (o.preroll > 0.0) {
        std::int64_t blocks = static_cast<std::int64_t>(std::ceil(o.preroll * o.rate / o.block));
        job.preroll = blocks * o.block;
    }
    for (auto& [t, v] : o.programAt)
        job.actions.push_back(
            {static_cast<std::int64_t>(std::llround(t * o.rate)), true, std::atoi(v.c_str()), 0.0f});
    for (auto& [t, kv] : o.setAt) {
        std::size_t eq = kv.find('=');
        int i = eq == std::string::npos ? -1 : findParameter(e, kv.substr(0, eq));
        if (i < 0) return std::fprintf(stderr, "mpchost: bad --set-at %s\n", kv.c_str()), kUsage;
        job.actions.push_back({static_cast<std::int64_t>(std::llround(t * o.rate)), false, i,
                               static_cast<float>(std::atof(kv.c_str() + eq + 1))});
    }
    std::stable_sort(job.actions.begin(), job.actions.end(),
                     [](const HostAction& a, const HostAction& b) { return a.frame < b.frame; });
    job.eventsEveryBlock = session;
    job.chunkWhileRunning = session;

    if (o.replay == "bare-host") {
        // A few blocks at the rate 0 this host announced: no hang, no crash.
        dispatch(e, effMainsChanged, 0, 1);
        RenderJob zero;
        zero.effect = e;
        zero.rate = o.rate;
        zero.block = o.block;
        zero.frames = o.block * 8;
        zero.events = scoreToEvents(score, o.rate);
        render(zero);
        AudioStats s = measure(zero.out);
        std::printf("bare-host: at rate 0: %lld blocks, peak %g, non-finite %zu\n",
                    static_cast<long long>(zero.blocksRun), s.peak, s.nonFinite);
        if (s.nonFinite) status = kFailed;
        dispatch(e, effMainsChanged, 0, 0);
        if (e->numPrograms > 1) dispatch(e, effSetProgram, 0, dispatch(e, effGetProgram) == 0 ? 1 : 0);
        if (!gHost.reentered.load()) {
            std::printf("bare-host: no callback to re-enter from; setting the rate directly\n");
            dispatch(e, effSetSampleRate, 0, 0, nullptr, static_cast<float>(o.rate));
        } else {
            std::printf("bare-host: re-entered effSetSampleRate(%g) from inside a callback\n", o.rate);
        }
        dispatch(e, effSetBlockSize, 0, 0); // still no block size: the first process call decides
    }

    if (job.frames > 0) {
        if (session) {
            // Ardour restores a session by first replaying every saved value
            // with setParameter while the plug-in is still suspended.
            for (int i = 0; i < e->numParams; ++i)
                e->setParameter(e, i, e->getParameter(e, i));
        }
        dispatch(e, effMainsChanged, 0, 1);
        if (session) {
            dispatch(e, effMainsChanged, 0, 1); // twice in a row
            std::vector<char> state = getChunk(e);
            dispatch(e, effSetProgram, 0, dispatch(e, effGetProgram));
            if (!state.empty() && !setChunk(e, state)) {
                std::printf("session: effSetChunk while resumed REFUSED\n");
                status = kFailed;
            }
            std::printf("session: effSetBypass(0) answered %lld\n",
                        static_cast<long long>(dispatch(e, effSetBypass, 0, 0)));
        }
        render(job);
        dispatch(e, effMainsChanged, 0, 0);
        AudioStats s = measure(job.out);
        std::printf("render: %lld frames at %g Hz in %lld blocks of %d, peak %.6f rms %.6f non-finite %zu\n",
                    static_cast<long long>(job.frames), o.rate, static_cast<long long>(job.blocksRun),
                    o.block, s.peak, s.rms, s.nonFinite);
        if (job.preroll > 0)
            std::printf("render: after a preroll of %lld frames\n", static_cast<long long>(job.preroll));
        if (o.expectSound && (s.nonFinite > 0 || !(s.peak > 1e-4))) {
            std::printf("render: FAILED: expected finite, audible output\n");
            status = kFailed;
        }
        if (o.countAllocs) {
            if (!allocCounterAvailable()) {
                std::printf("audio thread heap calls: unavailable in this build\n");
                if (o.requireZeroAllocs && status == kOk) status = kSkipped;
            } else {
                std::printf("audio thread heap calls after the first block: %llu\n",
                            static_cast<unsigned long long>(job.allocs));
                if (o.requireZeroAllocs && job.allocs != 0) status = kFailed;
            }
        }
        if (!o.outPath.empty() && !writeWav(o.outPath, job.out, o.format)) {
            std::fprintf(stderr, "mpchost: cannot write %s\n", o.outPath.c_str());
            status = kFailed;
        }
        if (!o.comparePath.empty() && !compareWithFile(job.out, o.comparePath)) status = kFailed;
    }
    if (temporary) {
        dispatch(temporary, effMainsChanged, 0, 0);
        closeInstance(temporary);
    }
    if (!o.saveChunk.empty()) {
        std::vector<char> c = getChunk(e);
        if (c.empty() || !writeFile(o.saveChunk, c)) {
            std::fprintf(stderr, "mpchost: no chunk saved to %s\n", o.saveChunk.c_str());
            status = kFailed;
        } else {
            std::printf("save chunk: %zu bytes\n", c.size());
        }
    }
    closeInstance(e);
    lib.close();
    printCallbackLog(stdout, o.logCallbacks);
    if (gOverruns) {
        std::printf("FAILED: %d answers overran their buffers or went past the pins\n", gOverruns);
        if (status == kOk || status == kSkipped) status = kFailed;
    }
    return status;
}
