// Runs every reference case of the shared vectors (vectors/cases) and of the
// shared example models (models/cases) through the engine, as the format's
// host sequence does, and compares output and reported values with what the
// reference engine produced; every file in vectors/errors must be refused.
#include "NamTestSupport.h"

#include "nam/DSP.h"
#include "nam/Kernels.h"
#include "nam/Linear.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// With NAM_TEST_GENERAL_PATH set (CTest's "general_path." run), the models
// load without the fixed-size layer kernels: the general path meets the
// same cases.
const bool kGeneralPath = [] {
    // An unset or empty variable, or exactly "0", leaves the fixed shapes on; "1" or any other
    // text turns them off. This runs while the globals are initialised, before a test body can
    // load a model.
    const char* v = std::getenv("NAM_TEST_GENERAL_PATH");
    const bool on = v != nullptr && v[0] != '\0' && std::strcmp(v, "0") != 0;
    if (on) nam::kernels::useFixedShapes(false);
    return on;
}();

struct CaseRef {
    std::string name; // e.g. "vectors_lstm_1x8"
    fs::path dir;     // the case folder
    fs::path base;    // folder its "input" is relative to
};

// Every case folder of both sets; a set without any (its folder missing)
// stands as one case, which skips or fails naming what is missing.
std::vector<CaseRef> allCases() {
    std::vector<CaseRef> cases;
    const fs::path root = namtest::sharedNamDir();
    for (const char* set : {"vectors", "models"}) {
        std::vector<fs::path> dirs;
        std::error_code ec;
        // With the error code given, a folder that can't be opened yields an empty range instead
        // of an exception. That matters because the list is built while tests are being
        // registered, where no test could catch the failure.
        for (const auto& e : fs::directory_iterator(root / set / "cases", ec))
            if (e.is_directory()) dirs.push_back(e.path());
        if (dirs.empty()) {
            // The dir has no case.json, so the check at the top of the test is what reports it. An
            // empty list would instead leave nothing to run under the set's name.
            cases.push_back({std::string(set) + "_cases_missing", root / set / "cases", root / set});
            continue;
        }
        // Directory iteration has no specified order; sorting keeps the order of the cases the
        // same on every machine.
        std::sort(dirs.begin(), dirs.end());
        for (const auto& d : dirs) {
            std::string name = std::string(set) + "_" + d.filename().string();
            // GoogleTest accepts only letters, digits and underscores in parameter names, so a
            // folder "lstm-1x8" becomes "vectors_lstm_1x8". Names must also be unique: two folders
            // of a set may not differ in punctuation alone. The cast is needed because isalnum is
            // undefined for negative char values.
            std::replace_if(
                name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); },
                '_');
            cases.push_back({name, d, root / set});
        }
    }
    return cases;
}

// GoogleTest finds this overload by the argument's type and prints the name instead of the raw
// bytes of the struct.
void PrintTo(const CaseRef& c, std::ostream* os) {
    *os << c.name;
}

class ReferenceCase : public ::testing::TestWithParam<CaseRef> {};

// The order is load, Reset, size choice, reported values, then audio. Differences in single values
// use EXPECT, so one run shows them all; ASSERT guards what later steps index or dereference. The
// parsed json is const, and operator[] on a const object requires the key to exist, so optional
// keys go through value() or contains(), while "slim" and "slim_at" must be present and are null
// when unused.
TEST_P(ReferenceCase, MatchesTheReferenceOutputAndReportedValues) {
    const CaseRef& c = GetParam();
    MPC_NEED_SHARED(c.dir / "case.json");
    const json cj = json::parse(std::ifstream(c.dir / "case.json"));
    const json& ref = cj["reference"];
    const int channelsIn = cj["input_channels"];
    const double rate = cj["sample_rate"];
    const int maxBlock = cj["max_block"];
    std::vector<int> pattern = cj["block_pattern"].get<std::vector<int>>();

    // The switch stays on while processing: the LSTM reads it then.
    struct FastTanhScope {
        explicit FastTanhScope(bool on) { nam::enableFastTanh(on); }
        // A failed ASSERT returns from the test early; the destructor still turns the switch off,
        // so it can't leak into the next case.
        ~FastTanhScope() { nam::enableFastTanh(false); }
    } fastTanh(cj.value("fast_tanh", false));
    std::unique_ptr<nam::DSP> model;
    ASSERT_NO_THROW(model = nam::get_dsp(c.dir / cj["model"].get<std::string>()));
    model->Reset(rate, maxBlock);
    auto* slim = dynamic_cast<nam::SlimmableModel*>(model.get());
    // Checked both ways: a model that offers the size interface when the reference does not is a
    // failure too.
    EXPECT_EQ(slim != nullptr, ref.value("slimmable", false));
    if (!cj["slim"].is_null()) {
        ASSERT_NE(slim, nullptr);
        slim->SetSlimmableSize(cj["slim"].get<double>());
    }

    EXPECT_EQ(model->NumInputChannels(), ref["in_channels"].get<int>());
    // Fatal, because this count sizes the output buffers and the stride into the expected samples.
    ASSERT_EQ(model->NumOutputChannels(), ref["out_channels"].get<int>());
    EXPECT_EQ(model->GetExpectedSampleRate(), ref["expected_sample_rate"].get<double>());
    EXPECT_EQ(model->HasLoudness(), ref.value("has_loudness", false));
    if (model->HasLoudness()) {
        EXPECT_NEAR(model->GetLoudness(), ref["loudness"].get<double>(), 1e-9);
    }
    EXPECT_EQ(model->HasInputLevel(), ref.value("has_input_level", false));
    if (model->HasInputLevel()) {
        EXPECT_NEAR(model->GetInputLevel(), ref["input_level_dbu"].get<double>(), 1e-6);
    }
    EXPECT_EQ(model->HasOutputLevel(), ref.value("has_output_level", false));
    if (model->HasOutputLevel()) {
        EXPECT_NEAR(model->GetOutputLevel(), ref["output_level_dbu"].get<double>(), 1e-6);
    }
    if (ref.contains("slimmable_breakpoints")) {
        ASSERT_NE(slim, nullptr);
        const auto expect = ref["slimmable_breakpoints"].get<std::vector<double>>();
        const auto got = slim->GetSlimmableBreakpoints();
        ASSERT_EQ(got.size(), expect.size());
        for (std::size_t i = 0; i < got.size(); ++i)
            EXPECT_NEAR(got[i], expect[i], 1e-12);
    }
    // A case with a "kernel" must load as a Linear model, and its taps are compared directly,
    // before any audio runs.
    if (ref.contains("kernel")) {
        auto* lin = dynamic_cast<nam::Linear*>(model.get());
        ASSERT_NE(lin, nullptr);
        EXPECT_NEAR(lin->impulseGain(), ref["ir_gain"].get<double>(), 1e-7);
        const auto taps = ref["ir_taps"].get<std::vector<std::size_t>>();
        const auto kernel = namtest::readF64(c.dir / ref["kernel"].get<std::string>());
        const std::size_t channels = taps.size();
        double peak = 0.0, err = 0.0;
        for (std::size_t ch = 0; ch < channels; ++ch) {
            const auto& h = lin->taps(static_cast<int>(ch));
            ASSERT_EQ(h.size(), taps[ch]);
            // The kernel file is interleaved: with two channels, tap 3 of channel 1 is at 3 * 2 +
            // 1 = 7. Since its size must equal taps[ch] * channels for each channel, all channels
            // must have equally many taps.
            ASSERT_EQ(kernel.size(), taps[ch] * channels);
            for (std::size_t k = 0; k < h.size(); ++k) {
                peak = std::max(peak, std::fabs(kernel[k * channels + ch]));
                err = std::max(err, std::fabs(h[k] - kernel[k * channels + ch]));
            }
        }
        // The limit grows with the largest reference tap but never drops below 1e-6: a peak of
        // 0.25 allows 1e-6, a peak of 4 allows 4e-6.
        EXPECT_LE(err, 1e-6 * std::max(1.0, peak));
    }

    const auto input = namtest::readF64(c.base / cj["input"].get<std::string>());
    const std::size_t frames = cj["frames"];
    ASSERT_EQ(input.size(), frames * static_cast<std::size_t>(channelsIn));
    const int channelsOut = model->NumOutputChannels();
    std::vector<std::vector<double>> in(static_cast<std::size_t>(channelsIn), std::vector<double>(frames));
    std::vector<std::vector<double>> out(static_cast<std::size_t>(channelsOut), std::vector<double>(frames));
    // The file holds interleaved frames, while process takes one pointer per channel.
    for (std::size_t f = 0; f < frames; ++f)
        for (int ch = 0; ch < channelsIn; ++ch)
            in[static_cast<std::size_t>(ch)][f] =
                input[f * static_cast<std::size_t>(channelsIn) + static_cast<std::size_t>(ch)];
    std::vector<double*> ip(static_cast<std::size_t>(channelsIn)), op(static_cast<std::size_t>(channelsOut));
    const bool slimAt = !cj["slim_at"].is_null();
    std::size_t pos = 0, block = 0;
    while (pos < frames) {
        // The pair is a frame and a size. The frame must be the start of a block, since pos takes
        // no other values: with a pattern of 64, 32 these are 0, 64, 96, 160 and so on.
        if (slimAt && pos == cj["slim_at"][0].get<std::size_t>()) {
            ASSERT_NE(slim, nullptr);
            slim->SetSlimmableSize(cj["slim_at"][1].get<double>());
        }
        // The pattern repeats and the last block is cut to what is left: 100 frames with a pattern
        // of 64, 32 run as 64, 32 and 4. The pattern must not be empty, and its entries must be
        // positive for pos to advance.
        const std::size_t n =
            std::min<std::size_t>(static_cast<std::size_t>(pattern[block++ % pattern.size()]), frames - pos);
        for (int ch = 0; ch < channelsIn; ++ch)
            ip[static_cast<std::size_t>(ch)] = in[static_cast<std::size_t>(ch)].data() + pos;
        for (int ch = 0; ch < channelsOut; ++ch)
            op[static_cast<std::size_t>(ch)] = out[static_cast<std::size_t>(ch)].data() + pos;
        model->process(ip.data(), op.data(), static_cast<int>(n));
        pos += n;
    }

    const auto expected = namtest::readF64(c.dir / ref["output"].get<std::string>());
    ASSERT_EQ(expected.size(), frames * static_cast<std::size_t>(channelsOut));
    // Absolute for quiet outputs and relative for loud ones: a reference peak of 0.5 leaves the
    // case's tolerance as it is, a peak of 3 triples it.
    const double limit =
        cj["tolerance"]["abs_per_unit_peak"].get<double>() * std::max(1.0, ref["output_peak"].get<double>());
    double worst = 0.0;
    std::size_t worstFrame = 0;
    for (std::size_t f = 0; f < frames; ++f)
        for (int ch = 0; ch < channelsOut; ++ch) {
            const double e =
                std::fabs(out[static_cast<std::size_t>(ch)][f] -
                          expected[f * static_cast<std::size_t>(channelsOut) + static_cast<std::size_t>(ch)]);
            if (e > worst) {
                worst = e;
                worstFrame = f;
            }
        }
    EXPECT_LE(worst, limit) << "largest difference at frame " << worstFrame;
}

INSTANTIATE_TEST_SUITE_P(Shared, ReferenceCase, ::testing::ValuesIn(allCases()),
                         [](const ::testing::TestParamInfo<CaseRef>& i) { return i.param.name; });

TEST(ReferenceErrors, EveryFileOfTheErrorSetIsRefusedWithALoadError) {
    const fs::path root = namtest::sharedNamDir();
    MPC_NEED_SHARED(root / "vectors" / "errors" / "expected.json");
    const json expected = json::parse(std::ifstream(root / "vectors" / "errors" / "expected.json"));
    // An empty list would let the loop below pass without testing a file.
    ASSERT_FALSE(expected.empty());
    for (const auto& [file, what] : expected.items()) {
        ASSERT_TRUE(what["rejected"].get<bool>());
        // Another exception type fails as well as no exception, and the loop still goes on to the
        // remaining files.
        EXPECT_THROW(nam::get_dsp(root / "vectors" / "errors" / file), nam::LoadError) << file;
    }
}

} // namespace
