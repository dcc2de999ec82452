// The organ's block loop as a host drives it: MIDI applied at its exact frame
// (sub-block cuts), what reaches the sound only from the next block, the
// controllers and their host reports, long blocks, the one-second program glide
// and the reset after a program change, and the output stage's bounds.
//
// Most cases play "Pure Sines" (8' only, no click, no leakage, no vibrato,
// percussion, rotary or effects): before a note the output is exactly zero,
// and a single note is a clean sine.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <vector>

#include "shell/Plugin.h"
#include "tests/instrument/OrganTestHost.h"
#include "tests/organ/SignalMeasures.h"

namespace {

using organtest::OrganTestHost;
using signaltest::rms;

constexpr double kRate = 48000.0;
constexpr int kPureSines = 43;
constexpr int kFullOrgan = 0;
constexpr int kRotSpeed = 27;
constexpr float kOutputGain = 0.606f;

float peak(const std::vector<float>& x) {
    float p = 0.0f;
    for (float v : x)
        p = std::max(p, std::fabs(v));
    return p;
}

// Amplitude of the component at freq over the whole buffer (an integer number
// of cycles keeps neighbouring partials out).
double amplitudeAt(const std::vector<float>& x, double freq) {
    return signaltest::toneAmplitude(x, freq, kRate);
}

// Frequency from the zero crossings of a clean tone.
double frequencyOf(const std::vector<float>& x) {
    return signaltest::crossingFrequency(x, kRate);
}

// A host with a program applied and its first block (with the reset that the
// program selection causes) already rendered.
struct Organ {
    explicit Organ(int program, int block = 256) : host(kRate, block) {
        host.setProgram(program);
        host.process(block);
        host.automations.clear();
    }
    OrganTestHost host;
};

int firstNonZero(const std::vector<float>& x) {
    for (std::size_t i = 0; i < x.size(); ++i)
        if (x[i] != 0.0f) return static_cast<int>(i);
    return -1;
}

TEST(BrackenvaleRender, ANoteStartsExactlyAtItsFrame) {
    for (int frame : {0, 1, 63, 64, 65, 100, 199, 255}) {
        SCOPED_TRACE(frame);
        Organ organ(kPureSines);
        ASSERT_EQ(peak(organ.host.left), 0.0f);
        organ.host.noteOn(frame, 69);
        organ.host.process(256);
        EXPECT_EQ(firstNonZero(organ.host.left), frame);
        EXPECT_EQ(firstNonZero(organ.host.right), frame);
    }
}

TEST(BrackenvaleRender, MessagesAtTheSameFrameActInTheOrderSent) {
    Organ retrigger(kPureSines), release(kPureSines);
    for (Organ* o : {&retrigger, &release}) {
        o->host.noteOn(0, 69);
        o->host.process(256);
    }
    retrigger.host.noteOff(100, 69);
    retrigger.host.noteOn(100, 69);
    release.host.noteOn(100, 69); // already down: no change
    release.host.noteOff(100, 69);
    for (int b = 0; b < 8; ++b) {
        retrigger.host.process(256);
        release.host.process(256);
    }
    EXPECT_GT(rms(retrigger.host.left), 1e-2);
    EXPECT_EQ(peak(release.host.left), 0.0f);
}

TEST(BrackenvaleRender, NotesAnswerOnEveryChannel) {
    for (int channel : {0, 9, 15}) {
        Organ organ(kPureSines);
        organ.host.midi(0, 0x90 | channel, 60, 1); // any non-zero velocity
        organ.host.process(2048);
        EXPECT_GT(rms(organ.host.left, 1024), 1e-3) << channel;
        organ.host.midi(0, 0x80 | channel, 60, 64);
        organ.host.process(4096);
        EXPECT_LT(rms(organ.host.left, 2048), 1e-6) << channel;
    }
}

TEST(BrackenvaleRender, VelocityZeroReleasesAndKeysAbove127AreIgnored) {
    Organ organ(kPureSines);
    organ.host.noteOn(0, 64);
    organ.host.process(2048);
    ASSERT_GT(rms(organ.host.left, 1024), 1e-3);
    organ.host.noteOn(0, 64, 0);
    organ.host.process(4096);
    EXPECT_LT(rms(organ.host.left, 2048), 1e-6);

    Organ other(kPureSines);
    other.host.midi(0, 0x90, 200, 100); // a data byte no MIDI keyboard sends
    other.host.midi(10, 0x91, 128, 100);
    other.host.process(2048);
    EXPECT_EQ(peak(other.host.left), 0.0f);
}

TEST(BrackenvaleRender, SustainHoldsReleasedKeysUntilThePedalLifts) {
    Organ organ(kPureSines);
    organ.host.noteOn(0, 60);
    organ.host.controller(100, 64, 127);
    organ.host.noteOff(200, 60);
    organ.host.process(4800);
    organ.host.process(4800);
    EXPECT_GT(rms(organ.host.left), 1e-3); // still held by the pedal
    organ.host.controller(0, 64, 63);      // 63 is up
    organ.host.process(4800);
    EXPECT_LT(rms(organ.host.left, 2400), 1e-6);
}

TEST(BrackenvaleRender, AllNotesOffControllersReleaseEveryKey) {
    for (int cc : {120, 123}) {
        Organ organ(kPureSines);
        organ.host.noteOn(0, 60);
        organ.host.noteOn(0, 67);
        organ.host.controller(0, 64, 127);
        organ.host.process(2048);
        organ.host.controller(5, cc, 0);
        organ.host.process(4800);
        EXPECT_LT(rms(organ.host.left, 2400), 1e-6) << cc;
    }
}

// Pitch bend, the rotary-speed controller and the drawbar controllers enter
// the per-block snapshots: the block they arrive in sounds exactly as without
// them, the next one differs.
TEST(BrackenvaleRender, BendRotarySpeedAndDrawbarControllersReachTheSoundAtTheNextBlock) {
    struct Case {
        const char* what;
        int program;
        int status, data1, data2;
    };
    const Case cases[] = {
        {"pitch bend", kPureSines, 0xE0, 127, 127},
        {"rotary speed", kFullOrgan, 0xB0, 1, 127},
        {"drawbar 16'", kPureSines, 0xB0, 12, 127},
        {"drawbar 1'", kFullOrgan, 0xB0, 20, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Organ with(c.program), without(c.program);
        for (Organ* o : {&with, &without}) {
            o->host.noteOn(0, 57);
            o->host.process(512);
        }
        // At frame 0, so that the message does not change where sub-blocks are cut.
        with.host.midi(0, c.status, c.data1, c.data2);
        with.host.process(512);
        without.host.process(512);
        EXPECT_EQ(with.host.left, without.host.left);
        EXPECT_EQ(with.host.right, without.host.right);
        with.host.process(512);
        without.host.process(512);
        EXPECT_NE(with.host.left, without.host.left);
    }
}

TEST(BrackenvaleRender, PitchBendSpansTwoSemitonesAndController121CentresIt) {
    Organ organ(kPureSines, 4800);
    organ.host.noteOn(0, 69); // the 8' of A4: 440 Hz
    organ.host.process(4800);
    organ.host.process(4800);
    const double base = frequencyOf(organ.host.left);
    EXPECT_NEAR(base, 440.0, 0.5);

    struct Step {
        int data1, data2;
        double cents;
    };
    for (const Step s : {Step{127, 127, 199.98}, Step{0, 0, -200.0}, Step{0, 64, 0.0}}) {
        organ.host.midi(0, 0xE0, s.data1, s.data2);
        organ.host.process(4800); // still the old pitch
        organ.host.process(4800); // the tone generator glides to the new bend
        organ.host.process(4800);
        EXPECT_NEAR(frequencyOf(organ.host.left), base * std::pow(2.0, s.cents / 1200.0), 0.5) << s.cents;
    }
    organ.host.midi(0, 0xE0, 0, 0);
    organ.host.process(4800);
    organ.host.controller(0, 121, 0);
    organ.host.process(4800);
    organ.host.process(4800);
    organ.host.process(4800);
    EXPECT_NEAR(frequencyOf(organ.host.left), base, 0.5);
}

TEST(BrackenvaleRender, ModWheelSwitchesRotarySpeedWithHysteresisAndReportsEachChange) {
    struct Step {
        int value;
        int zone; // -1: no change expected
    };
    // Zones: 0 Slow, 1 Stop, 2 Fast (the "Rotary Speed" choices).
    const Step steps[] = {{64, 1}, {44, -1}, {40, 0}, {45, -1}, {46, 1},
                          {90, 2}, {83, -1}, {82, 1}, {41, -1}, {88, 2}};
    Organ organ(kFullOrgan);
    int expectedZone = 0; // "Full Organ" is Slow
    for (const auto& s : steps) {
        SCOPED_TRACE(s.value);
        organ.host.automations.clear();
        organ.host.controller(0, 1, s.value);
        organ.host.process(64);
        if (s.zone >= 0) {
            expectedZone = s.zone;
            ASSERT_EQ(organ.host.automations.size(), 1u);
            EXPECT_EQ(organ.host.automations[0].index, kRotSpeed);
            EXPECT_EQ(organ.host.automations[0].value, expectedZone * 0.5f);
        } else {
            EXPECT_TRUE(organ.host.automations.empty());
        }
        EXPECT_EQ(organ.host.getParameter(kRotSpeed), expectedZone * 0.5f);
    }
}

TEST(BrackenvaleRender, ModWheelZoneIgnoresRotarySpeedSetByTheHost) {
    Organ organ(kFullOrgan);
    organ.host.controller(0, 1, 100); // Fast
    organ.host.process(64);
    organ.host.setParameter(kRotSpeed, 0.0f); // the host picks Slow
    organ.host.automations.clear();
    organ.host.controller(0, 1, 84); // still inside the Fast zone's hysteresis
    organ.host.process(64);
    EXPECT_TRUE(organ.host.automations.empty());
    EXPECT_EQ(organ.host.getParameter(kRotSpeed), 0.0f);
}

TEST(BrackenvaleRender, DrawbarControllersSetTheDrawbarsWithoutTellingTheHost) {
    struct Case {
        int value;
        int position;
    };
    const Case cases[] = {{0, 0}, {8, 1}, {64, 4}, {72, 5}, {127, 8}};
    Organ organ(kFullOrgan);
    for (int cc = 12; cc <= 20; ++cc) {
        for (const auto& c : cases) {
            organ.host.controller(0, cc, c.value);
            organ.host.process(64);
            EXPECT_EQ(organ.host.getParameter(cc - 12), c.position / 8.0f)
                << "controller " << cc << " value " << c.value;
        }
    }
    EXPECT_TRUE(organ.host.automations.empty());
}

TEST(BrackenvaleRender, ExpressionActsOnTheWholeBlockItArrivesIn) {
    Organ organ(kPureSines), reference(kPureSines);
    for (Organ* o : {&organ, &reference}) {
        o->host.noteOn(0, 69);
        o->host.process(512);
    }
    organ.host.controller(300, 11, 0);
    organ.host.process(512);
    EXPECT_EQ(peak(organ.host.left), 0.0f); // frames before the message too

    organ.host.controller(500, 11, 127);
    organ.host.process(512);
    reference.host.process(512);
    reference.host.process(512);
    // Gain 1 again: the same level as an organ that never moved the pedal.
    EXPECT_NEAR(rms(organ.host.left) / rms(reference.host.left), 1.0, 1e-3);

    // Half way: (64/127)^1.6 of the level.
    organ.host.controller(0, 11, 64);
    reference.host.process(512);
    organ.host.process(512);
    const double expected = std::pow(64.0 / 127.0, 1.6);
    EXPECT_NEAR(rms(organ.host.left) / rms(reference.host.left), expected, 0.01);
}

TEST(BrackenvaleRender, BlocksAbove8192FramesAreSilentAndApplyNothing) {
    Organ organ(kPureSines);
    organ.host.noteOn(0, 60);
    organ.host.process(8192); // the longest block that is rendered
    EXPECT_GT(rms(organ.host.left, 4096), 1e-3);
    organ.host.noteOff(0, 60);
    organ.host.noteOn(0, 72);
    organ.host.process(8193);
    EXPECT_EQ(organ.host.left.size(), 8193u);
    EXPECT_EQ(peak(organ.host.left), 0.0f);
    EXPECT_EQ(peak(organ.host.right), 0.0f);

    // The messages of the long block were dropped: key 60 (8' at 261.6 Hz) is
    // still down and key 72 (523.3 Hz) never sounded.
    organ.host.process(4800);
    const double held = amplitudeAt(organ.host.left, 261.63);
    EXPECT_GT(held, 1e-2);
    EXPECT_LT(amplitudeAt(organ.host.left, 523.25), 0.01 * held);
}

TEST(BrackenvaleRender, LoudPlayingStaysFiniteAndWithinTheOutputGain) {
    Organ organ(42 /* Stadium Drive */, 512);
    organ.host.setParameter(9, 1.0f);  // volume 100
    organ.host.setParameter(24, 1.0f); // treble +12 dB
    organ.host.setParameter(40, 1.0f); // reverb on
    organ.host.setParameter(36, 1.0f); // delay on
    for (int key = 36; key < 96; key += 3)
        organ.host.noteOn(0, key);
    float loudest = 0.0f;
    for (int b = 0; b < 100; ++b) {
        organ.host.process(512);
        for (const auto* ch : {&organ.host.left, &organ.host.right})
            for (float v : *ch) {
                ASSERT_TRUE(std::isfinite(v));
                loudest = std::max(loudest, std::fabs(v));
            }
    }
    EXPECT_LE(loudest, kOutputGain);
    EXPECT_GT(loudest, 0.5f); // the limiter holds it near full scale, not far below
}

TEST(BrackenvaleRender, VolumeAndTheAmpSwitchChangeTheLevelAsTheyShould) {
    auto level = [](float volume, bool ampOn, float ampLevel) {
        Organ organ(kPureSines, 4800);
        organ.host.setParameter(9, volume);
        organ.host.setParameter(48, ampOn ? 1.0f : 0.0f);
        organ.host.setParameter(52, ampLevel);
        organ.host.noteOn(0, 69);
        organ.host.process(4800);
        organ.host.process(4800); // after the amp blend has settled
        organ.host.process(4800);
        return rms(organ.host.left);
    };
    const double at45 = level(0.45f, false, 2.0f / 3.0f);
    // Volume gain is (volume/100)^2 * 5.
    EXPECT_NEAR(level(0.30f, false, 2.0f / 3.0f) / at45, (0.3 * 0.3) / (0.45 * 0.45), 0.01);
    // With the amp off its level control does nothing.
    EXPECT_EQ(level(0.45f, false, 1.0f), at45);
    // With the amp on but no model or cabinet the stage passes the signal, which
    // then meets the amp path's fixed 0.18 scaling.
    EXPECT_NEAR(level(0.45f, true, 2.0f / 3.0f) / at45, 0.18, 0.01);
    EXPECT_NEAR(level(0.45f, true, 1.0f) / at45, 0.18 * std::pow(10.0, 12.0 / 20.0), 0.03);
}

// Switching the amp off fades the blend out by 6.45 % of the way per 64-frame
// sub-block at 48 kHz; after 104 sub-blocks it is below 0.001 and snaps to 0,
// from where the organ sounds exactly as one that never had the amp on.
TEST(BrackenvaleRender, AmpOffFadesOutAndSnapsToTheDrySoundAfter104SubBlocks) {
    Organ amped(kPureSines, 64), dry(kPureSines, 64);
    amped.host.setParameter(48, 1.0f);
    for (Organ* o : {&amped, &dry})
        o->host.noteOn(0, 69);
    for (int b = 0; b < 300; ++b) { // 0.4 s: the blend reaches the amp path
        amped.host.process(64);
        dry.host.process(64);
    }
    ASSERT_NEAR(rms(amped.host.left) / rms(dry.host.left), 0.18, 0.01);

    amped.host.setParameter(48, 0.0f);
    std::vector<double> difference;
    for (int b = 0; b < 110; ++b) {
        amped.host.process(64);
        dry.host.process(64);
        double d = 0.0;
        for (int i = 0; i < 64; ++i)
            d = std::max(d, double(std::fabs(amped.host.left[i] - dry.host.left[i])));
        difference.push_back(d);
    }
    const double level = peak(dry.host.left);
    // Sub-block 103 still blends 0.9355^103 = 0.00104 of the amp path in.
    EXPECT_GT(difference[102], 1e-4 * level);
    EXPECT_LT(difference[102], 2e-3 * level);
    // From sub-block 104 on the blend is 0: only float noise of the effects remains.
    for (int b = 103; b < 110; ++b)
        EXPECT_LT(difference[b], 1e-5 * level) << b;
}

// Voicing and clarity act on the render: a high note (C7, 2093 Hz) loses level
// under full voicing and gains some under full clarity; a voicing move below
// 0.01 % keeps the filter exactly as it was, a larger one retunes it.
TEST(BrackenvaleRender, VoicingAndClarityShapeTheToneAndRetuneOnlyOnARealMove) {
    auto play = [](float voicing, float clarity, float voicingLater) {
        Organ organ(kPureSines, 512);
        organ.host.setParameter(46, voicing);
        organ.host.setParameter(47, clarity);
        organ.host.noteOn(0, 96);
        organ.host.process(512);
        organ.host.setParameter(46, voicingLater);
        std::vector<float> l, r;
        organ.host.record(9600, 512, l, r);
        return l;
    };
    const std::vector<float> base = play(0.45f, 0.5f, 0.45f);
    EXPECT_EQ(play(0.45f, 0.5f, 0.45005f), base); // below the 0.0001 step
    EXPECT_NE(play(0.45f, 0.5f, 0.4502f), base);

    const double open = rms(play(0.0f, 0.0f, 0.0f));
    // Cut-off 950 Hz: a second-order slope leaves about a sixth at 2 kHz.
    EXPECT_LT(rms(play(1.0f, 0.0f, 1.0f)) / open, 0.3);
    // The treble shelf (6 dB above 2.8 kHz) is already lifting at 2 kHz.
    EXPECT_GT(rms(play(0.0f, 1.0f, 0.0f)) / open, 1.15);
}

// A new sample rate redesigns the voicing filter for it even though the
// control did not move: the same note loses the same level at 48 and 96 kHz.
TEST(BrackenvaleRender, APrepareAtANewRateRedesignsTheFiltersForIt) {
    auto level = [](OrganTestHost& host, double rate) {
        host.dispatch(effSetSampleRate, 0, 0, nullptr, static_cast<float>(rate));
        host.dispatch(effMainsChanged, 0, 1);
        host.noteOn(0, 96); // C7, 2093 Hz
        std::vector<float> l, r;
        host.record(static_cast<int>(rate * 0.2), 512, l, r);
        return rms(l);
    };
    OrganTestHost open(48000.0, 512), closed(48000.0, 512);
    for (OrganTestHost* h : {&open, &closed}) {
        h->setProgram(kPureSines);
        h->process(512);
    }
    open.setParameter(46, 0.0f);   // 20 kHz: no effect at 2 kHz
    closed.setParameter(46, 1.0f); // 950 Hz
    const double at48 = level(closed, 48000.0) / level(open, 48000.0);
    const double at96 = level(closed, 96000.0) / level(open, 96000.0);
    EXPECT_LT(at48, 0.3);
    EXPECT_NEAR(at96, at48, 0.05 * at48);
}

// The glide: select a program whose only difference from the sounding one is
// the 16' drawbar (0 -> 8) and follow that drawbar's partial through the second
// it takes, block by block (0.1 s blocks, so every block has one position).
TEST(BrackenvaleRender, ProgramChangeGlidesADrawbarAlongTheSmoothCurveForOneSecond) {
    constexpr int kBlock = 4800;
    OrganTestHost host(kRate, kBlock);
    host.setProgram(kPureSines);
    host.process(kBlock);
    host.noteOn(0, 69); // 8' at 440 Hz, 16' at 220 Hz
    host.process(kBlock);
    host.process(kBlock);

    // Select another program, then put every value back to "Pure Sines" except
    // the 16' drawbar, before the next block: the glide then moves the 16' alone.
    std::vector<float> pure(53);
    for (int i = 0; i < 53; ++i)
        pure[i] = host.getParameter(i);
    host.setProgram(kFullOrgan);
    for (int i = 0; i < 53; ++i)
        host.setParameter(i, pure[i]);
    host.setParameter(0, 1.0f);

    auto drawbarGain = [](double d) {
        return d <= 0 ? 0.0 : std::min(d, 1.0) * std::pow(10.0, 3.0 * (d - 8.0) / 20.0);
    };
    std::vector<double> ratio;
    for (int b = 0; b < 12; ++b) {
        host.process(kBlock);
        ratio.push_back(amplitudeAt(host.left, 220.0) / amplitudeAt(host.left, 440.0));
    }
    const double full = ratio[11];
    ASSERT_GT(full, 0.05);
    for (int b = 0; b < 12; ++b) {
        const double t = std::min((b + 1) * 0.1, 1.0);
        const double position = 8.0 * t * t * (3.0 - 2.0 * t);
        SCOPED_TRACE(b);
        EXPECT_NEAR(ratio[b] / full, drawbarGain(position), 0.02 + 0.03 * drawbarGain(position));
    }
    EXPECT_NEAR(ratio[9], full, 0.01 * full); // the tenth block reaches the target
}

// A program selected half way through a glide starts a new one-second glide
// from the half-way position, not from either program's value.
TEST(BrackenvaleRender, AProgramChangeDuringAGlideStartsANewGlideFromTheSoundingValue) {
    constexpr int kBlock = 4800;
    OrganTestHost host(kRate, kBlock);
    host.setProgram(kPureSines);
    host.process(kBlock);
    std::vector<float> pure(53);
    for (int i = 0; i < 53; ++i)
        pure[i] = host.getParameter(i);
    // Like "Pure Sines" but with the 16' at db16, so only that drawbar glides.
    auto selectWith16 = [&](int program, float db16) {
        host.setProgram(program);
        for (int i = 0; i < 53; ++i)
            host.setParameter(i, pure[i]);
        host.setParameter(0, db16 / 8.0f);
    };
    auto ratio = [&] {
        host.process(kBlock);
        return amplitudeAt(host.left, 220.0) / amplitudeAt(host.left, 440.0);
    };
    auto gain = [](double d) {
        return d <= 0 ? 0.0 : std::min(d, 1.0) * std::pow(10.0, 3.0 * (d - 8.0) / 20.0);
    };
    auto smooth = [](double t) { return t * t * (3.0 - 2.0 * t); };

    host.setParameter(0, 1.0f); // settled: switches at once, no glide
    host.noteOn(0, 69);
    host.process(kBlock);
    const double full = ratio();
    ASSERT_GT(full, 0.05);

    selectWith16(kFullOrgan, 0.0f); // 8 -> 0
    for (int b = 0; b < 5; ++b) {
        const double d = 8.0 - 8.0 * smooth((b + 1) * 0.1);
        EXPECT_NEAR(ratio() / full, gain(d), 0.02 + 0.03 * gain(d)) << "first glide, block " << b;
    }
    selectWith16(21, 8.0f); // from 4 (half way) back up to 8
    for (int b = 0; b < 10; ++b) {
        const double d = 4.0 + 4.0 * smooth((b + 1) * 0.1);
        EXPECT_NEAR(ratio() / full, gain(d), 0.02 + 0.03 * gain(d)) << "second glide, block " << b;
    }
}

// Selecting a program keeps notes and tails through the reset that follows;
// reselecting the current program starts no glide, so that reset runs in full.
TEST(BrackenvaleRender, ReselectingTheCurrentProgramResetsInFullWhileAnotherGlides) {
    Organ keep(kPureSines), cut(kPureSines);
    for (Organ* o : {&keep, &cut}) {
        o->host.noteOn(0, 69);
        o->host.process(2048);
    }
    keep.host.setProgram(21 /* Flute 8-4 */);
    cut.host.setProgram(kPureSines);
    keep.host.process(256);
    cut.host.process(256);
    EXPECT_EQ(firstNonZero(keep.host.left), 0); // sounds on from the first frame
    EXPECT_EQ(peak(cut.host.left), 0.0f);       // notes and tails cleared
    cut.host.process(2048);
    EXPECT_EQ(peak(cut.host.left), 0.0f);
    keep.host.process(2048);
    EXPECT_GT(rms(keep.host.left), 1e-3);
}

// setProgram runs on a host thread while blocks render: a block may fall
// after any of its steps. Every value written and every report made is such
// a point; one block rendered at each (one point per run) must leave the
// held notes sounding through the glide that follows.
TEST(BrackenvaleRender, AProgramChangeKeepsHeldNotesWhereverABlockFallsWhileItIsMade) {
    constexpr int kBlock = 256;
    auto holdChord = [](Organ& o) {
        for (int key : {57, 64, 69})
            o.host.noteOn(0, key);
        o.host.process(4096);
    };
    int points = 0;
    {
        Organ count(kPureSines, kBlock);
        holdChord(count);
        count.host.onReport = [&] { ++points; };
        count.host.setProgram(kFullOrgan);
    }
    ASSERT_GT(points, 10); // one report per changed value, then the display update

    // The block that would follow without the call.
    std::vector<float> undisturbed;
    {
        Organ o(kPureSines, kBlock);
        holdChord(o);
        o.host.process(kBlock);
        undisturbed = o.host.left;
    }

    for (int point = 0; point <= points; ++point) {
        SCOPED_TRACE(point == points ? std::string("block after the call")
                                     : "block at report " + std::to_string(point));
        Organ o(kPureSines, kBlock);
        holdChord(o);
        int reports = 0;
        o.host.onReport = [&] {
            if (reports++ != point) return;
            o.host.process(kBlock);
            // While only drawbars have been written, the block is the one that
            // would have come: the glided values hold until the block that
            // takes the selection glides from them.
            const bool onlyDrawbars = std::all_of(o.host.automations.begin(), o.host.automations.end(),
                                                  [](const auto& a) { return a.index < 9; });
            if (onlyDrawbars) {
                EXPECT_EQ(o.host.left, undisturbed) << "half a program jumped in";
            }
        };
        o.host.setProgram(kFullOrgan);
        o.host.onReport = nullptr;
        for (int b = 0; b < 8; ++b) {
            o.host.process(kBlock);
            EXPECT_GT(rms(o.host.left), 1e-3) << "block " << b << " after the call";
        }
    }
}

// The gain the shell applies after render: the single-precision 0.606
// (0x3F1B22D1) before any prepare and whatever the parameters say; the output
// of a render that the limiter holds at full scale therefore peaks at 0.606.
TEST(BrackenvaleRender, OutputGainIsTheSinglePrecision0606WhateverTheState) {
    auto* unprepared = mpc::createPlugin();
    EXPECT_EQ(std::bit_cast<std::uint32_t>(unprepared->outputGain()), 0x3F1B22D1u);
    delete unprepared;

    OrganTestHost host;
    ASSERT_NE(host.effect, nullptr);
    auto* plugin = static_cast<mpc::Plugin*>(host.effect->object);
    for (int i = 0; i < 53; ++i)
        host.setParameter(i, 1.0f);
    host.process(128);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(plugin->outputGain()), 0x3F1B22D1u);
}

} // namespace
