#pragma once

// ParamInfo: the description of one parameter and the rules that move its
// value between the normalized form the host sees (0..1) and the plain form in
// the parameter's own unit (%, dB, Hz, a choice index, 0/1).
//
// Records are built in a plug-in's constructor and never change afterwards, so
// toPlain and toNormalized may be called from any thread, the audio thread
// included: they are pure, allocate nothing and take no lock. format allocates
// (host threads only).

#include <cstdint>
#include <string>
#include <vector>

namespace mpc {

enum class ParamKind : std::uint32_t {
    Float = 0,  // continuous: linear, skewed or logarithmic mapping
    Int = 1,    // whole number between min and max
    Bool = 2,   // switch: plain 0 (off) or 1 (on)
    Choice = 3, // index into choices
};

struct ParamInfo {
    ParamKind kind = ParamKind::Float;
    std::string id;            // stable key in saved state and the descriptor ("db16")
    std::string name;          // display name ("16'")
    std::string unit;          // unit label ("%", "dB"); may be empty
    float min = 0.0f;          // plain value at normalized 0
    float max = 1.0f;          // plain value at normalized 1
    float defaultValue = 0.0f; // plain
    float skew = 1.0f;         // exponent of the skewed float mapping; 1 = linear
    bool log = false;          // logarithmic float mapping (only when min and max are above 0)
    std::int32_t decimals = 2; // digits after the point in the float display text
    bool automatable = true;
    std::vector<std::string> choices; // choice texts in index order

    // Normalized (clamped to [0, 1]; not-a-number reads as 0) to plain.
    float toPlain(float normalized) const noexcept;
    // Plain to normalized, always a number in [0, 1] (not-a-number gives 0).
    float toNormalized(float plain) const noexcept;
    // Default display text of a plain value. Allocates.
    std::string format(float plain) const;
};

// A choice parameter over the given texts (taken over) with a default index;
// the index is stored as given, even when out of range. Null texts read as
// empty. Allocates.
ParamInfo makeChoiceParam(const char* id, const char* name, std::vector<std::string> choices,
                          std::int32_t defaultIndex);

// Rounding to the nearest integer with halves away from zero (4.5 -> 5,
// -2.5 -> -3), as every integer view of a parameter uses it.
float roundHalfAway(float x) noexcept;

} // namespace mpc
