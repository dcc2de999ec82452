// The per-block process wrapper: floating-point mode, lazy preparation, the
// MIDI input queue, host time, output clearing and gain, failures inside the
// plug-in, bad host input, and no heap use on the audio path.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "shell/FlushToZero.h"
#include "tests/support/AllocationGuard.h"
#include "tests/support/EventList.h"
#include "tests/support/TestInstance.h"
#include "tests/support/TestPlugin.h"

namespace {

using mpc::FlushToZeroScope;
using mpc::test::AllocationGuard;
using mpc::test::EventList;
using mpc::test::TestHost;
using mpc::test::TestInstance;
using mpc::test::TestPlugin;

// Stereo host buffers pre-filled with garbage, so clearing shows.
struct Stereo {
    explicit Stereo(int frames, float fill = 7.0f) : left(frames, fill), right(frames, fill) {}
    std::vector<float> left, right;
    float* channels[2] = {left.data(), right.data()};
    float** outputs() { return channels; }
    bool all(const std::vector<float>& ch, float v) const {
        for (float x : ch)
            if (x != v) return false;
        return true;
    }
};

struct ProcessFixture : ::testing::Test {
    TestHost host;
    TestInstance<TestPlugin> fx{new TestPlugin()};
    TestPlugin& p = fx.plugin();

    void events(EventList& list) { fx(effProcessEvents, 0, 0, list.list()); }
    float level() { return p.getPlain(TestPlugin::kLevel); }
};

using ProcessWrapper = ProcessFixture;

TEST_F(ProcessWrapper, RendersIntoClearedOutputsAtUnityGain) {
    Stereo io(64);
    fx.process(nullptr, io.outputs(), 64);
    EXPECT_EQ(p.renderCalls, 1);
    EXPECT_TRUE(p.outputsZeroOnEntry);
    EXPECT_TRUE(io.all(io.left, level()));
    EXPECT_TRUE(io.all(io.right, 2 * level()));
    EXPECT_EQ(p.lastContext.numFrames, 64);
    EXPECT_EQ(p.lastContext.numOutputs, 2);
    EXPECT_EQ(p.lastContext.numInputs, 0);
    EXPECT_EQ(p.lastContext.sampleRate, 44100.0);
}

TEST_F(ProcessWrapper, OutputGainScalesEverySampleOnlyWhenItIsNotOne) {
    p.gain = 0.606f;
    Stereo io(32);
    fx.process(nullptr, io.outputs(), 32);
    EXPECT_TRUE(io.all(io.left, level() * 0.606f));
    EXPECT_TRUE(io.all(io.right, 2 * level() * 0.606f));
}

TEST(ProcessInPlace, AnOutputThatIsAlsoAnInputKeepsItsInputAndIsStillScaled) {
    TestHost host;
    auto* plugin = new TestPlugin();
    plugin->numInputs = 2;
    TestInstance<TestPlugin> fx{plugin};
    std::vector<float> a(16, 0.25f), b(16, 3.0f), outRight(16, 9.0f);
    float* inputs[] = {a.data(), b.data()};
    float* outputs[] = {a.data(), outRight.data()}; // channel 0 in place
    plugin->gain = 0.5f;
    fx.process(inputs, outputs, 16);
    const float level = plugin->getPlain(TestPlugin::kLevel);
    for (float x : a)
        EXPECT_FLOAT_EQ(x, (0.25f + level) * 0.5f);
    for (float x : outRight)
        EXPECT_FLOAT_EQ(x, 2 * level * 0.5f);
}

TEST_F(ProcessWrapper, FlushToZeroIsOnDuringRenderAndTheHostModeIsRestored) {
    if (FlushToZeroScope::kFlushBits == 0) GTEST_SKIP() << "no flush-to-zero control on this processor";
    const std::uintptr_t original = FlushToZeroScope::read();
    for (bool hostFlushes : {false, true}) {
        const std::uintptr_t hostMode = hostFlushes ? (original | FlushToZeroScope::kFlushBits)
                                                    : (original & ~FlushToZeroScope::kFlushBits);
        for (bool throws : {false, true}) {
            p.throwInRender = throws;
            p.ftzInRender = false;
            FlushToZeroScope::write(hostMode);
            Stereo io(8);
            fx.process(nullptr, io.outputs(), 8);
            const std::uintptr_t after = FlushToZeroScope::read();
            FlushToZeroScope::write(original);
            EXPECT_EQ(after, hostMode) << "host flushes " << hostFlushes << ", render throws " << throws;
            if (!throws) {
                EXPECT_TRUE(p.ftzInRender);
            }
        }
    }
}

TEST_F(ProcessWrapper, TheFirstBlockPreparesLazilyWithTheStoredOrTheBlocksSize) {
    struct Case {
        VstIntPtr storedBlock;
        int frames;
        int preparedWith;
        int maxAfter;
    };
    const Case cases[] = {{0, 512, 512, 512}, {128, 512, 128, 512}, {256, 64, 256, 256}, {-3, 100, 100, 100}};
    for (const Case& c : cases) {
        TestInstance<TestPlugin> one{new TestPlugin()};
        TestPlugin& q = one.plugin();
        one(effSetBlockSize, 0, c.storedBlock);
        EventList list;
        list.midi(0, 0x90, 60, 100);
        one(effProcessEvents, 0, 0, list.list());
        Stereo io(c.frames);
        one.process(nullptr, io.outputs(), c.frames);
        EXPECT_EQ(q.prepareCalls, 1) << c.storedBlock;
        EXPECT_EQ(q.preparedBlock, c.preparedWith) << c.storedBlock;
        EXPECT_EQ(q.maxBlockSize(), c.maxAfter) << c.storedBlock;
        EXPECT_EQ(q.resetCalls, 0) << "lazy preparation does not reset";
        EXPECT_EQ(q.seenMidiCount, 1) << "lazy preparation keeps the queued MIDI";
        one.process(nullptr, io.outputs(), c.frames);
        EXPECT_EQ(q.prepareCalls, 1);
    }
}

TEST_F(ProcessWrapper, ResumePreparesOnceResetsEveryTimeAndDropsQueuedMidi) {
    EventList list;
    list.midi(0, 0x90, 60, 100);
    events(list);
    fx(effMainsChanged, 0, 1);
    fx(effMainsChanged, 0, 1);
    EXPECT_EQ(p.prepareCalls, 1);
    EXPECT_EQ(p.resetCalls, 2);
    EXPECT_EQ(p.preparedRate, 44100.0);
    EXPECT_EQ(p.preparedBlock, 128);
    Stereo io(16);
    fx.process(nullptr, io.outputs(), 16);
    EXPECT_EQ(p.seenMidiCount, 0);
    EXPECT_EQ(p.prepareCalls, 1);

    fx(effSetSampleRate, 0, 0, nullptr, 96000.0f);
    fx.process(nullptr, io.outputs(), 16);
    EXPECT_EQ(p.prepareCalls, 2);
    EXPECT_EQ(p.preparedRate, 96000.0);
    EXPECT_EQ(p.lastContext.sampleRate, 96000.0);
}

TEST_F(ProcessWrapper, ZeroOrNegativeFramesDoNothingAtAll) {
    EventList list;
    list.midi(0, 0x90, 60, 100);
    events(list);
    Stereo io(4);
    for (VstInt32 frames : {0, -1, -4096})
        fx.process(nullptr, io.outputs(), frames);
    EXPECT_EQ(p.prepareCalls + p.renderCalls, 0);
    EXPECT_FALSE(p.isPrepared());
    EXPECT_EQ(p.queuedMidiCount(), 1);
    EXPECT_TRUE(io.all(io.left, 7.0f));
    EXPECT_EQ(host.count(audioMasterGetTime), 0);
}

TEST_F(ProcessWrapper, ALoadedStateResetsOnceAtTheStartOfTheNextBlock) {
    fx(effMainsChanged, 0, 1);
    const int resets = p.resetCalls;
    p.stateChanged.store(true, std::memory_order_release);
    p.stateChanged.store(true, std::memory_order_release);
    Stereo io(16);
    fx.process(nullptr, io.outputs(), 16);
    EXPECT_EQ(p.resetsBeforeRender, resets + 1);
    fx.process(nullptr, io.outputs(), 16);
    EXPECT_EQ(p.resetCalls, resets + 1);
    EXPECT_FALSE(p.stateChanged.load());
}

// setProgram publishes its selection in a word of its own: the next block
// takes it (the program render works with) and resets once, also when a new
// state came too.
TEST_F(ProcessWrapper, AProgramSelectionIsTakenByTheNextBlockWithOneReset) {
    fx(effMainsChanged, 0, 1);
    struct Case {
        const char* what;
        std::int32_t selected; // kNoProgram: none
        bool newState;
        std::int32_t program; // renderProgram afterwards
    };
    const Case cases[] = {
        {"a selection", 5, false, 5},
        {"a new state only", mpc::Plugin::kNoProgram, true, 5},
        {"a selection and a new state", 2, true, 2},
    };
    Stereo io(16);
    for (const Case& c : cases) {
        const int resets = p.resetCalls;
        p.pendingProgram.store(c.selected, std::memory_order_release);
        p.stateChanged.store(c.newState, std::memory_order_release);
        fx.process(nullptr, io.outputs(), 16);
        EXPECT_EQ(p.resetsBeforeRender, resets + 1) << c.what;
        EXPECT_EQ(p.renderProgram(), c.program) << c.what;
        fx.process(nullptr, io.outputs(), 16);
        EXPECT_EQ(p.resetCalls, resets + 1) << c.what;
        EXPECT_EQ(p.pendingProgram.load(), mpc::Plugin::kNoProgram) << c.what;
    }
}

TEST_F(ProcessWrapper, MidiReachesRenderSortedStablyAndClampedIntoTheBlock) {
    EventList list;
    list.midi(5, 0x90, 1)
        .midi(3, 0x80, 2)
        .midi(5, 0x80, 3)
        .midi(-5, 0x90, 4)
        .midi(300, 0x90, 5)
        .midi(3, 0x90, 6);
    events(list);
    Stereo io(256);
    fx.process(nullptr, io.outputs(), 256);
    ASSERT_EQ(p.seenMidiCount, 6);
    const int order[] = {4, 2, 6, 1, 3, 5};
    const int times[] = {0, 3, 3, 5, 5, 255};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(p.seenMidi[i].data1, order[i]) << i;
        EXPECT_EQ(p.seenMidi[i].deltaFrames, times[i]) << i;
    }
    fx.process(nullptr, io.outputs(), 256);
    EXPECT_EQ(p.seenMidiCount, 0) << "each block sees only the events sent since the last one";
}

TEST_F(ProcessWrapper, MessageLengthFollowsTheStatusByte) {
    struct Case {
        std::uint8_t status;
        std::uint8_t length;
    };
    const Case cases[] = {{0x90, 3}, {0x80, 3}, {0xB0, 3}, {0xC5, 2}, {0xD0, 2}, {0xDF, 2},
                          {0xE3, 3}, {0x45, 3}, {0x00, 3}, {0xF0, 1}, {0xF1, 2}, {0xF2, 3},
                          {0xF3, 2}, {0xF6, 1}, {0xF8, 1}, {0xFF, 1}};
    EventList list;
    for (const Case& c : cases)
        list.midi(0, c.status, 0x12, 0x34);
    events(list);
    Stereo io(8);
    fx.process(nullptr, io.outputs(), 8);
    ASSERT_EQ(p.seenMidiCount, static_cast<int>(std::size(cases)));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(p.seenMidi[i].status, cases[i].status);
        EXPECT_EQ(p.seenMidi[i].length, cases[i].length) << std::hex << int(cases[i].status);
        EXPECT_EQ(p.seenMidi[i].data1, 0x12);
        EXPECT_EQ(p.seenMidi[i].data2, 0x34);
    }
}

TEST_F(ProcessWrapper, TheQueueKeepsTheFirst1024MidiEventsAcrossCalls) {
    // Events are numbered through data1 (low 7 bits) and data2 (high bits).
    auto numbered = [](EventList& list, int from, int count) {
        for (int i = from; i < from + count; ++i)
            list.midi(0, 0x90, static_cast<std::uint8_t>(i & 0x7F), static_cast<std::uint8_t>(i >> 7));
    };
    EventList first, second;
    numbered(first, 0, 700);
    first.other().null(); // skipped, and not counted
    numbered(second, 700, 500);
    events(first);
    events(second);
    EXPECT_EQ(p.queuedMidiCount(), 1024);
    Stereo io(32);
    fx.process(nullptr, io.outputs(), 32);
    ASSERT_EQ(p.seenMidiCount, 1024);
    for (int i = 0; i < 1024; ++i)
        ASSERT_EQ(p.seenMidi[i].data1 | (p.seenMidi[i].data2 << 7), i) << i;
}

TEST_F(ProcessWrapper, EventsOfOtherTypesAndNullPointersAreSkipped) {
    EventList list;
    list.other(kVstSysExType).midi(1, 0x90, 60, 1).null().other(99).midi(2, 0x80, 60, 0);
    events(list);
    EXPECT_EQ(fx(effProcessEvents, 0, 0, nullptr), 1);
    EventList empty;
    EXPECT_EQ(fx(effProcessEvents, 0, 0, empty.list()), 1);
    Stereo io(8);
    fx.process(nullptr, io.outputs(), 8);
    ASSERT_EQ(p.seenMidiCount, 2);
    EXPECT_EQ(p.seenMidi[0].status, 0x90);
    EXPECT_EQ(p.seenMidi[1].status, 0x80);
}

TEST_F(ProcessWrapper, HostTimeFillsTheContextOnlyWhereItsFlagsSayValid) {
    struct Case {
        const char* what;
        bool answer;
        VstInt32 flags;
        bool playing, recording, cycle, tempoValid, ppqValid;
        double tempo, ppq, bar, cycleStart, cycleEnd, samplePos;
        int num, den;
    };
    const VstInt32 all = kVstTransportPlaying | kVstTransportRecording | kVstTransportCycleActive |
                         kVstTempoValid | kVstPpqPosValid | kVstBarsValid | kVstCyclePosValid |
                         kVstTimeSigValid;
    const Case cases[] = {
        {"no answer", false, 0, false, false, false, false, false, 120, 0, 0, 0, 0, 0, 4, 4},
        {"only playing", true, kVstTransportPlaying, true, false, false, false, false, 120, 0, 0, 0, 0, 4410,
         4, 4},
        {"everything", true, all, true, true, true, true, true, 97.5, 8.25, 8, 4, 12, 4410, 7, 8},
        {"bars without ppq", true, kVstBarsValid, false, false, false, false, false, 120, 0, 8, 0, 0, 4410, 4,
         4},
    };
    for (const Case& c : cases) {
        host.answerTime = c.answer;
        host.time = VstTimeInfo{};
        host.time.samplePos = 4410;
        host.time.sampleRate = 8000; // never used
        host.time.ppqPos = 8.25;
        host.time.tempo = 97.5;
        host.time.barStartPos = 8;
        host.time.cycleStartPos = 4;
        host.time.cycleEndPos = 12;
        host.time.timeSigNumerator = 7;
        host.time.timeSigDenominator = 8;
        host.time.flags = c.flags;
        host.clear();
        Stereo io(16);
        fx.process(nullptr, io.outputs(), 16);
        const mpc::ProcessContext& t = p.lastContext;
        EXPECT_EQ(t.hasTimeInfo, c.answer) << c.what;
        EXPECT_EQ(t.playing, c.playing) << c.what;
        EXPECT_EQ(t.recording, c.recording) << c.what;
        EXPECT_EQ(t.cycleActive, c.cycle) << c.what;
        EXPECT_EQ(t.tempoValid, c.tempoValid) << c.what;
        EXPECT_EQ(t.ppqValid, c.ppqValid) << c.what;
        EXPECT_EQ(t.tempo, c.tempo) << c.what;
        EXPECT_EQ(t.ppqPosition, c.ppq) << c.what;
        EXPECT_EQ(t.barStartPosition, c.bar) << c.what;
        EXPECT_EQ(t.cycleStart, c.cycleStart) << c.what;
        EXPECT_EQ(t.cycleEnd, c.cycleEnd) << c.what;
        EXPECT_EQ(t.samplePosition, c.samplePos) << c.what;
        EXPECT_EQ(t.timeSigNumerator, c.num) << c.what;
        EXPECT_EQ(t.timeSigDenominator, c.den) << c.what;
        EXPECT_EQ(t.sampleRate, 44100.0) << c.what;
        ASSERT_EQ(host.count(audioMasterGetTime), 1) << c.what;
        const mpc::test::HostCall& call = host.calls[0];
        EXPECT_EQ(call.effect, fx.record());
        EXPECT_EQ(call.index, 0);
        EXPECT_EQ(call.value, 0x3E00);
        EXPECT_EQ(call.ptr, nullptr);
        EXPECT_EQ(call.opt, 0.0f);
    }
}

TEST(ProcessWithoutHost, AnUnboundInstanceUsesTheTimeDefaults) {
    TestInstance<TestPlugin> fx{new TestPlugin(), false};
    Stereo io(16);
    fx.process(nullptr, io.outputs(), 16);
    EXPECT_EQ(fx.plugin().renderCalls, 1);
    EXPECT_FALSE(fx.plugin().lastContext.hasTimeInfo);
    EXPECT_EQ(fx.plugin().lastContext.tempo, 120.0);
}

TEST_F(ProcessWrapper, AFailureInsideThePluginSilencesTheBlockAndNeverReachesTheHost) {
    struct Case {
        const char* what;
        bool inPrepare, inReset, inRender;
    };
    const Case cases[] = {
        {"prepare", true, false, false}, {"reset", false, true, false}, {"render", false, false, true}};
    for (const Case& c : cases) {
        TestInstance<TestPlugin> one{new TestPlugin()};
        TestPlugin& q = one.plugin();
        q.throwInPrepare = c.inPrepare;
        q.throwInReset = c.inReset;
        q.throwInRender = c.inRender;
        q.stateChanged.store(true);
        EventList list;
        list.midi(0, 0x90, 60, 100);
        one(effProcessEvents, 0, 0, list.list());
        Stereo io(32);
        one.process(nullptr, io.outputs(), 32);
        EXPECT_TRUE(io.all(io.left, 0.0f) && io.all(io.right, 0.0f)) << c.what;
        EXPECT_EQ(q.queuedMidiCount(), 0) << c.what;
        EXPECT_EQ(q.isPrepared(), !c.inPrepare) << c.what;

        q.throwInPrepare = q.throwInReset = q.throwInRender = false;
        one.process(nullptr, io.outputs(), 32);
        EXPECT_EQ(q.prepareCalls, 1) << c.what << ": the next block recovers";
        EXPECT_EQ(q.renderCalls, 1) << c.what;
        EXPECT_TRUE(io.all(io.left, q.getPlain(TestPlugin::kLevel))) << c.what;
    }
}

TEST(UnsupportedRates, LeaveTheInstanceUnpreparedAndSilentUntilAUsableRateArrives) {
    const float rates[] = {0.0f,
                           -44100.0f,
                           std::numeric_limits<float>::quiet_NaN(),
                           std::numeric_limits<float>::infinity(),
                           4000.0f,
                           7999.0f,
                           768001.0f,
                           1e9f};
    TestHost host;
    for (float rate : rates) {
        TestInstance<TestPlugin> fx{new TestPlugin()};
        TestPlugin& p = fx.plugin();
        fx(effSetSampleRate, 0, 0, nullptr, rate);
        EXPECT_EQ(fx(effMainsChanged, 0, 1), 0);
        EventList list;
        list.midi(0, 0x90, 60, 100);
        fx(effProcessEvents, 0, 0, list.list());
        p.stateChanged.store(true);
        Stereo io(64);
        fx.process(nullptr, io.outputs(), 64);
        EXPECT_FALSE(p.isPrepared()) << rate;
        EXPECT_EQ(p.prepareCalls + p.resetCalls + p.renderCalls, 0) << rate;
        EXPECT_TRUE(io.all(io.left, 0.0f) && io.all(io.right, 0.0f)) << rate;
        EXPECT_EQ(p.queuedMidiCount(), 0) << rate;

        fx(effSetSampleRate, 0, 0, nullptr, 48000.0f);
        fx.process(nullptr, io.outputs(), 64);
        EXPECT_EQ(p.preparedRate, 48000.0) << rate;
        EXPECT_EQ(p.resetsBeforeRender, 1) << rate << ": the state loaded meanwhile still resets";
    }
    for (float edge : {8000.0f, 768000.0f}) {
        TestInstance<TestPlugin> fx{new TestPlugin()};
        fx(effSetSampleRate, 0, 0, nullptr, edge);
        fx(effMainsChanged, 0, 1);
        EXPECT_TRUE(fx.plugin().isPrepared()) << edge;
    }
}

TEST_F(ProcessWrapper, MissingOutputBuffersAreNeverWrittenAndTheBlockStillConsumesItsInput) {
    struct Case {
        const char* what;
        bool nullArray;
        bool nullRight;
        int frames;
        bool rendered;
    };
    const Case cases[] = {
        {"no output array", true, false, 256, true},
        {"no right channel", false, true, 256, true},
        {"no right channel, block longer than the stand-ins", false, true, 9000, false},
    };
    fx(effMainsChanged, 0, 1);
    for (const Case& c : cases) {
        p.stateChanged.store(true);
        EventList list;
        list.midi(0, 0x90, 60, 100);
        events(list);
        const int renders = p.renderCalls;
        const int resets = p.resetCalls;
        Stereo io(c.frames);
        float* partial[2] = {io.left.data(), nullptr};
        fx.process(nullptr, c.nullArray ? nullptr : (c.nullRight ? partial : io.outputs()), c.frames);
        EXPECT_EQ(p.renderCalls, renders + (c.rendered ? 1 : 0)) << c.what;
        if (c.rendered) {
            EXPECT_TRUE(p.outputsValidOnEntry && p.outputsZeroOnEntry) << c.what;
            EXPECT_EQ(p.seenMidiCount, 1) << c.what;
        }
        EXPECT_EQ(p.queuedMidiCount(), 0) << c.what;
        EXPECT_EQ(p.resetCalls, resets + 1) << c.what;
        EXPECT_FALSE(p.stateChanged.load()) << c.what;
        if (c.nullArray) {
            EXPECT_TRUE(io.all(io.left, 7.0f)) << c.what;
        }
        if (c.nullRight) {
            EXPECT_TRUE(io.all(io.right, 7.0f)) << c.what;
            EXPECT_TRUE(io.all(io.left, c.rendered ? level() : 0.0f)) << c.what;
        }
    }
}

TEST_F(ProcessWrapper, TheAudioPathNeverTouchesTheHeapAfterTheFirstPrepare) {
    fx(effMainsChanged, 0, 1);
    host.answerTime = true;
    host.time.flags = kVstTransportPlaying | kVstTempoValid;
    host.time.tempo = 133;
    p.gain = 0.606f;
    Stereo io(512);
    fx.process(nullptr, io.outputs(), 128); // warm-up
    fx(effSetProgram, 0, 1);                // a program change resets at the next block

    EventList list;
    for (int i = 0; i < 1100; ++i)
        list.midi((i * 37) % 700, 0x90, 60, 100); // overflows and needs sorting
    VstEvents* events = list.list();
    float* partial[2] = {io.left.data(), nullptr};
    AEffect* e = fx.record();
    long heapCalls;
    {
        AllocationGuard guard;
        for (int block = 0; block < 4; ++block) {
            e->dispatcher(e, effProcessEvents, 0, 0, events, 0.0f);
            p.stateChanged.store(true, std::memory_order_release);
            e->setParameter(e, TestPlugin::kLevel, 0.1f * static_cast<float>(block));
            e->getParameter(e, TestPlugin::kFreq);
            const int frames = block == 3 ? 512 : 128; // a longer block raises the maximum in place
            e->processReplacing(e, nullptr, block == 2 ? partial : io.outputs(), frames);
        }
        heapCalls = guard.count();
    }
    EXPECT_EQ(heapCalls, 0);
    EXPECT_EQ(p.prepareCalls, 1);
    EXPECT_EQ(p.renderCalls, 5);
    EXPECT_EQ(p.maxBlockSize(), 512);
    EXPECT_EQ(p.lastContext.tempo, 133.0);
}

} // namespace
