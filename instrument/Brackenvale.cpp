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
#include "organ/ToneShaping.h"
#include "shell/PluginFolder.h"

namespace organ {

namespace {

constexpr std::uint32_t kUniqueId = 0x4256346Bu; // 'BV4k'
constexpr std::int32_t kVersion = 1600;

// Parameter index of each glided slot; slots 30..32 are switches read as 0/1.
constexpr std::array<int, Brackenvale::kGlideSlots> kGlideParam = {
    param::kDb16,      param::kDb513,   param::kDb8,     param::kDb4,     param::kDb223,   param::kDb2,
    param::kDb135,     param::kDb113,   param::kDb1,     param::kVolume,  param::kClick,   param::kLeak,
    param::kDrift,     param::kTune,    param::kVibRate, param::kDrive,   param::kEqLow,   param::kEqMid,
    param::kEqHigh,    param::kRotSlow, param::kRotFast, param::kRotRamp, param::kRotHorn, param::kRotDrum,
    param::kRotSpread, param::kRotBal,  param::kRotMix,  param::kFxDlFb,  param::kFxDlMix, param::kFxRvMix,
    param::kDriveOn,   param::kFxDlOn,  param::kFxRvOn,
};
constexpr int kFirstSwitchSlot = 30;
constexpr int kSlotVolume = 9;
constexpr int kSlotDriveOn = 30;
constexpr int kSlotDelayOn = 31;
constexpr int kSlotReverbOn = 32;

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
    return static_cast<int>(mpc::roundHalfAway(x));
}

// Rotary speed zone of the modulation wheel, with hysteresis around the two
// borders so that a wheel resting near one does not flap between speeds.
// Zones are the "rot_speed" choices: 0 Slow, 1 Stop, 2 Fast; -1 none yet.
int modWheelZoneFor(int zone, int v) noexcept {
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

amp::AmpStageConfig ampStageConfigFor(const std::string& pluginFolder) {
    mpc::folder::ContentFolders folders = mpc::folder::contentFoldersOf(pluginFolder);
    amp::AmpStageConfig config;
    config.modelFolders = std::move(folders.models);
    config.irFolders = std::move(folders.irs);
    config.skinFile = mpc::folder::skinFilePathOf(pluginFolder);
    return config;
}

Brackenvale::Brackenvale() : Brackenvale(ampStageConfigFor(mpc::pluginFolder())) {}

Brackenvale::Brackenvale(amp::AmpStageConfig ampConfig) : amp(std::move(ampConfig)) {
    name = "Brackenvale";
    vendor = "Volmark";
    uniqueId = kUniqueId;
    version = kVersion;
    isInstrument = true;
    numInputs = 0;
    numOutputs = 2;

    const auto& rows = organParamSpecs();
    for (int i = 0; i < kNumOrganParams; ++i) {
        if (i == param::kAmpModel) {
            addParameter(
                mpc::makeChoiceParam(rows[i].id, rows[i].name, amp.modelChoices(), amp.defaultModelIndex()));
        } else if (i == param::kAmpCab) {
            addParameter(
                mpc::makeChoiceParam(rows[i].id, rows[i].name, amp.irChoices(), amp.defaultIrIndex()));
        } else {
            addParameter(makeParam(rows[i]));
        }
    }
    amp.setSkinParameters(param::kAmpModel, param::kAmpCab);

    for (const auto& program : organProgramSpecs()) {
        std::vector<float> values(program.values.begin(), program.values.end());
        values[param::kAmpModel] = static_cast<float>(amp.defaultModelIndex());
        values[param::kAmpCab] = static_cast<float>(amp.defaultIrIndex());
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

float Brackenvale::storePlain(int index, float plainValue) noexcept {
    const mpc::ParamInfo& info = params()[index];
    const float normalized = std::clamp(info.toNormalized(plainValue), 0.0f, 1.0f);
    storeNormalized(index, normalized);
    parameterChanged(index, info.toPlain(normalized));
    return normalized;
}

void Brackenvale::prepare(double sampleRate, std::int32_t /*maxBlockSize*/) {
    tone.prepare(sampleRate);
    rotary.prepare(sampleRate);
    effects.prepare(sampleRate);
    limiter.prepare(sampleRate);

    ampReady = false;
    // The amp stage works in sub-blocks, never in host blocks.
    amp.prepare(kSubBlock, plainRounded(param::kAmpModel), 0, plainRounded(param::kAmpCab), sampleRate);
    ampReady = true;

    renderRate = sampleRate;
    modWheelZone = -1;
    expression = 1.0f;
    ampFade = plain(param::kAmpOn) >= 0.5f ? 1.0f : 0.0f;
    glideValid = false;
    glideActive = false;
    lastVoicing = -1.0f;
    lastClarity = -1.0f;
}

void Brackenvale::reset() {
    // Another program was selected: keep the sounding state, this block's
    // render glides from it.
    if (glideValid && renderProgram() != glideProgram) return;

    tone.reset();
    voicingFilter.reset();
    clarityPeak.reset();
    clarityShelf.reset();
    if (ampReady) amp.reset();
    rotary.reset();
    effects.reset();
    limiter.reset();
}

void Brackenvale::readGlideTargets(std::array<float, kGlideSlots>& targets) const noexcept {
    for (int s = 0; s < kFirstSwitchSlot; ++s)
        targets[s] = plain(kGlideParam[s]);
    for (int s = kFirstSwitchSlot; s < kGlideSlots; ++s)
        targets[s] = plain(kGlideParam[s]) >= 0.5f ? 1.0f : 0.0f;
}

void Brackenvale::advanceGlide(const std::array<float, kGlideSlots>& targets, int frames) noexcept {
    const std::int32_t program = renderProgram();
    bool advance = false;
    if (!glideValid) {
        glideValues = targets;
        glideProgram = program;
        glideValid = true;
        glideActive = false;
    } else if (program != glideProgram) {
        glideProgram = program;
        glideStart = glideValues;
        glideElapsed = 0;
        glideActive = true;
        advance = true;
    } else if (glideActive) {
        advance = true;
    } else if (currentProgram.load(std::memory_order_relaxed) == program) {
        glideValues = targets;
    }
    // Otherwise a host thread is writing another program's values: the glided
    // values hold until the block that takes the selection glides from them.
    if (!advance) return;

    glideElapsed += frames;
    const float t = std::min(static_cast<float>(glideElapsed) / static_cast<float>(renderRate), 1.0f);
    const float k = t * t * (3.0f - 2.0f * t);
    for (int s = 0; s < kGlideSlots; ++s)
        glideValues[s] = glideStart[s] + (targets[s] - glideStart[s]) * k;
    if (t >= 1.0f) glideActive = false;
}

void Brackenvale::render(const mpc::ProcessContext& context) {
    const int frames = context.numFrames;
    float* left = context.outputs[0];
    float* right = context.outputs[1];
    if (frames > kMaxBlock) {
        std::fill_n(left, frames, 0.0f);
        std::fill_n(right, frames, 0.0f);
        return;
    }
    if (frames < 1) return;

    std::array<float, kGlideSlots> targets;
    readGlideTargets(targets);
    advanceGlide(targets, frames);
    const auto& g = glideValues;

    OrganParams organ;
    for (int j = 0; j < kNumDrawbars; ++j)
        organ.drawbars[j] = g[j];
    organ.wheelSet = plainRounded(param::kWheelSet);
    organ.click = g[10] * 0.01f;
    organ.leakage = g[11] * 0.01f;
    organ.drift = g[12] * 0.01f;
    organ.tuneCents = g[13];
    organ.bendCents = pitchBend * 200.0f;
    organ.vibratoOn = plain(param::kVibOn) >= 0.5f;
    organ.vibratoType = plainRounded(param::kVibType);
    organ.vibratoRate = g[14];
    organ.percussionOn = plain(param::kPercOn) >= 0.5f;
    organ.percussionHarmonic = plainRounded(param::kPercHarm);
    organ.percussionDecay = plainRounded(param::kPercDecay);
    organ.percussionNormal = plainRounded(param::kPercVol) == 1;
    organ.drive = g[15] * 0.01f * g[kSlotDriveOn];

    RotaryParams rot;
    rot.speedMode = kSpeedMode[std::clamp(plainRounded(param::kRotSpeed), 0, 2)];
    rot.slowRate = g[19];
    rot.fastRate = g[20];
    rot.rampTime = g[21];
    rot.hornDepth = g[22] * 0.01f;
    rot.drumDepth = g[23] * 0.01f;
    rot.spread = g[24] * 0.01f;
    rot.hornBalance = g[25] * 0.01f;
    rot.mix = g[26] * 0.01f;
    const bool rotaryOn = plain(param::kRotOn) >= 0.5f;

    EffectsParams fx;
    fx.eqLowFreq = 180.0f;
    fx.eqLowGainDb = g[16];
    fx.eqMidFreq = 900.0f;
    fx.eqMidQ = 0.8f;
    fx.eqMidGainDb = g[17];
    fx.eqHighFreq = 4500.0f;
    fx.eqHighGainDb = g[18];
    fx.delayOn = g[kSlotDelayOn] > 0.001f;
    fx.delayTimeMs = plain(param::kFxDlTime);
    fx.delayLowCutHz = 100.0f;
    fx.delayPingPong = 0.5f;
    fx.delayFeedback = g[27] * 0.01f;
    fx.delayHighCutHz = 8000.0f;
    fx.delayMix = g[28] * 0.01f * g[kSlotDelayOn];
    fx.reverbOn = g[kSlotReverbOn] > 0.001f;
    fx.reverbType = plainRounded(param::kFxRvType);
    fx.reverbSize = plain(param::kFxRvSize) * 0.01f;
    fx.reverbDecay = plain(param::kFxRvDecay);
    fx.reverbPreDelayMs = 15.0f;
    fx.reverbDampingHz = 6000.0f;
    fx.reverbShimmer = 0.5f;
    fx.reverbMix = g[29] * 0.01f * g[kSlotReverbOn];

    // Block set-up: filter coefficients only when their control has moved.
    const float fs = static_cast<float>(renderRate);
    const float voicing = plain(param::kVoicing) * 0.01f;
    if (std::fabs(voicing - lastVoicing) >= 0.0001f) {
        lastVoicing = voicing;
        designVoicing(voicingFilter, voicing, fs);
    }
    const float clarity = plain(param::kClarity) * 0.01f;
    if (std::fabs(clarity - lastClarity) >= 0.0001f) {
        lastClarity = clarity;
        designClarity(clarityPeak, clarityShelf, clarity, fs);
    }
    const float ampTarget = plain(param::kAmpOn) >= 0.5f ? 1.0f : 0.0f;
    const float ampInGain = std::pow(10.0f, plain(param::kAmpIn) / 20.0f);
    const float ampOutGain = std::pow(10.0f, plain(param::kAmpOut) / 20.0f);
    const float volume = g[kSlotVolume] * 0.01f;
    const float volumeGain = volume * volume * 5.0f;

    int pos = 0;
    int next = 0;
    while (pos < frames) {
        int n = std::min(kSubBlock, frames - pos);
        while (next < context.numMidi) {
            const mpc::MidiMessage& m = context.midi[next];
            if (m.deltaFrames > pos) {
                n = std::min(n, m.deltaFrames - pos);
                break;
            }
            applyMidi(m);
            ++next;
        }

        tone.render(monoBuffer.data(), n, organ);
        for (int i = 0; i < n; ++i)
            monoBuffer[i] = flushTiny(voicingFilter.process(monoBuffer[i]));
        for (int i = 0; i < n; ++i)
            monoBuffer[i] = flushTiny(clarityShelf.process(clarityPeak.process(monoBuffer[i])));
        ampSection(n, ampTarget, ampInGain, ampOutGain);

        if (rotaryOn) {
            rotary.process(monoBuffer.data(), left + pos, right + pos, n, rot);
        } else {
            std::copy_n(monoBuffer.data(), n, left + pos);
            std::copy_n(monoBuffer.data(), n, right + pos);
        }
        pos += n;
    }

    // Expression is read here, so the last controller 11 of the block sets the
    // gain of the whole block.
    const float gain = volumeGain * expression;
    for (int i = 0; i < frames; ++i) {
        left[i] *= gain;
        right[i] *= gain;
    }
    effects.process(left, right, frames, fx);
    if (!amp::allFinite(left, frames) || !amp::allFinite(right, frames))
        discardNonFiniteBlock(left, right, frames);
    limiter.process(left, right, frames);
}

void Brackenvale::discardNonFiniteBlock(float* left, float* right, int frames) noexcept {
    std::fill_n(left, frames, 0.0f);
    std::fill_n(right, frames, 0.0f);
    voicingFilter.reset();
    clarityPeak.reset();
    clarityShelf.reset();
    rotary.reset();
    effects.reset();
    limiter.reset();
}

void Brackenvale::ampSection(int frames, float ampTarget, float ampInGain, float ampOutGain) noexcept {
    if (ampTarget == 0.0f && ampFade == 0.0f) return; // off and faded out
    ampFade += (ampTarget - ampFade) *
               (1.0f - std::exp(-static_cast<float>(frames) / (0.02f * static_cast<float>(renderRate))));
    if (ampTarget == 0.0f && ampFade < 0.001f) {
        ampFade = 0.0f;
        return;
    }
    if (!ampReady) return;

    std::array<float, kSubBlock> dry;
    std::array<float, kSubBlock> wet;
    for (int i = 0; i < frames; ++i) {
        dry[i] = monoBuffer[i];
        wet[i] = monoBuffer[i] * ampInGain;
    }
    // The indices are read at every sub-block, so a model or cabinet change
    // reaches the stage while it plays.
    amp.process(wet.data(), frames, plainRounded(param::kAmpModel), 0, plainRounded(param::kAmpCab), true);
    const float outScale = ampOutGain * 0.18f;
    for (int i = 0; i < frames; ++i) {
        const float y = ampSoftKnee(wet[i] * outScale);
        monoBuffer[i] = dry[i] + (y - dry[i]) * ampFade;
    }
}

void Brackenvale::applyMidi(const mpc::MidiMessage& m) noexcept {
    if (m.length < 2) return;
    const int type = m.status & 0xF0;
    const int data1 = m.data1;
    const int data2 = m.length >= 3 ? m.data2 : 0;
    switch (type) {
    case 0x90:
        if (data1 >= 128) return;
        if (data2 != 0)
            tone.noteOn(data1);
        else
            tone.noteOff(data1);
        return;
    case 0x80:
        if (data1 < 128) tone.noteOff(data1);
        return;
    case 0xE0:
        if (m.length < 3) return;
        pitchBend = std::clamp((static_cast<float>(data2 * 128 + data1) / 8192.0f) - 1.0f, -1.0f, 1.0f);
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
        expression = std::pow(x, 1.6f);
        return;
    }
    case 64:
        tone.setSustain(data2 > 63);
        return;
    case 120:
    case 123:
        tone.allNotesOff();
        return;
    case 121:
        pitchBend = 0.0f;
        return;
    default:
        break;
    }
    if (data1 >= 12 && data1 <= 20) {
        // The host is not told: drawbar controllers move fast and often.
        const float position = std::floor(static_cast<float>(data2) * 8.0f / 127.0f + 0.5f);
        storePlain(param::kDb16 + (data1 - 12), position);
    }
}

void Brackenvale::modWheel(int value) noexcept {
    const int zone = modWheelZoneFor(modWheelZone, value);
    if (zone == modWheelZone) return;
    modWheelZone = zone;
    const float normalized = storePlain(param::kRotSpeed, static_cast<float>(zone));
    automate(param::kRotSpeed, normalized); // a no-op until the host is bound
}

void Brackenvale::saveExtraState(std::vector<std::uint8_t>& out) {
    const std::string model = amp.modelFileName(plainRounded(param::kAmpModel));
    const std::string cabinet = amp.irFileName(plainRounded(param::kAmpCab));
    auto append = [&out](std::string_view text) { out.insert(out.end(), text.begin(), text.end()); };
    append("M=");
    append(model);
    append("\n");
    append("C=");
    append(cabinet);
    append("\n");
}

void Brackenvale::loadExtraState(const std::uint8_t* data, std::size_t size) {
    if (data == nullptr) return;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (!text.starts_with("M=")) return;
    const std::size_t separator = text.find("\nC=", 2);
    if (separator == std::string_view::npos) return;
    const std::string_view model = text.substr(2, separator - 2);
    std::string_view cabinet = text.substr(separator + 3);
    while (!cabinet.empty() && (cabinet.back() == '\n' || cabinet.back() == '\r'))
        cabinet.remove_suffix(1);

    // A name that is no longer listed leaves the value the chunk's entry gave.
    const int modelIndex = amp.modelIndexOfName(model);
    const int cabinetIndex = amp.irIndexOfName(cabinet);
    if (modelIndex >= 0 && numParameters() > param::kAmpModel)
        storePlain(param::kAmpModel, static_cast<float>(modelIndex));
    if (cabinetIndex >= 0 && numParameters() > param::kAmpCab)
        storePlain(param::kAmpCab, static_cast<float>(cabinetIndex));
}

} // namespace organ
