// The demo score (scripts/demo/organ-demo.txt): its phrase, played through the
// VST entry point with each of the demo's four programs, is audible, finite and
// within the plug-in's output range, and the programs sound different from each
// other in level or brightness. Guards against a program table or an output
// stage that makes the programs collapse into one sound, or into silence.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "tests/organ/OrganTestHost.h"

namespace {

using organtest::OrganTestHost;

constexpr double kRate = 48000.0;
constexpr int kBlock = 256;

struct Note {
    double time;
    bool on;
    int key;
    int velocity;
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

// The "on" and "off" lines of the score's first phrase (before 4.5 s).
std::vector<Note> firstPhrase() {
    std::ifstream in(BRACKENVALE_DEMO_SCORE);
    std::vector<Note> notes;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        double time;
        std::string kind, name;
        int velocity = 0;
        if (!(words >> time >> kind)) continue;
        if (time >= 4.5) break;
        if (kind != "on" && kind != "off") continue;
        words >> name >> velocity;
        notes.push_back({time, kind == "on" && velocity > 0, keyOf(name), velocity});
    }
    return notes;
}

struct Render {
    std::vector<float> left, right;
};

Render play(int program, const std::vector<Note>& notes) {
    OrganTestHost host(kRate, kBlock);
    host.setProgram(program);
    Render r;
    const long total = static_cast<long>(5.0 * kRate);
    std::size_t next = 0;
    for (long start = 0; start < total; start += kBlock) {
        while (next < notes.size() && static_cast<long>(notes[next].time * kRate) < start + kBlock) {
            const int delta = static_cast<int>(static_cast<long>(notes[next].time * kRate) - start);
            if (notes[next].on)
                host.noteOn(delta, notes[next].key, notes[next].velocity);
            else
                host.noteOff(delta, notes[next].key);
            ++next;
        }
        host.process(kBlock);
        r.left.insert(r.left.end(), host.left.begin(), host.left.end());
        r.right.insert(r.right.end(), host.right.begin(), host.right.end());
    }
    return r;
}

double rms(const std::vector<float>& x) {
    double s = 0.0;
    for (float v : x)
        s += double(v) * v;
    return std::sqrt(s / double(x.size()));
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

TEST(BrackenvaleDemo, TheDemoProgramsPlayThePhraseAudiblyAndEachSoundsDifferent) {
    const std::vector<Note> notes = firstPhrase();
    ASSERT_GE(notes.size(), 20u) << "no phrase read from " << BRACKENVALE_DEMO_SCORE;

    struct Program {
        int index;
        const char* name;
        double levelDb = 0.0;
        double brightness = 0.0;
    };
    Program programs[] = {{2, "Jazz Combo"}, {20, "Whistler"}, {8, "Rock Grind"}, {27, "Cathedral"}};
    for (auto& p : programs) {
        SCOPED_TRACE(p.name);
        const Render r = play(p.index, notes);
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
    }
    for (std::size_t a = 0; a < std::size(programs); ++a) {
        for (std::size_t b = a + 1; b < std::size(programs); ++b) {
            const double levelApart = std::fabs(programs[a].levelDb - programs[b].levelDb);
            const double brightnessApart = std::max(programs[a].brightness, programs[b].brightness) /
                                           std::min(programs[a].brightness, programs[b].brightness);
            EXPECT_TRUE(levelApart > 1.5 || brightnessApart > 1.15)
                << programs[a].name << " (" << programs[a].levelDb << " dB, " << programs[a].brightness
                << " Hz) and " << programs[b].name << " (" << programs[b].levelDb << " dB, "
                << programs[b].brightness << " Hz)";
        }
    }
    for (const auto& p : programs)
        std::printf("%-12s level %6.1f dB  rms frequency %6.0f Hz\n", p.name, p.levelDb, p.brightness);
}

} // namespace
