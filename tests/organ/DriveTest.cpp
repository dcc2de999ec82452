// Drive measured on plain buffers: off up to an amount of 0.004 with its state
// standing still, the small-signal gain the amount sets, loud sines
// compressed into odd harmonics with even ones from the bias and no offset
// left, and the twofold oversampling keeping the shaper's aliases far below
// those of the same curve at the base rate; all without touching the heap.
#include "organ/Drive.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "tests/organ/SignalMeasures.h"
#include "tests/support/AllocationGuard.h"

namespace {

using organ::Drive;
using signaltest::sine;
using signaltest::toneAmplitude;

constexpr double kRate = 48000.0;

std::vector<float> driven(Drive& drive, std::vector<float> x, float amount) {
    for (std::size_t pos = 0; pos < x.size(); pos += 64)
        drive.process(x.data() + pos, static_cast<int>(std::min<std::size_t>(64, x.size() - pos)), amount);
    return x;
}

std::vector<float> driven(std::vector<float> x, float amount) {
    Drive drive;
    drive.prepare(kRate);
    return driven(drive, std::move(x), amount);
}

double db(double ratio) {
    return 20.0 * std::log10(ratio);
}

TEST(Drive, IsOffUpToFourThousandthsAndWhileOffItsStateStandsStill) {
    const struct {
        float amount;
        bool on;
    } cases[] = {{0.0f, false},   {0.004f, false},
                 {-1.0f, false},  {std::numeric_limits<float>::quiet_NaN(), false},
                 {0.0041f, true}, {1.0f, true}};
    const std::vector<float> a = sine(220.0, kRate, 1000);
    const std::vector<float> b = sine(330.0, kRate, 1000);
    for (const auto& c : cases) {
        Drive drive;
        Drive reference;
        drive.prepare(kRate);
        reference.prepare(kRate);
        driven(drive, a, 0.5f);
        driven(reference, a, 0.5f);
        EXPECT_EQ(driven(drive, b, c.amount) != b, c.on) << c.amount;
        // Switched off in between, it goes on where it stood.
        if (!c.on) {
            EXPECT_EQ(driven(drive, a, 0.5f), driven(reference, a, 0.5f)) << c.amount;
        }
    }
}

// Below saturation the shaper is a gain of 3 (1 + 16 a^2) sech^2(0.12 a) (the
// doubled input makes up for the zeros stuffed between the samples) and the
// output scale 0.5 / sqrt(1 + 16 a^2): 1.5 sqrt(1 + 16 a^2) sech^2(0.12 a) in
// all; the DC blocker adds 0.015 dB at 1 kHz.
TEST(Drive, SmallSignalsPassLinearlyWithAGainThatGrowsWithTheAmount) {
    for (float amount : {0.1f, 0.5f, 1.0f}) {
        const auto out = driven(sine(1000.0, kRate, 96000, 1e-4), amount);
        const double sech = 1.0 / std::cosh(0.12 * amount);
        const double gain = 1.5 * std::sqrt(1.0 + 16.0 * amount * amount) * sech * sech;
        EXPECT_NEAR(db(toneAmplitude(out, 1000.0, kRate, 48000) / 1e-4), db(gain), 0.05) << amount;
    }
}

TEST(Drive, LoudSinesComeOutCompressedWithOddHarmonicsAndEvenOnesFromTheBiasButNoOffset) {
    for (float amount : {0.25f, 1.0f}) {
        const auto out = driven(sine(200.0, kRate, 96000, 0.5), amount);
        const double h1 = toneAmplitude(out, 200.0, kRate, 48000);
        EXPECT_LT(h1, 0.5) << amount; // at small signals the gain would be 2 to 6
        EXPECT_GT(toneAmplitude(out, 600.0, kRate, 48000) / h1, 0.2) << amount;
        const double second = toneAmplitude(out, 400.0, kRate, 48000) / h1;
        EXPECT_GT(second, 2e-3) << amount; // a symmetric curve would have none
        EXPECT_LT(second, 2e-2) << amount;
        double mean = 0.0;
        for (std::size_t i = 48000; i < out.size(); ++i)
            mean += out[i];
        EXPECT_LT(std::fabs(mean / 48000.0), 1e-5) << amount; // the bias's offset blocked
    }
}

// A 4.7 kHz sine at full drive: its 3rd harmonic (14.1 kHz) is in band; the
// 7th (32.9 kHz) and 9th (42.3 kHz) fold back to 15.1 and 5.7 kHz when the
// curve runs at the base rate.
TEST(Drive, OversamplingKeepsTheShapersAliasesFarBelowThoseOfTheSameCurveAtTheBaseRate) {
    constexpr double kHz = 4700.0;
    const float amount = 1.0f;
    const std::vector<float> in = sine(kHz, kRate, 96000, 0.5);
    const auto out = driven(in, amount);
    const double gain = 3.0 * (1.0 + 16.0 * amount * amount);
    const double bias = 0.12 * amount;
    std::vector<float> plain(in.size());
    for (std::size_t i = 0; i < in.size(); ++i)
        plain[i] = static_cast<float>(std::tanh(gain * in[i] + bias) - std::tanh(bias));

    auto relative = [](const std::vector<float>& x, double hz) {
        return db(toneAmplitude(x, hz, kRate, 48000) / toneAmplitude(x, kHz, kRate, 48000));
    };
    EXPECT_NEAR(relative(out, 3 * kHz), relative(plain, 3 * kHz), 0.5);
    for (double alias : {15100.0, 5700.0}) {
        EXPECT_GT(relative(plain, alias), -25.0) << alias; // plain to hear without oversampling
        EXPECT_LT(relative(out, alias), relative(plain, alias) - 25.0) << alias;
    }
}

TEST(Drive, ResetLeavesItAsFreshlyPreparedWithoutTouchingTheHeap) {
    Drive used;
    used.prepare(kRate);
    const std::vector<float> loud = sine(220.0, kRate, 3000);
    std::vector<float> io = loud;
    long heapCalls;
    {
        mpc::test::AllocationGuard guard;
        used.process(io.data(), static_cast<int>(io.size()), 1.0f);
        used.reset();
        heapCalls = guard.count();
    }
    EXPECT_EQ(heapCalls, 0);

    Drive fresh;
    fresh.prepare(kRate);
    EXPECT_EQ(driven(used, loud, 0.7f), driven(fresh, loud, 0.7f));
}

} // namespace
