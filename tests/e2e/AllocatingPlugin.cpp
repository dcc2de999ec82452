// A plug-in module whose render allocates on purpose: it proves that the
// host's allocation count sees a plug-in's operator new (which reaches malloc
// through the module's static C++ run-time), so that a zero count from the
// real plug-in means something.
#include <cstdint>
#include <memory>

#include "shell/Plugin.h"

namespace {

class AllocatingPlugin : public mpc::Plugin {
public:
    AllocatingPlugin() {
        name = "Allocating Probe";
        vendor = "Brackenvale Tests";
        uniqueId = 0x4D506170; // 'MPap'
        version = 1;
        isInstrument = true;
        numInputs = 0;
        numOutputs = 2;
    }

    void render(const mpc::ProcessContext& context) override {
        auto scratch = std::make_unique<float[]>(static_cast<std::size_t>(context.numFrames));
        for (std::int32_t i = 0; i < context.numFrames; ++i)
            scratch[i] = 0.25f;
        for (std::int32_t c = 0; c < context.numOutputs; ++c)
            for (std::int32_t i = 0; i < context.numFrames; ++i)
                context.outputs[c][i] = scratch[i];
    }
};

} // namespace

namespace mpc {
Plugin* createPlugin() {
    return new AllocatingPlugin();
}
} // namespace mpc
