// The organ's voicing and clarity filters and the amp path's soft knee. The
// filters are measured by their steady-state gain for sines, so a wrong cutoff,
// a swapped sign of a gain or a shelf at the wrong frequency shows up.
#include "organ/ToneShaping.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

// Runs a sine through a and then b and returns the output to input power ratio in dB, so phase
// shift does not matter. Both filters are taken by value, so the resets and the run leave the
// caller's filters untouched.
double gainDb(organ::Biquad a, organ::Biquad b, double freq, double rate) {
    a.reset();
    b.reset();
    // The first quarter second is left out of the sums so the start-up transient does not count.
    // The half second after it holds whole cycles for any integer frequency in Hz, so the sums
    // carry no partial cycle.
    const int settle = static_cast<int>(rate / 4);
    const int measure = static_cast<int>(rate / 2);
    double in = 0.0, out = 0.0;
    for (int i = 0; i < settle + measure; ++i) {
        const float x = static_cast<float>(std::sin(2.0 * std::numbers::pi * freq * i / rate));
        const float y = b.process(a.process(x));
        if (i >= settle) {
            in += double(x) * x;
            out += double(y) * y;
        }
    }
    return 10.0 * std::log10(out / in);
}

struct VoicingCase {
    float voicing;
    double rate;
    double cutoffHz;
};

TEST(ToneShaping, VoicingPutsTheHalfPowerPointWhereTheControlSays) {
    // The cutoffs fall geometrically from 20 kHz to 950 Hz: at 0.45, 20000 * (950 / 20000)^0.45 is
    // about 5076.
    const VoicingCase cases[] = {
        {0.0f, 44100.0, 19845.0}, // 20 kHz, limited to 0.45 fs
        {0.0f, 96000.0, 20000.0},
        {0.45f, 48000.0, 5076.0},
        {1.0f, 48000.0, 950.0},
    };
    for (const auto& c : cases) {
        organ::Biquad lp, none;
        organ::designVoicing(lp, c.voicing, static_cast<float>(c.rate));
        SCOPED_TRACE(c.voicing);
        SCOPED_TRACE(c.rate);
        EXPECT_NEAR(gainDb(lp, none, c.cutoffHz, c.rate), -3.01, 0.15);
        EXPECT_NEAR(gainDb(lp, none, 100.0, c.rate), 0.0, 0.05);
        // The probe is capped below half the sample rate, where a sine would alias. At 44100 Hz, 4
        // * 19845 = 79380 becomes 21609.
        EXPECT_LT(gainDb(lp, none, std::min(4.0 * c.cutoffHz, 0.49 * c.rate), c.rate), -9.0);
    }
}

TEST(ToneShaping, ClarityAtZeroLeavesTheSignalUnchanged) {
    organ::Biquad peak, shelf;
    organ::designClarity(peak, shelf, 0.0f, 48000.0f);
    for (double f : {50.0, 280.0, 1000.0, 2800.0, 12000.0})
        EXPECT_NEAR(gainDb(peak, shelf, f, 48000.0), 0.0, 0.02) << f;
}

TEST(ToneShaping, FullClarityCutsTheLowMidsAndLiftsTheTreble) {
    organ::Biquad peak, shelf;
    organ::designClarity(peak, shelf, 1.0f, 48000.0f);
    EXPECT_NEAR(gainDb(peak, shelf, 280.0, 48000.0), -5.0, 0.2);
    EXPECT_NEAR(gainDb(peak, shelf, 15000.0, 48000.0), 6.0, 0.3);
    EXPECT_NEAR(gainDb(peak, shelf, 30.0, 48000.0), 0.0, 0.3);

    // The gains scale linearly in dB with the control, so 0.5 gives half of -5 and half of 6.
    organ::Biquad halfPeak, halfShelf;
    organ::designClarity(halfPeak, halfShelf, 0.5f, 48000.0f);
    EXPECT_NEAR(gainDb(halfPeak, halfShelf, 280.0, 48000.0), -2.5, 0.15);
    EXPECT_NEAR(gainDb(halfPeak, halfShelf, 15000.0, 48000.0), 3.0, 0.2);
}

TEST(ToneShaping, SoftKneeIsStraightUpToNinetyPercentAndStaysBelowOne) {
    struct Case {
        float in, out, tol;
    };
    // Zero tolerance demands exact pass-through up to 0.9. Above it the expected value matches 0.9
    // + 0.1 * tanh((x - 0.9) / 0.1), so 1.0 gives 0.9 + 0.1 * 0.76159 = 0.97616.
    const Case cases[] = {
        {0.0f, 0.0f, 0.0f},      {0.5f, 0.5f, 0.0f},        {0.9f, 0.9f, 0.0f},   {-0.9f, -0.9f, 0.0f},
        {1.0f, 0.97616f, 1e-5f}, {-1.0f, -0.97616f, 1e-5f}, {50.0f, 1.0f, 1e-6f}, {-1e6f, -1.0f, 1e-6f},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(organ::ampSoftKnee(c.in), c.out, c.tol) << c.in;
    // Monotonic across the knee: louder in never comes out quieter.
    float prev = 0.0f;
    // Starts below the knee so the sweep also crosses the join at 0.9.
    for (float x = 0.85f; x < 2.0f; x += 0.001f) {
        const float y = organ::ampSoftKnee(x);
        EXPECT_GE(y, prev);
        EXPECT_LE(y, 1.0f);
        prev = y;
    }
}

} // namespace
