// EffectsUnit: the equaliser must have the gains it is set to, the delay's
// echoes must arrive at the set time and fall by the set feedback (cross-fed
// by the ping-pong share), every reverb type must decay in the set "Reverb
// Decay" time, the shimmer must add an octave up, the soft clip must bound the
// output, small feedback states must be flushed rather than left to decay into
// subnormal numbers, and no setting at any rate may produce NaN or infinity.
// Everything is measured on the output.
#include "organ/EffectsUnit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <numbers>
#include <ostream>
#include <random>
#include <string>
#include <vector>

// Built twice: as the unit's tests, which check the process calls with the
// shared allocation guard, and, with MPC_FAIL_ALLOCATIONS defined, as a
// separate executable whose own allocator can be made to fail, for a prepare
// that runs out of memory.
#if defined(MPC_FAIL_ALLOCATIONS)

#include "tests/organ/FailingAllocator.h"

namespace {

using organ::EffectsParams;
using organ::EffectsUnit;

// Running out of memory in prepare must leave a unit that is safe to call:
// after a failure at any allocation, process leaves the channels as they are.
TEST(EffectsUnit, FailedPrepareLeavesAUnitThatPassesTheSignalUntouched) {
    EffectsParams all;
    all.delayOn = all.reverbOn = true;
    all.reverbType = 3;
    for (long failAt = 0;; ++failAt) {
        EffectsUnit fx;
        fx.prepare(44100.0);
        bool failed = false;
        gFailAt = gAllocations.load() + failAt;
        try {
            fx.prepare(96000.0); // larger lines: every one reallocates
        } catch (const std::bad_alloc&) {
            failed = true;
        }
        gFailAt = -1;
        std::vector<float> l(2048, 0.25f), r(2048, -0.25f);
        fx.process(l.data(), r.data(), 2048, all);
        if (!failed) break; // every allocation of prepare has been failed once
        for (std::size_t i = 0; i < l.size(); ++i) {
            ASSERT_EQ(l[i], 0.25f) << "allocation " << failAt;
            ASSERT_EQ(r[i], -0.25f) << "allocation " << failAt;
        }
        ASSERT_LT(failAt, 100);
    }
}

} // namespace

#else

#include "tests/organ/SignalMeasures.h"
#include "tests/support/AllocationGuard.h"

namespace {

using organ::EffectsParams;
using organ::EffectsUnit;
using signaltest::rms;
using signaltest::toneAmplitude;

constexpr double kPi = std::numbers::pi;
constexpr const char* kTypeNames[4] = {"Room", "Hall", "Plate", "Shimmer"};

struct Stereo {
    std::vector<float> left;
    std::vector<float> right;
};

Stereo silence(int frames) {
    return {std::vector<float>(static_cast<std::size_t>(frames), 0.0f),
            std::vector<float>(static_cast<std::size_t>(frames), 0.0f)};
}

// Processes io in place in blocks of `block` frames, as the organ render does
// once per host block.
void run(EffectsUnit& fx, Stereo& io, const EffectsParams& p, int block = 128) {
    const int total = static_cast<int>(io.left.size());
    for (int pos = 0; pos < total; pos += block) {
        const int n = std::min(block, total - pos);
        fx.process(io.left.data() + pos, io.right.data() + pos, n, p);
    }
}

// Everything neutral: flat equaliser, delay and reverb off.
EffectsParams neutral() {
    EffectsParams p;
    p.delayOn = false;
    p.reverbOn = false;
    return p;
}

TEST(EffectsUnit, PrepareSizesEveryLineAsAPowerOfTwoAboveItsLongestDelay) {
    struct Sizes {
        double rate;
        int delayLength, delaySize;
    };
    EffectsUnit fx;
    for (const Sizes& s :
         {Sizes{44100.0, 90412, 131072}, Sizes{48000.0, 98407, 131072}, Sizes{96000.0, 196807, 262144}}) {
        fx.prepare(s.rate);
        EXPECT_EQ(fx.delayLineLeft().length(), s.delayLength) << s.rate;
        EXPECT_EQ(fx.delayLineLeft().size(), s.delaySize) << s.rate;
    }
    fx.prepare(44100.0);
    const int lineLength[8] = {1592, 1876, 2163, 2375, 2659, 2940, 3259, 3581};
    for (int k = 0; k < 8; ++k) {
        EXPECT_EQ(fx.reverbLine(k).length(), lineLength[k]) << "line " << k;
        EXPECT_EQ(fx.reverbLine(k).size(), k < 2 ? 2048 : 4096) << "line " << k;
    }
    EXPECT_EQ(fx.preDelayLine().length(), 11474);
    EXPECT_EQ(fx.preDelayLine().size(), 16384);
    EXPECT_EQ(fx.shimmerLine().length(), 2874);
    EXPECT_EQ(fx.shimmerLine().size(), 4096);
    const int diffuserSize[4] = {143, 108, 380, 278};
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(fx.diffuser(k).size(), diffuserSize[k]) << "diffuser " << k;
}

struct EqCase {
    std::string name;
    float lowDb, midDb, highDb;
    double freq;
    double expectedDb;
};

// One unit runs every case in turn, so each case also proves that a changed
// setting reaches the filters at the next block.
TEST(EffectsUnit, EqualiserGainsAtTheBandCentresMatchTheSettings) {
    const double rate = 48000.0;
    const std::vector<EqCase> cases = {
        {"MidBoostAtCentre", 0, 12, 0, 900.0, 12.0},
        {"MidCutAtCentre", 0, -9, 0, 900.0, -9.0},
        {"MidBoostLeavesLowsAlone", 0, 12, 0, 40.0, 0.0},
        // A shelf is at half its gain at its corner and at the full gain deep in its band.
        {"LowShelfAtCorner", 12, 0, 0, 180.0, 6.0},
        {"LowShelfInBand", 12, 0, 0, 25.0, 12.0},
        {"LowCutInBand", -12, 0, 0, 25.0, -12.0},
        {"HighShelfAtCorner", 0, 0, -12, 4500.0, -6.0},
        {"HighShelfInBand", 0, 0, 12, 20000.0, 12.0},
        {"FlatEverywhere", 0, 0, 0, 900.0, 0.0},
        {"AllBandsAtMid", 6, -6, 6, 900.0, -6.0},
    };
    EffectsUnit fx;
    fx.prepare(rate);
    for (const EqCase& c : cases) {
        EffectsParams p = neutral();
        p.eqLowGainDb = c.lowDb;
        p.eqMidGainDb = c.midDb;
        p.eqHighGainDb = c.highDb;
        const int frames = 24000;
        Stereo io = silence(frames);
        for (int i = 0; i < frames; ++i) {
            // Small enough that the soft clip is linear to 0.01 dB.
            io.left[static_cast<std::size_t>(i)] =
                static_cast<float>(0.01 * std::sin(2.0 * kPi * c.freq * i / rate));
            io.right[static_cast<std::size_t>(i)] = -io.left[static_cast<std::size_t>(i)];
        }
        const Stereo in = io;
        run(fx, io, p);
        const std::size_t from = 12000, to = 24000;
        EXPECT_NEAR(20.0 * std::log10(rms(io.left, from, to) / rms(in.left, from, to)), c.expectedDb, 0.25)
            << c.name;
        EXPECT_NEAR(20.0 * std::log10(rms(io.right, from, to) / rms(in.right, from, to)), c.expectedDb, 0.25)
            << c.name;
    }
}

// The equaliser is designed for the rate of the latest prepare, even when its
// settings have not changed since the block before.
TEST(EffectsUnit, EqualiserFollowsANewSampleRateWithUnchangedSettings) {
    EffectsParams p = neutral();
    p.eqMidGainDb = 12.0f;
    EffectsUnit fx;
    for (double rate : {48000.0, 96000.0, 44100.0}) {
        fx.prepare(rate);
        const int frames = static_cast<int>(rate / 2);
        Stereo io = silence(frames);
        for (int i = 0; i < frames; ++i)
            io.left[static_cast<std::size_t>(i)] =
                static_cast<float>(0.01 * std::sin(2.0 * kPi * 900.0 * i / rate));
        const Stereo in = io;
        run(fx, io, p);
        const auto from = static_cast<std::size_t>(frames / 2), to = static_cast<std::size_t>(frames);
        EXPECT_NEAR(20.0 * std::log10(rms(io.left, from, to) / rms(in.left, from, to)), 12.0, 0.25) << rate;
    }
}

// A block of no frames still runs the per-block steps: a stage enabled there
// has started (empty lines, mix taken from that record), so the next block
// glides from that mix instead of starting afresh.
TEST(EffectsUnit, AZeroFrameBlockStillStartsANewlyEnabledStage) {
    auto firstSample = [](bool primeWithZeroFrames) {
        EffectsUnit fx;
        fx.prepare(48000.0);
        EffectsParams p = neutral();
        p.delayOn = true;
        p.delayMix = 1.0f;
        if (primeWithZeroFrames) fx.process(nullptr, nullptr, 0, p);
        p.delayMix = 0.0f;
        float l = 0.5f, r = 0.5f;
        fx.process(&l, &r, 1, p);
        return l;
    };
    // Started by the empty block at mix 1: the dry sample is almost gone
    // (the lines are empty). Started by this block at mix 0: it passes.
    EXPECT_LT(std::fabs(firstSample(true)), 0.01f);
    EXPECT_FLOAT_EQ(firstSample(false), 0.5f - 0.14814815f * 0.125f);
}

// Where no stage changes the signal, only the soft clip remains, exactly.
TEST(EffectsUnit, NeutralStagesLeaveOnlyTheSoftClip) {
    struct Setting {
        std::string name;
        EffectsParams params;
    };
    std::vector<Setting> settings;
    settings.push_back({"AllOff", neutral()});
    EffectsParams delayDry = neutral();
    delayDry.delayOn = true;
    delayDry.delayMix = 0.0f;
    delayDry.delayFeedback = 0.9f;
    settings.push_back({"DelayAtMixZero", delayDry});
    for (int type = 0; type < 4; ++type) {
        EffectsParams reverbDry = neutral();
        reverbDry.reverbOn = true;
        reverbDry.reverbType = type;
        reverbDry.reverbMix = 0.0f;
        settings.push_back({std::string("ReverbAtMixZero") + kTypeNames[type], reverbDry});
    }
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> level(-2.0f, 2.0f);
    for (const Setting& s : settings) {
        EffectsUnit fx;
        fx.prepare(44100.0);
        Stereo io = silence(6000);
        for (float& v : io.left)
            v = level(rng);
        for (float& v : io.right)
            v = level(rng);
        const Stereo in = io;
        run(fx, io, s.params, 100);
        for (std::size_t i = 0; i < in.left.size(); ++i) {
            const auto clip = [](float x) {
                return x >= 1.5f ? 1.0f : (x <= -1.5f ? -1.0f : x - 0.14814815f * x * x * x);
            };
            ASSERT_FLOAT_EQ(io.left[i], clip(in.left[i])) << s.name << " frame " << i;
            ASSERT_FLOAT_EQ(io.right[i], clip(in.right[i])) << s.name << " frame " << i;
        }
    }
}

TEST(EffectsUnit, SoftClipBoundsTheOutputWithACubicKnee) {
    struct Point {
        float in, out;
    };
    const std::vector<Point> points = {{0.0f, 0.0f},          {0.5f, 0.48148148f}, {1.0f, 0.85185185f},
                                       {-1.0f, -0.85185185f}, {1.5f, 1.0f},        {1.6f, 1.0f},
                                       {-2.0f, -1.0f},        {1e30f, 1.0f},       {-1e30f, -1.0f}};
    EffectsUnit fx;
    fx.prepare(48000.0);
    std::vector<float> l, r;
    for (const Point& pt : points) {
        l.push_back(pt.in);
        r.push_back(-pt.in);
    }
    fx.process(l.data(), r.data(), static_cast<int>(l.size()), neutral());
    for (std::size_t i = 0; i < points.size(); ++i) {
        EXPECT_NEAR(l[i], points[i].out, 1e-6f) << "input " << points[i].in;
        EXPECT_NEAR(r[i], -points[i].out, 1e-6f) << "input " << -points[i].in;
    }

    // With every stage on and pushed hard, nothing leaves the unit beyond +-1.
    EffectsParams hot;
    hot.eqLowGainDb = hot.eqMidGainDb = hot.eqHighGainDb = 12.0f;
    hot.delayOn = hot.reverbOn = true;
    hot.delayFeedback = 0.9f;
    hot.delayMix = 1.0f;
    hot.reverbMix = 1.0f;
    hot.reverbType = 3;
    hot.reverbShimmer = 1.0f;
    Stereo io = silence(48000);
    for (std::size_t i = 0; i < io.left.size(); ++i) {
        io.left[i] = 20.0f * static_cast<float>(std::sin(0.05 * static_cast<double>(i)));
        io.right[i] = i % 2 ? 30.0f : -30.0f;
    }
    run(fx, io, hot);
    for (std::size_t i = 0; i < io.left.size(); ++i) {
        ASSERT_LE(std::fabs(io.left[i]), 1.0f);
        ASSERT_LE(std::fabs(io.right[i]), 1.0f);
    }
}

// Delay, only the delayed signal at mix 1: an impulse comes back at the set
// time, interpolated between samples where the time falls between them.
TEST(EffectsUnit, DelayEchoArrivesAtTheSetTime) {
    struct TimeCase {
        double rate;
        float ms;
    };
    for (const TimeCase& c : {TimeCase{44100.0, 380.0f}, TimeCase{48000.0, 123.45f},
                              TimeCase{96000.0, 1200.0f}, TimeCase{48000.0, 0.01f}}) {
        EffectsUnit fx;
        fx.prepare(c.rate);
        EffectsParams p = neutral();
        p.delayOn = true;
        p.delayTimeMs = c.ms;
        p.delayFeedback = 0.0f;
        p.delayMix = 1.0f;
        const double expected = std::max(c.ms * 0.001 * c.rate, 2.0); // never below 2 samples
        const int frames = static_cast<int>(expected) + 200;
        Stereo io = silence(frames);
        io.left[0] = 0.001f;
        run(fx, io, p, 256);
        double sum = 0.0, moment = 0.0;
        for (std::size_t i = 0; i < io.left.size(); ++i) {
            sum += io.left[i];
            moment += io.left[i] * static_cast<double>(i);
        }
        EXPECT_NEAR(sum, 0.001, 1e-6) << c.rate << " Hz, " << c.ms << " ms";
        EXPECT_NEAR(moment / sum, expected, 0.02) << c.rate << " Hz, " << c.ms << " ms";
        EXPECT_EQ(rms(io.right, 0, io.right.size()), 0.0);
    }
}

struct EchoCase {
    std::string name;
    float feedback;
    float pingPong;
    bool inputLeft;
    // Echo levels at T, 2T and 3T relative to the input burst.
    double left[3];
    double right[3];
};
void PrintTo(const EchoCase& c, std::ostream* os) {
    *os << c.name;
}

class EffectsUnitEchoes : public ::testing::TestWithParam<EchoCase> {};

// A 1 kHz burst (well inside the feedback filters' pass band) and its echoes:
// each round through the feedback falls by the feedback gain, and the
// ping-pong share decides on which side each echo comes back.
TEST_P(EffectsUnitEchoes, EchoesFallByTheFeedbackAndCrossByThePingPongShare) {
    const EchoCase& c = GetParam();
    const double rate = 48000.0;
    const int period = 4800; // 100 ms
    EffectsUnit fx;
    fx.prepare(rate);
    EffectsParams p = neutral();
    p.delayOn = true;
    p.delayTimeMs = 100.0f;
    p.delayFeedback = c.feedback;
    p.delayPingPong = c.pingPong;
    p.delayLowCutHz = 1.0f;
    p.delayHighCutHz = 20000.0f;
    p.delayMix = 1.0f;
    Stereo io = silence(4 * period);
    const int burst = 960;
    for (int i = 0; i < burst; ++i) {
        const float w = static_cast<float>(0.05 * std::sin(2.0 * kPi * 1000.0 * i / rate) *
                                           std::sin(kPi * i / burst) * std::sin(kPi * i / burst));
        (c.inputLeft ? io.left : io.right)[static_cast<std::size_t>(i)] = w;
    }
    const double inLevel = rms(c.inputLeft ? io.left : io.right, 0, burst);
    run(fx, io, p);
    for (int k = 1; k <= 3; ++k) {
        const auto from = static_cast<std::size_t>(k * period - 100);
        const auto to = static_cast<std::size_t>(k * period + burst + 100);
        const double scale = double(burst) / double(to - from); // rms over the wider window
        EXPECT_NEAR(rms(io.left, from, to) / inLevel / std::sqrt(scale), c.left[k - 1],
                    0.02 * c.left[k - 1] + 2e-3)
            << "left echo " << k;
        EXPECT_NEAR(rms(io.right, from, to) / inLevel / std::sqrt(scale), c.right[k - 1],
                    0.02 * c.right[k - 1] + 2e-3)
            << "right echo " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Feedback, EffectsUnitEchoes,
    ::testing::Values(EchoCase{"Feedback30", 0.3f, 0.0f, true, {1, 0.3, 0.09}, {0, 0, 0}},
                      EchoCase{"Feedback90", 0.9f, 0.0f, true, {1, 0.9, 0.81}, {0, 0, 0}},
                      EchoCase{"Feedback95HeldAt92", 0.95f, 0.0f, true, {1, 0.92, 0.8464}, {0, 0, 0}},
                      EchoCase{"FullPingPongAlternates", 0.6f, 1.0f, true, {1, 0, 0.36}, {0, 0.6, 0}},
                      // The right line takes only half the right input; each line's
                      // feedback is then the mean of both taps.
                      EchoCase{
                          "HalfPingPongFromTheRight", 0.6f, 0.5f, false, {0, 0.15, 0.09}, {0.5, 0.15, 0.09}}),
    [](const auto& info) { return info.param.name; });

// A new delay time is not a jump: the read point glides towards it by 0.08 %
// of the remaining distance per sample. A rising ramp in, the delayed ramp
// out: the output tells how far back each sample was read.
TEST(EffectsUnit, DelayTimeChangeGlidesInsteadOfJumping) {
    const double rate = 44100.0;
    EffectsUnit fx;
    fx.prepare(rate);
    EffectsParams p = neutral();
    p.delayOn = true;
    p.delayTimeMs = 380.0f;
    p.delayFeedback = 0.0f;
    p.delayMix = 1.0f;
    const int change = 60000;
    const int frames = change + 5000;
    const double slope = 0.5 / frames;
    Stereo io = silence(frames);
    for (int i = 0; i < frames; ++i)
        io.left[static_cast<std::size_t>(i)] = static_cast<float>(slope * i);
    for (int pos = 0; pos < frames; pos += 100) {
        if (pos == change) p.delayTimeMs = 1200.0f;
        fx.process(io.left.data() + pos, io.right.data() + pos, 100, p);
    }
    // Undo the soft clip (monotonic below 1.5), then read the delay off the ramp.
    auto delayAt = [&](int i) {
        const double y = io.left[static_cast<std::size_t>(i)];
        double x = y;
        for (int k = 0; k < 20; ++k)
            x -= (x - 4.0 / 27.0 * x * x * x - y) / (1.0 - 4.0 / 9.0 * x * x);
        return i - x / slope;
    };
    EXPECT_NEAR(delayAt(change - 1), 16758.0, 0.5);
    const double remaining = 52920.0 - 16758.0;
    EXPECT_NEAR(delayAt(change + 1250) - 16758.0, remaining * (1.0 - std::pow(1.0 - 0.0008, 1251)),
                0.005 * remaining);
    double largestStep = 0.0;
    for (int i = change; i < frames; ++i)
        largestStep = std::max(largestStep, std::fabs(delayAt(i) - delayAt(i - 1)));
    EXPECT_LT(largestStep, 0.0008 * remaining + 1.0);
    EXPECT_GT(largestStep, 0.0008 * remaining - 1.0);
}

TEST(EffectsUnit, DelaySwitchedBackOnStartsFromEmptyLines) {
    const double rate = 48000.0;
    EffectsUnit fx;
    fx.prepare(rate);
    EffectsParams on = neutral();
    on.delayOn = true;
    on.delayTimeMs = 50.0f;
    on.delayFeedback = 0.9f;
    on.delayMix = 0.5f;
    Stereo io = silence(4800);
    for (std::size_t i = 0; i < io.left.size(); ++i)
        io.left[i] = io.right[i] = 0.3f * static_cast<float>(std::sin(0.1 * double(i)));
    run(fx, io, on);
    ASSERT_GT(rms(io.left, 2400, 4800), 0.05);

    EffectsParams off = on;
    off.delayOn = false;
    Stereo gap = silence(480);
    run(fx, gap, off);
    EXPECT_EQ(rms(gap.left, 0, gap.left.size()), 0.0); // off: the echoes stop at once

    on.delayMix = 1.0f; // taken at once, not glided from 0.5
    Stereo after = silence(9600);
    after.left[0] = 0.01f;
    run(fx, after, on);
    // Nothing from before the switch; the new impulse returns at 50 ms at full level.
    EXPECT_EQ(rms(after.left, 0, 2400), 0.0);
    EXPECT_NEAR(after.left[2400], 0.01f, 1e-6f);
}

// After a reset nothing of what came before is heard: silence in, silence out,
// with every stage running.
TEST(EffectsUnit, ResetSilencesEveryTail) {
    EffectsUnit fx;
    fx.prepare(48000.0);
    EffectsParams all;
    all.eqLowGainDb = 6.0f;
    all.eqMidGainDb = -4.0f;
    all.eqHighGainDb = 9.0f;
    all.delayOn = all.reverbOn = true;
    all.delayFeedback = 0.9f;
    all.delayMix = 0.5f;
    all.reverbType = 3;
    all.reverbMix = 0.5f;
    Stereo io = silence(24000);
    for (std::size_t i = 0; i < io.left.size(); ++i)
        io.left[i] = io.right[i] = static_cast<float>(0.4 * std::sin(0.07 * double(i)));
    run(fx, io, all);
    fx.reset();
    Stereo after = silence(24000);
    run(fx, after, all);
    EXPECT_EQ(rms(after.left, 0, after.left.size()), 0.0);
    EXPECT_EQ(rms(after.right, 0, after.right.size()), 0.0);
}

struct DecayCase {
    std::string name;
    int type;
    float decay;     // s, as set
    double expected; // s
};
void PrintTo(const DecayCase& c, std::ostream* os) {
    *os << c.name;
}

class EffectsUnitReverbDecay : public ::testing::TestWithParam<DecayCase> {};

// The reverb's impulse response, wet only: the time its energy takes to fall
// by 60 dB (measured from -5 to -35 dB of the backward-integrated energy)
// follows the set decay.
TEST_P(EffectsUnitReverbDecay, TailFallsBySixtyDecibelsInTheSetDecayTime) {
    const DecayCase& c = GetParam();
    const double rate = 48000.0;
    EffectsUnit fx;
    fx.prepare(rate);
    EffectsParams p = neutral();
    p.reverbOn = true;
    p.reverbType = c.type;
    p.reverbDecay = c.decay;
    p.reverbMix = 1.0f;
    const int frames = static_cast<int>(1.2 * c.expected * rate) + 4800;
    Stereo io = silence(frames);
    io.left[0] = io.right[0] = 0.5f;
    run(fx, io, p, 512);
    std::vector<double> energy(io.left.size() + 1, 0.0);
    for (std::size_t i = io.left.size(); i-- > 0;)
        energy[i] = energy[i + 1] + double(io.left[i]) * io.left[i] + double(io.right[i]) * io.right[i];
    auto timeAt = [&](double db) {
        const double level = energy[0] * std::pow(10.0, db / 10.0);
        std::size_t i = 0;
        while (i < energy.size() && energy[i] > level)
            ++i;
        return static_cast<double>(i) / rate;
    };
    const double t60 = 2.0 * (timeAt(-35.0) - timeAt(-5.0));
    EXPECT_NEAR(t60, c.expected, 0.15 * c.expected) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Types, EffectsUnitReverbDecay,
    ::testing::Values(DecayCase{"Room1s", 0, 1.0f, 1.0}, DecayCase{"Room3s", 0, 3.0f, 3.0},
                      DecayCase{"Hall1s", 1, 1.0f, 1.0}, DecayCase{"Hall3s", 1, 3.0f, 3.0},
                      DecayCase{"Plate1s", 2, 1.0f, 1.0}, DecayCase{"Plate3s", 2, 3.0f, 3.0},
                      DecayCase{"Shimmer1s", 3, 1.0f, 1.0}, DecayCase{"Shimmer3s", 3, 3.0f, 3.0}),
    [](const auto& info) { return info.param.name; });

// The line times follow the type's size factor and "Reverb Size" (scaled 0.5
// to 1.5), held to what the lines hold; the values of a room at size 0 and of
// a hall at sizes 0.6 and 1 at 44.1 kHz.
TEST(EffectsUnit, ReverbLineTimesFollowTypeAndSize) {
    struct SizeCase {
        int type;
        float size;
        double first, last; // samples, lines 0 and 7
    };
    EffectsUnit fx;
    fx.prepare(44100.0);
    for (const SizeCase& c : {SizeCase{0, 0.0f, 228.27, 516.39}, SizeCase{1, 0.6f, 1195.7, 2704.9},
                              SizeCase{1, 1.0f, 1590.0, 3579.0}, SizeCase{3, 1.0f, 1590.0, 3579.0}}) {
        EffectsParams p = neutral();
        p.reverbOn = true;
        p.reverbType = c.type;
        p.reverbSize = c.size;
        fx.process(nullptr, nullptr, 0, p);
        EXPECT_NEAR(fx.reverbLineTime(0), c.first, 0.01) << "type " << c.type << " size " << c.size;
        EXPECT_NEAR(fx.reverbLineTime(7), c.last, 0.01) << "type " << c.type << " size " << c.size;
    }
}

// The tail starts later by the pre-delay: its onset moves by the set time
// (within the +-5 samples of the line modulation).
TEST(EffectsUnit, PreDelayPostponesTheTailByTheSetTime) {
    const double rate = 44100.0;
    auto onset = [&](float preDelayMs) {
        EffectsUnit fx;
        fx.prepare(rate);
        EffectsParams p = neutral();
        p.reverbOn = true;
        p.reverbMix = 1.0f;
        p.reverbPreDelayMs = preDelayMs;
        Stereo io = silence(16384);
        io.left[0] = io.right[0] = 0.5f;
        run(fx, io, p);
        std::size_t i = 0;
        while (i < io.left.size() && std::fabs(io.left[i]) < 1e-6f && std::fabs(io.right[i]) < 1e-6f)
            ++i;
        return static_cast<double>(i);
    };
    const double none = onset(0.0f);
    EXPECT_GT(none, 200.0); // the shortest line comes first
    EXPECT_NEAR(onset(15.0f) - none, 660.5, 6.0);
    EXPECT_NEAR(onset(100.0f) - none, 4409.0, 6.0);
}

// A setting beyond what the unit uses must sound exactly like its limit.
TEST(EffectsUnit, OutOfRangeSettingsActAsTheirLimits) {
    struct LimitCase {
        std::string name;
        void (*beyond)(EffectsParams&);
        void (*limit)(EffectsParams&);
    };
    const std::vector<LimitCase> cases = {
        {"DecayShort", [](EffectsParams& p) { p.reverbDecay = 0.05f; },
         [](EffectsParams& p) { p.reverbDecay = 0.1f; }},
        {"DecayLong", [](EffectsParams& p) { p.reverbDecay = 40.0f; },
         [](EffectsParams& p) { p.reverbDecay = 30.0f; }},
        {"DampingLow", [](EffectsParams& p) { p.reverbDampingHz = 100.0f; },
         [](EffectsParams& p) { p.reverbDampingHz = 500.0f; }},
        {"DampingHigh", [](EffectsParams& p) { p.reverbDampingHz = 20000.0f; },
         [](EffectsParams& p) { p.reverbDampingHz = 18000.0f; }},
        {"PreDelayNegative", [](EffectsParams& p) { p.reverbPreDelayMs = -5.0f; },
         [](EffectsParams& p) { p.reverbPreDelayMs = 0.0f; }},
        {"PreDelayLong", [](EffectsParams& p) { p.reverbPreDelayMs = 400.0f; },
         [](EffectsParams& p) { p.reverbPreDelayMs = 250.0f; }},
        {"SizeNegative", [](EffectsParams& p) { p.reverbSize = -1.0f; },
         [](EffectsParams& p) { p.reverbSize = 0.0f; }},
        {"SizeLarge", [](EffectsParams& p) { p.reverbSize = 3.0f; },
         [](EffectsParams& p) { p.reverbSize = 1.0f; }},
        {"ShimmerLarge",
         [](EffectsParams& p) {
             p.reverbType = 3;
             p.reverbShimmer = 2.0f;
         },
         [](EffectsParams& p) {
             p.reverbType = 3;
             p.reverbShimmer = 1.0f;
         }},
        {"TypeAboveShimmer", [](EffectsParams& p) { p.reverbType = 7; },
         [](EffectsParams& p) { p.reverbType = 3; }},
        {"TypeBelowRoom", [](EffectsParams& p) { p.reverbType = -2; },
         [](EffectsParams& p) { p.reverbType = 0; }},
        {"DelayTimeNegative", [](EffectsParams& p) { p.delayTimeMs = -10.0f; },
         [](EffectsParams& p) { p.delayTimeMs = 0.0f; }},
        {"DelayTimeLong", [](EffectsParams& p) { p.delayTimeMs = 9000.0f; },
         [](EffectsParams& p) { p.delayTimeMs = (98407.0f - 2.0f) / 48.0f; }},
        {"FeedbackLarge", [](EffectsParams& p) { p.delayFeedback = 1.5f; },
         [](EffectsParams& p) { p.delayFeedback = 0.92f; }},
        {"MidQTiny",
         [](EffectsParams& p) {
             p.eqMidQ = 0.001f;
             p.eqMidGainDb = 9.0f;
         },
         [](EffectsParams& p) {
             p.eqMidQ = 0.025f;
             p.eqMidGainDb = 9.0f;
         }},
    };
    const double rate = 48000.0;
    Stereo input = silence(9600);
    std::mt19937 rng(11);
    for (std::size_t i = 0; i < 2400; ++i) {
        input.left[i] = std::uniform_real_distribution<float>(-0.5f, 0.5f)(rng);
        input.right[i] = std::uniform_real_distribution<float>(-0.5f, 0.5f)(rng);
    }
    for (const LimitCase& c : cases) {
        auto render = [&](void (*set)(EffectsParams&)) {
            EffectsParams p = neutral();
            p.delayOn = p.reverbOn = true;
            p.delayTimeMs = 30.0f;
            p.delayFeedback = 0.7f;
            p.delayMix = 0.5f;
            p.reverbMix = 0.5f;
            set(p);
            EffectsUnit fx;
            fx.prepare(rate);
            Stereo io = input;
            run(fx, io, p);
            return io;
        };
        const Stereo beyond = render(c.beyond);
        const Stereo limit = render(c.limit);
        EXPECT_EQ(beyond.left, limit.left) << c.name;
        EXPECT_EQ(beyond.right, limit.right) << c.name;
    }
}

TEST(EffectsUnit, ShimmerAddsAnOctaveAboveTheInput) {
    const double rate = 48000.0;
    const double tone = 440.0;
    auto octaveOverFundamentalDb = [&](int type, float shimmer) {
        EffectsUnit fx;
        fx.prepare(rate);
        EffectsParams p = neutral();
        p.reverbOn = true;
        p.reverbType = type;
        p.reverbShimmer = shimmer;
        p.reverbMix = 1.0f;
        Stereo io = silence(96000);
        for (std::size_t i = 0; i < io.left.size(); ++i)
            io.left[i] = io.right[i] =
                static_cast<float>(0.1 * std::sin(2.0 * kPi * tone * double(i) / rate));
        run(fx, io, p);
        const double fundamental = toneAmplitude(io.left, tone, rate, 48000, 96000);
        const double octave = toneAmplitude(io.left, 2.0 * tone, rate, 48000, 96000);
        return 20.0 * std::log10(octave / fundamental);
    };
    const double without = octaveOverFundamentalDb(3, 0.0f);
    const double hall = octaveOverFundamentalDb(1, 0.5f); // only the Shimmer type shifts
    const double with = octaveOverFundamentalDb(3, 0.5f);
    EXPECT_LT(without, -60.0);
    EXPECT_LT(hall, -60.0);
    EXPECT_GT(with, without + 30.0);
}

bool hasSubnormal(const std::vector<float>& x) {
    return std::any_of(x.begin(), x.end(), [](float v) { return std::fpclassify(v) == FP_SUBNORMAL; });
}

// Without the processor's flush-to-zero mode (this test does not set it), the
// delay's and the reverb's feedback states are flushed below 1e-15 on their
// own: a dying tail ends in exact zeros instead of a stream of subnormal
// numbers, which are slow on many processors.
TEST(EffectsUnit, DyingTailsEndInExactZerosWithoutSubnormals) {
    struct TailCase {
        std::string name;
        EffectsParams params;
        double seconds;
    };
    std::vector<TailCase> cases;
    EffectsParams delay = neutral();
    delay.delayOn = true;
    delay.delayTimeMs = 20.0f;
    delay.delayFeedback = 0.5f;
    delay.delayMix = 1.0f;
    cases.push_back({"Delay", delay, 3.0});
    for (int type = 0; type < 4; ++type) {
        EffectsParams reverb = neutral();
        reverb.reverbOn = true;
        reverb.reverbType = type;
        reverb.reverbDecay = 0.3f;
        reverb.reverbMix = 1.0f;
        reverb.reverbShimmer = 1.0f;
        cases.push_back({std::string("Reverb") + kTypeNames[type], reverb, 3.0});
    }
    for (const TailCase& c : cases) {
        const double rate = 44100.0;
        EffectsUnit fx;
        fx.prepare(rate);
        Stereo io = silence(static_cast<int>(c.seconds * rate));
        for (int i = 0; i < 441; ++i)
            io.left[static_cast<std::size_t>(i)] = io.right[static_cast<std::size_t>(i)] =
                0.5f * static_cast<float>(std::sin(0.3 * i));
        run(fx, io, c.params);
        EXPECT_FALSE(hasSubnormal(io.left)) << c.name;
        EXPECT_FALSE(hasSubnormal(io.right)) << c.name;
        EXPECT_GT(rms(io.left, 441, 4410), 1e-4) << c.name; // there was a tail
        const std::size_t lastHalfSecond = io.left.size() - static_cast<std::size_t>(rate / 2);
        EXPECT_EQ(rms(io.left, lastHalfSecond, io.left.size()), 0.0) << c.name;
        EXPECT_EQ(rms(io.right, lastHalfSecond, io.right.size()), 0.0) << c.name;
    }
}

// Random settings over the organ's ranges and beyond (the values the unit
// limits), random block sizes (0 included) and stages switched on and off at
// random, at the common rates and at the lowest and highest the plug-in
// accepts (8 and 768 kHz): the output is always finite and within +-1.
TEST(EffectsUnit, StaysFiniteAndBoundedForAnySettingsAtEveryRate) {
    std::mt19937 rng(20261231);
    auto uni = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
    auto coin = [&] { return std::uniform_int_distribution<int>(0, 1)(rng) == 1; };
    for (double rate : {44100.0, 48000.0, 96000.0, 8000.0, 768000.0}) {
        EffectsUnit fx;
        fx.prepare(rate);
        std::vector<float> l(512), r(512);
        for (int trial = 0; trial < 200; ++trial) {
            EffectsParams p;
            p.eqLowGainDb = uni(-12.0f, 12.0f);
            p.eqMidGainDb = uni(-12.0f, 12.0f);
            p.eqHighGainDb = uni(-12.0f, 12.0f);
            p.eqMidQ = trial % 5 == 0 ? uni(0.0f, 0.05f) : 0.8f;
            p.eqHighFreq = trial % 9 == 0 ? uni(20000.0f, 100000.0f) : 4500.0f;
            p.delayOn = coin();
            p.delayTimeMs = uni(-10.0f, 2500.0f);
            p.delayFeedback = uni(0.0f, 1.2f);
            p.delayMix = uni(0.0f, 1.0f);
            p.delayPingPong = uni(0.0f, 1.0f);
            p.reverbOn = coin();
            p.reverbType = std::uniform_int_distribution<int>(-1, 5)(rng);
            p.reverbSize = uni(-0.5f, 1.5f);
            p.reverbDecay = uni(0.0f, 40.0f);
            p.reverbPreDelayMs = uni(-5.0f, 300.0f);
            p.reverbDampingHz = uni(100.0f, 25000.0f);
            p.reverbShimmer = uni(-0.5f, 1.5f);
            p.reverbMix = uni(0.0f, 1.0f);
            for (int b = 0; b < 3; ++b) {
                const int n = std::uniform_int_distribution<int>(0, 512)(rng);
                const float amp = uni(0.0f, 3.0f);
                for (int i = 0; i < n; ++i) {
                    l[static_cast<std::size_t>(i)] = amp * uni(-1.0f, 1.0f);
                    r[static_cast<std::size_t>(i)] = amp * uni(-1.0f, 1.0f);
                }
                fx.process(l.data(), r.data(), n, p);
                for (int i = 0; i < n; ++i) {
                    const float a = l[static_cast<std::size_t>(i)], c = r[static_cast<std::size_t>(i)];
                    ASSERT_TRUE(std::isfinite(a) && std::isfinite(c)) << rate << " Hz, trial " << trial;
                    ASSERT_LE(std::fabs(a), 1.0f);
                    ASSERT_LE(std::fabs(c), 1.0f);
                }
            }
        }
    }
}

TEST(EffectsUnit, ProcessAndResetAllocateNothing) {
    EffectsUnit fx;
    fx.prepare(48000.0);
    std::vector<float> l(4096), r(4096);
    for (std::size_t i = 0; i < l.size(); ++i)
        l[i] = r[i] = static_cast<float>(std::sin(0.01 * double(i)));
    long heapCalls = 0;
    {
        mpc::test::AllocationGuard guard;
        for (int type = 0; type < 4; ++type) {
            EffectsParams p;
            p.delayOn = p.reverbOn = true;
            p.reverbType = type;
            p.eqMidGainDb = float(type);
            fx.process(l.data(), r.data(), 4096, p);
            fx.process(l.data(), r.data(), 0, p);
            p.delayOn = p.reverbOn = false;
            fx.process(l.data(), r.data(), 64, p);
        }
        fx.reset();
        heapCalls = guard.count();
    }
    EXPECT_EQ(heapCalls, 0);
}

} // namespace

#endif
