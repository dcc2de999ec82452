// A tiny loadable library around the folder discovery, for the tests that
// load copies of it from temporary folder trees. Only the probe functions
// are exported; the discovery code is hidden inside, as in the plug-in.
#include "shell/PluginFolder.h"

#include <cstring>
#include <string>

namespace {

int copyOut(const std::string& text, char* out, int size) {
    const int length = static_cast<int>(text.size()) < size ? static_cast<int>(text.size()) : size - 1;
    std::memcpy(out, text.data(), static_cast<std::size_t>(length));
    out[length] = '\0';
    return length;
}

} // namespace

#define MPC_PROBE_EXPORT extern "C" __attribute__((visibility("default")))

MPC_PROBE_EXPORT int probePluginFolder(char* out, int size) {
    return copyOut(mpc::pluginFolder(), out, size);
}
MPC_PROBE_EXPORT int probeOwnLibraryPath(char* out, int size) {
    return copyOut(mpc::ownLibraryPath(), out, size);
}
MPC_PROBE_EXPORT int probeContentFolder(char* out, int size) {
    return copyOut(mpc::contentFolder(), out, size);
}
MPC_PROBE_EXPORT int probeResolveModels(char* out, int size) {
    return copyOut(mpc::resolveContentPath("Models"), out, size);
}
