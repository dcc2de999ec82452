// The whole plug-in with its amp: a plug-in folder made by the test lists the
// shared "A2" model and a test-made "Marshall 4x12" cabinet (the preferred
// defaults every program carries), and the "Amped Blues" and "Amped Rock"
// programs, played through VSTPluginMain at 44.1, 48 and 96 kHz, sound
// clearly different from the same programs with the amp switched off. The
// host's skin file in that folder shows the two lists after the first
// prepare. Needs the shared "A2" model.

#include "instrument/OrganParameters.h"

#include "tests/amp/TestPluginFolder.h"
#include "tests/instrument/OrganTestHost.h"
#include "tests/organ/SignalMeasures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace {

using signaltest::rms;

namespace fs = std::filesystem;

constexpr int kAmpedBlues = 45;
constexpr int kAmpedRock = 46;

const std::string kSkin =
    R"json({"replacementStrings": {"Parameter 49": {"value": ["(no models)"]}, "Parameter 50": {"value": ["Off"]}}})json";

auto* const kFolder = static_cast<amptest::TestPluginFolder*>(::testing::AddGlobalTestEnvironment(
    new amptest::TestPluginFolder({{"A2.nam"}, {}, {"Marshall 4x12 Test.wav"}, kSkin})));

std::vector<float> play(double rate, int program, bool ampOn) {
    organtest::OrganTestHost host(rate, 512);
    host.setProgram(program);
    if (!ampOn) host.setParameter(organ::param::kAmpOn, 0.0f);
    host.dispatch(effMainsChanged, 0, 0);
    host.dispatch(effMainsChanged, 0, 1); // settle the switch without a fade
    for (int key : {45, 52, 57, 60, 64})
        host.noteOn(0, key);
    std::vector<float> left, right;
    host.record(static_cast<int>(rate * 0.4), 512, left, right);
    return left;
}

TEST(AmpedPrograms, SoundClearlyDifferentFromTheDryOrganAtEveryHostRate) {
    MPC_NEED_SHARED(kFolder->sharedFiles());
    {
        organtest::OrganTestHost host;
        ASSERT_EQ(host.text(effGetParamDisplay, organ::param::kAmpModel), "A2");
        ASSERT_EQ(host.text(effGetParamDisplay, organ::param::kAmpCab), "Marshall 4x12 Test");
    }
    for (double rate : {44100.0, 48000.0, 96000.0}) {
        for (int program : {kAmpedBlues, kAmpedRock}) {
            const auto amped = play(rate, program, true);
            const auto dry = play(rate, program, false);
            const std::size_t from = amped.size() / 4;
            ASSERT_TRUE(std::all_of(amped.begin(), amped.end(), [](float v) { return std::isfinite(v); }));
            EXPECT_GT(rms(amped, from), 1e-3) << rate << " program " << program;
            std::vector<float> diff(amped.size());
            for (std::size_t i = 0; i < amped.size(); ++i)
                diff[i] = amped[i] - dry[i];
            EXPECT_GT(rms(diff, from), 0.3 * rms(dry, from)) << rate << " program " << program;
        }
    }
}

TEST(AmpedPrograms, TheHostsSkinFileShowsTheListsAfterTheFirstPrepare) {
    MPC_NEED_SHARED(kFolder->sharedFiles());
    organtest::OrganTestHost host(48000.0, 512);
    host.process(512);
    const fs::path skin = kFolder->plugin() / "Plugin Skins/TUI.json";
    const std::string synced =
        R"({"replacementStrings": {"Parameter 49": {"value": ["A2"]}, "Parameter 50": {"value": ["Off", "Marshall 4x12 Test"]}}})";
    EXPECT_TRUE(amptest::runUntil([&] { return amptest::readAll(skin) == synced; }, [] {}))
        << amptest::readAll(skin);
}

} // namespace
