// EventCostDriver: fixed, deterministic host and player events for the
// per-call instruction counts of bench/icount/events.sh. The whole plug-in
// plays the looping score of IcountDriver's plugin-both case ("Full Organ
// Fast" with the delay and the Hall reverb switched on, a chord held and a
// run of sixteenths over it) in 64-frame processReplacing calls, and between
// two calls the host does one event at a time. Every call is bracketed by
// two calls of icount_mark(), which the icount plug-in (marks=on) logs with
// the main thread's count; the driver prints one "call <label>" line per
// call, in the same order, and events.sh pairs them. It times nothing.
//
// The run's notes start every 75 calls; the calls around a note-on or
// note-off (key contacts moving) are the score's own slowest. Every event
// comes at the same quiet point of that cycle, so that its window shows the
// event's cost and not a note's.
//
// Usage: EventCostDriver <sample rate> <off|on> <content folder>
//   off|on       "Amp On"
//   content      holds Models/ with two models and IRs/ with two cabinets
//                (events.sh makes it: the standard WaveNet under two names
//                and two one-second cabinets)
// The plug-in is built in this process from the instrument library, the code of
// Brackenvale.so, through the same effect record a host gets, so that the
// driver can wait for the amp stage's loader thread (outside any counted
// call) before the call that swaps a loaded model in.
//
// Labels: "steady" for a second of the score before the first event,
// "<event>" for the 8 calls after an event, "before <event>" for the 8
// calls just before it, "program glide" for the rest of the second that a
// program change glides, "-" for calls that only settle. The last line is a
// hash of every output sample's bits, so that two builds can be shown to
// compute the same samples through every event. Exit status 0 on success, 2
// for bad arguments, 1 when something fails.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchPlugin.h"
#include "bench/BenchSupport.h"
#include "bench/icount/Score.h"
#include "instrument/Brackenvale.h"
#include "instrument/OrganParameters.h"
#include "shell/VstAdapter.h"

// The counting plug-in logs the main thread's count at every call of this
// function (by its symbol name), so it must stay a real, separate function.
extern "C" __attribute__((noinline)) void icount_mark() {
    asm volatile("" ::: "memory");
}

namespace {

constexpr int kBlock = bench::Score::kBlock;
constexpr int kFullOrganFast = 1;
constexpr int kProgLead = 19;                  // another wheel set, drive and delay
constexpr int kWindow = 8;                     // calls before and after an event
constexpr long kScoreCycle = 75;               // calls from one note of the run to the next
constexpr long kQuietPhase = 20;               // where events come: no key contact moves 8 calls either side
constexpr VstInt32 kHostSdkIndex = 0x4D506373; // 'MPcs'
constexpr VstIntPtr kBulkSet = 2;
constexpr VstIntPtr kBulkGet = 3;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "EventCostDriver: %s\n", what);
    std::exit(1);
}

class Session {
public:
    Session(double rate, bool ampOn, const std::string& content) : rate_(rate), ampOn_(ampOn) {
        amp::AmpStageConfig config;
        config.modelFolders = {content + "/Models"};
        config.irFolders = {content + "/IRs"};
        organ_ = new organ::Brackenvale(std::move(config));
        fx_ = mpc::createEffect(organ_, &bench::hostCallback);
        if (fx_ == nullptr) fail("no effect record");
        if (organ_->ampStage().models().size() < 2 || organ_->ampStage().irs().size() < 2)
            fail("the content folder needs two models in Models/ and two cabinets in IRs/");
        dispatch(effOpen);
        dispatch(effSetSampleRate, 0, 0, nullptr, static_cast<float>(rate));
        dispatch(effSetBlockSize, 0, kBlock);
        selectProgram(kFullOrganFast);
        setPlain(organ::param::kFxDlOn, 1.0f);
        setPlain(organ::param::kFxRvOn, 1.0f);
    }

    ~Session() {
        dispatch(effMainsChanged, 0, 0);
        dispatch(effClose);
    }

    VstIntPtr dispatch(VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr,
                       float opt = 0.0f) {
        return fx_->dispatcher(fx_, opcode, index, value, ptr, opt);
    }

    void setPlain(int index, float plain) {
        fx_->setParameter(fx_, index, organ_->params()[static_cast<std::size_t>(index)].toNormalized(plain));
    }

    // A program carries "Amp On" off; the amp-on session keeps it on, as a
    // player of an amped sound would.
    void selectProgram(int program) {
        dispatch(effSetProgram, 0, program);
        setPlain(organ::param::kAmpOn, ampOn_ ? 1.0f : 0.0f);
    }

    std::vector<unsigned char> chunk() {
        void* data = nullptr;
        const VstIntPtr size = dispatch(effGetChunk, 0, 0, &data);
        if (size <= 0 || data == nullptr) fail("effGetChunk gave nothing");
        const auto* bytes = static_cast<const unsigned char*>(data);
        return {bytes, bytes + size};
    }

    void setChunk(std::vector<unsigned char>& bytes) {
        if (dispatch(effSetChunk, 0, static_cast<VstIntPtr>(bytes.size()), bytes.data()) != 1)
            fail("effSetChunk refused the chunk");
    }

    // The 'MPcs' bulk record: the count, then every plain value.
    std::vector<float> bulkGet() {
        std::vector<float> values(static_cast<std::size_t>(fx_->numParams));
        if (dispatch(effVendorSpecific, kHostSdkIndex, kBulkGet, values.data()) != fx_->numParams)
            fail("bulk get refused");
        return values;
    }

    void bulkSet(const std::vector<float>& values) {
        std::vector<unsigned char> record(sizeof(std::int32_t) + values.size() * sizeof(float));
        const auto count = static_cast<std::int32_t>(values.size());
        std::memcpy(record.data(), &count, sizeof count);
        std::memcpy(record.data() + sizeof count, values.data(), values.size() * sizeof(float));
        if (dispatch(effVendorSpecific, kHostSdkIndex, kBulkSet, record.data()) != count)
            fail("bulk set refused");
    }

    // Note-ons of the chord in the next call (after a reset cut it).
    void resendChord() { chordAgain_ = true; }

    // One counted processReplacing call, with the score's events of its block.
    void call(const char* label) {
        int n = score_.fill(frame_, midi_, kMaxEvents);
        if (chordAgain_) {
            for (int key : bench::Score::kChord)
                if (n < kMaxEvents) midi_[n++] = vstMidiEvent(0, 0x90, key, 100);
            chordAgain_ = false;
        }
        if (n > 0) {
            list()->numEvents = n;
            list()->reserved = 0;
            for (int i = 0; i < n; ++i)
                list()->events[i] = reinterpret_cast<VstEvent*>(&midi_[i]);
            dispatch(effProcessEvents, 0, 0, list());
        }
        float* outs[2] = {left_, right_};
        icount_mark();
        fx_->processReplacing(fx_, nullptr, outs, kBlock);
        icount_mark();
        std::printf("call %s\n", label);
        for (const float* channel : {left_, right_}) {
            for (int i = 0; i < kBlock; ++i) {
                std::uint32_t bits;
                std::memcpy(&bits, &channel[i], sizeof bits);
                hash_ = (hash_ ^ bits) * 1099511628211ull;
            }
        }
        frame_ += kBlock;
    }

    // Settles until the score's cycle is at `phase`.
    void alignTo(long phase) {
        while ((frame_ / kBlock) % kScoreCycle != phase)
            call("-");
    }

    void calls(double seconds, const char* label) {
        for (long n = callsFor(seconds); n > 0; --n)
            call(label);
    }
    void calls(int count, const char* label) {
        for (; count > 0; --count)
            call(label);
    }

    long callsFor(double seconds) const { return static_cast<long>(seconds * rate_) / kBlock; }

    // Sleeps, between calls and outside every count, until done() holds.
    template <typename Done> void waitFor(Done done, const char* what) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(5);
        while (!done()) {
            if (std::chrono::steady_clock::now() > limit) fail(what);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    const amp::AmpStage& ampStage() const { return organ_->ampStage(); }
    bool ampOn() const { return ampOn_; }
    std::uint64_t hash() const { return hash_; }

private:
    static constexpr int kMaxEvents = 16;
    VstEvents* list() { return reinterpret_cast<VstEvents*>(listStorage_); }

    double rate_;
    bool ampOn_;
    organ::Brackenvale* organ_ = nullptr; // owned by the effect record
    AEffect* fx_ = nullptr;
    const bench::Score score_{false, true}; // the chord comes from resendChord()
    long frame_ = 0;
    bool chordAgain_ = false;
    std::uint64_t hash_ = 1469598103934665603ull;
    float left_[kBlock] = {};
    float right_[kBlock] = {};
    VstMidiEvent midi_[kMaxEvents] = {};
    alignas(VstEvents) unsigned char listStorage_[vstEventsBytes(kMaxEvents)] = {};
};

// An event done by the host between two calls at the quiet point of the
// score, with the calls before and after it. An event that resets the organ
// cuts the chord: it is struck again after the window.
template <typename Action> void event(Session& s, const char* name, Action action, bool resets = false) {
    const std::string before = std::string("before ") + name;
    s.alignTo(kQuietPhase - kWindow);
    s.calls(kWindow, before.c_str());
    action();
    s.calls(kWindow, name);
    if (resets) s.resendChord();
    s.calls(0.25, "-");
}

// A model or cabinet change: the call that hands the request to the stage,
// a wait for the loader to publish the loaded file, then the calls that swap
// it in (a model fades out and in over two calls).
template <typename Pending, typename Swapped>
void swapEvent(Session& s, const char* name, int parameter, float plain, Pending pending, Swapped swapped) {
    event(s, name, [&] {
        s.setPlain(parameter, plain);
        if (!s.ampOn()) return; // the request never reaches the stage
        s.call(name);
        s.waitFor(pending, "the loader published nothing within five minutes");
        while (!swapped())
            s.call(name);
    });
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4 || (std::strcmp(argv[2], "off") != 0 && std::strcmp(argv[2], "on") != 0)) {
        std::fprintf(stderr, "usage: EventCostDriver <sample rate> <off|on> <content folder>\n");
        return 2;
    }
    const double rate = std::atof(argv[1]);
    if (!(rate >= 8000.0 && rate <= 384000.0)) {
        std::fprintf(stderr, "EventCostDriver: sample rate %s out of range\n", argv[1]);
        return 2;
    }
    bench::enableFlushToZero();
    {
        Session s(rate, std::strcmp(argv[2], "on") == 0, argv[3]);
        std::vector<unsigned char> startChunk = s.chunk();

        // The calibration pair: two marks around no call.
        icount_mark();
        icount_mark();
        std::printf("call calibrate\n");

        s.dispatch(effMainsChanged, 0, 1); // prepares: the wheel set, the lines, the amp
        s.calls(kWindow, "first call after effMainsChanged(1)");
        s.resendChord();
        s.calls(1.5, "-");
        s.calls(1.0, "steady");

        using organ::param::kAmpCab;
        using organ::param::kAmpModel;
        event(s, "wheel-set change", [&] { s.setPlain(organ::param::kWheelSet, 5.0f); });
        event(s, "rotary off", [&] { s.setPlain(organ::param::kRotOn, 0.0f); });
        event(s, "rotary on", [&] { s.setPlain(organ::param::kRotOn, 1.0f); });
        event(s, "reverb type change", [&] { s.setPlain(organ::param::kFxRvType, 2.0f); });
        s.setPlain(organ::param::kFxDlOn, 0.0f);
        event(s, "delay on", [&] { s.setPlain(organ::param::kFxDlOn, 1.0f); });
        s.setPlain(organ::param::kFxRvOn, 0.0f);
        event(s, "reverb on", [&] { s.setPlain(organ::param::kFxRvOn, 1.0f); });
        event(s, "program change", [&] { s.selectProgram(kProgLead); });
        s.calls(1.05, "program glide");
        const std::vector<float> progLead = s.bulkGet();
        event(
            s, "program reselect", [&] { s.selectProgram(kProgLead); }, true);
        event(
            s, "setChunk", [&] { s.setChunk(startChunk); }, true);
        event(
            s, "bulk set", [&] { s.bulkSet(progLead); }, true);
        auto suspendAndResume = [&] {
            s.dispatch(effMainsChanged, 0, 0);
            s.dispatch(effMainsChanged, 0, 1);
        };
        event(s, "suspend and resume", suspendAndResume, true);
        const amp::AmpStage& stage = s.ampStage();
        swapEvent(
            s, "model swap", kAmpModel, 1.0f, [&] { return stage.modelPending(); },
            [&] { return stage.playingModelKey() == 4 && !stage.fading(); });
        swapEvent(
            s, "cabinet swap", kAmpCab, 2.0f, [&] { return stage.irPending(); },
            [&] { return stage.playingIrKey() == 2; });
        std::printf("output-hash %016llx\n", static_cast<unsigned long long>(s.hash()));
    }
    return 0;
}
