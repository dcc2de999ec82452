#pragma once

// The organ's 53 parameters as constant data: index order, ids, names, units,
// ranges, defaults, display precision and choice texts. A parameter's index is
// its VST parameter index, its column in every program row and the number the
// render reads it by; its id is its key in saved state, so ids never change.
//
// The "Amp Model" and "Amp Cab" choice lists come from the content scan of the
// instance; their rows here carry no choices and the organ fills them in.
// Pure data: nothing here allocates or depends on the shell.

#include <array>
#include <cstdint>
#include <span>

namespace organ {

namespace param {
enum : int {
    kDb16 = 0,
    kDb513,
    kDb8,
    kDb4,
    kDb223,
    kDb2,
    kDb135,
    kDb113,
    kDb1,
    kVolume,
    kVibOn,
    kVibType,
    kPercOn,
    kPercHarm,
    kPercDecay,
    kPercVol,
    kWheelSet,
    kClick,
    kLeak,
    kDrift,
    kVibRate,
    kDrive,
    kEqLow,
    kEqMid,
    kEqHigh,
    kTune,
    kRotOn,
    kRotSpeed,
    kRotSlow,
    kRotFast,
    kRotRamp,
    kRotHorn,
    kRotDrum,
    kRotSpread,
    kRotBal,
    kRotMix,
    kFxDlOn,
    kFxDlTime,
    kFxDlFb,
    kFxDlMix,
    kFxRvOn,
    kFxRvType,
    kFxRvSize,
    kFxRvDecay,
    kFxRvMix,
    kDriveOn,
    kVoicing,
    kClarity,
    kAmpOn,
    kAmpModel,
    kAmpCab,
    kAmpIn,
    kAmpOut,
    kCount // 53
};
} // namespace param

inline constexpr int kNumOrganParams = param::kCount;
inline constexpr int kNumDrawbars = 9;

// Mirrors the shell's parameter kinds; the organ converts when it declares them.
enum class OrganParamKind : std::uint8_t { Float, Int, Bool, Choice };

struct OrganParamSpec {
    OrganParamKind kind;
    const char* id;
    const char* name;
    const char* unit; // "" for none
    float min;
    float max; // for choices: number of fixed texts - 1 (0 for the amp lists)
    float defaultValue;
    int decimals;
    bool log;
    std::span<const char* const> choices; // fixed choice texts; empty otherwise
};

// The table in index order.
const std::array<OrganParamSpec, kNumOrganParams>& organParamSpecs() noexcept;

} // namespace organ
