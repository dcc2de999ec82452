#pragma once
// A plug-in folder made by a test for the whole plug-in: "plugin.json", links
// to some of the shared example models and model files of the test's own
// under Content/Models, test-made cabinets under Content/IRs and a host skin
// file. TestPluginFolder announces one through MPC_PLUGIN_FOLDER: register it
// as a GoogleTest environment so that it exists before the first instance
// finds its folder (read once per process). It makes nothing when a shared
// model is missing; its tests check MPC_NEED_SHARED(sharedFiles()) first.

#include "tests/amp/AmpTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace amptest {

struct PluginFolderFiles {
    std::vector<std::string> sharedModels;                      // linked from the shared models
    std::vector<std::pair<std::string, std::string>> ownModels; // name, contents
    std::vector<std::string> cabinets;                          // mono 48 kHz, 2400 frames more each
    std::string skin;

    std::vector<fs::path> sharedFiles() const {
        std::vector<fs::path> files;
        for (const std::string& name : sharedModels)
            files.push_back(sharedModelsDir() / name);
        return files;
    }
};

// Writes the plug-in folder "Organ" under the tree and returns its path.
inline fs::path writePluginFolder(const TempTree& tree, const PluginFolderFiles& files) {
    fs::path plugin = tree / "Organ";
    tree.write("Organ/plugin.json", "{}");
    fs::create_directories(plugin / "Content/Models");
    for (const std::string& name : files.sharedModels)
        fs::create_symlink(sharedModelsDir() / name, plugin / "Content/Models" / name);
    for (const auto& [name, bytes] : files.ownModels)
        tree.write("Organ/Content/Models/" + name, bytes);
    for (std::size_t i = 0; i < files.cabinets.size(); ++i)
        tree.write("Organ/Content/IRs/" + files.cabinets[i],
                   wavBytes(48000, 1, decayingIr(2400 * static_cast<int>(i + 1), 1, 48000)));
    tree.write("Organ/Plugin Skins/TUI.json", files.skin);
    return plugin;
}

class TestPluginFolder : public ::testing::Environment {
public:
    explicit TestPluginFolder(PluginFolderFiles files) : files_(std::move(files)) {}

    void SetUp() override {
        if (!mpc::test::missingShared(files_.sharedFiles()).empty()) return;
        tree_ = std::make_unique<TempTree>();
        plugin_ = writePluginFolder(*tree_, files_);
        ::setenv("MPC_PLUGIN_FOLDER", plugin_.c_str(), 1);
    }
    void TearDown() override { tree_.reset(); }

    std::vector<fs::path> sharedFiles() const { return files_.sharedFiles(); }
    const fs::path& plugin() const { return plugin_; }

private:
    PluginFolderFiles files_;
    std::unique_ptr<TempTree> tree_;
    fs::path plugin_;
};

} // namespace amptest
