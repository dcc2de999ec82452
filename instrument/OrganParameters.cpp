/*
 * Builds the parameter table at compile time from small constexpr helpers, one for each style of
 * control. Each helper fills in the fields its rows share, so a row states just what differs. The
 * rows are positional: each must stand at the index its enumerator has in the header, and the
 * order is not checked here. Choice rows hold a span over the static text arrays, so a text's
 * position in its array is the plain value that selects it. Everything else reads the finished
 * table through one accessor.
 */
#include "instrument/OrganParameters.h"

namespace organ {
namespace {

// Position is meaning here: the default of 5 in the vib_type row selects "C3", so a text inserted
// in the middle would shift every value after it.
constexpr const char* kVibTypes[] = {"V1", "C1", "V2", "C2", "V3", "C3"};
constexpr const char* kPercHarms[] = {"2nd", "3rd"};
constexpr const char* kPercDecays[] = {"Fast", "Slow"};
constexpr const char* kPercLevels[] = {"Soft", "Normal"};
// Same order as the tone generator's wheel sets.
constexpr const char* kWheelSets[] = {"Classic", "Clean", "Mellow", "Bright", "Dark",
                                      "Gritty",  "Worn",  "Fat",    "Hollow", "Wide"};
// Stop sits between the two speeds, so the values are 0 slow, 1 stop and 2 fast, not an ascending
// order of speed.
constexpr const char* kRotSpeeds[] = {"Slow", "Stop", "Fast"};
constexpr const char* kReverbTypes[] = {"Room", "Hall", "Plate", "Shimmer"};

using K = OrganParamKind;

// Takes no range or unit, because all nine drawbar rows move in whole steps from 0 to 8.
constexpr OrganParamSpec drawbar(const char* id, const char* name, float def) {
    return {K::Int, id, name, "", 0.0f, 8.0f, def, 0, false, {}};
}
// The log flag comes last and defaults to false, so a row that omits it is linear; the delay time
// is the one row that sets it.
constexpr OrganParamSpec number(const char* id, const char* name, const char* unit, float min, float max,
                                float def, int decimals, bool log = false) {
    return {K::Float, id, name, unit, min, max, def, decimals, log, {}};
}
constexpr OrganParamSpec toggle(const char* id, const char* name, float def) {
    return {K::Bool, id, name, "", 0.0f, 1.0f, def, 2, false, {}};
}
// The span is stored, not the texts, so the array passed in must outlive the table; the arrays
// above have static storage.
constexpr OrganParamSpec choice(const char* id, const char* name, std::span<const char* const> texts,
                                float def) {
    // The highest index is one less than the number of texts: ten wheel sets give a maximum of 9.
    // An empty list must give 0, since the subtraction would otherwise produce -1, below the
    // minimum.
    const float max = texts.empty() ? 0.0f : static_cast<float>(texts.size()) - 1.0f;
    return {K::Choice, id, name, "", 0.0f, max, def, 2, false, texts};
}

// A new row belongs at the same position as its enumerator. One row too many fails to compile, but
// a missing row would leave a zeroed entry with a null id at the end and move the later rows off
// their indices.
constexpr std::array<OrganParamSpec, kNumOrganParams> kSpecs = {{
    drawbar("db16", "16'", 8),
    drawbar("db513", "5 1/3'", 8),
    drawbar("db8", "8'", 8),
    drawbar("db4", "4'", 0),
    drawbar("db223", "2 2/3'", 0),
    drawbar("db2", "2'", 0),
    drawbar("db135", "1 3/5'", 0),
    drawbar("db113", "1 1/3'", 0),
    drawbar("db1", "1'", 0),
    number("volume", "Volume", "%", 0, 100, 75, 0),
    toggle("vib_on", "Vibrato", 1),
    choice("vib_type", "Vib Type", kVibTypes, 5),
    toggle("perc_on", "Percussion", 0),
    choice("perc_harm", "Perc Harm", kPercHarms, 1),
    choice("perc_decay", "Perc Decay", kPercDecays, 0),
    choice("perc_vol", "Perc Level", kPercLevels, 1),
    choice("wheel_set", "Wheel Set", kWheelSets, 0),
    number("click", "Key Click", "%", 0, 100, 40, 0),
    number("leak", "Leakage", "%", 0, 100, 30, 0),
    number("drift", "Wheel Drift", "%", 0, 100, 20, 0),
    number("vib_rate", "Vib Rate", "Hz", 4, 9, 6.9f, 1),
    number("drive", "Amp Drive", "%", 0, 100, 0, 0),
    number("eq_low", "Bass", "dB", -12, 12, 0, 1),
    number("eq_mid", "Mid", "dB", -12, 12, 0, 1),
    number("eq_high", "Treble", "dB", -12, 12, 0, 1),
    number("tune", "Tune", "cents", -50, 50, 0, 0),
    toggle("rot_on", "Rotary", 1),
    choice("rot_speed", "Rotary Speed", kRotSpeeds, 0),
    number("rot_slow", "Slow Rate", "Hz", 0.2f, 1.5f, 0.8f, 2),
    number("rot_fast", "Fast Rate", "Hz", 4, 9, 6.7f, 1),
    number("rot_ramp", "Ramp", "s", 0.2f, 5, 1.5f, 1),
    number("rot_horn", "Horn Depth", "%", 0, 100, 70, 0),
    number("rot_drum", "Drum Depth", "%", 0, 100, 60, 0),
    number("rot_spread", "Spread", "%", 0, 100, 80, 0),
    number("rot_bal", "Horn Balance", "%", -100, 100, 0, 0),
    number("rot_mix", "Rotary Mix", "%", 0, 100, 100, 0),
    toggle("fx_dl_on", "Delay On", 0),
    number("fx_dl_time", "Delay Time", "ms", 20, 1200, 380, 0, true),
    number("fx_dl_fb", "Delay Feedback", "%", 0, 90, 35, 0),
    number("fx_dl_mix", "Delay Mix", "%", 0, 100, 25, 0),
    toggle("fx_rv_on", "Reverb On", 0),
    choice("fx_rv_type", "Reverb Type", kReverbTypes, 1),
    number("fx_rv_size", "Reverb Size", "%", 0, 100, 60, 0),
    number("fx_rv_decay", "Reverb Decay", "s", 0.3f, 10, 2.5f, 1),
    number("fx_rv_mix", "Reverb Mix", "%", 0, 100, 25, 0),
    toggle("drive_on", "Drive On", 1),
    number("voicing", "Voicing", "%", 0, 100, 45, 0),
    number("clarity", "Clarity", "%", 0, 100, 50, 0),
    toggle("amp_on", "Amp On", 0),
    // Choices and defaults come from the instance's content scan.
    choice("amp_model", "Amp Model", {}, 0),
    choice("amp_cab", "Amp Cab", {}, 0),
    number("amp_in", "Amp Input", "dB", -12, 24, 0, 1),
    number("amp_out", "Amp Level", "dB", -24, 12, 0, 1),
}};

} // namespace

// The reference stays valid for the life of the program, and the table is initialized at compile
// time, so it can be read even while other static objects are being constructed.
const std::array<OrganParamSpec, kNumOrganParams>& organParamSpecs() noexcept {
    return kSpecs;
}

} // namespace organ
