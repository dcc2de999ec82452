// Programs: added once by the plug-in's constructor, selected by the host.
#include <algorithm>
#include <utility>

#include "shell/Plugin.h"

namespace mpc {

void Plugin::addProgram(const char* programName, std::vector<float> programValues) {
    programs_.push_back(Program{programName != nullptr ? programName : "", std::move(programValues)});
}

// Host thread. Allocates nothing; calls the host once per changed cell and
// once more for the display, only while effect and host are bound.
void Plugin::setProgram(std::int32_t index) {
    if (index < 0 || programs_.empty() || static_cast<std::size_t>(index) >= programs_.size()) return;
    currentProgram.store(index, std::memory_order_relaxed);

    const Program& program = programs_[static_cast<std::size_t>(index)];
    // A program shorter than the parameter list leaves the rest untouched;
    // values beyond it are ignored.
    const std::size_t count = std::min(params_.size(), program.values.size());
    for (std::size_t i = 0; i < count; ++i) {
        const auto param = static_cast<std::int32_t>(i);
        const ParamInfo& info = params_[i];
        const float before = getNormalized(param);
        storeNormalized(param, info.toNormalized(program.values[i]));
        const float after = getNormalized(param);
        parameterChanged(param, info.toPlain(after));
        if (after != before) automate(param, after);
    }
    // After the last cell: the block that takes the selection sees the whole
    // program.
    pendingProgram.store(index, std::memory_order_release);
    updateHostDisplay();
}

} // namespace mpc
