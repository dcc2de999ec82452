/*
 * Loads a plug-in library, creates instances from its entry point and wraps the queries that need
 * care with buffers. An instance is usable only while its library is open, so closeInstance()
 * comes before close(). Calls into plug-in code run inside a PluginCall, either directly here or
 * through dispatch(), which lets the watchdog see them.
 */
#include "tools/host/PluginLibrary.h"

#include <dirent.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/host/HostCallbacks.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// GCC defines the macros tested above, while __has_feature is Clang's way. Its test is nested
// because a compiler without it could not parse the call.
#define MPCHOST_SANITIZED 1
#endif
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define MPCHOST_SANITIZED 1
#endif
#endif

namespace mpchost {

namespace {
// Sanitizer builds keep an unloaded library mapped: its frames stay
// symbolised in reports, and the static C++ run-time's exception pool, which
// a module never frees, stays reachable instead of showing as a leak.
#ifdef MPCHOST_SANITIZED
constexpr int kOpenFlags = RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE;
#else
// RTLD_NOW makes an unresolved symbol fail in open() and not in the middle of a later call.
constexpr int kOpenFlags = RTLD_NOW | RTLD_LOCAL;
#endif
} // namespace

PluginLibrary::~PluginLibrary() {
    close();
}

bool PluginLibrary::open(const std::string& path, std::string& error) {
    // Lets one object be opened again, as main() does after the scan replay.
    close();
    {
        PluginCall call("the library's start-up code (dlopen)");
        handle_ = dlopen(path.c_str(), kOpenFlags);
    }
    if (!handle_) {
        // dlerror() can return null, which must not be assigned to a string.
        const char* e = dlerror();
        error = e ? e : "dlopen failed";
        return false;
    }
    for (const char* name : {"VSTPluginMain", "main"}) {
        entry_ = reinterpret_cast<VstPluginMainProc>(dlsym(handle_, name));
        if (entry_) {
            entryName_ = name;
            return true;
        }
    }
    error = "no VSTPluginMain or main in " + path;
    close();
    return false;
}

void PluginLibrary::close() {
    // A second close, such as the destructor's after an explicit one, finds a null handle and
    // unloads nothing.
    if (handle_) {
        PluginCall call("the library's exit code (dlclose)");
        dlclose(handle_);
    }
    handle_ = nullptr;
    entry_ = nullptr;
    entryName_ = "";
}

AEffect* createInstance(PluginLibrary& lib, const char* what) {
    AEffect* e = nullptr;
    {
        PluginCall call(lib.entryName());
        e = lib.entry()(hostCallback);
    }
    if (!e) {
        std::printf("%s: %s returned null\n", what, lib.entryName());
        return nullptr;
    }
    // Checked before any dispatch(), which calls through this pointer untested.
    if (e->magic != kEffectMagic || !e->dispatcher) {
        std::printf("%s: not a VST effect record\n", what);
        return nullptr;
    }
    return e;
}

void closeInstance(AEffect* e) {
    dispatch(e, effClose);
}

TextAnswer askText(AEffect* e, VstInt32 opcode, VstInt32 index, std::size_t limit, std::size_t bufferSize) {
    constexpr char kMarker = '\x7f';
    std::vector<char> buf(bufferSize + 1, kMarker);
    TextAnswer a;
    a.result = dispatch(e, opcode, index, 0, buf.data());
    // Searching back from the end finds the last byte changed, even behind the NUL. A plug-in that
    // clears 64 bytes to write "Gain" has a text of 4 but touched 64, which overruns a limit of
    // 32.
    std::size_t touched = bufferSize;
    while (touched > 0 && buf[touched - 1] == kMarker)
        --touched;
    if (touched == 0) return a; // nothing written: an empty answer
    std::size_t len = 0;
    while (len < bufferSize && buf[len] != '\0')
        ++len;
    if (len == bufferSize) { // no terminating NUL
        a.overrun = true;
        len = touched;
    }
    if (len + 1 > limit || touched > limit) a.overrun = true;
    a.text.assign(buf.data(), len);
    return a;
}

int findParameter(AEffect* e, const std::string& key) {
    if (key.empty()) return -1;
    char* end = nullptr;
    long n = std::strtol(key.c_str(), &end, 10);
    // A key that is entirely a number is only ever an index; "3 Osc" is searched as a name. Among
    // equal names the first wins.
    if (*end == '\0') return n >= 0 && n < e->numParams ? static_cast<int>(n) : -1;
    for (int i = 0; i < e->numParams; ++i)
        if (askText(e, effGetParamName, i, 64, 64).text == key) return i;
    return -1;
}

std::vector<char> getChunk(AEffect* e) {
    void* data = nullptr;
    VstIntPtr size = dispatch(e, effGetChunk, 0, 0, &data);
    if (size <= 0 || !data) return {};
    const char* p = static_cast<const char*>(data);
    return std::vector<char>(p, p + size);
}

bool setChunk(AEffect* e, const std::vector<char>& data) {
    std::vector<char> copy = data; // the host's own buffer, as hosts hand it over
    return dispatch(e, effSetChunk, 0, static_cast<VstIntPtr>(copy.size()), copy.data()) != 0;
}

int countThreads() {
    DIR* d = opendir("/proc/self/task");
    if (!d) return -1;
    int n = 0;
    // Skips "." and ".."; the remaining entries are one per thread.
    while (dirent* ent = readdir(d))
        if (ent->d_name[0] != '.') ++n;
    closedir(d);
    return n;
}

} // namespace mpchost
