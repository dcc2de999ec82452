// mpchost: the project's own VST 2.4 host. Loads a plug-in library by path
// through VSTPluginMain (or main), prints what a host sees, renders a score
// to a WAV file, replays the call sequences of real hosts, and counts heap
// calls on its audio thread. See usage() in Options.cpp.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tools/host/HostCallbacks.h"
#include "tools/host/Listing.h"
#include "tools/host/Options.h"
#include "tools/host/PluginLibrary.h"
#include "tools/host/Render.h"
#include "tools/host/Replays.h"
#include "tools/host/Score.h"
#include "tools/host/Watchdog.h"

using namespace mpchost;

namespace {

// Only a file that cannot be opened gives false, and then `out` keeps its contents. An empty file
// is a success with no bytes.
bool readFile(const std::string& path, std::vector<char>& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

bool writeFile(const std::string& path, const std::vector<char>& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    return static_cast<bool>(out);
}

// The state given on the command line: --load-chunk, then --program, --set
// and --set-text. kUsage for a file or parameter that is not there, kFailed
// when the plug-in refuses the chunk or a text.
int applyCommandLineState(AEffect* e, const Options& o) {
    // A refusal is remembered while the remaining settings are still applied; a missing file or
    // parameter ends the function at once, leaving the earlier settings in place.
    int status = kOk;
    // The chunk goes first because it carries a whole bank: loaded later, it could replace the
    // program and values asked for below.
    if (!o.loadChunk.empty()) {
        std::vector<char> data;
        if (!readFile(o.loadChunk, data)) {
            std::fprintf(stderr, "mpchost: cannot read %s\n", o.loadChunk.c_str());
            return kUsage;
        }
        bool ok = setChunk(e, data);
        std::printf("load chunk: %zu bytes %s\n", data.size(), ok ? "accepted" : "REFUSED");
        if (!ok) status = kFailed;
    }
    // -1 means no --program was given; 0 is a real program.
    if (o.program >= 0) {
        dispatch(e, effSetProgram, 0, o.program);
        std::printf("program: %lld \"%s\"\n", static_cast<long long>(dispatch(e, effGetProgram)),
                    text(e, effGetProgramName, 0, 24, "program name").c_str());
    }
    // Values are applied in command-line order, so the last of several for one parameter wins. All
    // --set entries come before any --set-text entry, however the two were mixed on the command
    // line.
    for (auto& [key, value] : o.sets) {
        int i = findParameter(e, key);
        if (i < 0) return std::fprintf(stderr, "mpchost: no parameter %s\n", key.c_str()), kUsage;
        setParameter(e, i, static_cast<float>(std::atof(value.c_str())));
        std::printf("set %d: %.6f \"%s\"\n", i, static_cast<double>(getParameter(e, i)),
                    text(e, effGetParamDisplay, i, 32, "param display").c_str());
    }
    for (auto& [key, value] : o.setTexts) {
        int i = findParameter(e, key);
        if (i < 0) return std::fprintf(stderr, "mpchost: no parameter %s\n", key.c_str()), kUsage;
        // The plug-in gets a writable, NUL-terminated copy, since the dispatcher's pointer is not
        // const.
        std::vector<char> buf(value.begin(), value.end());
        buf.push_back('\0');
        VstIntPtr ok = dispatch(e, effString2Parameter, i, 0, buf.data());
        std::printf("set text %d \"%s\": %s %.6f \"%s\"\n", i, value.c_str(), ok ? "accepted" : "REFUSED",
                    static_cast<double>(getParameter(e, i)),
                    text(e, effGetParamDisplay, i, 32, "param display").c_str());
        if (!ok) status = kFailed;
    }
    return status;
}

} // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parseArgs(argc, argv, o)) return kUsage;
    // Checking a WAV file needs no plug-in, so this path leaves before anything is loaded.
    if (!o.wavPath.empty()) return checkWavFile(o);
    // Any option that needs rendered audio turns rendering on. The length is -1 when not given,
    // hence the test against 0.
    const bool rendering = !o.scorePath.empty() || o.length > 0.0 || !o.outPath.empty() || o.expectSound ||
                           !o.comparePath.empty() || o.countAllocs;
    // A bare plug-in path therefore lists the plug-in, while --save-chunk alone saves without a
    // listing.
    if (!rendering && o.replay.empty() && o.saveChunk.empty()) o.info = true;

    Score score;
    // The score is read before the library is opened, so a bad score file ends the run without
    // executing any plug-in code.
    if (!o.scorePath.empty()) {
        ScoreResult r = loadScoreFile(o.scorePath);
        if (!r.ok()) {
            std::fprintf(stderr, "mpchost: %s: %s\n", o.scorePath.c_str(), r.error.c_str());
            return kUsage;
        }
        score = std::move(r.score);
    }

    // This has to precede loading: the entry point receives hostCallback and may call it before it
    // returns. The watchdog also starts first, so that the library's start-up code is already
    // under the time limit.
    answerAsTheReplayedHost(o);
    if (o.timeout > 0.0) startWatchdog(o.timeout);

    PluginLibrary lib;
    std::string error;
    if (!lib.open(o.plugin, error)) {
        std::fprintf(stderr, "mpchost: %s\n", error.c_str());
        return kUsage;
    }
    if (std::string(lib.entryName()) != "VSTPluginMain")
        std::printf("entry point: %s (the library has no VSTPluginMain)\n", lib.entryName());
    int status = kOk;
    if (o.replay == "ardour-scan") {
        status = replayArdourScan(lib, o);
        printCallbackLog(stdout, o.logCallbacks);
        // A scan alone ends here. When a listing or render was asked for too, the library is
        // opened afresh, and the scan's status is carried on to the end.
        if (!rendering && !o.info) return status;
        if (!lib.open(o.plugin, error)) {
            std::fprintf(stderr, "mpchost: reopen: %s\n", error.c_str());
            return kUsage;
        }
    }

    AEffect* e = createInstance(lib, "instance");
    if (!e) return kFailed;
    AEffect* temporary = nullptr;
    const bool session = o.replay == "ardour-session";
    // In this replay the category is asked of an instance that has not yet received effOpen.
    if (session) dispatch(e, effGetPlugCategory);
    dispatch(e, effOpen);
    if (o.replay == "bare-host") {
        // No rate or block size from this host yet; the plug-in must cope.
        dispatch(e, effSetSampleRate, 0, 0, nullptr, 0.0f);
        dispatch(e, effSetBlockSize, 0, 0);
    } else {
        dispatch(e, effSetSampleRate, 0, 0, nullptr, static_cast<float>(o.rate));
        dispatch(e, effSetBlockSize, 0, o.block);
    }
    dispatch(e, effSetProcessPrecision, 0, kVstProcessPrecision32);

    if (session) temporary = openSessionTemporary(lib, e, o);

    const int state = applyCommandLineState(e, o);
    if (state == kUsage) return kUsage;
    // Only a failure is copied, so that kOk from this step does not erase a failed scan.
    if (state == kFailed) status = kFailed;

    if (o.info) printInfo(e); // after the state given on the command line is applied

    RenderJob job;
    if (!buildRenderJob(job, e, o, score, rendering)) return kUsage;
    job.eventsEveryBlock = session;
    job.chunkWhileRunning = session;

    if (o.replay == "bare-host" && replayBareHostAtRateZero(e, o, score) != kOk) status = kFailed;

    if (job.frames > 0) {
        // The values are replayed while the plug-in is still suspended, so this must stay ahead of
        // effMainsChanged(1).
        if (session) replaySessionValues(e);
        dispatch(e, effMainsChanged, 0, 1);
        if (session && !replaySessionResume(e)) status = kFailed;
        render(job);
        dispatch(e, effMainsChanged, 0, 0);
        status = reportRender(job, o, status);
    }
    // The second instance has stayed alive through the whole render; outside the session replay
    // the pointer is null.
    if (temporary) {
        dispatch(temporary, effMainsChanged, 0, 0);
        closeInstance(temporary);
    }
    // Fetched after the render, so the chunk reflects changes made during it. An empty chunk
    // counts as a failure, and the target file is then left untouched.
    if (!o.saveChunk.empty()) {
        std::vector<char> c = getChunk(e);
        if (c.empty() || !writeFile(o.saveChunk, c)) {
            std::fprintf(stderr, "mpchost: no chunk saved to %s\n", o.saveChunk.c_str());
            status = kFailed;
        } else {
            std::printf("save chunk: %zu bytes\n", c.size());
        }
    }
    // The instance goes before the library, because its dispatcher is code inside that library.
    // The log is printed last so that callbacks made during closing and unloading can still appear
    // in it.
    closeInstance(e);
    lib.close();
    printCallbackLog(stdout, o.logCallbacks);
    if (gOverruns) {
        std::printf("FAILED: %d answers overran their buffers or went past the pins\n", gOverruns);
        // An overrun also replaces kSkipped, since exit code 77 would otherwise hide it. Other
        // failures keep their own code.
        if (status == kOk || status == kSkipped) status = kFailed;
    }
    return status;
}
