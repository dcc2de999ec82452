// The whole plug-in, through its VST 2 effect record, with an amp model that
// gives infinities or NaN: fake models (through the stage's loader hook) that
// do so once, for ever, or give +inf once, and two valid ".nam" files written
// here that the engine loads and that overflow (a LeakyHardtanh whose lower
// bound is 1e20, and weights that overflow on any note). At 44.1 and 96 kHz
// every block is finite, the organ is as loud as without a model in every
// block but at most one, the audio thread makes no heap call, and "Amp Model"
// keeps its value without a word to the host.

#include "instrument/Brackenvale.h"
#include "instrument/OrganParameters.h"

#include "tests/amp/AmpTestSupport.h"
#include "tests/organ/SignalMeasures.h"
#include "tests/support/AllocationGuard.h"
#include "tests/support/EventList.h"
#include "tests/support/TestInstance.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

using amptest::TempTree;
using signaltest::rms;

constexpr int kBlock = 512;

// Unbounded output for any input: the activation lifts 0 to about 1e20,
// the head multiplies by 1e20.
const std::string kLeakyHardtanh = R"({"version": "0.5.4", "architecture": "ConvNet", "sample_rate": 48000,
 "config": {"channels": 1, "dilations": [1], "batchnorm": false,
            "activation": {"type": "LeakyHardtanh", "min_val": 1e20}},
 "weights": [0, 0.5, 0, 1e20, 0]})";
// Silence gives 0; any note overflows float (1e30 twice).
const std::string kOverflowingWeights =
    R"({"version": "0.5.4", "architecture": "ConvNet", "sample_rate": 48000,
 "config": {"channels": 1, "dilations": [1], "batchnorm": false, "activation": "LeakyReLU"},
 "weights": [0, 1e30, 0, 1e30, 0]})";

struct Played {
    std::vector<double> blockLevels;
    bool finite = true;
    long heapCalls = 0;
    float modelParameter = 0.0f;
    int hostNotifications = 0; // automation and display updates
};

// Two notes for 0.4 s with the amp on and the second of two models chosen, in
// host blocks of kBlock frames. model: the text of that file ("": no models at
// all); fake: through the fake loader, else the engine's (the first model is
// then never loaded).
Played play(const std::string& model, bool fake, double rate) {
    TempTree tree;
    if (!model.empty()) {
        tree.write("models/a.nam", "rate=48000");
        tree.write("models/b.nam", model);
    }
    amp::AmpStageConfig config;
    config.modelFolders = {(tree / "models").string()};
    if (fake) config.loader = amptest::FakeLoader{};
    config.loaderPollMs = 2;

    mpc::test::TestHost host;
    mpc::test::TestInstance<organ::Brackenvale> fx{new organ::Brackenvale(config)};
    AEffect* effect = fx.record();
    fx(effSetSampleRate, 0, 0, nullptr, static_cast<float>(rate));
    fx(effSetBlockSize, 0, kBlock);
    effect->setParameter(effect, organ::param::kAmpOn, 1.0f);
    effect->setParameter(effect, organ::param::kAmpModel, 1.0f);
    fx(effMainsChanged, 0, 1);
    Played played;
    host.onCall = [&played](AEffect*, VstInt32 opcode) {
        played.hostNotifications += opcode == audioMasterAutomate || opcode == audioMasterUpdateDisplay;
    };

    VstMidiEvent notes[2]{}; // VstEvents holds two
    VstEvents list{};
    list.numEvents = 2;
    for (int i = 0; i < 2; ++i) {
        notes[i] = vstMidiEvent(0, 0x90, 60 + 7 * i, 100);
        list.events[i] = reinterpret_cast<VstEvent*>(&notes[i]);
    }
    std::vector<float> left(kBlock), right(kBlock);
    float* outs[2] = {left.data(), right.data()};
    const int blocks = static_cast<int>(rate * 0.4) / kBlock;
    for (int b = 0; b < blocks; ++b) {
        {
            mpc::test::AllocationGuard guard;
            if (b == 0) fx(effProcessEvents, 0, 0, &list);
            fx.process(nullptr, outs, kBlock);
            played.heapCalls += guard.count();
        }
        for (int i = 0; i < kBlock; ++i)
            played.finite = played.finite && std::isfinite(left[i]) && std::isfinite(right[i]);
        played.blockLevels.push_back(rms(left) + rms(right));
    }
    played.modelParameter = effect->getParameter(effect, organ::param::kAmpModel);
    return played;
}

TEST(AmpNonFinitePlugin, TheEngineLoadsBothOverflowingFilesAndTheStageDropsThemAtTheirFirstNote) {
    for (const std::string& model : {kLeakyHardtanh, kOverflowingWeights}) {
        TempTree tree;
        tree.write("models/m.nam", model);
        amp::AmpStageConfig config;
        config.modelFolders = {(tree / "models").string()};
        amp::AmpStage stage(config);
        stage.prepare(64, 0, 0, 0, 48000.0);
        ASSERT_EQ(stage.playingModelKey(), 0) << model;
        std::vector<float> block = signaltest::sine(300, 48000, 64, 0.5f);
        stage.process(block.data(), 64, 0, 0, 0, true);
        EXPECT_FALSE(stage.modelActive()) << model;
        EXPECT_TRUE(std::all_of(block.begin(), block.end(), [](float v) { return std::isfinite(v); }))
            << model;
    }
}

TEST(AmpNonFinitePlugin, ModelsThatGiveInfinityOrNaNLeaveThePluginFiniteAndTheOrganSounding) {
    struct Case {
        const char* name;
        std::string model;
        bool fake;
    };
    const Case cases[] = {
        {"NaN once", "rate=48000 fault=nan faultAt=4800 faultFor=1", true},
        {"NaN for ever", "rate=48000 fault=nan faultAt=4800", true},
        {"+inf once", "rate=48000 fault=inf faultAt=4800 faultFor=1", true},
        {"LeakyHardtanh from 1e20", kLeakyHardtanh, false},
        {"overflowing weights", kOverflowingWeights, false},
    };
    for (double rate : {44100.0, 96000.0}) {
        const Played dry = play("", true, rate);
        for (const Case& c : cases) {
            const std::string where = std::string(c.name) + " at " + std::to_string(rate);
            const Played played = play(c.model, c.fake, rate);
            EXPECT_TRUE(played.finite) << where;
            EXPECT_EQ(played.heapCalls, 0) << where;
            EXPECT_EQ(played.modelParameter, 1.0f) << where;
            EXPECT_EQ(played.hostNotifications, 0) << where;
            // The attack over, every block is about as loud as the organ
            // without a model (the stage's dry path); one may be lost.
            int quiet = 0;
            for (std::size_t b = 2; b < dry.blockLevels.size(); ++b) {
                ASSERT_GT(dry.blockLevels[b], 1e-3) << where;
                quiet += played.blockLevels[b] < 0.5 * dry.blockLevels[b];
            }
            EXPECT_LE(quiet, 1) << where;
        }
    }
}

} // namespace
