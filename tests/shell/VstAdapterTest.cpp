// The VST 2.4 surface: the effect record, every dispatcher opcode, text copies
// into host buffers, pin and parameter properties, setParameter and
// getParameter, and the text-to-value path of effString2Parameter.

#include "shell/VstAdapter.h"

#include <gtest/gtest.h>

#include <array>
#include <clocale>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <set>
#include <string>

#include "tests/support/TestInstance.h"
#include "tests/support/TestPlugin.h"

namespace {

using mpc::test::TestHost;
using mpc::test::TestInstance;
using mpc::test::TestPlugin;

// The value is non-zero, so a byte the plug-in cleared or a terminator it wrote never looks like
// an untouched one.
constexpr unsigned char kCanary = 0x5A;

// A host buffer pre-filled with canary bytes: shows exactly what was written.
struct HostBuffer {
    // 512 bytes is far more than the longest text the tests hold, about eighty characters, so a
    // copy that runs past its limit still lands inside the array, where it can be seen.
    std::array<char, 512> bytes;
    HostBuffer() { bytes.fill(static_cast<char>(kCanary)); }
    char* data() { return bytes.data(); }
    // Offset 0 asks whether nothing at all was written. After a text, callers pass its length plus
    // one, so that the terminator counts as part of the text: for "Hz" the check starts at byte 3.
    bool untouchedFrom(std::size_t offset) const {
        for (std::size_t i = offset; i < bytes.size(); ++i)
            if (static_cast<unsigned char>(bytes[i]) != kCanary) return false;
        return true;
    }
    // The NUL-terminated text at the start, or nullopt when no NUL was written.
    std::optional<std::string> text() const {
        // The search is bounded by the array, so a missing terminator gives nullopt instead of a
        // read past the end. A nullopt is unequal to any string, so comparing it with an expected
        // text fails the test.
        const void* nul = std::memchr(bytes.data(), '\0', bytes.size());
        if (nul == nullptr) return std::nullopt;
        return std::string(bytes.data(), static_cast<const char*>(nul));
    }
};

// The member order matters: the host is constructed before the instance and destroyed after it, so
// it exists for the instance's whole life.
struct Fixture : ::testing::Test {
    TestHost host;
    TestInstance<TestPlugin> fx{new TestPlugin()};
};

using DispatcherTable = Fixture;

// One instance serves all rows, so a row may only query and must leave no state behind for the
// next. Each row gets a new buffer, since leftovers of an earlier text would hide a missing or
// overlong write.
TEST_F(DispatcherTable, EveryListedOpcodeGivesItsAnswerAndWritesOnlyItsText) {
    struct Case {
        const char* what;
        VstInt32 opcode;
        VstInt32 index;
        VstIntPtr value;
        // When false, the dispatcher gets a null pointer, and the local buffer then trivially
        // stays untouched.
        bool passBuffer;
        VstIntPtr answer;
        const char* text; // expected text in the buffer; null: the buffer stays untouched
    };
    // The answer alone does not show whether a text was written: parameter texts answer 0 for good
    // and bad indices alike, and the effect name answers 1 even without a buffer. The expected
    // text is therefore checked separately, and a null one means no write, which differs from ""
    // where a lone terminator is written.
    const Case cases[] = {
        {"current program", effGetProgram, 0, 0, false, 0, nullptr},
        {"current program name", effGetProgramName, 0, 0, true, 0, "Init"},
        {"unit", effGetParamLabel, TestPlugin::kFreq, 0, true, 0, "Hz"},
        {"empty unit", effGetParamLabel, TestPlugin::kLevel, 0, true, 0, ""},
        {"unit of a bad index", effGetParamLabel, TestPlugin::kNumParams, 0, true, 0, nullptr},
        {"display of a float", effGetParamDisplay, TestPlugin::kLevel, 0, true, 0, "0.500"},
        {"display of a log float", effGetParamDisplay, TestPlugin::kFreq, 0, true, 0, "1000.0"},
        {"display of an int", effGetParamDisplay, TestPlugin::kSteps, 0, true, 0, "4"},
        {"display of a bool", effGetParamDisplay, TestPlugin::kSwitch, 0, true, 0, "On"},
        {"display of a choice", effGetParamDisplay, TestPlugin::kMode, 0, true, 0, "Mid"},
        {"display of index -1", effGetParamDisplay, -1, 0, true, 0, nullptr},
        {"display without a buffer", effGetParamDisplay, TestPlugin::kLevel, 0, false, 0, nullptr},
        {"name", effGetParamName, TestPlugin::kCurve, 0, true, 0, "Curve"},
        {"name of a bad index", effGetParamName, TestPlugin::kNumParams, 0, true, 0, nullptr},
        {"get chunk without a pointer", effGetChunk, 0, 0, false, 0, nullptr},
        {"events without a list", effProcessEvents, 0, 0, false, 1, nullptr},
        {"automatable", effCanBeAutomated, TestPlugin::kLevel, 0, false, 1, nullptr},
        {"not automatable", effCanBeAutomated, TestPlugin::kHidden, 0, false, 0, nullptr},
        {"automatable, bad index", effCanBeAutomated, TestPlugin::kNumParams, 0, false, 0, nullptr},
        {"automatable, index -1", effCanBeAutomated, -1, 0, false, 0, nullptr},
        {"text to value without text", effString2Parameter, TestPlugin::kLevel, 0, false, 0, nullptr},
        {"text to value, bad index", effString2Parameter, TestPlugin::kNumParams, 0, true, 0, nullptr},
        {"program name by index", effGetProgramNameIndexed, 1, 0, true, 1, "Loud"},
        {"program name by index, no buffer", effGetProgramNameIndexed, 1, 0, false, 1, nullptr},
        {"program name past the last", effGetProgramNameIndexed, 2, 0, true, 0, nullptr},
        {"program name at -1", effGetProgramNameIndexed, -1, 0, true, 0, nullptr},
        {"input pin of an instrument", effGetInputProperties, 0, 0, true, 0, nullptr},
        {"output pin past the last", effGetOutputProperties, 2, 0, true, 0, nullptr},
        {"output pin without a buffer", effGetOutputProperties, 0, 0, false, 0, nullptr},
        {"category", effGetPlugCategory, 0, 0, false, kPlugCategSynth, nullptr},
        {"effect name", effGetEffectName, 0, 0, true, 1, "Test Synth"},
        {"effect name without a buffer", effGetEffectName, 0, 0, false, 1, nullptr},
        {"vendor", effGetVendorString, 0, 0, true, 1, "Brackenvale Tests"},
        {"product", effGetProductString, 0, 0, true, 1, "Test Synth"},
        {"vendor version", effGetVendorVersion, 0, 0, false, 7, nullptr},
        {"vendor call of another index", effVendorSpecific, 0x12345678, 1, true, 0, nullptr},
        {"MPE settings call", effVendorSpecific, vstFourCC('M', 'P', 'E', 's'), 1, true, 0, nullptr},
        {"can-do without text", effCanDo, 0, 0, false, 0, nullptr},
        {"tail", effGetTailSize, 0, 0, false, 0, nullptr},
        {"parameter properties, bad index", effGetParameterProperties, TestPlugin::kNumParams, 0, true, 0,
         nullptr},
        {"parameter properties, no buffer", effGetParameterProperties, 0, 0, false, 0, nullptr},
        {"VST version", effGetVstVersion, 0, 0, false, 2400, nullptr},
        {"32-bit processing", effSetProcessPrecision, 0, kVstProcessPrecision32, false, 1, nullptr},
        {"64-bit processing", effSetProcessPrecision, 0, kVstProcessPrecision64, false, 0, nullptr},
        {"MIDI inputs", effGetNumMidiInputChannels, 0, 0, false, 16, nullptr},
        {"MIDI outputs", effGetNumMidiOutputChannels, 0, 0, false, 0, nullptr},
    };
    for (const Case& c : cases) {
        HostBuffer buffer;
        EXPECT_EQ(fx(c.opcode, c.index, c.value, c.passBuffer ? buffer.data() : nullptr), c.answer) << c.what;
        if (c.text == nullptr) {
            EXPECT_TRUE(buffer.untouchedFrom(0)) << c.what;
        } else {
            EXPECT_EQ(buffer.text(), std::string(c.text)) << c.what;
            // The byte after the terminator is the first that must be intact. For the empty unit
            // this is byte 1, so exactly one byte may change.
            EXPECT_TRUE(buffer.untouchedFrom(std::strlen(c.text) + 1)) << c.what;
        }
    }
}

// Sweeps the complement of the handled opcodes and then checks that the plug-in's state and the
// host's call count did not move. An opcode that gains a handler has to be added to the list here
// and given checks of its own.
TEST_F(DispatcherTable, EveryOtherOpcodeAnswersZeroAndTouchesNothing) {
    // These opcodes have an answer or an effect of their own, so they are kept out of the sweep.
    // effClose could not be in it in any case: it destroys the plug-in that the checks after the
    // loop still read.
    const std::set<VstInt32> listed{effClose,
                                    effSetProgram,
                                    effGetProgram,
                                    effGetProgramName,
                                    effGetParamLabel,
                                    effGetParamDisplay,
                                    effGetParamName,
                                    effSetSampleRate,
                                    effSetBlockSize,
                                    effMainsChanged,
                                    effGetChunk,
                                    effSetChunk,
                                    effProcessEvents,
                                    effCanBeAutomated,
                                    effString2Parameter,
                                    effGetProgramNameIndexed,
                                    effGetInputProperties,
                                    effGetOutputProperties,
                                    effGetPlugCategory,
                                    effGetEffectName,
                                    effGetVendorString,
                                    effGetProductString,
                                    effGetVendorVersion,
                                    effVendorSpecific,
                                    effCanDo,
                                    effGetTailSize,
                                    effGetParameterProperties,
                                    effGetVstVersion,
                                    effSetProcessPrecision,
                                    effGetNumMidiInputChannels,
                                    effGetNumMidiOutputChannels};
    // Values outside the range swept below: negative, moderately large, and both ends of the
    // 32-bit range, where a lookup by opcode without a range check would go astray.
    std::set<VstInt32> others{-1, 1000, 0x7FFFFFFF, std::numeric_limits<VstInt32>::min()};
    for (VstInt32 op = 0; op <= 120; ++op)
        if (!listed.contains(op)) others.insert(op);
    // Guards the sweep itself. If one of these opcodes were added to the list, or had a number
    // above 120, the test would stop here instead of silently covering less.
    ASSERT_TRUE(others.contains(effOpen) && others.contains(effSetProgramName) &&
                others.contains(effEditOpen) && others.contains(effSetBypass) &&
                others.contains(effIdentify));

    TestPlugin& p = fx.plugin();
    const float level = p.getNormalized(TestPlugin::kLevel);
    for (VstInt32 op : others) {
        HostBuffer buffer;
        // Index, value, pointer and opt all carry usable contents, so an opcode that wrongly
        // reached a real handler would have something to act on and leave a trace in the buffer or
        // in the checks below.
        EXPECT_EQ(fx(op, TestPlugin::kLevel, 1, buffer.data(), 0.25f), 0) << "opcode " << op;
        EXPECT_TRUE(buffer.untouchedFrom(0)) << "opcode " << op;
    }
    EXPECT_EQ(p.getNormalized(TestPlugin::kLevel), level);
    EXPECT_EQ(p.parameterChangedCalls, 0);
    // Both counters only count upward from zero, so a zero sum means that neither moved.
    EXPECT_EQ(p.prepareCalls + p.resetCalls, 0);
    // 44100 and 128 are the settings of an instance the host has told nothing yet. The sweep
    // passed opt 0.25 and value 1, so a handler that took them as rate or block size would show
    // here.
    EXPECT_EQ(p.sampleRate(), 44100.0);
    EXPECT_EQ(p.maxBlockSize(), 128);
    EXPECT_EQ(host.numCalls, 0);
}

TEST(Dispatcher, ARecordWithoutObjectAnswersZeroEverywhere) {
    AEffect orphan{};
    TestHost host;
    TestInstance<TestPlugin> fx{new TestPlugin()};
    // Copying a live record gives the orphan the real entry functions. With the object cleared,
    // its effClose has nothing to destroy, and the plug-in still belongs to fx alone.
    orphan = *fx.record();
    orphan.object = nullptr;
    HostBuffer buffer;
    // Some of these opcodes normally answer non-zero, such as 2400 for the VST version, so a zero
    // shows that the missing object is noticed before the opcode is looked at.
    for (VstInt32 op : {effGetVstVersion, effGetEffectName, effGetPlugCategory, effCanDo, effClose})
        EXPECT_EQ(orphan.dispatcher(&orphan, op, 0, 0, buffer.data(), 0.0f), 0);
    EXPECT_TRUE(buffer.untouchedFrom(0));
    orphan.setParameter(&orphan, 0, 0.3f);
    EXPECT_EQ(orphan.getParameter(&orphan, 0), 0.0f);
    float left[4] = {9, 9, 9, 9};
    // Both channels may share one array, because the test asks only whether anything was written.
    float* outs[] = {left, left};
    orphan.processReplacing(&orphan, nullptr, outs, 4);
    // The output keeps its 9: without an object the call returns before it even writes silence.
    EXPECT_EQ(left[0], 9.0f);
}

// There are three answers: 1 for yes, -1 for no, and 0 for a string that is not known. Near misses
// must give 0 and not -1: "bypass" answers -1, while "bypass " with a trailing space answers 0, as
// does a name with a different capital.
TEST(CanDo, AnswersTheCapabilityStringsByteForByte) {
    struct Case {
        const char* capability;
        VstIntPtr instrument; // an instrument that neither takes extra MIDI nor sends it
        VstIntPtr midiEffect; // an effect that takes and sends MIDI
        // Not an instrument and with no MIDI flag set here, so the receive strings turn to -1
        // where the instrument answers 1.
        VstIntPtr plainEffect;
    };
    const Case cases[] = {
        {"receiveVstEvents", 1, 1, -1},
        {"receiveVstMidiEvent", 1, 1, -1},
        {"sendVstEvents", -1, 1, -1},
        {"sendVstMidiEvent", -1, 1, -1},
        {"receiveVstTimeInfo", 1, 1, 1},
        {"MPE", 0, 0, 0},
        {"mpcMPESettings", 0, 0, 0},
        {"bypass", -1, -1, -1},
        {"offline", -1, -1, -1},
        {"ReceiveVstEvents", 0, 0, 0},
        {"bypass ", 0, 0, 0},
        {"", 0, 0, 0},
        {"sendVstMidiEventFlagIsRealtime", 0, 0, 0},
    };
    TestHost host;
    TestInstance<TestPlugin> instrument{new TestPlugin()};
    // The flags are set before the plug-in is handed to its TestInstance, because the record is
    // filled from the plug-in when it is created.
    auto* midi = new TestPlugin();
    midi->isInstrument = false;
    midi->acceptsMidi = true;
    midi->sendsMidi = true;
    TestInstance<TestPlugin> midiEffect{midi};
    auto* plain = new TestPlugin();
    plain->isInstrument = false;
    TestInstance<TestPlugin> plainEffect{plain};
    for (const Case& c : cases) {
        // The text is copied because the dispatcher's pointer argument is not const. 64 bytes hold
        // the longest string of the table with its terminator.
        char text[64];
        std::snprintf(text, sizeof text, "%s", c.capability);
        EXPECT_EQ(instrument(effCanDo, 0, 0, text), c.instrument) << c.capability;
        EXPECT_EQ(midiEffect(effCanDo, 0, 0, text), c.midiEffect) << c.capability;
        EXPECT_EQ(plainEffect(effCanDo, 0, 0, text), c.plainEffect) << c.capability;
    }
    // The same flags must also steer the category and the MIDI channel counts: 16 each way for the
    // effect that takes and sends MIDI, and no inputs for the plain one.
    EXPECT_EQ(midiEffect(effGetPlugCategory), kPlugCategEffect);
    EXPECT_EQ(midiEffect(effGetNumMidiInputChannels), 16);
    EXPECT_EQ(midiEffect(effGetNumMidiOutputChannels), 16);
    EXPECT_EQ(plainEffect(effGetNumMidiInputChannels), 0);
}

// A plug-in whose texts are all longer than the host buffers.
class LongTexts : public mpc::Plugin {
public:
    // Compile-time constants, so that the test can assert their length with static_assert.
    static constexpr const char* kName =
        "An Effect Name That Runs On Far Beyond Every Host Buffer Of The Format!";
    static constexpr const char* kVendor =
        "A Vendor String Of Eighty Characters Or So, Which No Host Buffer Can Hold Entire";
    // The order of the calls fixes the indices the tests use: 0 is the 70-character name, 1 the
    // 40-character name, and 2 the choice. A new parameter belongs at the end.
    LongTexts() {
        name = kName;
        vendor = kVendor;
        numOutputs = 2;
        mpc::ParamInfo p;
        p.id = "long";
        p.name = std::string(70, 'n');
        p.unit = std::string(40, 'u');
        addParameter(p);
        // Only the name changes, so parameter 1 shares the id and unit of parameter 0. Forty
        // characters are too many for a 32-byte text but fit the 64-byte label of the parameter
        // properties, and a test below relies on that difference.
        p.name = std::string(40, 'm');
        addParameter(p);
        addParameter(mpc::makeChoiceParam("c", "Choice", {std::string(40, 'c')}, 0));
        // The temporary string dies at the end of this statement, so addProgram has to keep its
        // own copy of the name for the later queries to read.
        addProgram(std::string(30, 'p').c_str(), {});
    }
    void render(const mpc::ProcessContext&) override {}
};

TEST(HostTexts, CopiesStopOneShortOfEachVstBufferSize) {
    // A source no longer than the limit would come back whole and prove nothing about the cut.
    // These assertions keep both constants long enough even for the 64-byte buffers.
    static_assert(std::char_traits<char>::length(LongTexts::kName) > 64);
    static_assert(std::char_traits<char>::length(LongTexts::kVendor) > 64);
    struct Case {
        const char* what;
        VstInt32 opcode;
        VstInt32 index;
        std::string source;
        // One less than the buffer size, which leaves room for the terminator: 31 characters fill
        // bytes 0 to 30, the NUL is byte 31, and byte 32 is the first that must be intact.
        std::size_t characters;
    };
    const Case cases[] = {
        {"effect name (32-byte buffer)", effGetEffectName, 0, LongTexts::kName, 31},
        {"vendor (64-byte buffer)", effGetVendorString, 0, LongTexts::kVendor, 63},
        {"product (64-byte buffer)", effGetProductString, 0, LongTexts::kName, 63},
        {"program name (24-byte buffer)", effGetProgramName, 0, std::string(30, 'p'), 23},
        {"program name by index", effGetProgramNameIndexed, 0, std::string(30, 'p'), 23},
        {"parameter name", effGetParamName, 0, std::string(70, 'n'), 31},
        {"parameter label", effGetParamLabel, 0, std::string(40, 'u'), 31},
        {"parameter display", effGetParamDisplay, 2, std::string(40, 'c'), 31},
    };
    TestHost host;
    TestInstance<LongTexts> fx{new LongTexts()};
    for (const Case& c : cases) {
        HostBuffer buffer;
        // The answer is ignored, because it is 0 for some of these opcodes and 1 for others, and
        // the dispatcher table already checks it.
        fx(c.opcode, c.index, 0, buffer.data());
        EXPECT_EQ(buffer.text(), c.source.substr(0, c.characters)) << c.what;
        EXPECT_TRUE(buffer.untouchedFrom(c.characters + 1)) << c.what;
    }
}

TEST(HostTexts, NullTextsAndMissingProgramsReadAsDefaultsOrEmpty) {
    class Bare : public mpc::Plugin {
    public:
        void render(const mpc::ProcessContext&) override {}
    };
    TestHost host;
    TestInstance<Bare> fx{new Bare()};
    // No program was added, yet the record reports one, and that is why index 0 below answers with
    // a name.
    EXPECT_EQ(fx.record()->numPrograms, 1);
    const VstInt32 emptyTexts[] = {effGetEffectName, effGetVendorString, effGetProductString};
    for (VstInt32 op : emptyTexts) {
        HostBuffer buffer;
        EXPECT_EQ(fx(op, 0, 0, buffer.data()), 1);
        EXPECT_EQ(buffer.text(), "");
        EXPECT_TRUE(buffer.untouchedFrom(1));
    }
    HostBuffer current, indexed, second;
    EXPECT_EQ(fx(effGetProgramName, 0, 0, current.data()), 0);
    EXPECT_EQ(current.text(), "Default");
    EXPECT_EQ(fx(effGetProgramNameIndexed, 0, 0, indexed.data()), 1);
    EXPECT_EQ(indexed.text(), "Default");
    EXPECT_EQ(fx(effGetProgramNameIndexed, 1, 0, second.data()), 0);
    EXPECT_TRUE(second.untouchedFrom(0));
}

TEST(HostTexts, ACurrentProgramOutsideTheProgramsReadsAsEmpty) {
    TestHost host;
    TestInstance<TestPlugin> fx{new TestPlugin()};
    // Stored directly, so no program change gets a chance to refuse it. TestPlugin has two
    // programs, which puts 5 out of range.
    fx.plugin().currentProgram.store(5);
    HostBuffer buffer;
    EXPECT_EQ(fx(effGetProgramName, 0, 0, buffer.data()), 0);
    // The text is empty and not "Default": that name is given when there are no programs, not when
    // the current index is wrong. The terminator is still written, so a host does not show old
    // buffer contents.
    EXPECT_EQ(buffer.text(), "");
    EXPECT_TRUE(buffer.untouchedFrom(1));
    // The index is reported as stored, without a range check.
    EXPECT_EQ(fx(effGetProgram), 5);
}

// Each kind fills different fields: floats give no flags or integer bounds, an int gives its range
// and a step of 1, a switch gives only its flag, and a choice is described as an integer range
// over its texts, here 0 to 2 for three of them.
TEST(Properties, ParameterPropertiesDescribeEachKind) {
    struct Case {
        VstInt32 index;
        VstInt32 flags;
        VstInt32 minInteger, maxInteger, step;
        const char* label;
        // At most seven characters and a terminator, so "Frequency" becomes "Frequen".
        const char* shortLabel;
    };
    const Case cases[] = {
        {TestPlugin::kLevel, 0, 0, 0, 0, "Level", "Level"},
        {TestPlugin::kFreq, 0, 0, 0, 0, "Frequency", "Frequen"},
        {TestPlugin::kSteps, kVstParameterUsesIntegerMinMax | kVstParameterUsesIntStep, 0, 8, 1, "Steps",
         "Steps"},
        {TestPlugin::kSwitch, kVstParameterIsSwitch, 0, 0, 0, "Switch", "Switch"},
        {TestPlugin::kMode, 0xA, 0, 2, 1, "Mode", "Mode"},
    };
    TestHost host;
    TestInstance<TestPlugin> fx{new TestPlugin()};
    for (const Case& c : cases) {
        VstParameterProperties props;
        // Filling the struct with non-zero bytes first gives the zero checks below their meaning:
        // a field the plug-in left alone would still hold the canary.
        std::memset(&props, kCanary, sizeof props);
        ASSERT_EQ(fx(effGetParameterProperties, c.index, 0, &props), 1);
        EXPECT_EQ(props.flags, c.flags) << c.label;
        EXPECT_EQ(props.minInteger, c.minInteger) << c.label;
        EXPECT_EQ(props.maxInteger, c.maxInteger) << c.label;
        EXPECT_EQ(props.stepInteger, c.step) << c.label;
        EXPECT_EQ(props.largeStepInteger, c.step) << c.label;
        EXPECT_STREQ(props.label, c.label);
        EXPECT_STREQ(props.shortLabel, c.shortLabel);
        // Everything else is cleared.
        EXPECT_EQ(props.stepFloat + props.smallStepFloat + props.largeStepFloat, 0.0f);
        // The bitwise or is zero only when each of the fields is zero.
        EXPECT_EQ(props.displayIndex | props.category | props.numParametersInCategory | props.reserved, 0);
        EXPECT_EQ(props.categoryLabel[0], '\0');
        for (char b : props.future)
            EXPECT_EQ(b, 0);
        // Starts at the terminator and runs to the end of the array, so the rest of the label must
        // be zeroed too and not just cut off by one NUL.
        for (std::size_t i = std::strlen(props.label); i < sizeof props.label; ++i)
            EXPECT_EQ(props.label[i], 0);
    }
}

TEST(Properties, ParameterPropertyLabelsHoldSixtyThreeAndSevenCharacters) {
    TestHost host;
    TestInstance<LongTexts> fx{new LongTexts()};
    VstParameterProperties props;
    ASSERT_EQ(fx(effGetParameterProperties, 0, 0, &props), 1);
    EXPECT_EQ(std::string(props.label), std::string(63, 'n'));
    EXPECT_EQ(std::string(props.shortLabel), std::string(7, 'n'));
    // The struct still holds the 63-character label of the first call. The shorter label must
    // bring its own terminator, or the old text would show after it.
    ASSERT_EQ(fx(effGetParameterProperties, 1, 0, &props), 1);
    EXPECT_EQ(std::string(props.label), std::string(40, 'm')); // whole, where opcode 8 gives 31
}

TEST(Properties, IntegerBoundsAreTruncatedTowardZero) {
    class Ranges : public mpc::Plugin {
    public:
        Ranges() {
            mpc::ParamInfo p;
            // Fractional bounds on an Int parameter tell the roundings apart: for -2.7 rounding
            // down would give -3, and for 5.9 rounding to nearest would give 6.
            p.kind = mpc::ParamKind::Int;
            p.min = -2.7f;
            p.max = 5.9f;
            addParameter(p);
        }
        void render(const mpc::ProcessContext&) override {}
    };
    TestHost host;
    TestInstance<Ranges> fx{new Ranges()};
    VstParameterProperties props;
    ASSERT_EQ(fx(effGetParameterProperties, 0, 0, &props), 1);
    EXPECT_EQ(props.minInteger, -2);
    EXPECT_EQ(props.maxInteger, 5);
}

// The stereo flag sits on the first pin of a pair alone: an even index whose successor exists. Of
// three outputs, pin 0 pairs with pin 1 and carries the flag, pin 1 is the second half and does
// not, and pin 2 has no pin 3 to pair with. Labels count from 1 while indices count from 0.
TEST(Properties, PinsArePairedIntoStereoFromTheEvenIndex) {
    struct Case {
        VstInt32 opcode;
        VstInt32 index;
        const char* label;
        const char* shortLabel;
        VstInt32 flags;
    };
    const Case cases[] = {
        {effGetOutputProperties, 0, "Out 1", "Out1", kVstPinIsActive | kVstPinIsStereo},
        {effGetOutputProperties, 1, "Out 2", "Out2", kVstPinIsActive},
        {effGetOutputProperties, 2, "Out 3", "Out3", kVstPinIsActive}, // no partner
        {effGetInputProperties, 0, "In 1", "In1", kVstPinIsActive},
    };
    // Three outputs leave one without a partner, and a single input is unpaired from the start.
    // The counts are set before the record is made from them.
    auto* p = new TestPlugin();
    p->numOutputs = 3;
    p->numInputs = 1;
    TestHost host;
    TestInstance<TestPlugin> fx{p};
    for (const Case& c : cases) {
        VstPinProperties pin;
        std::memset(&pin, kCanary, sizeof pin);
        ASSERT_EQ(fx(c.opcode, c.index, 0, &pin), 1) << c.label;
        EXPECT_STREQ(pin.label, c.label);
        EXPECT_STREQ(pin.shortLabel, c.shortLabel);
        EXPECT_EQ(pin.flags, c.flags) << c.label;
        EXPECT_EQ(pin.arrangementType, 0);
        for (char b : pin.future)
            EXPECT_EQ(b, 0);
    }
    VstPinProperties pin;
    // With three outputs and one input, indices 3 and 1 are the first ones past the end.
    EXPECT_EQ(fx(effGetOutputProperties, 3, 0, &pin), 0);
    EXPECT_EQ(fx(effGetInputProperties, 1, 0, &pin), 0);
    EXPECT_EQ(fx(effGetInputProperties, -1, 0, &pin), 0);
}

// Finite values are clamped to 0 to 1 and reach the parameter hook. NaN and both infinities are
// dropped whole: infinity is not treated as a large number and clamped to 1.
TEST(Parameters, SetParameterClampsIgnoresNonNumbersAndBadIndices) {
    struct Case {
        VstInt32 index;
        float value;
        float stored; // getParameter afterwards
        int hookCalls;
    };
    const float kNaN = std::numeric_limits<float>::quiet_NaN();
    const float kInf = std::numeric_limits<float>::infinity();
    const Case cases[] = {
        {TestPlugin::kLevel, 0.3f, 0.3f, 1},  {TestPlugin::kLevel, 1.7f, 1.0f, 1},
        {TestPlugin::kLevel, -0.2f, 0.0f, 1}, {TestPlugin::kLevel, kNaN, 0.6f, 0},
        {TestPlugin::kLevel, kInf, 0.6f, 0},  {TestPlugin::kLevel, -kInf, 0.6f, 0},
    };
    TestHost host;
    for (const Case& c : cases) {
        TestInstance<TestPlugin> fx{new TestPlugin()};
        AEffect* e = fx.record();
        // 0.6 is none of the clamped results, so a value that was ignored can be told from one
        // that was stored.
        e->setParameter(e, c.index, 0.6f);
        TestPlugin& p = fx.plugin();
        // The line that set 0.6 called the hook as well, so the counter is cleared to count just
        // the call under test.
        p.parameterChangedCalls = 0;
        e->setParameter(e, c.index, c.value);
        EXPECT_EQ(e->getParameter(e, c.index), c.stored) << c.value;
        EXPECT_EQ(p.parameterChangedCalls, c.hookCalls) << c.value;
        // A change that comes from the host does not mark the plug-in's state as changed.
        EXPECT_FALSE(p.stateChanged.load());
    }
    TestInstance<TestPlugin> fx{new TestPlugin()};
    AEffect* e = fx.record();
    for (VstInt32 bad : {-1, static_cast<VstInt32>(TestPlugin::kNumParams)}) {
        e->setParameter(e, bad, 0.9f);
        EXPECT_EQ(e->getParameter(e, bad), 0.0f);
    }
    // This instance received only the two bad indices, so a zero count shows that neither reached
    // the hook.
    EXPECT_EQ(fx.plugin().parameterChangedCalls, 0);
    EXPECT_EQ(host.numCalls, 0); // the host is never told about its own changes
}

// The hook gets the plain value, rounded for an int, while the stored cell stays as the host sent
// it. Steps run from 0 to 8, so a cell snapped to 4 would read back as 0.5 instead of 0.45.
TEST(Parameters, SetParameterReportsThePlainValueOfTheStoredCell) {
    TestHost host;
    TestInstance<TestPlugin> fx{new TestPlugin()};
    AEffect* e = fx.record();
    e->setParameter(e, TestPlugin::kSteps, 0.45f); // 3.6 plain, rounds to 4
    EXPECT_EQ(fx.plugin().lastChangedIndex, TestPlugin::kSteps);
    EXPECT_EQ(fx.plugin().lastChangedPlain, 4.0f);
    EXPECT_EQ(e->getParameter(e, TestPlugin::kSteps), 0.45f); // the cell keeps the host's value
}

TEST(TextToValue, ParsesSwitchesChoicesAndNumbers) {
    struct Case {
        const char* what;
        VstInt32 index;
        const char* text;
        VstIntPtr answer;
        float plain; // plain value afterwards (when answered 1) or the unchanged start value
    };
    // A switch tries its two words first and then a number, a choice accepts nothing but its exact
    // text, and the rest read a leading number and ignore what follows it. 1e39 still fits a
    // double but is too large for a float, whereas 1e999 overflows the double already; both are
    // refused, not clamped, unlike the 40 that becomes 12.
    const Case cases[] = {
        {"On switches on", TestPlugin::kSwitch, "On", 1, 1.0f},
        {"on switches on", TestPlugin::kSwitch, "on", 1, 1.0f},
        {"Off switches off", TestPlugin::kSwitch, "Off", 1, 0.0f},
        {"ON is no switch word and no number", TestPlugin::kSwitch, "ON", 0, 0.0f},
        {"a switch also takes numbers", TestPlugin::kSwitch, "0.75", 1, 1.0f},
        {"0.25 switches off by number", TestPlugin::kSwitch, "0.25", 1, 0.0f},
        {"an exact choice text", TestPlugin::kMode, "Hard", 1, 2.0f},
        {"a choice text in other case", TestPlugin::kMode, "hard", 0, 0.0f},
        {"a choice is never set from a number", TestPlugin::kMode, "2", 0, 0.0f},
        {"a number with its unit", TestPlugin::kFreq, "440 Hz", 1, 440.0f},
        {"leading white space", TestPlugin::kCurve, "  -6.5dB", 1, -6.5f},
        {"a unit alone", TestPlugin::kCurve, "dB", 0, -12.0f},
        {"empty text", TestPlugin::kCurve, "", 0, -12.0f},
        {"numbers beyond the range clamp", TestPlugin::kCurve, "40", 1, 12.0f},
        {"int rounds", TestPlugin::kSteps, "3.4", 1, 3.0f},
        {"not-a-number", TestPlugin::kLevel, "nan", 0, 0.0f},
        {"infinity", TestPlugin::kLevel, "inf", 0, 0.0f},
        {"negative infinity", TestPlugin::kLevel, "-infinity", 0, 0.0f},
        {"beyond the float range", TestPlugin::kLevel, "1e39", 0, 0.0f},
        {"beyond the double range", TestPlugin::kLevel, "1e999", 0, 0.0f},
    };
    TestHost host;
    for (const Case& c : cases) {
        TestInstance<TestPlugin> fx{new TestPlugin()};
        TestPlugin& p = fx.plugin();
        // Starts at the lowest position, which is -12 for the curve and 0 for the other refused
        // rows. The rows that switch off end where they began, so there the answer and the hook
        // count prove that the text was taken.
        p.storeNormalized(c.index, 0.0f);
        p.parameterChangedCalls = 0;
        char text[64];
        std::snprintf(text, sizeof text, "%s", c.text);
        EXPECT_EQ(fx(effString2Parameter, c.index, 0, text), c.answer) << c.what;
        // The tolerance allows for the way through the normalized cell and back, which for the
        // logarithmic frequency does not return exactly 440.
        EXPECT_NEAR(p.getPlain(c.index), c.plain, 1e-3f) << c.what;
        EXPECT_EQ(p.parameterChangedCalls, c.answer == 1 ? 1 : 0) << c.what;
        const float cell = p.getNormalized(c.index);
        // A NaN would fail both comparisons, so this also shows that none was stored.
        EXPECT_TRUE(cell >= 0.0f && cell <= 1.0f) << c.what;
    }
    EXPECT_EQ(host.numCalls, 0);
}

TEST(TextToValue, ReadsNumbersInTheProcessNumericLocale) {
    // Systems spell the same locale differently, so both forms are tried for each language.
    const char* locales[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"};
    // Copied into a string because later setlocale calls may overwrite the text the returned
    // pointer refers to.
    const std::string saved = std::setlocale(LC_NUMERIC, nullptr);
    const char* chosen = nullptr;
    for (const char* l : locales)
        if (std::setlocale(LC_NUMERIC, l) != nullptr) {
            chosen = l;
            break;
        }
    // A failed setlocale call changes nothing, so there is nothing to restore before skipping.
    if (chosen == nullptr) GTEST_SKIP() << "no locale with a decimal comma is installed";
    TestHost host;
    TestInstance<TestPlugin> fx{new TestPlugin()};
    char text[] = "0,25";
    const VstIntPtr answer = fx(effString2Parameter, TestPlugin::kLevel, 0, text);
    const float plain = fx.plugin().getPlain(TestPlugin::kLevel);
    // The results are held in locals and the locale is put back before the checks, so neither the
    // checks nor later tests run with a decimal comma.
    std::setlocale(LC_NUMERIC, saved.c_str());
    EXPECT_EQ(answer, 1);
    // A parser bound to the decimal point would stop at the comma and give 0.
    EXPECT_FLOAT_EQ(plain, 0.25f);
}

TEST(Preparation, SampleRateAndBlockSizeOnlyStoreAndMarkUnprepared) {
    TestHost host;
    TestInstance<TestPlugin> fx{new TestPlugin()};
    TestPlugin& p = fx.plugin();
    fx(effMainsChanged, 0, 1);
    ASSERT_TRUE(p.isPrepared());
    EXPECT_EQ(fx(effSetSampleRate, 0, 0, nullptr, 48000.0f), 0);
    EXPECT_FALSE(p.isPrepared());
    EXPECT_EQ(p.sampleRate(), 48000.0);
    // Resumed again so that the block size change has a prepared state to undo.
    fx(effMainsChanged, 0, 1);
    ASSERT_TRUE(p.isPrepared());
    // With 64-bit values only the low 32 bits count.
    const VstIntPtr block =
        sizeof(VstIntPtr) == 8 ? static_cast<VstIntPtr>((std::int64_t{1} << 32) | 256) : 256;
    // On a 64-bit build the value is 4294967552, whose low half is 256.
    EXPECT_EQ(fx(effSetBlockSize, 0, block), 0);
    EXPECT_FALSE(p.isPrepared());
    EXPECT_EQ(p.maxBlockSize(), 256);
    // The two calls are those of the two resumes above.
    EXPECT_EQ(p.prepareCalls, 2); // nothing was prepared by the two setters
    fx(effMainsChanged, 0, 0);    // suspend changes nothing
    EXPECT_FALSE(p.isPrepared());
    EXPECT_EQ(p.prepareCalls, 2);
}

TEST(Preparation, AResumeThatFailsIsCaughtAndLeavesTheInstanceUnprepared) {
    TestHost host;
    TestInstance<TestPlugin> fx{new TestPlugin()};
    TestPlugin& p = fx.plugin();
    // The exception must not leave the dispatcher, which a host calls through a plain function
    // pointer. The resume therefore answers 0 as usual, and isPrepared is what shows the failure.
    p.throwInPrepare = true;
    EXPECT_EQ(fx(effMainsChanged, 0, 1), 0);
    EXPECT_FALSE(p.isPrepared());
    p.throwInPrepare = false;
    fx(effMainsChanged, 0, 1);
    EXPECT_TRUE(p.isPrepared());
    // The failed attempt is not in this count, and the same opcode is enough to recover once
    // preparing works again.
    EXPECT_EQ(p.prepareCalls, 1);
}

TEST(Record, IsFilledOnceFromThePlugin) {
    TestHost host;
    auto* plugin = new TestPlugin();
    // Set before the record is made, which copies it once.
    plugin->initialDelay = 64;
    TestInstance<TestPlugin> fx{plugin};
    const AEffect& e = *fx.record();
    EXPECT_EQ(e.magic, 0x56737450);
    EXPECT_EQ(e.flags, 0x130);
    EXPECT_EQ(e.numPrograms, 2);
    EXPECT_EQ(e.numParams, TestPlugin::kNumParams);
    EXPECT_EQ(e.numInputs, 0);
    EXPECT_EQ(e.numOutputs, 2);
    EXPECT_EQ(e.initialDelay, 64);
    EXPECT_EQ(e.uniqueID, 0x4D507473);
    EXPECT_EQ(e.version, 7);
    EXPECT_EQ(e.ioRatio, 1.0f);
    EXPECT_EQ(e.object, plugin);
    EXPECT_EQ(e.user, nullptr);
    EXPECT_EQ(e.process, nullptr);
    // The empty 64-bit entry agrees with the answer 0 that the dispatcher gives to a request for
    // 64-bit processing.
    EXPECT_EQ(e.processDoubleReplacing, nullptr);
    EXPECT_NE(e.dispatcher, nullptr);
    EXPECT_NE(e.processReplacing, nullptr);
    EXPECT_EQ(e.resvd1 | e.resvd2, 0);
    EXPECT_EQ(e.realQualities | e.offQualities, 0);
    for (char b : e.future)
        EXPECT_EQ(b, 0);
    // The links run both ways: the record points to the plug-in, and the plug-in knows its record
    // and the host callback.
    EXPECT_EQ(plugin->effect, fx.record());
    EXPECT_EQ(plugin->audioMaster, &TestHost::callback);

    auto* effect = new TestPlugin();
    effect->isInstrument = false;
    TestInstance<TestPlugin> fxEffect{effect};
    // Compared with 0x130 above, just the bit 0x100 is gone, so that bit follows isInstrument.
    EXPECT_EQ(fxEffect.record()->flags, 0x30);
}

TEST(Record, EffCloseDestroysThePlugin) {
    TestHost host;
    // The counter is shared by all instances in the process, so the test compares with its
    // starting value and not with zero.
    const int before = TestPlugin::liveInstances.load();
    {
        TestInstance<TestPlugin> fx{new TestPlugin()};
        EXPECT_EQ(TestPlugin::liveInstances.load(), before + 1);
        fx.close();
        // Checked while fx is still in scope, so it is the close and not the end of the scope that
        // destroyed the plug-in.
        EXPECT_EQ(TestPlugin::liveInstances.load(), before);
    }
    // Without a plug-in there is no record to make, and the result is null.
    EXPECT_EQ(mpc::createEffect(nullptr, &TestHost::callback), nullptr);
}

} // namespace
