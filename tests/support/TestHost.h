#pragma once

// TestHost: a scripted VST 2 host callback for tests. The callback is a plain
// function, so one TestHost at a time is "current" (the latest constructed).
// It logs every call into a fixed array (no allocation on the audio thread),
// answers audioMasterVersion with versionAnswer and audioMasterGetTime with
// &time when answerTime is set, and runs onCall (if set) after logging, which
// lets a test re-enter the plug-in from inside a callback.

#include <array>
#include <cstdint>
#include <functional>

#include "vst/Vst2.h"

namespace mpc::test {

struct HostCall {
    AEffect* effect;
    VstInt32 opcode;
    VstInt32 index;
    VstIntPtr value;
    void* ptr;
    float opt;
};

class TestHost {
public:
    static constexpr int kMaxCalls = 512;

    TestHost() noexcept : previous_(current_) { current_ = this; }
    ~TestHost() { current_ = previous_; }
    TestHost(const TestHost&) = delete;
    TestHost& operator=(const TestHost&) = delete;

    static VstIntPtr callback(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                              float opt) {
        TestHost* host = current_;
        if (host == nullptr) return 0;
        if (host->numCalls < kMaxCalls)
            host->calls[host->numCalls++] = HostCall{effect, opcode, index, value, ptr, opt};
        if (host->onCall) host->onCall(effect, opcode);
        switch (opcode) {
        case audioMasterVersion:
            return host->versionAnswer;
        case audioMasterGetTime:
            return host->answerTime ? reinterpret_cast<VstIntPtr>(&host->time) : 0;
        default:
            return 0;
        }
    }

    int count(VstInt32 opcode) const noexcept {
        int n = 0;
        for (int i = 0; i < numCalls; ++i)
            n += calls[i].opcode == opcode ? 1 : 0;
        return n;
    }
    void clear() noexcept { numCalls = 0; }

    VstIntPtr versionAnswer = kVstVersion;
    bool answerTime = false;
    VstTimeInfo time{};
    std::function<void(AEffect*, VstInt32)> onCall;
    std::array<HostCall, kMaxCalls> calls{};
    int numCalls = 0;

private:
    static inline TestHost* current_ = nullptr;
    TestHost* previous_;
};

} // namespace mpc::test
