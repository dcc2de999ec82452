// The amp stage's audio path and hand-over with fake models (memoryless
// gains at a stated rate, loaded through the stage's loader hook): the fixed
// delay, the DC blocker and gains, the crossfaded model swap, the cabinet
// swap, failed loads and their retries, refused models, model and cabinet
// blocks that are not finite, and no heap calls on the audio thread.

#include "amp/AmpStage.h"

#include "tests/amp/AmpTestSupport.h"
#include "tests/organ/SignalMeasures.h"
#include "tests/support/AllocationGuard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>

namespace {

using amptest::FakeLoader;
using amptest::TempTree;
using signaltest::sine;
using signaltest::toneAmplitude;
namespace fs = std::filesystem;

constexpr int kBlock = 64;
using Files = std::vector<std::pair<std::string, std::string>>;

struct StageRig {
    TempTree tree;
    FakeLoader loader;
    std::unique_ptr<amp::AmpStage> stage;

    // models / irs: file name -> fake settings.
    explicit StageRig(const Files& models, const Files& irs = {}) {
        for (const auto& [name, text] : models)
            tree.write("models/" + name, text);
        for (const auto& [name, text] : irs)
            tree.write("irs/" + name, text);
        amp::AmpStageConfig config;
        config.modelFolders = {(tree / "models").string()};
        config.irFolders = {(tree / "irs").string()};
        config.loader = loader;
        config.loaderPollMs = 2;
        stage = std::make_unique<amp::AmpStage>(config);
    }

    // Processes blocks of silence with the given requests until done().
    template <class Done>
    ::testing::AssertionResult processUntil(Done done, int model, int cabinet, int size = 0) {
        std::vector<float> block(kBlock, 0.0f);
        return amptest::runUntil(done,
                                 [&] { stage->process(block.data(), kBlock, model, size, cabinet, true); });
    }
    // The same until two whole loader cycles have seen the requests.
    ::testing::AssertionResult processForTwoLoaderCycles(int model, int cabinet) {
        std::vector<float> block(kBlock, 0.0f);
        stage->process(block.data(), kBlock, model, 0, cabinet, true); // stores the requests
        const long seen = stage->loaderCycles();
        return processUntil([&] { return stage->loaderCycles() >= seen + 3; }, model, cabinet);
    }
};

std::vector<float> render(amp::AmpStage& stage, std::vector<float> signal, int model, int cabinet,
                          bool normalize = true, int block = kBlock) {
    for (std::size_t i = 0; i < signal.size(); i += static_cast<std::size_t>(block))
        stage.process(signal.data() + i, static_cast<int>(std::min<std::size_t>(block, signal.size() - i)),
                      model, 0, cabinet, normalize);
    return signal;
}

// The stage's own DC blocker run over the input delayed by `delay` samples.
std::vector<float> dcBlockedDelay(const std::vector<float>& in, int delay, float gain = 1.0f) {
    std::vector<float> out(in.size());
    float x1 = 0.0f, y1 = 0.0f;
    for (std::size_t i = 0; i < in.size(); ++i) {
        const float x = i >= static_cast<std::size_t>(delay) ? in[i - static_cast<std::size_t>(delay)] : 0.0f;
        const float y = (x - x1) + 0.995f * y1;
        x1 = x;
        y1 = y;
        out[i] = gain * y;
    }
    return out;
}

std::vector<float> impulse(std::size_t length) {
    std::vector<float> s(length, 0.0f);
    s[0] = 1.0f;
    return s;
}

TEST(AmpStage, WithoutModelOrCabinetPassesTheInputDelayedByEightThroughTheDcBlocker) {
    StageRig rig(Files{});
    rig.stage->prepare(kBlock, 0, 0, 0, 48000);
    std::vector<float> in = sine(440, 48000, 1024, 0.5f);
    for (std::size_t i = 0; i < 256; ++i)
        in[i] += 0.25f; // a constant part decays by 0.995 per sample
    const auto out = render(*rig.stage, in, 0, 0);
    const auto expected = dcBlockedDelay(in, 8);
    for (std::size_t i = 0; i < out.size(); ++i)
        ASSERT_EQ(out[i], expected[i]) << i;
}

// Undoes the DC blocker, then takes the first moment of the impulse response:
// the delay at low frequencies, fractional when the resamplers run.
double measuredDelay(const std::vector<float>& y) {
    double x = 0.0, y1 = 0.0, moment = 0.0, area = 0.0;
    for (std::size_t k = 0; k < y.size(); ++k) {
        x += y[k] - 0.995 * y1;
        y1 = y[k];
        moment += static_cast<double>(k) * x;
        area += x;
    }
    return moment / area;
}

TEST(AmpStage, FixedDelayIsTheRingsEightSamplesPlusSixteenInputSamplesPerResampler) {
    struct Case {
        double host;
        const char* model;
        double delay;
    };
    const Case cases[] = {
        {48000, "rate=48000", 8.0},
        {48000, "rate=48050", 8.0}, // within 0.2 %: no resampling
        {44100, "rate=-1", 8.0 + 16.0 + 16.0 * 44100.0 / 48000.0},
        {44100, "rate=48000", 8.0 + 16.0 + 16.0 * 44100.0 / 48000.0},
        {96000, "rate=48000", 8.0 + 16.0 + 32.0},
        {48000, "rate=96000", 8.0 + 16.0 + 8.0},
        {44100, "rate=192000", 8.0 + 16.0 + 16.0 * 44100.0 / 192000.0},
    };
    for (const Case& c : cases) {
        StageRig rig(Files{{"m.nam", c.model}});
        rig.stage->prepare(kBlock, 0, 0, 0, c.host);
        ASSERT_EQ(rig.stage->playingModelKey(), 0) << c.model;
        const auto out = render(*rig.stage, impulse(1024), 0, 0);
        EXPECT_NEAR(measuredDelay(out), c.delay, 0.05) << c.host << " " << c.model;
        if (c.delay == 8.0) {
            EXPECT_FLOAT_EQ(out[8], 1.0f);
        }
    }
}

TEST(AmpStage, ModelsPlayAtTheirLoudnessGainWhenNormalizing) {
    struct Case {
        const char* model;
        bool normalize;
        float gain;
    };
    const Case cases[] = {{"rate=48000 loudness=-18", true, 1.0f},
                          {"rate=48000 loudness=-12", true, 0.50118723f},
                          {"rate=48000 loudness=-24 gain=0.5", true, 0.5f * 1.9952623f},
                          {"rate=48000 loudness=-12", false, 1.0f},
                          {"rate=48000 gain=2", true, 2.0f}};
    for (const Case& c : cases) {
        StageRig rig(Files{{"m.nam", c.model}});
        rig.stage->prepare(kBlock, 0, 0, 0, 48000);
        const auto out = render(*rig.stage, impulse(256), 0, 0, c.normalize);
        EXPECT_NEAR(out[8], c.gain, 1e-6) << c.model;
    }
}

TEST(AmpStage, ClampsTheModelIndexAndSizesBuffersForTheFastestModel) {
    StageRig rig(Files{{"a.nam", "gain=1"}, {"b.nam", "gain=2"}, {"c.nam", "gain=3"}});
    rig.stage->prepare(kBlock, 1000, 0, 0, 44100);
    EXPECT_EQ(rig.stage->playingModelKey(), 8); // the third model, size request 0
    rig.stage->prepare(4, -5, 1, 0, 44100);
    EXPECT_EQ(rig.stage->playingModelKey(), 1); // the first model, full size
    EXPECT_EQ(rig.stage->maxBlockSize(), 8);
    rig.stage->prepare(kBlock, 0, 0, 0, 44100);
    EXPECT_GE(rig.stage->modelBlockSize(), 134);
    EXPECT_GE(rig.stage->modelBlockSize(), static_cast<int>(std::ceil(kBlock * 192000.0 / 44100.0)));
    EXPECT_EQ(rig.stage->fifoCapacity(), 4 * rig.stage->modelBlockSize() + kBlock);

    StageRig none(Files{});
    none.stage->prepare(kBlock, 3, 0, 0, 48000);
    EXPECT_EQ(none.stage->playingModelKey(), -1);
}

TEST(AmpStage, AnyNonZeroSizeRequestIsFullSizeAndNeverPassesForAnotherModel) {
    StageRig rig(Files{{"a.nam", "gain=1"}, {"b.nam", "gain=2"}});
    rig.stage->prepare(kBlock, 0, 5, 0, 48000);
    EXPECT_EQ(rig.stage->playingModelKey(), 1); // model 0 at full size
    // Model 1 at full size: a key of its own, so the loader brings it.
    ASSERT_TRUE(rig.processUntil([&] { return rig.stage->playingModelKey() == 5; }, 1, 0, 1));
    EXPECT_EQ(rig.loader.attempts("b.nam"), 1);
}

TEST(AmpStage, RefusesModelsItCannotRunAndRunsThoseAtTheEdgesOfTheRange) {
    struct Case {
        const char* model;
        double host;
        bool loads;
    };
    const Case cases[] = {{"rate=4000", 48000, false},  {"rate=400000", 44100, false},
                          {"rate=7999", 48000, false},  {"inputs=2", 48000, false},
                          {"outputs=17", 48000, false}, {"rate=8000", 96000, true},
                          {"rate=192000", 44100, true}, {"outputs=2 gain=0.5", 48000, true}};
    for (const Case& c : cases) {
        StageRig rig(Files{{"m.nam", c.model}});
        rig.stage->prepare(kBlock, 0, 0, 0, c.host);
        EXPECT_EQ(rig.stage->playingModelKey(), c.loads ? 0 : -1) << c.model;
        if (!c.loads) continue;
        // A sine in the model's band keeps its level: no sample is lost on the
        // model side even at 192 kHz behind a 44.1 kHz host.
        const auto in = sine(300, c.host, 8192, 0.5f);
        const auto out = render(*rig.stage, in, 0, 0);
        const float gain = std::string(c.model).find("gain=0.5") != std::string::npos ? 0.5f : 1.0f;
        double peak = 0.0;
        for (std::size_t i = 4096; i < out.size(); ++i)
            peak = std::max(peak, static_cast<double>(std::abs(out[i])));
        const std::complex<double> z = std::polar(1.0, -2.0 * std::numbers::pi * 300.0 / c.host);
        const double dcBlocker = std::abs((1.0 - z) / (1.0 - 0.995 * z));
        EXPECT_NEAR(peak, 0.5 * gain * dcBlocker, 0.5 * gain * 0.01) << c.model;
    }
}

TEST(AmpStage, AModelSwapFadesOutOverOneCallAndInOverTheNextWithoutAJump) {
    StageRig rig(Files{{"a.nam", "rate=48000 gain=1"}, {"b.nam", "rate=48000 gain=-1"}});
    rig.stage->prepare(kBlock, 0, 0, 0, 48000);
    const float amplitude = 0.5f;

    // Blocks of the sine (made longer as needed) until the swap has happened
    // and 20 more have played.
    std::vector<float> in, out;
    int swapCall = -1;
    const mpc::test::HangLimit hang;
    for (int call = 0; swapCall < 0 || call <= swapCall + 20; ++call) {
        ASSERT_TRUE(hang.check()) << "the new model never played";
        const auto at = static_cast<std::size_t>(call * kBlock);
        if (in.size() < at + kBlock) in = sine(220, 48000, 2 * (at + kBlock), amplitude);
        std::vector<float> block(in.begin() + static_cast<std::ptrdiff_t>(at),
                                 in.begin() + static_cast<std::ptrdiff_t>(at + kBlock));
        const int before = rig.stage->playingModelKey();
        rig.stage->process(block.data(), kBlock, call >= 20 ? 1 : 0, 0, 0, true);
        if (swapCall < 0 && before != rig.stage->playingModelKey()) swapCall = call;
        out.insert(out.end(), block.begin(), block.end());
        if (swapCall < 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_GT(swapCall, 0);
    const auto fadeOutEnd = static_cast<std::size_t>((swapCall + 1) * kBlock - 1);
    EXPECT_EQ(out[fadeOutEnd], 0.0f);
    EXPECT_LE(std::abs(out[fadeOutEnd + 1]), amplitude / kBlock);

    // The steepest step the sine itself makes, against the steepest step of
    // the output: the fade (and the ring refilled after the swap) may add at
    // most the level over the ring's prime of 8 plus two samples; a cut
    // from +1 to -1 gain would jump by up to twice the amplitude.
    float steady = 0.0f, worst = 0.0f;
    for (std::size_t i = 1; i < out.size(); ++i) {
        worst = std::max(worst, std::abs(out[i] - out[i - 1]));
        steady = std::max(steady, std::abs(in[i] - in[i - 1]));
    }
    EXPECT_LE(worst, steady + amplitude * 10.0f / kBlock);
    EXPECT_FALSE(rig.stage->fading()); // the fade-in call has ended
}

TEST(AmpStage, ASwapToAModelAtAnotherRateResamplesBothWaysForTheNewRate) {
    // At a 44.1 kHz host: a 48 kHz model, then a 96 kHz one that adds a
    // 30 kHz tone of its own. After the swap a 12 kHz input tone keeps its
    // level, the delay is the new rate's, and the 30 kHz tone does not fold
    // back to 14.1 kHz (it would with the filters of the old rate or with the
    // two directions mixed up).
    StageRig rig(Files{{"a.nam", "rate=48000"}, {"b.nam", "rate=96000 tone=30000"}, {"c.nam", "rate=96000"}});
    rig.stage->prepare(kBlock, 0, 0, 0, 44100);
    ASSERT_TRUE(rig.processUntil([&] { return rig.stage->playingModelKey() == 4; }, 1, 0));
    EXPECT_DOUBLE_EQ(rig.stage->playingModelRate(), 96000.0);
    render(*rig.stage, std::vector<float>(kBlock, 0.0f), 1, 0); // the fade-in
    const auto alias = render(*rig.stage, std::vector<float>(8192, 0.0f), 1, 0);
    EXPECT_LT(20.0 * std::log10(toneAmplitude(alias, 14100, 44100, 1024) / 0.5), -35.0);

    ASSERT_TRUE(rig.processUntil([&] { return rig.stage->playingModelKey() == 8; }, 2, 0));
    // Silence first, so that the DC blocker has forgotten the old tone.
    render(*rig.stage, std::vector<float>(64 * kBlock, 0.0f), 2, 0);
    const auto out = render(*rig.stage, impulse(1024), 2, 0);
    // Within half a sample: the impulse no longer meets the resamplers at
    // phase 0, as it does right after prepare.
    EXPECT_NEAR(measuredDelay(out), 8.0 + 16.0 + 16.0 * 44100.0 / 96000.0, 0.5);
    const auto tone = render(*rig.stage, sine(12000, 44100, 8192, 0.5f), 2, 0);
    EXPECT_NEAR(toneAmplitude(tone, 12000, 44100, 4096), 0.5, 0.5 * 0.02);
}

TEST(AmpStage, AResetBetweenFadeOutAndFadeInSkipsTheFadeIn) {
    StageRig rig(Files{{"a.nam", "rate=48000 gain=1"}, {"b.nam", "rate=48000 gain=2"}});
    rig.stage->prepare(kBlock, 0, 0, 0, 48000);
    ASSERT_TRUE(rig.processUntil([&] { return rig.stage->playingModelKey() == 4; }, 1, 0));
    ASSERT_TRUE(rig.stage->fading()); // the fade-in would come next
    rig.stage->reset();
    const auto out = render(*rig.stage, impulse(kBlock), 1, 0);
    EXPECT_FLOAT_EQ(out[8], 2.0f);
    EXPECT_FALSE(rig.stage->fading());
}

TEST(AmpStage, ACabinetChangeAloneSwapsAtTheEndOfACallWithoutAFade) {
    StageRig rig(Files{{"m.nam", "rate=48000"}}, {{"one.wav", "gain=0.5"}, {"two.wav", "gain=0.25"}});
    rig.stage->prepare(kBlock, 0, 0, 1, 48000);
    ASSERT_EQ(rig.stage->playingIrKey(), 1);

    // Blocks of the sine (made longer as needed) until cabinet two has played
    // ten of them.
    std::vector<float> in = sine(330, 48000, 8192, 0.5f);
    std::vector<float> reference = dcBlockedDelay(in, 8);
    bool sawTwo = false;
    const mpc::test::HangLimit hang;
    for (std::size_t i = 0, after = 0; after < 10; i += kBlock) {
        ASSERT_TRUE(hang.check()) << "cabinet two never played";
        if (in.size() < i + kBlock) {
            in = sine(330, 48000, 2 * in.size(), 0.5f);
            reference = dcBlockedDelay(in, 8);
        }
        std::vector<float> out(in.begin() + static_cast<std::ptrdiff_t>(i),
                               in.begin() + static_cast<std::ptrdiff_t>(i + kBlock));
        rig.stage->process(out.data(), kBlock, 0, 0, 2, true);
        // Every call plays one cabinet over the whole call: no ramp.
        const float ratio = out[40] / reference[i + 40];
        ASSERT_TRUE(std::abs(ratio - 0.5f) < 1e-4f || std::abs(ratio - 0.25f) < 1e-4f) << ratio;
        for (std::size_t k = 0; k < kBlock; ++k)
            ASSERT_NEAR(out[k], ratio * reference[i + k], 1e-5f) << i + k;
        sawTwo = sawTwo || std::abs(ratio - 0.25f) < 1e-4f;
        after += sawTwo;
        if (!sawTwo) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(rig.stage->playingIrKey(), 2);

    // A cabinet index past the list loads nothing and keeps the playing one;
    // "Off" swaps in the no-cabinet holder and the cabinet step is skipped.
    ASSERT_TRUE(rig.processForTwoLoaderCycles(0, 99));
    EXPECT_EQ(rig.stage->playingIrKey(), 2);
    ASSERT_TRUE(rig.processUntil([&] { return !rig.stage->cabinetActive(); }, 0, 0));
    const std::vector<float> head(in.begin(), in.begin() + 8192);
    const auto dry = render(*rig.stage, head, 0, 0);
    EXPECT_NEAR(dry[5000], reference[5000], 1e-6f);
}

TEST(AmpStage, AModelAndCabinetLoadedTogetherSwapTogetherAtTheEndOfTheFadeOut) {
    StageRig rig(Files{{"a.nam", "rate=48000"}, {"b.nam", "rate=48000 gain=2"}},
                 {{"one.wav", "gain=0.5"}, {"two.wav", "gain=0.25"}});
    rig.stage->prepare(kBlock, 0, 0, 1, 48000);
    std::vector<float> block(kBlock, 0.0f);
    rig.stage->process(block.data(), kBlock, 1, 0, 2, true); // the requests
    ASSERT_TRUE(
        amptest::runUntil([&] { return rig.stage->modelPending() && rig.stage->irPending(); }, [] {}));

    rig.stage->process(block.data(), kBlock, 1, 0, 2, true); // the fade-out
    EXPECT_EQ(rig.stage->playingModelKey(), 4);
    EXPECT_EQ(rig.stage->playingIrKey(), 2);
    EXPECT_TRUE(rig.stage->fading());
}

TEST(AmpStage, ABadModelFileFailsTwiceAtPrepareThenOnlyWhenRequestedAgainAndTheModelPlayingStays) {
    for (const char* bad : {"corrupt", ""}) {
        StageRig rig(Files{{"a.nam", "rate=48000 gain=2"}, {"b.nam", bad}});
        ASSERT_EQ(rig.stage->models().size(), 2u); // listed all the same
        rig.stage->prepare(kBlock, 0, 0, 0, 48000);
        ASSERT_EQ(rig.stage->playingModelKey(), 0);

        ASSERT_TRUE(rig.processUntil([&] { return rig.loader.attempts("b.nam") == 1; }, 1, 0));
        ASSERT_TRUE(rig.processForTwoLoaderCycles(1, 0));
        EXPECT_EQ(rig.loader.attempts("b.nam"), 1) << "retried while the same request stands";
        EXPECT_EQ(rig.stage->playingModelKey(), 0);
        const auto out = render(*rig.stage, impulse(kBlock), 1, 0);
        EXPECT_FLOAT_EQ(out[8], 2.0f); // the playing model, untouched

        // Back to the playing model, then to the bad one again: one more try.
        ASSERT_TRUE(rig.processForTwoLoaderCycles(0, 0));
        EXPECT_EQ(rig.loader.attempts("a.nam"), 1);
        ASSERT_TRUE(rig.processUntil([&] { return rig.loader.attempts("b.nam") == 2; }, 1, 0));

        // Selected at prepare: tried there and once by the first loader cycle.
        rig.stage->prepare(kBlock, 1, 0, 0, 48000);
        EXPECT_EQ(rig.stage->playingModelKey(), -1);
        ASSERT_TRUE(rig.processUntil([&] { return rig.loader.attempts("b.nam") == 4; }, 1, 0));
        ASSERT_TRUE(rig.processForTwoLoaderCycles(1, 0));
        EXPECT_EQ(rig.loader.attempts("b.nam"), 4);
        const auto passed = render(*rig.stage, impulse(kBlock), 1, 0);
        EXPECT_FLOAT_EQ(passed[8], 1.0f); // no model: the signal passes
    }
}

TEST(AmpStage, DestroyingTheStageWaitsForALoadInProgressAndFreesIt) {
    StageRig rig(Files{{"a.nam", "rate=48000"}, {"b.nam", "rate=48000"}}, {{"one.wav", "gain=0.5"}});
    rig.stage->prepare(kBlock, 0, 0, 0, 48000);
    rig.loader.shared->delayMs = 200;
    std::vector<float> block(kBlock, 0.0f);
    rig.stage->process(block.data(), kBlock, 1, 0, 1, true);
    ASSERT_TRUE(amptest::runUntil([&] { return rig.loader.attempts("b.nam") == 1; }, [] {}));
    rig.stage.reset(); // the sanitizer build reports any holder left behind
    SUCCEED();
}

TEST(AmpStage, TheAudioThreadMakesNoHeapCallsThroughSwapsAndResampling) {
    StageRig rig(Files{{"a.nam", "rate=48000"}, {"b.nam", "rate=96000 gain=0.5"}, {"c.nam", "rate=44100"}},
                 {{"one.wav", "gain=0.5"}, {"two.wav", "gain=0.25"}});
    rig.stage->prepare(kBlock, 0, 0, 1, 44100);
    std::vector<float> block = sine(440, 44100, kBlock, 0.3f);
    rig.stage->process(block.data(), kBlock, 0, 0, 1, true); // warm-up

    // Three rounds of the model requests at least, and three swaps.
    long heapCalls = 0;
    int swaps = 0;
    const mpc::test::HangLimit hang;
    for (int call = 0; call < 360 || swaps < 3; ++call) {
        ASSERT_TRUE(hang.check()) << swaps << " swaps in " << call << " calls";
        const int model = (call / 40) % 3;
        const int cabinet = (call / 25) % 3;
        const int before = rig.stage->playingModelKey();
        {
            mpc::test::AllocationGuard guard;
            rig.stage->process(block.data(), kBlock - (call % 7), model, 0, cabinet, true);
            heapCalls += guard.count();
        }
        swaps += before != rig.stage->playingModelKey();
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    EXPECT_EQ(heapCalls, 0);
}

// Runs `signal` through the stage in place, block by block, each under the
// allocation guard (heap calls added to heapCalls); returns the index of the
// block after which failed() first held, or -1.
template <class Failed>
int firstFailingBlock(amp::AmpStage& stage, std::vector<float>& signal, int model, int cabinet, Failed failed,
                      long& heapCalls) {
    int first = -1;
    for (std::size_t i = 0; i + kBlock <= signal.size(); i += kBlock) {
        {
            mpc::test::AllocationGuard guard;
            stage.process(signal.data() + i, kBlock, model, 0, cabinet, true);
            heapCalls += guard.count();
        }
        if (first < 0 && failed()) first = static_cast<int>(i / kBlock);
    }
    return first;
}

bool allFinite(const std::vector<float>& x) {
    return std::all_of(x.begin(), x.end(), [](float v) { return std::isfinite(v); });
}

std::vector<float> tail(const std::vector<float>& x, std::size_t from) {
    return std::vector<float>(x.begin() + static_cast<std::ptrdiff_t>(from), x.end());
}

TEST(AmpStage, AModelBlockThatIsNotFiniteIsPlayedDryAndTheModelStaysOutUntilChosenAgain) {
    const char* const faults[] = {"fault=nan faultAt=3000 faultFor=1", "fault=nan faultAt=3000",
                                  "fault=inf faultAt=3000 faultFor=1"};
    for (double host : {44100.0, 96000.0}) {
        for (const char* fault : faults) {
            const std::string where = std::string(fault) + " at " + std::to_string(host);
            StageRig rig(
                Files{{"a.nam", std::string("rate=48000 gain=2 ") + fault}, {"b.nam", "rate=48000"}});
            rig.stage->prepare(kBlock, 0, 0, 0, host);
            const auto in = sine(300, host, 16384, 0.5f);
            std::vector<float> out = in;
            long heapCalls = 0;
            const int failed = firstFailingBlock(
                *rig.stage, out, 0, 0, [&] { return !rig.stage->modelActive(); }, heapCalls);
            ASSERT_GE(failed, 0) << where;
            EXPECT_EQ(heapCalls, 0) << where;
            EXPECT_TRUE(allFinite(out)) << where;
            // From the failing block on: the dry signal through the stage's
            // fresh ring (8 samples) and DC blocker, at gain 1.
            const auto from = static_cast<std::size_t>(failed) * kBlock;
            const auto dry = dcBlockedDelay(tail(in, from), 8);
            for (std::size_t k = 0; k < dry.size(); ++k)
                ASSERT_EQ(out[from + k], dry[k]) << where << " sample " << from + k;

            // Still the playing holder, skipped: the loader does not load it
            // again while the request stands.
            ASSERT_TRUE(rig.processForTwoLoaderCycles(0, 0)) << where;
            EXPECT_EQ(rig.loader.attempts("a.nam"), 1) << where;
            EXPECT_EQ(rig.stage->playingModelKey(), 0) << where;
            EXPECT_FALSE(rig.stage->modelActive()) << where;
            // Another model, then this one again: loaded afresh, and it runs.
            ASSERT_TRUE(rig.processUntil([&] { return rig.stage->playingModelKey() == 4; }, 1, 0)) << where;
            ASSERT_TRUE(rig.processUntil([&] { return rig.stage->playingModelKey() == 0; }, 0, 0)) << where;
            EXPECT_EQ(rig.loader.attempts("a.nam"), 2) << where;
            EXPECT_TRUE(rig.stage->modelActive()) << where;
        }
    }
}

TEST(AmpStage, ACabinetBlockThatIsNotFiniteIsSilentAndTheCabinetStaysOutUntilChosenAgain) {
    StageRig rig(Files{{"m.nam", "rate=48000"}}, {{"one.wav", "gain=0.5 fault=inf faultAt=2000 faultFor=1"}});
    rig.stage->prepare(kBlock, 0, 0, 1, 48000);
    const auto in = sine(300, 48000, 8192, 0.5f);
    std::vector<float> out = in;
    long heapCalls = 0;
    const int failed = firstFailingBlock(
        *rig.stage, out, 0, 1, [&] { return !rig.stage->cabinetActive(); }, heapCalls);
    ASSERT_GE(failed, 0);
    EXPECT_EQ(heapCalls, 0);
    const auto from = static_cast<std::size_t>(failed) * kBlock;
    for (std::size_t k = from; k < from + kBlock; ++k)
        ASSERT_EQ(out[k], 0.0f) << k;
    // After it: no cabinet, the model side started afresh.
    const auto expected = dcBlockedDelay(tail(in, from + kBlock), 8);
    for (std::size_t k = 0; k < expected.size(); ++k)
        ASSERT_EQ(out[from + kBlock + k], expected[k]) << from + kBlock + k;

    ASSERT_TRUE(rig.processForTwoLoaderCycles(0, 1));
    EXPECT_EQ(rig.loader.attempts("one.wav"), 1);
    EXPECT_EQ(rig.stage->playingIrKey(), 1);
    ASSERT_TRUE(rig.processUntil([&] { return rig.stage->playingIrKey() == -1; }, 0, 0));
    ASSERT_TRUE(rig.processUntil([&] { return rig.stage->cabinetActive(); }, 0, 1));
    EXPECT_EQ(rig.loader.attempts("one.wav"), 2);
}

TEST(AmpStage, AnInputThatIsNotFiniteGivesSilenceAndTheModelPlaysOn) {
    StageRig rig(Files{{"m.nam", "rate=48000 gain=2"}});
    rig.stage->prepare(kBlock, 0, 0, 0, 48000);
    std::vector<float> in = sine(300, 48000, 4 * kBlock, 0.5f);
    in[kBlock + 10] = std::numeric_limits<float>::quiet_NaN();
    const auto out = render(*rig.stage, in, 0, 0);
    for (std::size_t k = kBlock; k < 2 * kBlock; ++k)
        ASSERT_EQ(out[k], 0.0f) << k;
    EXPECT_TRUE(rig.stage->modelActive());
    const auto expected = dcBlockedDelay(tail(in, 2 * kBlock), 8, 2.0f);
    for (std::size_t k = 0; k < expected.size(); ++k)
        ASSERT_EQ(out[2 * kBlock + k], expected[k]) << k;
}

} // namespace
