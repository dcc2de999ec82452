// The output limiter: settles a loud steady signal at its threshold, recovers
// with its release time, and never lets a sample out beyond full scale, nor
// an infinity or a NaN.
#include "organ/Limiter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

constexpr double kRate = 48000.0;

TEST(Limiter, BringsASteadyLoudSignalToTheThresholdWithinMilliseconds) {
    organ::Limiter lim;
    lim.prepare(kRate);
    // At 48 kHz this is 240 frames.
    const int n = static_cast<int>(kRate * 0.005); // 5 ms
    std::vector<float> l(n, 1.8f), r(n, -1.8f);
    lim.process(l.data(), r.data(), n);
    // A peak of 1.8 needs a gain of 0.9 / 1.8 = 0.5 to land on the threshold. The channels have
    // opposite signs, so the level has to be taken from the magnitude.
    EXPECT_NEAR(lim.gain, 0.5f, 1e-3f);
    EXPECT_NEAR(l.back(), 0.9f, 1e-3f);
    EXPECT_NEAR(r.back(), -0.9f, 1e-3f);
}

TEST(Limiter, RecoversWithTheReleaseTimeConstantOnceTheSignalDrops) {
    organ::Limiter lim;
    lim.prepare(kRate);
    // The right channel is silent, so the one gain has to follow the louder channel to reach 0.5.
    std::vector<float> l(4800, 1.8f), r(4800, 0.0f);
    lim.process(l.data(), r.data(), 4800);
    const float held = lim.gain;
    ASSERT_NEAR(held, 0.5f, 1e-3f);
    const int n = static_cast<int>(kRate * 0.14); // one time constant
    std::vector<float> ql(n, 0.1f), qr(n, 0.1f);
    lim.process(ql.data(), qr.data(), n);
    // The distance to unity gain shrinks by a factor of e: from 0.5 it goes to about 1 - 0.5 *
    // 0.368 = 0.816. Starting from the measured gain keeps any attack error out of the result.
    const float expected = 1.0f - (1.0f - held) * std::exp(-1.0f);
    EXPECT_NEAR(lim.gain, expected, 0.005f);
}

TEST(Limiter, NoSampleLeavesOutsideFullScaleEvenOnASuddenJump) {
    organ::Limiter lim;
    lim.prepare(kRate);
    std::vector<float> l(256), r(256);
    for (int i = 0; i < 256; ++i) {
        // The silent frames leave the gain at 1 when the jump arrives; the two signs try both ends
        // of the range.
        l[i] = i < 8 ? 0.0f : 100.0f;
        r[i] = i < 8 ? 0.0f : -40.0f;
    }
    lim.process(l.data(), r.data(), 256);
    for (int i = 0; i < 256; ++i) {
        EXPECT_LE(std::fabs(l[i]), 1.0f);
        EXPECT_LE(std::fabs(r[i]), 1.0f);
    }
    EXPECT_EQ(l[8], 1.0f); // the first loud sample is clamped, not passed
}

TEST(Limiter, LeavesQuietSignalsAloneAndFlushesVanishingOnes) {
    organ::Limiter lim;
    lim.prepare(kRate);
    // -0.89 stays just under the 0.9 threshold, so the gain rests at 1 and the samples can be
    // compared exactly.
    float l[4] = {0.5f, -0.89f, 1e-21f, -5e-21f};
    float r[4] = {0.1f, 0.2f, 1e-19f, 0.0f};
    lim.process(l, r, 4);
    EXPECT_EQ(l[0], 0.5f);
    EXPECT_EQ(l[1], -0.89f);
    EXPECT_EQ(l[2], 0.0f);
    EXPECT_EQ(l[3], 0.0f);
    EXPECT_EQ(r[2], 1e-19f);
    // Set by hand, because the quiet block left the gain at 1 and reset would have nothing to
    // undo.
    lim.gain = 0.3f;
    lim.reset();
    EXPECT_EQ(lim.gain, 1.0f);
}

TEST(Limiter, ANaNLeavesAsZeroAndAnInfinityAsFullScale) {
    struct Case {
        float in;
        float out;
    };
    const float inf = std::numeric_limits<float>::infinity();
    const Case cases[] = {{std::numeric_limits<float>::quiet_NaN(), 0.0f}, {inf, 1.0f}, {-inf, -1.0f}};
    for (const Case& c : cases) {
        for (bool resting : {true, false}) { // the quiet path, and the gain moving
            organ::Limiter lim;
            lim.prepare(kRate);
            if (!resting) lim.gain = 0.5f;
            float l[4] = {0.5f, c.in, 0.5f, 0.5f};
            float r[4] = {-0.5f, 0.25f, c.in, -0.5f};
            lim.process(l, r, 4);
            EXPECT_EQ(l[1], c.out) << c.in << " resting " << resting;
            EXPECT_EQ(r[2], c.out) << c.in << " resting " << resting;
            for (int i = 0; i < 4; ++i) {
                // A NaN fails this comparison too, so the frames after the bad sample are covered.
                EXPECT_LE(std::fabs(l[i]), 1.0f) << c.in << " resting " << resting << " " << i;
                EXPECT_LE(std::fabs(r[i]), 1.0f) << c.in << " resting " << resting << " " << i;
            }
            // The gain carries over into later frames and calls, where a NaN would persist.
            EXPECT_TRUE(std::isfinite(lim.gain)) << c.in << " resting " << resting;
        }
    }
}

} // namespace
