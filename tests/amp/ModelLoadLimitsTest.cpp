// What loading one file may cost the host: an amp model stating a rate the
// stage does not run is refused before anything runs it (a size change or a
// Reset prewarms), a huge model's prewarm stays within the engine's budget of
// work, and a file or host rate the engine refuses gives no holder at once.
#include "amp/ModelHolder.h"

#include "nam/Model.h"
#include "tests/amp/AmpTestSupport.h"
#include "tests/nam/CountingModel.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using amp::HolderKind;
using amptest::TempTree;

constexpr int kModelBlock = 134; // the stage's model-side block at 44.1 kHz

struct RateCase {
    const char* what;
    double modelRate;
    std::int64_t prewarm, cost;
    bool loads;
    std::int64_t frames; // prewarm zeros the model ran
};

TEST(LoadModelFile, ChecksTheModelsRateBeforeAnyPrewarmAndBoundsPrewarmByWork) {
    constexpr std::int64_t kBudget = nam::Model::kMaxPrewarmWork;
    const RateCase cases[] = {
        {"a 48 kHz LSTM-sized model prewarms in full", 48000.0, 24000, 70, true, 180 * kModelBlock},
        {"an unknown rate counts as 48 kHz", -1.0, 24000, 70, true, 180 * kModelBlock},
        {"a huge model prewarms only what the budget pays for", 96000.0, 48000, 1 << 20, true,
         kBudget / ((1 << 20) + nam::Model::kSampleOverhead)},
        {"above the stage's rates: refused unrun", 384000.0, 192000, 1 << 20, false, 0},
        {"below the stage's rates: refused unrun", 7000.0, 3500, 70, false, 0},
    };
    for (const RateCase& c : cases) {
        namtest::ModelCounts counts;
        const amp::DspLoader loader = [&](const std::filesystem::path&) -> std::unique_ptr<nam::DSP> {
            return std::make_unique<namtest::CountingModel>(c.prewarm, c.cost, c.modelRate, counts);
        };
        const auto holder =
            amp::loadModelFile("model.nam", kModelBlock, 0, 0, 44100.0, HolderKind::AmpModel, loader);
        EXPECT_EQ(holder != nullptr, c.loads) << c.what;
        EXPECT_EQ(counts.resets, c.loads ? 1 : 0) << c.what;
        EXPECT_EQ(counts.sizeChanges, c.loads ? 1 : 0) << c.what;
        EXPECT_EQ(counts.framesProcessed, c.frames) << c.what;
    }
}

TEST(LoadModelFile, AFileOrHostRateTheEngineRefusesGivesNoHolder) {
    TempTree tree;
    const auto lstm = [&](const std::string& name, const std::string& rate) {
        return tree
            .write(name, "{\"version\": \"0.5.4\", \"architecture\": \"LSTM\", \"sample_rate\": " + rate +
                             ", \"config\": {\"num_layers\": 1, \"input_size\": 1, \"hidden_size\": 1}, "
                             "\"weights\": [1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1]}")
            .string();
    };
    auto load = [](const std::string& path, double hostRate, HolderKind kind) {
        return amp::loadModelFile(path, kModelBlock, 0, 0, hostRate, kind, amp::DspLoader());
    };
    EXPECT_NE(load(lstm("48k.nam", "48000"), 44100.0, HolderKind::AmpModel), nullptr);
    EXPECT_EQ(load(lstm("1e12.nam", "1e12"), 44100.0, HolderKind::AmpModel), nullptr);
    EXPECT_EQ(load(lstm("384k.nam", "384000"), 44100.0, HolderKind::AmpModel), nullptr);

    const std::string cabinet =
        tree.write("cab.wav", amptest::wavBytes(48000, 1, amptest::decayingIr(4800, 1, 48000))).string();
    EXPECT_NE(load(cabinet, 44100.0, HolderKind::Cabinet), nullptr);
    const double inf = std::numeric_limits<double>::infinity();
    for (const double hostRate : {inf, std::numeric_limits<double>::quiet_NaN(), 1e12, 0.0})
        EXPECT_EQ(load(cabinet, hostRate, HolderKind::Cabinet), nullptr) << hostRate;
}

} // namespace
