/*
 * Turns a score and the command line's options into a job, plays it through a plug-in block by
 * block, and checks the recorded samples. buildRenderJob fills a RenderJob, render runs it and
 * stores output, block count and heap calls in it, and reportRender prints and judges those;
 * checkWavFile judges a file in much the same way. While render runs, the audio thread processes
 * the blocks and the calling thread applies timed changes, handed over through one atomic index.
 * The block loop walks events and actions forward once, so both lists must be sorted by frame.
 */
#include "tools/host/Render.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "tools/host/AllocCounter.h"
#include "tools/host/HostCallbacks.h"
#include "tools/host/PluginLibrary.h"
#include "tools/host/SoundMeasures.h"

namespace mpchost {

namespace {

// Runs on the thread that called render() while the audio thread waits between two blocks, so no
// block is being processed when the program or parameter changes.
void applyAction(AEffect* e, const HostAction& a) {
    if (a.isProgram)
        dispatch(e, effSetProgram, 0, a.index);
    else
        setParameter(e, a.index, a.value);
}

// The other file of a comparison; false after a line naming the check when
// it cannot be read.
bool readOther(const char* check, const std::string& path, WavData& other) {
    std::string err;
    if (readWav(path, other, err)) return true;
    std::printf("%s: cannot read %s: %s\n", check, path.c_str(), err.c_str());
    return false;
}

// Sample-for-sample comparison of a render or file with a WAV file.
bool compareWithFile(const WavData& have, const std::string& path) {
    WavData ref;
    if (!readOther("compare", path, ref)) return false;
    std::size_t diffs = 0;
    double maxDiff = 0.0;
    bool sameShape = ref.channels.size() == have.channels.size() && ref.frames() == have.frames() &&
                     ref.sampleRate == have.sampleRate;
    // A different shape skips the loop, which keeps the indexing inside both files but leaves
    // diffs at 0; the result therefore has to test sameShape too.
    for (std::size_t c = 0; sameShape && c < ref.channels.size(); ++c)
        for (std::size_t i = 0; i < ref.frames(); ++i) {
            float a = ref.channels[c][i], b = have.channels[c][i];
            // Bits are compared, not values: identical NaNs count as equal, while 0.0 against -0.0
            // counts as a difference of size 0. A NaN against a number is counted in diffs but
            // does not reach maxDiff, since std::max keeps its first argument when the comparison
            // is false.
            if (std::memcmp(&a, &b, sizeof a) != 0) {
                ++diffs;
                maxDiff = std::max(maxDiff, std::fabs(static_cast<double>(a) - b));
            }
        }
    std::printf("compare: %s, %zu samples differ, largest difference %g\n",
                sameShape ? "same shape" : "DIFFERENT SHAPE", diffs, maxDiff);
    return sameShape && diffs == 0;
}

// Level envelope comparison: the same notes and sound, not necessarily the
// same samples (free-running oscillators start elsewhere).
bool similarToFile(const WavData& have, const std::string& path, double maxDb) {
    WavData ref;
    if (!readOther("similar", path, ref)) return false;
    if (ref.channels.size() != have.channels.size() || ref.frames() != have.frames() || ref.sampleRate <= 0) {
        std::printf("similar: DIFFERENT SHAPE\n");
        return false;
    }
    // The channels' sum: a rotary speaker moves level between left and right.
    const std::size_t window = static_cast<std::size_t>(ref.sampleRate) / 4;
    // Mean power of one window in dB. A steady sum of 0.1 gives 0.01, so -20 dB; the added 1e-30
    // keeps log10 away from zero and puts digital silence at -300 dB.
    auto level = [&](const WavData& x, std::size_t from) {
        double sum = 0.0;
        for (std::size_t i = from; i < from + window; ++i) {
            double m = 0.0;
            for (const auto& ch : x.channels)
                m += ch[i];
            sum += m * m;
        }
        return 10.0 * std::log10(sum / static_cast<double>(window) + 1e-30);
    };
    double worst = 0.0;
    int compared = 0;
    // A window is a quarter of a second, 12000 frames at 48000 Hz; a shorter remainder at the end
    // is not compared.
    for (std::size_t from = 0; from + window <= ref.frames(); from += window) {
        double a = level(ref, from), b = level(have, from);
        // Skipped only when both sides are quiet. Sound against silence stays in and shows as a
        // huge gap: -20 against -300 dB is 280 dB.
        if (a < -60.0 && b < -60.0) continue;
        worst = std::max(worst, std::fabs(a - b));
        ++compared;
    }
    std::printf("similar: %d windows compared, largest level difference %.2f dB\n", compared, worst);
    // Two files that are quiet throughout have no compared window, and that does not pass.
    return compared > 0 && worst <= maxDb;
}

// Level and spectrum comparison: the two files must sound different.
bool differsFromFile(const WavData& have, const std::string& path) {
    WavData other;
    if (!readOther("differs", path, other)) return false;
    if (have.channels.empty() || other.channels.empty() || have.sampleRate <= 0 || other.sampleRate <= 0) {
        std::printf("differs: NO AUDIO to compare\n");
        return false;
    }
    auto figures = [](const WavData& w) {
        // A mono file hands over the same channel twice; with more than two channels the first and
        // the last are used.
        return soundFigures(w.channels.front(), w.channels.back(), w.sampleRate);
    };
    const SoundDifference d = soundDifference(figures(have), figures(other));
    std::printf("differs: level %.2f dB apart, brightness x%.3f, shape %.2f dB apart: %s\n", d.levelDb,
                d.brightnessRatio, d.shapeDb, d.audible() ? "audibly different" : "NOT AUDIBLY DIFFERENT");
    return d.audible();
}

} // namespace

// Score events as VST MIDI events at their frames.
std::vector<TimedEvent> scoreToEvents(const Score& score, double rate) {
    // Keeps the score's order, so a score sorted by time yields the frame order render() relies
    // on.
    std::vector<TimedEvent> out;
    for (const ScoreEvent& s : score.events) {
        TimedEvent t{};
        // Rounded to the nearest frame: 0.0101 s at 44100 Hz is 445.41, so frame 445.
        t.frame = static_cast<std::int64_t>(std::llround(s.seconds * rate));
        t.event = vstMidiEvent(0, s.bytes[0], s.bytes[1], s.bytes[2]);
        out.push_back(t);
    }
    return out;
}

bool buildRenderJob(RenderJob& job, AEffect* e, const Options& o, const Score& score, bool rendering) {
    job.effect = e;
    job.rate = o.rate;
    job.block = o.block;
    job.events = scoreToEvents(score, o.rate);
    // A length option wins over the score, and an end written in the score is taken without the
    // tail. With neither, a last event at 3 s and a tail of 2 s give 5 s.
    double seconds = o.length > 0.0         ? o.length
                     : score.hasExplicitEnd ? score.endSeconds
                                            : score.endSeconds + o.tail;
    job.frames = rendering ? static_cast<std::int64_t>(std::llround(seconds * o.rate)) : 0;
    if (o.preroll > 0.0) {
        // Rounded up to whole blocks, so that recording starts on a block boundary: 0.01 s at
        // 48000 Hz is 480 frames, 7.5 blocks of 64, and becomes 8 blocks or 512 frames.
        std::int64_t blocks = static_cast<std::int64_t>(std::ceil(o.preroll * o.rate / o.block));
        job.preroll = blocks * o.block;
    }
    for (auto& [t, v] : o.programAt)
        job.actions.push_back(
            {static_cast<std::int64_t>(std::llround(t * o.rate)), true, std::atoi(v.c_str()), 0.0f});
    for (auto& [t, kv] : o.setAt) {
        std::size_t eq = kv.find('=');
        // A missing '=' and an unknown parameter name both end as a negative index, so one test
        // covers them.
        int i = eq == std::string::npos ? -1 : findParameter(e, kv.substr(0, eq));
        // The comma expression prints, then returns false; the job is left partly filled and its
        // actions unsorted.
        if (i < 0) return std::fprintf(stderr, "mpchost: bad --set-at %s\n", kv.c_str()), false;
        job.actions.push_back({static_cast<std::int64_t>(std::llround(t * o.rate)), false, i,
                               static_cast<float>(std::atof(kv.c_str() + eq + 1))});
    }
    // Stable, so actions for the same frame keep their order here: program changes first, then
    // parameter values, which a program change would otherwise be free to overwrite.
    std::stable_sort(job.actions.begin(), job.actions.end(),
                     [](const HostAction& a, const HostAction& b) { return a.frame < b.frame; });
    return true;
}

void render(RenderJob& job) {
    AEffect* e = job.effect;
    const int outs = e->numOutputs;
    const int ins = e->numInputs;
    job.out.sampleRate = static_cast<int>(std::lround(job.rate));
    job.out.channels.assign(static_cast<std::size_t>(outs > 0 ? outs : 0),
                            std::vector<float>(static_cast<std::size_t>(job.frames)));
    std::vector<std::vector<float>> outBuf(static_cast<std::size_t>(outs), std::vector<float>(job.block));
    // At least two zeroed input buffers exist even for a plug-in that reports fewer inputs;
    // render() itself writes nothing into them.
    std::vector<std::vector<float>> inBuf(static_cast<std::size_t>(ins > 2 ? ins : 2),
                                          std::vector<float>(job.block));
    std::vector<float*> outPtr, inPtr;
    for (auto& b : outBuf)
        outPtr.push_back(b.data());
    for (auto& b : inBuf)
        inPtr.push_back(b.data());
    std::size_t maxPerBlock = 1;
    // Finds the largest number of events that fall into one block, so the list can be sized before
    // the thread starts. With blocks of 64, frames 0, 10, 63 and 64 give groups of 3 and 1, so 3.
    // The preroll is left out of the sum, which holds only because it is a whole number of blocks
    // and shifts every group equally.
    for (std::size_t i = 0, j = 0; i < job.events.size(); i = j) {
        std::int64_t blockIndex = job.events[i].frame / job.block;
        for (j = i; j < job.events.size() && job.events[j].frame / job.block == blockIndex; ++j) {
        }
        maxPerBlock = std::max(maxPerBlock, j - i);
    }
    // Raw bytes, because the number of event pointers in the list is known only at run time.
    std::vector<unsigned char> listStorage(vstEventsBytes(maxPerBlock));
    auto* list = reinterpret_cast<VstEvents*>(listStorage.data());
    std::vector<VstMidiEvent> blockEvents(maxPerBlock);

    const std::uint64_t before = allocCount();
    // -1 means that nothing is waiting. The audio thread stores an index and spins until the host
    // thread has applied the action and stored -1 again; the release and acquire pairs make each
    // side's earlier writes visible to the other.
    std::atomic<int> pendingAction{-1}; // index into job.actions handed to the host thread
    std::atomic<bool> done{false};

    std::thread audio([&] {
        markAudioThread(true);
        std::size_t next = 0, nextAction = 0;
        bool first = true;
        const std::int64_t total = job.preroll + job.frames;
        for (std::int64_t start = 0; start < total; start += job.block) {
            // The last block may be short: 1000 frames in blocks of 64 are 15 full blocks and one
            // of 40.
            const int n = static_cast<int>(std::min<std::int64_t>(job.block, total - start));
            // An action takes effect at the first block that starts at or after its frame: frame
            // 100 with blocks of 64 and no preroll is applied before the block at 128. One that
            // falls after the start of the last block is not applied.
            while (nextAction < job.actions.size() && job.actions[nextAction].frame + job.preroll <= start) {
                // Between two blocks: the host thread applies it while this one waits.
                pendingAction.store(static_cast<int>(nextAction), std::memory_order_release);
                while (pendingAction.load(std::memory_order_acquire) != -1)
                    std::this_thread::yield();
                ++nextAction;
            }
            int count = 0;
            // Takes the events before the end of this block and turns their frames into offsets:
            // frame 100 in the block starting at 64 gets deltaFrames 36. The list points into
            // blockEvents, so those entries must stay untouched until the block is processed.
            while (next < job.events.size() && job.events[next].frame + job.preroll < start + n) {
                blockEvents[count] = job.events[next].event;
                blockEvents[count].deltaFrames =
                    static_cast<VstInt32>(job.events[next].frame + job.preroll - start);
                list->events[count] = reinterpret_cast<VstEvent*>(&blockEvents[count]);
                ++count;
                ++next;
            }
            list->numEvents = count;
            list->reserved = 0;
            advanceTransport(static_cast<double>(start), job.rate, first);
            if (count > 0 || job.eventsEveryBlock) dispatch(e, effProcessEvents, 0, 0, list);
            processReplacing(e, inPtr.data(), outPtr.data(), n);
            // Preroll blocks are processed but not kept. No block straddles the boundary, so the
            // copy starts at frame 0 of the output and ends at its last frame.
            if (start >= job.preroll)
                for (int c = 0; c < outs; ++c)
                    std::memcpy(job.out.channels[c].data() + (start - job.preroll), outBuf[c].data(),
                                sizeof(float) * n);
            ++job.blocksRun;
            if (first) allocCountOnThisThread(true); // heap calls from the second block on
            first = false;
        }
        allocCountOnThisThread(false);
        markAudioThread(false);
        // Stored last, so the host thread keeps serving actions for as long as this thread could
        // be waiting for one.
        done.store(true, std::memory_order_release);
    });
    int chunkFetches = 0;
    // Pending actions come first, since the audio thread stands still until they are done.
    while (!done.load(std::memory_order_acquire)) {
        int a = pendingAction.load(std::memory_order_acquire);
        if (a >= 0) {
            applyAction(e, job.actions[static_cast<std::size_t>(a)]);
            pendingAction.store(-1, std::memory_order_release);
        } else if (job.chunkWhileRunning && chunkFetches < 8) {
            // At most eight fetches, 2 ms apart; the result is dropped, as only the call during
            // processing matters here. A short render may end sooner.
            getChunk(e); // a session save while the transport rolls
            ++chunkFetches;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        } else {
            // Idle: a short sleep rather than a spin, so that a render keeps
            // one core busy, not two (under an emulator above all).
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    }
    // The thread uses this function's locals by reference, so it must have ended before they go,
    // and before the heap count is read.
    audio.join();
    job.allocs = allocCount() - before;
}

int reportRender(const RenderJob& job, const Options& o, int status) {
    AudioStats s = measure(job.out);
    std::printf("render: %lld frames at %g Hz in %lld blocks of %d, peak %.6f rms %.6f non-finite %zu\n",
                static_cast<long long>(job.frames), o.rate, static_cast<long long>(job.blocksRun), o.block,
                s.peak, s.rms, s.nonFinite);
    if (job.preroll > 0)
        std::printf("render: after a preroll of %lld frames\n", static_cast<long long>(job.preroll));
    // Written as a negated comparison so that a NaN peak fails as well.
    if (o.expectSound && (s.nonFinite > 0 || !(s.peak > 1e-4))) {
        std::printf("render: FAILED: expected finite, audible output\n");
        status = kFailed;
    }
    if (o.countAllocs) {
        if (!allocCounterAvailable()) {
            std::printf("audio thread heap calls: unavailable in this build\n");
            // A count that cannot be taken turns a pass into a skip but leaves an earlier failure
            // standing.
            if (o.requireZeroAllocs && status == kOk) status = kSkipped;
        } else {
            std::printf("audio thread heap calls after the first block: %llu\n",
                        static_cast<unsigned long long>(job.allocs));
            if (o.requireZeroAllocs && job.allocs != 0) status = kFailed;
        }
    }
    // The file is written even when a check above has failed, so the faulty output can still be
    // examined.
    if (!o.outPath.empty() && !writeWav(o.outPath, job.out, o.format)) {
        std::fprintf(stderr, "mpchost: cannot write %s\n", o.outPath.c_str());
        status = kFailed;
    }
    if (!o.comparePath.empty() && !compareWithFile(job.out, o.comparePath)) status = kFailed;
    return status;
}

// --wav mode: figures of a file, and the same checks as for a render.
int checkWavFile(const Options& o) {
    WavData d;
    std::string err;
    if (!readWav(o.wavPath, d, err)) {
        std::printf("wav: cannot read %s: %s\n", o.wavPath.c_str(), err.c_str());
        return kFailed;
    }
    AudioStats s = measure(d);
    std::printf("wav: %zu frames, %zu channels at %d Hz, peak %.6f rms %.6f non-finite %zu\n", d.frames(),
                d.channels.size(), d.sampleRate, s.peak, s.rms, s.nonFinite);
    // Each requested check runs even after another has failed, so one run reports them all.
    int status = kOk;
    if (o.expectSound && (s.nonFinite > 0 || !(s.peak > 1e-4))) {
        std::printf("wav: FAILED: expected finite, audible samples\n");
        status = kFailed;
    }
    if (!o.comparePath.empty() && !compareWithFile(d, o.comparePath)) status = kFailed;
    if (!o.similarPath.empty() && !similarToFile(d, o.similarPath, o.similarDb)) status = kFailed;
    if (!o.differsPath.empty() && !differsFromFile(d, o.differsPath)) status = kFailed;
    return status;
}

} // namespace mpchost
