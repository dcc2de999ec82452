#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>

#include "organ/Biquad.h"
#include "organ/Drive.h"
#include "organ/OrganParams.h"
#include "organ/ScannerVibrato.h"
#include "organ/WheelSet.h"

// ToneGenerator: the organ's sound source. 91 tonewheels (wheel k sounds MIDI
// note k + 24, wheel 45 is A 440 Hz) summed per sample according to the keys
// down and the nine drawbars, with percussion, key click, leakage, drift and
// detune, tuning and bend and key-count scaling, then the scanner vibrato and
// chorus (ScannerVibrato) and the oversampled drive (Drive). Output is mono.
//
// Lifecycle: construct -> prepare(rate) -> key operations and render, any
// number of times -> prepare again for a new rate. Only prepare() allocates
// (the scanner line, and on the first call the wheel-set store of 132 KB).
// Everything else is audio-thread safe: no allocation, no lock, noexcept. Not
// thread-safe: one thread drives all calls.
// The object holds its tables by value (about 50 KB): keep it in a heap-
// allocated owner, not on a stack.
namespace organ {

class ToneGenerator {
public:
    static constexpr int kWheelCount = 91;
    static constexpr int kKeyCount = 128;
    static constexpr int kTapCount = 11; // nine drawbars, percussion 2nd and 3rd
    static constexpr int kDrawbarCount = 9;
    static constexpr int kTableSize = 4096; // one cycle; the table has a closing point
    // Wheel arrays are padded to a multiple of the vector width; the padding
    // stays 0 so whole-array loops need no remainder handling.
    static constexpr int kWheelPad = 96;
    // Offsets in semitones of the taps of a played note, drawbars first.
    static constexpr std::array<int, kTapCount> kTapOffsets{-12, 7, 0, 12, 19, 24, 28, 31, 36, 12, 19};

    ToneGenerator();

    // Builds the wheel frequencies, detune pattern, note map and rate-dependent
    // constants, sizes the scanner line and clears the running state. The next
    // render rebuilds the wheel set. Allocates the scanner line and the
    // wheel-set store on the first call only (later calls reuse them). Never
    // concurrently with other calls.
    void prepare(double sampleRate);

    // Builds both waveform tables and the 91 wheel levels for a wheel set
    // (index clamped to 0..9) from the store made by prepare, with the same
    // arithmetic as from the sines themselves: about five multiply-adds per
    // table point, no transcendental function. Allocates nothing; call only
    // after prepare.
    void selectWheelSet(int index) noexcept;

    // Key operations, applied at sub-block boundaries. key 0..127; other keys
    // are ignored.
    void noteOn(int key) noexcept;
    void noteOff(int key) noexcept;
    void setSustain(bool down) noexcept;
    // All keys and the pedal up; sounding keys release normally, no click.
    void allNotesOff() noexcept;

    // Clears phases, keys, envelopes, click, drift, scanner and filter states.
    // Keeps the wheel set, the smoothed bend and the noise generator.
    void reset() noexcept;

    // Writes count mono samples to out (overwritten). count < 1 writes
    // nothing but still advances the per-call state (wheel set, bend
    // smoothing, drift). Call only after prepare.
    void render(float* out, int count, const OrganParams& params) noexcept;

    // Observers, for tests and diagnostics. Indices must be in range.
    float sampleRate() const noexcept { return sampleRate_; }
    float wheelFrequency(int wheel) const noexcept { return wheelFrequency_[wheel]; }
    float wheelDetune(int wheel) const noexcept { return wheelDetune_[wheel]; }
    float wheelLevel(int wheel) const noexcept { return wheelLevel_[wheel]; }
    float wheelIncrement(int wheel) const noexcept { return wheelIncrement_[wheel]; }
    float wheelPhase(int wheel) const noexcept { return wheelPhase_[wheel]; }
    int noteWheel(int key, int tap) const noexcept { return noteWheel_[key][tap]; }
    float noteGain(int key, int tap) const noexcept { return noteGain_[key][tap]; }
    float toneTable(int i) const noexcept { return tables_[kTableStride + i]; }
    float toneTableLow(int i) const noexcept { return tables_[i]; }
    int wheelSetIndex() const noexcept { return wheelSetIndex_; }
    float keyEnvelope(int key) const noexcept { return keyEnvelope_[key]; }
    bool keyDown(int key) const noexcept { return keyDown_[key] != 0; }
    bool keySustained(int key) const noexcept { return keySustained_[key] != 0; }
    int activeCount() const noexcept { return activeCount_; }
    int heldCount() const noexcept { return heldCount_; }
    float keyCountGain() const noexcept { return keyCountGain_; }
    float percussionEnvelope() const noexcept { return percussionEnvelope_; }
    float clickOn() const noexcept { return clickOn_; }
    float clickOff() const noexcept { return clickOff_; }
    float bendSmoothed() const noexcept { return bendSmoothed_; }
    int driftCountdown() const noexcept { return driftCountdown_; }
    float driftSmoothed() const noexcept { return driftSmoothed_; }
    int scannerWrite() const noexcept { return scanner_.writePosition(); }
    float scannerPhase() const noexcept { return scanner_.phase(); }
    float attackStep() const noexcept { return attackStep_; }
    float releaseStep() const noexcept { return releaseStep_; }
    float clickDecay() const noexcept { return clickDecay_; }
    const Biquad& clickFilter() const noexcept { return clickFilter_; }
    const Biquad& upFilter1() const noexcept { return drive_.upFilter1(); }
    const Biquad& upFilter2() const noexcept { return drive_.upFilter2(); }

    // Drawbar position (clamped to 0..8) to linear gain: 8 is unity, each step
    // below is 3 dB lower, below 1 the gain falls linearly to 0.
    static float drawbarGain(float position) noexcept;

private:
    using WheelArray = std::array<float, kWheelPad>;

    void clearRunningState() noexcept;
    // Fills wheelSetStore_ from the wheel frequencies. Allocates.
    void buildWheelSetStore();
    // Rebuilds the per-wheel gains of the sounding keys for the current
    // envelopes and the list of sounding wheels (see render).
    void buildWheelGains(const float* tapGain, int percussionTap, float percussionLevel,
                         float leakage) noexcept;
    // Writes the listed phases back and advances the unlisted wheels by
    // idlePending_ samples.
    void syncPhases() noexcept;
    float nextNoise() noexcept;

    float sampleRate_ = 44100.0f;
    float bendSmoothed_ = 0.0f;
    // Drawbar positions of the last call and their gains (NaN: none yet).
    float drawbarPosition_[kDrawbarCount] = {NAN, NAN, NAN, NAN, NAN, NAN, NAN, NAN, NAN};
    float drawbarGain_[kDrawbarCount] = {};

    alignas(16) WheelArray wheelFrequency_{};
    alignas(16) WheelArray wheelDetune_{};
    alignas(16) WheelArray wheelRateStep_{}; // wheelFrequency_ / sampleRate_, cycles per sample
    alignas(16) WheelArray wheelIncrement_{};
    alignas(16) WheelArray wheelPhase_{};
    alignas(16) WheelArray wheelLevel_{};

    // Per-wheel gains, rebuilt only when a key envelope moves or a setting
    // they depend on changes: the drawbar part and the percussion part (to
    // be scaled by the percussion envelope), both with leakage applied.
    alignas(16) WheelArray steadyGain_{};
    alignas(16) WheelArray percussionGain_{};
    alignas(16) WheelArray scratchSteady_{};
    alignas(16) WheelArray scratchPercussion_{};

    // The sounding wheels (non-zero gain), ascending, as contiguous arrays so
    // that the per-sample loops vectorise; padded with silent entries to a
    // multiple of 8. While a wheel is listed its phase lives in
    // soundingPhase_ in table points (phase x 4096: a power of two scales
    // every rounding exactly, so the sums are those of the phase itself).
    // The phases of the other wheels are brought up to date in one step (in
    // double precision) when the list changes and at the end of every call.
    alignas(16) std::array<float, kWheelPad> soundingPhase_{};       // 0..4096
    alignas(16) std::array<float, kWheelPad> soundingStep_{};        // points per sample
    alignas(16) std::array<float, kWheelPad> soundingSteady_{};      // gain x wheel level
    alignas(16) std::array<float, kWheelPad> soundingPercussion_{};  // gain x wheel level
    alignas(16) std::array<std::int32_t, kWheelPad> soundingBase_{}; // table offset
    alignas(16) std::array<std::int32_t, kWheelPad> soundingWheel_{};
    // Scratch of the wheel passes, for up to two samples at once.
    alignas(16) std::array<std::int32_t, 2 * kWheelPad> soundingIndex_{};
    alignas(16) std::array<float, 2 * kWheelPad> soundingFraction_{};
    alignas(16) std::array<float, 4 * kWheelPad> soundingPoint_{};
    alignas(16) std::array<float, kWheelPad> soundingLevel_{};      // wheel level
    alignas(16) std::array<std::int32_t, kWheelPad> wheelListed_{}; // 1 while in the list
    // What the listed gains were built from; gainsValid_ is false until the
    // first build and after anything that invalidates them.
    bool gainsValid_ = false;
    float builtTapGain_[kDrawbarCount] = {};
    float builtPercussionLevel_ = 0.0f;
    int builtPercussionTap_ = 0;
    float builtLeakage_ = 0.0f;
    int soundingCount_ = 0;  // listed wheels
    int soundingPadded_ = 0; // soundingCount_ rounded up to a multiple of 8
    int idlePending_ = 0;    // samples the unlisted wheels' phases lag behind

    // What a wheel set is built from that costs sines, logarithms and powers,
    // the same for every rate and made once by the first prepare: the four
    // sines that every table point mixes, in double precision, and the wheel
    // levels of every set.
    struct WheelSetStore {
        // sin(x), sin(2x + 0.6), sin(3x + 1.3), sin(5x + 0.2) at x = 2 pi i / 4096.
        std::array<std::array<double, kTableSize + 1>, 4> sines;
        std::array<WheelArray, kWheelSetCount> levels;
    };
    std::unique_ptr<WheelSetStore> wheelSetStore_;

    // Both waveforms, back to back: the low wheels' table (extra harmonics)
    // at point 0, the others' at point kTableStride; each has a closing
    // point, so the two points of an interpolated read are one 8-byte load.
    static constexpr int kTableStride = kTableSize + 4;
    alignas(16) std::array<float, 2 * kTableStride> tables_{};
    std::array<std::array<std::int8_t, kTapCount>, kKeyCount> noteWheel_{};
    std::array<std::array<float, kTapCount>, kKeyCount> noteGain_{};

    std::array<float, kKeyCount> keyEnvelope_{};
    std::array<std::uint8_t, kKeyCount> keyDown_{};
    std::array<std::uint8_t, kKeyCount> keySustained_{};
    std::array<std::uint8_t, kKeyCount> keyActive_{}; // listed in activeKeys_
    std::array<std::int32_t, kKeyCount> activeKeys_{};
    int activeCount_ = 0;
    int heldCount_ = 0;
    bool contactsSettled_ = false; // no envelope moves until the next key operation
    bool sustainPedal_ = false;
    float keyCountGain_ = 1.0f;
    float attackStep_ = 0.02f;
    float releaseStep_ = 0.007f;
    float percussionEnvelope_ = 0.0f;
    float clickOn_ = 0.0f;
    float clickOff_ = 0.0f;
    float clickDecay_ = 0.99f;
    float clickPrevNoise_ = 0.0f;
    int wheelSetIndex_ = -1; // -1: no wheel set built yet
    float driftSmoothed_ = 0.0f;
    float driftTarget_ = 0.0f;
    int driftCountdown_ = 0;
    ScannerVibrato scanner_;
    Drive drive_;
    Biquad clickFilter_;
    std::uint32_t noiseState_ = 12345u;
};

} // namespace organ
