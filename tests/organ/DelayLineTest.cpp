// DelayLine: a cleared line must read exactly as a line whose every sample
// was set to zero, through every way of writing and reading it (single and
// block pushes, reads before and after the pushes, interpolated, wrapping
// round the buffer), also when it held other samples before the clear and
// when it is cleared again before it has gone round once.
#include "organ/DelayLine.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <ostream>
#include <random>
#include <vector>

namespace {

using organ::DelayLine;

// A plain model of the line: a zeroed circular buffer of a power-of-two size,
// read with linear interpolation, whose clear zeroes every sample.
struct ZeroedLine {
    explicit ZeroedLine(int size) : samples(static_cast<std::size_t>(size), 0.0f), mask(size - 1) {}
    void clear() {
        std::fill(samples.begin(), samples.end(), 0.0f);
        writePos = 0;
    }
    void push(float x) {
        samples[static_cast<std::size_t>(writePos)] = x;
        writePos = (writePos + 1) & mask;
    }
    float read(float t) const {
        const int k = static_cast<int>(t);
        const float fr = t - static_cast<float>(k);
        const int i = (writePos - k) & mask;
        const float a = samples[static_cast<std::size_t>(i)];
        return a + (samples[static_cast<std::size_t>((i - 1) & mask)] - a) * fr;
    }
    std::vector<float> samples;
    int mask;
    int writePos = 0;
};

struct Case {
    int length; // so that the buffer is 128 or 1024 samples
    int maxBlock;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << "length " << c.length << ", blocks of up to " << c.maxBlock;
}

class DelayLineClear : public ::testing::TestWithParam<Case> {};

TEST_P(DelayLineClear, ReadsExactlyAsALineOfZerosAfterEveryClear) {
    const Case c = GetParam();
    DelayLine line;
    line.prepare(c.length);
    ZeroedLine zeroed(line.size());
    std::mt19937 random(2024);
    auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(random); };
    auto count = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    auto same = [](float a, float b) {
        return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
    };

    // Past the buffer's length between clears, or less, so that a clear finds
    // the line both gone round and not.
    const int rounds = 40;
    for (int round = 0; round < rounds; ++round) {
        const int steps = count(1, 3 * line.size());
        for (int done = 0; done < steps;) {
            switch (count(0, 3)) {
            case 0: { // read before the push, push
                const float t = uniform(1.0f, static_cast<float>(line.length()));
                ASSERT_TRUE(same(line.read(t), zeroed.read(t))) << "round " << round << " t " << t;
                const float x = uniform(-1.0f, 1.0f);
                line.push(x);
                zeroed.push(x);
                ++done;
                break;
            }
            case 1: { // push, read after it
                const float x = uniform(-1.0f, 1.0f);
                line.push(x);
                zeroed.push(x);
                const float t = uniform(1.0f, static_cast<float>(line.length()));
                ASSERT_TRUE(same(line.read(t), zeroed.read(t))) << "round " << round << " t " << t;
                ++done;
                break;
            }
            case 2: { // block read before the pushes, block push
                const int n = count(1, c.maxBlock);
                std::vector<float> delays(static_cast<std::size_t>(n)), x(delays.size()), got(delays.size());
                const float lo = static_cast<float>(n), hi = static_cast<float>(line.length());
                for (int i = 0; i < n; ++i) {
                    // Mostly one whole-sample delay (the contiguous path), sometimes spread.
                    delays[i] = count(0, 3) == 0 ? uniform(lo, hi) : std::floor(uniform(lo, hi)) + 0.25f;
                    x[i] = uniform(-1.0f, 1.0f);
                }
                if (count(0, 1) == 0) std::fill(delays.begin(), delays.end(), delays[0]);
                line.readBlock(delays.data(), n, got.data());
                line.pushBlock(x.data(), n);
                for (int i = 0; i < n; ++i) {
                    ASSERT_TRUE(same(got[i], zeroed.read(delays[i]))) << "round " << round << " i " << i;
                    zeroed.push(x[i]);
                }
                done += n;
                break;
            }
            default: { // block push, block read after the pushes
                const int n = count(1, c.maxBlock);
                std::vector<float> delays(static_cast<std::size_t>(n)), x(delays.size()), got(delays.size());
                const float longest = static_cast<float>(line.size() - n - 1);
                for (int i = 0; i < n; ++i) {
                    delays[i] = uniform(1.0f, longest);
                    x[i] = uniform(-1.0f, 1.0f);
                }
                line.pushBlock(x.data(), n);
                line.readBlockAfterPushes(delays.data(), n, got.data());
                // Read i follows push i: replay the pushes on a copy.
                ZeroedLine replay = zeroed;
                for (int i = 0; i < n; ++i) {
                    replay.push(x[i]);
                    ASSERT_TRUE(same(got[i], replay.read(delays[i]))) << "round " << round << " i " << i;
                }
                zeroed = replay;
                done += n;
                break;
            }
            }
        }
        line.clear();
        zeroed.clear();
        EXPECT_EQ(line.writePos(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, DelayLineClear, ::testing::Values(Case{100, 16}, Case{1000, 64}));

} // namespace
