// The whole organ plug-in's cost, driven as a host drives it: VSTPluginMain,
// the dispatcher (sample rate, block size, resume, program, parameters,
// effProcessEvents) and processReplacing, at 48 kHz in 64-frame blocks.
//
// Score: "Full Organ Fast" (rotary fast, amp off) with a four-note chord held
// and a run of single sixteenth notes at 150 bpm over it, looping.
// Cases:
//   dry      the program as it stands (no reverb, no delay)
//   fx       the same with reverb and delay switched on
//   keysN    N keys held (no run), to show how the cost grows with the keys
// Prints per case the median over the runs of CPU seconds per second of audio,
// the real-time factor, and the slowest 1 % (99th percentile) and the slowest
// block time in microseconds; then the process's peak resident memory.
// Usage: OrganBench [seconds of audio per run, default 20] [runs, default 5] [case]
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/BenchPlugin.h"
#include "bench/BenchSupport.h"
#include "vst/Vst2.h"

namespace {

constexpr double kRate = 48000.0;
constexpr int kBlock = 64;
constexpr int kFullOrganFast = 1;
constexpr int kDelayOn = 36;
constexpr int kReverbOn = 40;

struct Event {
    long frame; // from the start of the score
    int status, key, velocity;
};

// The chord held for the whole run, and sixteenth notes (0.1 s) climbing and
// falling two octaves over it; each run note is released just before the next.
std::vector<Event> buildScore(double seconds, const std::vector<int>& held, bool run) {
    std::vector<Event> events;
    for (int key : held)
        events.push_back({0, 0x90, key, 100});
    if (run) {
        const long step = static_cast<long>(kRate * 0.1);
        const long total = static_cast<long>(kRate * seconds);
        const int pattern[] = {72, 74, 76, 79, 81, 84, 86, 88, 91, 93,
                               96, 93, 91, 88, 86, 84, 81, 79, 76, 74};
        int i = 0;
        for (long t = step; t + step < total; t += step, ++i) {
            const int key = pattern[i % 20];
            events.push_back({t, 0x90, key, 100});
            events.push_back({t + step - 240, 0x80, key, 0});
        }
    }
    std::stable_sort(events.begin(), events.end(),
                     [](const Event& a, const Event& b) { return a.frame < b.frame; });
    return events;
}

bench::BlockCosts runOnce(double seconds, int program, bool effectsOn, const std::vector<int>& held,
                          bool run) {
    AEffect* fx = bench::openPlugin();
    bench::dispatch(fx, effSetSampleRate, 0, 0, nullptr, static_cast<float>(kRate));
    bench::dispatch(fx, effSetBlockSize, 0, kBlock, nullptr, 0.0f);
    bench::dispatch(fx, effMainsChanged, 0, 1, nullptr, 0.0f);
    bench::dispatch(fx, effSetProgram, 0, program, nullptr, 0.0f);
    if (effectsOn) {
        fx->setParameter(fx, kDelayOn, 1.0f);
        fx->setParameter(fx, kReverbOn, 1.0f);
    }

    const std::vector<Event> score = buildScore(seconds, held, run);
    const long blocks = static_cast<long>(kRate * seconds) / kBlock;
    std::vector<float> left(kBlock), right(kBlock);
    float* outs[2] = {left.data(), right.data()};
    std::vector<VstMidiEvent> midi(64);
    std::vector<unsigned char> listStorage(vstEventsBytes(64));
    auto* list = reinterpret_cast<VstEvents*>(listStorage.data());
    bench::BlockTimer timer(blocks);

    // Settle first (program reset, rotary spin-up), untimed.
    for (int b = 0; b < 100; ++b)
        fx->processReplacing(fx, nullptr, outs, kBlock);

    std::size_t next = 0;
    for (long b = 0; b < blocks; ++b) {
        const long start = b * kBlock;
        int n = 0;
        while (next < score.size() && score[next].frame < start + kBlock && n < 64) {
            VstMidiEvent& e = midi[static_cast<std::size_t>(n)];
            e = vstMidiEvent(static_cast<VstInt32>(score[next].frame - start), score[next].status,
                             score[next].key, score[next].velocity);
            list->events[n] = reinterpret_cast<VstEvent*>(&e);
            ++n;
            ++next;
        }
        timer.time([&] {
            if (n > 0) {
                list->numEvents = n;
                list->reserved = 0;
                bench::dispatch(fx, effProcessEvents, 0, 0, list, 0.0f);
            }
            fx->processReplacing(fx, nullptr, outs, kBlock);
        });
    }
    bench::dispatch(fx, effClose, 0, 0, nullptr, 0.0f);
    return timer.costs(seconds);
}

void runCase(const char* name, double seconds, int runs, bool effectsOn, const std::vector<int>& held,
             bool run) {
    std::vector<bench::BlockCosts> costs;
    for (int r = 0; r < runs; ++r)
        costs.push_back(runOnce(seconds, kFullOrganFast, effectsOn, held, run));
    const bench::BlockCosts m = bench::medianCosts(costs);
    std::printf("%-8s  cpu %.4f s/s  (x%.1f real time)  p99 block %.1f us  max block %.1f us"
                "  (budget %.0f us)\n",
                name, m.cpuPerSecond, 1.0 / m.cpuPerSecond, m.p99Micros, m.maxMicros, kBlock / kRate * 1e6);
}

} // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 20.0;
    const int runs = bench::runsArgument(argc, argv, 2, 5);
    const std::string only = argc > 3 ? argv[3] : "";
    std::printf("Brackenvale through VSTPluginMain, \"Full Organ Fast\", %.0f Hz, %d-frame blocks, "
                "%.0f s per run, median of %d runs\n",
                kRate, kBlock, seconds, runs);
    const std::vector<int> chord = {48, 52, 55, 59};
    if (only.empty() || only == "dry") runCase("dry", seconds, runs, false, chord, true);
    if (only.empty() || only == "fx") runCase("fx", seconds, runs, true, chord, true);
    for (int keys : {1, 4, 10, 20, 40}) {
        const std::string name = "keys" + std::to_string(keys);
        if (!only.empty() && only != name) continue;
        std::vector<int> held;
        for (int k = 0; k < keys; ++k)
            held.push_back(36 + (k * 7) % 61); // spread over the keyboard
        std::sort(held.begin(), held.end());
        held.erase(std::unique(held.begin(), held.end()), held.end());
        runCase(name.c_str(), seconds, runs, false, held, false);
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak resident memory %.1f MiB\n", static_cast<double>(usage.ru_maxrss) / 1024.0);
    return 0;
}
