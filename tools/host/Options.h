#pragma once
// Options: mpchost's command line (see usage()), parsed and checked, and the
// exit codes. Host thread; allocates.

#include <string>
#include <utility>
#include <vector>

#include "tools/host/Wav.h"

namespace mpchost {

enum Exit { kOk = 0, kUsage = 1, kFailed = 2, kSkipped = 77 };

void usage();

struct Options {
    std::string plugin;
    bool info = false;
    bool logCallbacks = false;
    std::string scorePath, outPath, loadChunk, saveChunk, comparePath, replay, wavPath, similarPath,
        differsPath;
    double similarDb = 1.0;
    WavFormat format = WavFormat::Float32;
    double rate = 48000.0;
    int block = 64;
    double length = -1.0, tail = 1.0, preroll = 0.0;
    int program = -1;
    std::vector<std::pair<std::string, std::string>> sets, setTexts;
    std::vector<std::pair<double, std::string>> programAt, setAt; // resolved later
    bool expectSound = false;
    bool countAllocs = false, requireZeroAllocs = false;
    double timeout = -1.0; // seconds a plug-in call may take; 0 no limit (after parseArgs, never < 0)
};

// The limit on one plug-in call of a --replay run without --timeout.
inline constexpr double kReplayTimeoutSeconds = 60.0;

// False (after a message on stderr) for a bad command line; --help prints
// the usage and exits.
bool parseArgs(int argc, char** argv, Options& o);

} // namespace mpchost
