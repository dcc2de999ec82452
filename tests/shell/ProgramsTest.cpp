// Programs: selecting one writes its values into the cells, calls the hook
// for every parameter it covers, tells the host about each changed cell and
// then once to update its display, and publishes the selection for the audio
// thread after the last value; an invalid index changes nothing and tells
// nobody.
#include <gtest/gtest.h>

#include <climits>

#include "shell/VstAdapter.h"
#include "tests/shell/ExtTestPlugin.h"

using namespace mpc;
using namespace mpc::exttest;

namespace {

// Four parameters with defaults that differ from program 0 in exactly
// parameters 1 and 3.
class ProgramsTest : public ::testing::Test {
protected:
    void SetUp() override {
        plugin.addParameter(floatParam("gain", 0.0f, 10.0f, 5.0f));
        plugin.addParameter(intParam("steps", 0.0f, 8.0f, 4.0f));
        plugin.addParameter(boolParam("on", 1.0f));
        plugin.addParameter(makeChoiceParam("mode", "Mode", {"A", "B", "C", "D", "E", "F"}, 0));
        plugin.addProgram("First", {5.0f, 8.0f, 1.0f, 5.0f});
        plugin.addProgram("Second", {2.5f, 2.0f, 0.0f, 2.4f});
        plugin.bindRecordingHost();
    }

    Event automate(std::int32_t index, float normalized) const {
        Event e{Event::Host};
        e.opcode = audioMasterAutomate;
        e.index = index;
        e.number = normalized;
        e.effect = &plugin.record;
        e.cellAtCall = normalized; // the host already reads the new value
        e.stateChangedAtCall = false;
        return e;
    }
    Event updateDisplay() const {
        Event e{Event::Host};
        e.opcode = audioMasterUpdateDisplay;
        e.effect = &plugin.record;
        e.cellAtCall = plugin.getNormalized(0);
        e.stateChangedAtCall = true; // the selection is published before the display update
        return e;
    }

    ExtPlugin plugin;
};

TEST_F(ProgramsTest, theFirstSelectionReportsEveryCellThatDiffersFromTheDefaultsThenUpdatesTheDisplay) {
    plugin.setProgram(0);

    EXPECT_EQ(plugin.currentProgram.load(), 0);
    EXPECT_EQ(plugin.pendingProgram.load(), 0);
    EXPECT_FALSE(plugin.stateChanged.load()); // a selection is not a whole new state
    EXPECT_EQ(plugin.hostCalls(),
              (std::vector<Event>{automate(1, 1.0f), automate(3, 1.0f), updateDisplay()}));
    // The hook comes for every covered parameter, changed or not, with the
    // plain value of the stored cell, before that parameter's host call.
    const std::vector<Event>& events = plugin.events;
    ASSERT_EQ(events.size(), 7u);
    const std::vector<std::pair<std::int32_t, float>> hooks = {{0, 5.0f}, {1, 8.0f}, {2, 1.0f}, {3, 5.0f}};
    std::size_t at = 0;
    for (const auto& [index, plain] : hooks) {
        ASSERT_EQ(events[at].kind, Event::Hook);
        if (index == 1 || index == 3) {
            EXPECT_EQ(events[at + 1].kind, Event::Host);
        }
        EXPECT_EQ(events[at].index, index);
        EXPECT_EQ(events[at].number, plain);
        EXPECT_FALSE(events[at].stateChangedAtCall);
        at += (index == 1 || index == 3) ? 2 : 1;
    }
}

TEST_F(ProgramsTest, reselectingAnUnmovedProgramReportsNoCellButStillFlagsAndUpdatesOnce) {
    plugin.setProgram(1);
    plugin.clearPendingChange();
    plugin.events.clear();

    plugin.setProgram(1);
    EXPECT_EQ(plugin.hooks().size(), 4u);
    EXPECT_EQ(plugin.hostCalls(), (std::vector<Event>{updateDisplay()}));
    EXPECT_EQ(plugin.pendingProgram.load(), 1);
}

TEST_F(ProgramsTest, aMovedParameterIsTheOnlyOneReportedWhenItsProgramIsSelectedAgain) {
    plugin.setProgram(1);
    plugin.setParameterPlain(0, 9.0f);
    plugin.clearPendingChange();
    plugin.events.clear();

    plugin.setProgram(1);
    EXPECT_EQ(plugin.hostCalls(), (std::vector<Event>{automate(0, 0.25f), updateDisplay()}));
    EXPECT_EQ(plugin.getPlain(0), 2.5f);
}

TEST_F(ProgramsTest, programValuesAreStoredUnroundedAndClamped) {
    plugin.setProgram(1);
    // 2.4 of six texts is stored as its own normalized form and reads index 2.
    EXPECT_FLOAT_EQ(plugin.getNormalized(3), 0.48f);
    EXPECT_EQ(plugin.getPlain(3), 2.0f);

    plugin.addProgram("Wild", {-3.0f, 12.0f, 0.7f, 99.0f});
    plugin.setProgram(2);
    EXPECT_EQ(plugin.getNormalized(0), 0.0f);
    EXPECT_EQ(plugin.getPlain(1), 8.0f);
    EXPECT_EQ(plugin.getNormalized(2), 1.0f);
    EXPECT_EQ(plugin.getNormalized(3), 1.0f);
}

TEST_F(ProgramsTest, aShortProgramLeavesTheRestAloneAndExtraValuesAreIgnored) {
    plugin.addProgram("Short", {1.0f, 1.0f});
    plugin.addProgram("Long", {1.0f, 1.0f, 0.0f, 1.0f, 77.0f, 88.0f});
    const std::vector<std::uint32_t> before = plugin.cellBits();

    plugin.setProgram(2);
    const std::vector<Event> hooks = plugin.hooks();
    ASSERT_EQ(hooks.size(), 2u);
    EXPECT_EQ(hooks[1].index, 1);
    EXPECT_EQ(plugin.cellBits()[2], before[2]);
    EXPECT_EQ(plugin.cellBits()[3], before[3]);
    for (const Event& e : plugin.hostCalls())
        if (e.opcode == audioMasterAutomate) {
            EXPECT_LT(e.index, 2);
        }

    plugin.events.clear();
    plugin.setProgram(3);
    EXPECT_EQ(plugin.hooks().size(), 4u);
    EXPECT_EQ(plugin.hostCalls().back().opcode, audioMasterUpdateDisplay);
}

TEST_F(ProgramsTest, anInvalidIndexChangesNothingAndCallsNobody) {
    plugin.setProgram(1);
    plugin.clearPendingChange();
    plugin.events.clear();
    const std::vector<std::uint32_t> before = plugin.cellBits();

    for (const std::int32_t index : {-1, 2, 3, INT_MAX, INT_MIN}) {
        plugin.setProgram(index);
        EXPECT_EQ(plugin.currentProgram.load(), 1) << index;
        EXPECT_EQ(plugin.cellBits(), before) << index;
        EXPECT_FALSE(plugin.changePending()) << index;
        EXPECT_TRUE(plugin.events.empty()) << index;
    }

    ExtPlugin empty;
    empty.addParameter(floatParam("x", 0.0f, 1.0f, 0.5f));
    empty.bindRecordingHost();
    empty.setProgram(0);
    EXPECT_TRUE(empty.events.empty());
    EXPECT_FALSE(empty.changePending());
}

TEST_F(ProgramsTest, withoutABoundHostTheCellsHooksAndFlagAreHandledTheSameAndTheHostIsNotCalled) {
    for (const bool keepEffect : {false, true}) {
        ExtPlugin unbound;
        for (const ParamInfo& info : plugin.params())
            unbound.addParameter(info);
        unbound.addProgram("First", {5.0f, 8.0f, 1.0f, 5.0f});
        unbound.bindRecordingHost();
        if (keepEffect)
            unbound.audioMaster = nullptr;
        else
            unbound.effect = nullptr;

        unbound.setProgram(0);
        EXPECT_EQ(unbound.hooks().size(), 4u);
        EXPECT_TRUE(unbound.hostCalls().empty());
        EXPECT_EQ(unbound.pendingProgram.load(), 0);
        EXPECT_EQ(unbound.getPlain(1), 8.0f);
    }
}

// The host's side: effSetProgram, effGetProgram and the program-name calls
// of the dispatcher, with notifications carrying the host's effect record.
TEST(ProgramsThroughTheDispatcher, theHostSelectsAProgramAndReadsItsNumberAndName) {
    auto* plugin = new ExtPlugin();
    plugin->addParameter(floatParam("gain", 0.0f, 10.0f, 5.0f));
    plugin->addProgram("Quiet", {1.0f});
    plugin->addProgram("Unity", {5.0f});
    AEffect* effect = createEffect(plugin, recordingHost);
    ASSERT_NE(effect, nullptr);
    gRecordingPlugin = plugin;

    effect->dispatcher(effect, effSetProgram, 0, 1, nullptr, 0.0f);
    EXPECT_EQ(effect->dispatcher(effect, effGetProgram, 0, 0, nullptr, 0.0f), 1);
    char text[64];
    std::memset(text, 'x', sizeof text);
    effect->dispatcher(effect, effGetProgramName, 0, 0, text, 0.0f);
    EXPECT_STREQ(text, "Unity");
    // Program 1 holds the default: only the display update reaches the host.
    ASSERT_EQ(plugin->hostCalls().size(), 1u);
    EXPECT_EQ(plugin->hostCalls()[0].effect, effect);
    EXPECT_EQ(plugin->hostCalls()[0].opcode, audioMasterUpdateDisplay);

    plugin->events.clear();
    effect->dispatcher(effect, effSetProgram, 0, 0, nullptr, 0.0f);
    ASSERT_EQ(plugin->hostCalls().size(), 2u);
    EXPECT_EQ(plugin->hostCalls()[0].opcode, audioMasterAutomate);
    EXPECT_EQ(plugin->hostCalls()[0].number, 0.1f);
    EXPECT_EQ(plugin->hostCalls()[0].effect, effect);
    effect->dispatcher(effect, effGetProgramName, 0, 0, text, 0.0f);
    EXPECT_STREQ(text, "Quiet");

    gRecordingPlugin = nullptr;
    effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f);
}

} // namespace
