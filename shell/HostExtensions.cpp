#include "shell/Plugin.h"

namespace mpc {

std::int32_t Plugin::hostSdkCall(std::int32_t, void*) { return 0; }

std::int32_t Plugin::mpeSettingsCall(std::int32_t, void*) { return 0; }

}  // namespace mpc
