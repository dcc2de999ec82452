#pragma once

// Program: a named set of plain values, one per parameter in index order.
// Built by a plug-in's constructor and never changed afterwards.

#include <string>
#include <vector>

namespace mpc {

struct Program {
    std::string name;
    std::vector<float> values; // plain value of parameter 0, 1, 2, ... in each one's own unit
};

} // namespace mpc
