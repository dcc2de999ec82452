// The skin-file rewrite runs once per process, on the first loader thread of
// a stage that has skin parameter numbers: later prepares and a second
// instance leave the file alone. Its own executable, since the flag is
// process-wide and a single test case per process keeps that true however
// the cases are run.

#include "amp/AmpStage.h"
#include "amp/SkinFile.h"

#include "tests/amp/AmpTestSupport.h"

#include <gtest/gtest.h>

namespace {

using amptest::TempTree;

TEST(SkinSync, OnlyTheFirstLoaderThreadOfTheProcessRewritesTheSkinFile) {
    ASSERT_FALSE(amp::skinSyncDone.load()) << "run this case in a process of its own";
    TempTree tree;
    const std::string original =
        R"({"replacementStrings": {"Parameter 49": {"value": []}, "Parameter 50": {"value": []}}})";
    const auto skin = tree.write("Organ/Plugin Skins/TUI.json", original);
    tree.write("models/Crunch.nam", "gain=1");
    tree.write("irs/Room.wav", "gain=1");
    amp::AmpStageConfig config;
    config.modelFolders = {(tree / "models").string()};
    config.irFolders = {(tree / "irs").string()};
    config.skinFile = skin.string();
    config.loader = amptest::FakeLoader();

    // Without skin parameter numbers the loader leaves the file and the flag
    // (the rewrite would come before its first cycle).
    amp::AmpStage unnumbered(config);
    unnumbered.prepare(64, 0, 0, 0, 48000);
    ASSERT_TRUE(amptest::runUntil([&] { return unnumbered.loaderCycles() >= 1; }));
    unnumbered.stop();
    EXPECT_FALSE(amp::skinSyncDone.load());
    EXPECT_EQ(amptest::readAll(skin), original);

    amp::AmpStage first(config);
    first.setSkinParameters(49, 50);
    first.prepare(64, 0, 0, 0, 48000);
    const std::string synced =
        R"({"replacementStrings": {"Parameter 49": {"value": ["Crunch"]}, "Parameter 50": {"value": ["Off", "Room"]}}})";
    ASSERT_TRUE(amptest::runUntil([&] { return amptest::readAll(skin) == synced; }));
    EXPECT_TRUE(amp::skinSyncDone.load());

    // Put the old lists back: neither a new prepare nor a second instance
    // rewrites them.
    tree.write("Organ/Plugin Skins/TUI.json", original);
    first.prepare(64, 0, 0, 1, 44100);
    const long firstCycles = first.loaderCycles(); // the old loader's, joined by prepare
    amp::AmpStage second(config);
    second.setSkinParameters(49, 50);
    second.prepare(64, 0, 0, 0, 48000);
    ASSERT_TRUE(
        amptest::runUntil([&] { return first.loaderCycles() > firstCycles && second.loaderCycles() >= 1; }));
    EXPECT_EQ(amptest::readAll(skin), original);
}

} // namespace
