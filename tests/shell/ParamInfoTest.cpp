// Parameter model: normalized <-> plain conversion, default display texts and
// the framework's parameter operations.

#include "shell/ParamInfo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "shell/Plugin.h"

namespace {

using mpc::ParamInfo;
using mpc::ParamKind;

// Small builders produce parameter descriptions of each kind, and tables of named cases push
// values through them in both directions and through the text formatter. The later tests add such
// descriptions to a minimal plug-in, which keeps one normalized cell per parameter and counts the
// change notifications it receives. Adding must come before setting or displaying, because an
// index is valid only once its parameter exists. Expected values are mostly compared exactly, so
// changes in rounding, clamping or the handling of not-a-number show up at once.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

ParamInfo linear(float min, float max) {
    ParamInfo p;
    p.min = min;
    p.max = max;
    return p;
}

ParamInfo intParam(float min, float max) {
    ParamInfo p = linear(min, max);
    p.kind = ParamKind::Int;
    return p;
}

// The flag alone does not force a logarithmic curve: the table below expects -10..10 to map
// linearly, since a logarithm needs a positive range.
ParamInfo logParam(float min, float max) {
    ParamInfo p = linear(min, max);
    p.log = true;
    return p;
}

ParamInfo skewed(float min, float max, float skew) {
    ParamInfo p = linear(min, max);
    p.skew = skew;
    return p;
}

ParamInfo boolParam() {
    ParamInfo p;
    p.kind = ParamKind::Bool;
    return p;
}

// The texts are "T0", "T1" and so on, so a formatted result shows which index was picked. The
// plain range runs to count - 1, and a count of 0 gives a parameter without texts.
ParamInfo choice(int count) {
    std::vector<std::string> texts;
    for (int i = 0; i < count; ++i)
        texts.push_back(std::string(1, 'T').append(std::to_string(i)));
    return mpc::makeChoiceParam("c", "Choice", texts, 0);
}

ParamInfo withDecimals(int decimals) {
    ParamInfo p = linear(-100.0f, 100.0f);
    p.decimals = decimals;
    return p;
}

// Both conversion tables share this row. The input is a normalized value when testing toPlain and
// a plain value when testing toNormalized.
struct ConversionCase {
    const char* what;
    ParamInfo info;
    float input;
    float expected;
    // Zero demands an exact match. Rows that go through a logarithm or a power, or whose fraction
    // has no exact float form, get a small allowance.
    float tolerance;
};

TEST(ParamInfo, ToPlainClampsAndMapsEachKind) {
    const ConversionCase cases[] = {
        {"linear below 0 reads the minimum", linear(0, 1), -0.2f, 0.0f, 0},
        {"linear above 1 reads the maximum", linear(0, 1), 1.7f, 1.0f, 0},
        {"linear inside", linear(-10, 30), 0.25f, 0.0f, 0},
        {"not-a-number reads the minimum", linear(-10, 30), kNaN, -10.0f, 0},
        {"int rounds", intParam(0, 8), 0.5f, 4.0f, 0},
        {"int rounds half up", intParam(0, 8), 0.5625f, 5.0f, 0},
        {"int rounds down below half", intParam(0, 8), 0.55f, 4.0f, 0},
        {"int rounds half away from zero below 0", intParam(-8, 0), 0.6875f, -3.0f, 0},
        {"choice top", choice(6), 1.0f, 5.0f, 0},
        {"choice half rounds up", choice(6), 0.5f, 3.0f, 0},
        {"choice of one text", choice(1), 0.9f, 0.0f, 0},
        {"choice of no text", choice(0), 0.9f, 0.0f, 0},
        {"bool at half is on", boolParam(), 0.5f, 1.0f, 0},
        {"bool below half is off", boolParam(), 0.4999f, 0.0f, 0},
        {"log bottom", logParam(20, 1200), 0.0f, 20.0f, 1e-4f},
        {"log top", logParam(20, 1200), 1.0f, 1200.0f, 1e-2f},
        {"log middle is the geometric mean", logParam(20, 1200), 0.5f, 154.919f, 1e-3f},
        {"log without a positive range is linear", logParam(-10, 10), 0.5f, 0.0f, 0},
        {"skew 2 takes the square root", skewed(0, 100, 2.0f), 0.25f, 50.0f, 1e-4f},
        {"empty range reads its minimum", linear(5, 5), 0.7f, 5.0f, 0},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(c.info.toPlain(c.input), c.expected, c.tolerance) << c.what;
}

// Int and choice values are clamped but not rounded here: 3.4 of 0..8 stays 0.425. A range may run
// from high to low, where 2.5 in 10..0 gives (2.5 - 10) / (0 - 10) = 0.75. An empty range must
// give 0 instead of dividing by zero. A not-a-number result would fail its row, because no
// comparison with it succeeds.
TEST(ParamInfo, ToNormalizedClampsToTheRangeAndAlwaysGivesANumber) {
    const ConversionCase cases[] = {
        {"int inside", intParam(0, 8), 3.0f, 0.375f, 0},
        {"int above", intParam(0, 8), 11.0f, 1.0f, 0},
        {"int keeps fractions", intParam(0, 8), 3.4f, 0.425f, 1e-6f},
        {"choice last index", choice(6), 5.0f, 1.0f, 0},
        {"choice negative index", choice(6), -1.0f, 0.0f, 0},
        {"choice is not rounded first", choice(6), 2.4f, 0.48f, 1e-6f},
        {"choice of one text", choice(1), 0.0f, 0.0f, 0},
        {"bool on", boolParam(), 0.7f, 1.0f, 0},
        {"bool off", boolParam(), 0.2f, 0.0f, 0},
        {"log bottom", logParam(20, 1200), 20.0f, 0.0f, 0},
        {"log below the range clamps first", logParam(20, 1200), 5.0f, 0.0f, 0},
        {"log top", logParam(20, 1200), 1200.0f, 1.0f, 1e-6f},
        {"log geometric mean", logParam(20, 1200), 154.919f, 0.5f, 1e-5f},
        {"skew 2 squares", skewed(0, 100, 2.0f), 50.0f, 0.25f, 1e-6f},
        {"empty range", linear(5, 5), 5.0f, 0.0f, 0},
        {"range high to low, at its min", linear(10, 0), 10.0f, 0.0f, 0},
        {"range high to low, at its max", linear(10, 0), 0.0f, 1.0f, 0},
        {"range high to low, inside", linear(10, 0), 2.5f, 0.75f, 1e-6f},
        {"range high to low, beyond", linear(10, 0), -4.0f, 1.0f, 0},
        {"float not-a-number", linear(0, 1), kNaN, 0.0f, 0},
        {"int not-a-number", intParam(0, 8), kNaN, 0.0f, 0},
        {"choice not-a-number", choice(6), kNaN, 0.0f, 0},
        {"log not-a-number", logParam(20, 1200), kNaN, 0.0f, 0},
        {"float infinity", linear(0, 1), std::numeric_limits<float>::infinity(), 1.0f, 0},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(c.info.toNormalized(c.input), c.expected, c.tolerance) << c.what;
}

// The step of 1/16 is exact in binary, so the loop reaches 1.0 itself and covers both ends. Only
// float kinds are listed, since rounding to whole steps cannot be undone.
TEST(ParamInfo, FloatMappingsAreInverseOfEachOther) {
    const ParamInfo infos[] = {linear(-12, 12), logParam(20, 20000), skewed(0, 5000, 0.3f),
                               skewed(1, 2, 3.0f)};
    for (const ParamInfo& info : infos)
        for (float n = 0.0f; n <= 1.0f; n += 0.0625f)
            EXPECT_NEAR(info.toNormalized(info.toPlain(n)), n, 2e-5f) << info.min << ".." << info.max;
}

// The sign is judged after rounding to the shown decimals: -0.001 would print as "-0.00" and must
// lose its minus, while -0.01 keeps it. Choice values are rounded and then held inside the list,
// so 1.5 and 7 both give "T2" of three texts.
TEST(ParamInfo, FormatGivesTheDefaultDisplayTexts) {
    ParamInfo noTexts = choice(0);
    struct Case {
        const char* what;
        ParamInfo info;
        float plain;
        std::string expected;
    };
    const Case cases[] = {
        {"float keeps its decimals", withDecimals(2), 75.0f, "75.00"},
        {"minus zero loses its sign", withDecimals(2), -0.001f, "0.00"},
        {"a real negative keeps it", withDecimals(2), -0.01f, "-0.01"},
        {"minus zero without decimals", withDecimals(0), -0.3f, "0"},
        {"negative without decimals", withDecimals(0), -1.0f, "-1"},
        {"int rounds half up", intParam(0, 8), 3.5f, "4"},
        {"int rounds half away from zero", intParam(-8, 8), -2.5f, "-3"},
        {"int far out of range saturates", intParam(0, 8), 1e20f, "2147483647"},
        {"choice above the last index", choice(3), 7.0f, "T2"},
        {"choice below the first", choice(3), -3.0f, "T0"},
        {"choice rounds", choice(3), 1.5f, "T2"},
        {"choice without texts", noTexts, 0.0f, ""},
        {"bool on", boolParam(), 1.0f, "On"},
        {"bool off", boolParam(), 0.49f, "Off"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.info.format(c.plain), c.expected) << c.what;
}

// Uncut, the text would have 31 digits, a point and 60 decimals, 92 characters in total.
TEST(ParamInfo, FormatCutsLongNumbersAt63Characters) {
    ParamInfo p = withDecimals(60);
    EXPECT_EQ(p.format(1e30f).size(), 63u);
}

TEST(ParamInfo, MakeChoiceParamTakesOverTheTextsAndKeepsTheIndexAsGiven) {
    std::vector<std::string> texts{"V1", "C1", "V2"};
    const ParamInfo p = mpc::makeChoiceParam("vib_type", "Vib Type", std::move(texts), 9);
    EXPECT_TRUE(texts.empty()); // NOLINT(bugprone-use-after-move): the texts were taken over
    EXPECT_EQ(p.kind, ParamKind::Choice);
    EXPECT_EQ(p.id, "vib_type");
    EXPECT_EQ(p.name, "Vib Type");
    EXPECT_EQ(p.unit, "");
    EXPECT_EQ(p.min, 0.0f);
    EXPECT_EQ(p.max, 2.0f);
    // The out-of-range default is kept as given; it is clamped only when a plug-in turns it into a
    // cell value.
    EXPECT_EQ(p.defaultValue, 9.0f);
    EXPECT_EQ(p.choices, (std::vector<std::string>{"V1", "C1", "V2"}));
    EXPECT_TRUE(p.automatable);

    // With no texts the maximum must stop at 0, not become -1.
    const ParamInfo empty = mpc::makeChoiceParam("e", "Empty", {}, 0);
    EXPECT_EQ(empty.max, 0.0f);
}

// A plug-in that only renders, plus a hook log and an optional custom text.
class ParamPlugin : public mpc::Plugin {
public:
    void render(const mpc::ProcessContext&) override {}
    void parameterChanged(std::int32_t index, float plain) override {
        ++hookCalls;
        lastIndex = index;
        lastPlain = plain;
    }
    // The text is overwritten even when the answer is false, which lets a test prove that the
    // caller ignores it in that case.
    bool formatParameter(std::int32_t index, std::string& text, float plain) override {
        text = "scribble";
        if (index != customIndex) return false;
        text = "custom ";
        text += std::to_string(static_cast<int>(plain));
        return true;
    }
    int hookCalls = 0;
    std::int32_t lastIndex = -1;
    float lastPlain = 0.0f;
    // No parameter has index -1, so custom texts stay off until a test sets this.
    std::int32_t customIndex = -1;
};

// The start value is the default converted to normalized form: 6 of 0..8 gives 0.75. Filling the
// cell must not count as a change, so the hook stays silent.
TEST(PluginParameters, AddParameterNumbersThemAndStartsEachCellAtItsDefault) {
    ParamPlugin plugin;
    ParamInfo drawbar = intParam(0, 8);
    drawbar.defaultValue = 6.0f;
    EXPECT_EQ(plugin.addParameter(drawbar), 0);
    EXPECT_EQ(plugin.addParameter(mpc::makeChoiceParam("t", "Type", {"a", "b", "c", "d", "e", "f"}, 5)), 1);
    EXPECT_EQ(plugin.addParameter(mpc::makeChoiceParam("o", "Out", {"a", "b", "c"}, 9)), 2);
    ASSERT_EQ(plugin.numParameters(), 3);
    EXPECT_EQ(plugin.getNormalized(0), 0.75f);
    EXPECT_EQ(plugin.getNormalized(1), 1.0f);
    EXPECT_EQ(plugin.getNormalized(2), 1.0f); // index 9 of three texts, clamped
    EXPECT_EQ(plugin.hookCalls, 0);
}

TEST(PluginParameters, SetParameterPlainStoresTheNormalizedValueAndReportsThePlainOne) {
    ParamPlugin plugin;
    plugin.addParameter(intParam(0, 8));
    plugin.setParameterPlain(0, 3.4f);
    EXPECT_NEAR(plugin.getNormalized(0), 0.425f, 1e-6f);
    EXPECT_EQ(plugin.hookCalls, 1);
    EXPECT_EQ(plugin.lastIndex, 0);
    EXPECT_EQ(plugin.lastPlain, 3.0f); // the plain value of the stored cell
    plugin.setParameterPlain(0, 12.0f);
    EXPECT_EQ(plugin.getNormalized(0), 1.0f);
    EXPECT_FALSE(plugin.stateChanged.load());
}

// With one parameter, -1 and 1 are the nearest invalid indices on either side.
TEST(PluginParameters, SetParameterPlainOutsideTheParametersChangesNothing) {
    ParamPlugin plugin;
    plugin.addParameter(linear(0, 1));
    plugin.setParameterPlain(-1, 0.5f);
    plugin.setParameterPlain(1, 0.5f);
    EXPECT_EQ(plugin.getNormalized(0), 0.0f);
    EXPECT_EQ(plugin.hookCalls, 0);
}

// Both parameters share one description, so the differing texts can only come from the hook's
// answer.
TEST(PluginParameters, DisplayUsesTheCustomTextOnlyWhenThePluginSuppliesOne) {
    ParamPlugin plugin;
    ParamInfo level = withDecimals(1);
    level.defaultValue = 25.0f;
    plugin.addParameter(level);
    plugin.addParameter(level);
    plugin.customIndex = 1;
    EXPECT_EQ(plugin.parameterDisplay(0), "25.0"); // the plug-in's scribble is discarded
    EXPECT_EQ(plugin.parameterDisplay(1), "custom 25");
}

// Not-a-number follows a stored 1.0, so reading 0 afterwards proves that the cell was overwritten
// and not just left alone.
TEST(PluginParameters, StoreNormalizedKeepsEveryCellANumberInsideZeroToOne) {
    ParamPlugin plugin;
    plugin.addParameter(linear(0, 1));
    const float inputs[] = {-3.0f, 4.0f, kNaN, -std::numeric_limits<float>::infinity(), 0.3f};
    const float stored[] = {0.0f, 1.0f, 0.0f, 0.0f, 0.3f};
    for (int i = 0; i < 5; ++i) {
        plugin.storeNormalized(0, inputs[i]);
        EXPECT_EQ(plugin.getNormalized(0), stored[i]) << inputs[i];
    }
}

} // namespace
