// The amp and cabinet stage's cost at 48 kHz in 64-frame blocks, for each
// shared example model with a one-second cabinet made here:
//   stage    AmpStage::process alone on an organ-like signal (amp on); the
//            standard WaveNet also at a 44.1 kHz host (resampled both ways)
//   plugin   the whole plug-in through VSTPluginMain and processReplacing,
//            "Full Organ Fast" with the amp switched on and a chord held
//   load     what a model swap costs the loader thread (loadModelFile: read,
//            build, reset and prewarm) and the slowest audio call around swaps
// Per case: the median over the runs of CPU seconds per second of audio, the
// real-time factor, and the 99th-percentile and slowest block in microseconds
// (budget 1333 us). Models come from MPC_SHARED_DIR (default: the configured
// shared folder).
// Usage: AmpBench [seconds of audio per run, default 10] [runs, default 5] [stage|plugin|load] [model]
#include "amp/AmpStage.h"
#include "amp/ModelHolder.h"
#include "bench/BenchPlugin.h"
#include "bench/BenchSupport.h"
#include "instrument/OrganParameters.h"
#include "vst/Vst2.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
constexpr double kRate = 48000.0;
constexpr int kBlock = 64;
constexpr int kFullOrganFast = 1;

using Result = bench::BlockCosts;

void print(const std::string& name, const std::vector<Result>& runs) {
    const Result m = bench::medianCosts(runs);
    std::printf("%-34s cpu %.4f s/s  (x%6.1f real time)  p99 block %7.1f us  max block %7.1f us\n",
                name.c_str(), m.cpuPerSecond, 1.0 / m.cpuPerSecond, m.p99Micros, m.maxMicros);
}

// The shared models, a one-second cabinet and a plug-in folder that lists
// them (links, no copies), in a temporary folder removed at exit.
struct Content {
    fs::path root;
    fs::path plugin;
    std::vector<std::string> models; // file names, sorted like the stage sorts them

    explicit Content(const std::string& sharedModels) {
        std::string pattern = (fs::temp_directory_path() / "ampbench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::exit(1);
        root = pattern;
        plugin = root / "Organ";
        fs::create_directories(plugin / "Content/Models");
        fs::create_directories(plugin / "Content/IRs");
        std::ofstream(plugin / "plugin.json") << "{}";
        for (const auto& e : fs::directory_iterator(sharedModels))
            if (e.path().extension() == ".nam" && e.path().filename() != "my_model.nam") {
                fs::create_symlink(e.path(), plugin / "Content/Models" / e.path().filename());
                models.push_back(e.path().filename().string());
            }
        std::sort(models.begin(), models.end());
        writeCabinet(plugin / "Content/IRs/Cab 1s.wav");
    }
    ~Content() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    // One second of a decaying noise burst, 48 kHz mono 32-bit float.
    static void writeCabinet(const fs::path& path) {
        const int frames = 48000;
        std::vector<float> ir(frames);
        std::uint32_t seed = 1;
        for (int i = 0; i < frames; ++i) {
            seed = seed * 1664525u + 1013904223u;
            const float noise = static_cast<float>(seed >> 8) / 16777216.0f * 2.0f - 1.0f;
            ir[static_cast<std::size_t>(i)] =
                i == 0 ? 1.0f : 0.3f * noise * std::exp(-5.0f * static_cast<float>(i) / 48000.0f);
        }
        std::ofstream out(path, std::ios::binary);
        auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
        auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
        out << "RIFF";
        u32(36 + frames * 4);
        out << "WAVEfmt ";
        u32(16);
        u16(3);
        u16(1);
        u32(48000);
        u32(48000 * 4);
        u16(4);
        u16(32);
        out << "data";
        u32(frames * 4);
        out.write(reinterpret_cast<const char*>(ir.data()), frames * 4);
    }

    amp::AmpStageConfig config() const {
        amp::AmpStageConfig c;
        c.modelFolders = {(plugin / "Content/Models").string()};
        c.irFolders = {(plugin / "Content/IRs").string()};
        return c;
    }
};

// A tonewheel-like chord: four notes of nine partials, scaled like the
// organ's amp input.
void organSignal(float* out, int n, long& t) {
    static const double notes[] = {130.81, 164.81, 196.0, 246.94};
    for (int i = 0; i < n; ++i, ++t) {
        double v = 0.0;
        for (double f : notes)
            for (int h : {1, 2, 3, 4, 6, 8})
                v += std::sin(2.0 * std::numbers::pi * f * h * static_cast<double>(t) / kRate) / h;
        out[i] = static_cast<float>(0.08 * v);
    }
}

Result stageRun(const Content& content, int model, double seconds, double rate = kRate) {
    amp::AmpStage stage(content.config());
    stage.prepare(kBlock, model, 0, 1, rate);
    const long blocks = static_cast<long>(rate * seconds) / kBlock;
    // The signal is computed ahead so that only the stage is timed.
    std::vector<float> signal(static_cast<std::size_t>(rate));
    long t = 0;
    organSignal(signal.data(), static_cast<int>(signal.size()), t);
    std::vector<float> block(kBlock);
    bench::BlockTimer timer(blocks);
    std::size_t at = 0;
    for (long b = 0; b < blocks; ++b) {
        if (at + kBlock > signal.size()) at = 0;
        std::memcpy(block.data(), signal.data() + at, sizeof(float) * kBlock);
        at += kBlock;
        timer.time([&] { stage.process(block.data(), kBlock, model, 0, 1, true); });
    }
    return timer.costs(seconds);
}

Result pluginRun(int model, int modelCount, double seconds, bool ampOn) {
    AEffect* fx = bench::openPlugin();
    bench::dispatch(fx, effSetSampleRate, 0, 0, nullptr, static_cast<float>(kRate));
    bench::dispatch(fx, effSetBlockSize, 0, kBlock, nullptr, 0.0f);
    bench::dispatch(fx, effSetProgram, 0, kFullOrganFast, nullptr, 0.0f);
    fx->setParameter(fx, organ::param::kAmpOn, ampOn ? 1.0f : 0.0f);
    fx->setParameter(fx, organ::param::kAmpModel,
                     modelCount > 1 ? static_cast<float>(model) / static_cast<float>(modelCount - 1) : 0.0f);
    fx->setParameter(fx, organ::param::kAmpCab, 1.0f); // the one cabinet
    bench::dispatch(fx, effMainsChanged, 0, 1, nullptr, 0.0f);

    VstMidiEvent notes[4]{};
    VstEvent* pointers[4];
    const int keys[] = {48, 52, 55, 59};
    for (int i = 0; i < 4; ++i) {
        notes[i] = vstMidiEvent(0, 0x90, keys[i], 100);
        pointers[i] = reinterpret_cast<VstEvent*>(&notes[i]);
    }
    std::vector<unsigned char> storage(vstEventsBytes(4));
    auto* list = reinterpret_cast<VstEvents*>(storage.data());
    list->numEvents = 4;
    // The host's list runs past the record's two declared slots.
    std::memcpy(storage.data() + offsetof(VstEvents, events), pointers, sizeof pointers);
    bench::dispatch(fx, effProcessEvents, 0, 0, list, 0.0f);

    std::vector<float> left(kBlock), right(kBlock);
    float* outs[2] = {left.data(), right.data()};
    for (int b = 0; b < 100; ++b) // settle: program glide, rotary spin-up, amp fade
        fx->processReplacing(fx, nullptr, outs, kBlock);

    const long blocks = static_cast<long>(kRate * seconds) / kBlock;
    bench::BlockTimer timer(blocks);
    for (long b = 0; b < blocks; ++b)
        timer.time([&] { fx->processReplacing(fx, nullptr, outs, kBlock); });
    bench::dispatch(fx, effClose, 0, 0, nullptr, 0.0f);
    return timer.costs(seconds);
}

// Loader-side cost of one swap: loadModelFile as the loader thread calls it.
double loadMillis(const Content& content, const std::string& model) {
    const auto t0 = std::chrono::steady_clock::now();
    const auto holder =
        amp::loadModelFile((content.plugin / "Content/Models" / model).string(),
                           static_cast<int>(std::ceil(kBlock * amp::kMaxModelRate / kRate)) + 64, 0, 0, kRate,
                           amp::HolderKind::AmpModel, {});
    const auto t1 = std::chrono::steady_clock::now();
    if (!holder) return -1.0;
    return std::chrono::duration<double, std::milli>(t1 - t0).count();
}

// The audio thread while the host alternates two models every 150 ms: the
// slowest call overall against the 99th percentile.
Result swapRun(const Content& content, int a, int b, double seconds, int& swaps) {
    amp::AmpStage stage(content.config());
    stage.prepare(kBlock, a, 0, 1, kRate);
    std::vector<float> block(kBlock);
    long t = 0;
    const long blocks = static_cast<long>(kRate * seconds) / kBlock;
    bench::BlockTimer timer(blocks);
    swaps = 0;
    const auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < blocks; ++i) {
        organSignal(block.data(), kBlock, t);
        const auto since = std::chrono::steady_clock::now() - start;
        const int want = (since / std::chrono::milliseconds(150)) % 2 == 0 ? a : b;
        const int before = stage.playingModelKey();
        timer.time([&] { stage.process(block.data(), kBlock, want, 0, 1, true); });
        swaps += before != stage.playingModelKey();
        // Pace the calls like a real-time host so that the loader keeps up.
        const double due = static_cast<double>((i + 1) * kBlock) / kRate;
        std::this_thread::sleep_until(start + std::chrono::microseconds(static_cast<long>(due * 1e6)));
    }
    return timer.costs(seconds);
}

} // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
    const int runs = bench::runsArgument(argc, argv, 2, 5);
    const std::string only = argc > 3 ? argv[3] : "";
    const std::string onlyModel = argc > 4 ? argv[4] : "";
    const char* sharedEnv = std::getenv("MPC_SHARED_DIR");
    const std::string shared = (sharedEnv && *sharedEnv) ? sharedEnv : AMP_BENCH_SHARED;
    const std::string models = shared + "/nam/models";
    if (!fs::is_directory(models)) {
        std::fprintf(stderr, "no shared models in %s\n", models.c_str());
        return 1;
    }
    Content content(models);
    ::setenv("MPC_PLUGIN_FOLDER", content.plugin.c_str(), 1);
    std::printf(
        "amp stage at %.0f Hz, %d-frame blocks, one-second cabinet, %.0f s per run, median of %d runs "
        "(block budget %.0f us)\n",
        kRate, kBlock, seconds, runs, kBlock / kRate * 1e6);

    const int count = static_cast<int>(content.models.size());
    for (int m = 0; m < count; ++m) {
        const std::string& name = content.models[static_cast<std::size_t>(m)];
        if (!onlyModel.empty() && name != onlyModel) continue;
        if (only.empty() || only == "stage") {
            std::vector<Result> r;
            for (int i = 0; i < runs; ++i)
                r.push_back(stageRun(content, m, seconds));
            print("stage  " + name, r);
            if (name == "wavenet_a1_standard.nam") {
                // At 44.1 kHz the model runs at its 48 kHz through both resamplers.
                std::vector<Result> r44;
                for (int i = 0; i < runs; ++i)
                    r44.push_back(stageRun(content, m, seconds, 44100.0));
                print("stage  " + name + " @44.1k", r44);
            }
        }
        if (only.empty() || only == "plugin") {
            std::vector<Result> r;
            for (int i = 0; i < runs; ++i)
                r.push_back(pluginRun(m, count, seconds, true));
            print("plugin " + name, r);
        }
    }
    if ((only.empty() || only == "plugin") && onlyModel.empty()) {
        std::vector<Result> r;
        for (int i = 0; i < runs; ++i)
            r.push_back(pluginRun(0, count, seconds, false));
        print("plugin (amp off)", r);
    }
    if (only.empty() || only == "load") {
        for (const std::string& name : content.models) {
            if (!onlyModel.empty() && name != onlyModel) continue;
            std::vector<double> ms;
            for (int i = 0; i < runs; ++i)
                ms.push_back(loadMillis(content, name));
            std::printf("load   %-27s %8.1f ms on the loader thread (median)\n", name.c_str(),
                        bench::median(ms));
        }
        const auto a = std::find(content.models.begin(), content.models.end(), "wavenet_a1_standard.nam");
        const auto b = std::find(content.models.begin(), content.models.end(), "lstm.nam");
        if (a != content.models.end() && b != content.models.end()) {
            int swaps = 0;
            std::vector<Result> r{swapRun(content, static_cast<int>(a - content.models.begin()),
                                          static_cast<int>(b - content.models.begin()),
                                          std::min(seconds, 3.0), swaps)};
            print("swaps  standard <-> lstm (" + std::to_string(swaps) + " swaps)", r);
        }
    }
    return 0;
}
