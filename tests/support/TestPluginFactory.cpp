// The test plug-in module's factory: what VSTPluginMain creates in tests that
// go through the entry point, and in the test plug-in library of the tools.
#include "tests/support/TestPlugin.h"

namespace mpc {

Plugin* createPlugin() {
    return new test::TestPlugin();
}

} // namespace mpc
