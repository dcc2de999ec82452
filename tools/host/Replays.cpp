/*
 * Drives a plug-in through call sequences that an ordinary run does not make, and reports how it
 * copes. answerAsTheReplayedHost sets the answers in the shared gHost, which the bare-host replay
 * later reads back to see whether a callback was re-entered. The scan replay is complete in itself
 * and closes the library; the session functions each cover one stage around an instance that the
 * caller has opened.
 */
#include "tools/host/Replays.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "tools/host/HostCallbacks.h"
#include "tools/host/Listing.h"
#include "tools/host/Render.h"

namespace mpchost {

namespace {

// The scanner's second instance, never closed: kept reachable so that leak
// checkers see the host's choice, not a leak of the plug-in.
AEffect* volatile gNeverClosed = nullptr;

} // namespace

// The ordinary answers are set first and bare-host then overrides them; the true rate goes to
// reenterRate, so that it can still reach the plug-in from inside a callback.
void answerAsTheReplayedHost(const Options& o) {
    gHost.sampleRateAnswer = static_cast<VstIntPtr>(o.rate);
    gHost.blockSizeAnswer = o.block;
    if (o.replay == "bare-host") {
        gHost.versionAnswer = 2;
        gHost.sampleRateAnswer = 0;
        gHost.blockSizeAnswer = 0;
        gHost.answerTime = false;
        gHost.reenterSampleRate = true;
        gHost.reenterRate = static_cast<float>(o.rate);
    }
}

int replayArdourScan(PluginLibrary& lib, const Options& o) {
    // Taken before the first instance exists, as the baseline for both later counts.
    const int threadsBefore = countThreads();
    AEffect* e = createInstance(lib, "scan");
    if (!e) return kFailed;
    VstIntPtr category = dispatch(e, effGetPlugCategory);
    dispatch(e, effOpen);
    std::string name = text(e, effGetEffectName, 0, 32, "effect name");
    std::string vendor = text(e, effGetVendorString, 0, 64, "vendor");
    std::string product = text(e, effGetProductString, 0, 64, "product");
    for (int i = 0; i < e->numParams; ++i)
        text(e, effGetParamName, i, 64, "param name");
    // A writable array, since dispatch takes a plain pointer rather than a pointer to const.
    char canDo[32] = "receiveVstMidiEvent";
    VstIntPtr midiIn = dispatch(e, effCanDo, 0, 0, canDo);
    std::printf(
        "scan: name \"%s\" vendor \"%s\" product \"%s\" unique id 0x%08X category %lld inputs %d outputs %d "
        "midi input %s version %d\n",
        name.c_str(), vendor.c_str(), product.c_str(), static_cast<unsigned>(e->uniqueID),
        static_cast<long long>(category), e->numInputs, e->numOutputs, midiIn > 0 ? "yes" : "no", e->version);
    // Created while the first instance is still open. A refusal is printed but does not fail the
    // scan.
    AEffect* second = createInstance(lib, "scan second instance"); // never opened, never closed
    gNeverClosed = second;
    std::printf("scan: second instance %s\n", second ? "created" : "refused");
    closeInstance(e);
    const int threadsLoaded = countThreads();
    // The second instance still exists here, but its code may be gone after this, so it must not
    // be called again.
    lib.close();
    // Anything the library left running would now execute unmapped code.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const int threadsAfter = countThreads();
    std::printf("scan: threads before load %d, before unload %d, after unload %d\n", threadsBefore,
                threadsLoaded, threadsAfter);
    // The count before unloading matters too: a thread that outlives closeInstance fails the scan
    // even if it ends during the unload. The unopened second instance is still there at that
    // point, so its creation must not leave a thread either.
    if (threadsAfter > threadsBefore || threadsLoaded > threadsBefore) {
        std::printf("scan: FAILED: the plug-in left threads running\n");
        return kFailed;
    }
    (void)o;
    return kOk;
}

AEffect* openSessionTemporary(PluginLibrary& lib, AEffect* e, const Options& o) {
    for (int i = 0; i < e->numParams; ++i)
        text(e, effGetParamName, i, 64, "param name");
    AEffect* temporary = createInstance(lib, "temporary instance");
    if (temporary) {
        // Opened, given rate and block size, and only then resumed; the chunk arrives last, so it
        // is loaded into a running instance.
        dispatch(temporary, effOpen);
        dispatch(temporary, effSetSampleRate, 0, 0, nullptr, static_cast<float>(o.rate));
        dispatch(temporary, effSetBlockSize, 0, o.block);
        dispatch(temporary, effMainsChanged, 0, 1);
        std::vector<char> c = getChunk(e);
        if (!c.empty()) setChunk(temporary, c);
    }
    // Handed over open and resumed; closing it is left to the caller.
    return temporary;
}

// Each value is read just before it is written back, so if setting one parameter moves a later
// one, the moved value is what gets replayed.
void replaySessionValues(AEffect* e) {
    for (int i = 0; i < e->numParams; ++i)
        setParameter(e, i, getParameter(e, i));
}

bool replaySessionResume(AEffect* e) {
    bool ok = true;
    dispatch(e, effMainsChanged, 0, 1); // twice in a row
    // Saved before the program is set again, so that giving the chunk back can restore edits the
    // program change may have dropped. An empty chunk skips that step and is no failure.
    std::vector<char> state = getChunk(e);
    dispatch(e, effSetProgram, 0, dispatch(e, effGetProgram));
    if (!state.empty() && !setChunk(e, state)) {
        std::printf("session: effSetChunk while resumed REFUSED\n");
        ok = false;
    }
    std::printf("session: effSetBypass(0) answered %lld\n",
                static_cast<long long>(dispatch(e, effSetBypass, 0, 0)));
    return ok;
}

int replayBareHostAtRateZero(AEffect* e, const Options& o, const Score& score) {
    // A few blocks at the rate 0 this host announced: no hang, no crash.
    int status = kOk;
    dispatch(e, effMainsChanged, 0, 1);
    // Built by hand rather than by buildRenderJob: no preroll, no timed actions, and eight blocks
    // whatever the score's length.
    RenderJob zero;
    zero.effect = e;
    zero.rate = o.rate;
    zero.block = o.block;
    zero.frames = o.block * 8;
    // Event frames need a real rate, so the option's rate places them although the plug-in was
    // told 0. Events past the eight blocks are not sent.
    zero.events = scoreToEvents(score, o.rate);
    render(zero);
    AudioStats s = measure(zero.out);
    std::printf("bare-host: at rate 0: %lld blocks, peak %g, non-finite %zu\n",
                static_cast<long long>(zero.blocksRun), s.peak, s.nonFinite);
    // Silence is accepted here; only non-finite samples fail.
    if (s.nonFinite) status = kFailed;
    dispatch(e, effMainsChanged, 0, 0);
    // Picks a program other than the current one: 0 goes to 1, anything else to 0. This needs at
    // least two programs.
    if (e->numPrograms > 1) dispatch(e, effSetProgram, 0, dispatch(e, effGetProgram) == 0 ? 1 : 0);
    // Either way the plug-in has been given the real rate by the end: from inside a callback, or
    // directly here.
    if (!gHost.reentered.load()) {
        std::printf("bare-host: no callback to re-enter from; setting the rate directly\n");
        dispatch(e, effSetSampleRate, 0, 0, nullptr, static_cast<float>(o.rate));
    } else {
        std::printf("bare-host: re-entered effSetSampleRate(%g) from inside a callback\n", o.rate);
    }
    dispatch(e, effSetBlockSize, 0, 0); // still no block size: the first process call decides
    return status;
}

} // namespace mpchost
