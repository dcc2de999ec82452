#pragma once

// Limiter: the organ's output peak limiter, stereo-linked. Fast attack (0.3 ms)
// and slow release (0.14 s) one-pole gain, then a hard clamp to -1..1, so no
// sample leaves it outside full scale (a NaN leaves it as 0). Nothing here
// allocates; prepare, reset and process run on the audio thread (prepare also
// on a host thread at resume).
namespace organ {

struct Limiter {
    // Values until the first prepare; prepare replaces all four.
    float threshold = 0.85f;
    float gain = 1.0f;
    float attack = 0.1f;     // one-pole coefficient per frame while the gain falls
    float release = 0.0005f; // one-pole coefficient per frame while it rises

    void prepare(double sampleRate) noexcept;
    void reset() noexcept { gain = 1.0f; }
    // In place over frames samples of both channels; outputs below 1e-20 in
    // magnitude are written as 0.
    void process(float* left, float* right, int frames) noexcept;
};

} // namespace organ
