// Rotary speaker and effects unit cost at 48 kHz. The rotary speaker runs in
// sub-blocks of 64 frames and the effects unit once per host block of 128
// frames, as the organ render calls them. Prints, per case, the median over
// several runs of the CPU seconds per second of audio and the real-time factor
// (seconds of audio per second of one core), then the worst rotary plus
// effects sum against the budget of 0.008 s per second of audio.
// Cases:
//   rotary fast / slow   organ defaults, rotors at speed
//   fx eq only           three bands at non-zero gains, delay and reverb off
//   fx all <type>        equaliser, delay (380 ms, 35 % feedback) and reverb
//                        of that type at the organ's defaults, all on
// Usage: RotaryEffectsBench [seconds of audio per run, default 20] [runs, default 7]
#include "bench/BenchCases.h"
#include "bench/BenchSupport.h"
#include "organ/EffectsUnit.h"
#include "organ/RotarySpeaker.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

namespace {

constexpr double kRate = 48000.0;
constexpr int kSubBlock = 64;
constexpr int kHostBlock = 128;

// Median CPU seconds per second of audio of `body`, which renders one second.
double measure(const std::function<void()>& body, double seconds, int runs) {
    std::vector<double> perSecond;
    body(); // warm caches and lines
    for (int r = 0; r < runs; ++r) {
        const double start = bench::cpuSeconds();
        const int whole = std::max(1, static_cast<int>(seconds));
        for (int s = 0; s < whole; ++s)
            body();
        perSecond.push_back((bench::cpuSeconds() - start) / whole);
    }
    return bench::median(std::move(perSecond));
}

void print(const std::string& name, double cost) {
    std::printf("%-22s %9.5f s per s of audio   %8.1f x real time\n", name.c_str(), cost, 1.0 / cost);
}

} // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 20.0;
    const int runs = bench::runsArgument(argc, argv, 2, 7);
    bench::enableFlushToZero();
    const std::vector<float> input = bench::organSignal(kRate);
    const int frames = static_cast<int>(input.size());
    std::vector<float> left(input.size()), right(input.size());
    std::printf("48 kHz, %g s of audio per run, median of %d runs\n", seconds, runs);

    double worstRotary = 0.0;
    for (int mode : {2, 1}) {
        organ::RotarySpeaker rotary;
        rotary.prepare(kRate);
        organ::RotaryParams p;
        p.speedMode = mode;
        const double cost = measure(
            [&] {
                for (int pos = 0; pos < frames; pos += kSubBlock)
                    rotary.process(input.data() + pos, left.data() + pos, right.data() + pos,
                                   std::min(kSubBlock, frames - pos), p);
            },
            seconds, runs);
        print(mode == 2 ? "rotary fast" : "rotary slow", cost);
        worstRotary = std::max(worstRotary, cost);
    }

    auto fxCase = [&](const std::string& name, const organ::EffectsParams& p) {
        organ::EffectsUnit fx;
        fx.prepare(kRate);
        const double cost = measure(
            [&] {
                std::copy(input.begin(), input.end(), left.begin());
                std::copy(input.begin(), input.end(), right.begin());
                for (int pos = 0; pos < frames; pos += kHostBlock)
                    fx.process(left.data() + pos, right.data() + pos, std::min(kHostBlock, frames - pos), p);
            },
            seconds, runs);
        print(name, cost);
        return cost;
    };
    organ::EffectsParams eq;
    eq.eqLowGainDb = 3.0f;
    eq.eqMidGainDb = -2.0f;
    eq.eqHighGainDb = 4.0f;
    eq.delayOn = eq.reverbOn = false;
    fxCase("fx eq only", eq);
    double worstFx = 0.0;
    const char* types[] = {"room", "hall", "plate", "shimmer"};
    for (int type = 0; type < 4; ++type) {
        organ::EffectsParams all = eq;
        all.delayOn = all.reverbOn = true;
        all.reverbType = type;
        worstFx = std::max(worstFx, fxCase(std::string("fx all ") + types[type], all));
    }
    std::printf("worst rotary + effects %9.5f s per s of audio (budget 0.008)\n", worstRotary + worstFx);
    return 0;
}
