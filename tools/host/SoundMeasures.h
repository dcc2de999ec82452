#pragma once
// SoundMeasures: how two renders are told apart by ear, as the demo and its
// test compare them: level (the RMS of both channels, in dB), brightness (the
// RMS frequency of the left channel) and spectral shape (its semitone-band
// levels relative to the whole). Header-only so that tests can use it
// without the host's library. Allocates; not for the audio thread.

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <vector>

namespace mpchost {

// The RMS frequency of the signal (from the level of its first difference), a
// measure of brightness close to the spectral centroid; 0 for silence.
inline double rmsFrequency(const std::vector<float>& x, double rate) {
    double s = 0.0, d = 0.0;
    for (std::size_t i = 1; i < x.size(); ++i) {
        s += double(x[i]) * x[i];
        const double diff = double(x[i]) - x[i - 1];
        d += diff * diff;
    }
    if (!(s > 0.0)) return 0.0;
    return rate / (2.0 * std::numbers::pi) * std::sqrt(d / s);
}

// In-place radix-2 FFT (size a power of two).
inline void fft(std::vector<std::complex<double>>& a) {
    const std::size_t n = a.size();
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    for (std::size_t len = 2; len <= n; len <<= 1) {
        const std::complex<double> w = std::polar(1.0, -2.0 * std::numbers::pi / double(len));
        for (std::size_t i = 0; i < n; i += len) {
            std::complex<double> wk = 1.0;
            for (std::size_t k = 0; k < len / 2; ++k, wk *= w) {
                const auto u = a[i + k], v = a[i + k + len / 2] * wk;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
            }
        }
    }
}

// Semitone-band levels in dB relative to the whole signal (averaged 8192-point
// Hann spectra), 55 Hz to 14 kHz: the spectral shape, drawbar by drawbar,
// whatever the overall level. Every band is -60 dB for a signal shorter than
// one spectrum or silent.
inline std::vector<double> bandProfile(const std::vector<float>& x, double rate) {
    constexpr std::size_t kSize = 8192;
    std::vector<double> power(kSize / 2, 0.0);
    std::vector<std::complex<double>> frame(kSize);
    for (std::size_t start = 0; start + kSize <= x.size(); start += kSize / 2) {
        for (std::size_t i = 0; i < kSize; ++i) {
            const double hann = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * double(i) / kSize);
            frame[i] = double(x[start + i]) * hann;
        }
        fft(frame);
        for (std::size_t k = 0; k < kSize / 2; ++k)
            power[k] += std::norm(frame[k]);
    }
    double total = 0.0;
    for (double p : power)
        total += p;
    std::vector<double> out;
    for (double lo = 55.0; lo < 14000.0; lo *= 1.0594631) {
        const auto k0 = static_cast<std::size_t>(lo * kSize / rate);
        const auto k1 = std::max(k0 + 1, static_cast<std::size_t>(lo * 1.0594631 * kSize / rate));
        double e = 0.0;
        for (std::size_t k = k0; k < k1 && k < power.size(); ++k)
            e += power[k];
        // Floored at -60 dB, so that near-empty bands do not weigh by their noise.
        out.push_back(total > 0.0 ? std::max(-60.0, 10.0 * std::log10((e + 1e-30) / total)) : -60.0);
    }
    return out;
}

struct SoundFigures {
    double levelDb = 0.0;
    double brightness = 0.0; // Hz
    std::vector<double> bandsDb;
};

inline SoundFigures soundFigures(const std::vector<float>& left, const std::vector<float>& right,
                                 double rate) {
    auto rms = [](const std::vector<float>& x) {
        double sum = 0.0;
        for (float v : x)
            sum += double(v) * v;
        return x.empty() ? 0.0 : std::sqrt(sum / double(x.size()));
    };
    return {20.0 * std::log10(rms(left) + rms(right) + 1e-30), rmsFrequency(left, rate),
            bandProfile(left, rate)};
}

struct SoundDifference {
    double levelDb = 0.0;         // apart
    double brightnessRatio = 1.0; // the brighter over the duller
    double shapeDb = 0.0;         // RMS over the bands of the level differences
    // Heard as two sounds: level 1.5 dB apart, brightness 15 % or shape 3 dB.
    bool audible() const { return levelDb > 1.5 || brightnessRatio > 1.15 || shapeDb > 3.0; }
};

inline SoundDifference soundDifference(const SoundFigures& a, const SoundFigures& b) {
    SoundDifference d;
    d.levelDb = std::fabs(a.levelDb - b.levelDb);
    const double lo = std::min(a.brightness, b.brightness), hi = std::max(a.brightness, b.brightness);
    d.brightnessRatio = lo > 0.0 ? hi / lo : (hi > 0.0 ? std::numeric_limits<double>::infinity() : 1.0);
    const std::size_t bands = std::min(a.bandsDb.size(), b.bandsDb.size());
    for (std::size_t k = 0; k < bands; ++k) {
        const double diff = a.bandsDb[k] - b.bandsDb[k];
        d.shapeDb += diff * diff;
    }
    d.shapeDb = bands ? std::sqrt(d.shapeDb / double(bands)) : 0.0;
    return d;
}

} // namespace mpchost
