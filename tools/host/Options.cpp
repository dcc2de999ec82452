/*
 * Turns the command line into an Options record and holds the help text. parseArgs() walks the
 * arguments once, telling apart plain flags, options that take a value and the single bare
 * argument that names the plug-in. Checks that depend on several options or on defaults follow the
 * loop, so the order of the arguments does not affect them. Parameter keys stay text here because
 * no plug-in is loaded yet; they can be looked up only once main() has an instance.
 */
#include "tools/host/Options.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "tools/host/Score.h"

namespace mpchost {

// The text is a printf format: a literal percent sign must be doubled, and the last %s takes the
// score help from Score.h. Defaults such as 48000 Hz, 64 frames and 1 dB are written out by hand,
// so a change to the initial values in Options must be repeated here.
void usage() {
    std::printf(
        "usage: mpchost PLUGIN.so [options]\n"
        "       mpchost --wav FILE.wav [--expect-sound] [--compare OTHER.wav] [--similar OTHER.wav]\n"
        "                              [--differs OTHER.wav]\n"
        "                         check a WAV file; --similar: the level of the channels' sum in\n"
        "                         every 0.25 s window within --similar-db (default 1) dB of the\n"
        "                         other file's, windows below -60 dBFS in both skipped; --differs:\n"
        "                         audibly different from the other file (level 1.5 dB apart, the\n"
        "                         left channel's RMS frequency 15 %% or its semitone-band shape 3 dB)\n"
        "Loads a VST 2.4 plug-in as a host does (through VSTPluginMain, or main where the library\n"
        "has only that) and prints what a host sees (the default), renders a score to a WAV file,\n"
        "or replays a real host's calls.\n"
        "\n"
        "  --info                 print identity, capabilities, pins, parameters and programs\n"
        "  --log-callbacks        print every host callback the plug-in made (totals are always printed)\n"
        "  --score FILE           Standard MIDI File (format 0/1) or text score (below)\n"
        "  --out FILE.wav         write the render, stereo\n"
        "  --format f32|s16       WAV samples: 32-bit float (default) or 16-bit\n"
        "  --rate HZ              sample rate, default 48000\n"
        "  --block N              block size in frames, default 64 (the last block may be shorter)\n"
        "  --length SECONDS       render length, default: score end + tail\n"
        "  --tail SECONDS         time after the last event, default 1\n"
        "  --preroll SECONDS      process this long before the score starts, not recorded (lets a\n"
        "                         program glide settle, as in a host that has been running)\n"
        "  --program N            effSetProgram before the render\n"
        "  --set KEY=VALUE        setParameter with a normalized value; KEY is an index or a name\n"
        "  --set-text KEY=TEXT    effString2Parameter (fails when the plug-in refuses the text)\n"
        "  --program-at S=N       effSetProgram from the host thread between the blocks at S seconds\n"
        "  --set-at S:KEY=VALUE   setParameter from the host thread between the blocks at S seconds\n"
        "  --load-chunk FILE      effSetChunk (bank) before --program and --set\n"
        "  --save-chunk FILE      effGetChunk (bank) after the render\n"
        "  --expect-sound         fail unless the render is finite and not silent (peak > 1e-4)\n"
        "  --compare FILE.wav     fail unless the render equals the file sample for sample\n"
        "  --count-allocs         count heap calls on the audio thread after its first process call\n"
        "  --require-zero-allocs  the same, and fail when there is any (exit 77 where counting is\n"
        "                         unavailable: sanitizer builds)\n"
        "  --timeout SECONDS      end the run (exit 2) when one call into the plug-in has not returned\n"
        "                         after this long; 0 no limit (the default, or 60 s with --replay)\n"
        "  --replay NAME          replay a host's call sequence, then render the score if given:\n"
        "       ardour-scan      scanner: effGetPlugCategory before effOpen, a second instance\n"
        "                        never opened or closed, the library unloaded right after\n"
        "       ardour-session   DAW: a temporary second instance alive beside the first,\n"
        "                        every value replayed by setParameter while suspended,\n"
        "                        effMainsChanged(1) twice, effSetProgram then effSetChunk while\n"
        "                        resumed, effSetBypass(0), effProcessEvents (even empty) before\n"
        "                        every process call, bank chunks only (also fetched while the\n"
        "                        audio thread runs), 64-byte parameter-name buffers\n"
        "       bare-host        answers version 2, sample rate and block size 0 and no time\n"
        "                        info; processes at rate 0 first; re-enters effSetSampleRate\n"
        "                        from inside the plug-in's first automate/update-display call\n"
        "Exit: 0 done, 1 usage or load error, 2 a check failed, 77 check unavailable.\n"
        "\n%s",
        kScoreTextHelp);
}

// Expects a freshly made Options, because the checks after the loop read its initial values as
// "not given": an empty plug-in path, a negative timeout. When the result is false, the record may
// be partly filled and should not be used.
bool parseArgs(int argc, char** argv, Options& o) {
    // Takes the loop index by reference and moves it onto the value, so the loop's own increment
    // lands on the next option. For "--block 128" with i at 1 it returns argv[2] and leaves i at
    // 2. The next argument is taken whatever it looks like, so a value may begin with dashes.
    auto needValue = [&](int& i) -> const char* {
        if (i + 1 >= argc) {
            std::fprintf(stderr, "mpchost: %s needs a value\n", argv[i]);
            return nullptr;
        }
        return argv[++i];
    };
    // Cuts at the first separator only: "Mode=a=b" becomes "Mode" and "a=b". Either side may be
    // empty, and findParameter() later turns down an empty key. Without a separator the outputs
    // stay unchanged.
    auto split = [](const std::string& s, char sep, std::string& a, std::string& b) {
        std::size_t p = s.find(sep);
        if (p == std::string::npos) return false;
        a = s.substr(0, p);
        b = s.substr(p + 1);
        return true;
    };
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        const char* v = nullptr;
        std::string k, val;
        if (a == "--help" || a == "-h") {
            usage();
            // Leaves the process at once, so --help works without a plug-in path and whatever
            // follows it is not looked at.
            std::exit(kOk);
        } else if (a == "--info") {
            o.info = true;
        } else if (a == "--log-callbacks") {
            o.logCallbacks = true;
        } else if (a == "--expect-sound") {
            o.expectSound = true;
        } else if (a == "--count-allocs") {
            o.countAllocs = true;
        } else if (a == "--require-zero-allocs") {
            // Both are set because main() looks at countAllocs alone when it decides whether a
            // render is needed.
            o.countAllocs = o.requireZeroAllocs = true;
        } else if (a.rfind("--", 0) == 0) {
            // The value is fetched before the name is compared, so the flags without a value must
            // be handled in the branches above or they would swallow the next argument. It also
            // means that an unknown option at the very end is reported as lacking a value, not as
            // unknown.
            if (!(v = needValue(i))) return false;
            std::string s = v;
            if (a == "--score")
                o.scorePath = s;
            else if (a == "--wav")
                o.wavPath = s;
            else if (a == "--similar")
                o.similarPath = s;
            else if (a == "--differs")
                o.differsPath = s;
            else if (a == "--similar-db")
                o.similarDb = std::atof(v);
            else if (a == "--out")
                o.outPath = s;
            else if (a == "--load-chunk")
                o.loadChunk = s;
            else if (a == "--save-chunk")
                o.saveChunk = s;
            else if (a == "--compare")
                o.comparePath = s;
            else if (a == "--replay")
                o.replay = s;
            else if (a == "--rate")
                o.rate = std::atof(v);
            else if (a == "--block")
                o.block = std::atoi(v);
            else if (a == "--length")
                o.length = std::atof(v);
            else if (a == "--tail")
                o.tail = std::atof(v);
            else if (a == "--preroll")
                o.preroll = std::atof(v);
            else if (a == "--timeout") {
                o.timeout = std::atof(v);
                // Written as a negated range so that NaN, which fails both comparisons, is refused
                // too. Refusing negative values here lets a negative timeout after the loop mean
                // that the option was not given.
                if (!(o.timeout >= 0.0 && o.timeout <= 3600.0))
                    return std::fprintf(stderr, "mpchost: --timeout takes 0..3600 seconds\n"), false;
            } else if (a == "--program")
                o.program = std::atoi(v);
            else if (a == "--format") {
                if (s == "f32")
                    o.format = WavFormat::Float32;
                else if (s == "s16")
                    o.format = WavFormat::Pcm16;
                else
                    return std::fprintf(stderr, "mpchost: --format is f32 or s16\n"), false;
            } else if (a == "--set" || a == "--set-text") {
                // Repeated options add entries instead of replacing them, and the lists keep the
                // command-line order in which the values are later applied.
                if (!split(s, '=', k, val))
                    return std::fprintf(stderr, "mpchost: %s needs KEY=VALUE\n", a.c_str()), false;
                (a == "--set" ? o.sets : o.setTexts).emplace_back(k, val);
            } else if (a == "--program-at") {
                if (!split(s, '=', k, val))
                    return std::fprintf(stderr, "mpchost: --program-at needs S=N\n"), false;
                // Only the time becomes a number here; the program stays text until the list is
                // resolved.
                o.programAt.emplace_back(std::atof(k.c_str()), val);
            } else if (a == "--set-at") {
                // The time ends at the first colon and the rest stays in one piece:
                // "1.5:Cutoff=0.5" gives 1.5 and "Cutoff=0.5". A parameter name may thus contain a
                // colon itself.
                if (!split(s, ':', k, val))
                    return std::fprintf(stderr, "mpchost: --set-at needs S:KEY=VALUE\n"), false;
                o.setAt.emplace_back(std::atof(k.c_str()), val);
            } else {
                std::fprintf(stderr, "mpchost: unknown option %s (see --help)\n", a.c_str());
                return false;
            }
        } else if (o.plugin.empty()) {
            // An argument with a single dash, other than -h, also lands here and is taken for a
            // path.
            o.plugin = a;
        } else {
            std::fprintf(stderr, "mpchost: unexpected argument %s\n", a.c_str());
            return false;
        }
    }
    // A --wav run checks a file and has no plug-in to name.
    if (o.plugin.empty() && o.wavPath.empty())
        return std::fprintf(stderr, "mpchost: no plug-in given (see --help)\n"), false;
    // The rate test is negated for the same reason as the timeout's: NaN must not pass. The block
    // limit, 1 << 16, is 65536 and is itself allowed.
    if (!(o.rate > 0.0 && o.rate <= 1e6) || o.block < 1 || o.block > 1 << 16)
        return std::fprintf(stderr, "mpchost: --rate must be in (0, 1e6] and --block in 1..65536\n"), false;
    // There is no lower bound in this helper because the length is -1 when not given and has to
    // pass; tail and preroll get their own test against 0 below.
    auto seconds = [](double v) { return std::isfinite(v) && v <= 3600.0; };
    if (!seconds(o.length) || !seconds(o.tail) || o.tail < 0.0 || !seconds(o.preroll) || o.preroll < 0.0)
        return std::fprintf(stderr, "mpchost: --length, --tail and --preroll take 0..3600 seconds\n"), false;
    // An explicit --timeout 0 is kept and means no limit even with --replay. Only a missing option
    // is filled in: 60 seconds for a replay, otherwise 0, for which main() starts no watchdog.
    if (o.timeout < 0.0) o.timeout = o.replay.empty() ? 0.0 : kReplayTimeoutSeconds;
    // main() compares these names literally, so a misspelt one would match no replay branch and
    // the run would go on without the sequence that was asked for. A new replay has to be added
    // here, in main() and in the help text.
    if (!o.replay.empty() && o.replay != "ardour-scan" && o.replay != "ardour-session" &&
        o.replay != "bare-host")
        return std::fprintf(stderr, "mpchost: unknown replay %s\n", o.replay.c_str()), false;
    return true;
}

} // namespace mpchost
