// The demo (scripts/demo/): its phrase, played through the VST entry point with
// each program the demo lists, from a fresh instance each, is audible, finite
// and within the plug-in's output range, and the programs sound different from
// each other in level, brightness or spectral shape. Guards against a program
// table or an output stage that makes the programs collapse into one sound, or
// into silence.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/instrument/OrganTestHost.h"
#include "tools/host/SoundMeasures.h"

namespace {

using organtest::OrganTestHost;

// Two text files drive the test: readScore turns one into timed MIDI events and the phrase's
// length, readPrograms turns the other into programs still without measurements. For each program,
// play feeds the events block by block to a new host and collects both channels, which are then
// checked and reduced to figures. Only when each program has its figures are they compared in
// pairs. An unreadable file yields an empty list, which the counts asserted at the start turn into
// a failure.
constexpr double kRate = 48000.0;
constexpr int kBlock = 256;

struct Event {
    double time;
    int status, data1, data2;
};

// Adds the letter's semitones above C to twelve times the octave plus one, so C4 is 0 + 12 * 5 =
// 60 and Bb3 is 11 - 1 + 12 * 4 = 58. Text that does not start with A to G is read as a plain key
// number; an empty name makes std::stoi throw.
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
        // Runs before the check for "end", so the end line's time counts and can hold the phrase
        // open past its last event.
        length = std::max(length, time);
        if (kind == "end") break;
        words >> a >> b;
        if (kind == "on") events.push_back({time, 0x90, keyOf(a), b});
        if (kind == "off") events.push_back({time, 0x80, keyOf(a), 0});
        if (kind == "cc") events.push_back({time, 0xB0, std::stoi(a), b});
        if (kind == "bend") {
            // The score counts bend from the centre: 0 becomes 8192, sent as low byte 0 and high
            // byte 64.
            const int v = std::stoi(a) + 8192;
            events.push_back({time, 0xE0, v & 0x7F, v >> 7});
        }
    }
    return events;
}

struct DemoProgram {
    int index;
    std::string label;
    mpchost::SoundFigures figures;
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
        // Expects events in time order, as the cursor stops at the first one beyond this block. An
        // event at 0.5 s is frame 24000; the block starting at 23808 takes it at offset 192.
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
                // std::max(peak, NaN) keeps peak, so without this check a NaN sample would go
                // unnoticed by the bounds below.
                ASSERT_TRUE(std::isfinite(v));
                peak = std::max(peak, std::fabs(v));
            }
            EXPECT_LE(peak, 0.606f);
            EXPECT_GT(peak, 0.01f);
        }
        p.figures = mpchost::soundFigures(r.left, r.right, kRate);
    }
    for (std::size_t a = 0; a < programs.size(); ++a) {
        // Starts after a, so no program meets itself and each pair is compared once.
        for (std::size_t b = a + 1; b < programs.size(); ++b) {
            const mpchost::SoundDifference d =
                mpchost::soundDifference(programs[a].figures, programs[b].figures);
            EXPECT_TRUE(d.audible()) << programs[a].label << " and " << programs[b].label
                                     << " sound alike: level " << d.levelDb << " dB, brightness x"
                                     << d.brightnessRatio << ", shape " << d.shapeDb << " dB";
        }
    }
}

} // namespace
