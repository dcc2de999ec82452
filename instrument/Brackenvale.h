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
#include "organ/EffectsUnit.h"
#include "organ/Limiter.h"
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
    static constexpr int kGlideSlots = 33;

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
    const amp::AmpStage& ampStage() const noexcept { return amp; }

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
    void ampSection(int frames, float ampTarget, float ampInGain, float ampOutGain) noexcept;
    // A block that reached the limiter holding an infinity or a NaN: it is
    // silenced, and every state after the tone generator that such a sample
    // may have passed through is cleared (the amp stage clears its own; the
    // rotors stop, as at any rotary reset), so the next block plays clean.
    // Audio thread; no allocation.
    void discardNonFiniteBlock(float* left, float* right, int frames) noexcept;

    // Members in the order the design gives; destruction runs bottom-up, so the
    // amp stage (and its loader thread) goes last, after everything above it.
    amp::AmpStage amp;
    float ampFade = 0.0f;
    Biquad voicingFilter;
    float lastVoicing = -1.0f;
    Biquad clarityPeak;
    Biquad clarityShelf;
    float lastClarity = -1.0f;
    std::array<float, kGlideSlots> glideValues{};
    std::array<float, kGlideSlots> glideStart{};
    std::int32_t glideProgram = -1;
    std::int32_t glideElapsed = 0;
    bool glideValid = false;
    bool glideActive = false;
    ToneGenerator tone;
    RotarySpeaker rotary;
    EffectsUnit effects;
    Limiter limiter;
    double renderRate = 44100.0;
    float pitchBend = 0.0f;
    std::int32_t modWheelZone = -1;
    float expression = 1.0f;
    std::array<float, kSubBlock> monoBuffer;
    // False while the amp stage has not been prepared successfully; the amp
    // section is then skipped and the organ plays dry.
    bool ampReady = false;
};

} // namespace organ
