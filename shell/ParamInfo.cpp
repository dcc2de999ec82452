/*
 * Converts parameter values between the normalized 0..1 range and plain units, and formats plain
 * values as text. Both conversions branch on kind and must stay inverse to each other, so a change
 * to one mapping needs its counterpart in the other. Int and Choice snap to whole steps only on
 * the way to plain; toNormalized keeps fractions.
 */
#include "shell/ParamInfo.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <utility>

namespace mpc {
namespace {

// Clamp to [0, 1]; not-a-number becomes 0 so a cell always holds a number.
float clamp01(float x) noexcept {
    return x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f;
}

// round-half-away as a saturated int (not-a-number gives 0), for display and
// choice indices where a float outside int's range must not be converted.
int roundToInt(float x) noexcept {
    const float r = roundHalfAway(x);
    if (!(r == r)) return 0;
    if (r >= 2147483520.0f) return INT_MAX; // largest float below 2^31
    if (r <= -2147483648.0f) return INT_MIN;
    return static_cast<int>(r);
}

int choiceCount(const ParamInfo& p) noexcept {
    return static_cast<int>(p.choices.size());
}

} // namespace

float roundHalfAway(float x) noexcept {
    return std::round(x);
}

float ParamInfo::toPlain(float normalized) const noexcept {
    const float n = clamp01(normalized);
    switch (kind) {
    case ParamKind::Int:
        // With a range of 0..10, n = 0.25 gives 2.5, which rounds to 3.
        return roundHalfAway(std::fma(n, max - min, min));
    case ParamKind::Choice: {
        const int count = choiceCount(*this);
        if (count < 2) return 0.0f;
        // Four choices put n = 0.5 at 1.5, which rounds to index 2.
        int i = roundToInt(n * static_cast<float>(count - 1));
        if (i < 0) i = 0;
        if (i > count - 1) i = count - 1;
        return static_cast<float>(i);
    }
    case ParamKind::Bool:
        return n >= 0.5f ? 1.0f : 0.0f;
    case ParamKind::Float:
    default:
        // Equal steps of n multiply by equal ratios: 20..20000 at n = 0.5 gives about 632. A range
        // that isn't wholly positive falls through to the skew mapping.
        if (log && min > 0.0f && max > 0.0f) return min * std::pow(max / min, n);
        if (skew == 1.0f) return std::fma(n, max - min, min);
        // With skew 0.5 and a range of 0..100, n = 0.5 becomes 0.25 and gives 25; toNormalized
        // raises 0.25 to 0.5 and gets 0.5 back.
        return std::fma(max - min, std::pow(n, 1.0f / skew), min);
    }
}

float ParamInfo::toNormalized(float plain) const noexcept {
    if (std::isnan(plain)) return 0.0f;
    switch (kind) {
    case ParamKind::Bool:
        return plain >= 0.5f ? 1.0f : 0.0f;
    case ParamKind::Choice: {
        const int count = choiceCount(*this);
        // A single choice would make the divisor below zero.
        if (count < 2) return 0.0f;
        return clamp01(plain / static_cast<float>(count - 1));
    }
    case ParamKind::Int:
    case ParamKind::Float:
    default: {
        // An empty range would divide by zero in either mapping below.
        if (max == min) return 0.0f;
        // min may exceed max, so the bounds are ordered before clamping. The division still uses
        // the signed range: from 10 down to 0, plain 2.5 gives 0.75. Clamping first also keeps t
        // from going negative, where pow with a fractional skew gives NaN.
        const float lower = min < max ? min : max;
        const float upper = min < max ? max : min;
        const float x = plain < lower ? lower : (plain > upper ? upper : plain);
        if (kind == ParamKind::Float && log && min > 0.0f && max > 0.0f)
            return clamp01(std::log(x / min) / std::log(max / min));
        float t = (x - min) / (max - min);
        if (kind == ParamKind::Float && skew != 1.0f) t = std::pow(t, skew);
        return clamp01(t);
    }
    }
}

std::string ParamInfo::format(float plain) const {
    char text[64];
    switch (kind) {
    case ParamKind::Int:
        std::snprintf(text, sizeof text, "%d", roundToInt(plain));
        return text;
    case ParamKind::Choice: {
        const int count = choiceCount(*this);
        // Without this return, the clamp below would produce index -1.
        if (count == 0) return {};
        int i = roundToInt(plain);
        if (i < 0) i = 0;
        if (i > count - 1) i = count - 1;
        return choices[static_cast<std::size_t>(i)];
    }
    case ParamKind::Bool:
        return plain >= 0.5f ? "On" : "Off";
    case ParamKind::Float:
    default: {
        std::snprintf(text, sizeof text, "%.*f", static_cast<int>(decimals), static_cast<double>(plain));
        // "-0.00" and "-0" read as zero: drop the sign when only zeros follow.
        if (text[0] == '-') {
            bool onlyZeros = true;
            for (const char* c = text + 1; *c != '\0'; ++c)
                if (*c != '0' && *c != '.') onlyZeros = false;
            // At two decimals -0.004 prints as "-0.00" and returns "0.00", while "-0.01" keeps its
            // sign.
            if (onlyZeros) return text + 1;
        }
        return text;
    }
    }
}

ParamInfo makeChoiceParam(const char* id, const char* name, std::vector<std::string> choices,
                          std::int32_t defaultIndex) {
    ParamInfo p;
    p.kind = ParamKind::Choice;
    p.id = id != nullptr ? id : "";
    p.name = name != nullptr ? name : "";
    p.min = 0.0f;
    // The size is unsigned, so subtracting 1 from an empty list would wrap. This must also run
    // before the list is moved away below.
    p.max = choices.empty() ? 0.0f : static_cast<float>(choices.size() - 1);
    p.defaultValue = static_cast<float>(defaultIndex);
    p.choices = std::move(choices);
    return p;
}

} // namespace mpc
