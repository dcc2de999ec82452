// The windowed-sinc resampler: its table, its block behaviour and what it
// does to signals (level, frequency, aliasing) on the rates the amp uses.

#include "amp/Resampler.h"
#include "tests/organ/SignalMeasures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace {

using amp::Resampler;
using signaltest::rms;
using signaltest::sine;
using signaltest::toneAmplitude;

TEST(Resampler, IsActiveOnlyWhenTheRatesDifferByMoreThanTwoPerMille) {
    struct Case {
        double in, out;
        bool active;
    };
    const Case cases[] = {{48000, 48000, false}, {44100, 48000, true}, {48000, 48090, false},
                          {48000, 47910, false}, {48000, 47900, true}, {96000, 48000, true}};
    for (const Case& c : cases) {
        Resampler r;
        r.configure(64, c.in, c.out);
        EXPECT_EQ(r.active(), c.active) << c.in << " -> " << c.out;
        EXPECT_DOUBLE_EQ(r.step(), c.in / c.out);
    }
    Resampler r;
    r.configure(64, 44100, 48000);
    EXPECT_DOUBLE_EQ(r.step(), 0.91875);
}

TEST(Resampler, TableRowsSumToOneAndRow128IsRow0OneTapLater) {
    struct Case {
        double in, out, cutoff;
    };
    for (const Case& c :
         {Case{44100, 48000, 0.94}, Case{96000, 48000, 0.47}, Case{48000, 44100, 0.94 * 44100 / 48000}}) {
        Resampler r;
        r.configure(64, c.in, c.out);
        EXPECT_NEAR(r.cutoff(), c.cutoff, 1e-12);
        for (int p = 0; p <= Resampler::kPhases; ++p) {
            double sum = 0.0;
            for (int k = 0; k < Resampler::kTaps; ++k)
                sum += r.row(p)[k];
            EXPECT_NEAR(sum, 1.0, 1e-5) << "row " << p;
        }
        const float* row0 = r.row(0);
        int peak = 0;
        for (int k = 1; k < Resampler::kTaps; ++k)
            if (row0[k] > row0[peak]) peak = k;
        EXPECT_EQ(peak, 15);
        const float* last = r.row(Resampler::kPhases);
        EXPECT_EQ(last[0], 0.0f);
        for (int k = 1; k < Resampler::kTaps; ++k)
            EXPECT_NEAR(last[k], row0[k - 1], 1e-6) << k;
    }
}

TEST(Resampler, FirstBlockFrom44100To48000WritesSeventyOutputsAndTrims) {
    Resampler r;
    r.configure(64, 44100, 48000);
    std::vector<float> in(64, 0.25f), out(100);

    EXPECT_EQ(r.process(in.data(), 64, out.data(), 100), 70);
    EXPECT_EQ(r.fill(), 31);
    EXPECT_NEAR(r.position(), 15.3125, 1e-9);

    // Nothing new: the trimmed history still allows no output.
    EXPECT_EQ(r.process(in.data(), 0, out.data(), 100), 0);
    r.clear();
    EXPECT_EQ(r.process(in.data(), 0, out.data(), 100), 0);
}

TEST(Resampler, AnOutputLimitKeepsTheUnreadInputForTheNextCall) {
    std::vector<float> in(64);
    for (int i = 0; i < 64; ++i)
        in[static_cast<std::size_t>(i)] = std::sin(0.3f * static_cast<float>(i));

    Resampler whole;
    whole.configure(64, 44100, 48000);
    std::vector<float> expected(200);
    int expectedCount = whole.process(in.data(), 64, expected.data(), 200);
    expectedCount += whole.process(in.data(), 64, expected.data() + expectedCount, 200);

    // Stopped after 20 outputs, the rest of the first block comes out of the
    // history on a call without new input.
    Resampler limited;
    limited.configure(64, 44100, 48000);
    std::vector<float> got(200);
    int count = limited.process(in.data(), 64, got.data(), 20);
    EXPECT_EQ(count, 20);
    count += limited.process(in.data(), 0, got.data() + count, 200);
    EXPECT_EQ(count, 70);
    count += limited.process(in.data(), 64, got.data() + count, 200);

    ASSERT_EQ(count, expectedCount);
    for (int i = 0; i < count; ++i)
        EXPECT_EQ(got[static_cast<std::size_t>(i)], expected[static_cast<std::size_t>(i)]) << i;
}

// Streams `in` through a resampler in blocks of `block`.
std::vector<float> stream(Resampler& r, const std::vector<float>& in, int block, int maxOut) {
    std::vector<float> out;
    std::vector<float> piece(static_cast<std::size_t>(maxOut));
    for (std::size_t i = 0; i < in.size(); i += static_cast<std::size_t>(block)) {
        const int n = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(block), in.size() - i));
        const int got = r.process(in.data() + i, n, piece.data(), maxOut);
        out.insert(out.end(), piece.begin(), piece.begin() + got);
    }
    return out;
}

TEST(Resampler, ASineGoesToTheModelRateAndBackWithItsLevelAndFrequencyKept) {
    struct Case {
        double host, model, freq;
    };
    for (const Case& c : {Case{44100, 48000, 1000}, Case{44100, 48000, 15000}, Case{96000, 48000, 5000},
                          Case{48000, 96000, 12000}, Case{44100, 192000, 3000}}) {
        Resampler up, down;
        const int block = 64;
        const int modelBlock = static_cast<int>(std::ceil(block * c.model / c.host)) + 64;
        up.configure(block, c.host, c.model);
        down.configure(modelBlock, c.model, c.host);
        const int n = static_cast<int>(c.host / 4);
        const auto in = sine(c.freq, c.host, n);
        const auto atModel = stream(up, in, block, modelBlock);
        const auto back = stream(down, atModel, modelBlock, 4 * block);

        // Output count follows the rate ratio; level and frequency survive.
        EXPECT_NEAR(static_cast<double>(atModel.size()), n * c.model / c.host, 40.0);
        EXPECT_NEAR(static_cast<double>(back.size()), n, 40.0);
        const std::size_t settle = 200;
        EXPECT_NEAR(toneAmplitude(atModel, c.freq, c.model, settle), 0.5, 0.5 * 0.012)
            << c.host << " " << c.freq;
        EXPECT_NEAR(toneAmplitude(back, c.freq, c.host, settle), 0.5, 0.5 * 0.012) << c.host << " " << c.freq;
        // Nothing else: the residual after the fitted sine is small.
        const double total = rms(back, settle);
        const double tone = toneAmplitude(back, c.freq, c.host, settle) / std::sqrt(2.0);
        EXPECT_LT(std::sqrt(std::max(0.0, total * total - tone * tone)), 0.5 * 1e-2)
            << c.host << " " << c.freq;
    }
}

TEST(Resampler, RejectsWhatWouldAliasWhenGoingDown) {
    // A tone above the output's Nyquist frequency must not fold back. The
    // 32-tap filter's transition band is wide (a tone just above the cutoff is
    // only partly removed); further up the rejection is deep. Measured here:
    // 96 -> 48 kHz: -41 dB at 30 kHz, -110 dB at 36 kHz, -121 dB at 42 kHz;
    // 48 -> 44.1 kHz: -27 dB at 23.5 kHz; 192 -> 44.1 kHz: -66 dB at 40 kHz.
    // Without the cutoff lowered for going down, each would pass near 0 dB.
    struct Case {
        double in, out, freq, alias, maxDb;
    };
    for (const Case& c : {Case{96000, 48000, 30000, 18000, -36}, Case{96000, 48000, 36000, 12000, -100},
                          Case{96000, 48000, 42000, 6000, -100}, Case{48000, 44100, 23500, 20600, -22},
                          Case{192000, 44100, 40000, 4100, -60}}) {
        Resampler r;
        r.configure(256, c.in, c.out);
        const auto in = sine(c.freq, c.in, static_cast<int>(c.in / 4), 1.0);
        const auto out = stream(r, in, 256, 512);
        const double db = 20.0 * std::log10(std::max(rms(out, 200) * std::sqrt(2.0), 1e-12));
        EXPECT_LT(db, c.maxDb) << c.in << " -> " << c.out << " at " << c.freq;
        EXPECT_LT(20.0 * std::log10(toneAmplitude(out, c.alias, c.out, 200) + 1e-12), c.maxDb);
    }
}

} // namespace
