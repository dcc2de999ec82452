#pragma once
// Replays: the call sequences of real hosts (--replay ardour-scan,
// ardour-session, bare-host), in the parts that differ from an ordinary run.
// Host thread; allocates.

#include "tools/host/Options.h"
#include "tools/host/PluginLibrary.h"
#include "tools/host/Score.h"
#include "vst/Vst2.h"

namespace mpchost {

// The answers of the host being replayed (bare-host: no rate, no block size,
// no time info, version 2, re-entry from a callback).
void answerAsTheReplayedHost(const Options& o);

// Scanner: identity questions, category first (before effOpen), a second
// instance left unopened and unclosed, and the library unloaded at once.
int replayArdourScan(PluginLibrary& lib, const Options& o);

// Ardour's session load after the first instance is opened: every parameter
// name read into a 64-byte buffer, and a temporary second instance, resumed,
// given the first one's chunk and kept alive beside it (returned, or null).
AEffect* openSessionTemporary(PluginLibrary& lib, AEffect* e, const Options& o);

// Ardour restores a session by first replaying every saved value with
// setParameter while the plug-in is still suspended.
void replaySessionValues(AEffect* e);

// After the first resume: resumed a second time, the program set again and
// the chunk given back while resumed, then effSetBypass(0). False when the
// chunk is refused.
bool replaySessionResume(AEffect* e);

// A few blocks at the rate 0 this host announced (no hang, no crash), then
// the rate given from inside a callback; kFailed for non-finite output.
int replayBareHostAtRateZero(AEffect* e, const Options& o, const Score& score);

} // namespace mpchost
