// The organ's audio thread never touches the heap: every block size, every MIDI
// message the organ acts on (and some it ignores), program changes with their
// glide and the reset that follows, chunk loads, the amp path, and all 47
// programs rendered with a chord, each checked with the allocation guard
// around effProcessEvents and processReplacing.
#include <gtest/gtest.h>

#include <vector>

#include "tests/instrument/OrganTestHost.h"
#include "tests/support/AllocationGuard.h"

namespace {

using organtest::OrganTestHost;

// Heap calls made by one process call (with its queued MIDI).
long heapCallsOf(OrganTestHost& host, int frames) {
    long calls;
    {
        mpc::test::AllocationGuard guard;
        host.process(frames);
        calls = guard.count();
    }
    return calls;
}

TEST(BrackenvaleAllocation, RenderAllocatesNothingAtAnyBlockSize) {
    OrganTestHost host(48000.0, 512);
    host.setProgram(1); // "Full Organ Fast"
    host.process(512);
    for (int frames : {1, 7, 63, 64, 65, 200, 512, 1024, 4096, 8192, 8193}) {
        host.noteOn(0, 60);
        host.noteOn(frames / 2, 64);
        host.noteOff(frames - 1, 60);
        EXPECT_EQ(heapCallsOf(host, frames), 0) << frames << " frames";
    }
}

TEST(BrackenvaleAllocation, EveryMidiMessageIsHandledWithoutTheHeap) {
    struct Message {
        int status, data1, data2;
    };
    const Message messages[] = {
        {0x90, 60, 100}, {0x9F, 127, 1},   {0x90, 62, 0},  {0x80, 60, 0},   {0x90, 200, 90},
        {0xE0, 0, 0},    {0xE3, 127, 127}, {0xB0, 1, 0},   {0xB0, 1, 64},   {0xB0, 1, 127},
        {0xB0, 11, 0},   {0xB0, 11, 127},  {0xB0, 12, 64}, {0xB5, 20, 127}, {0xB0, 64, 127},
        {0xB0, 64, 0},   {0xB0, 120, 0},   {0xB0, 121, 0}, {0xB0, 123, 0},  {0xB0, 7, 100},
        {0xC0, 5, 0},    {0xD0, 64, 0},    {0xA0, 60, 10}, {0xF8, 0, 0},    {0xF2, 1, 2},
    };
    OrganTestHost host(44100.0, 256);
    host.process(256);
    for (const auto& m : messages) {
        host.midi(0, m.status, m.data1, m.data2);
        host.midi(100, m.status, m.data1, m.data2);
        host.midi(255, m.status, m.data1, m.data2);
        EXPECT_EQ(heapCallsOf(host, 256), 0)
            << std::hex << m.status << " " << std::dec << m.data1 << " " << m.data2;
    }
    // A full queue in one block.
    for (int i = 0; i < 1024; ++i)
        host.midi(i % 256, i % 2 ? 0x90 : 0x80, 36 + i % 60, 100);
    EXPECT_EQ(heapCallsOf(host, 256), 0);
}

TEST(BrackenvaleAllocation, ProgramChangesGlidesAndResetsAllocateNothing) {
    OrganTestHost host(48000.0, 512);
    host.process(512);
    for (int p = 0; p < 47; ++p) {
        host.setProgram(p); // host thread: may allocate
        for (int key : {48, 55, 60, 64})
            host.noteOn(0, key);
        EXPECT_EQ(heapCallsOf(host, 512), 0) << "program " << p; // reset skipped, glide starts
        EXPECT_EQ(heapCallsOf(host, 512), 0) << "program " << p; // gliding
    }
    host.setProgram(46); // the current one again: a full reset
    EXPECT_EQ(heapCallsOf(host, 512), 0);
    ASSERT_TRUE(host.setChunk(host.chunk())); // a whole new state: a full reset
    EXPECT_EQ(heapCallsOf(host, 512), 0);
}

TEST(BrackenvaleAllocation, TheAmpPathAndItsFadeAllocateNothing) {
    OrganTestHost host(96000.0, 512);
    host.setProgram(45); // "Amped Blues": amp on
    host.process(512);
    host.noteOn(0, 60);
    for (int b = 0; b < 20; ++b)
        EXPECT_EQ(heapCallsOf(host, 512), 0);
    host.setParameter(48, 0.0f); // amp off: the blend fades out
    for (int b = 0; b < 40; ++b)
        EXPECT_EQ(heapCallsOf(host, 512), 0);
}

} // namespace
