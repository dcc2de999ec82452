// The measures by which the demo and its test tell two renders apart: a
// sine's RMS frequency is its frequency, and the difference counts as audible
// exactly when level, brightness or spectral shape move past their limits
// (never NaN, also against silence).
#include "tools/host/SoundMeasures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

using namespace mpchost;

namespace {

constexpr double kRate = 48000.0;

std::vector<float> sine(double freq, double amplitude) {
    std::vector<float> x(static_cast<std::size_t>(kRate)); // one second
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * freq * double(i) / kRate));
    return x;
}

TEST(SoundMeasures, TheRmsFrequencyOfASineIsItsFrequency) {
    for (double f : {110.0, 440.0, 3000.0})
        EXPECT_NEAR(rmsFrequency(sine(f, 0.3), kRate), f, 0.01 * f) << f;
}

TEST(SoundMeasures, AudibleWhenLevelBrightnessOrShapeMovePastTheirLimits) {
    struct Case {
        const char* what;
        std::vector<float> other;
        bool audible;
    };
    const std::vector<float> base = sine(440.0, 0.3);
    const Case cases[] = {
        {"the same sound", base, false},
        {"1 dB louder", sine(440.0, 0.3 * std::pow(10.0, 1.0 / 20.0)), false},
        {"3 dB louder", sine(440.0, 0.3 * std::pow(10.0, 3.0 / 20.0)), true},
        {"an octave up", sine(880.0, 0.3), true},
        {"silence", std::vector<float>(base.size(), 0.0f), true},
    };
    const SoundFigures a = soundFigures(base, base, kRate);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const SoundDifference d = soundDifference(a, soundFigures(c.other, c.other, kRate));
        EXPECT_FALSE(std::isnan(d.levelDb) || std::isnan(d.brightnessRatio) || std::isnan(d.shapeDb));
        EXPECT_EQ(d.audible(), c.audible)
            << "level " << d.levelDb << " dB, brightness x" << d.brightnessRatio << ", shape " << d.shapeDb;
    }
}

} // namespace
