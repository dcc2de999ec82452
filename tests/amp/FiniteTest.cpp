// allFinite over every kind of float, at every position of a block whose
// length is not a multiple of the vector width (the scalar tail counts too).
#include "amp/Finite.h"

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <limits>
#include <vector>

namespace {

TEST(AllFinite, FindsEveryInfinityAndNaNAtAnyPositionAndNothingElse) {
    using limits = std::numeric_limits<float>;
    struct Case {
        float value;
        bool finite;
    };
    const Case cases[] = {
        {0.0f, true},
        {-0.0f, true},
        {limits::denorm_min(), true},
        {FLT_MIN, true},
        {FLT_MAX, true},
        {-FLT_MAX, true},
        {limits::infinity(), false},
        {-limits::infinity(), false},
        {limits::quiet_NaN(), false},
        {-limits::quiet_NaN(), false},
        {limits::signaling_NaN(), false},
        {std::bit_cast<float>(0x7F800001u), false}, // the smallest NaN payload
    };
    constexpr int kLength = 67;
    for (const Case& c : cases) {
        for (int at = 0; at < kLength; ++at) {
            std::vector<float> block(kLength, 0.5f);
            block[static_cast<std::size_t>(at)] = c.value;
            EXPECT_EQ(amp::allFinite(block.data(), kLength), c.finite) << c.value << " at " << at;
        }
    }
    EXPECT_TRUE(amp::allFinite(nullptr, 0));
}

} // namespace
