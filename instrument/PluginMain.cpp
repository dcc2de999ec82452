// The plug-in module's factory: VSTPluginMain (shell/) calls it once per
// instance on the host thread that creates it. Part of the instrument library,
// from which a link takes it only when nothing else defines createPlugin, so
// other plug-ins of the shell (the tests' own) can define their own.
#include "instrument/Brackenvale.h"

namespace mpc {

Plugin* createPlugin() {
    return new organ::Brackenvale();
}

} // namespace mpc
