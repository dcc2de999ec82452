#pragma once

// The VST 2.4 face of an mpc::Plugin: the effect record and its four
// callbacks (dispatcher, setParameter, getParameter, processReplacing). The
// adapter keeps no state of its own: each callback finds its plug-in through
// the record's object field and turns the host's request into one framework
// call, a text copy into the host's buffer, or a fixed answer. No exception
// leaves a callback.

#include "shell/Plugin.h"
#include "vst/Vst2.h"

namespace mpc {

// Build and fill the effect record for plugin and bind both (plugin->effect,
// plugin->audioMaster = host). Takes ownership of plugin: when the record
// cannot be allocated the plugin is destroyed and null returned. effClose
// destroys both. Host thread; allocates.
AEffect* createEffect(Plugin* plugin, HostCallback host) noexcept;

// The plug-in behind a record, or null.
Plugin* pluginOf(const AEffect* effect) noexcept;

// Host text limits: characters copied before the terminating NUL.
inline constexpr int kProgramNameChars = 23;   // 24-byte host buffers
inline constexpr int kParamTextChars = 31;     // labels, display texts and names
inline constexpr int kEffectNameChars = 31;    // 32-byte host buffers
inline constexpr int kVendorProductChars = 63; // 64-byte host buffers

} // namespace mpc
