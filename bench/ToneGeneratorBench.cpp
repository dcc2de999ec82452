// Tone generator cost at 48 kHz in sub-blocks of 64 frames, as the organ
// render calls it. Prints, per case, the median over several runs of the CPU
// seconds per second of audio and the real-time factor (seconds of audio per
// second of one core). Cases:
//   light   one key, 8' only
//   heavy   ten keys held, all nine drawbars at 8, percussion, click, leakage,
//           C3 scanner, drive on
//   restrike  the heavy case with the ten keys struck again every 50 ms, so
//           that key contacts are moving part of the time
//   tremolo the same every 5.3 ms: contacts always moving, the worst case
// Usage: ToneGeneratorBench [seconds of audio per run, default 20] [runs, default 7] [case]
#include "bench/BenchCases.h"
#include "bench/BenchSupport.h"
#include "organ/ToneGenerator.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr double kRate = 48000.0;
constexpr int kSubBlock = 64;

struct Case {
    const char* name;
    organ::OrganParams params;
    std::vector<int> keys;
    int restrikeFrames; // 0: keys stay held
};

Case lightCase() {
    return {"light", bench::lightToneParams(), bench::kLightKeys, 0};
}

Case heavyCase(const char* name, int restrikeFrames) {
    return {name, bench::heavyToneParams(), bench::kHeavyKeys, restrikeFrames};
}

double runOnce(const Case& c, double audioSeconds) {
    auto tone = std::make_unique<organ::ToneGenerator>();
    tone->prepare(kRate);
    for (int key : c.keys)
        tone->noteOn(key);
    float buffer[kSubBlock];
    const long totalFrames = static_cast<long>(audioSeconds * kRate);
    float sink = 0.0f;
    long sinceStrike = 0;

    const double start = bench::cpuSeconds();
    for (long done = 0; done < totalFrames; done += kSubBlock) {
        if (c.restrikeFrames > 0 && (sinceStrike += kSubBlock) >= c.restrikeFrames) {
            sinceStrike = 0;
            for (int key : c.keys)
                tone->noteOff(key);
            tone->render(buffer, kSubBlock, c.params);
            for (int key : c.keys)
                tone->noteOn(key);
        }
        tone->render(buffer, kSubBlock, c.params);
        sink += buffer[kSubBlock - 1];
    }
    const double cpu = bench::cpuSeconds() - start;
    if (sink == 12345.678f) std::printf(" "); // keeps the output alive
    const double audio = static_cast<double>(totalFrames) / kRate;
    return cpu / audio;
}

} // namespace

int main(int argc, char** argv) {
    const double audioSeconds = argc > 1 ? std::max(0.1, std::atof(argv[1])) : 20.0;
    const int runs = bench::runsArgument(argc, argv, 2, 7);
    bench::enableFlushToZero();

    const Case cases[] = {lightCase(), heavyCase("heavy", 0), heavyCase("restrike", 2400),
                          heavyCase("tremolo", 256)};
    std::printf("ToneGenerator, %.0f Hz, sub-blocks of %d, %.1f s of audio per run, median of %d runs\n",
                kRate, kSubBlock, audioSeconds, runs);
    for (const Case& c : cases) {
        if (argc > 3 && std::strcmp(argv[3], c.name) != 0) continue;
        std::vector<double> costs;
        for (int r = 0; r < runs; ++r)
            costs.push_back(runOnce(c, audioSeconds));
        const double median = bench::median(costs);
        const auto [least, most] = std::minmax_element(costs.begin(), costs.end());
        std::printf("%-9s %.6f s CPU per s of audio   %8.1f x real time   (min %.6f, max %.6f)\n", c.name,
                    median, 1.0 / median, *least, *most);
    }
    return 0;
}
