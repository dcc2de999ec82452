#pragma once

#include <vector>

// ScannerVibrato: the tone generator's scanner vibrato and chorus. The signal
// is written into a 2048-sample line and read back at a delay that swings
// sinusoidally at the scanner rate between 2 and 2 + 2M samples, M being
// 0.19, 0.34 or 0.75 ms for the types V1/C1, V2/C2 and V3/C3. The vibrato
// types (V) play the delayed signal alone; the chorus types (C) mix it with
// the dry one.
//
// Lifecycle: prepare(rate) -> process and reset any number of times ->
// prepare again for a new rate. Only prepare() allocates (the line, on the
// first call); process and reset are audio-thread safe. One thread drives
// all calls.
namespace organ {

class ScannerVibrato {
public:
    static constexpr int kLineLength = 2048;

    // Sets the rate and clears the line. Allocates the line on the first call.
    void prepare(double sampleRate);

    // Clears the line, the write position and the scanner phase.
    void reset() noexcept;

    // In place over count samples. type 0..5 = V1, C1, V2, C2, V3, C3 (odd
    // types are chorus; others are clamped to that range); rateHz is the
    // scanner rate. Does nothing before the first prepare.
    void process(float* io, int count, int type, float rateHz) noexcept;

    // Observers, for tests.
    int writePosition() const noexcept { return write_; }
    float phase() const noexcept { return phase_; } // 0..1, a fraction of the scanner's cycle

private:
    float sampleRate_ = 44100.0f;
    std::vector<float> line_; // kLineLength after prepare
    int write_ = 0;
    float phase_ = 0.0f;
};

} // namespace organ
