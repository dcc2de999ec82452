// tanhFloat shapes the drive; it must stay as exact as the library's tanh in
// float (here: correctly rounded) over the whole range, including the small
// arguments where a naive (e - 1) / (e + 1) loses its digits, and the edges.
// The two flushes differ only in a NaN: the render's lets it through to its
// final check, the limiter's turns it into 0.
// cosTurnFraction drives the rotors and the shimmer's cross-fade: a wrong
// coefficient shows as an error far above its bound somewhere on the turn.
#include "organ/FloatMath.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace {

bool correctlyRounded(float x) {
    return organ::tanhFloat(x) == static_cast<float>(std::tanh(static_cast<double>(x)));
}

TEST(FloatMath, TanhIsCorrectlyRoundedAcrossItsRange) {
    long misrounded = 0;
    long checked = 0;
    auto check = [&](std::uint32_t from, std::uint32_t to, std::uint32_t stride) {
        for (std::uint32_t bits = from; bits < to; bits += stride) {
            const float x = std::bit_cast<float>(bits);
            misrounded += (correctlyRounded(x) ? 0 : 1) + (correctlyRounded(-x) ? 0 : 1);
            checked += 2;
        }
    };
    // Every 4099th float of magnitude up to 12 ...
    check(0u, std::bit_cast<std::uint32_t>(12.0f), 4099u);
    // ... and densely around the switch between series and exponential.
    check(std::bit_cast<std::uint32_t>(0.025f), std::bit_cast<std::uint32_t>(0.04f), 13u);
    EXPECT_GT(checked, 1000000);
    // Fused multiply-adds (ARM) may round a rare case the other way.
    EXPECT_LE(misrounded, checked / 100000);
}

TEST(FloatMath, TanhKeepsSignsLimitsAndNaN) {
    const float inf = std::numeric_limits<float>::infinity();
    EXPECT_EQ(organ::tanhFloat(0.0f), 0.0f);
    EXPECT_TRUE(std::signbit(organ::tanhFloat(-0.0f)));
    EXPECT_EQ(organ::tanhFloat(1e-30f), 1e-30f);
    EXPECT_EQ(organ::tanhFloat(30.0f), 1.0f);
    EXPECT_EQ(organ::tanhFloat(-1e30f), -1.0f);
    EXPECT_EQ(organ::tanhFloat(inf), 1.0f);
    EXPECT_EQ(organ::tanhFloat(-inf), -1.0f);
    EXPECT_TRUE(std::isnan(organ::tanhFloat(std::numeric_limits<float>::quiet_NaN())));
}

TEST(FloatMath, FlushesZeroTinyMagnitudesAndOnlyOneOfThemANaN) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float x;
        float flushed; // both flushes, except for the NaN
    };
    const Case cases[] = {{0.0f, 0.0f},     {9.9e-21f, 0.0f},   {-9.9e-21f, 0.0f}, {1e-30f, 0.0f},
                          {1e-20f, 1e-20f}, {-1e-20f, -1e-20f}, {0.5f, 0.5f},      {-1e10f, -1e10f},
                          {inf, inf},       {-inf, -inf}};
    for (const Case& c : cases) {
        EXPECT_EQ(organ::flushTiny(c.x), c.flushed) << c.x;
        EXPECT_EQ(organ::flushTinyAndNaN(c.x), c.flushed) << c.x;
    }
    EXPECT_TRUE(std::isnan(organ::flushTiny(nan)));
    EXPECT_EQ(organ::flushTinyAndNaN(nan), 0.0f);
}

TEST(FloatMath, CosTurnFractionFollowsTheCosineOverTheWholeTurn) {
    double worst = 0.0;
    for (int i = 0; i <= 1 << 20; ++i) {
        const float u = static_cast<float>(i) / static_cast<float>(1 << 20);
        const double exact = std::cos(6.283185307179586 * static_cast<double>(u));
        worst = std::max(worst, std::fabs(organ::cosTurnFraction(u) - exact));
    }
    EXPECT_LT(worst, 2.5e-7);
}

} // namespace
