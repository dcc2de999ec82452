// VSTPluginMain and what real hosts and their scanners do with it: version
// query, refused creation, instances that are never opened or closed, no
// thread at creation, re-entry from a host callback, and Ardour's habits.

#include <gtest/gtest.h>

#include <dirent.h>

#include <array>
#include <cstring>
#include <vector>

#include "tests/support/EventList.h"
#include "tests/support/TestHost.h"
#include "tests/support/TestPlugin.h"
#include "vst/Vst2.h"

namespace {

using mpc::test::EventList;
using mpc::test::TestHost;
using mpc::test::TestPlugin;

// Goes through the record's function pointer as a host would. The defaults let a plain query name
// just its opcode.
VstIntPtr call(AEffect* e, VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr,
               float opt = 0.0f) {
    return e->dispatcher(e, opcode, index, value, ptr, opt);
}

// The reference is valid until effClose, which destroys the plug-in, so the tests read their last
// values before closing.
TestPlugin& pluginOf(AEffect* e) {
    // The void pointer is turned into the base class first and then into TestPlugin, so the second
    // cast can adjust the address if the base does not sit at the start.
    return *static_cast<TestPlugin*>(static_cast<mpc::Plugin*>(e->object));
}

// Linux lists one directory per thread of the process here. The "." and ".." entries are skipped,
// and the result is 0 if the directory cannot be opened.
int threadCount() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(d))
            n += entry->d_name[0] != '.' ? 1 : 0;
        closedir(d);
    }
    return n;
}

TEST(EntryPoint, AsksTheHostVersionFirstAndCreatesAnInstanceForAnyNonZeroAnswer) {
    for (VstIntPtr version : {VstIntPtr{2400}, VstIntPtr{2}, VstIntPtr{-1}}) {
        // A new host for each version starts its call list at zero, so calls[0] is surely the
        // query made by this creation.
        TestHost host;
        host.versionAnswer = version;
        AEffect* e = VSTPluginMain(&TestHost::callback);
        ASSERT_NE(e, nullptr) << version;
        ASSERT_GE(host.numCalls, 1);
        const mpc::test::HostCall& first = host.calls[0];
        EXPECT_EQ(first.opcode, audioMasterVersion);
        // No record exists yet when the version is asked, so the host gets a null effect.
        EXPECT_EQ(first.effect, nullptr);
        EXPECT_EQ(first.index, 0);
        EXPECT_EQ(first.value, 0);
        EXPECT_EQ(first.ptr, nullptr);
        EXPECT_EQ(first.opt, 0.0f);
        EXPECT_EQ(host.numCalls, 1) << "creation calls nothing else";
        EXPECT_EQ(e->magic, kEffectMagic);
        EXPECT_EQ(pluginOf(e).effect, e);
        call(e, effClose);
    }
}

TEST(EntryPoint, RefusesWithNullWhenTheHostAnswersVersionZeroOrConstructionFails) {
    const int before = TestPlugin::liveInstances.load();
    TestHost host;
    host.versionAnswer = 0;
    EXPECT_EQ(VSTPluginMain(&TestHost::callback), nullptr);
    // An unchanged count shows that a refused creation leaves no plug-in behind.
    EXPECT_EQ(TestPlugin::liveInstances.load(), before);

    host.versionAnswer = kVstVersion;
    // The failure happens after the host has accepted. The entry point must turn it into a null
    // result and not let an exception reach the host.
    TestPlugin::failNextConstruction = true;
    EXPECT_EQ(VSTPluginMain(&TestHost::callback), nullptr);
    EXPECT_EQ(TestPlugin::liveInstances.load(), before);
}

TEST(EntryPoint, WithoutAHostCallbackTheInstanceStillWorks) {
    AEffect* e = VSTPluginMain(nullptr);
    ASSERT_NE(e, nullptr);
    std::vector<float> left(64, 5.0f), right(64, 5.0f);
    float* outs[] = {left.data(), right.data()};
    // No resume came before this call, so the instance has to prepare itself when the first block
    // arrives.
    e->processReplacing(e, nullptr, outs, 64);
    EXPECT_EQ(pluginOf(e).renderCalls, 1);
    EXPECT_FALSE(pluginOf(e).lastContext.hasTimeInfo);
    call(e, effClose);
}

TEST(Scanner, QueriesBeforeOpenAndASecondUnopenedInstanceStartNoThread) {
    TestHost host;
    // Taken before either instance exists, so a thread started by creation, a query or effOpen
    // would raise the later counts.
    const int threads = threadCount();
    const int before = TestPlugin::liveInstances.load();
    AEffect* first = VSTPluginMain(&TestHost::callback);
    AEffect* second = VSTPluginMain(&TestHost::callback);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(call(first, effGetPlugCategory), kPlugCategSynth);  // before effOpen
    EXPECT_EQ(call(second, effGetPlugCategory), kPlugCategSynth); // never opened
    EXPECT_EQ(call(first, effOpen), 0);
    char name[64] = {};
    call(first, effGetEffectName, 0, 0, name);
    EXPECT_STREQ(name, "Test Synth");
    EXPECT_EQ(threadCount(), threads);
    call(first, effClose);
    EXPECT_EQ(call(second, effGetVstVersion), 2400) << "closing one instance leaves the other intact";
    EXPECT_EQ(TestPlugin::liveInstances.load(), before + 1);
    call(second, effClose); // a scanner would unload here; closed so the test leaks nothing
    EXPECT_EQ(threadCount(), threads);
}

TEST(Reentry, ANewSampleRateSetFromInsideTheTimeCallbackTakesEffectAtTheNextBlock) {
    TestHost host;
    AEffect* e = VSTPluginMain(&TestHost::callback);
    ASSERT_NE(e, nullptr);
    TestPlugin& p = pluginOf(e);
    call(e, effMainsChanged, 0, 1);
    int reentries = 0;
    host.onCall = [&](AEffect* effect, VstInt32 opcode) {
        // Reacts to the first time request alone. If the second block's request set the rate
        // again, it would mark the instance unprepared once more. The counter stays still for
        // other opcodes, because the left side is tested first.
        if (opcode == audioMasterGetTime && reentries++ == 0)
            effect->dispatcher(effect, effSetSampleRate, 0, 0, nullptr, 48000.0f);
    };
    std::vector<float> left(128), right(128);
    float* outs[] = {left.data(), right.data()};
    e->processReplacing(e, nullptr, outs, 128);
    EXPECT_EQ(p.renderCalls, 1);
    EXPECT_EQ(p.lastContext.sampleRate, 44100.0) << "the block keeps the rate it was prepared for";
    EXPECT_FALSE(p.isPrepared());
    // This block finds the instance unprepared and prepares it with the new rate before rendering,
    // which makes the second prepare call.
    e->processReplacing(e, nullptr, outs, 128);
    EXPECT_EQ(p.prepareCalls, 2);
    EXPECT_EQ(p.preparedRate, 48000.0);
    EXPECT_EQ(p.lastContext.sampleRate, 48000.0);
    // The lambda refers to local variables of the test, so it is removed before closing and no
    // late callback can run it.
    host.onCall = nullptr;
    call(e, effClose);
}

// A program change tells the host about parameters and display while it is still running. The
// nested calls set a new rate and read a display text, and the change must nevertheless finish
// with program 1 current.
TEST(Reentry, TheDispatcherMayBeReenteredFromTheCallbacksOfAProgramChange) {
    TestHost host;
    AEffect* e = VSTPluginMain(&TestHost::callback);
    ASSERT_NE(e, nullptr);
    TestPlugin& p = pluginOf(e);
    call(e, effMainsChanged, 0, 1);
    host.onCall = [&](AEffect* effect, VstInt32 opcode) {
        if (opcode == audioMasterAutomate || opcode == audioMasterUpdateDisplay) {
            effect->dispatcher(effect, effSetSampleRate, 0, 0, nullptr, 96000.0f);
            char text[32];
            effect->dispatcher(effect, effGetParamDisplay, 0, 0, text, 0.0f);
        }
    };
    call(e, effSetProgram, 0, 1);
    host.onCall = nullptr;
    EXPECT_EQ(call(e, effGetProgram), 1);
    EXPECT_GE(host.count(audioMasterAutomate), 1);
    EXPECT_EQ(host.count(audioMasterUpdateDisplay), 1);
    // The nested rate change outlives the program change and is picked up by the next block, which
    // prepares for 96000.
    EXPECT_FALSE(p.isPrepared());
    std::vector<float> left(64), right(64);
    float* outs[] = {left.data(), right.data()};
    e->processReplacing(e, nullptr, outs, 64);
    EXPECT_EQ(p.preparedRate, 96000.0);
    EXPECT_FLOAT_EQ(left[0], 1.0f) << "program 1 sets the level to 1";
    call(e, effClose);
}

TEST(HostHabits, ZeroRateAndBlockSizeFromTheHostKeepTheInstanceSilentUntilSetProperly) {
    TestHost host;
    AEffect* e = VSTPluginMain(&TestHost::callback);
    ASSERT_NE(e, nullptr);
    TestPlugin& p = pluginOf(e);
    call(e, effSetSampleRate, 0, 0, nullptr, 0.0f);
    call(e, effSetBlockSize, 0, 0);
    call(e, effMainsChanged, 0, 1);
    std::vector<float> left(256, 1.0f), right(256, 1.0f);
    float* outs[] = {left.data(), right.data()};
    e->processReplacing(e, nullptr, outs, 256);
    // With a rate of 0 nothing can be prepared, so the plug-in's render is skipped and the output,
    // filled with 1 beforehand, is zeroed.
    EXPECT_EQ(p.renderCalls, 0);
    EXPECT_EQ(left[0], 0.0f);
    call(e, effSetSampleRate, 0, 0, nullptr, 44100.0f);
    // Setting the rate is enough; no further resume is needed. The block size is still 0, so the
    // length of this block takes its place.
    e->processReplacing(e, nullptr, outs, 256);
    EXPECT_EQ(p.preparedBlock, 256) << "a block size of 0 prepares with the block's own length";
    EXPECT_EQ(p.renderCalls, 1);
    call(e, effClose);
}

TEST(HostHabits, ArdourLikeSessionRunsCleanly) {
    TestHost host;
    host.versionAnswer = 2;
    AEffect* e = VSTPluginMain(&TestHost::callback);
    AEffect* temporary = VSTPluginMain(&TestHost::callback); // kept alive beside the first
    ASSERT_TRUE(e && temporary);
    TestPlugin& p = pluginOf(e);
    call(e, effOpen);
    call(e, effSetSampleRate, 0, 0, nullptr, 48000.0f);
    call(e, effSetBlockSize, 0, 1024);
    call(e, effMainsChanged, 0, 1);
    call(e, effMainsChanged, 0, 1);
    // The second resume finds the instance already prepared and just resets it: one prepare call,
    // two resets.
    EXPECT_EQ(p.prepareCalls, 1);
    EXPECT_EQ(p.resetCalls, 2);
    char bypass[] = "bypass";
    EXPECT_EQ(call(e, effCanDo, 0, 0, bypass), -1);
    EXPECT_EQ(call(e, effSetBypass, 0, 0), 0);

    // Parameter names into 64-byte buffers: nothing past 32 bytes is written.
    for (VstInt32 i = 0; i < TestPlugin::kNumParams; ++i) {
        std::array<char, 64> buffer;
        buffer.fill('#');
        call(e, effGetParamName, i, 0, buffer.data());
        EXPECT_NE(std::memchr(buffer.data(), '\0', 32), nullptr);
        for (std::size_t b = 32; b < buffer.size(); ++b)
            EXPECT_EQ(buffer[b], '#');
    }

    // A program and then a chunk while resumed: one reset at the next block.
    void* chunk = nullptr;
    const VstIntPtr size = call(temporary, effGetChunk, 0, 0, &chunk);
    ASSERT_GT(size, 0);
    // The pointer leads to memory of the plug-in, so the bytes are copied before anything else is
    // called, as a host saving a session would do.
    const std::vector<char> saved(static_cast<char*>(chunk), static_cast<char*>(chunk) + size);
    call(e, effSetProgram, 0, 1);
    EXPECT_EQ(call(e, effSetChunk, 0, size, const_cast<char*>(saved.data())), 1);
    // The chunk came from an instance at program 0, yet the current program stays 1: loading
    // replaces parameter values and not the program number.
    EXPECT_EQ(call(e, effGetProgram), 1);

    std::vector<float> left(1024), right(1024);
    float* outs[] = {left.data(), right.data()};
    EventList none;
    for (int block = 0; block < 3; ++block) {
        EXPECT_EQ(call(e, effProcessEvents, 0, 0, none.list()), 1);
        e->processReplacing(e, nullptr, outs, 1024);
    }
    EXPECT_EQ(p.renderCalls, 3);
    // Two resets came from the two resumes. The program and the chunk together add one more,
    // carried out at the first block and not repeated in the other two.
    EXPECT_EQ(p.resetCalls, 3);
    EXPECT_EQ(p.seenMidiCount, 0);
    // Program 1 had set the level to 1, so equality with the untouched second instance shows that
    // the chunk, loaded later, won.
    EXPECT_EQ(e->getParameter(e, TestPlugin::kLevel), temporary->getParameter(temporary, TestPlugin::kLevel));
    EXPECT_FLOAT_EQ(left[1023], p.getPlain(TestPlugin::kLevel));
    call(e, effMainsChanged, 0, 0);
    call(e, effClose);
    call(temporary, effClose);
}

} // namespace
