#pragma once

// The organ's 47 factory programs as constant data: a name and one plain value
// per parameter, in parameter order (choices and switches as their index or
// 0/1). Columns "amp_model" and "amp_cab" are placeholders: the organ puts the
// instance's default model and cabinet there when it declares the programs.
// Pure data: nothing here allocates or depends on the shell.

#include <array>

#include "instrument/OrganParameters.h"

namespace organ {

inline constexpr int kNumOrganPrograms = 47;

struct OrganProgramSpec {
    const char* name;
    std::array<float, kNumOrganParams> values;
};

// The table in program order.
const std::array<OrganProgramSpec, kNumOrganPrograms>& organProgramSpecs() noexcept;

} // namespace organ
