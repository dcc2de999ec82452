/*
 * Renders an electric organ as a plug-in instrument: it declares the parameters and programs, and
 * turns MIDI and parameter values into stereo audio. Once per block, render() reads the
 * parameters, moves glideValues_ towards them and takes snapshots for the organ, rotary and
 * effects stages. It then works in sub-blocks cut at MIDI messages: tone, voicing and amp run in
 * place on monoBuffer_, and the rotary step spreads that to left and right. Gain, effects and
 * limiter follow over the whole block. prepare() has to run before the first render(), because the
 * glide, the filters and the amp fade all use renderRate_.
 */
#include "instrument/Brackenvale.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "amp/Finite.h"
#include "instrument/OrganParameters.h"
#include "instrument/OrganPrograms.h"
#include "organ/FloatMath.h"
#include "organ/ToneShaping.h"
#include "shell/PluginFolder.h"

namespace organ {

namespace {

constexpr std::uint32_t kUniqueId = 0x4256346Bu; // 'BV4k'
constexpr std::int32_t kVersion = 1600;

// The glided quantities, one slot each, named after their parameters. Slots
// before kFirstSwitchSlot hold a plain value; the switches from there on are
// read as 0 or 1, so that a program change fades their stage in or out.
// clang-format off
enum GlideSlot : int {
    // The nine drawbar slots must stay first to last without a gap: organSnapshot() reaches them
    // as kSlotDb16 + j.
    kSlotDb16, kSlotDb513, kSlotDb8, kSlotDb4, kSlotDb223, kSlotDb2, kSlotDb135, kSlotDb113, kSlotDb1,
    kSlotVolume, kSlotClick, kSlotLeak, kSlotDrift, kSlotTune, kSlotVibRate, kSlotDrive,
    kSlotEqLow, kSlotEqMid, kSlotEqHigh,
    kSlotRotSlow, kSlotRotFast, kSlotRotRamp,
    kSlotRotHorn, kSlotRotDrum, kSlotRotSpread, kSlotRotBal, kSlotRotMix,
    kSlotFxDlFb, kSlotFxDlMix, kSlotFxRvMix,
    kSlotDriveOn, kSlotFxDlOn, kSlotFxRvOn,
    kGlideSlotCount
};
// clang-format on
constexpr int kFirstSwitchSlot = kSlotDriveOn;
// The header sizes the glide arrays with its own constant, so a slot added here without changing
// that constant stops the build.
static_assert(kGlideSlotCount == Brackenvale::kGlideSlots);

// The parameter each slot glides, listed beside the slot's name.
struct GlideSource {
    GlideSlot slot;
    int param;
};
// clang-format off
constexpr std::array<GlideSource, kGlideSlotCount> kGlideParam = {{
    {kSlotDb16, param::kDb16}, {kSlotDb513, param::kDb513}, {kSlotDb8, param::kDb8},
    {kSlotDb4, param::kDb4}, {kSlotDb223, param::kDb223}, {kSlotDb2, param::kDb2},
    {kSlotDb135, param::kDb135}, {kSlotDb113, param::kDb113}, {kSlotDb1, param::kDb1},
    {kSlotVolume, param::kVolume}, {kSlotClick, param::kClick}, {kSlotLeak, param::kLeak},
    {kSlotDrift, param::kDrift}, {kSlotTune, param::kTune}, {kSlotVibRate, param::kVibRate},
    {kSlotDrive, param::kDrive},
    {kSlotEqLow, param::kEqLow}, {kSlotEqMid, param::kEqMid}, {kSlotEqHigh, param::kEqHigh},
    {kSlotRotSlow, param::kRotSlow}, {kSlotRotFast, param::kRotFast}, {kSlotRotRamp, param::kRotRamp},
    {kSlotRotHorn, param::kRotHorn}, {kSlotRotDrum, param::kRotDrum}, {kSlotRotSpread, param::kRotSpread},
    {kSlotRotBal, param::kRotBal}, {kSlotRotMix, param::kRotMix},
    {kSlotFxDlFb, param::kFxDlFb}, {kSlotFxDlMix, param::kFxDlMix}, {kSlotFxRvMix, param::kFxRvMix},
    {kSlotDriveOn, param::kDriveOn}, {kSlotFxDlOn, param::kFxDlOn}, {kSlotFxRvOn, param::kFxRvOn},
}};
// clang-format on

// Every entry sits at its own slot, so a name cannot read another slot's
// parameter and no slot is left out.
constexpr bool glideTableInSlotOrder() {
    for (int s = 0; s < kGlideSlotCount; ++s) {
        // If the table had too few rows, the missing ones would be zero-filled and carry slot 0,
        // which fails this test at any index but the first.
        if (kGlideParam[s].slot != s) return false;
    }
    return true;
}
static_assert(glideTableInSlotOrder());

// Float leaves the switch by break and shares the final return, so the function also yields a kind
// for a value outside the enumerators.
mpc::ParamKind shellKind(OrganParamKind kind) noexcept {
    switch (kind) {
    case OrganParamKind::Int:
        return mpc::ParamKind::Int;
    case OrganParamKind::Bool:
        return mpc::ParamKind::Bool;
    case OrganParamKind::Choice:
        return mpc::ParamKind::Choice;
    case OrganParamKind::Float:
        break;
    }
    return mpc::ParamKind::Float;
}

// Converts one table row to the shell's description. For a choice row only the id, name, texts and
// default are used; its default is the index of a text, hence the cast to an integer.
mpc::ParamInfo makeParam(const OrganParamSpec& row) {
    mpc::ParamInfo info;
    if (row.kind == OrganParamKind::Choice) {
        std::vector<std::string> texts(row.choices.begin(), row.choices.end());
        info = mpc::makeChoiceParam(row.id, row.name, std::move(texts),
                                    static_cast<std::int32_t>(row.defaultValue));
        return info;
    }
    info.kind = shellKind(row.kind);
    info.id = row.id;
    info.name = row.name;
    info.unit = row.unit;
    info.min = row.min;
    info.max = row.max;
    info.defaultValue = row.defaultValue;
    info.decimals = row.decimals;
    info.log = row.log;
    return info;
}

int roundToInt(float x) noexcept {
    // Values come back from a normalized float, so a choice of 3 may arrive as 2.9999; a bare cast
    // would turn that into 2.
    return static_cast<int>(mpc::roundHalfAway(x));
}

// Rotary speed zone of the modulation wheel, with hysteresis around the two
// borders so that a wheel resting near one does not flap between speeds.
// Zones are the "rot_speed" choices: 0 Slow, 1 Stop, 2 Fast; -1 none yet.
int modWheelZoneFor(int zone, int v) noexcept {
    // Example: from Slow, a wheel rising to 46 gives Stop. Falling back to 43 stays Stop, and only
    // 40 or less returns to Slow. Likewise Stop turns Fast at 88, but Fast falls back to Stop only
    // at 82. With no zone yet, the borders 42 and 84 lie between those pairs.
    switch (zone) {
    case 0:
        return v <= 45 ? 0 : (v <= 87 ? 1 : 2);
    case 1:
        return v <= 40 ? 0 : (v <= 87 ? 1 : 2);
    case 2:
        return v <= 40 ? 0 : (v <= 82 ? 1 : 2);
    default:
        return v <= 42 ? 0 : (v <= 84 ? 1 : 2);
    }
}

// "rot_speed" choice (Slow, Stop, Fast) to the rotary speaker's mode.
constexpr std::array<std::int32_t, 3> kSpeedMode = {1, 0, 2};

} // namespace

// Gathers what the amp stage needs from the plug-in's folder: where models and cabinets are looked
// for, and the skin file's path. Taking the folder as an argument keeps the lookup apart from the
// constructor, which also accepts a ready configuration.
amp::AmpStageConfig ampStageConfigFor(const std::string& pluginFolder) {
    mpc::folder::ContentFolders folders = mpc::folder::contentFoldersOf(pluginFolder);
    amp::AmpStageConfig config;
    config.modelFolders = std::move(folders.models);
    config.irFolders = std::move(folders.irs);
    config.skinFile = mpc::folder::skinFilePathOf(pluginFolder);
    return config;
}

Brackenvale::Brackenvale() : Brackenvale(ampStageConfigFor(mpc::pluginFolder())) {}

// amp_ is built before the body runs, which the body needs: the amp model and cabinet parameters
// take their choice lists and defaults from it.
Brackenvale::Brackenvale(amp::AmpStageConfig ampConfig) : amp_(std::move(ampConfig)) {
    name = "Brackenvale";
    vendor = "Volmark";
    uniqueId = kUniqueId;
    version = kVersion;
    isInstrument = true;
    numInputs = 0;
    numOutputs = 2;

    const auto& rows = organParamSpecs();
    // Parameters are added in index order, since the rest of the class addresses them by the
    // param:: constants; skipping or swapping one would shift all that follow.
    for (int i = 0; i < kNumOrganParams; ++i) {
        if (i == param::kAmpModel) {
            addParameter(mpc::makeChoiceParam(rows[i].id, rows[i].name, amp_.modelChoices(),
                                              amp_.defaultModelIndex()));
        } else if (i == param::kAmpCab) {
            addParameter(
                mpc::makeChoiceParam(rows[i].id, rows[i].name, amp_.irChoices(), amp_.defaultIrIndex()));
        } else {
            addParameter(makeParam(rows[i]));
        }
    }
    amp_.setSkinParameters(param::kAmpModel, param::kAmpCab);

    for (const auto& program : organProgramSpecs()) {
        std::vector<float> values(program.values.begin(), program.values.end());
        // The two amp entries are indices into lists that amp_ supplies at construction, so the
        // table's numbers are replaced by the defaults of those lists in each program.
        values[param::kAmpModel] = static_cast<float>(amp_.defaultModelIndex());
        values[param::kAmpCab] = static_cast<float>(amp_.defaultIrIndex());
        addProgram(program.name, std::move(values));
    }
}

Brackenvale::~Brackenvale() = default;

float Brackenvale::plain(int index) const noexcept {
    return getPlain(index);
}

int Brackenvale::plainRounded(int index) const noexcept {
    return roundToInt(plain(index));
}

// Stores a plain value and returns the normalized one, which modWheel() passes on to the host.
// Clamping happens on the normalized scale, and parameterChanged() receives the value converted
// back from it, so a request beyond the range is reported as the limit actually stored. The index
// is not checked here.
float Brackenvale::storePlain(int index, float plainValue) noexcept {
    const mpc::ParamInfo& info = params()[index];
    const float normalized = std::clamp(info.toNormalized(plainValue), 0.0f, 1.0f);
    storeNormalized(index, normalized);
    parameterChanged(index, info.toPlain(normalized));
    return normalized;
}

void Brackenvale::prepare(double sampleRate, std::int32_t /*maxBlockSize*/) {
    tone_.prepare(sampleRate);
    rotary_.prepare(sampleRate);
    effects_.prepare(sampleRate);
    limiter_.prepare(sampleRate);

    // Down while the amp stage is being set up. If amp_.prepare() were to throw, the flag would
    // stay false, and ampSection() and reset() would leave the stage alone.
    ampReady_ = false;
    // The amp stage works in sub-blocks, never in host blocks.
    amp_.prepare(kSubBlock, plainRounded(param::kAmpModel), 0, plainRounded(param::kAmpCab), sampleRate);
    ampReady_ = true;

    renderRate_ = sampleRate;
    // No zone yet, so the next wheel message sets the rotary speed wherever the wheel stands.
    modWheelZone_ = -1;
    expression_ = 1.0f;
    // The amp fade starts at its end point, so playback does not open with a fade in or out.
    ampFade_ = plain(param::kAmpOn) >= 0.5f ? 1.0f : 0.0f;
    // Makes the next block take the parameter values as they are instead of gliding from values of
    // an earlier run.
    glideValid_ = false;
    glideActive_ = false;
    // Forces designFilters() to compute again: the coefficients depend on the sample rate, so the
    // old ones would be wrong even if neither parameter had moved.
    lastVoicing_ = -1.0f;
    lastClarity_ = -1.0f;
}

// Clears the sounding state of the stages but leaves the parameters, the glide, the pitch bend and
// the expression as they are.
void Brackenvale::reset() {
    // Another program was selected: keep the sounding state, this block's
    // render glides from it.
    if (glideValid_ && renderProgram() != glideProgram_) return;

    tone_.reset();
    voicingFilter_.reset();
    clarityPeak_.reset();
    clarityShelf_.reset();
    if (ampReady_) amp_.reset();
    rotary_.reset();
    effects_.reset();
    limiter_.reset();
}

// Targets are read afresh for each block, so a parameter moved during a glide changes the
// destination without restarting the clock.
void Brackenvale::readGlideTargets(std::array<float, kGlideSlots>& targets) const noexcept {
    for (int s = 0; s < kFirstSwitchSlot; ++s)
        targets[s] = plain(kGlideParam[s].param);
    for (int s = kFirstSwitchSlot; s < kGlideSlots; ++s)
        targets[s] = plain(kGlideParam[s].param) >= 0.5f ? 1.0f : 0.0f;
}

// Decides whether the glided values jump, glide or hold for this block. Outside a glide they
// follow the parameters at once; only a change of program starts a glide.
void Brackenvale::advanceGlide(const std::array<float, kGlideSlots>& targets, int frames) noexcept {
    const std::int32_t program = renderProgram();
    bool advance = false;
    if (!glideValid_) {
        glideValues_ = targets;
        glideProgram_ = program;
        glideValid_ = true;
        glideActive_ = false;
    } else if (program != glideProgram_) {
        glideProgram_ = program;
        // The glide starts from the values now in use, not from the old program's settings, so
        // choosing a third program halfway through causes no jump.
        glideStart_ = glideValues_;
        glideElapsed_ = 0;
        glideActive_ = true;
        advance = true;
    } else if (glideActive_) {
        advance = true;
    } else if (currentProgram.load(std::memory_order_relaxed) == program) {
        glideValues_ = targets;
    }
    // Otherwise a host thread is writing another program's values: the glided
    // values hold until the block that takes the selection glides from them.
    if (!advance) return;

    // This block's frames are counted before the values are computed, so the block that takes the
    // new program already moves a little.
    glideElapsed_ += frames;
    // The division by the sample rate makes every glide last one second, whatever the block size.
    const float t = std::min(static_cast<float>(glideElapsed_) / static_cast<float>(renderRate_), 1.0f);
    // Smooth curve from 0 to 1, flat at both ends. Example at 48000 Hz: after 12000 frames t is
    // 0.25 and k is 0.0625 * 2.5 = 0.156.
    const float k = t * t * (3.0f - 2.0f * t);
    for (int s = 0; s < kGlideSlots; ++s)
        glideValues_[s] = glideStart_[s] + (targets[s] - glideStart_[s]) * k;
    // From the next block on the targets are copied directly, which also removes any rounding left
    // by the interpolation.
    if (t >= 1.0f) glideActive_ = false;
}

// Taken once per block, before the MIDI of that block is applied, so a pitch bend or drawbar
// message is heard from the next block on.
OrganParams Brackenvale::organSnapshot() const noexcept {
    const auto& g = glideValues_;
    OrganParams organ;
    for (int j = 0; j < kNumDrawbars; ++j)
        organ.drawbars[j] = g[kSlotDb16 + j];
    organ.wheelSet = plainRounded(param::kWheelSet);
    organ.click = g[kSlotClick] * 0.01f;
    organ.leakage = g[kSlotLeak] * 0.01f;
    organ.drift = g[kSlotDrift] * 0.01f;
    organ.tuneCents = g[kSlotTune];
    // pitchBend_ runs from -1 to 1, so the full range is 200 cents, two semitones, either way.
    organ.bendCents = pitchBend_ * 200.0f;
    organ.vibratoOn = plain(param::kVibOn) >= 0.5f;
    organ.vibratoType = plainRounded(param::kVibType);
    organ.vibratoRate = g[kSlotVibRate];
    organ.percussionOn = plain(param::kPercOn) >= 0.5f;
    organ.percussionHarmonic = plainRounded(param::kPercHarm);
    organ.percussionDecay = plainRounded(param::kPercDecay);
    organ.percussionNormal = plainRounded(param::kPercVol) == 1;
    // The gliding switch scales the amount: a drive of 50 with the switch halfway gives 0.5 * 0.5
    // = 0.25.
    organ.drive = g[kSlotDrive] * 0.01f * g[kSlotDriveOn];
    return organ;
}

RotaryParams Brackenvale::rotarySnapshot() const noexcept {
    const auto& g = glideValues_;
    RotaryParams rot;
    // The clamp keeps the index inside the three-entry table. The speaker numbers its modes
    // differently from the choices: Slow becomes 1, Stop 0 and Fast 2.
    rot.speedMode = kSpeedMode[std::clamp(plainRounded(param::kRotSpeed), 0, 2)];
    rot.slowRate = g[kSlotRotSlow];
    rot.fastRate = g[kSlotRotFast];
    rot.rampTime = g[kSlotRotRamp];
    rot.hornDepth = g[kSlotRotHorn] * 0.01f;
    rot.drumDepth = g[kSlotRotDrum] * 0.01f;
    rot.spread = g[kSlotRotSpread] * 0.01f;
    rot.hornBalance = g[kSlotRotBal] * 0.01f;
    rot.mix = g[kSlotRotMix] * 0.01f;
    return rot;
}

// Combines glided values, fixed settings and values read straight from the parameters. Delay time
// and reverb type, size and decay have no glide slot, so they switch at once on a program change.
EffectsParams Brackenvale::effectsSnapshot() const noexcept {
    const auto& g = glideValues_;
    EffectsParams fx;
    fx.eqLowFreq = 180.0f;
    fx.eqLowGainDb = g[kSlotEqLow];
    fx.eqMidFreq = 900.0f;
    fx.eqMidQ = 0.8f;
    fx.eqMidGainDb = g[kSlotEqMid];
    fx.eqHighFreq = 4500.0f;
    fx.eqHighGainDb = g[kSlotEqHigh];
    // The delay stays on until its fading switch has all but reached 0, while delayMix shrinks
    // with it. Testing the parameter itself would cut the sound off at the start of the fade.
    fx.delayOn = g[kSlotFxDlOn] > 0.001f;
    fx.delayTimeMs = plain(param::kFxDlTime);
    fx.delayLowCutHz = 100.0f;
    fx.delayPingPong = 0.5f;
    fx.delayFeedback = g[kSlotFxDlFb] * 0.01f;
    fx.delayHighCutHz = 8000.0f;
    fx.delayMix = g[kSlotFxDlMix] * 0.01f * g[kSlotFxDlOn];
    fx.reverbOn = g[kSlotFxRvOn] > 0.001f;
    fx.reverbType = plainRounded(param::kFxRvType);
    fx.reverbSize = plain(param::kFxRvSize) * 0.01f;
    fx.reverbDecay = plain(param::kFxRvDecay);
    fx.reverbPreDelayMs = 15.0f;
    fx.reverbDampingHz = 6000.0f;
    fx.reverbShimmer = 0.5f;
    fx.reverbMix = g[kSlotFxRvMix] * 0.01f * g[kSlotFxRvOn];
    return fx;
}

void Brackenvale::designFilters() noexcept {
    const float fs = static_cast<float>(renderRate_);
    const float voicing = plain(param::kVoicing) * 0.01f;
    // Compares with the value last designed for, not the last one seen, so slow movement in tiny
    // steps still adds up to a redesign. The threshold equals 0.01 on the parameter's own scale.
    if (std::fabs(voicing - lastVoicing_) >= 0.0001f) {
        lastVoicing_ = voicing;
        designVoicing(voicingFilter_, voicing, fs);
    }
    const float clarity = plain(param::kClarity) * 0.01f;
    if (std::fabs(clarity - lastClarity_) >= 0.0001f) {
        lastClarity_ = clarity;
        designClarity(clarityPeak_, clarityShelf_, clarity, fs);
    }
}

void Brackenvale::render(const mpc::ProcessContext& context) {
    const int frames = context.numFrames;
    float* left = context.outputs[0];
    float* right = context.outputs[1];
    // A block longer than kMaxBlock is answered with silence, before the glide or any stage has
    // moved.
    if (frames > kMaxBlock) {
        std::fill_n(left, frames, 0.0f);
        std::fill_n(right, frames, 0.0f);
        return;
    }
    if (frames < 1) return;

    std::array<float, kGlideSlots> targets;
    readGlideTargets(targets);
    // Has to come before the snapshots and the volume, which read glideValues_.
    advanceGlide(targets, frames);
    const OrganParams organ = organSnapshot();
    const RotaryParams rot = rotarySnapshot();
    const bool rotaryOn = plain(param::kRotOn) >= 0.5f;
    const EffectsParams fx = effectsSnapshot();

    // Block set-up: filter coefficients, the amp section's target and gains,
    // the volume.
    designFilters();
    const float ampTarget = plain(param::kAmpOn) >= 0.5f ? 1.0f : 0.0f;
    // Decibels to a linear factor: 0 dB gives 1, 20 dB gives 10 and -20 dB gives 0.1.
    const float ampInGain = std::pow(10.0f, plain(param::kAmpIn) / 20.0f);
    const float ampOutGain = std::pow(10.0f, plain(param::kAmpOut) / 20.0f);
    const float volume = glideValues_[kSlotVolume] * 0.01f;
    // Square law for a finer hold on low levels: a volume of 100 gives a gain of 5, and 50 gives
    // 0.25 * 5 = 1.25.
    const float volumeGain = volume * volume * 5.0f;

    // Sub-blocks, each cut where the next MIDI message falls.
    int next = 0;
    for (int pos = 0; pos < frames;) {
        const int n = startSubBlock(context, pos, next);
        tone_.render(monoBuffer_.data(), n, organ);
        voicingAndClarity(n);
        ampSection(n, ampTarget, ampInGain, ampOutGain);
        rotaryRouting(left + pos, right + pos, n, rotaryOn, rot);
        pos += n;
    }

    outputStage(left, right, frames, volumeGain, fx);
}

// Applies the messages due at or before pos, then returns how many frames can be rendered until
// the next one. With messages at frames 0 and 10, the call at pos 0 applies the first and returns
// at most 10. The messages must be in time order, because the scan stops at the first one still
// ahead. That one lies beyond pos, so the result is at least 1 and render()'s loop moves on.
int Brackenvale::startSubBlock(const mpc::ProcessContext& context, int pos, int& next) noexcept {
    int n = std::min(kSubBlock, context.numFrames - pos);
    while (next < context.numMidi) {
        const mpc::MidiMessage& m = context.midi[next];
        if (m.deltaFrames > pos) {
            n = std::min(n, m.deltaFrames - pos);
            break;
        }
        applyMidi(m);
        ++next;
    }
    return n;
}

void Brackenvale::voicingAndClarity(int frames) noexcept {
    for (int i = 0; i < frames; ++i)
        monoBuffer_[i] = flushTiny(voicingFilter_.process(monoBuffer_[i]));
    // The peak feeds the shelf sample by sample, on a buffer the voicing filter has already gone
    // through.
    for (int i = 0; i < frames; ++i)
        monoBuffer_[i] = flushTiny(clarityShelf_.process(clarityPeak_.process(monoBuffer_[i])));
}

// The step from mono to stereo. With the rotary off both sides get the same signal, and rotary_ is
// not advanced until it is switched on again.
void Brackenvale::rotaryRouting(float* left, float* right, int frames, bool rotaryOn,
                                const RotaryParams& rot) noexcept {
    if (rotaryOn) {
        rotary_.process(monoBuffer_.data(), left, right, frames, rot);
    } else {
        std::copy_n(monoBuffer_.data(), frames, left);
        std::copy_n(monoBuffer_.data(), frames, right);
    }
}

void Brackenvale::outputStage(float* left, float* right, int frames, float volumeGain,
                              const EffectsParams& fx) noexcept {
    // Expression is read here, so the last controller 11 of the block sets the
    // gain of the whole block.
    const float gain = volumeGain * expression_;
    // The gain goes in ahead of the effects, so a later volume change does not rescale echoes and
    // reverb already sounding.
    for (int i = 0; i < frames; ++i) {
        left[i] *= gain;
        right[i] *= gain;
    }
    effects_.process(left, right, frames, fx);
    // Checked after the effects, so that trouble from any earlier stage is caught, and before the
    // limiter, so that its state does not take in an infinity or NaN. One bad sample on either
    // side silences the block on both.
    if (!amp::allFinite(left, frames) || !amp::allFinite(right, frames))
        discardNonFiniteBlock(left, right, frames);
    limiter_.process(left, right, frames);
}

void Brackenvale::discardNonFiniteBlock(float* left, float* right, int frames) noexcept {
    std::fill_n(left, frames, 0.0f);
    std::fill_n(right, frames, 0.0f);
    // Filters and effects with memory would feed a stored NaN into every later block, so silencing
    // this one alone would not bring the sound back.
    voicingFilter_.reset();
    clarityPeak_.reset();
    clarityShelf_.reset();
    rotary_.reset();
    effects_.reset();
    limiter_.reset();
}

// Blends the amp into the mono signal according to ampFade_. Once the amp is off and faded out, it
// costs nothing and the buffer passes unchanged.
void Brackenvale::ampSection(int frames, float ampTarget, float ampInGain, float ampOutGain) noexcept {
    if (ampTarget == 0.0f && ampFade_ == 0.0f) return; // off and faded out
    // Exponential approach with a time constant of 20 ms. Because the step depends on the frame
    // count, uneven sub-blocks do not alter the speed: at 48000 Hz, 960 frames cover about 63 % of
    // the way however they are cut.
    ampFade_ += (ampTarget - ampFade_) *
                (1.0f - std::exp(-static_cast<float>(frames) / (0.02f * static_cast<float>(renderRate_))));
    // The approach alone would not land on 0, so a small remainder is dropped and later calls can
    // leave at the first test.
    if (ampTarget == 0.0f && ampFade_ < 0.001f) {
        ampFade_ = 0.0f;
        return;
    }
    if (!ampReady_) return;

    // Large enough because startSubBlock() limits a sub-block to kSubBlock frames.
    std::array<float, kSubBlock> dry;
    std::array<float, kSubBlock> wet;
    for (int i = 0; i < frames; ++i) {
        dry[i] = monoBuffer_[i];
        wet[i] = monoBuffer_[i] * ampInGain;
    }
    // The indices are read at every sub-block, so a model or cabinet change
    // reaches the stage while it plays.
    amp_.process(wet.data(), frames, plainRounded(param::kAmpModel), 0, plainRounded(param::kAmpCab), true);
    const float outScale = ampOutGain * 0.18f;
    for (int i = 0; i < frames; ++i) {
        const float y = ampSoftKnee(wet[i] * outScale);
        // Crossfade: at a fade of 0.25 the result is three quarters dry and one quarter amp. The
        // input gain touches only the wet copy, so the dry share keeps its level.
        monoBuffer_[i] = dry[i] + (y - dry[i]) * ampFade_;
    }
}

// Acts on one message. The channel bits are masked off, so all channels play the same organ.
void Brackenvale::applyMidi(const mpc::MidiMessage& m) noexcept {
    if (m.length < 2) return;
    const int type = m.status & 0xF0;
    const int data1 = m.data1;
    // A missing third byte counts as 0, so a two-byte note-on ends the note.
    const int data2 = m.length >= 3 ? m.data2 : 0;
    switch (type) {
    case 0x90:
        if (data1 >= 128) return;
        // By MIDI convention a note-on with velocity 0 is a note-off. Other velocities are not
        // passed on, so touch does not affect the tone.
        if (data2 != 0)
            tone_.noteOn(data1);
        else
            tone_.noteOff(data1);
        return;
    case 0x80:
        if (data1 < 128) tone_.noteOff(data1);
        return;
    case 0xE0:
        // Without the high byte the formula would read as a bend almost fully down, so the message
        // is dropped.
        if (m.length < 3) return;
        // Joins two 7-bit halves around the centre 8192: bytes 0 and 64 give 0, and 127 and 127
        // give 16383 / 8192 - 1, just under 1. The clamp covers bytes above 127.
        pitchBend_ = std::clamp((static_cast<float>(data2 * 128 + data1) / 8192.0f) - 1.0f, -1.0f, 1.0f);
        return;
    case 0xB0:
        break;
    default:
        return;
    }
    switch (data1) {
    case 1:
        modWheel(data2);
        return;
    case 11: {
        // Expression is a gain of 0..1; a data byte above 127 is not MIDI
        // and must not turn it into a boost.
        const float x = static_cast<float>(std::min(data2, 127)) / 127.0f;
        // The curve keeps 0 and 1 in place and lowers the middle: controller value 64 gives about
        // 0.33.
        expression_ = std::pow(x, 1.6f);
        return;
    }
    case 64:
        tone_.setSustain(data2 > 63);
        return;
    case 120:
    case 123:
        tone_.allNotesOff();
        return;
    case 121:
        pitchBend_ = 0.0f;
        return;
    default:
        break;
    }
    // Controllers 12 to 20 map onto the nine drawbars in order, which relies on their parameter
    // indices being consecutive.
    if (data1 >= 12 && data1 <= 20) {
        // The host is not told: drawbar controllers move fast and often.
        const float position = std::floor(static_cast<float>(data2) * 8.0f / 127.0f + 0.5f);
        // The position is a whole step from 0 to 8: 7 gives 0, 8 gives 1, 64 gives 4 and 127 gives
        // 8. Larger bytes are held to the parameter's range by storePlain().
        storePlain(param::kDb16 + (data1 - 12), position);
    }
}

void Brackenvale::modWheel(int value) noexcept {
    const int zone = modWheelZoneFor(modWheelZone_, value);
    // Movement within a zone does nothing, so a speed chosen elsewhere stands until the wheel
    // crosses a border.
    if (zone == modWheelZone_) return;
    modWheelZone_ = zone;
    const float normalized = storePlain(param::kRotSpeed, static_cast<float>(zone));
    automate(param::kRotSpeed, normalized); // a no-op until the host is bound
}

// Writes the file names behind the two amp indices as "M=model", newline, "C=cabinet", newline. An
// index alone could mean another file once the folder contents change.
void Brackenvale::saveExtraState(std::vector<std::uint8_t>& out) {
    const std::string model = amp_.modelFileName(plainRounded(param::kAmpModel));
    const std::string cabinet = amp_.irFileName(plainRounded(param::kAmpCab));
    auto append = [&out](std::string_view text) { out.insert(out.end(), text.begin(), text.end()); };
    append("M=");
    append(model);
    append("\n");
    append("C=");
    append(cabinet);
    append("\n");
}

// Reads back the text written by saveExtraState(). Null data, a missing "M=" or a missing "C="
// line leaves the parameters untouched.
void Brackenvale::loadExtraState(const std::uint8_t* data, std::size_t size) {
    if (data == nullptr) return;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (!text.starts_with("M=")) return;
    // The search starts right after "M=", so an empty model name is still accepted. Example: in
    // "M=x\nC=y\n" the separator is at 3, the model is the one character at 2, and the cabinet
    // starts at 6.
    const std::size_t separator = text.find("\nC=", 2);
    if (separator == std::string_view::npos) return;
    const std::string_view model = text.substr(2, separator - 2);
    std::string_view cabinet = text.substr(separator + 3);
    // Removes the closing newline, which would otherwise be part of the name and spoil the lookup.
    while (!cabinet.empty() && (cabinet.back() == '\n' || cabinet.back() == '\r'))
        cabinet.remove_suffix(1);

    // A name that is no longer listed leaves the value the chunk's entry gave.
    const int modelIndex = amp_.modelIndexOfName(model);
    const int cabinetIndex = amp_.irIndexOfName(cabinet);
    // The two names are applied independently, so one that is not found does not hold back the
    // other.
    if (modelIndex >= 0 && numParameters() > param::kAmpModel)
        storePlain(param::kAmpModel, static_cast<float>(modelIndex));
    if (cabinetIndex >= 0 && numParameters() > param::kAmpCab)
        storePlain(param::kAmpCab, static_cast<float>(cabinetIndex));
}

} // namespace organ
