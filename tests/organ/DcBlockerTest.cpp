// DcBlocker, both copies (organ/ for the drive, amp/ for the amp stage; neither
// folder may include the other): a constant offset dies away by 0.995 per
// sample, the corner lies at 38 Hz (48 kHz), the band above passes, and the
// two copies compute the same samples to the bit.
#include "organ/DcBlocker.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "amp/DcBlocker.h"
#include "tests/organ/SignalMeasures.h"

namespace {

template <class Blocker> class EachDcBlocker : public ::testing::Test {};
using Copies = ::testing::Types<organ::DcBlocker, amp::DcBlocker>;
TYPED_TEST_SUITE(EachDcBlocker, Copies);

template <class Blocker> std::vector<float> blocked(Blocker& blocker, std::vector<float> x) {
    for (float& v : x)
        v = blocker.process(v);
    return x;
}

TYPED_TEST(EachDcBlocker, AStepDiesAwayByHalfAPercentPerSampleAndResetForgetsIt) {
    TypeParam blocker;
    const auto out = blocked(blocker, std::vector<float>(2000, 0.5f));
    for (int k : {0, 1, 100, 1000})
        EXPECT_NEAR(out[k], 0.5 * std::pow(0.995, k), 1e-5) << k;
    EXPECT_LT(out[1999], 3e-5f);

    blocker.reset();
    EXPECT_EQ(blocker.process(0.0f), 0.0f); // no memory of the step
    EXPECT_EQ(blocker.process(0.25f), 0.25f);
}

TYPED_TEST(EachDcBlocker, CornerLiesAt38HzAndTheBandAbovePasses) {
    constexpr double kRate = 48000.0;
    const struct {
        double hz, gainDb;
    } cases[] = {{5.0, -17.73}, {38.0, -3.02}, {200.0, -0.13}, {1000.0, 0.02}};
    for (const auto& c : cases) {
        TypeParam blocker;
        const auto out = blocked(blocker, signaltest::sine(c.hz, kRate, 96000));
        // The last second, a whole number of cycles of every case.
        const double gain = signaltest::toneAmplitude(out, c.hz, kRate, 48000) / 0.5;
        EXPECT_NEAR(20.0 * std::log10(gain), c.gainDb, 0.02) << c.hz;
    }
}

TEST(DcBlockerCopies, BothCopiesComputeTheSameSamplesToTheBit) {
    organ::DcBlocker organCopy;
    amp::DcBlocker ampCopy;
    std::uint32_t noise = 1;
    for (int i = 0; i < 10000; ++i) {
        noise = noise * 1664525u + 1013904223u;
        const float x = static_cast<float>(noise >> 8) / 8388608.0f - 1.0f + 0.3f; // with an offset
        ASSERT_EQ(std::bit_cast<std::uint32_t>(organCopy.process(x)),
                  std::bit_cast<std::uint32_t>(ampCopy.process(x)))
            << i;
    }
}

} // namespace
