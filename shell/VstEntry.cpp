// The plug-in library's one exported symbol. It must stay cheap: scanners
// create instances they never open or close and unload the library right
// after, so nothing here starts a thread or leaves anything running.

#include "shell/VstAdapter.h"

extern "C" __attribute__((visibility("default"))) AEffect* VSTPluginMain(audioMasterCallback host) {
    try {
        if (host != nullptr && host(nullptr, audioMasterVersion, 0, 0, nullptr, 0.0f) == 0) return nullptr;
        mpc::Plugin* plugin = mpc::createPlugin(); // releases its memory itself if construction throws
        return mpc::createEffect(plugin, host);
    } catch (...) {
        return nullptr;
    }
}
