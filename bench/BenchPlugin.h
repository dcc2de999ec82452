#pragma once

// A bare host for the benchmarks that drive the whole plug-in linked into
// them, through VSTPluginMain and the dispatcher as a host does. Benchmark
// code only.

#include "vst/Vst2.h"

#include <cstdio>
#include <cstdlib>

namespace bench {

// Answers the version query; everything else is "not supported".
inline VstIntPtr hostCallback(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float) {
    return opcode == audioMasterVersion ? kVstVersion : 0;
}

// The plug-in's instance; exits the benchmark when VSTPluginMain refuses.
inline AEffect* openPlugin() {
    AEffect* fx = VSTPluginMain(&hostCallback);
    if (fx == nullptr) {
        std::fprintf(stderr, "VSTPluginMain refused\n");
        std::exit(1);
    }
    return fx;
}

inline VstIntPtr dispatch(AEffect* fx, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                          float opt) {
    return fx->dispatcher(fx, opcode, index, value, ptr, opt);
}

} // namespace bench
