#pragma once
// PluginLibrary: a plug-in shared library opened by path, and the calls a
// host makes on an effect record, with the text-buffer checks of the host.
// Host thread only; allocates. Every call into the plug-in goes through the
// watchdog's PluginCall (dispatch, processReplacing and the parameter calls
// below are also the audio thread's: they never allocate).

#include <string>
#include <vector>

#include "tools/host/Watchdog.h"
#include "vst/Vst2.h"

namespace mpchost {

class PluginLibrary {
public:
    ~PluginLibrary();
    // dlopen(RTLD_NOW | RTLD_LOCAL, and RTLD_NODELETE in sanitizer builds) and
    // dlsym("VSTPluginMain"), or, in a library without it, the older entry
    // point "main" that Linux hosts load as well.
    bool open(const std::string& path, std::string& error);
    // dlclose; the entry point is gone afterwards.
    void close();
    VstPluginMainProc entry() const { return entry_; }
    // "VSTPluginMain" or "main"; empty while closed.
    const char* entryName() const { return entryName_; }

private:
    void* handle_ = nullptr;
    VstPluginMainProc entry_ = nullptr;
    const char* entryName_ = "";
};

inline VstIntPtr dispatch(AEffect* e, VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0,
                          void* ptr = nullptr, float opt = 0.0f) {
    PluginCall call("dispatcher", opcode);
    return e->dispatcher(e, opcode, index, value, ptr, opt);
}

inline void processReplacing(AEffect* e, float** inputs, float** outputs, VstInt32 frames) {
    PluginCall call("processReplacing");
    e->processReplacing(e, inputs, outputs, frames);
}

inline void setParameter(AEffect* e, VstInt32 index, float value) {
    PluginCall call("setParameter");
    e->setParameter(e, index, value);
}

inline float getParameter(AEffect* e, VstInt32 index) {
    PluginCall call("getParameter");
    return e->getParameter(e, index);
}

// A new instance from the library's entry point, checked to be an effect
// record; null (after a line naming `what`) when it is not.
AEffect* createInstance(PluginLibrary& lib, const char* what);
void closeInstance(AEffect* e);

// A text answer read the way a strict host reads it: the buffer is filled
// with a marker first; `overrun` is set when the plug-in wrote past `limit`
// bytes (NUL included) or left no NUL there.
struct TextAnswer {
    std::string text;
    VstIntPtr result = 0;
    bool overrun = false;
};
TextAnswer askText(AEffect* e, VstInt32 opcode, VstInt32 index, std::size_t limit,
                   std::size_t bufferSize = 256);

// Index of a parameter given by number or by exact name; -1 when none.
int findParameter(AEffect* e, const std::string& key);

// The bank chunk (index 0), copied out of the plug-in's buffer.
std::vector<char> getChunk(AEffect* e);
bool setChunk(AEffect* e, const std::vector<char>& data);

// Number of threads of this process (/proc/self/task entries).
int countThreads();

} // namespace mpchost
