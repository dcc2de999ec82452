#pragma once
// A plug-in folder made by a test for the whole plug-in: "plugin.json", links
// to some of the shared example models under Content/Models, test-made
// cabinets under Content/IRs and a host skin file, announced through
// MPC_PLUGIN_FOLDER. Register it as a GoogleTest environment so that it
// exists before the first instance finds its folder (read once per process).
// Without the shared models it makes nothing and ready() is false.

#include "tests/amp/AmpTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace amptest {

class TestPluginFolder : public ::testing::Environment {
public:
    TestPluginFolder(std::vector<std::string> sharedModels,
                     std::vector<std::pair<std::string, std::string>> extraModels,
                     std::vector<std::string> cabinets, std::string skin)
        : sharedModels_(std::move(sharedModels)), extraModels_(std::move(extraModels)),
          cabinets_(std::move(cabinets)), skin_(std::move(skin)) {}

    void SetUp() override {
        const std::string shared = sharedModelsDir();
        if (shared.empty()) return;
        tree_ = std::make_unique<TempTree>();
        plugin_ = tree_->root() / "Organ";
        tree_->write("Organ/plugin.json", "{}");
        fs::create_directories(plugin_ / "Content/Models");
        for (const std::string& name : sharedModels_)
            fs::create_symlink(fs::path(shared) / name, plugin_ / "Content/Models" / name);
        for (const auto& [name, bytes] : extraModels_)
            tree_->write("Organ/Content/Models/" + name, bytes);
        for (std::size_t i = 0; i < cabinets_.size(); ++i)
            tree_->write("Organ/Content/IRs/" + cabinets_[i],
                         wavBytes(48000, 1, decayingIr(2400 * static_cast<int>(i + 1), 1, 48000)));
        tree_->write("Organ/Plugin Skins/TUI.json", skin_);
        ::setenv("MPC_PLUGIN_FOLDER", plugin_.c_str(), 1);
    }
    void TearDown() override { tree_.reset(); }

    bool ready() const { return tree_ != nullptr; }
    const fs::path& plugin() const { return plugin_; }

private:
    std::vector<std::string> sharedModels_;
    std::vector<std::pair<std::string, std::string>> extraModels_;
    std::vector<std::string> cabinets_;
    std::string skin_;
    std::unique_ptr<TempTree> tree_;
    fs::path plugin_;
};

} // namespace amptest
