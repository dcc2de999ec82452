// Model engine cost: real-time factor (seconds of audio per second of one
// core, single thread) at 48 kHz in blocks of 64 frames, for every ".nam"
// model in the shared models folder (a slimmable one also at size 0, what
// the amp stage asks for) and for a one-second stereo-free mono cabinet
// impulse response. Prints the median over several runs, and the compiler
// flags the engine was built with.
// Usage: NamBench [seconds of audio per run, default 5] [runs, default 5] [models folder] [name filter]
#include "bench/BenchSupport.h"
#include "nam/DSP.h"
#include "nam/Linear.h"
#include "nam/WavFile.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#ifndef NAM_BENCH_FLAGS
#define NAM_BENCH_FLAGS "unknown"
#endif

namespace {

constexpr double kRate = 48000.0;
constexpr int kBlock = 64;

// size < 0: the model's own size; else SetSlimmableSize(size) after Reset.
double realTimeFactor(nam::DSP& model, double seconds, int runs, double size = -1.0) {
    model.Reset(kRate, kBlock);
    if (size >= 0.0) dynamic_cast<nam::SlimmableModel&>(model).SetSlimmableSize(size);
    const int channelsIn = model.NumInputChannels(), channelsOut = model.NumOutputChannels();
    std::vector<std::vector<double>> in(static_cast<std::size_t>(channelsIn), std::vector<double>(kBlock));
    std::vector<std::vector<double>> out(static_cast<std::size_t>(channelsOut), std::vector<double>(kBlock));
    std::vector<double*> ip, op;
    for (auto& v : in)
        ip.push_back(v.data());
    for (auto& v : out)
        op.push_back(v.data());
    std::mt19937 rng(7);
    std::normal_distribution<double> noise(0.0, 0.2);
    const long blocks = static_cast<long>(seconds * kRate / kBlock);
    std::vector<double> rtf;
    for (int r = 0; r < runs; ++r) {
        double busy = 0.0;
        for (long b = 0; b < blocks; ++b) {
            for (auto& v : in)
                for (double& s : v)
                    s = noise(rng);
            const double t0 = bench::cpuSeconds();
            model.process(ip.data(), op.data(), kBlock);
            busy += bench::cpuSeconds() - t0;
        }
        rtf.push_back(static_cast<double>(blocks) * kBlock / kRate / busy);
    }
    return bench::median(std::move(rtf));
}

} // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
    const int runs = bench::runsArgument(argc, argv, 2, 5);
    std::filesystem::path dir;
    if (argc > 3)
        dir = argv[3];
    else if (const char* s = std::getenv("MPC_SHARED_DIR"))
        dir = std::filesystem::path(s) / "nam" / "models";
    else
        dir = NAM_BENCH_SHARED "/nam/models";
    bench::enableFlushToZero();
    std::printf("compiler %s, flags: %s\n", __VERSION__, NAM_BENCH_FLAGS);
    std::printf("48 kHz, blocks of %d, %.1f s of audio per run, median of %d runs\n", kBlock, seconds, runs);
    std::printf("%-28s %12s\n", "model", "x real time");

    std::vector<std::filesystem::path> files;
    std::error_code ec;
    const std::string filter = argc > 4 ? argv[4] : "";
    auto wanted = [&](const std::string& name) { return name.find(filter) != std::string::npos; };
    for (const auto& e : std::filesystem::directory_iterator(dir, ec))
        if (e.path().extension() == ".nam" && wanted(e.path().stem().string())) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    if (files.empty()) std::printf("(no models found in %s)\n", dir.string().c_str());
    for (const auto& f : files) {
        try {
            auto m = nam::get_dsp(f);
            std::printf("%-28s %12.1f\n", f.stem().string().c_str(), realTimeFactor(*m, seconds, runs));
            if (dynamic_cast<nam::SlimmableModel*>(m.get()) != nullptr)
                std::printf("%-28s %12.1f\n", (f.stem().string() + " at size 0").c_str(),
                            realTimeFactor(*m, seconds, runs, 0.0));
        } catch (const std::exception& e) {
            std::printf("%-28s failed: %s\n", f.stem().string().c_str(), e.what());
        }
        std::fflush(stdout);
    }

    if (!wanted("cabinet_ir_1s_mono")) return 0;
    // A realistic cabinet: one second of exponentially decaying noise.
    nam::ImpulseResponse ir;
    ir.sampleRate = kRate;
    ir.samples.emplace_back(static_cast<std::size_t>(kRate));
    std::mt19937 rng(3);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    for (std::size_t i = 0; i < ir.samples[0].size(); ++i)
        ir.samples[0][i] = noise(rng) * std::exp(-static_cast<float>(i) / 4800.0f);
    nam::Linear cab(std::move(ir));
    std::printf("%-28s %12.1f\n", "cabinet_ir_1s_mono", realTimeFactor(cab, seconds, runs));
    return 0;
}
