// Biquad: the cookbook designs must have the gains their names promise, since
// the tone generator, rotary speaker, voicing, clarity and equaliser filters
// are all built from them. Gains are measured by running a sine through the
// section, not by evaluating the coefficients.
#include "organ/Biquad.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <ostream>
#include <string>

namespace {

constexpr double kRate = 48000.0;

// Steady-state gain in dB of the section for a sine at freq.
double measuredGainDb(organ::Biquad filter, double freq) {
    // The filter is a copy, so the caller's section keeps its state; the copy starts from silence.
    filter.reset();
    // One second lets the starting transient die away, and one second is measured. For a frequency
    // in whole hertz that is a whole number of cycles, so the power sums are not biased by a
    // partial one.
    const int settle = 48000;
    const int measure = 48000;
    double inPower = 0.0;
    double outPower = 0.0;
    for (int i = 0; i < settle + measure; ++i) {
        const float x = static_cast<float>(std::sin(2.0 * std::numbers::pi * freq * i / kRate));
        const float y = filter.process(x);
        if (i >= settle) {
            inPower += double(x) * x;
            outPower += double(y) * y;
        }
    }
    // A ratio of powers, hence the factor 10: half the power gives -3.01 dB.
    return 10.0 * std::log10(outPower / inPower);
}

TEST(Biquad, DefaultSectionPassesTheSignalUnchanged) {
    organ::Biquad filter;
    // The values pass through one section in turn, so any trace of the earlier -0.5 would swamp
    // the 1e-30 that follows it.
    for (float x : {0.0f, 1.0f, -0.5f, 1e-30f, 123.25f})
        EXPECT_EQ(filter.process(x), x);
}

struct DesignCase {
    std::string name;
    // A plain function pointer, so the lambdas in the table can't capture; they can use kRate
    // because it is a constant at namespace scope.
    void (*design)(organ::Biquad&);
    double freq;
    double expectedDb;
    double toleranceDb;
};

void PrintTo(const DesignCase& c, std::ostream* os) {
    *os << c.name;
}

class BiquadDesign : public ::testing::TestWithParam<DesignCase> {};

TEST_P(BiquadDesign, HasTheGainItsDesignPromises) {
    const DesignCase& c = GetParam();
    organ::Biquad filter;
    c.design(filter);
    EXPECT_NEAR(measuredGainDb(filter, c.freq), c.expectedDb, c.toleranceDb) << c.name;
}

// The expected values follow from the filter shapes. At the corner a second-order low-pass or
// high-pass has a gain equal to its Q, and 0.7071 is -3.01 dB. A decade beyond the corner it has
// fallen by about 40 dB. Far below its centre the band-pass gain is near (f / f0) / Q: 50 / 2200 /
// 0.7 = 0.032, about -30 dB. A shelf has half its dB gain at the corner, so 6 gives 3. Slopes get
// wider tolerances than flat regions.
INSTANTIATE_TEST_SUITE_P(
    CookbookShapes, BiquadDesign,
    ::testing::Values(
        DesignCase{"LowPassPassband", [](organ::Biquad& f) { f.setLowPass(1000, 0.7071, kRate); }, 50, 0.0,
                   0.05},
        DesignCase{"LowPassCorner", [](organ::Biquad& f) { f.setLowPass(1000, 0.7071, kRate); }, 1000, -3.01,
                   0.1},
        DesignCase{"LowPassStopband", [](organ::Biquad& f) { f.setLowPass(1000, 0.7071, kRate); }, 10000,
                   -41.0, 2.0},
        DesignCase{"HighPassStopband", [](organ::Biquad& f) { f.setHighPass(800, 0.7071, kRate); }, 80, -40.0,
                   1.0},
        DesignCase{"HighPassCorner", [](organ::Biquad& f) { f.setHighPass(800, 0.7071, kRate); }, 800, -3.01,
                   0.1},
        DesignCase{"BandPassPeakIsZeroDb", [](organ::Biquad& f) { f.setBandPass(2200, 0.7, kRate); }, 2200,
                   0.0, 0.05},
        DesignCase{"BandPassFarBelow", [](organ::Biquad& f) { f.setBandPass(2200, 0.7, kRate); }, 50, -30.0,
                   2.0},
        DesignCase{"PeakingCutAtCentre", [](organ::Biquad& f) { f.setPeaking(280, 0.8, -5.0, kRate); }, 280,
                   -5.0, 0.05},
        DesignCase{"PeakingBoostAtCentre", [](organ::Biquad& f) { f.setPeaking(900, 0.8, 6.0, kRate); }, 900,
                   6.0, 0.05},
        DesignCase{"PeakingFlatFarAway", [](organ::Biquad& f) { f.setPeaking(900, 0.8, 6.0, kRate); }, 20,
                   0.0, 0.1},
        DesignCase{"LowShelfBand", [](organ::Biquad& f) { f.setLowShelf(180, 6.0, kRate); }, 10, 6.0, 0.1},
        DesignCase{"LowShelfCornerIsHalfGain", [](organ::Biquad& f) { f.setLowShelf(180, 6.0, kRate); }, 180,
                   3.0, 0.1},
        DesignCase{"LowShelfTop", [](organ::Biquad& f) { f.setLowShelf(180, 6.0, kRate); }, 10000, 0.0, 0.05},
        DesignCase{"HighShelfBand", [](organ::Biquad& f) { f.setHighShelf(2800, 6.0, kRate); }, 20000, 6.0,
                   0.2},
        DesignCase{"HighShelfCut", [](organ::Biquad& f) { f.setHighShelf(2800, -9.0, kRate); }, 20000, -9.0,
                   0.3},
        DesignCase{"HighShelfBottom", [](organ::Biquad& f) { f.setHighShelf(2800, 6.0, kRate); }, 50, 0.0,
                   0.05}),
    [](const auto& info) { return info.param.name; });

TEST(Biquad, RetuningKeepsTheStateSoTheOutputDoesNotJump) {
    organ::Biquad filter;
    filter.setLowPass(500, 0.7071, kRate);
    float last = 0.0f;
    for (int i = 0; i < 4800; ++i)
        last = filter.process(1.0f);
    // The retuning check below means something only once the step has settled at the low-pass's
    // unity gain for a constant.
    ASSERT_NEAR(last, 1.0f, 1e-3f);
    filter.setLowPass(600, 0.7071, kRate);
    // From an empty state the first output would be only b0, far below 1. The kept state does not
    // fit the new coefficients exactly, so the tolerance is wider than above.
    EXPECT_NEAR(filter.process(1.0f), 1.0f, 1e-2f);
    filter.reset();
    EXPECT_EQ(filter.z1, 0.0f);
    EXPECT_EQ(filter.z2, 0.0f);
    // With both state values zero, the first output for an input of 1 is b0 alone.
    EXPECT_NEAR(filter.process(1.0f), filter.b0, 1e-7f);
}

TEST(Biquad, ZeroInputStepMatchesProcessingAZero) {
    organ::Biquad a;
    a.setLowPass(9000, 1.3066, 96000);
    // Copied after the design, so both sections start with the same coefficients and state.
    organ::Biquad b = a;
    // A zero-stuffed signal: a sample, then a zero, and a silent tail. The two
    // paths may round differently where the compiler fuses multiply-adds.
    for (int i = 0; i < 200; ++i) {
        if (i % 2 == 0) {
            // The samples stop at i = 100, so the second half compares the two paths while the
            // state decays.
            const float x = i < 100 ? std::sin(0.1f * static_cast<float>(i)) : 0.0f;
            ASSERT_NEAR(a.process(x), b.process(x), 1e-6f) << i;
        } else {
            ASSERT_NEAR(a.process(0.0f), b.processZero(), 1e-6f) << i;
        }
        // The states are compared too, since a wrong state would otherwise show only in later
        // outputs.
        ASSERT_NEAR(a.z1, b.z1, 1e-6f) << i;
        ASSERT_NEAR(a.z2, b.z2, 1e-6f) << i;
    }
}

} // namespace
