#pragma once

// Brackenvale: the tonewheel organ plug-in. Owns every audio object of the
// instrument by value (amp stage, tone generator, rotary speaker, effects unit),
// declares the 53 parameters and 47 programs, and renders blocks: MIDI applied
// at sub-block boundaries, a one-second glide after a program change, voicing
// and clarity filters, the amp blend, rotary routing, volume and expression,
// effects and the output limiter.
//
// Lifecycle (see mpc::Plugin): constructed on the host thread that creates the
// instance (scans the content folders, allocates the parameter records and
// programs; no thread, no host call) -> prepare/reset (host thread at resume or
// audio thread when processing unprepared; prepare allocates and starts the
// amp stage's loader thread) -> render on the audio thread (never allocates,
// locks or does I/O) -> destroyed from effClose (effects, rotary, tone, then the
// amp stage, which joins its loader, then the framework part).
//
// In the plug-in module only VSTPluginMain, through mpc::createPlugin(),
// creates it (tests and tools may too); the module exports nothing of it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "amp/AmpStage.h"
#include "organ/Biquad.h"
#include "organ/EffectsParams.h"
#include "organ/EffectsUnit.h"
#include "organ/Limiter.h"
#include "organ/OrganParams.h"
#include "organ/RotaryParams.h"
#include "organ/RotarySpeaker.h"
#include "organ/ToneGenerator.h"
#include "shell/Plugin.h"

namespace organ {

// The amp stage's folders and skin file for a plug-in folder, as the shell
// names them. Allocates; touches no file.
amp::AmpStageConfig ampStageConfigFor(const std::string& pluginFolder);

class Brackenvale final : public mpc::Plugin {
public:
    static constexpr float kOutputGain = 0.606f; // bit pattern 0x3F1B22D1
    static constexpr int kSubBlock = 64;         // frames per sub-block at most
    static constexpr int kMaxBlock = 8192;       // longer blocks are answered with silence
    static constexpr int kGlideSlots = 33;       // glided quantities (named in Brackenvale.cpp)

    // Host thread. Allocates (parameter records, programs) and scans the content
    // folders of the plug-in folder; calls nothing on the host.
    Brackenvale();
    // The same with the amp stage's folders and loader given (tests, tools).
    explicit Brackenvale(amp::AmpStageConfig ampConfig);
    ~Brackenvale() override;

    Brackenvale(const Brackenvale&) = delete;
    Brackenvale& operator=(const Brackenvale&) = delete;

    // Host thread (resume) or audio thread (lazy). Allocates; restarts the amp
    // stage's loader thread and loads the selected model and cabinet.
    void prepare(double sampleRate, std::int32_t maxBlockSize) override;
    // Audio or host thread, never during render. Does not allocate.
    void reset() override;
    // Audio thread. Does not allocate, lock or do I/O.
    void render(const mpc::ProcessContext& context) override;
    float outputGain() override { return kOutputGain; }
    // Host thread (getChunk / setChunk). Save allocates (appends to out).
    void saveExtraState(std::vector<std::uint8_t>& out) override;
    void loadExtraState(const std::uint8_t* data, std::size_t size) override;

    // The amp stage, for benchmarks and tests that wait on its loader thread.
    const amp::AmpStage& ampStage() const noexcept { return amp_; }

private:
    // Parameter cells, whole 32-bit values (see mpc::Plugin).
    float plain(int index) const noexcept;
    int plainRounded(int index) const noexcept;
    // Stores a plain value into a cell from the audio thread (controllers) or a
    // host thread (extra state), then calls the parameter-changed hook. Returns
    // the stored normalized value.
    float storePlain(int index, float plainValue) noexcept;

    void applyMidi(const mpc::MidiMessage& message) noexcept;
    void modWheel(int value) noexcept;
    void readGlideTargets(std::array<float, kGlideSlots>& targets) const noexcept;
    void advanceGlide(const std::array<float, kGlideSlots>& targets, int frames) noexcept;

    // The block's settings for the tone generator, the rotary speaker and the
    // effects unit, from the glided values and the plain parameters.
    OrganParams organSnapshot() const noexcept;
    RotaryParams rotarySnapshot() const noexcept;
    EffectsParams effectsSnapshot() const noexcept;
    // Block set-up: the voicing and clarity coefficients, each only when its
    // control has moved.
    void designFilters() noexcept;

    // Applies the messages due at frame pos (from index next on, which it
    // advances) and returns the length of the sub-block starting there: at
    // most kSubBlock frames, cut at the next message's time.
    int startSubBlock(const mpc::ProcessContext& context, int pos, int& next) noexcept;
    // The sub-block stages on monoBuffer_, in signal order.
    void voicingAndClarity(int frames) noexcept;
    void ampSection(int frames, float ampTarget, float ampInGain, float ampOutGain) noexcept;
    // Into both output channels (frames from their given start) through the
    // rotary speaker, or straight while it is off.
    void rotaryRouting(float* left, float* right, int frames, bool rotaryOn,
                       const RotaryParams& rot) noexcept;
    // Block end over both channels: volume and expression, the effects unit,
    // the check for non-finite samples, the limiter.
    void outputStage(float* left, float* right, int frames, float volumeGain,
                     const EffectsParams& fx) noexcept;
    // A block that reached the limiter holding an infinity or a NaN: it is
    // silenced, and every state after the tone generator that such a sample
    // may have passed through is cleared (the amp stage clears its own; the
    // rotors stop, as at any rotary reset), so the next block plays clean.
    // Audio thread; no allocation.
    void discardNonFiniteBlock(float* left, float* right, int frames) noexcept;

    // The amp stage comes first: members are destroyed bottom-up, so it (and
    // its loader thread) goes last, after every other member.
    amp::AmpStage amp_;
    float ampFade_ = 0.0f;
    Biquad voicingFilter_;
    float lastVoicing_ = -1.0f;
    Biquad clarityPeak_;
    Biquad clarityShelf_;
    float lastClarity_ = -1.0f;
    std::array<float, kGlideSlots> glideValues_{};
    std::array<float, kGlideSlots> glideStart_{};
    std::int32_t glideProgram_ = -1;
    std::int32_t glideElapsed_ = 0;
    bool glideValid_ = false;
    bool glideActive_ = false;
    ToneGenerator tone_;
    RotarySpeaker rotary_;
    EffectsUnit effects_;
    Limiter limiter_;
    double renderRate_ = 44100.0;
    float pitchBend_ = 0.0f;
    std::int32_t modWheelZone_ = -1;
    float expression_ = 1.0f;
    std::array<float, kSubBlock> monoBuffer_;
    // False while the amp stage has not been prepared successfully; the amp
    // section is then skipped and the organ plays dry.
    bool ampReady_ = false;
};

} // namespace organ
