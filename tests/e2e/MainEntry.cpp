// The shell's test synth behind the older entry point only: a library that
// exports "main" and no VSTPluginMain, as many Linux plug-in libraries do
// (every DPF, ZynAddSubFX and Dragonfly library of Debian 12). Hosts on Linux
// look for both names.
#include "vst/Vst2.h"

// A C++ function cannot be named main; the symbol can.
extern "C" __attribute__((visibility("default"))) AEffect*
mainEntry(audioMasterCallback host) __asm__("main");

AEffect* mainEntry(audioMasterCallback host) {
    return VSTPluginMain(host);
}
