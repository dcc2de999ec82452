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
        : object_(plugin), effect_(createEffect(plugin, withHost ? &TestHost::callback : nullptr)) {}
    ~TestInstance() { close(); }
    TestInstance(const TestInstance&) = delete;
    TestInstance& operator=(const TestInstance&) = delete;

    VstIntPtr operator()(VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr,
                         float opt = 0.0f) {
        return effect_->dispatcher(effect_, opcode, index, value, ptr, opt);
    }
    void process(float** inputs, float** outputs, VstInt32 frames) {
        effect_->processReplacing(effect_, inputs, outputs, frames);
    }
    void close() {
        if (effect_ != nullptr) effect_->dispatcher(effect_, effClose, 0, 0, nullptr, 0.0f);
        effect_ = nullptr;
        object_ = nullptr;
    }

    PluginType& plugin() { return *object_; }
    AEffect* record() { return effect_; }

private:
    PluginType* object_;
    AEffect* effect_;
};

} // namespace mpc::test
