#pragma once

// The timing harness every benchmark in this folder shares: the thread's CPU
// clock, the plug-in's flush-to-zero mode, medians over runs, and per-block
// timing (CPU seconds summed, and each block's wall-clock time for the
// 99th-percentile and slowest block). Benchmark code only: allocates freely.

#include "shell/FlushToZero.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <vector>

namespace bench {

// Seconds of CPU time the calling thread has used so far.
inline double cpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The plug-in runs every process call with flush-to-zero on (shell's
// FlushToZeroScope); a benchmark driving a unit directly sets the same mode
// on its thread for good, so that both follow the same code paths.
inline void enableFlushToZero() {
    mpc::FlushToZeroScope::write(mpc::FlushToZeroScope::read() | mpc::FlushToZeroScope::kFlushBits);
}

// The middle value (the upper middle of an even count). `v` is not empty.
inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The run count from argv[index], at least one (a median needs a run);
// `fallback` when the argument is absent.
inline int runsArgument(int argc, char** argv, int index, int fallback) {
    return argc > index ? std::max(1, std::atoi(argv[index])) : fallback;
}

// One run's cost: CPU seconds per second of audio, and the 99th-percentile
// and slowest block in wall-clock microseconds.
struct BlockCosts {
    double cpuPerSecond = 0;
    double p99Micros = 0;
    double maxMicros = 0;
};

// Times blocks one by one. Everything inside `time` counts, nothing outside.
class BlockTimer {
public:
    explicit BlockTimer(long blocks) { micros_.reserve(static_cast<std::size_t>(std::max(0L, blocks))); }

    template <class Work> void time(Work&& work) {
        const double c0 = cpuSeconds();
        const auto t0 = std::chrono::steady_clock::now();
        work();
        const auto t1 = std::chrono::steady_clock::now();
        cpu_ += cpuSeconds() - c0;
        micros_.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    }

    // `seconds`: the audio the timed blocks rendered. At least one block timed.
    BlockCosts costs(double seconds) {
        std::sort(micros_.begin(), micros_.end());
        const std::size_t p99 = std::min(micros_.size() - 1, micros_.size() * 99 / 100);
        return {cpu_ / seconds, micros_[p99], micros_.back()};
    }

private:
    std::vector<double> micros_;
    double cpu_ = 0.0;
};

// Each figure's median over the runs, taken one figure at a time.
inline BlockCosts medianCosts(const std::vector<BlockCosts>& runs) {
    std::vector<double> cpu, p99, worst;
    for (const BlockCosts& r : runs) {
        cpu.push_back(r.cpuPerSecond);
        p99.push_back(r.p99Micros);
        worst.push_back(r.maxMicros);
    }
    return {median(cpu), median(p99), median(worst)};
}

} // namespace bench
