// The demo (scripts/demo/): its phrase, played through the VST entry point with
// each program the demo lists, from a fresh instance each, is audible, finite
// and within the plug-in's output range, and the programs sound different from
// each other in level, brightness or spectral shape. Guards against a program
// table or an output stage that makes the programs collapse into one sound, or
// into silence.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <fstream>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "organ/Biquad.h"
#include "tests/organ/OrganTestHost.h"
#include "tests/organ/SignalMeasures.h"

namespace {

using organtest::OrganTestHost;
using signaltest::rms;

constexpr double kRate = 48000.0;
constexpr int kBlock = 256;

struct Event {
    double time;
    int status, data1, data2;
};

int keyOf(const std::string& name) {
    static const int kSteps[] = {9, 11, 0, 2, 4, 5, 7}; // A B C D E F G
    if (name.empty() || name[0] < 'A' || name[0] > 'G') return std::stoi(name);
    int key = kSteps[name[0] - 'A'];
    std::size_t i = 1;
    if (i < name.size() && name[i] == '#') key += 1, ++i;
    if (i < name.size() && name[i] == 'b') key -= 1, ++i;
    return key + 12 * (std::stoi(name.substr(i)) + 1);
}

// The score's notes, controllers and bends (channel 1), and its length.
std::vector<Event> readScore(double& length) {
    std::ifstream in(BRACKENVALE_DEMO_SCORE);
    std::vector<Event> events;
    std::string line;
    length = 0.0;
    while (std::getline(in, line)) {
        std::istringstream words(line.substr(0, line.find('#')));
        double time;
        std::string kind, a;
        int b = 0;
        if (!(words >> time >> kind)) continue;
        length = std::max(length, time);
        if (kind == "end") break;
        words >> a >> b;
        if (kind == "on") events.push_back({time, 0x90, keyOf(a), b});
        if (kind == "off") events.push_back({time, 0x80, keyOf(a), 0});
        if (kind == "cc") events.push_back({time, 0xB0, std::stoi(a), b});
        if (kind == "bend") {
            const int v = std::stoi(a) + 8192;
            events.push_back({time, 0xE0, v & 0x7F, v >> 7});
        }
    }
    return events;
}

struct DemoProgram {
    int index;
    std::string label;
    double levelDb = 0.0;
    double brightness = 0.0;
    std::vector<double> bandsDb;
};

std::vector<DemoProgram> readPrograms() {
    std::ifstream in(BRACKENVALE_DEMO_PROGRAMS);
    std::vector<DemoProgram> programs;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line.substr(0, line.find('#')));
        DemoProgram p;
        if (words >> p.index >> p.label) programs.push_back(p);
    }
    return programs;
}

struct Render {
    std::vector<float> left, right;
};

Render play(int program, const std::vector<Event>& events, double seconds) {
    OrganTestHost host(kRate, kBlock);
    host.setProgram(program);
    Render r;
    const long total = static_cast<long>(seconds * kRate);
    std::size_t next = 0;
    for (long start = 0; start < total; start += kBlock) {
        while (next < events.size() && static_cast<long>(events[next].time * kRate) < start + kBlock) {
            const Event& e = events[next];
            host.midi(static_cast<int>(static_cast<long>(e.time * kRate) - start), e.status, e.data1,
                      e.data2);
            ++next;
        }
        host.process(kBlock);
        r.left.insert(r.left.end(), host.left.begin(), host.left.end());
        r.right.insert(r.right.end(), host.right.begin(), host.right.end());
    }
    return r;
}

// The RMS frequency of the signal (from the level of its first difference), a
// measure of brightness close to the spectral centroid.
double rmsFrequency(const std::vector<float>& x) {
    double s = 0.0, d = 0.0;
    for (std::size_t i = 1; i < x.size(); ++i) {
        s += double(x[i]) * x[i];
        const double diff = double(x[i]) - x[i - 1];
        d += diff * diff;
    }
    return kRate / (2.0 * std::numbers::pi) * std::sqrt(d / s);
}

// In-place radix-2 FFT (size a power of two).
void fft(std::vector<std::complex<double>>& a) {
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
// whatever the overall level.
std::vector<double> bandProfile(const std::vector<float>& x) {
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
        const auto k0 = static_cast<std::size_t>(lo * kSize / kRate);
        const auto k1 = std::max(k0 + 1, static_cast<std::size_t>(lo * 1.0594631 * kSize / kRate));
        double e = 0.0;
        for (std::size_t k = k0; k < k1 && k < power.size(); ++k)
            e += power[k];
        // Floored at -60 dB, so that near-empty bands do not weigh by their noise.
        out.push_back(std::max(-60.0, 10.0 * std::log10((e + 1e-30) / total)));
    }
    return out;
}

TEST(BrackenvaleDemo, TheDemoProgramsPlayThePhraseAudiblyAndEachSoundsDifferent) {
    double length = 0.0;
    const std::vector<Event> events = readScore(length);
    ASSERT_GE(events.size(), 10u) << "no phrase read from " << BRACKENVALE_DEMO_SCORE;
    std::vector<DemoProgram> programs = readPrograms();
    ASSERT_GE(programs.size(), 3u) << "no programs read from " << BRACKENVALE_DEMO_PROGRAMS;

    for (auto& p : programs) {
        SCOPED_TRACE(p.label);
        const Render r = play(p.index, events, length + 1.0);
        for (const auto* ch : {&r.left, &r.right}) {
            float peak = 0.0f;
            for (float v : *ch) {
                ASSERT_TRUE(std::isfinite(v));
                peak = std::max(peak, std::fabs(v));
            }
            EXPECT_LE(peak, 0.606f);
            EXPECT_GT(peak, 0.01f);
        }
        p.levelDb = 20.0 * std::log10(rms(r.left) + rms(r.right));
        p.brightness = rmsFrequency(r.left);
        p.bandsDb = bandProfile(r.left);
    }
    for (std::size_t a = 0; a < programs.size(); ++a) {
        for (std::size_t b = a + 1; b < programs.size(); ++b) {
            const double levelApart = std::fabs(programs[a].levelDb - programs[b].levelDb);
            const double brightnessApart = std::max(programs[a].brightness, programs[b].brightness) /
                                           std::min(programs[a].brightness, programs[b].brightness);
            // RMS over the bands of the level differences.
            double shapeApart = 0.0;
            for (std::size_t k = 0; k < programs[a].bandsDb.size(); ++k) {
                const double d = programs[a].bandsDb[k] - programs[b].bandsDb[k];
                shapeApart += d * d;
            }
            shapeApart = std::sqrt(shapeApart / double(programs[a].bandsDb.size()));
            EXPECT_TRUE(levelApart > 1.5 || brightnessApart > 1.15 || shapeApart > 3.0)
                << programs[a].label << " and " << programs[b].label << " sound alike: level " << levelApart
                << " dB, brightness x" << brightnessApart << ", shape " << shapeApart << " dB";
        }
    }
}

} // namespace
