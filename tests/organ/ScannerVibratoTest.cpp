// ScannerVibrato measured on plain buffers: the delay's swing (2 to 2 + 2M
// samples at the scanner rate, M set by the type and the sample rate), the
// chorus types' mix of dry and delayed signal, type clamping, the signal
// passed unchanged before the first prepare, and a reset that leaves it as
// freshly prepared, without touching the heap.
#include "organ/ScannerVibrato.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "tests/organ/SignalMeasures.h"
#include "tests/support/AllocationGuard.h"

namespace {

using organ::ScannerVibrato;

std::vector<float> processed(ScannerVibrato& scanner, std::vector<float> x, int type, float rateHz) {
    for (std::size_t pos = 0; pos < x.size(); pos += 64)
        scanner.process(x.data() + pos, static_cast<int>(std::min<std::size_t>(64, x.size() - pos)), type,
                        rateHz);
    return x;
}

// A ramp read back through a linear interpolation comes out exactly delayed:
// input minus output, over the ramp's slope, is the delay in samples.
TEST(ScannerVibrato, VibratoDelaySwingsFromTwoToTwoPlusTwiceTheDepthAtTheScannerRate) {
    const struct {
        double rate;
        int type;
        double depthMs;
    } cases[] = {{48000, 0, 0.19}, {48000, 2, 0.34}, {48000, 4, 0.75}, {96000, 4, 0.75}, {44100, -3, 0.19}};
    constexpr float kSlope = 1.0f / 64.0f; // exact steps, small values
    constexpr float kScannerHz = 8.0f;
    for (const auto& c : cases) {
        ScannerVibrato scanner;
        scanner.prepare(c.rate);
        std::vector<float> ramp(static_cast<std::size_t>(c.rate / 2));
        for (std::size_t i = 0; i < ramp.size(); ++i)
            ramp[i] = static_cast<float>(i) * kSlope;
        const auto out = processed(scanner, ramp, c.type, kScannerHz);
        std::vector<double> delay;
        for (std::size_t i = 200; i < ramp.size(); ++i) // once the line holds the ramp
            delay.push_back((ramp[i] - out[i]) / kSlope);

        const double depth = c.rate * c.depthMs * 1e-3;
        EXPECT_NEAR(*std::min_element(delay.begin(), delay.end()), 2.0, 0.02) << c.rate << " " << c.type;
        EXPECT_NEAR(*std::max_element(delay.begin(), delay.end()), 2.0 + 2.0 * depth, 0.02)
            << c.rate << " " << c.type;
        EXPECT_NEAR(signaltest::crossingFrequency(delay, c.rate, 2.0 + depth), kScannerHz, kScannerHz * 0.01)
            << c.rate << " " << c.type;
    }
}

// An impulse at a standing scanner (rate 0: the delay rests at 2 + M): the
// dry part comes out at once, the delayed part, spread over two samples,
// centred on 2 + M.
TEST(ScannerVibrato, ChorusTypesMixDryAndDelayedSignalAtTheirWetLevelAndVibratoTypesPlayOnlyTheDelayed) {
    const struct {
        int type;
        double depthMs;
        double wet; // 0: a vibrato type
    } cases[] = {{0, 0.19, 0},    {1, 0.19, 0.35}, {2, 0.34, 0},    {3, 0.34, 0.55}, {4, 0.75, 0},
                 {5, 0.75, 0.65}, {-1, 0.19, 0},   {6, 0.75, 0.65}, {9, 0.75, 0.65}};
    constexpr double kRate = 48000.0;
    for (const auto& c : cases) {
        ScannerVibrato scanner;
        scanner.prepare(kRate);
        std::vector<float> impulse(256, 0.0f);
        impulse[0] = 1.0f;
        const auto out = processed(scanner, impulse, c.type, 0.0f);
        const double scale = c.wet > 0 ? 0.78 / (1.0 + 0.5 * c.wet) : 0.0;
        EXPECT_NEAR(out[0], scale, 1e-6) << c.type;
        double area = 0.0, moment = 0.0;
        for (std::size_t i = 1; i < out.size(); ++i) {
            area += out[i];
            moment += static_cast<double>(i) * out[i];
        }
        // Within the rounding of the read position, which moves with the write
        // position from sample to sample.
        EXPECT_NEAR(area, c.wet > 0 ? c.wet * scale : 1.0, 2e-4) << c.type;
        EXPECT_NEAR(moment / area, 2.0 + kRate * c.depthMs * 1e-3, 1e-3) << c.type;
    }
}

TEST(ScannerVibrato, BeforeItsFirstPrepareItPassesTheSignalUnchanged) {
    ScannerVibrato unprepared;
    const std::vector<float> x = signaltest::sine(440.0, 48000.0, 64);
    EXPECT_EQ(processed(unprepared, x, 5, 7.0f), x);
}

TEST(ScannerVibrato, ResetLeavesItAsFreshlyPreparedWithoutTouchingTheHeap) {
    ScannerVibrato used;
    used.prepare(48000.0);
    const std::vector<float> loud = signaltest::sine(440.0, 48000.0, 3000);
    std::vector<float> io = loud;
    long heapCalls;
    {
        mpc::test::AllocationGuard guard;
        used.process(io.data(), static_cast<int>(io.size()), 5, 7.0f);
        used.reset();
        heapCalls = guard.count();
    }
    EXPECT_EQ(heapCalls, 0);
    EXPECT_EQ(used.writePosition(), 0);
    EXPECT_EQ(used.phase(), 0.0f);

    ScannerVibrato fresh;
    fresh.prepare(48000.0);
    EXPECT_EQ(processed(used, loud, 3, 6.9f), processed(fresh, loud, 3, 6.9f));
}

} // namespace
