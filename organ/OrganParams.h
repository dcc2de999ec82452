#pragma once

// OrganParams: the organ settings the tone generator reads, one snapshot per
// host block, filled by the organ render on its own stack and passed read-only
// to every ToneGenerator::render call of that block. Plain data, no allocation.
namespace organ {

struct OrganParams {
    // Drawbar positions in steps 0..8 (fractional while a program glides), in
    // the order 16', 5 1/3', 8', 4', 2 2/3', 2', 1 3/5', 1 1/3', 1'. The render
    // clamps them to 0..8.
    float drawbars[9] = {};
    int wheelSet = 0;       // WheelSet row 0..9 (clamped by the tone generator)
    float click = 0.0f;     // key click amount 0..1
    float leakage = 0.0f;   // leakage amount 0..1
    float drift = 0.0f;     // wheel drift amount 0..1
    float tuneCents = 0.0f; // master tuning, cents
    float bendCents = 0.0f; // pitch bend, cents (+-200 at full bend)
    bool vibratoOn = false;
    int vibratoType = 0;      // 0..5 = V1, C1, V2, C2, V3, C3 (odd = chorus), clamped
    float vibratoRate = 0.0f; // scanner rate, Hz
    bool percussionOn = false;
    int percussionHarmonic = 0;    // 0 = second (+12 semitones), otherwise third (+19)
    int percussionDecay = 0;       // 0 = fast (0.47 s), otherwise slow (1.28 s)
    bool percussionNormal = false; // true = normal level, false = soft
    float drive = 0.0f;            // drive amount 0..1; off at 0.004 and below
};

} // namespace organ
