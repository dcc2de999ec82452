// A raw VST 2.4 module, written without the shell, that breaks the text and
// pin rules a strict host checks: an effect name longer than its 32-byte
// buffer, a program name without its terminating NUL inside 24 bytes, an
// output pin answered past the last output, and an input pin it refuses. It
// proves that the host's checks catch such answers, so that their absence for
// the real plug-in means something. With its parameter 0 set to 1 it never
// returns from processReplacing, for the host's timeout.
#include <atomic>
#include <chrono>
#include <cstring>
#include <new>
#include <thread>

#include "vst/Vst2.h"

namespace {

struct Instance {
    AEffect effect; // first: the host's record is the instance
    std::atomic<float> hang{0.0f};
};

Instance* instanceOf(AEffect* e) {
    return reinterpret_cast<Instance*>(e);
}

VstIntPtr dispatcher(AEffect* e, VstInt32 opcode, VstInt32 index, VstIntPtr, void* ptr, float) {
    switch (opcode) {
    case effClose:
        delete instanceOf(e);
        return 0;
    case effGetEffectName:
        if (ptr) std::strcpy(static_cast<char*>(ptr), "An Effect Name Far Longer Than Thirty-Two Bytes");
        return 1;
    case effGetVendorString:
    case effGetProductString:
        if (ptr) std::strcpy(static_cast<char*>(ptr), "Misbehaving");
        return 1;
    case effGetProgramNameIndexed:
        if (ptr) std::memset(ptr, 'x', 30); // no NUL within 24 bytes
        return 1;
    case effGetOutputProperties:
        if (!ptr) return 0;
        std::memset(ptr, 0, sizeof(VstPinProperties));
        static_cast<VstPinProperties*>(ptr)->flags = kVstPinIsActive;
        return 1; // for every index, also past numOutputs
    case effGetPlugCategory:
        return kPlugCategSynth;
    default:
        (void)index;
        return 0; // effGetInputProperties among them: the input pin is refused
    }
}

void process(AEffect* e, float**, float** outputs, VstInt32 frames) {
    while (instanceOf(e)->hang.load() >= 0.5f)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    for (int c = 0; c < 2; ++c)
        std::memset(outputs[c], 0, sizeof(float) * static_cast<std::size_t>(frames));
}
void setParameter(AEffect* e, VstInt32 index, float value) {
    if (index == 0) instanceOf(e)->hang.store(value);
}
float getParameter(AEffect* e, VstInt32 index) {
    return index == 0 ? instanceOf(e)->hang.load() : 0.0f;
}

} // namespace

extern "C" __attribute__((visibility("default"))) AEffect* VSTPluginMain(audioMasterCallback) {
    auto* instance = new (std::nothrow) Instance{};
    if (!instance) return nullptr;
    AEffect* e = &instance->effect;
    e->magic = kEffectMagic;
    e->dispatcher = dispatcher;
    e->setParameter = setParameter;
    e->getParameter = getParameter;
    e->processReplacing = process;
    e->numPrograms = 1;
    e->numParams = 1;
    e->numInputs = 1;
    e->numOutputs = 2;
    e->flags = effFlagsCanReplacing | effFlagsIsSynth;
    e->uniqueID = vstFourCC('M', 'P', 'm', 'b');
    e->ioRatio = 1.0f;
    return e;
}
