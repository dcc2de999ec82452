// IcountDriver: fixed, deterministic work for the instruction counts of
// bench/icount/run.sh. It does one case for a given length of audio at
// 48 kHz in 64-frame blocks and exits; it times nothing. The runner counts
// the instructions of two runs of different length and takes the difference,
// so set-up (prepare, model load, plug-in open) drops out and what is left is
// the cost of the audio itself, plus the driver's own few instructions per
// block (copying or feeding 64 frames, the score's next event).
//
// Usage: IcountDriver <case> <seconds> [plug-in .so | model .nam [size]]
//        IcountDriver make-cabinet <path.wav>
// Cases:
//   tone-light     ToneGenerator, one key (C4), 8' only
//   tone-heavy     ten keys, all drawbars at 8, percussion, click, leakage,
//                  drift, C3 scanner, drive
//   rotary         RotarySpeaker, fast, organ defaults, on a fixed signal
//   fx-hall        EffectsUnit with equaliser, delay and Hall reverb on
//   fx-shimmer     the same with the Shimmer reverb
//   plugin-chord   the whole plug-in (VSTPluginMain from the given .so,
//                  effProcessEvents and processReplacing), "Full Organ Fast",
//                  amp off, a four-note chord held
//   plugin-run     the same with a run of single sixteenth notes (0.1 s)
//   plugin-both    the chord held and the run over it
//   plugin-amp     plugin-both with the amp on: the first model and the
//                  first cabinet of the plug-in's content folder (run.sh puts
//                  wavenet_a1_standard.nam in Content/Models/ and a
//                  one-second cabinet in Content/IRs/ beside the .so)
//   nam            a model through nam::get_dsp, Reset(48000, 64), process;
//                  with a size, SetSlimmableSize(size) after the Reset (as
//                  the amp stage asks a slimmable model for size 0)
// And one helper that counts nothing:
//   make-cabinet <path.wav>   writes a one-second 48 kHz cabinet response
//                             (decaying noise, 32-bit float, mono)
// Exit status 0 on success; 2 for bad arguments; 1 when something would not
// load. The last line on stdout is a checksum of the output (a sum of one
// sample per block), which keeps the work from being optimised away and lets
// run.sh tell whether two targets computed the same samples.
#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "bench/BenchCases.h"
#include "bench/BenchSupport.h"
#include "bench/icount/Score.h"
#include "nam/DSP.h"
#include "organ/EffectsUnit.h"
#include "organ/RotarySpeaker.h"
#include "organ/ToneGenerator.h"
#include "vst/Vst2.h"

namespace {

constexpr double kRate = 48000.0;
constexpr int kBlock = 64;
constexpr int kFullOrganFast = 1;

long blocksFor(double seconds) {
    return static_cast<long>(seconds * kRate) / kBlock;
}

double toneCase(bool heavy, double seconds) {
    const organ::OrganParams p = heavy ? bench::heavyToneParams() : bench::lightToneParams();
    const std::vector<int>& keys = heavy ? bench::kHeavyKeys : bench::kLightKeys;
    auto tone = std::make_unique<organ::ToneGenerator>();
    tone->prepare(kRate);
    for (int key : keys)
        tone->noteOn(key);
    float out[kBlock];
    double sum = 0.0;
    for (long b = blocksFor(seconds); b > 0; --b) {
        tone->render(out, kBlock, p);
        sum += out[kBlock - 1];
    }
    return sum;
}

double rotaryCase(double seconds) {
    const std::vector<float> input = bench::organSignal(kRate);
    organ::RotarySpeaker rotary;
    rotary.prepare(kRate);
    organ::RotaryParams p;
    p.speedMode = 2;
    float left[kBlock], right[kBlock];
    double sum = 0.0;
    std::size_t pos = 0;
    for (long b = blocksFor(seconds); b > 0; --b) {
        if (pos + kBlock > input.size()) pos = 0;
        rotary.process(input.data() + pos, left, right, kBlock, p);
        pos += kBlock;
        sum += left[kBlock - 1] + right[kBlock - 1];
    }
    return sum;
}

double effectsCase(int reverbType, double seconds) {
    const std::vector<float> input = bench::organSignal(kRate);
    organ::EffectsUnit fx;
    fx.prepare(kRate);
    organ::EffectsParams p;
    p.eqLowGainDb = 3.0f;
    p.eqMidGainDb = -2.0f;
    p.eqHighGainDb = 4.0f;
    p.delayOn = true;
    p.reverbOn = true;
    p.reverbType = reverbType;
    float left[kBlock], right[kBlock];
    double sum = 0.0;
    std::size_t pos = 0;
    for (long b = blocksFor(seconds); b > 0; --b) {
        if (pos + kBlock > input.size()) pos = 0;
        std::memcpy(left, input.data() + pos, sizeof left);
        std::memcpy(right, input.data() + pos, sizeof right);
        fx.process(left, right, kBlock, p);
        pos += kBlock;
        sum += left[kBlock - 1] + right[kBlock - 1];
    }
    return sum;
}

VstIntPtr hostCallback(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float) {
    return opcode == audioMasterVersion ? kVstVersion : 0;
}

bool writeCabinet(const char* path) {
    constexpr int kFrames = 48000;
    std::vector<float> ir(kFrames);
    unsigned seed = 2024;
    for (int i = 0; i < kFrames; ++i) {
        seed = seed * 1664525u + 1013904223u;
        const double noise = static_cast<double>(seed >> 8) / 8388608.0 - 1.0;
        ir[static_cast<std::size_t>(i)] =
            static_cast<float>((i == 0 ? 1.0 : 0.3 * noise) * std::exp(-i / 4800.0));
    }
    auto u32 = [](unsigned char* p, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            p[i] = static_cast<unsigned char>(v >> (8 * i));
    };
    auto u16 = [](unsigned char* p, std::uint16_t v) {
        p[0] = static_cast<unsigned char>(v);
        p[1] = static_cast<unsigned char>(v >> 8);
    };
    auto tag = [](unsigned char* p, const char* fourChars) { std::memcpy(p, fourChars, 4); };
    const std::uint32_t dataBytes = kFrames * 4;
    unsigned char head[44];
    tag(head, "RIFF");
    u32(head + 4, 36 + dataBytes);
    tag(head + 8, "WAVE");
    tag(head + 12, "fmt ");
    u32(head + 16, 16);
    u16(head + 20, 3); // IEEE float
    u16(head + 22, 1); // mono
    u32(head + 24, 48000);
    u32(head + 28, 48000 * 4);
    u16(head + 32, 4);
    u16(head + 34, 32);
    tag(head + 36, "data");
    u32(head + 40, dataBytes);
    std::FILE* f = std::fopen(path, "wb");
    if (f == nullptr) return false;
    bool ok = std::fwrite(head, 1, sizeof head, f) == sizeof head;
    for (float v : ir) {
        std::uint32_t bits;
        std::memcpy(&bits, &v, 4);
        unsigned char b[4];
        u32(b, bits);
        ok = ok && std::fwrite(b, 1, 4, f) == 4;
    }
    return std::fclose(f) == 0 && ok;
}

int findParameter(AEffect* fx, const char* name) {
    for (int i = 0; i < fx->numParams; ++i) {
        char text[256] = {};
        fx->dispatcher(fx, effGetParamName, i, 0, text, 0.0f);
        if (std::strcmp(text, name) == 0) return i;
    }
    return -1;
}

std::string parameterDisplay(AEffect* fx, int index) {
    char text[256] = {};
    fx->dispatcher(fx, effGetParamDisplay, index, 0, text, 0.0f);
    return text;
}

double pluginCase(const char* path, bool chord, bool run, bool amp, double seconds) {
    void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        std::fprintf(stderr, "cannot open %s: %s\n", path, dlerror());
        std::exit(1);
    }
    auto entry = reinterpret_cast<VstPluginMainProc>(dlsym(handle, "VSTPluginMain"));
    // Where the module sits, for mapping counted addresses onto its symbols
    // (profile.sh).
    Dl_info where{};
    if (entry != nullptr && dladdr(reinterpret_cast<void*>(entry), &where) != 0 && where.dli_fbase != nullptr)
        std::fprintf(stderr, "icount-module %p %s\n", where.dli_fbase, path);
    AEffect* fx = entry != nullptr ? entry(&hostCallback) : nullptr;
    if (fx == nullptr || fx->magic != kEffectMagic || fx->processReplacing == nullptr) {
        std::fprintf(stderr, "%s: no usable VSTPluginMain\n", path);
        std::exit(1);
    }
    auto dispatch = [fx](VstInt32 op, VstInt32 index, VstIntPtr value, void* ptr, float opt) {
        return fx->dispatcher(fx, op, index, value, ptr, opt);
    };
    dispatch(effOpen, 0, 0, nullptr, 0.0f);
    dispatch(effSetSampleRate, 0, 0, nullptr, static_cast<float>(kRate));
    dispatch(effSetBlockSize, 0, kBlock, nullptr, 0.0f);
    dispatch(effSetProgram, 0, kFullOrganFast, nullptr, 0.0f);
    const int ampOn = findParameter(fx, "Amp On");
    const int ampModel = findParameter(fx, "Amp Model");
    const int ampCab = findParameter(fx, "Amp Cab");
    if (ampOn < 0 || ampModel < 0 || ampCab < 0) {
        std::fprintf(stderr, "%s: no \"Amp On\", \"Amp Model\" or \"Amp Cab\" parameter\n", path);
        std::exit(1);
    }
    fx->setParameter(fx, ampOn, amp ? 1.0f : 0.0f);
    if (amp) {
        // One model and one cabinet are listed: the first model, the last cabinet choice.
        fx->setParameter(fx, ampModel, 0.0f);
        fx->setParameter(fx, ampCab, 1.0f);
        const std::string model = parameterDisplay(fx, ampModel), cabinet = parameterDisplay(fx, ampCab);
        if (model == "(no models)" || cabinet == "Off") {
            std::fprintf(stderr,
                         "%s: no model or cabinet beside the plug-in (model \"%s\", cabinet \"%s\")\n", path,
                         model.c_str(), cabinet.c_str());
            std::exit(1);
        }
    }
    dispatch(effMainsChanged, 0, 1, nullptr, 0.0f);

    const bench::Score score(chord, run);
    float left[kBlock], right[kBlock];
    float* outs[2] = {left, right};
    constexpr int kMaxEvents = 16;
    VstMidiEvent midi[kMaxEvents];
    alignas(VstEvents) unsigned char listStorage[vstEventsBytes(kMaxEvents)];
    auto* list = reinterpret_cast<VstEvents*>(listStorage);
    double sum = 0.0;
    const long blocks = blocksFor(seconds);
    for (long b = 0; b < blocks; ++b) {
        const int n = score.fill(b * kBlock, midi, kMaxEvents);
        if (n > 0) {
            list->numEvents = n;
            list->reserved = 0;
            for (int i = 0; i < n; ++i)
                list->events[i] = reinterpret_cast<VstEvent*>(&midi[i]);
            dispatch(effProcessEvents, 0, 0, list, 0.0f);
        }
        fx->processReplacing(fx, nullptr, outs, kBlock);
        sum += left[kBlock - 1] + right[kBlock - 1];
    }
    dispatch(effMainsChanged, 0, 0, nullptr, 0.0f);
    dispatch(effClose, 0, 0, nullptr, 0.0f);
    dlclose(handle);
    return sum;
}

double namCase(const char* path, const char* size, double seconds) {
    std::unique_ptr<nam::DSP> model;
    try {
        model = nam::get_dsp(path);
        model->Reset(kRate, kBlock);
        if (size != nullptr) {
            auto* slim = dynamic_cast<nam::SlimmableModel*>(model.get());
            if (slim == nullptr) {
                std::fprintf(stderr, "%s: not a slimmable model\n", path);
                std::exit(1);
            }
            slim->SetSlimmableSize(std::atof(size));
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "cannot load %s: %s\n", path, e.what());
        std::exit(1);
    }
    if (model->NumInputChannels() != 1 || model->NumOutputChannels() != 1) {
        std::fprintf(stderr, "%s: not a mono model\n", path);
        std::exit(1);
    }
    const std::vector<float> signal = bench::organSignal(kRate);
    std::vector<double> input(signal.begin(), signal.end());
    double out[kBlock];
    double* outs[1] = {out};
    double sum = 0.0;
    std::size_t pos = 0;
    for (long b = blocksFor(seconds); b > 0; --b) {
        if (pos + kBlock > input.size()) pos = 0;
        double* ins[1] = {input.data() + pos};
        model->process(ins, outs, kBlock);
        pos += kBlock;
        sum += out[kBlock - 1];
    }
    return sum;
}

int usage() {
    std::fprintf(stderr, "usage: IcountDriver <case> <seconds> [plug-in .so | model .nam [size]]\n"
                         "       IcountDriver make-cabinet <path.wav>\n"
                         "cases: tone-light tone-heavy rotary fx-hall fx-shimmer plugin-chord plugin-run "
                         "plugin-both plugin-amp nam\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) return usage();
    const std::string name = argv[1];
    if (name == "make-cabinet") {
        if (writeCabinet(argv[2])) return 0;
        std::fprintf(stderr, "cannot write %s\n", argv[2]);
        return 1;
    }
    const double seconds = std::atof(argv[2]);
    if (!(seconds > 0.0 && seconds < 3600.0)) return usage();
    const char* path = argc > 3 ? argv[3] : nullptr;
    const bool needsPath = name.rfind("plugin-", 0) == 0 || name == "nam";

    if (needsPath && path == nullptr) return usage();
    bench::enableFlushToZero();

    double sum = 0.0;
    if (name == "tone-light")
        sum = toneCase(false, seconds);
    else if (name == "tone-heavy")
        sum = toneCase(true, seconds);
    else if (name == "rotary")
        sum = rotaryCase(seconds);
    else if (name == "fx-hall")
        sum = effectsCase(1, seconds);
    else if (name == "fx-shimmer")
        sum = effectsCase(3, seconds);
    else if (name == "plugin-chord")
        sum = pluginCase(path, true, false, false, seconds);
    else if (name == "plugin-run")
        sum = pluginCase(path, false, true, false, seconds);
    else if (name == "plugin-both")
        sum = pluginCase(path, true, true, false, seconds);
    else if (name == "plugin-amp")
        sum = pluginCase(path, true, true, true, seconds);
    else if (name == "nam")
        sum = namCase(path, argc > 4 ? argv[4] : nullptr, seconds);
    else
        return usage();
    std::printf("%s %g s checksum %.9g\n", name.c_str(), seconds, sum);
    return 0;
}
