// RotarySpeaker: the rotors must reach the rates and ramp times a player sets,
// stop on "Stop", and their modulation must have the rate, depth, delay swing,
// balance and microphone spread the settings promise. Everything is measured
// on the output (or on the rotor speeds the output follows), never by
// re-deriving the formulas.
#include "organ/RotarySpeaker.h"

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

using organ::RotaryParams;
using organ::RotarySpeaker;

// Running out of memory in the first prepare must leave a speaker that is
// safe to call: it writes silence until a prepare succeeds.
TEST(RotarySpeaker, FailedPrepareLeavesASpeakerThatWritesSilence) {
    for (long failAt = 0; failAt < 2; ++failAt) {
        RotarySpeaker rotary;
        gFailAt = gAllocations.load() + failAt;
        EXPECT_THROW(rotary.prepare(48000.0), std::bad_alloc);
        gFailAt = -1;
        std::vector<float> in(256, 0.5f), l(256, 1.0f), r(256, 1.0f);
        rotary.process(in.data(), l.data(), r.data(), 256, RotaryParams{});
        EXPECT_EQ(l, std::vector<float>(256, 0.0f));
        EXPECT_EQ(r, std::vector<float>(256, 0.0f));
        rotary.prepare(48000.0);
        rotary.process(in.data(), l.data(), r.data(), 256, RotaryParams{});
        EXPECT_NE(l, std::vector<float>(256, 0.0f));
    }
}

} // namespace

#else

#include "tests/organ/SignalMeasures.h"
#include "tests/support/AllocationGuard.h"

namespace {

using organ::RotaryParams;
using organ::RotarySpeaker;

using signaltest::envelope;
using signaltest::rms;
using signaltest::sine;

struct Stereo {
    std::vector<float> left;
    std::vector<float> right;
};

// Runs `input` through the speaker in sub-blocks of `block` frames, as the
// organ render does.
Stereo run(RotarySpeaker& rotary, const std::vector<float>& input, const RotaryParams& params,
           int block = 64) {
    Stereo out{std::vector<float>(input.size()), std::vector<float>(input.size())};
    const int total = static_cast<int>(input.size());
    for (int pos = 0; pos < total; pos += block) {
        const int n = std::min(block, total - pos);
        rotary.process(input.data() + pos, out.left.data() + pos, out.right.data() + pos, n, params);
    }
    return out;
}

// Rate in Hz of an envelope sampled at envRate: upward crossings of its mean.
double modulationRate(const std::vector<double>& env, double envRate) {
    double mean = 0.0;
    for (double e : env)
        mean += e;
    mean /= static_cast<double>(env.size());
    return signaltest::crossingFrequency(env, envRate, mean);
}

RotaryParams quietParams() {
    RotaryParams p;
    p.hornDepth = 0.0f;
    p.drumDepth = 0.0f;
    p.spread = 0.0f;
    p.mix = 1.0f;
    return p;
}

TEST(RotarySpeaker, MixBlendsDryAndRotarySignalsLinearly) {
    const double rate = 48000.0;
    const std::vector<float> x = sine(1234.0, rate, 9600);
    RotaryParams p; // organ defaults: slow, depths 0.7 and 0.6, spread 0.8
    auto render = [&](float mix) {
        RotarySpeaker rotary;
        rotary.prepare(rate);
        RotaryParams q = p;
        q.mix = mix;
        return run(rotary, x, q);
    };
    const Stereo dry = render(0.0f);
    const Stereo wet = render(1.0f);
    const Stereo half = render(0.5f);
    for (std::size_t i = 0; i < x.size(); ++i) {
        ASSERT_EQ(dry.left[i], x[i]);
        ASSERT_EQ(dry.right[i], x[i]);
        ASSERT_NEAR(half.left[i], 0.5f * x[i] + 0.5f * wet.left[i], 1e-6f);
        ASSERT_NEAR(half.right[i], 0.5f * x[i] + 0.5f * wet.right[i], 1e-6f);
    }
    // The wet signal is not the dry one: it is filtered, delayed and modulated.
    double diff = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i)
        diff += std::fabs(wet.left[i] - x[i]);
    EXPECT_GT(diff / static_cast<double>(x.size()), 0.05);
}

struct RampCase {
    std::string name;
    float rampTime; // s
    double hornTau; // expected time constants, s
    double drumTau;
};
void PrintTo(const RampCase& c, std::ostream* os) {
    *os << c.name;
}

class RotarySpeakerRamp : public ::testing::TestWithParam<RampCase> {};

// From rest to fast: each rotor reaches 63 % of its step after its time
// constant and settles at its rate (the drum at 0.9 times the horn's).
TEST_P(RotarySpeakerRamp, RotorsSpinUpWithTheirTimeConstantsAndSettleAtTheFastRate) {
    const RampCase& c = GetParam();
    const double rate = 48000.0;
    RotarySpeaker rotary;
    rotary.prepare(rate);
    RotaryParams p = quietParams();
    p.speedMode = 2;
    p.fastRate = 6.7f;
    p.rampTime = c.rampTime;
    const int block = 16;
    std::vector<float> in(block, 0.0f), l(block), r(block);
    double hornAt63 = -1.0, drumAt63 = -1.0;
    const int blocks = static_cast<int>(8.0 * c.drumTau * rate / block) + 1;
    for (int b = 1; b <= blocks; ++b) {
        rotary.process(in.data(), l.data(), r.data(), block, p);
        const double t = double(b) * block / rate;
        if (hornAt63 < 0 && rotary.hornSpeed() >= 0.632 * 6.7) hornAt63 = t;
        if (drumAt63 < 0 && rotary.drumSpeed() >= 0.632 * 0.9 * 6.7) drumAt63 = t;
    }
    EXPECT_NEAR(hornAt63, c.hornTau, 0.02 * c.hornTau + block / rate);
    EXPECT_NEAR(drumAt63, c.drumTau, 0.02 * c.drumTau + block / rate);
    EXPECT_NEAR(rotary.hornSpeed(), 6.7, 6.7 * 1e-3);
    EXPECT_NEAR(rotary.drumSpeed(), 0.9 * 6.7, 6.7 * 1e-3);
}

INSTANTIATE_TEST_SUITE_P(RampTimes, RotarySpeakerRamp,
                         ::testing::Values(RampCase{"Ramp1_5s", 1.5f, 0.45, 1.5},
                                           RampCase{"Ramp0_5s", 0.5f, 0.15, 0.5},
                                           // 0.3 x 0.1 s would be 0.03 s: the horn is held to 0.05 s
                                           RampCase{"Ramp0_1sHornHeldAt50ms", 0.1f, 0.05, 0.1}),
                         [](const auto& info) { return info.param.name; });

TEST(RotarySpeaker, StopLetsTheRotorsCoastToRestAndFreezesTheModulation) {
    const double rate = 48000.0;
    RotarySpeaker rotary;
    rotary.prepare(rate);
    RotaryParams p = quietParams();
    p.hornDepth = 1.0f;
    p.rampTime = 0.2f; // horn 0.06 s, drum 0.2 s
    p.speedMode = 2;
    run(rotary, std::vector<float>(48000, 0.0f), p);
    ASSERT_GT(rotary.hornSpeed(), 6.0f);

    p.speedMode = 0;
    // Coasting is exponential: after one drum time constant the drum has
    // lost 63 % of its speed, not all of it.
    run(rotary, std::vector<float>(9600, 0.0f), p);
    EXPECT_NEAR(rotary.drumSpeed(), 0.9 * 6.7 * std::exp(-1.0), 0.05);
    run(rotary, std::vector<float>(192000, 0.0f), p);
    EXPECT_LT(rotary.hornSpeed(), 1e-6f);
    EXPECT_LT(rotary.drumSpeed(), 1e-6f);

    // Stopped: a steady tone comes out with a steady level.
    const Stereo out = run(rotary, sine(3000.0, rate, 48000), p);
    const std::vector<double> env =
        envelope(std::vector<float>(out.left.begin() + 24000, out.left.end()), 480);
    const auto [lo, hi] = std::minmax_element(env.begin(), env.end());
    EXPECT_LT(*hi - *lo, 1e-4 * *hi);
}

struct ModulationCase {
    std::string name;
    double sampleRate;
    int speedMode;
    double toneHz; // 3 kHz reaches the horn, 100 Hz the drum
    bool horn;
    double expectedRate;
};
void PrintTo(const ModulationCase& c, std::ostream* os) {
    *os << c.name;
}

class RotarySpeakerModulation : public ::testing::TestWithParam<ModulationCase> {};

// A steady tone through one rotor at full depth: its level swings at the
// rotor's rate, down to 0.4 of the peak where the rotor faces away.
TEST_P(RotarySpeakerModulation, LevelSwingsAtTheRotorRateDownToFortyPercent) {
    const ModulationCase& c = GetParam();
    RotarySpeaker rotary;
    rotary.prepare(c.sampleRate);
    RotaryParams p = quietParams();
    p.speedMode = c.speedMode;
    p.rampTime = 0.2f;
    p.hornDepth = c.horn ? 1.0f : 0.0f;
    p.drumDepth = c.horn ? 0.0f : 1.0f;
    const int warm = static_cast<int>(1.5 * c.sampleRate);
    const double seconds = c.speedMode == 2 ? 2.0 : 6.0;
    const int frames = warm + static_cast<int>(seconds * c.sampleRate);
    const Stereo out = run(rotary, sine(c.toneHz, c.sampleRate, frames), p);
    const int window = static_cast<int>(c.sampleRate / 100.0); // 10 ms: whole periods of both tones
    const std::vector<double> env =
        envelope(std::vector<float>(out.left.begin() + warm, out.left.end()), window);
    EXPECT_NEAR(modulationRate(env, 100.0), c.expectedRate, 0.02 * c.expectedRate);
    const auto [lo, hi] = std::minmax_element(env.begin(), env.end());
    EXPECT_NEAR(*lo / *hi, 0.4, 0.03);
}

INSTANTIATE_TEST_SUITE_P(
    Rotors, RotarySpeakerModulation,
    ::testing::Values(ModulationCase{"HornFast", 48000.0, 2, 3000.0, true, 6.7},
                      ModulationCase{"HornSlow", 48000.0, 1, 3000.0, true, 0.8},
                      ModulationCase{"DrumFast", 48000.0, 2, 100.0, false, 0.9 * 6.7},
                      ModulationCase{"DrumSlow", 48000.0, 1, 100.0, false, 0.9 * 0.8},
                      ModulationCase{"HornFastAt44k1", 44100.0, 2, 3000.0, true, 6.7},
                      // 192 kHz: the longest delay, about 374 samples, still fits the lines.
                      ModulationCase{"HornFastAt192k", 192000.0, 2, 3000.0, true, 6.7}),
    [](const auto& info) { return info.param.name; });

// Right after prepare the rotors stand at angle 0. With the microphones a
// quarter turn to either side (spread 1) each hears the horn at m = 1: a delay
// of 1.4 + 0.275 ms at full depth against 1.4 ms at depth 0, at 0.7 of the level.
TEST(RotarySpeaker, HornDepthSwingsTheDelayAndLevelOfTheHornPath) {
    const double rate = 96000.0;
    RotaryParams p = quietParams();
    p.speedMode = 0;
    p.spread = 1.0f;
    auto render = [&](const std::vector<float>& x, float depth) {
        RotarySpeaker rotary;
        rotary.prepare(rate);
        RotaryParams q = p;
        q.hornDepth = depth;
        return run(rotary, x, q);
    };
    // Noise, so that only one lag aligns the two paths.
    std::mt19937 rng(7);
    std::vector<float> noise(9600);
    for (float& v : noise)
        v = std::uniform_real_distribution<float>(-0.5f, 0.5f)(rng);
    const Stereo still = render(noise, 0.0f);
    const Stereo deep = render(noise, 1.0f);
    int bestLag = 0;
    double best = -1e30;
    for (int lag = 0; lag < 60; ++lag) {
        double sum = 0.0;
        for (std::size_t i = 4800; i < 9000; ++i)
            sum += double(deep.left[i]) * still.left[i - static_cast<std::size_t>(lag)];
        if (sum > best) {
            best = sum;
            bestLag = lag;
        }
    }
    EXPECT_NEAR(bestLag, 0.000275 * rate, 1.0);

    const std::vector<float> tone = sine(3000.0, rate, 9600);
    const Stereo toneStill = render(tone, 0.0f);
    const Stereo toneDeep = render(tone, 1.0f);
    EXPECT_NEAR(rms(toneDeep.left, 4800) / rms(toneStill.left, 4800), 0.7, 0.01);
    EXPECT_NEAR(rms(toneDeep.right, 4800) / rms(toneStill.right, 4800), 0.7, 0.01);
}

struct BalanceCase {
    float balance;
    double hornGain;
    double drumGain;
};

TEST(RotarySpeaker, BalanceWeightsHornAgainstDrum) {
    const double rate = 48000.0;
    const int frames = 24000;
    auto level = [&](double tone, float balance) {
        RotarySpeaker rotary;
        rotary.prepare(rate);
        RotaryParams p = quietParams();
        p.hornBalance = balance;
        const Stereo out = run(rotary, sine(tone, rate, frames), p);
        return rms(out.left, frames / 2);
    };
    const double horn0 = level(4000.0, 0.0f);
    const double drum0 = level(80.0, 0.0f);
    for (const BalanceCase& c :
         {BalanceCase{1.0f, 1.6, 0.4}, BalanceCase{-1.0f, 0.4, 1.6}, BalanceCase{0.5f, 1.3, 0.7}}) {
        EXPECT_NEAR(level(4000.0, c.balance) / horn0, c.hornGain, 0.01) << "balance " << c.balance;
        EXPECT_NEAR(level(80.0, c.balance) / drum0, c.drumGain, 0.01) << "balance " << c.balance;
    }
}

TEST(RotarySpeaker, SpreadPlacesTheMicrophonesAroundTheRotors) {
    const double rate = 48000.0;
    const int frames = 96000;
    auto render = [&](float spread) {
        RotarySpeaker rotary;
        rotary.prepare(rate);
        RotaryParams p = quietParams();
        p.speedMode = 2;
        p.rampTime = 0.2f;
        p.hornDepth = 1.0f;
        p.spread = spread;
        return run(rotary, sine(3000.0, rate, frames), p);
    };
    const Stereo together = render(0.0f);
    EXPECT_EQ(together.left, together.right);

    // Half a turn apart: as the horn turns towards one microphone it turns
    // away from the other, so the two levels move in opposite directions.
    const Stereo apart = render(1.0f);
    const std::vector<double> el =
        envelope(std::vector<float>(apart.left.begin() + 48000, apart.left.end()), 480);
    const std::vector<double> er =
        envelope(std::vector<float>(apart.right.begin() + 48000, apart.right.end()), 480);
    double ml = 0, mr = 0;
    for (std::size_t i = 0; i < el.size(); ++i) {
        ml += el[i];
        mr += er[i];
    }
    ml /= static_cast<double>(el.size());
    mr /= static_cast<double>(er.size());
    double sxy = 0, sxx = 0, syy = 0;
    for (std::size_t i = 0; i < el.size(); ++i) {
        sxy += (el[i] - ml) * (er[i] - mr);
        sxx += (el[i] - ml) * (el[i] - ml);
        syy += (er[i] - mr) * (er[i] - mr);
    }
    EXPECT_LT(sxy / std::sqrt(sxx * syy), -0.9);
}

TEST(RotarySpeaker, ResetStopsTheRotorsAndSilencesTheLinesButKeepsTheAngles) {
    const double rate = 48000.0;
    RotarySpeaker rotary;
    rotary.prepare(rate);
    RotaryParams p = quietParams();
    p.hornDepth = 1.0f;
    p.speedMode = 2;
    run(rotary, sine(500.0, rate, 20000), p);
    const float hornAngle = rotary.hornPhase();
    const float drumAngle = rotary.drumPhase();
    ASSERT_GT(rotary.hornSpeed(), 1.0f);

    rotary.reset();
    EXPECT_EQ(rotary.hornSpeed(), 0.0f);
    EXPECT_EQ(rotary.drumSpeed(), 0.0f);
    EXPECT_EQ(rotary.hornPhase(), hornAngle);
    EXPECT_EQ(rotary.drumPhase(), drumAngle);
    p.speedMode = 0;
    const Stereo tail = run(rotary, std::vector<float>(4096, 0.0f), p);
    for (std::size_t i = 0; i < tail.left.size(); ++i) {
        ASSERT_EQ(tail.left[i], 0.0f);
        ASSERT_EQ(tail.right[i], 0.0f);
    }
}

// Random settings, block sizes and speed changes at the common rates and at
// the lowest and highest the plug-in accepts (8 and 768 kHz): the output
// stays finite and bounded by the largest gain (1.6 + 1.6) on a full-scale
// input.
TEST(RotarySpeaker, StaysFiniteAndBoundedForAnySettingsAtEveryRate) {
    std::mt19937 rng(20261231);
    auto uni = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
    for (double rate : {44100.0, 48000.0, 96000.0, 8000.0, 768000.0}) {
        RotarySpeaker rotary;
        rotary.prepare(rate);
        std::vector<float> in(64), l(64), r(64);
        for (int trial = 0; trial < 300; ++trial) {
            RotaryParams p;
            p.speedMode = std::uniform_int_distribution<int>(0, 2)(rng);
            p.slowRate = uni(0.2f, 1.5f);
            p.fastRate = uni(4.0f, 9.0f);
            p.rampTime = trial % 7 == 0 ? uni(0.0f, 0.05f) : uni(0.2f, 5.0f);
            p.hornDepth = uni(0.0f, 1.0f);
            p.drumDepth = uni(0.0f, 1.0f);
            p.spread = uni(0.0f, 1.0f);
            p.hornBalance = uni(-1.0f, 1.0f);
            p.mix = uni(0.0f, 1.0f);
            for (int b = 0; b < 8; ++b) {
                const int n = std::uniform_int_distribution<int>(0, 64)(rng);
                for (int i = 0; i < n; ++i)
                    in[static_cast<std::size_t>(i)] = uni(-1.0f, 1.0f);
                rotary.process(in.data(), l.data(), r.data(), n, p);
                for (int i = 0; i < n; ++i) {
                    ASSERT_TRUE(std::isfinite(l[static_cast<std::size_t>(i)]) &&
                                std::isfinite(r[static_cast<std::size_t>(i)]));
                    ASSERT_LT(std::fabs(l[static_cast<std::size_t>(i)]), 4.0f);
                    ASSERT_LT(std::fabs(r[static_cast<std::size_t>(i)]), 4.0f);
                }
            }
        }
    }
}

TEST(RotarySpeaker, ProcessAllocatesNothing) {
    RotarySpeaker rotary;
    rotary.prepare(48000.0);
    std::vector<float> in = sine(440.0, 48000.0, 4096), l(4096), r(4096);
    RotaryParams p;
    p.speedMode = 2;
    long heapCalls = 0;
    {
        mpc::test::AllocationGuard guard;
        for (int pos = 0; pos < 4096; pos += 64)
            rotary.process(in.data() + pos, l.data() + pos, r.data() + pos, 64, p);
        rotary.process(in.data(), l.data(), r.data(), 0, p);
        rotary.reset();
        rotary.process(in.data(), l.data(), r.data(), 4096, p); // longer than one internal chunk
        heapCalls = guard.count();
    }
    EXPECT_EQ(heapCalls, 0);
}

// The organ may pass its mono buffer as one of the outputs.
TEST(RotarySpeaker, InputMayBeOneOfTheOutputs) {
    const double rate = 48000.0;
    const std::vector<float> x = sine(700.0, rate, 1000);
    RotaryParams p;
    RotarySpeaker a, b;
    a.prepare(rate);
    b.prepare(rate);
    const Stereo separate = run(a, x, p, 100);
    std::vector<float> shared = x, right(x.size());
    for (int pos = 0; pos < 1000; pos += 100)
        b.process(shared.data() + pos, shared.data() + pos, right.data() + pos, 100, p);
    EXPECT_EQ(shared, separate.left);
    EXPECT_EQ(right, separate.right);
}

} // namespace

#endif
