#pragma once

// Measurements the organ and amp tests take on rendered output: level (RMS),
// the amplitude of one frequency component, rising crossings and the
// frequency they give, the RMS envelope, and a test sine. Ranges are
// [from, to) in samples, `to` clamped to the signal's end. Test code only.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <vector>

namespace signaltest {

// RMS of x over [from, to). An empty range is a fault of the test that asks
// for it: reported as a failure, read as 0.
inline double rms(const std::vector<float>& x, std::size_t from = 0, std::size_t to = SIZE_MAX) {
    to = std::min(to, x.size());
    if (to <= from) {
        ADD_FAILURE() << "rms of an empty range [" << from << ", " << to << ")";
        return 0.0;
    }
    double sum = 0.0;
    for (std::size_t i = from; i < to; ++i)
        sum += double(x[i]) * x[i];
    return std::sqrt(sum / double(to - from));
}

// Peak amplitude of the component at `freq` Hz over [from, to): one DFT bin,
// no window, the phase counted from sample 0. Exact for a sine with a whole
// number of cycles in the range; neighbours leak in otherwise.
inline double toneAmplitude(const std::vector<float>& x, double freq, double rate, std::size_t from = 0,
                            std::size_t to = SIZE_MAX) {
    to = std::min(to, x.size());
    double re = 0.0, im = 0.0;
    for (std::size_t i = from; i < to; ++i) {
        const double phase = 2.0 * std::numbers::pi * freq * static_cast<double>(i) / rate;
        re += x[i] * std::cos(phase);
        im += x[i] * std::sin(phase);
    }
    return 2.0 * std::hypot(re, im) / static_cast<double>(to - from);
}

// Where x rises through `level` (from below to at or above), interpolated
// linearly between the two samples, in samples from x's start.
template <class Sample>
std::vector<double> risingCrossings(const std::vector<Sample>& x, double level = 0.0) {
    std::vector<double> at;
    for (std::size_t i = 1; i < x.size(); ++i) {
        const double a = x[i - 1], b = x[i];
        if (a < level && b >= level) at.push_back(static_cast<double>(i - 1) + (level - a) / (b - a));
    }
    return at;
}

// Frequency in Hz of x sampled at `rate`, from its rising crossings of
// `level`; 0 when x crosses fewer than twice.
template <class Sample>
double crossingFrequency(const std::vector<Sample>& x, double rate, double level = 0.0) {
    const std::vector<double> at = risingCrossings(x, level);
    if (at.size() < 2) return 0.0;
    return rate * static_cast<double>(at.size() - 1) / (at.back() - at.front());
}

// RMS over consecutive windows of `window` samples (a partial last window is
// dropped).
inline std::vector<double> envelope(const std::vector<float>& x, int window) {
    std::vector<double> env;
    const auto size = static_cast<std::size_t>(window);
    for (std::size_t start = 0; start + size <= x.size(); start += size) {
        double sum = 0.0;
        for (std::size_t i = start; i < start + size; ++i)
            sum += double(x[i]) * x[i];
        env.push_back(std::sqrt(sum / window));
    }
    return env;
}

// `frames` samples of a sine at `freq` Hz and `amplitude`, starting at phase 0.
inline std::vector<float> sine(double freq, double rate, std::size_t frames, double amplitude = 0.5) {
    std::vector<float> x(frames);
    for (std::size_t i = 0; i < frames; ++i)
        x[i] = static_cast<float>(amplitude *
                                  std::sin(2.0 * std::numbers::pi * freq * static_cast<double>(i) / rate));
    return x;
}

} // namespace signaltest
