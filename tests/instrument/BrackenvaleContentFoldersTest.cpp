// Where the organ's amp stage looks for its files: the candidate folders the
// shell names for a plug-in folder, searched in order (the first file of a
// name wins), and the host's skin file inside it.
#include "amp/AmpStage.h"
#include "instrument/Brackenvale.h"
#include "tests/amp/AmpTestSupport.h"

#include <gtest/gtest.h>

namespace {

using amptest::namesOf;
using amptest::TempTree;
namespace fs = std::filesystem;

TEST(ContentScan, CandidateFoldersOfAPluginFolderAreSearchedInOrder) {
    TempTree tree;
    const fs::path plugin = tree / "a/b/Organ";
    tree.write("a/b/Organ/Content/Models/Amp.nam");
    tree.write("a/NAM Models/Amp.nam");
    tree.write("a/NAM Models/Far.nam");
    tree.write("a/b/NAM Models/Near.nam");
    tree.write("a/b/Volmark - VST - Duskfarrow/Content/Models/Sibling.nam");
    tree.write("a/b/Volmark - VST - Duskfarrow/Content/IRs/Room.wav");
    tree.write("a/Cab IRs/Far.wav");
    tree.write("a/b/Cab IRs/Near.wav");
    tree.write("a/b/Organ/Content/IRs/Own.WAV");

    amp::AmpStage stage(organ::ampStageConfigFor(plugin.string()));

    EXPECT_EQ(namesOf(stage.models()),
              (std::vector<std::string>{"Amp.nam", "Far.nam", "Near.nam", "Sibling.nam"}));
    EXPECT_EQ(stage.models()[0].path, (plugin / "Content/Models/Amp.nam").string());
    EXPECT_EQ(namesOf(stage.irs()), (std::vector<std::string>{"Far.wav", "Near.wav", "Own.WAV", "Room.wav"}));
    EXPECT_EQ(organ::ampStageConfigFor(plugin.string()).skinFile,
              (plugin / "Plugin Skins/TUI.json").string());
    EXPECT_TRUE(organ::ampStageConfigFor("").skinFile.empty());
}

} // namespace
