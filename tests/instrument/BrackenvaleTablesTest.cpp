// The organ as a host sees it right after creation: identity, the 53
// parameters (ids, names, labels, kinds, ranges, normalized defaults and display
// texts at the defaults) and the 47 programs with their values. Everything is
// read through the VST entry point, so a wrong column, a shifted parameter or a
// program value slip in the tables shows up as the host would show it.
//
// Built without content files: "Amp Model" reads "(no models)" and "Amp Cab"
// "Off" (the instance's plug-in folder has no Content folder).
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <sstream>
#include <string>

#include "tests/instrument/OrganTestHost.h"

namespace {

using organtest::OrganTestHost;

// Sizes kParams as well as naming the expected count. An extra row does not compile, while a short
// table would leave null strings in its last rows. The value is also the first index past the last
// parameter, which the range check at the end of the parameter test uses.
constexpr int kNumParams = 53;
// Valid program indices run from 0 to 46, so this value doubles as the first index that a name
// query has to refuse.
constexpr int kNumPrograms = 47;

// The counts, flags and ids come straight from the AEffect fields, which a host can read without a
// call; names, vendor and category go through the dispatcher. Both routes are checked because a
// host may use either.
TEST(BrackenvaleTables, IdentityIsBrackenvaleByVolmarkAsAStereoSynth) {
    OrganTestHost host;
    ASSERT_NE(host.effect, nullptr);
    AEffect& e = *host.effect;
    EXPECT_EQ(e.magic, kEffectMagic);
    // This line and the next pin the same number in two forms. The first character lands in the
    // top byte: 'B' 0x42, 'V' 0x56, '4' 0x34, 'k' 0x6B give 0x4256346B. Hosts find the plug-in of
    // a saved project by this id, so changing it would orphan existing songs.
    EXPECT_EQ(e.uniqueID, 0x4256346B);
    EXPECT_EQ(e.uniqueID, vstFourCC('B', 'V', '4', 'k'));
    // The same number has to come back from effGetVendorVersion below, so a version change touches
    // both expectations.
    EXPECT_EQ(e.version, 1600);
    EXPECT_EQ(e.numParams, kNumParams);
    EXPECT_EQ(e.numPrograms, kNumPrograms);
    EXPECT_EQ(e.numInputs, 0);
    EXPECT_EQ(e.numOutputs, 2);
    // Compared as a whole, not bit by bit: an additional flag, such as one announcing an editor,
    // fails here just as a missing one does. The chunk flag matters to the other tests too, since
    // they read ids and plain values from the chunk.
    EXPECT_EQ(e.flags, effFlagsCanReplacing | effFlagsProgramChunks | effFlagsIsSynth);
    EXPECT_EQ(e.initialDelay, 0);
    EXPECT_EQ(host.text(effGetEffectName), "Brackenvale");
    EXPECT_EQ(host.text(effGetProductString), "Brackenvale");
    EXPECT_EQ(host.text(effGetVendorString), "Volmark");
    EXPECT_EQ(host.dispatch(effGetVendorVersion), 1600);
    EXPECT_EQ(host.dispatch(effGetPlugCategory), kPlugCategSynth);
    // Program 0 is current from the start although its values have not been applied;
    // CreationAppliesNoProgram checks that second half.
    EXPECT_EQ(host.dispatch(effGetProgram), 0);
    EXPECT_EQ(host.text(effGetProgramName), "Full Organ");
}

enum Kind { F, I, B, C };

struct ParamRow {
    const char* id;
    const char* name;
    const char* label;
    Kind kind;
    // The highest index, not the number of entries: six vibrato types give 5, and a list with a
    // single entry gives 0. F and B rows carry 0 here, and the test does not look at it.
    int maxInteger;      // int and choice kinds
    // On the host's 0..1 scale. Linear parameters are written as (default - minimum) / (maximum -
    // minimum) where the quotient is not a round number: the slow rate of 0.8 Hz in 0.2..1.5 Hz is
    // 0.6 / 1.3. Changing a range therefore moves this value even when the default stays.
    double normalized;   // of the default
    // The number alone; the unit is reported separately as the label, so volume reads "75" here
    // and "%" there.
    const char* display; // at the default
};

// clang-format off
const ParamRow kParams[kNumParams] = {
    {"db16", "16'", "", I, 8, 1.0, "8"},
    {"db513", "5 1/3'", "", I, 8, 1.0, "8"},
    {"db8", "8'", "", I, 8, 1.0, "8"},
    {"db4", "4'", "", I, 8, 0.0, "0"},
    {"db223", "2 2/3'", "", I, 8, 0.0, "0"},
    {"db2", "2'", "", I, 8, 0.0, "0"},
    {"db135", "1 3/5'", "", I, 8, 0.0, "0"},
    {"db113", "1 1/3'", "", I, 8, 0.0, "0"},
    {"db1", "1'", "", I, 8, 0.0, "0"},
    {"volume", "Volume", "%", F, 0, 0.75, "75"},
    {"vib_on", "Vibrato", "", B, 0, 1.0, "On"},
    {"vib_type", "Vib Type", "", C, 5, 1.0, "C3"},
    {"perc_on", "Percussion", "", B, 0, 0.0, "Off"},
    {"perc_harm", "Perc Harm", "", C, 1, 1.0, "3rd"},
    {"perc_decay", "Perc Decay", "", C, 1, 0.0, "Fast"},
    {"perc_vol", "Perc Level", "", C, 1, 1.0, "Normal"},
    {"wheel_set", "Wheel Set", "", C, 9, 0.0, "Classic"},
    {"click", "Key Click", "%", F, 0, 0.40, "40"},
    {"leak", "Leakage", "%", F, 0, 0.30, "30"},
    {"drift", "Wheel Drift", "%", F, 0, 0.20, "20"},
    {"vib_rate", "Vib Rate", "Hz", F, 0, 0.58, "6.9"},
    {"drive", "Amp Drive", "%", F, 0, 0.0, "0"},
    {"eq_low", "Bass", "dB", F, 0, 0.5, "0.0"},
    {"eq_mid", "Mid", "dB", F, 0, 0.5, "0.0"},
    {"eq_high", "Treble", "dB", F, 0, 0.5, "0.0"},
    {"tune", "Tune", "cents", F, 0, 0.5, "0"},
    {"rot_on", "Rotary", "", B, 0, 1.0, "On"},
    {"rot_speed", "Rotary Speed", "", C, 2, 0.0, "Slow"},
    {"rot_slow", "Slow Rate", "Hz", F, 0, 0.6 / 1.3, "0.80"},
    {"rot_fast", "Fast Rate", "Hz", F, 0, 0.54, "6.7"},
    {"rot_ramp", "Ramp", "s", F, 0, 1.3 / 4.8, "1.5"},
    {"rot_horn", "Horn Depth", "%", F, 0, 0.70, "70"},
    {"rot_drum", "Drum Depth", "%", F, 0, 0.60, "60"},
    {"rot_spread", "Spread", "%", F, 0, 0.80, "80"},
    {"rot_bal", "Horn Balance", "%", F, 0, 0.5, "0"},
    {"rot_mix", "Rotary Mix", "%", F, 0, 1.0, "100"},
    {"fx_dl_on", "Delay On", "", B, 0, 0.0, "Off"},
    {"fx_dl_time", "Delay Time", "ms", F, 0, 0.7191478, "380"},  // ln 19 / ln 60
    {"fx_dl_fb", "Delay Feedback", "%", F, 0, 35.0 / 90.0, "35"},
    {"fx_dl_mix", "Delay Mix", "%", F, 0, 0.25, "25"},
    {"fx_rv_on", "Reverb On", "", B, 0, 0.0, "Off"},
    {"fx_rv_type", "Reverb Type", "", C, 3, 1.0 / 3.0, "Hall"},
    {"fx_rv_size", "Reverb Size", "%", F, 0, 0.60, "60"},
    {"fx_rv_decay", "Reverb Decay", "s", F, 0, 2.2 / 9.7, "2.5"},
    {"fx_rv_mix", "Reverb Mix", "%", F, 0, 0.25, "25"},
    {"drive_on", "Drive On", "", B, 0, 1.0, "On"},
    {"voicing", "Voicing", "%", F, 0, 0.45, "45"},
    {"clarity", "Clarity", "%", F, 0, 0.50, "50"},
    {"amp_on", "Amp On", "", B, 0, 0.0, "Off"},
    {"amp_model", "Amp Model", "", C, 0, 0.0, "(no models)"},
    {"amp_cab", "Amp Cab", "", C, 0, 0.0, "Off"},
    {"amp_in", "Amp Input", "dB", F, 0, 12.0 / 36.0, "0.0"},
    {"amp_out", "Amp Level", "dB", F, 0, 24.0 / 36.0, "0.0"},
};
// clang-format on

TEST(BrackenvaleTables, EveryParameterHasItsIdNameLabelKindRangeAndDefault) {
    OrganTestHost host;
    ASSERT_NE(host.effect, nullptr);
    // The chunk is where this test gets the parameter ids from. Its entries are matched by
    // position, so they must be stored in parameter index order as well as carry the right ids.
    const auto chunk = organtest::parseChunk(host.chunk());
    // Fatal on purpose: the loop below indexes entries up to 52 and would read past the end of a
    // shorter list.
    ASSERT_EQ(chunk.entries.size(), static_cast<std::size_t>(kNumParams));
    for (int i = 0; i < kNumParams; ++i) {
        const ParamRow& row = kParams[i];
        SCOPED_TRACE(row.id);
        EXPECT_EQ(chunk.entries[i].id, row.id);
        EXPECT_EQ(host.text(effGetParamName, i), row.name);
        EXPECT_EQ(host.text(effGetParamLabel, i), row.label);
        // The table holds doubles such as 0.6 / 1.3 while the host receives floats, so an exact
        // comparison would fail on rounding alone. The margin is still far below one displayed
        // step.
        EXPECT_NEAR(host.getParameter(i), row.normalized, 2e-6);
        EXPECT_EQ(host.text(effGetParamDisplay, i), row.display);
        EXPECT_EQ(host.dispatch(effCanBeAutomated, i), 1);

        // Zeroed for each parameter, so flags or limits from the previous one cannot carry over
        // and satisfy the checks below.
        VstParameterProperties p{};
        // Has to succeed for continuous parameters too, even though they have no flag to report.
        // Stopping here keeps the switch from judging a structure that was not filled in.
        ASSERT_EQ(host.dispatch(effGetParameterProperties, i, 0, &p), 1);
        switch (row.kind) {
        case F:
            EXPECT_EQ(p.flags, 0);
            break;
        case B:
            EXPECT_EQ(p.flags, kVstParameterIsSwitch);
            break;
        case I:
        case C:
            // Both bits are required together: the limits in minInteger and maxInteger only mean
            // something to a host when the first is set, and the second announces integer steps. A
            // one-entry choice still reports them, with the range 0..0.
            EXPECT_EQ(p.flags, kVstParameterUsesIntegerMinMax | kVstParameterUsesIntStep);
            EXPECT_EQ(p.minInteger, 0);
            EXPECT_EQ(p.maxInteger, row.maxInteger);
            break;
        }
    }
    // Nothing beyond "amp_out".
    EXPECT_EQ(host.text(effGetParamName, kNumParams), "");
    // An index past the end has to give a harmless 0 and an empty name, because a host can ask for
    // one.
    EXPECT_EQ(host.getParameter(kNumParams), 0.0f);
}

// Ranges and mappings show in the display texts away from the defaults.
TEST(BrackenvaleTables, DisplayTextsFollowEachParametersRangeAndMapping) {
    struct Case {
        int index;
        float normalized;
        const char* display;
    };
    // Most cases sit at 0 or 1, where the text shows a range limit directly. The middle values are
    // there for what the ends cannot show: how halves round onto steps, which entry lies between
    // the first and last choice, and that delay time is logarithmic (20 * sqrt(60) = 154.9, where
    // a linear scale would give 610).
    const Case cases[] = {
        {0, 0.5f, "4"},      // drawbar 0..8
        {0, 0.5625f, "5"},   // 4.5 rounds away from zero
        {9, 1.0f, "100"},    // volume
        {11, 0.0f, "V1"},    // vib type
        {11, 0.5f, "C2"},    // 2.5 rounds up to index 3
        {16, 1.0f, "Wide"},  // wheel set
        {20, 0.0f, "4.0"},   // vib rate 4..9
        {22, 0.0f, "-12.0"}, // bass
        {25, 1.0f, "50"},    // tune
        {27, 0.5f, "Stop"},  // rotary speed
        {27, 1.0f, "Fast"},
        {28, 1.0f, "1.50"}, // slow rate
        {30, 1.0f, "5.0"},  // ramp
        {34, 0.0f, "-100"}, // horn balance
        {37, 0.0f, "20"},   // delay time, logarithmic 20..1200
        {37, 0.5f, "155"},  // geometric mean 154.9
        {37, 1.0f, "1200"},
        {38, 1.0f, "90"},      // delay feedback 0..90
        {41, 1.0f, "Shimmer"}, // reverb type
        {43, 0.0f, "0.3"},     // reverb decay
        {43, 1.0f, "10.0"},
        {51, 1.0f, "24.0"},        // amp input -12..24
        {52, 0.0f, "-24.0"},       // amp level -24..12
        {49, 1.0f, "(no models)"}, // one choice: every value is choice 0
    };
    // One instance serves all cases. That is fine because each case writes its own parameter
    // before reading it, so neither the order nor a repeated index matters.
    OrganTestHost host;
    ASSERT_NE(host.effect, nullptr);
    for (const auto& c : cases) {
        host.setParameter(c.index, c.normalized);
        // Read straight after the write with no process call in between: the display has to follow
        // the stored value without waiting for audio to run.
        EXPECT_EQ(host.text(effGetParamDisplay, c.index), c.display)
            << "parameter " << c.index << " at " << c.normalized;
    }
}

// The 31 values in which programs differ: 21 columns that every row sets,
// and ten more (defaults in expectedVarying) that a row names in "other"
// where it leaves the default.
struct ProgramRow {
    const char* name;
    // In the order of parameters 0 to 8, from 16' to 1', with positions 0..8. expectedVarying
    // pairs them with ids by position, so swapping two columns here swaps two drawbars.
    int drawbars[9];
    // Plain percent, like click, drive and reverbMix, not the normalized value: 39 here is 0.39 to
    // the host.
    float volume;
    int vibrato;
    // Given by name and turned into a choice index by indexOf. It is checked even where vibrato is
    // 0, so "Rock Grind" still has to store C3 while its vibrato is off.
    const char* vibType;
    int percussion;
    const char* wheelSet;
    float click, drive;
    int driveOn, rotary;
    const char* speed;
    int reverbOn;
    // Also compared in programs with the reverb off; those rows carry the parameter's default of
    // 25.
    float reverbMix;
    // Keys are parameter ids and values are plain numbers, with choices given by index:
    // "perc_harm=0" picks the first entry instead of the default "3rd".
    const char* other; // "key=value;..." for values away from their defaults
};

// clang-format off
const ProgramRow kPrograms[kNumPrograms] = {
    {"Full Organ", {8,8,8,8,8,8,8,8,8}, 39, 1, "C3", 0, "Classic", 40, 0, 0, 1, "Slow", 0, 25, ""},
    {"Full Organ Fast", {8,8,8,8,8,8,8,8,8}, 42, 1, "C3", 0, "Classic", 40, 15, 1, 1, "Fast", 0, 25, ""},
    {"Jazz Combo", {8,8,8,0,0,0,0,0,0}, 44, 1, "C3", 1, "Classic", 45, 0, 0, 1, "Slow", 0, 25, ""},
    {"Jazz Quiet", {8,0,8,0,0,0,0,0,0}, 46, 1, "C2", 1, "Classic", 35, 0, 0, 1, "Slow", 1, 14, "perc_vol=0"},
    {"Cool Jazz", {4,0,8,0,0,0,0,0,0}, 49, 1, "C1", 1, "Mellow", 40, 0, 0, 1, "Slow", 0, 25, "perc_harm=0"},
    {"Smooth Jazz", {8,0,6,0,0,0,0,0,0}, 46, 1, "C2", 0, "Mellow", 40, 0, 0, 1, "Slow", 1, 18, "fx_rv_type=2"},
    {"Blues Rhythm", {8,8,8,0,0,0,0,0,0}, 44, 1, "C1", 1, "Classic", 40, 20, 1, 1, "Slow", 0, 25, ""},
    {"Blues Solo", {8,8,8,6,0,0,0,0,0}, 48, 1, "C1", 0, "Classic", 50, 35, 1, 1, "Fast", 0, 25, ""},
    {"Rock Grind", {8,8,8,8,0,0,0,0,0}, 56, 0, "C3", 0, "Gritty", 55, 60, 1, 1, "Fast", 0, 25, ""},
    {"Rock Chunk", {8,0,0,0,0,0,0,0,8}, 51, 0, "C3", 0, "Gritty", 60, 50, 1, 1, "Slow", 0, 25, ""},
    {"Hard Rock Lead", {8,8,8,8,6,6,0,0,0}, 61, 1, "C1", 0, "Gritty", 40, 75, 1, 1, "Fast", 0, 25, "eq_high=2"},
    {"Gospel Full", {8,8,8,8,8,8,8,8,8}, 42, 1, "C3", 0, "Classic", 40, 0, 0, 1, "Slow", 1, 20, ""},
    {"Gospel Shout", {8,6,8,0,0,0,0,0,0}, 44, 1, "C3", 0, "Classic", 50, 10, 1, 1, "Fast", 0, 25, ""},
    {"Gospel Swell", {8,8,8,5,3,0,0,0,0}, 50, 1, "C2", 0, "Classic", 40, 0, 0, 1, "Slow", 1, 26, ""},
    {"Soul Wail", {8,8,8,4,0,0,0,0,0}, 45, 1, "C3", 1, "Classic", 48, 0, 0, 1, "Fast", 0, 25, ""},
    {"Soul Rhythm", {8,7,8,8,0,0,0,0,0}, 44, 1, "C1", 1, "Classic", 40, 0, 0, 1, "Slow", 0, 25, ""},
    {"Reggae Bubble", {8,8,8,0,0,0,0,0,0}, 37, 0, "C3", 1, "Classic", 30, 0, 0, 0, "Slow", 0, 25, "perc_harm=0;perc_vol=0"},
    {"Ska Stab", {0,0,8,8,0,0,0,0,0}, 39, 0, "C3", 1, "Classic", 60, 0, 0, 0, "Slow", 0, 25, ""},
    {"Funk Stab", {8,8,8,8,0,0,0,0,0}, 38, 0, "C3", 1, "Classic", 65, 25, 1, 0, "Slow", 0, 25, "perc_harm=0"},
    {"Prog Lead", {0,0,8,8,8,8,4,0,0}, 54, 1, "C1", 0, "Bright", 40, 35, 1, 1, "Fast", 0, 25, "fx_dl_on=1;fx_dl_mix=18"},
    {"Whistler", {0,0,0,8,0,0,0,0,0}, 67, 1, "C2", 0, "Clean", 20, 0, 0, 1, "Slow", 0, 25, ""},
    {"Flute 8-4", {0,0,6,4,0,0,0,0,0}, 58, 1, "C2", 0, "Mellow", 25, 0, 0, 0, "Slow", 0, 25, ""},
    {"Soft Flutes", {0,0,4,2,0,0,0,0,0}, 96, 1, "V2", 0, "Mellow", 40, 0, 0, 1, "Slow", 1, 20, ""},
    {"Ballad Pad", {0,0,8,8,0,0,0,0,0}, 60, 1, "C3", 0, "Mellow", 40, 0, 0, 1, "Slow", 1, 28, ""},
    {"Warm Pad", {8,0,8,0,8,0,0,0,0}, 48, 1, "C3", 0, "Dark", 40, 0, 0, 1, "Slow", 1, 30, ""},
    {"Church Full", {8,0,8,8,0,8,0,0,8}, 38, 0, "C3", 0, "Clean", 15, 0, 0, 0, "Slow", 1, 34, ""},
    {"Church Soft", {0,0,6,0,3,0,0,0,0}, 68, 0, "C3", 0, "Clean", 10, 0, 0, 0, "Slow", 1, 30, ""},
    {"Cathedral", {8,0,8,0,0,0,8,0,8}, 41, 0, "C3", 0, "Clean", 10, 0, 0, 0, "Slow", 1, 40, "fx_rv_type=3"},
    {"Pedal Bass", {8,8,0,0,0,0,0,0,0}, 51, 0, "C3", 0, "Fat", 35, 0, 0, 0, "Slow", 0, 25, "eq_low=3"},
    {"Pedal Deep", {8,0,0,0,0,0,0,0,0}, 47, 0, "C3", 0, "Fat", 25, 0, 0, 0, "Slow", 0, 25, "eq_low=4"},
    {"Bass Boost", {8,8,0,4,0,0,0,0,0}, 59, 0, "C3", 0, "Classic", 40, 15, 1, 1, "Slow", 0, 25, ""},
    {"Brass Stab", {0,0,8,8,8,8,8,8,4}, 34, 0, "C3", 0, "Bright", 50, 20, 1, 0, "Slow", 0, 25, ""},
    {"Reed Lead", {0,0,3,8,0,8,0,3,0}, 54, 1, "C1", 0, "Bright", 40, 0, 0, 1, "Fast", 0, 25, ""},
    {"Clav-ish", {0,0,0,0,6,6,8,8,0}, 34, 0, "C3", 1, "Bright", 70, 0, 0, 0, "Slow", 0, 25, "perc_harm=0"},
    {"Dirty Old", {8,8,8,0,0,0,0,0,0}, 50, 1, "C1", 0, "Worn", 55, 45, 1, 1, "Slow", 0, 25, "leak=60"},
    {"Broken Wheels", {8,4,8,4,8,4,0,0,0}, 46, 1, "C2", 0, "Worn", 40, 30, 1, 1, "Slow", 0, 25, "leak=75"},
    {"Wide Open", {8,8,8,8,8,8,8,8,8}, 42, 1, "C3", 0, "Wide", 40, 0, 0, 1, "Slow", 1, 20, ""},
    {"Hollow Reed", {0,0,6,0,6,0,6,0,0}, 60, 1, "C1", 0, "Hollow", 40, 0, 0, 1, "Slow", 0, 25, ""},
    {"Fat Rhythm", {8,8,8,0,0,0,0,0,0}, 42, 1, "C1", 1, "Fat", 40, 0, 0, 1, "Slow", 0, 25, "perc_decay=1"},
    {"Sunday Morning", {8,4,8,0,0,0,0,0,0}, 47, 1, "C3", 0, "Mellow", 40, 0, 0, 1, "Slow", 1, 22, ""},
    {"Last Waltz", {8,8,6,0,0,0,0,0,0}, 51, 1, "C2", 1, "Classic", 40, 0, 0, 1, "Slow", 1, 18, "perc_decay=1;perc_vol=0;fx_rv_type=2"},
    {"Midnight Lounge", {8,0,8,4,0,0,0,0,0}, 48, 1, "C1", 0, "Dark", 40, 0, 0, 1, "Slow", 1, 24, "fx_dl_on=1;fx_dl_mix=12"},
    {"Stadium Drive", {8,8,8,8,6,8,0,0,0}, 70, 0, "C3", 0, "Gritty", 40, 85, 1, 1, "Fast", 1, 18, ""},
    {"Pure Sines", {0,0,8,0,0,0,0,0,0}, 45, 0, "C3", 0, "Clean", 0, 0, 0, 0, "Slow", 0, 25, "leak=0"},
    {"Drawbars Init", {8,8,8,0,0,0,0,0,0}, 44, 1, "C3", 0, "Classic", 40, 0, 0, 1, "Slow", 0, 25, ""},
    {"Amped Blues", {8,8,8,0,0,0,0,0,0}, 75, 1, "C1", 1, "Classic", 45, 0, 0, 1, "Slow", 0, 25, "amp_on=1"},
    {"Amped Rock", {8,8,8,8,0,0,0,0,0}, 75, 0, "C3", 0, "Gritty", 55, 0, 0, 1, "Fast", 0, 25, "amp_on=1"},
};
// clang-format on

int indexOf(const char* text, std::initializer_list<const char*> texts) {
    // Position in the list is the choice index, so each caller must list the names in the
    // parameter's own order, including the ones no program uses.
    int i = 0;
    for (const char* t : texts) {
        // Converted to std::string so the characters are compared; == on two char pointers would
        // compare addresses.
        if (std::string(t) == text) return i;
        ++i;
    }
    // No stored choice has index -1, so a misspelled name in the program table shows up as a
    // failed comparison and not as a silent choice 0.
    return -1;
}

// The plain values a program row stands for, by parameter id (the shared
// twenty and the amp columns are checked separately).
std::map<std::string, float> expectedVarying(const ProgramRow& p) {
    // Must stay in step with the column order of ProgramRow::drawbars, because the loop below
    // joins the two by position.
    static const char* kDrawbarIds[9] = {"db16", "db513", "db8",   "db4", "db223",
                                         "db2",  "db135", "db113", "db1"};
    // Ends up with 31 entries: nine drawbars, twelve further columns and ten defaults. Together
    // with the 20 in kShared and the two amp choices that makes all 53 parameters, so a new
    // parameter needs a place in one of these groups.
    std::map<std::string, float> v;
    for (int j = 0; j < 9; ++j)
        v[kDrawbarIds[j]] = static_cast<float>(p.drawbars[j]);
    v["volume"] = p.volume;
    v["vib_on"] = static_cast<float>(p.vibrato);
    // For example "C2" becomes 3 and "C3" becomes 5, the index that the chunk holds as the plain
    // value.
    v["vib_type"] = static_cast<float>(indexOf(p.vibType, {"V1", "C1", "V2", "C2", "V3", "C3"}));
    v["perc_on"] = static_cast<float>(p.percussion);
    v["wheel_set"] = static_cast<float>(indexOf(p.wheelSet, {"Classic", "Clean", "Mellow", "Bright", "Dark",
                                                             "Gritty", "Worn", "Fat", "Hollow", "Wide"}));
    v["click"] = p.click;
    v["drive"] = p.drive;
    v["drive_on"] = static_cast<float>(p.driveOn);
    v["rot_on"] = static_cast<float>(p.rotary);
    // No row uses "Stop", but it has to stay in the list: without it "Fast" would become 1 instead
    // of 2.
    v["rot_speed"] = static_cast<float>(indexOf(p.speed, {"Slow", "Stop", "Fast"}));
    v["fx_rv_on"] = static_cast<float>(p.reverbOn);
    v["fx_rv_mix"] = p.reverbMix;
    // The ten that hold their defaults unless the row says otherwise.
    v["perc_harm"] = 1;  // 3rd
    v["perc_decay"] = 0; // Fast
    v["perc_vol"] = 1;   // Normal
    v["leak"] = 30;
    v["eq_low"] = 0;
    v["eq_high"] = 0;
    v["fx_dl_on"] = 0;
    v["fx_dl_mix"] = 25;
    v["fx_rv_type"] = 1; // Hall
    v["amp_on"] = 0;
    // Parsed last, because its items overwrite the defaults set just above; in the opposite order
    // the defaults would win.
    std::stringstream others(p.other);
    std::string item;
    // Splits at each semicolon: "perc_decay=1;perc_vol=0;fx_rv_type=2" gives three items, and the
    // last needs no semicolon after it.
    while (std::getline(others, item, ';')) {
        // Every item needs its '='. Without one, the position is npos, npos + 1 wraps to 0, and
        // std::stof is handed the key itself and throws.
        const auto eq = item.find('=');
        // A mistyped key does not pass unnoticed: it adds an entry that no parameter has, and the
        // lookup with at() in the program test then throws.
        v[item.substr(0, eq)] = std::stof(item.substr(eq + 1));
    }
    return v;
}

// The values every program shares: their parameter defaults.
const std::map<std::string, float> kShared = {
    {"drift", 20},         {"vib_rate", 6.9f}, {"eq_mid", 0},       {"tune", 0},      {"rot_slow", 0.8f},
    {"rot_fast", 6.7f},    {"rot_ramp", 1.5f}, {"rot_horn", 70},    {"rot_drum", 60}, {"rot_spread", 80},
    {"rot_bal", 0},        {"rot_mix", 100},   {"fx_dl_time", 380}, {"fx_dl_fb", 35}, {"fx_rv_size", 60},
    {"fx_rv_decay", 2.5f}, {"voicing", 45},    {"clarity", 50},     {"amp_in", 0},    {"amp_out", 0},
};

// Reads the result back from the chunk because that gives plain values by id, which compare
// directly with the program table; getParameter would give normalized ones. Two entries with the
// same id would merge in the map and leave it short of 53.
std::map<std::string, float> plainValuesAfterSelecting(OrganTestHost& host, int program) {
    host.setProgram(program);
    std::map<std::string, float> out;
    for (const auto& e : organtest::parseChunk(host.chunk()).entries)
        out[e.id] = e.plain;
    return out;
}

// The same instance steps through all programs, so each selection starts from what the previous
// one left behind. A program that fails to write a value is caught wherever its predecessor had a
// different one.
TEST(BrackenvaleTables, EveryProgramHasItsNameAndValues) {
    OrganTestHost host;
    ASSERT_NE(host.effect, nullptr);
    for (int p = 0; p < kNumPrograms; ++p) {
        SCOPED_TRACE(kPrograms[p].name);
        char name[64] = {};
        // Asked before program p is selected: when p is 5, program 4 is still current, so the name
        // has to come from the index and not from the current program.
        EXPECT_EQ(host.dispatch(effGetProgramNameIndexed, p, 0, name), 1);
        EXPECT_STREQ(name, kPrograms[p].name);

        const auto actual = plainValuesAfterSelecting(host, p);
        // Checked before the lookups below, so a missing parameter is reported as a wrong count
        // first.
        ASSERT_EQ(actual.size(), static_cast<std::size_t>(kNumParams));
        EXPECT_EQ(host.dispatch(effGetProgram), p);
        EXPECT_EQ(host.text(effGetProgramName), kPrograms[p].name);
        for (const auto& [id, value] : expectedVarying(kPrograms[p]))
            EXPECT_NEAR(actual.at(id), value, 1e-4f) << id;
    }
    // Index 47 is one past the last program. The call has to report failure without touching the
    // buffer, which is null here.
    EXPECT_EQ(host.dispatch(effGetProgramNameIndexed, kNumPrograms, 0, nullptr), 0);
}

TEST(BrackenvaleTables, EveryProgramSharesTwentyDefaultsAndSelectsTheDefaultAmpAndCabinet) {
    OrganTestHost host;
    ASSERT_NE(host.effect, nullptr);
    // Move the shared values and the amp choices away first: selecting any
    // program must bring every one of them back.
    for (int i = 0; i < kNumParams; ++i)
        host.setParameter(i, 0.123f);
    // The earlier 0.123 is normalized, so it moves drift to 12.3 instead of 20 and tune to -37.7
    // cents instead of 0, well outside the tolerance used here.
    for (int p = 0; p < kNumPrograms; ++p) {
        SCOPED_TRACE(kPrograms[p].name);
        const auto actual = plainValuesAfterSelecting(host, p);
        for (const auto& [id, value] : kShared)
            EXPECT_NEAR(actual.at(id), value, 1e-4f) << id;
        // No content files: the default model is choice 0 and the cabinet "Off".
        EXPECT_EQ(actual.at("amp_model"), 0.0f);
        // Compared exactly, since a choice is stored as a whole index and needs no rounding
        // margin.
        EXPECT_EQ(actual.at("amp_cab"), 0.0f);
    }
}

TEST(BrackenvaleTables, CreationAppliesNoProgram) {
    OrganTestHost host;
    ASSERT_NE(host.effect, nullptr);
    // Program 0 is current, but the cells hold the defaults, not its values.
    EXPECT_EQ(host.dispatch(effGetProgram), 0);
    // The 4' drawbar and the volume are good witnesses because the parameter default and program 0
    // disagree on both; the 16' drawbar, at 8 in both, could not tell the two states apart.
    EXPECT_EQ(host.getParameter(3), 0.0f);  // 4' at its default 0, program 0 has 8
    EXPECT_EQ(host.getParameter(9), 0.75f); // volume 75, program 0 has 39
    // Creation has to be silent as well: reports at this point would look to the host like
    // parameter changes made by the user.
    EXPECT_TRUE(host.automations.empty());
    // Selecting program 0 reports exactly the values that differ from it.
    host.setProgram(0);
    // Keyed by parameter index, so the order of the reports does not matter and the last value
    // counts if one is reported twice.
    std::map<int, float> reported;
    for (const auto& a : host.automations)
        reported[a.index] = a.value;
    EXPECT_EQ(reported.count(0), 0u); // 16' is 8 in both
    EXPECT_EQ(reported.count(3), 1u);
    EXPECT_EQ(reported.count(9), 1u);
    // Reports carry normalized values, unlike the plain ones in the chunk: a volume of 39 in
    // 0..100 arrives as 0.39.
    EXPECT_NEAR(reported[9], 0.39f, 1e-6f);
    // A switch counts as a changed value like any other, so going from 1 to 0 has to be reported
    // too.
    EXPECT_EQ(reported.count(45), 1u); // drive on (default) -> off
}

} // namespace
