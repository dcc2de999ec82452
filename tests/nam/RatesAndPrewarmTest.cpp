// What a model costs the loading thread before it plays: prewarm runs the
// format's whole blocks of silence unless that would exceed a budget of work
// (samples times the model's cost per sample), and a model file may state
// only a rate the engine runs at.
#include "CountingModel.h"
#include "NamTestSupport.h"

#include "nam/DSP.h"
#include "nam/Loader.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using nam::Model;

struct PrewarmCase {
    const char* what;
    std::int64_t prewarm, cost;
    int maxBlock;
    std::int64_t frames; // zeros the prewarm feeds
};

TEST(Prewarm, FeedsWholeBlocksOfSilenceWithinABudgetOfWork) {
    constexpr std::int64_t kBudget = Model::kMaxPrewarmWork;
    constexpr std::int64_t kOverhead = Model::kSampleOverhead;
    const PrewarmCase cases[] = {
        {"LSTM at 48 kHz in blocks of 64: the format's count", 24000, 70, 64, 24000},
        {"standard WaveNet in the amp stage's model blocks", 4093, 13320, 134, 31 * 134},
        {"no Reset block size: blocks of 4096", 4093, 13320, 0, 4096},
        {"a cheap model with a huge block: bounded by work, not samples", 100, 1, 1 << 30,
         kBudget / (1 + kOverhead)},
        {"a huge LSTM at 768 kHz", 384000, 1 << 20, 64, kBudget / ((1 << 20) + kOverhead)},
        {"one sample costs more than the budget", 1000, kBudget, 64, 0},
        {"nothing to prewarm", 0, 1 << 20, 64, 0},
    };
    for (const PrewarmCase& c : cases) {
        namtest::ModelCounts counts;
        namtest::CountingModel model(c.prewarm, c.cost, 48000.0, counts);
        model.Reset(48000.0, c.maxBlock);
        EXPECT_EQ(counts.framesProcessed, c.frames) << c.what;
        EXPECT_LE(counts.framesProcessed * (c.cost + kOverhead), kBudget) << c.what;
    }
}

TEST(ModelRate, AFileMayStateTheEnginesLimitsAndTheyAreReportedUnchanged) {
    for (const double rate : {nam::kMinSampleRate, 44100.0, nam::kMaxSampleRate}) {
        const auto model = nam::loadModelText(
            "{\"version\": \"0.5.4\", \"architecture\": \"Linear\", \"sample_rate\": " +
            std::to_string(rate) +
            ", \"config\": {\"receptive_field\": 2, \"bias\": false}, \"weights\": [1, 0.5]}");
        EXPECT_EQ(model->GetExpectedSampleRate(), rate);
    }
}

// A container that states no rate changes size before its first Reset (as
// the amp stage does): the chosen submodel is reset at a rate the engine
// runs at, not at the unknown -1.
TEST(ModelRate, AContainerWithoutARateChangesSizeBeforeItsFirstReset) {
    const std::string sub = "{\"version\": \"0.5.4\", \"architecture\": \"Linear\", \"config\": "
                            "{\"receptive_field\": 1, \"bias\": false}, \"weights\": [";
    auto model = nam::loadModelText(
        "{\"version\": \"0.6.0\", \"architecture\": \"SlimmableContainer\", \"config\": {\"submodels\": ["
        "{\"max_value\": 0.5, \"model\": " +
        sub + "0.5]}}, {\"max_value\": 1.0, \"model\": " + sub + "1.0]}}]}, \"weights\": []}");
    auto* slim = dynamic_cast<nam::SlimmableModel*>(model.get());
    ASSERT_NE(slim, nullptr);
    ASSERT_NO_THROW(slim->SetSlimmableSize(0.0));
    model->Reset(48000.0, 64);
    std::vector<double> in(8, 1.0), out(8, 0.0);
    double* ip = in.data();
    double* op = out.data();
    model->process(&ip, &op, 8);
    EXPECT_EQ(out[7], 0.5); // the small submodel plays
}

} // namespace
