#pragma once

// DcBlocker: a one-pole high-pass that keeps a constant offset out of the
// signal, y = x - x1 + 0.995 y1 (its corner, 0.005 fs / 2 pi, is 38 Hz at
// 48 kHz). The amp stage has the same filter in amp/DcBlocker.h:
// neither folder may include the other. Nothing here allocates; every call
// is audio-thread safe.
namespace organ {

class DcBlocker {
public:
    // One sample through the filter.
    float process(float x) noexcept {
        const float y = x - x1_ + 0.995f * y1_;
        x1_ = x;
        y1_ = y;
        return y;
    }

    // Clears the state (the last input and output).
    void reset() noexcept { x1_ = y1_ = 0.0f; }

private:
    float x1_ = 0.0f;
    float y1_ = 0.0f;
};

} // namespace organ
