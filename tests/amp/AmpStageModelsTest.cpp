// The amp stage with the real engine: the shared example models and cabinet
// impulse responses written by the tests (mono at 44.1 kHz, stereo at 48 kHz)
// at the host rates the organ meets, and bad model files next to good ones.
// A case whose shared model is missing skips, or fails when the shared data
// is required.

#include "amp/AmpStage.h"

#include "tests/amp/AmpTestSupport.h"
#include "tests/organ/SignalMeasures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

using amptest::TempTree;
using signaltest::rms;
namespace fs = std::filesystem;

// Block length for each prepare and process call here, so no call exceeds what the stage was
// prepared for.
constexpr int kBlock = 64;

// A guitar-like test signal: a decaying pluck of a few harmonics every 0.25 s.
std::vector<float> plucks(double rate, double seconds) {
    // The fraction of a sample is dropped: 44100 Hz for 0.25 s gives 11025 samples, which is
    // exactly one pluck.
    std::vector<float> s(static_cast<std::size_t>(rate * seconds));
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Time restarts at 0 for each pluck. All four sines are 0 there, so a new pluck starts
        // from zero, although the envelope has only fallen to exp(-2), about 0.14.
        const double t = std::fmod(static_cast<double>(i) / rate, 0.25);
        double v = 0.0;
        for (int h = 1; h <= 4; ++h)
            v += std::sin(2.0 * std::numbers::pi * 110.0 * h * t) / h;
        s[i] = static_cast<float>(0.3 * v * std::exp(-8.0 * t));
    }
    return s;
}

// Works in place on its own copy, so callers keep the input for comparison. Only whole blocks are
// processed: of 11025 samples, 172 blocks cover 11008 and the last 17 come back unchanged. The
// size request must match the one given to prepare, or the loader thread would be asked for
// another variant during the render.
std::vector<float> render(amp::AmpStage& stage, std::vector<float> signal, int model, int cabinet,
                          int size = 0) {
    for (std::size_t i = 0; i + kBlock <= signal.size(); i += kBlock)
        stage.process(signal.data() + i, kBlock, model, size, cabinet, true);
    return signal;
}

bool allFinite(const std::vector<float>& x) {
    return std::all_of(x.begin(), x.end(), [](float v) { return std::isfinite(v); });
}

// Takes the file name with its extension, unlike the names in modelChoices(). Callers check that
// the result is not negative before using it as an index.
int indexOf(const amp::AmpStage& stage, const std::string& fileName) {
    return stage.modelIndexOfName(fileName);
}

// The stage is declared after the tree and so destroyed before it: its loader thread has ended by
// the time the tree holding the cabinet files goes.
struct RealRig {
    TempTree tree;
    std::unique_ptr<amp::AmpStage> stage;

    explicit RealRig(const fs::path& modelsDir) {
        // The file names decide the cabinet numbers used by HostCase: the choices come out as
        // "Off", "Mono 44k", "Stereo 48k", that is 0, 1 and 2.
        tree.write("irs/Mono 44k.wav",
                   amptest::wavBytes(44100, 1, amptest::decayingIr(44100 / 10, 1, 44100)));
        tree.write("irs/Stereo 48k.wav", amptest::wavBytes(48000, 2, amptest::decayingIr(12000, 2, 48000)));
        amp::AmpStageConfig config;
        config.modelFolders = {modelsDir.string()};
        config.irFolders = {(tree / "irs").string()};
        stage = std::make_unique<amp::AmpStage>(config);
    }
};

struct HostCase {
    const char* model;
    double host;
    int cabinet; // 0 off, 1 mono 44.1 kHz, 2 stereo 48 kHz
};

// GoogleTest finds this by argument-dependent lookup and prints the case readably instead of as
// raw bytes.
void PrintTo(const HostCase& c, std::ostream* os) {
    *os << c.model << " at " << c.host << " Hz, cabinet " << c.cabinet;
}

class AmpStageAtHostRate : public ::testing::TestWithParam<HostCase> {};

TEST_P(AmpStageAtHostRate, PlaysARealModelThroughATestMadeCabinet) {
    const HostCase& c = GetParam();
    MPC_NEED_SHARED(amptest::sharedModelsDir() / c.model);
    RealRig rig(amptest::sharedModelsDir());
    // The cases select cabinets by number, so a different order would test the wrong file.
    ASSERT_EQ(rig.stage->irChoices(), (std::vector<std::string>{"Off", "Mono 44k", "Stereo 48k"}));
    const int model = indexOf(*rig.stage, c.model);
    ASSERT_GE(model, 0) << c.model;
    // The selected model and cabinet are loaded before prepare returns, so the checks below need
    // no wait for the loader thread.
    rig.stage->prepare(kBlock, model, 0, c.cabinet, c.host);
    // A key is four times the model index, plus 1 for full size: model 2 gives 8 at size request 0
    // and 9 at full size.
    ASSERT_EQ(rig.stage->playingModelKey(), 4 * model) << c.model;
    EXPECT_EQ(rig.stage->cabinetActive(), c.cabinet != 0);
    const auto in = plucks(c.host, 0.25);
    const auto out = render(*rig.stage, in, model, c.cabinet);
    EXPECT_TRUE(allFinite(out));
    EXPECT_GT(rms(out, out.size() / 2), 1e-3);
    // Not the dry signal: the model shapes it.
    std::vector<float> diff(out.size());
    for (std::size_t i = 0; i < out.size(); ++i)
        diff[i] = out[i] - in[i];
    EXPECT_GT(rms(diff), 0.1 * rms(in));
}

// GoogleTest accepts only letters, digits and underscores here, and each name must be unique, so
// the extension is cut at the first dot. {"lstm.nam", 44100, 2} becomes
// "lstm_44100Hz_StereoCabinet". The cabinet number indexes the table and must stay within 0 to 2.
std::string caseName(const ::testing::TestParamInfo<HostCase>& info) {
    static const char* const cabinets[] = {"NoCabinet", "MonoCabinet", "StereoCabinet"};
    std::string name = info.param.model;
    name = name.substr(0, name.find('.'));
    return name + "_" + std::to_string(static_cast<int>(info.param.host)) + "Hz_" +
           cabinets[info.param.cabinet];
}

// The cases pair cabinets with hosts at the file's own rate (mono at 44100, stereo at 48000) and
// at other rates, and include one without a cabinet.
INSTANTIATE_TEST_SUITE_P(SharedModels, AmpStageAtHostRate,
                         ::testing::Values(HostCase{"wavenet_a1_standard.nam", 44100, 1},
                                           HostCase{"wavenet_a1_standard.nam", 48000, 2},
                                           HostCase{"wavenet_a1_standard.nam", 96000, 2},
                                           HostCase{"lstm.nam", 44100, 2}, HostCase{"lstm.nam", 96000, 1},
                                           HostCase{"wavenet.nam", 48000, 0}),
                         caseName);

TEST(AmpStageWithModels, AStereoCabinetPlaysItsFirstChannel) {
    TempTree tree;
    // Channel 0 of the stereo file equals the mono file; channel 1 differs.
    const auto ir = amptest::decayingIr(4800, 2, 48000);
    // The samples are interleaved, so frame i has channel 0 at 2 * i and channel 1 at 2 * i + 1.
    std::vector<float> left(ir.size() / 2);
    for (std::size_t i = 0; i < left.size(); ++i)
        left[i] = ir[2 * i];
    tree.write("irs/a mono.wav", amptest::wavBytes(48000, 1, left));
    tree.write("irs/b stereo.wav", amptest::wavBytes(48000, 2, ir));
    // The model folder stays empty, so no model plays and the two renders can differ only by their
    // cabinet.
    fs::create_directories(tree / "models");
    amp::AmpStageConfig config;
    config.modelFolders = {(tree / "models").string()};
    config.irFolders = {(tree / "irs").string()};
    amp::AmpStage stage(config);

    const auto in = plucks(48000, 0.25);
    stage.prepare(kBlock, 0, 0, 1, 48000);
    const auto mono = render(stage, in, 0, 1);
    // Preparing again loads the second cabinet before the render and gives both renders the same
    // starting state, which a comparison sample by sample needs.
    stage.prepare(kBlock, 0, 0, 2, 48000);
    const auto stereo = render(stage, in, 0, 2);
    ASSERT_TRUE(stage.cabinetActive());
    // Two silent outputs would also agree, so the level is checked first.
    EXPECT_GT(rms(mono), 1e-3);
    for (std::size_t i = 0; i < mono.size(); ++i)
        ASSERT_NEAR(stereo[i], mono[i], 1e-6f) << i;
}

TEST(AmpStageWithModels, ASlimmableModelRunsSmallerWhenTheSizeRequestIsZero) {
    MPC_NEED_SHARED(amptest::sharedModelsDir() / "A2.nam");
    RealRig rig(amptest::sharedModelsDir());
    const int model = indexOf(*rig.stage, "A2.nam");
    ASSERT_GE(model, 0);
    const auto in = plucks(48000, 0.25);
    rig.stage->prepare(kBlock, model, 0, 0, 48000);
    // The size request is 0 here and 1 below, the same as in the prepare before each, so each
    // render plays one variant throughout.
    const auto small = render(*rig.stage, in, model, 0, 0);
    rig.stage->prepare(kBlock, model, 1, 0, 48000);
    const auto full = render(*rig.stage, in, model, 0, 1);
    // Must come before the comparison: std::max(differ, NaN) keeps differ, so a NaN would go
    // unnoticed there.
    ASSERT_TRUE(allFinite(small) && allFinite(full));
    double differ = 0.0;
    for (std::size_t i = 0; i < small.size(); ++i)
        differ = std::max(differ, static_cast<double>(std::abs(small[i] - full[i])));
    EXPECT_GT(differ, 1e-4);
}

TEST(AmpStageWithModels, CorruptTruncatedAndEmptyModelFilesAreListedFailAndLeaveThePlayingModel) {
    const fs::path lstmFile = amptest::sharedModelsDir() / "lstm.nam";
    MPC_NEED_SHARED(lstmFile);
    TempTree tree;
    fs::create_directories(tree / "models");
    fs::create_symlink(lstmFile, tree / "models/good.nam");
    const std::string lstm = amptest::readAll(lstmFile);
    tree.write("models/truncated.nam", lstm.substr(0, lstm.size() / 2));
    tree.write("models/corrupt.nam", "{\"version\": \"0.5.4\", \"architecture\": \"LSTM\", \"config\": [}");
    tree.write("models/empty.nam", "");
    // Cuts at the last closing bracket and closes the list again after one more number: "[1, 2]}"
    // would become "[1, 2, 0.5]}". The file remains valid JSON and fails only on its weight count.
    tree.write("models/weights.nam", lstm.substr(0, lstm.rfind(']')) + ", 0.5]}"); // one weight too many

    // The loader thread writes the counts while the test reads them, hence the mutex. Shared
    // ownership keeps both alive for every copy of the loader function.
    auto attempts = std::make_shared<std::map<std::string, int>>();
    auto mutex = std::make_shared<std::mutex>();
    amp::AmpStageConfig config;
    config.modelFolders = {(tree / "models").string()};
    config.loaderPollMs = 2;
    config.loader = [attempts, mutex](const fs::path& path) {
        {
            // Counted before the load, so an attempt that throws counts too. The lock ends before
            // get_dsp, so the test never waits for a whole load to read a count.
            std::lock_guard<std::mutex> lock(*mutex);
            ++(*attempts)[path.filename().string()];
        }
        return nam::get_dsp(path, false);
    };
    amp::AmpStage stage(config);
    ASSERT_EQ(stage.modelChoices(),
              (std::vector<std::string>{"corrupt", "empty", "good", "truncated", "weights"}));
    const int good = stage.modelIndexOfName("good.nam");
    stage.prepare(kBlock, good, 0, 0, 48000);
    ASSERT_EQ(stage.playingModelKey(), 4 * good);
    const auto in = plucks(48000, 0.1);
    const auto reference = render(stage, in, good, 0);

    // Each bad file is requested while the good model plays. Requests reach the loader through
    // process, so both waits keep calling it with the same index.
    for (const char* bad : {"corrupt.nam", "truncated.nam", "empty.nam", "weights.nam"}) {
        const int index = stage.modelIndexOfName(bad);
        std::vector<float> block(kBlock, 0.0f);
        ASSERT_TRUE(amptest::runUntil(
            [&] {
                std::lock_guard<std::mutex> lock(*mutex);
                // Before the first attempt, operator[] inserts the name with a count of 0, so the
                // wait simply goes on.
                return (*attempts)[bad] == 1;
            },
            [&] { stage.process(block.data(), kBlock, index, 0, 0, true); }))
            << bad;
        // Two whole loader cycles more while the same request stands.
        const long seen = stage.loaderCycles();
        // The count may be read in the middle of a cycle. From 10, that cycle may account for 11,
        // so only 13 ensures two whole ones.
        ASSERT_TRUE(amptest::runUntil([&] { return stage.loaderCycles() >= seen + 3; },
                                      [&] { stage.process(block.data(), kBlock, index, 0, 0, true); }))
            << bad;
        EXPECT_EQ(stage.playingModelKey(), 4 * good) << bad;
        EXPECT_FALSE(stage.modelPending()) << bad;
        std::lock_guard<std::mutex> lock(*mutex);
        // Still one attempt: a failed load is not repeated while its request stands.
        EXPECT_EQ((*attempts)[bad], 1) << bad;
    }
    // The good model still plays as before.
    stage.reset();
    // The request returns to the model already playing, so nothing is loaded or faded. The reset
    // clears what the silent blocks left behind, and the check below compares levels rather than
    // samples.
    const auto after = render(stage, in, good, 0);
    EXPECT_TRUE(allFinite(after));
    EXPECT_GT(rms(after), 0.5 * rms(reference));
}

} // namespace
