// ToneGenerator: the wheel, wheel-set and note-map numbers, the key rules
// (percussion single trigger, click caps, sustain), and the render measured on
// its output: pitch and level of a held note, leakage, percussion, click
// tails, scanner depth and type clamping, the drive threshold, the states that
// must stand still while a stage is off, a zero-length call, low sample rates
// and an allocation-free render. A plain reference of the wheel sum, written
// per sample and key by key (every wheel turned each sample, gains summed from
// the keys), checks the vectorised render (lazily advanced idle wheels, list
// of sounding wheels) within float rounding.
#include "organ/ToneGenerator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <vector>

#include "tests/organ/SignalMeasures.h"
#include "tests/support/AllocationGuard.h"

namespace {

using organ::OrganParams;
using organ::ToneGenerator;
using signaltest::crossingFrequency;
using signaltest::risingCrossings;
using signaltest::rms;

constexpr double kRate = 48000.0;

std::unique_ptr<ToneGenerator> preparedTone(double rate = kRate) {
    auto tone = std::make_unique<ToneGenerator>();
    tone->prepare(rate);
    return tone;
}

// A plain voice: only the given drawbar (tap) at 8, Clean wheels, nothing else.
OrganParams plain(int drawbar = 2, int wheelSet = 1) {
    OrganParams p;
    p.drawbars[drawbar] = 8.0f;
    p.wheelSet = wheelSet;
    p.vibratoRate = 6.9f;
    return p;
}

// Renders frames in sub-blocks of 64, as the organ does, and returns them.
std::vector<float> render(ToneGenerator& tone, const OrganParams& p, int frames) {
    std::vector<float> out(static_cast<std::size_t>(frames));
    for (int pos = 0; pos < frames; pos += 64)
        tone.render(out.data() + pos, std::min(64, frames - pos), p);
    return out;
}

// Amplitude of the component at freq over the whole of x (one DFT bin under
// a Hann window, so that strong neighbours do not leak into it).
double amplitudeAt(const std::vector<float>& x, double freq, double rate = kRate) {
    double re = 0.0, im = 0.0, weight = 0.0;
    const double n = static_cast<double>(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double hann = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / n);
        const double w = 2.0 * std::numbers::pi * freq * static_cast<double>(i) / rate;
        re += hann * x[i] * std::cos(w);
        im += hann * x[i] * std::sin(w);
        weight += hann;
    }
    return 2.0 * std::hypot(re, im) / weight;
}

std::vector<float> tail(const std::vector<float>& x, std::size_t from) {
    return {x.begin() + long(from), x.end()};
}

// ---------------------------------------------------------------- numbers

TEST(ToneGeneratorNumbers, WheelFrequenciesFollowEqualTemperamentFromA440) {
    auto tone = preparedTone();
    const struct {
        int wheel;
        double hz;
    } cases[] = {{0, 32.7032}, {12, 65.4064}, {36, 261.6256}, {45, 440.0}, {57, 880.0}, {90, 5919.911}};
    for (const auto& c : cases)
        EXPECT_NEAR(tone->wheelFrequency(c.wheel), c.hz, c.hz * 1e-5) << c.wheel;
}

TEST(ToneGeneratorNumbers, DetunePatternIsFixedAndIndependentOfTheRate) {
    const struct {
        int wheel;
        float value;
    } cases[] = {{0, -0.78738f}, {1, 0.10674f}, {2, 0.19969f},
                 {3, -0.78265f}, {4, 0.73263f}, {90, -0.37386f}};
    for (double rate : {44100.0, 96000.0}) {
        auto tone = preparedTone(rate);
        for (const auto& c : cases)
            EXPECT_NEAR(tone->wheelDetune(c.wheel), c.value, 1e-5f) << c.wheel << " @" << rate;
    }
    auto tone = preparedTone();
    for (int k = 0; k < ToneGenerator::kWheelCount; ++k) {
        EXPECT_GE(tone->wheelDetune(k), -1.0f);
        EXPECT_LE(tone->wheelDetune(k), 1.0f);
    }
}

TEST(ToneGeneratorNumbers, NoteMapFoldsIntoTheWheelRangeAndHalvesTheGainPerOctaveDown) {
    auto tone = preparedTone();
    const struct {
        int note, tap, wheel;
        float gain;
    } cases[] = {
        {0, 0, 0, 1.0f},            // 16' of note 0 (n = -12) folds up to wheel 0
        {0, 3, 0, 1.0f},            // its 4' (n = 12) too
        {0, 8, 12, 1.0f},           // its 1'
        {60, 2, 36, 1.0f},          // middle C at 8'
        {69, 2, 45, 1.0f},          // A 440 at 8'
        {96, 2, 72, 1.0f},          // 8' of note 96
        {96, 4, 79, 0.5f},          // its 2 2/3' (n = 115) folds down once
        {127, 0, 79, 0.5f},         // 16' of note 127
        {127, 2, 79, 0.25f},        // 8' of note 127
        {127, 8, 79, 1.0f / 32.0f}, // 1' of note 127 (n = 163)
        {127, 10, 86, 0.125f},      // percussion third of note 127
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tone->noteWheel(c.note, c.tap), c.wheel) << c.note << "/" << c.tap;
        EXPECT_FLOAT_EQ(tone->noteGain(c.note, c.tap), c.gain) << c.note << "/" << c.tap;
    }
    // Every tap of every note keeps its pitch class, lands on a wheel, and
    // loses exactly half its gain per octave folded down.
    for (int note = 0; note < ToneGenerator::kKeyCount; ++note) {
        for (int tap = 0; tap < ToneGenerator::kTapCount; ++tap) {
            const int wanted = note + ToneGenerator::kTapOffsets[tap];
            const int wheel = tone->noteWheel(note, tap);
            ASSERT_GE(wheel, 0);
            ASSERT_LT(wheel, ToneGenerator::kWheelCount);
            const int shift = wanted - (wheel + 24);
            ASSERT_EQ(shift % 12, 0) << note << "/" << tap;
            const float expected = shift > 0 ? std::ldexp(1.0f, -shift / 12) : 1.0f;
            ASSERT_FLOAT_EQ(tone->noteGain(note, tap), expected) << note << "/" << tap;
        }
    }
}

TEST(ToneGeneratorNumbers, WheelLevelsFollowTheCurveAndEachSetsTilt) {
    auto tone = preparedTone();
    tone->selectWheelSet(0);
    EXPECT_NEAR(tone->wheelLevel(0), 0.2512f, 1e-4f);
    EXPECT_NEAR(tone->wheelLevel(36), 0.9984f, 1e-4f);
    EXPECT_NEAR(tone->wheelLevel(90), 0.0910f, 1e-4f);
    std::vector<float> classic;
    for (int k = 0; k < ToneGenerator::kWheelCount; ++k)
        classic.push_back(tone->wheelLevel(k));

    for (int set = 0; set < organ::kWheelSetCount; ++set) {
        tone->selectWheelSet(set);
        const float tilt = organ::kWheelSets[set].tiltDb;
        EXPECT_NEAR(tone->wheelLevel(45), 0.5608f, 1e-4f) << organ::kWheelSets[set].name;
        // Bottom wheel down by tilt/2 dB, top wheel up by tilt/2 dB.
        EXPECT_NEAR(20.0 * std::log10(tone->wheelLevel(0) / classic[0]), -tilt / 2, 1e-3) << set;
        EXPECT_NEAR(20.0 * std::log10(tone->wheelLevel(90) / classic[90]), tilt / 2, 1e-3) << set;
    }
}

TEST(ToneGeneratorNumbers, WheelSetIndexIsClamped) {
    auto tone = preparedTone();
    const struct { int requested, stored; } cases[] = {{-3, 0}, {0, 0}, {4, 4}, {9, 9}, {12, 9}};
    for (const auto& c : cases) {
        tone->selectWheelSet(c.requested);
        EXPECT_EQ(tone->wheelSetIndex(), c.stored) << c.requested;
    }
    // The clamped request also builds that set's tables.
    tone->selectWheelSet(9);
    const float wide = tone->toneTable(100);
    tone->selectWheelSet(12);
    EXPECT_EQ(tone->toneTable(100), wide);
}

// Harmonic h of one table cycle (4096 points), by DFT.
double tableHarmonic(const ToneGenerator& tone, bool low, int h) {
    double re = 0.0, im = 0.0;
    for (int i = 0; i < ToneGenerator::kTableSize; ++i) {
        const double v = low ? tone.toneTableLow(i) : tone.toneTable(i);
        re += v * std::cos(2.0 * std::numbers::pi * h * i / ToneGenerator::kTableSize);
        im += v * std::sin(2.0 * std::numbers::pi * h * i / ToneGenerator::kTableSize);
    }
    return 2.0 * std::hypot(re, im) / ToneGenerator::kTableSize;
}

TEST(ToneGeneratorNumbers, WaveformTablesCarryEachSetsHarmonicsAndTheLowWheelsTwoMore) {
    auto tone = preparedTone();
    for (int set = 0; set < organ::kWheelSetCount; ++set) {
        const organ::WheelSet& s = organ::kWheelSets[set];
        tone->selectWheelSet(set);
        EXPECT_NEAR(tableHarmonic(*tone, false, 1), 1.0, 1e-5) << s.name;
        EXPECT_NEAR(tableHarmonic(*tone, false, 2), s.second, 1e-5) << s.name;
        EXPECT_NEAR(tableHarmonic(*tone, false, 3), s.third, 1e-5) << s.name;
        EXPECT_NEAR(tableHarmonic(*tone, false, 4), 0.0, 1e-5) << s.name;
        EXPECT_NEAR(tableHarmonic(*tone, false, 5), s.fifth, 1e-5) << s.name;
        // Same phases, so the extra harmonics add to the set's own.
        EXPECT_NEAR(tableHarmonic(*tone, true, 2), s.second + 0.065, 1e-5) << s.name;
        EXPECT_NEAR(tableHarmonic(*tone, true, 3), s.third + 0.004, 1e-5) << s.name;
        // The closing point repeats the first.
        EXPECT_NEAR(tone->toneTable(ToneGenerator::kTableSize), tone->toneTable(0), 1e-6f);
        EXPECT_NEAR(tone->toneTableLow(ToneGenerator::kTableSize), tone->toneTableLow(0), 1e-6f);
    }
    tone->selectWheelSet(1); // Clean is a pure sine
    for (int i = 0; i <= ToneGenerator::kTableSize; i += 7)
        EXPECT_NEAR(tone->toneTable(i), std::sin(2.0 * std::numbers::pi * i / 4096.0), 1e-6) << i;
}

// A wheel set is built from sines and levels made once by the first prepare
// (at whatever rate): every table point and wheel level must be, to the bit,
// the one computed from the sines and the level curve at the switch itself.
TEST(ToneGeneratorNumbers, WheelSetsBuiltFromThePreparedStoreEqualTheSetsComputedAtTheSwitch) {
    auto tone = preparedTone(44100.0);
    tone->prepare(192000.0);
    for (int index = 0; index < organ::kWheelSetCount; ++index) {
        const organ::WheelSet& set = organ::kWheelSets[index];
        tone->selectWheelSet(index);
        for (int i = 0; i <= ToneGenerator::kTableSize; ++i) {
            const double x = 2.0 * std::numbers::pi * i / ToneGenerator::kTableSize;
            const double base = std::sin(x) + set.second * std::sin(2.0 * x + 0.6) +
                                set.third * std::sin(3.0 * x + 1.3) + set.fifth * std::sin(5.0 * x + 0.2);
            const float high = static_cast<float>(base);
            const float low = static_cast<float>(static_cast<double>(high) + 0.065 * std::sin(2.0 * x + 0.6) +
                                                 0.004 * std::sin(3.0 * x + 1.3));
            ASSERT_EQ(std::bit_cast<std::uint32_t>(tone->toneTable(i)), std::bit_cast<std::uint32_t>(high))
                << set.name << " point " << i;
            ASSERT_EQ(std::bit_cast<std::uint32_t>(tone->toneTableLow(i)), std::bit_cast<std::uint32_t>(low))
                << set.name << " point " << i;
        }
        for (int k = 0; k < ToneGenerator::kWheelCount; ++k) {
            const double db =
                organ::wheelLevelCurveDb(tone->wheelFrequency(k)) + set.tiltDb * (k / 90.0 - 0.5);
            const float level = static_cast<float>(std::pow(10.0, db / 20.0));
            ASSERT_EQ(std::bit_cast<std::uint32_t>(tone->wheelLevel(k)), std::bit_cast<std::uint32_t>(level))
                << set.name << " wheel " << k;
        }
    }
}

TEST(ToneGeneratorNumbers, DrawbarGainIsThreeDbPerStepAndLinearBelowOne) {
    const struct {
        float position, gain;
    } cases[] = {{8.0f, 1.0f},    {7.0f, 0.7079f}, {4.0f, 0.2512f}, {1.0f, 0.0891f},
                 {0.5f, 0.0375f}, {0.0f, 0.0f},    {-2.0f, 0.0f},   {11.0f, 1.0f}};
    for (const auto& c : cases)
        EXPECT_NEAR(ToneGenerator::drawbarGain(c.position), c.gain, 1e-4f) << c.position;
}

TEST(ToneGeneratorNumbers, ContactAndClickConstantsFollowTheRate) {
    for (double rate : {44100.0, 48000.0, 96000.0}) {
        auto tone = preparedTone(rate);
        EXPECT_NEAR(1.0 / tone->attackStep() / rate, 0.0012, 1e-7) << rate;           // 1.2 ms contact
        EXPECT_NEAR(1.0 / tone->releaseStep() / rate, 0.0035, 1e-7) << rate;          // 3.5 ms release
        EXPECT_NEAR(-1.0 / std::log(tone->clickDecay()) / rate, 0.004, 1e-5) << rate; // 4 ms
    }
}

// ------------------------------------------------------------- key rules

TEST(ToneGeneratorKeys, PercussionTriggersOnlyWhenNoOtherKeyIsHeld) {
    OrganParams p = plain();
    p.percussionOn = true;
    struct Step {
        enum { On, Off, PedalDown, PedalUp } what;
        int key;
        bool retriggers; // for On: whether this press restarts the percussion
    };
    const struct {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        {"first key", {{Step::On, 60, true}}},
        {"legato second key", {{Step::On, 60, true}, {Step::On, 64, false}}},
        {"released and pressed again", {{Step::On, 60, true}, {Step::Off, 60, false}, {Step::On, 64, true}}},
        {"both released, then again",
         {{Step::On, 60, true},
          {Step::On, 64, false},
          {Step::Off, 60, false},
          {Step::Off, 64, false},
          {Step::On, 67, true}}},
        {"one of two released: still legato",
         {{Step::On, 60, true}, {Step::On, 64, false}, {Step::Off, 60, false}, {Step::On, 67, false}}},
        {"key held only by the pedal does not block",
         {{Step::PedalDown, 0, false}, {Step::On, 60, true}, {Step::Off, 60, false}, {Step::On, 64, true}}},
        {"same key twice counts once",
         {{Step::On, 60, true}, {Step::On, 60, false}, {Step::Off, 60, false}, {Step::On, 64, true}}},
        {"release of a key not down changes nothing",
         {{Step::On, 60, true}, {Step::Off, 61, false}, {Step::On, 64, false}}},
    };
    for (const auto& c : cases) {
        auto tone = preparedTone();
        float buffer[256];
        for (const Step& s : c.steps) {
            tone->render(buffer, 256, p); // let the envelope decay below 1
            const float before = tone->percussionEnvelope();
            ASSERT_LT(before, 1.0f);
            switch (s.what) {
            case Step::On:
                tone->noteOn(s.key);
                break;
            case Step::Off:
                tone->noteOff(s.key);
                break;
            case Step::PedalDown:
                tone->setSustain(true);
                break;
            case Step::PedalUp:
                tone->setSustain(false);
                break;
            }
            if (s.what == Step::On) {
                EXPECT_EQ(tone->percussionEnvelope() == 1.0f, s.retriggers) << c.name;
            }
        }
    }
}

TEST(ToneGeneratorKeys, HeldCountTracksPhysicalKeysOnly) {
    auto tone = preparedTone();
    tone->noteOn(60);
    tone->noteOn(60);
    EXPECT_EQ(tone->heldCount(), 1);
    tone->noteOff(61);
    EXPECT_EQ(tone->heldCount(), 1);
    tone->setSustain(true);
    tone->noteOff(60);
    EXPECT_EQ(tone->heldCount(), 0);
    EXPECT_TRUE(tone->keySustained(60));
    tone->noteOn(60); // pressed again while held by the pedal
    EXPECT_FALSE(tone->keySustained(60));
    EXPECT_EQ(tone->heldCount(), 1);
    tone->noteOn(128); // outside the keyboard: ignored
    tone->noteOn(-1);
    tone->noteOff(200);
    EXPECT_EQ(tone->heldCount(), 1);
    EXPECT_EQ(tone->activeCount(), 1);
}

TEST(ToneGeneratorKeys, RestrikingAReleasingKeyContinuesItsEnvelopeAndSoundsOnce) {
    auto tone = preparedTone();
    OrganParams p = plain();
    tone->noteOn(69);
    render(*tone, p, 480);
    tone->noteOff(69);
    render(*tone, p, 48); // 1 ms into the 3.5 ms release
    const float released = tone->keyEnvelope(69);
    ASSERT_GT(released, 0.5f);
    ASSERT_LT(released, 0.8f);
    tone->noteOn(69);
    EXPECT_EQ(tone->activeCount(), 1);
    float x;
    tone->render(&x, 1, p);
    EXPECT_FLOAT_EQ(tone->keyEnvelope(69), released + tone->attackStep());
    // Settled again, it sounds at the level of one key, not two.
    const auto out = tail(render(*tone, p, 9600), 4800);
    EXPECT_NEAR(rms(out) * std::sqrt(2.0), 0.186 * tone->wheelLevel(45), 0.186 * tone->wheelLevel(45) * 0.01);
}

TEST(ToneGeneratorKeys, ClickLevelsRiseByFixedStepsUpToTheirCaps) {
    const struct {
        const char* name;
        void (*play)(ToneGenerator&);
        float on, off;
    } cases[] = {
        {"one press", [](ToneGenerator& t) { t.noteOn(60); }, 1.0f, 0.0f},
        {"two quick presses cap at 1.6",
         [](ToneGenerator& t) {
             t.noteOn(60);
             t.noteOn(64);
         },
         1.6f, 0.0f},
        {"one release",
         [](ToneGenerator& t) {
             t.noteOn(60);
             t.noteOff(60);
         },
         1.0f, 0.5f},
        {"three quick releases cap at 1.2",
         [](ToneGenerator& t) {
             for (int k : {60, 64, 67})
                 t.noteOn(k);
             for (int k : {60, 64, 67})
                 t.noteOff(k);
         },
         1.6f, 1.2f},
        {"release under the pedal is silent",
         [](ToneGenerator& t) {
             t.setSustain(true);
             t.noteOn(60);
             t.noteOff(60);
         },
         1.0f, 0.0f},
        {"pedal up releases each held key with 0.3",
         [](ToneGenerator& t) {
             t.setSustain(true);
             t.noteOn(60);
             t.noteOn(64);
             t.noteOff(60);
             t.noteOff(64);
             t.setSustain(false);
         },
         1.6f, 0.6f},
        {"pedal up twice releases once",
         [](ToneGenerator& t) {
             t.setSustain(true);
             t.noteOn(60);
             t.noteOff(60);
             t.setSustain(false);
             t.setSustain(false);
         },
         1.0f, 0.3f},
        {"all notes off makes no click",
         [](ToneGenerator& t) {
             t.noteOn(60);
             t.allNotesOff();
         },
         1.0f, 0.0f},
    };
    for (const auto& c : cases) {
        auto tone = preparedTone();
        c.play(*tone);
        EXPECT_FLOAT_EQ(tone->clickOn(), c.on) << c.name;
        EXPECT_FLOAT_EQ(tone->clickOff(), c.off) << c.name;
    }
}

TEST(ToneGeneratorKeys, AllNotesOffReleasesKeysThroughTheirEnvelopes) {
    auto tone = preparedTone();
    OrganParams p = plain();
    tone->setSustain(true);
    tone->noteOn(60);
    tone->noteOn(64);
    tone->noteOff(64);
    render(*tone, p, 512);
    tone->allNotesOff();
    EXPECT_EQ(tone->heldCount(), 0);
    EXPECT_FALSE(tone->keyDown(60));
    EXPECT_FALSE(tone->keySustained(64));
    EXPECT_EQ(tone->activeCount(), 2); // still releasing
    EXPECT_FLOAT_EQ(tone->keyEnvelope(60), 1.0f);
    const auto out = render(*tone, p, 512);
    EXPECT_GT(std::fabs(out[0]), 0.0f);
    EXPECT_EQ(tone->activeCount(), 0); // 3.5 ms later
    EXPECT_EQ(out[400], 0.0f);
}

// ------------------------------------------------------------- the sound

TEST(ToneGeneratorRender, HeldEightFootNoteSoundsItsPitchAtItsWheelLevel) {
    const struct {
        int note;
        float tuneCents, bendCents;
        double hz;
        int wheel;
        float gain;
    } cases[] = {
        {69, 0.0f, 0.0f, 440.0, 45, 1.0f},     {60, 0.0f, 0.0f, 261.626, 36, 1.0f},
        {69, 50.0f, 0.0f, 452.893, 45, 1.0f},  {69, -50.0f, 0.0f, 427.474, 45, 1.0f},
        {69, 0.0f, 200.0f, 493.883, 45, 1.0f}, {69, 0.0f, -200.0f, 391.995, 45, 1.0f},
        {127, 0.0f, 0.0f, 3135.96, 79, 0.25f}, // folded down twice
        {30, 0.0f, 0.0f, 46.249, 6, 1.0f},     // a low wheel (extra harmonics)
    };
    for (const auto& c : cases) {
        auto tone = preparedTone();
        OrganParams p = plain();
        p.tuneCents = c.tuneCents;
        p.bendCents = c.bendCents;
        tone->noteOn(c.note);
        const auto out = tail(render(*tone, p, 48000), 4800); // after contacts, bend and key gain settle
        // Clean wheels detune by at most 0.1 x 0.0005776 of the pitch.
        EXPECT_NEAR(crossingFrequency(out, kRate), c.hz, c.hz * 1e-4)
            << c.note << " " << c.tuneCents << " " << c.bendCents;
        const double level = 0.186 * c.gain * tone->wheelLevel(c.wheel);
        EXPECT_NEAR(rms(out) * std::sqrt(2.0), level, level * 0.01) << c.note;
    }
}

TEST(ToneGeneratorRender, LeakageMixesTheNeighbouringWheelsAtTheSetsAmount) {
    auto tone = preparedTone();
    OrganParams p = plain(2, 0); // Classic leaks 0.5
    p.leakage = 1.0f;
    tone->noteOn(69);
    const auto out = tail(render(*tone, p, 48000), 4800);
    const double main = amplitudeAt(out, 440.0);
    const double k = 1.0 * 0.012 * 0.5;
    EXPECT_NEAR(amplitudeAt(out, 466.164) / main, k * tone->wheelLevel(46) / tone->wheelLevel(45), k * 0.05);
    EXPECT_NEAR(amplitudeAt(out, 415.305) / main, k * tone->wheelLevel(44) / tone->wheelLevel(45), k * 0.05);
    EXPECT_LT(amplitudeAt(out, 493.883) / main, k * 0.05); // two wheels away: none

    auto dry = preparedTone();
    p.leakage = 0.0f;
    dry->noteOn(69);
    const auto clean = tail(render(*dry, p, 48000), 4800);
    EXPECT_LT(amplitudeAt(clean, 466.164) / amplitudeAt(clean, 440.0), k * 0.05);
}

TEST(ToneGeneratorRender, KeyCountGainSettlesAtCountToTheMinus038) {
    const struct {
        int keys;
        float gain;
    } cases[] = {{1, 1.0f}, {2, 0.7684f}, {8, 0.4538f}, {10, 0.4169f}};
    for (const auto& c : cases) {
        auto tone = preparedTone();
        OrganParams p = plain();
        for (int k = 0; k < c.keys; ++k)
            tone->noteOn(48 + 3 * k);
        float first;
        tone->render(&first, 1, p);
        EXPECT_NEAR(tone->keyCountGain(), 1.0f + 0.002f * (c.gain - 1.0f), 1e-6f) << c.keys; // one step
        render(*tone, p, 9600);
        EXPECT_NEAR(tone->keyCountGain(), c.gain, 1e-3f) << c.keys;
    }
    // Eight keys at 8' settle at an output gain of 0.186 x 8^-0.38 per key:
    // one of them alone, measured on the output, is that much quieter.
    auto one = preparedTone();
    auto eight = preparedTone();
    OrganParams p = plain();
    one->noteOn(69);
    eight->noteOn(69);
    for (int k : {72, 74, 76, 77, 79, 83, 84})
        eight->noteOn(k); // pure sines away from 440 Hz
    const auto a = tail(render(*one, p, 48000), 24000);
    const auto b = tail(render(*eight, p, 48000), 24000);
    EXPECT_NEAR(amplitudeAt(b, 440.0) / amplitudeAt(a, 440.0), std::pow(8.0, -0.38), 0.003);
}

struct PercussionCase {
    int harmonic;
    int decay;
    bool normal;
    double level;   // relative to a drawbar at 8
    double seconds; // time to fall 60 dB
};

TEST(ToneGeneratorRender, PercussionSoundsItsHarmonicAtItsLevelAndDecays60DbInItsTime) {
    const PercussionCase cases[] = {{0, 0, true, 1.7, 0.47},
                                    {0, 1, true, 1.7, 1.28},
                                    {1, 0, true, 0.85, 0.47},
                                    {1, 1, false, 0.85 * 0.52, 1.28},
                                    {0, 0, false, 1.7 * 0.52, 0.47}};
    for (const auto& c : cases) {
        auto tone = preparedTone();
        OrganParams p; // all drawbars down: percussion alone
        p.wheelSet = 1;
        p.percussionOn = true;
        p.percussionHarmonic = c.harmonic;
        p.percussionDecay = c.decay;
        p.percussionNormal = c.normal;
        tone->noteOn(57); // A3: second harmonic 440 Hz, third 659.26 Hz
        const double hz = c.harmonic == 0 ? 440.0 : 659.255;
        const int wheel = c.harmonic == 0 ? 45 : 52;
        std::vector<float> out = render(*tone, p, 48000 * 2);
        // The envelope at 10 ms, measured over one period around it.
        const int at = 480;
        const int period = static_cast<int>(kRate / hz * 4);
        std::vector<float> early(out.begin() + at - period / 2, out.begin() + at + period / 2);
        const double expected = 0.186 * c.level * tone->wheelLevel(wheel) * std::pow(1e-3, 0.01 / c.seconds);
        EXPECT_NEAR(amplitudeAt(early, hz), expected, expected * 0.02) << c.harmonic << c.decay << c.normal;
        // Half the decay time later it is 30 dB lower.
        const int later = at + static_cast<int>(kRate * c.seconds / 2);
        std::vector<float> half(out.begin() + later - period / 2, out.begin() + later + period / 2);
        EXPECT_NEAR(20.0 * std::log10(amplitudeAt(half, hz) / amplitudeAt(early, hz)), -30.0, 0.3);
    }
}

TEST(ToneGeneratorRender, PercussionEnvelopeHasDecayedOnceAtTheFirstSampleAndGatesBelowOneTenThousandth) {
    auto tone = preparedTone();
    OrganParams p = plain();
    p.percussionOn = true;
    tone->noteOn(60);
    float x;
    tone->render(&x, 1, p);
    EXPECT_FLOAT_EQ(tone->percussionEnvelope(), std::exp(-6.9078f / (48000.0f * 0.47f)));

    // Past the gate the percussion adds nothing: the output equals a voice
    // without percussion (whose 1' drawbar is also off).
    OrganParams pure = p;
    pure.percussionOn = false;
    pure.drawbars[8] = 0.0f;
    auto a = preparedTone();
    auto b = preparedTone();
    a->noteOn(60);
    b->noteOn(60);
    const int gateClosed = static_cast<int>(48000 * 0.47 * 1.5) + 64; // -90 dB
    const auto withPerc = render(*a, p, gateClosed + 4800);
    const auto without = render(*b, pure, gateClosed + 4800);
    EXPECT_LT(a->percussionEnvelope(), 1e-4f);
    for (int i = gateClosed; i < gateClosed + 4800; ++i)
        ASSERT_NEAR(withPerc[i], without[i], 1e-6f) << i;
}

TEST(ToneGeneratorRender, PercussionSilencesTheOneFootDrawbar) {
    OrganParams p = plain(8); // only 1' at 8
    auto plainTone = preparedTone();
    plainTone->noteOn(45); // 1' of A2 is 880 Hz
    const auto open = tail(render(*plainTone, p, 24000), 2400);
    EXPECT_NEAR(amplitudeAt(open, 880.0), 0.186 * plainTone->wheelLevel(57), 0.002);

    p.percussionOn = true;
    auto percTone = preparedTone();
    percTone->noteOn(45);
    const auto perc = tail(render(*percTone, p, 24000), 2400);
    EXPECT_LT(amplitudeAt(perc, 880.0), 1e-5);
    EXPECT_GT(amplitudeAt(perc, 220.0), 1e-4); // the percussion's second harmonic
}

TEST(ToneGeneratorRender, ClickSoundsAfterTheLastReleaseAndDecaysWithin4Ms) {
    auto tone = preparedTone();
    OrganParams p; // no drawbars: the click alone
    p.click = 1.0f;
    tone->noteOn(60);
    render(*tone, p, 4800); // press click gone (4 ms time constant)
    tone->noteOff(60);
    const auto out = render(*tone, p, 4800);
    const double first = rms(out, 0, 192);    // 0..4 ms
    const double second = rms(out, 192, 384); // 4..8 ms
    EXPECT_GT(first, 1e-4);
    EXPECT_LT(second, first * 0.6);
    EXPECT_LT(rms(out, 2400, 4800), first * 1e-4);
    EXPECT_EQ(tone->activeCount(), 0);

    auto silent = preparedTone();
    p.click = 0.0f;
    silent->noteOn(60);
    silent->noteOff(60);
    const auto none = render(*silent, p, 960);
    EXPECT_EQ(rms(none), 0.0);
}

// Peak deviation of the period from its mean, as a fraction, over x.
double periodDeviation(const std::vector<float>& x) {
    const auto at = risingCrossings(x);
    double mean = (at.back() - at.front()) / static_cast<double>(at.size() - 1);
    double dev = 0.0;
    for (std::size_t i = 1; i < at.size(); ++i)
        dev = std::max(dev, std::fabs(at[i] - at[i - 1] - mean) / mean);
    return dev;
}

TEST(ToneGeneratorRender, VibratoDepthGrowsWithTheTypeAndOutOfRangeTypesAreClamped) {
    // A delay swinging by M samples at rate r moves the period by up to
    // 2 pi r M / fs: 0.82 %, 1.47 % and 3.24 % for V1, V2, V3 at 6.9 Hz.
    const struct {
        int type;
        double deviation;
    } cases[] = {{0, 0.00823}, {2, 0.01473}, {4, 0.03251}};
    for (const auto& c : cases) {
        auto tone = preparedTone();
        OrganParams p = plain();
        p.vibratoOn = true;
        p.vibratoType = c.type;
        tone->noteOn(69);
        const auto out = tail(render(*tone, p, 48000), 4800);
        EXPECT_NEAR(periodDeviation(out), c.deviation, c.deviation * 0.15) << c.type;
    }
    // Types beyond the range behave as the nearest one.
    const struct { int requested, same; } clamps[] = {{-1, 0}, {-7, 0}, {6, 5}, {9, 5}};
    for (const auto& c : clamps) {
        auto a = preparedTone();
        auto b = preparedTone();
        OrganParams p = plain();
        p.vibratoOn = true;
        p.vibratoType = c.requested;
        OrganParams q = p;
        q.vibratoType = c.same;
        a->noteOn(69);
        b->noteOn(69);
        EXPECT_EQ(render(*a, p, 4800), render(*b, q, 4800)) << c.requested;
    }
}

TEST(ToneGeneratorRender, ChorusMixesTheDryNoteWithTheVibratoAndKeepsItsLevel) {
    for (int type : {1, 3, 5}) {
        auto tone = preparedTone();
        OrganParams p = plain();
        p.vibratoOn = true;
        p.vibratoType = type;
        tone->noteOn(69);
        const auto out = tail(render(*tone, p, 48000), 4800);
        // A chorus leaves a steady pitch on average and fluctuates in level
        // (dry and delayed copies beat), unlike a pure vibrato.
        EXPECT_NEAR(crossingFrequency(out, kRate), 440.0, 0.5) << type;
        const double wet = type == 1 ? 0.35 : (type == 3 ? 0.55 : 0.65);
        const double peak = 0.186 * tone->wheelLevel(45) * (1.0 + wet) / (1.0 + 0.5 * wet) * 0.78;
        const float maxAbs = std::fabs(*std::max_element(
            out.begin(), out.end(), [](float a, float b) { return std::fabs(a) < std::fabs(b); }));
        EXPECT_NEAR(maxAbs, peak, peak * 0.02) << type;
    }
}

TEST(ToneGeneratorRender, ScannerAndDriveStandStillWhileOff) {
    auto tone = preparedTone();
    OrganParams on = plain();
    on.vibratoOn = true;
    on.vibratoType = 5;
    on.drive = 0.6f;
    tone->noteOn(69);
    render(*tone, on, 1000);
    const int write = tone->scannerWrite();
    const float phase = tone->scannerPhase();
    const organ::Biquad up1 = tone->upFilter1();
    const organ::Biquad up2 = tone->upFilter2();

    OrganParams off = on;
    off.vibratoOn = false;
    off.drive = 0.0f;
    const auto dry = render(*tone, off, 3000);
    EXPECT_EQ(tone->scannerWrite(), write);
    EXPECT_EQ(tone->scannerPhase(), phase);
    EXPECT_EQ(tone->upFilter1().z1, up1.z1);
    EXPECT_EQ(tone->upFilter1().z2, up1.z2);
    EXPECT_EQ(tone->upFilter2().z1, up2.z1);

    // With both off the output is the dry wheel sum: the same as a generator
    // that never had them on.
    auto never = preparedTone();
    never->noteOn(69);
    render(*never, off, 1000);
    const auto reference = render(*never, off, 3000);
    for (int i = 0; i < 3000; ++i)
        ASSERT_NEAR(dry[i], reference[i], 1e-6f) << i;
}

TEST(ToneGeneratorRender, DriveSwitchesOnJustAboveFourThousandths) {
    const struct {
        float drive;
        bool changesTheSound;
    } cases[] = {{0.0f, false}, {0.004f, false}, {0.0041f, true}, {1.0f, true}};
    for (const auto& c : cases) {
        auto a = preparedTone();
        auto b = preparedTone();
        OrganParams p = plain();
        OrganParams q = p;
        p.drive = c.drive;
        a->noteOn(69);
        b->noteOn(69);
        EXPECT_EQ(render(*a, p, 2048) != render(*b, q, 2048), c.changesTheSound) << c.drive;
    }
}

TEST(ToneGeneratorRender, DriveSaturatesLoudChordsAndAddsHarmonics) {
    auto clean = preparedTone();
    auto driven = preparedTone();
    OrganParams p = plain();
    OrganParams q = p;
    q.drive = 1.0f;
    for (auto* t : {clean.get(), driven.get()})
        t->noteOn(57);
    const auto a = tail(render(*clean, p, 24000), 4800);
    const auto b = tail(render(*driven, q, 24000), 4800);
    // A pure 220 Hz sine gains odd and (through the bias) even harmonics.
    EXPECT_LT(amplitudeAt(a, 660.0) / amplitudeAt(a, 220.0), 1e-4);
    EXPECT_GT(amplitudeAt(b, 660.0) / amplitudeAt(b, 220.0), 1e-2);
    EXPECT_GT(amplitudeAt(b, 440.0) / amplitudeAt(b, 220.0), 1e-3);
    // The DC blocker keeps the bias out of the output.
    double mean = 0.0;
    for (float x : b)
        mean += x;
    EXPECT_LT(std::fabs(mean / double(b.size())), 1e-3);
    for (float x : b)
        ASSERT_LE(std::fabs(x), 1.0f);
}

TEST(ToneGeneratorRender, ZeroLengthCallWritesNothingButAdvancesThePerCallState) {
    auto tone = preparedTone();
    OrganParams p = plain(2, 3);
    p.bendCents = 100.0f;
    const float stepBefore = tone->wheelIncrement(45);
    const double detune = 1.0 + tone->wheelDetune(45) * 0.6 * 0.0005776; // Bright's drift factor
    float sentinel[4] = {7.0f, 7.0f, 7.0f, 7.0f};
    tone->render(sentinel, 0, p);
    for (float s : sentinel)
        EXPECT_EQ(s, 7.0f);
    EXPECT_EQ(tone->wheelSetIndex(), 3);
    EXPECT_FLOAT_EQ(tone->bendSmoothed(), 35.0f);
    EXPECT_EQ(tone->driftCountdown(), static_cast<int>(0.2f * 48000.0f)); // 0.2 s of one-frame calls
    EXPECT_NE(tone->wheelIncrement(45), stepBefore);
    EXPECT_NEAR(tone->wheelIncrement(45), 440.0 / 48000.0 * std::pow(2.0, 35.0 / 1200.0) * detune, 1e-8);
    tone->render(nullptr, -5, p); // negative counts are zero-length too
    EXPECT_FLOAT_EQ(tone->bendSmoothed(), 35.0f + 0.35f * 65.0f);
}

TEST(ToneGeneratorRender, DriftWandersThePitchByAtMostTwelveHundredthsOfAPercent) {
    const struct {
        float drift;
        double least, most; // deviation of 0.1 s windows from the pitch, as a fraction
    } cases[] = {{0.0f, 0.0, 1e-4}, {1.0f, 2e-4, 0.0012 + 1e-4}}; // 1e-4: fixed detune and measurement
    for (const auto& c : cases) {
        auto tone = preparedTone();
        OrganParams p = plain();
        p.drift = c.drift;
        tone->noteOn(69);
        const auto out = tail(render(*tone, p, 48000 * 4), 4800);
        double widest = 0.0;
        for (std::size_t from = 0; from + 4800 <= out.size(); from += 4800) {
            const std::vector<float> window(out.begin() + long(from), out.begin() + long(from) + 4800);
            widest = std::max(widest, std::fabs(crossingFrequency(window, kRate) / 440.0 - 1.0));
        }
        EXPECT_GE(widest, c.least) << c.drift;
        EXPECT_LE(widest, c.most) << c.drift;
    }
    // A new target about every 0.2 s whatever the call length.
    auto tone = preparedTone();
    float x[64];
    tone->render(x, 64, plain());
    EXPECT_EQ(tone->driftCountdown(), 150);
    tone->render(x, 32, plain());
    EXPECT_EQ(tone->driftCountdown(), 149);
}

TEST(ToneGeneratorRender, BendIsSmoothedPerCallAndSnapsWithinOneHundredthOfACent) {
    auto tone = preparedTone();
    OrganParams p = plain();
    p.bendCents = -200.0f;
    float x[64];
    float previous = 0.0f;
    int calls = 0;
    while (tone->bendSmoothed() != p.bendCents && calls < 100) {
        tone->render(x, 64, p);
        EXPECT_LT(tone->bendSmoothed(), previous);
        previous = tone->bendSmoothed();
        ++calls;
    }
    EXPECT_EQ(tone->bendSmoothed(), -200.0f);
    EXPECT_EQ(calls, 23); // 200 * 0.65^n < 0.01 first at n = 23
}

TEST(ToneGeneratorRender, ResetSilencesEverythingAndKeepsTheWheelSetAndBend) {
    auto tone = preparedTone();
    OrganParams p = plain(2, 5);
    p.click = 1.0f;
    p.vibratoOn = true;
    p.vibratoType = 5;
    p.drive = 1.0f;
    p.bendCents = 50.0f;
    for (int k : {48, 60, 64})
        tone->noteOn(k);
    render(*tone, p, 4800);
    tone->noteOff(48);
    tone->reset();
    EXPECT_EQ(tone->activeCount(), 0);
    EXPECT_EQ(tone->heldCount(), 0);
    EXPECT_EQ(tone->clickOff(), 0.0f);
    EXPECT_EQ(tone->wheelSetIndex(), 5);
    EXPECT_NE(tone->bendSmoothed(), 0.0f);
    const auto out = render(*tone, p, 4800);
    for (float x : out)
        ASSERT_EQ(x, 0.0f);
}

TEST(ToneGeneratorRender, PhasesStayInRangeAtLowSampleRatesAndExtremePitch) {
    // At 4 kHz the top wheels turn more than once per sample; every table
    // read must still stay inside the table.
    for (double rate : {4000.0, 8000.0, 11025.0}) {
        auto tone = preparedTone(rate);
        OrganParams p;
        std::fill(std::begin(p.drawbars), std::end(p.drawbars), 8.0f);
        p.tuneCents = 50.0f;
        p.bendCents = 200.0f;
        p.leakage = 1.0f;
        p.vibratoOn = true;
        p.vibratoType = 4;
        for (int k = 90; k < 128; k += 3)
            tone->noteOn(k);
        const auto out = render(*tone, p, 4000);
        for (int k = 0; k < ToneGenerator::kWheelCount; ++k) {
            ASSERT_GE(tone->wheelPhase(k), 0.0f) << k;
            ASSERT_LT(tone->wheelPhase(k), 1.0f) << k;
        }
        for (float x : out)
            ASSERT_TRUE(std::isfinite(x));
    }
}

TEST(ToneGeneratorRender, PrepareAgainForcesARebuildAndClearsTheKeys) {
    auto tone = preparedTone();
    OrganParams p = plain(2, 1);
    tone->noteOn(60);
    render(*tone, p, 256);
    EXPECT_EQ(tone->wheelSetIndex(), 1);
    tone->prepare(96000.0);
    EXPECT_EQ(tone->wheelSetIndex(), -1);
    EXPECT_EQ(tone->activeCount(), 0);
    tone->noteOn(69);
    const auto out = tail(render(*tone, p, 96000), 9600);
    EXPECT_EQ(tone->wheelSetIndex(), 1);
    EXPECT_NEAR(crossingFrequency(out, 96000.0), 440.0, 0.05);
}

// ------------------------------------------ reference of the wheel sum

// The wheel sum in its plain form, per sample and key by key: contacts,
// drawbar and percussion taps scattered into the wheels, leakage, every wheel
// turned and read from its table, key-count gain. Click, scanner and drive are
// off.
class ReferenceWheels {
public:
    explicit ReferenceWheels(const ToneGenerator& tone) : tone_(tone) {}

    void noteOn(int key) {
        if (held_ == 0) percussion_ = 1.0f;
        if (!down_[key]) ++held_;
        down_[key] = true;
        sustained_[key] = false;
        if (std::find(active_.begin(), active_.end(), key) == active_.end()) active_.push_back(key);
    }
    void noteOff(int key) {
        if (!down_[key]) return;
        down_[key] = false;
        --held_;
        if (pedal_) sustained_[key] = true;
    }
    void setSustain(bool down) {
        pedal_ = down;
        if (!down) std::fill(std::begin(sustained_), std::end(sustained_), false);
    }

    // One call, with the steps the generator computed for it.
    void render(float* out, int count, const OrganParams& p) {
        float g[9];
        for (int j = 0; j < 9; ++j)
            g[j] = ToneGenerator::drawbarGain(p.drawbars[j]);
        if (p.percussionOn) g[8] = 0.0f;
        const float level =
            p.percussionOn ? (p.percussionNormal ? 1.0f : 0.52f) * (p.percussionHarmonic == 0 ? 1.7f : 0.85f)
                           : 0.0f;
        const int tap = p.percussionHarmonic != 0 ? 10 : 9;
        const float decay = std::exp(-6.9078f / (48000.0f * (p.percussionDecay == 0 ? 0.47f : 1.28f)));
        const float k = p.leakage * 0.012f * organ::kWheelSets[organ::clampWheelSetIndex(p.wheelSet)].leak;
        const float target = std::pow(static_cast<float>(std::max<int>(int(active_.size()), 1)), -0.38f);
        for (int i = 0; i < count; ++i) {
            for (std::size_t a = 0; a < active_.size();) {
                const int key = active_[a];
                if (down_[key] || sustained_[key]) {
                    env_[key] = std::min(env_[key] + tone_.attackStep(), 1.0f);
                    ++a;
                } else {
                    env_[key] = std::max(env_[key] - tone_.releaseStep(), 0.0f);
                    if (env_[key] <= 0.0f) {
                        active_[a] = active_.back();
                        active_.pop_back();
                    } else {
                        ++a;
                    }
                }
            }
            percussion_ *= decay;
            float amp[ToneGenerator::kWheelCount] = {};
            const bool gate = percussion_ > 0.0001f && level > 0.0f;
            for (int key : active_) {
                for (int j = 0; j < 9; ++j)
                    if (g[j] > 0.0f)
                        amp[tone_.noteWheel(key, j)] += env_[key] * g[j] * tone_.noteGain(key, j);
                if (gate)
                    amp[tone_.noteWheel(key, tap)] +=
                        percussion_ * level * env_[key] * tone_.noteGain(key, tap);
            }
            double sum = 0.0;
            for (int w = 0; w < ToneGenerator::kWheelCount; ++w) {
                phase_[w] += tone_.wheelIncrement(w);
                if (phase_[w] >= 1.0f) phase_[w] -= 1.0f;
                float a = amp[w];
                if (k > 0.0f) a += k * ((w > 0 ? amp[w - 1] : 0.0f) + (w < 90 ? amp[w + 1] : 0.0f));
                if (a == 0.0f) continue;
                const float u = phase_[w] * 4096.0f;
                const int n = static_cast<int>(u);
                auto table = [&](int idx) {
                    return w <= 30 ? tone_.toneTableLow(idx) : tone_.toneTable(idx);
                };
                sum +=
                    double(a) * tone_.wheelLevel(w) * (table(n) + (table(n + 1) - table(n)) * (u - float(n)));
            }
            gain_ += 0.002f * (target - gain_);
            out[i] = static_cast<float>(sum) * 0.186f * gain_;
        }
    }

private:
    const ToneGenerator& tone_;
    std::vector<int> active_;
    bool down_[128] = {};
    bool sustained_[128] = {};
    float env_[128] = {};
    float phase_[ToneGenerator::kWheelCount] = {};
    int held_ = 0;
    bool pedal_ = false;
    float percussion_ = 0.0f;
    float gain_ = 1.0f;
};

TEST(ToneGeneratorRender, MatchesAPlainPerSampleWheelSumThroughChordsReleasesAndPedal) {
    auto tone = preparedTone();
    ReferenceWheels reference(*tone);
    OrganParams p;
    const float drawbars[9] = {8, 6, 8, 4, 0, 3, 0, 2, 5};
    std::copy(std::begin(drawbars), std::end(drawbars), p.drawbars);
    p.wheelSet = 3; // Bright; later Hollow, which leaks as much
    p.leakage = 0.7f;
    p.drift = 1.0f;
    p.tuneCents = 12.0f;
    p.bendCents = 40.0f;
    p.percussionOn = true;
    p.percussionHarmonic = 1;

    struct Event {
        int block;
        int key; // > 0 note on, < 0 note off, 1000 pedal down, -1000 pedal up
    };
    const Event script[] = {{0, 60},   {0, 64},  {3, 67},     {10, -64}, {12, 1000}, {14, -60}, {14, 36},
                            {20, -67}, {25, 96}, {30, -1000}, {31, 100}, {40, -36},  {41, -96}, {60, -100}};
    std::vector<float> got(1500), want(1500);
    double worst = 0.0, peak = 0.0;
    for (int block = 0; block < 90; ++block) {
        for (const Event& e : script) {
            if (e.block != block) continue;
            auto apply = [&](auto& t) {
                if (e.key == 1000)
                    t.setSustain(true);
                else if (e.key == -1000)
                    t.setSustain(false);
                else if (e.key > 0)
                    t.noteOn(e.key);
                else
                    t.noteOff(-e.key);
            };
            apply(*tone);
            apply(reference);
        }
        if (block == 50) p.drawbars[2] = 2.5f; // a gliding drawbar
        // Settings changed while keys sound steadily.
        if (block == 34) p.wheelSet = 8;
        if (block == 36) p.leakage = 0.2f;
        if (block == 38) p.percussionHarmonic = 0;
        // Calls cut short by MIDI events, and a few long ones.
        const int count = block % 7 == 3 ? 17 : (block % 11 == 5 ? 1500 : 64);
        tone->render(got.data(), count, p);
        reference.render(want.data(), count, p);
        for (int i = 0; i < count; ++i) {
            worst = std::max(worst, double(std::fabs(got[i] - want[i])));
            peak = std::max(peak, double(std::fabs(want[i])));
        }
    }
    EXPECT_GT(peak, 0.05);
    // Float phases summed sample by sample over long calls drift apart from
    // the generator's by rounding only: a few parts in 1e5 of the peak.
    EXPECT_LT(worst, peak * 1e-4);
}

// ------------------------------------------------------- real time

TEST(ToneGeneratorRealTime, RenderAndKeyOperationsNeitherAllocateNorFree) {
    auto tone = preparedTone();
    OrganParams p;
    std::fill(std::begin(p.drawbars), std::end(p.drawbars), 8.0f);
    p.click = 1.0f;
    p.leakage = 1.0f;
    p.drift = 1.0f;
    p.vibratoOn = true;
    p.vibratoType = 5;
    p.vibratoRate = 7.0f;
    p.percussionOn = true;
    p.drive = 0.8f;
    float out[64];
    tone->render(out, 64, p); // the wheel set is built on first use, also allocation-free
    long calls;
    {
        mpc::test::AllocationGuard guard;
        for (int k = 40; k < 90; k += 5)
            tone->noteOn(k);
        for (int b = 0; b < 200; ++b) {
            if (b == 50) tone->setSustain(true);
            if (b == 60) tone->noteOff(40);
            if (b == 70) tone->setSustain(false);
            if (b == 80) p.wheelSet = 7;
            if (b == 90) tone->allNotesOff();
            tone->render(out, b % 5 == 0 ? 13 : 64, p);
        }
        tone->selectWheelSet(2);
        tone->reset();
        tone->render(out, 0, p);
        calls = guard.count();
    }
    EXPECT_EQ(calls, 0);
}

} // namespace
