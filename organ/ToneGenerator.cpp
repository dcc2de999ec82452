#include "organ/ToneGenerator.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <numbers>

namespace organ {

namespace {

constexpr int kLowWheelLast = 30; // wheels 0..30 read the table with extra harmonics
constexpr int kFirstWheelNote = 24;
constexpr int kFoldDownNote = 115; // taps at or above fold down an octave, halving gain

// Fixed per-wheel detune pattern, -1..1, the same on every run and rate.
float detunePattern(std::uint32_t s) noexcept {
    const std::uint32_t x = (s ^ (s >> 13)) * 0x4BF19F61u;
    const std::uint32_t v = (x >> 16) ^ (x & 0xFFFFu);
    return static_cast<float>(v) / 32767.5f - 1.0f;
}

constexpr float kCyclePoints = static_cast<float>(ToneGenerator::kTableSize); // one cycle in table points

// A phase in table points plus a step (both non-negative, each below one
// cycle), less one cycle once when the sum is one cycle or more.
inline float advanceAndWrap(float phase, float step) noexcept {
    const float u = phase + step;
#if defined(__arm__)
    // 32-bit ARM: GCC keeps these loops scalar (its NEON float arithmetic is
    // not IEEE), and there a compare is cheapest.
    return u >= kCyclePoints ? u - kCyclePoints : u;
#else
    // The sum is a non-negative float, whose bit pattern orders like its
    // value; the wrap is chosen with integer arithmetic because the compiler
    // does not vectorise a float comparison under the default trapping-math
    // rules.
    constexpr std::int32_t kCycleBits = 0x45800000; // 4096.0f
    static_assert(std::bit_cast<std::int32_t>(kCyclePoints) == kCycleBits);
    const std::int32_t wrapBits = ((kCycleBits - 1) - std::bit_cast<std::int32_t>(u)) >> 31 & kCycleBits;
    return u - std::bit_cast<float>(wrapBits);
#endif
}

// One sample of the listed wheels over contiguous arrays of n entries (n a
// multiple of 8): the sum of gain x interpolated table value, with each
// wheel's phase advanced. In three passes where the compiler vectorises
// float (x86-64, aarch64): phases and table positions, table reads (gathers,
// which stay scalar), interpolation and sum; in one scalar pass on 32-bit
// ARM. The summation order differs from a plain left-to-right sum by float
// rounding only.
inline float sumListedWheels(int n, const float* __restrict table, float* __restrict phase,
                             const float* __restrict step, const std::int32_t* __restrict base,
                             const float* __restrict steady, const float* __restrict percussion,
                             float percussionNow, std::int32_t* __restrict index, float* __restrict fraction,
                             float* __restrict point) noexcept {
#if defined(__arm__)
    // Scalar target: one pass, no scratch round trips.
    (void)index, (void)fraction, (void)point;
    float acc[2] = {};
    for (int s = 0; s < n; ++s) {
        const float wrapped = advanceAndWrap(phase[s], step[s]);
        phase[s] = wrapped;
        const std::int32_t whole = static_cast<std::int32_t>(wrapped);
        const float* pts = table + whole + base[s];
        const float value = pts[0] + (pts[1] - pts[0]) * (wrapped - static_cast<float>(whole));
        acc[s & 1] += (steady[s] + percussionNow * percussion[s]) * value;
    }
    return acc[0] + acc[1];
#else
    for (int s = 0; s < n; ++s) {
        const float wrapped = advanceAndWrap(phase[s], step[s]);
        phase[s] = wrapped;
        const std::int32_t whole = static_cast<std::int32_t>(wrapped);
        index[s] = whole + base[s];
        fraction[s] = wrapped - static_cast<float>(whole);
    }
#pragma GCC unroll 8
    for (int s = 0; s < n; ++s)
        std::memcpy(point + 2 * s, table + index[s], 2 * sizeof(float));
    float acc[8] = {};
    for (int s = 0; s < n; s += 8) {
        for (int l = 0; l < 8; ++l) {
            const float low = point[2 * (s + l)];
            const float value = low + (point[2 * (s + l) + 1] - low) * fraction[s + l];
            acc[l] += (steady[s + l] + percussionNow * percussion[s + l]) * value;
        }
    }
    return ((acc[0] + acc[4]) + (acc[1] + acc[5])) + ((acc[2] + acc[6]) + (acc[3] + acc[7]));
#endif
}

// Two consecutive samples of the listed wheels with the same gains (only the
// percussion scale may differ): the same operations per sample as
// sumListedWheels, so the same results, with each wheel's data loaded once.
// The scratch arrays hold 2n entries (4n for point).
inline void sumListedWheelsTwice(int n, const float* __restrict table, float* __restrict phase,
                                 const float* __restrict step, const std::int32_t* __restrict base,
                                 const float* __restrict steady, const float* __restrict percussion,
                                 float percussionFirst, float percussionSecond,
                                 std::int32_t* __restrict index, float* __restrict fraction,
                                 float* __restrict point, float& first, float& second) noexcept {
#if defined(__arm__)
    // Scalar target: one pass, no scratch round trips.
    (void)index, (void)fraction, (void)point;
    float acc1 = 0.0f;
    float acc2 = 0.0f;
    for (int s = 0; s < n; ++s) {
        const float w1 = advanceAndWrap(phase[s], step[s]);
        const float w2 = advanceAndWrap(w1, step[s]);
        phase[s] = w2;
        const std::int32_t whole1 = static_cast<std::int32_t>(w1);
        const std::int32_t whole2 = static_cast<std::int32_t>(w2);
        const float* pts1 = table + whole1 + base[s];
        const float* pts2 = table + whole2 + base[s];
        const float value1 = pts1[0] + (pts1[1] - pts1[0]) * (w1 - static_cast<float>(whole1));
        const float value2 = pts2[0] + (pts2[1] - pts2[0]) * (w2 - static_cast<float>(whole2));
        acc1 += (steady[s] + percussionFirst * percussion[s]) * value1;
        acc2 += (steady[s] + percussionSecond * percussion[s]) * value2;
    }
    first = acc1;
    second = acc2;
#else
    for (int s = 0; s < n; ++s) {
        const float w1 = advanceAndWrap(phase[s], step[s]);
        const float w2 = advanceAndWrap(w1, step[s]);
        phase[s] = w2;
        const std::int32_t whole1 = static_cast<std::int32_t>(w1);
        const std::int32_t whole2 = static_cast<std::int32_t>(w2);
        index[s] = whole1 + base[s];
        index[n + s] = whole2 + base[s];
        fraction[s] = w1 - static_cast<float>(whole1);
        fraction[n + s] = w2 - static_cast<float>(whole2);
    }
#pragma GCC unroll 8
    for (int s = 0; s < 2 * n; ++s)
        std::memcpy(point + 2 * s, table + index[s], 2 * sizeof(float));
    const float* __restrict point2 = point + 2 * n;
    const float* __restrict fraction2 = fraction + n;
    float acc1[8] = {};
    float acc2[8] = {};
    for (int s = 0; s < n; s += 8) {
        for (int l = 0; l < 8; ++l) {
            const float low1 = point[2 * (s + l)];
            const float low2 = point2[2 * (s + l)];
            const float value1 = low1 + (point[2 * (s + l) + 1] - low1) * fraction[s + l];
            const float value2 = low2 + (point2[2 * (s + l) + 1] - low2) * fraction2[s + l];
            acc1[l] += (steady[s + l] + percussionFirst * percussion[s + l]) * value1;
            acc2[l] += (steady[s + l] + percussionSecond * percussion[s + l]) * value2;
        }
    }
    first = ((acc1[0] + acc1[4]) + (acc1[1] + acc1[5])) + ((acc1[2] + acc1[6]) + (acc1[3] + acc1[7]));
    second = ((acc2[0] + acc2[4]) + (acc2[1] + acc2[5])) + ((acc2[2] + acc2[6]) + (acc2[3] + acc2[7]));
#endif
}

} // namespace

ToneGenerator::ToneGenerator() = default;

float ToneGenerator::drawbarGain(float position) noexcept {
    const float d = position > 0.0f ? std::min(position, 8.0f) : 0.0f; // NaN -> 0
    if (d <= 0.0f) return 0.0f;
    return std::min(d, 1.0f) * static_cast<float>(std::pow(10.0, 3.0 * (d - 8.0) / 20.0));
}

void ToneGenerator::prepare(double sampleRate) {
    const float fs = static_cast<float>(sampleRate);
    sampleRate_ = fs;

    for (int k = 0; k < kWheelCount; ++k) {
        wheelFrequency_[k] = static_cast<float>(440.0 * std::exp2((k - 45) / 12.0));
        wheelDetune_[k] = detunePattern(0x538453D7u + static_cast<std::uint32_t>(k) * 0x9E3779B1u);
        wheelRateStep_[k] = wheelFrequency_[k] / fs;
    }

    for (int i = 0; i < kKeyCount; ++i) {
        for (int j = 0; j < kTapCount; ++j) {
            int n = i + kTapOffsets[j];
            while (n < kFirstWheelNote)
                n += 12;
            float gain = 1.0f;
            while (n >= kFoldDownNote) {
                n -= 12;
                gain *= 0.5f;
            }
            noteWheel_[i][j] = static_cast<std::int8_t>(n - kFirstWheelNote);
            noteGain_[i][j] = gain;
        }
    }

    attackStep_ = 1.0f / (0.0012f * fs);
    releaseStep_ = 1.0f / (0.0035f * fs);

    clickDecay_ = std::exp(-1.0f / (0.004f * fs));
    const double clickHz = std::max(std::min(0.49 * fs, 2200.0), 1.0);
    clickFilter_.setBandPass(clickHz, 0.7, fs);

    scanner_.prepare(sampleRate);
    drive_.prepare(sampleRate);

    // Like the wheel frequencies, the store does not depend on the rate.
    if (!wheelSetStore_) buildWheelSetStore();
    wheelSetIndex_ = -1;
    clearRunningState();
}

void ToneGenerator::buildWheelSetStore() {
    auto store = std::make_unique<WheelSetStore>();
    auto& [s1, s2, s3, s5] = store->sines;
    for (int i = 0; i <= kTableSize; ++i) {
        const double x = 2.0 * std::numbers::pi * i / kTableSize;
        s1[i] = std::sin(x);
        s2[i] = std::sin(2.0 * x + 0.6);
        s3[i] = std::sin(3.0 * x + 1.3);
        s5[i] = std::sin(5.0 * x + 0.2);
    }
    for (int set = 0; set < kWheelSetCount; ++set) {
        const float tilt = kWheelSets[set].tiltDb;
        for (int k = 0; k < kWheelCount; ++k) {
            const double db = wheelLevelCurveDb(wheelFrequency_[k]) + tilt * (k / 90.0 - 0.5);
            store->levels[set][k] = static_cast<float>(std::pow(10.0, db / 20.0));
        }
    }
    wheelSetStore_ = std::move(store);
}

void ToneGenerator::selectWheelSet(int index) noexcept {
    wheelSetIndex_ = clampWheelSetIndex(index);
    gainsValid_ = false; // the wheel levels change
    const WheelSet& set = kWheelSets[wheelSetIndex_];

    const auto& [s1, s2, s3, s5] = wheelSetStore_->sines;
    for (int i = 0; i <= kTableSize; ++i) {
        const double base = s1[i] + set.second * s2[i] + set.third * s3[i] + set.fifth * s5[i];
        const float high = static_cast<float>(base);
        tables_[kTableStride + i] = high;
        tables_[i] = static_cast<float>(static_cast<double>(high) + 0.065 * s2[i] + 0.004 * s3[i]);
    }

    wheelLevel_ = wheelSetStore_->levels[wheelSetIndex_];
    for (int s = 0; s < soundingCount_; ++s)
        soundingLevel_[s] = wheelLevel_[soundingWheel_[s]];
}

void ToneGenerator::clearRunningState() noexcept {
    wheelPhase_.fill(0.0f);
    keyEnvelope_.fill(0.0f);
    keyDown_.fill(0);
    keySustained_.fill(0);
    keyActive_.fill(0);
    activeCount_ = 0;
    heldCount_ = 0;
    sustainPedal_ = false;
    contactsSettled_ = false;
    keyCountGain_ = 1.0f;
    percussionEnvelope_ = 0.0f;
    clickOn_ = clickOff_ = clickPrevNoise_ = 0.0f;
    driftSmoothed_ = driftTarget_ = 0.0f;
    driftCountdown_ = 0;
    scanner_.reset();
    drive_.reset();
    clickFilter_.reset();
    soundingCount_ = soundingPadded_ = 0;
    gainsValid_ = false;
    idlePending_ = 0;
    wheelListed_.fill(0);
}

void ToneGenerator::reset() noexcept {
    clearRunningState();
}

void ToneGenerator::noteOn(int key) noexcept {
    if (key < 0 || key >= kKeyCount) return;
    contactsSettled_ = false;
    if (heldCount_ == 0) percussionEnvelope_ = 1.0f; // no retrigger while legato
    if (keyDown_[key] == 0) ++heldCount_;
    keyDown_[key] = 1;
    keySustained_[key] = 0;
    if (keyActive_[key] == 0) {
        keyActive_[key] = 1;
        activeKeys_[activeCount_++] = key;
    }
    clickOn_ = std::min(clickOn_ + 1.0f, 1.6f);
}

void ToneGenerator::noteOff(int key) noexcept {
    if (key < 0 || key >= kKeyCount || keyDown_[key] == 0) return;
    contactsSettled_ = false;
    keyDown_[key] = 0;
    --heldCount_;
    if (sustainPedal_) {
        keySustained_[key] = 1;
    } else {
        clickOff_ = std::min(clickOff_ + 0.5f, 1.2f);
    }
}

void ToneGenerator::setSustain(bool down) noexcept {
    contactsSettled_ = false;
    sustainPedal_ = down;
    if (down) return;
    for (int k = 0; k < kKeyCount; ++k) {
        if (keySustained_[k] != 0) {
            keySustained_[k] = 0;
            clickOff_ = std::min(clickOff_ + 0.3f, 1.2f);
        }
    }
}

void ToneGenerator::allNotesOff() noexcept {
    contactsSettled_ = false;
    heldCount_ = 0;
    sustainPedal_ = false;
    keyDown_.fill(0);
    keySustained_.fill(0);
}

float ToneGenerator::nextNoise() noexcept {
    noiseState_ = noiseState_ * 1664525u + 1013904223u;
    return static_cast<float>(noiseState_ >> 8) * (1.0f / 16777216.0f) * 2.0f - 1.0f;
}

void ToneGenerator::buildWheelGains(const float* tapGain, int percussionTap, float percussionLevel,
                                    float leakage) noexcept {
    scratchSteady_.fill(0.0f);
    scratchPercussion_.fill(0.0f);
    for (int a = 0; a < activeCount_; ++a) {
        const int key = activeKeys_[a];
        const float e = keyEnvelope_[key];
        const auto& wheel = noteWheel_[key];
        const auto& gain = noteGain_[key];
        for (int j = 0; j < kDrawbarCount; ++j) {
            if (tapGain[j] > 0.0f) scratchSteady_[wheel[j]] += e * tapGain[j] * gain[j];
        }
        if (percussionLevel > 0.0f) {
            scratchPercussion_[wheel[percussionTap]] += percussionLevel * e * gain[percussionTap];
        }
    }

    // Leakage mixes each wheel's neighbours (their values before leakage) into
    // it; it is linear, so it applies to both parts separately. The padding
    // after the last wheel is 0, so wheel 90 needs no special case.
    if (leakage > 0.0f) {
        steadyGain_[0] = scratchSteady_[0] + leakage * scratchSteady_[1];
        percussionGain_[0] = scratchPercussion_[0] + leakage * scratchPercussion_[1];
        for (int k = 1; k < kWheelCount; ++k) {
            steadyGain_[k] = scratchSteady_[k] + leakage * (scratchSteady_[k - 1] + scratchSteady_[k + 1]);
            percussionGain_[k] =
                scratchPercussion_[k] + leakage * (scratchPercussion_[k - 1] + scratchPercussion_[k + 1]);
        }
    } else {
        steadyGain_ = scratchSteady_;
        percussionGain_ = scratchPercussion_;
    }

    // While the same wheels sound (envelopes moving, or new settings), only
    // the gains of the list change; the listed phases stay where they are.
    // Zero tests on the bit patterns (either sign of zero is zero) so that
    // the loop vectorises.
    std::int32_t changed = 0;
    for (int k = 0; k < kWheelCount; ++k) {
        const std::int32_t bits =
            (std::bit_cast<std::int32_t>(steadyGain_[k]) | std::bit_cast<std::int32_t>(percussionGain_[k])) &
            0x7FFFFFFF;
        changed |= static_cast<std::int32_t>(bits != 0) ^ wheelListed_[k];
    }
    if (changed == 0) {
        for (int s = 0; s < soundingCount_; ++s) {
            const int k = soundingWheel_[s];
            soundingSteady_[s] = steadyGain_[k] * soundingLevel_[s];
            soundingPercussion_[s] = percussionGain_[k] * soundingLevel_[s];
        }
        return;
    }

    // A new list, built from the synced phases.
    syncPhases();
    soundingCount_ = 0;
    for (int k = 0; k < kWheelCount; ++k) {
        const bool listed = steadyGain_[k] != 0.0f || percussionGain_[k] != 0.0f;
        wheelListed_[k] = listed ? 1 : 0;
        if (!listed) continue;
        const int s = soundingCount_++;
        soundingWheel_[s] = k;
        soundingBase_[s] = k <= kLowWheelLast ? 0 : kTableStride;
        soundingPhase_[s] = wheelPhase_[k] * static_cast<float>(kTableSize);
        soundingStep_[s] = wheelIncrement_[k] * static_cast<float>(kTableSize);
        soundingLevel_[s] = wheelLevel_[k];
        soundingSteady_[s] = steadyGain_[k] * wheelLevel_[k];
        soundingPercussion_[s] = percussionGain_[k] * wheelLevel_[k];
    }
    soundingPadded_ = (soundingCount_ + 7) & ~7;
    for (int s = soundingCount_; s < soundingPadded_; ++s) {
        soundingWheel_[s] = 0;
        soundingBase_[s] = 0;
        soundingPhase_[s] = soundingStep_[s] = 0.0f;
        soundingSteady_[s] = soundingPercussion_[s] = 0.0f;
    }
}

void ToneGenerator::syncPhases() noexcept {
    for (int s = 0; s < soundingCount_; ++s)
        wheelPhase_[soundingWheel_[s]] = soundingPhase_[s] * (1.0f / static_cast<float>(kTableSize));
    if (idlePending_ == 1) {
        for (int k = 0; k < kWheelCount; ++k) {
            if (wheelListed_[k] != 0) continue;
            const float ph = wheelPhase_[k] + wheelIncrement_[k];
            wheelPhase_[k] = ph >= 1.0f ? ph - 1.0f : ph;
        }
    } else if (idlePending_ > 1) {
        const double samples = idlePending_;
        for (int k = 0; k < kWheelCount; ++k) {
            if (wheelListed_[k] != 0) continue;
            const double ph = static_cast<double>(wheelPhase_[k]) + samples * wheelIncrement_[k];
            const float wrapped = static_cast<float>(ph - std::floor(ph));
            wheelPhase_[k] = wrapped < 1.0f ? wrapped : 0.0f; // a value just below 1 may round up
        }
    }
    idlePending_ = 0;
}

void ToneGenerator::render(float* out, int count, const OrganParams& p) noexcept {
    const float fs = sampleRate_;

    // A request outside 0..9 is compared after clamping, so it cannot force a
    // rebuild of the tables on every call.
    if (clampWheelSetIndex(p.wheelSet) != wheelSetIndex_) selectWheelSet(p.wheelSet);
    const WheelSet& set = kWheelSets[wheelSetIndex_];

    float tapGain[kDrawbarCount];
    for (int j = 0; j < kDrawbarCount; ++j) {
        // Positions rarely move between calls; the gain costs a power.
        if (!(p.drawbars[j] == drawbarPosition_[j])) {
            drawbarPosition_[j] = p.drawbars[j];
            drawbarGain_[j] = drawbarGain(p.drawbars[j]);
        }
        tapGain[j] = drawbarGain_[j];
    }
    if (p.percussionOn) tapGain[8] = 0.0f; // percussion takes the place of the 1' drawbar

    float gainSum = 0.0f;
    for (float g : tapGain)
        gainSum += g;
    const float clickShape = 0.25f + 0.75f * std::min(gainSum / 4.0f, 1.0f);
    const float clickLevel = p.click * 0.5f * clickShape;

    const float percussionLevel =
        p.percussionOn ? (p.percussionNormal ? 1.0f : 0.52f) * (p.percussionHarmonic == 0 ? 1.7f : 0.85f)
                       : 0.0f;
    const int percussionTap = p.percussionHarmonic != 0 ? 10 : 9;
    const float percussionTime = p.percussionDecay == 0 ? 0.47f : 1.28f;
    const float percussionDecay = std::exp(-6.9078f / (fs * percussionTime)); // -60 dB in T

    bendSmoothed_ += 0.35f * (p.bendCents - bendSmoothed_);
    if (std::fabs(p.bendCents - bendSmoothed_) < 0.01f) bendSmoothed_ = p.bendCents;
    const float tuning = std::exp2((p.tuneCents + bendSmoothed_) / 1200.0f);

    const float leakage = p.leakage * 0.012f * set.leak;

    // A new drift target about every 0.2 s, whatever the call length.
    const int countdownBefore = driftCountdown_--;
    if (countdownBefore < 2) {
        driftTarget_ = nextNoise();
        driftCountdown_ = std::max(static_cast<int>(0.2f * fs / static_cast<float>(std::max(count, 1))), 1);
    }
    driftSmoothed_ += 0.04f * (driftTarget_ - driftSmoothed_);
    const float drift = 1.0f + driftSmoothed_ * p.drift * 0.0012f;

    // Steps are folded into 0..1: a step of n + f cycles sounds the same as f
    // once sampled, and it keeps every phase, hence every table read, in range
    // even at very low sample rates.
    const float detuneScale = set.drift * 0.0005776f;
    for (int k = 0; k < kWheelCount; ++k) {
        float step = wheelRateStep_[k] * tuning * drift * (1.0f + wheelDetune_[k] * detuneScale);
        if (step >= 1.0f) step -= std::floor(step);
        wheelIncrement_[k] = (step >= 0.0f && step < 1.0f) ? step : 0.0f;
    }

    const float keyCountTarget = std::pow(static_cast<float>(std::max(activeCount_, 1)), -0.38f);

    if (count < 1) return;

    // The click filter's state lives in a local (registers) for the loop.
    Biquad click = clickFilter_;

    // Wheel sums into out. The wheel gains of the last call still hold unless
    // a setting they depend on changed (envelopes are checked per sample
    // below); the steps change every call. Once the contacts have settled,
    // two samples share one set of gains and go through the wheels together.
    bool gainsStale = !gainsValid_ || leakage != builtLeakage_ || percussionLevel != builtPercussionLevel_ ||
                      percussionTap != builtPercussionTap_ ||
                      !std::equal(std::begin(tapGain), std::end(tapGain), std::begin(builtTapGain_));
    for (int s = 0; s < soundingCount_; ++s)
        soundingStep_[s] = wheelIncrement_[soundingWheel_[s]] * static_cast<float>(kTableSize);
    for (int i = 0; i < count;) {
        // Key contacts. Once a sample changes no envelope, every listed key
        // is held at 1 and the step is a fixed point until the next key
        // operation, so it is skipped.
        if (!contactsSettled_) {
            bool moved = false;
            for (int a = 0; a < activeCount_;) {
                const int key = activeKeys_[a];
                const float before = keyEnvelope_[key];
                if (keyDown_[key] != 0 || keySustained_[key] != 0) {
                    keyEnvelope_[key] = std::min(before + attackStep_, 1.0f);
                    moved |= keyEnvelope_[key] != before;
                    ++a;
                } else {
                    const float e = std::max(before - releaseStep_, 0.0f);
                    keyEnvelope_[key] = e;
                    moved |= e != before;
                    if (e <= 0.0f) {
                        keyActive_[key] = 0;
                        activeKeys_[a] = activeKeys_[--activeCount_];
                        moved = true;
                    } else {
                        ++a;
                    }
                }
            }
            gainsStale |= moved;
            contactsSettled_ = !moved;
        }

        if (gainsStale) {
            buildWheelGains(tapGain, percussionTap, percussionLevel, leakage);
            gainsStale = false;
            gainsValid_ = true;
            std::copy(std::begin(tapGain), std::end(tapGain), std::begin(builtTapGain_));
            builtPercussionLevel_ = percussionLevel;
            builtPercussionTap_ = percussionTap;
            builtLeakage_ = leakage;
        }

        // Every wheel turns: the listed ones here, the others in syncPhases.
        percussionEnvelope_ *= percussionDecay;
        const float percussionFirst =
            percussionEnvelope_ > 0.0001f && percussionLevel > 0.0f ? percussionEnvelope_ : 0.0f;
        if (contactsSettled_ && i + 1 < count) {
            percussionEnvelope_ *= percussionDecay;
            const float percussionSecond =
                percussionEnvelope_ > 0.0001f && percussionLevel > 0.0f ? percussionEnvelope_ : 0.0f;
            sumListedWheelsTwice(soundingPadded_, tables_.data(), soundingPhase_.data(), soundingStep_.data(),
                                 soundingBase_.data(), soundingSteady_.data(), soundingPercussion_.data(),
                                 percussionFirst, percussionSecond, soundingIndex_.data(),
                                 soundingFraction_.data(), soundingPoint_.data(), out[i], out[i + 1]);
            idlePending_ += 2;
            i += 2;
        } else {
            out[i] = sumListedWheels(soundingPadded_, tables_.data(), soundingPhase_.data(),
                                     soundingStep_.data(), soundingBase_.data(), soundingSteady_.data(),
                                     soundingPercussion_.data(), percussionFirst, soundingIndex_.data(),
                                     soundingFraction_.data(), soundingPoint_.data());
            ++idlePending_;
            ++i;
        }
    }

    {
        // Locals, so that the writes to out cannot alias them.
        float clickOn = clickOn_;
        float clickOff = clickOff_;
        float previousNoise = clickPrevNoise_;
        float keyGain = keyCountGain_;
        for (int i = 0; i < count; ++i) {
            float sum = out[i];
            if (clickLevel > 0.0f) {
                const float noise = nextNoise();
                const float d = noise - previousNoise;
                previousNoise = noise;
                sum += click.process(d) * 1.1f * (clickOn + 0.6f * clickOff) * clickLevel;
            }
            clickOn *= clickDecay_;
            clickOff *= clickDecay_;
            keyGain += 0.002f * (keyCountTarget - keyGain);
            out[i] = sum * 0.186f * keyGain;
        }
        clickOn_ = clickOn;
        clickOff_ = clickOff;
        clickPrevNoise_ = previousNoise;
        keyCountGain_ = keyGain;
    }

    // The scanner and the drive run as separate passes over the block: each
    // sample goes through the same steps in the same order as in one loop,
    // but the passes keep their states in registers and overlap better.
    if (p.vibratoOn) scanner_.process(out, count, p.vibratoType, p.vibratoRate);
    drive_.process(out, count, p.drive);
    syncPhases();
    clickFilter_ = click;
}

} // namespace organ
