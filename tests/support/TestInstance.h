#pragma once

// TestInstance: one plug-in bound to an effect record through the adapter,
// with the current TestHost's callback, closed (effClose) at the end of the
// scope. Lets tests drive any mpc::Plugin exactly as a host would.

#include <cstdint>

#include "shell/VstAdapter.h"
#include "tests/support/TestHost.h"

namespace mpc::test {

template <typename PluginType> class TestInstance {
public:
    explicit TestInstance(PluginType* plugin, bool withHost = true)
        : object(plugin), effect(createEffect(plugin, withHost ? &TestHost::callback : nullptr)) {}
    ~TestInstance() { close(); }
    TestInstance(const TestInstance&) = delete;
    TestInstance& operator=(const TestInstance&) = delete;

    VstIntPtr operator()(VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr,
                         float opt = 0.0f) {
        return effect->dispatcher(effect, opcode, index, value, ptr, opt);
    }
    void process(float** inputs, float** outputs, VstInt32 frames) {
        effect->processReplacing(effect, inputs, outputs, frames);
    }
    void close() {
        if (effect != nullptr) effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f);
        effect = nullptr;
        object = nullptr;
    }

    PluginType& plugin() { return *object; }
    AEffect* record() { return effect; }

private:
    PluginType* object;
    AEffect* effect;
};

} // namespace mpc::test
