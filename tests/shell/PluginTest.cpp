// The framework object itself: its state after construction, the base bodies
// of its virtual operations, and its host calls before and after binding.

#include "shell/Plugin.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/TestHost.h"
#include "tests/support/TestInstance.h"

namespace {

using mpc::test::TestHost;
using mpc::test::TestInstance;

// Overrides nothing but render, which writes 0.3 into every output sample.
class RenderOnly : public mpc::Plugin {
public:
    RenderOnly() {
        numOutputs = 2;
        mpc::ParamInfo p;
        p.id.push_back('x');
        p.name.push_back('X');
        p.defaultValue = 0.25f;
        addParameter(p);
    }
    void render(const mpc::ProcessContext& c) override {
        for (int ch = 0; ch < c.numOutputs; ++ch)
            for (int i = 0; i < c.numFrames; ++i)
                c.outputs[ch][i] = 0.3f;
    }
};

TEST(Plugin, AFreshObjectIsUnpreparedAtTheDefaultRateAndBlock) {
    RenderOnly p;
    EXPECT_EQ(p.sampleRate(), 44100.0);
    EXPECT_EQ(p.maxBlockSize(), 128);
    EXPECT_FALSE(p.isPrepared());
    EXPECT_EQ(p.currentProgram.load(), 0);
    EXPECT_EQ(p.queuedMidiCount(), 0);
    EXPECT_FALSE(p.stateChanged.load());
    EXPECT_EQ(p.mpeEnabledParam, -1);
    EXPECT_EQ(p.effect, nullptr);
    EXPECT_EQ(p.audioMaster, nullptr);
    EXPECT_FALSE(p.acceptsMidi || p.sendsMidi);
    EXPECT_EQ(p.initialDelay + p.tailSize, 0);
    EXPECT_TRUE(p.programs().empty());
    EXPECT_TRUE(p.lastChunk().empty() && p.lastDescriptor().empty());
}

TEST(Plugin, ABaseThatOnlyRendersPlaysUnscaledAndFormatsByDefault) {
    RenderOnly p;
    EXPECT_EQ(p.outputGain(), 1.0f);
    std::vector<float> l(32), r(32);
    float* outs[] = {l.data(), r.data()};
    p.processBlock(nullptr, outs, 32);
    for (float x : l)
        EXPECT_EQ(x, 0.3f);
    for (float x : r)
        EXPECT_EQ(x, 0.3f);
    EXPECT_EQ(p.parameterDisplay(0), "0.25");
    p.setParameterPlain(0, 0.75f); // the base hook ignores it
    EXPECT_EQ(p.getNormalized(0), 0.75f);
    std::vector<std::uint8_t> extra;
    p.saveExtraState(extra);
    EXPECT_TRUE(extra.empty());
}

TEST(Plugin, HostCallsAreSilentUntilBothRecordAndCallbackAreBound) {
    TestHost host;
    RenderOnly unbound;
    unbound.audioMaster = &TestHost::callback; // callback without a record
    unbound.automate(0, 0.5f);
    unbound.updateHostDisplay();
    EXPECT_EQ(unbound.callHost(audioMasterVersion, 0, 0, nullptr, 0.0f), 0);
    EXPECT_EQ(host.numCalls, 0);

    TestInstance<RenderOnly> bound{new RenderOnly()};
    bound.plugin().automate(0, 0.625f);
    bound.plugin().updateHostDisplay();
    ASSERT_EQ(host.numCalls, 2);
    EXPECT_EQ(host.calls[0].effect, bound.record());
    EXPECT_EQ(host.calls[0].opcode, audioMasterAutomate);
    EXPECT_EQ(host.calls[0].index, 0);
    EXPECT_EQ(host.calls[0].value, 0);
    EXPECT_EQ(host.calls[0].ptr, nullptr);
    EXPECT_EQ(host.calls[0].opt, 0.625f);
    EXPECT_EQ(host.calls[1].opcode, audioMasterUpdateDisplay);
    EXPECT_EQ(host.calls[1].opt, 0.0f);
}

TEST(Plugin, DestroyingAnUnpreparedObjectWithParametersButNoProgramsFreesEverything) {
    // Leaks show under the sanitizer build; here the destructor must simply run.
    auto* p = new RenderOnly();
    for (int i = 0; i < 100; ++i)
        p->addParameter(mpc::makeChoiceParam("c", "C", {"a", "b"}, 1));
    delete static_cast<mpc::Plugin*>(p);
    SUCCEED();
}

} // namespace
