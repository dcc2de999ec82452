// The plug-in module's factory: VSTPluginMain (shell/) calls it once per
// instance on the host thread that creates it. Compiled into the plug-in module
// and into tests that drive the organ through its VST entry point; not part of
// the organ library, so other plug-ins of the shell can define their own.
#include "instrument/Brackenvale.h"

namespace mpc {

Plugin* createPlugin() {
    return new organ::Brackenvale();
}

} // namespace mpc
