// Behaviour every loaded model owes its host beyond matching the reference
// vectors: once Reset has run, process touches no heap (also across a size
// change of a slimmable model); blocks longer than the size given to Reset
// are processed like any other; Reset gives a reproducible state; odd size
// requests are clamped; the fixed-size layer kernels change no sample.
#include "NamTestSupport.h"

#include "nam/DSP.h"
#include "nam/Kernels.h"
#include "nam/Linear.h"
#include "tests/support/AllocationGuard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

namespace fs = std::filesystem;

// The shared example models and some reference cases' model files; the
// models folder itself when it holds none (a case that skips or fails
// naming it).
std::vector<fs::path> sharedModels() {
    std::vector<fs::path> files;
    const fs::path root = namtest::sharedNamDir();
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(root / "models", ec))
        if (e.path().extension() == ".nam") files.push_back(e.path());
    if (files.empty()) return {root / "models"};
    for (const char* c :
         {"ir_float32_stereo_long", "ir_pcm24_stereo_44k1", "convnet_batchnorm_tanh", "lstm_stereo",
          "wavenet_film_all_blended", "wavenet_post_head", "linear_fft_auto"}) {
        const fs::path dir = root / "vectors" / "cases" / c;
        files.push_back(fs::exists(dir / "model.wav") ? dir / "model.wav" : dir / "model.nam");
    }
    std::sort(files.begin(), files.end());
    return files;
}

// Runs `frames` frames of seeded noise through the model in blocks that
// cycle through `blocks`; returns the outputs, channel after channel.
std::vector<double> run(nam::DSP& m, std::size_t frames, const std::vector<int>& blocks, unsigned seed = 1) {
    const auto ni = static_cast<std::size_t>(m.NumInputChannels()),
               no = static_cast<std::size_t>(m.NumOutputChannels());
    std::vector<std::vector<double>> in(ni, std::vector<double>(frames)),
        out(no, std::vector<double>(frames));
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, 0.3);
    for (auto& ch : in)
        for (double& s : ch)
            s = noise(rng);
    std::vector<double*> ip(ni), op(no);
    for (std::size_t pos = 0, b = 0; pos < frames; ++b) {
        const std::size_t n =
            std::min<std::size_t>(static_cast<std::size_t>(blocks[b % blocks.size()]), frames - pos);
        for (std::size_t c = 0; c < ni; ++c)
            ip[c] = in[c].data() + pos;
        for (std::size_t c = 0; c < no; ++c)
            op[c] = out[c].data() + pos;
        m.process(ip.data(), op.data(), static_cast<int>(n));
        pos += n;
    }
    std::vector<double> all;
    for (auto& ch : out)
        all.insert(all.end(), ch.begin(), ch.end());
    return all;
}

class EveryModel : public ::testing::TestWithParam<fs::path> {
protected:
    void SetUp() override { MPC_NEED_SHARED(GetParam()); }
};

TEST_P(EveryModel, ProcessTouchesNoHeapOnceResetHasRun) {
    auto m = nam::get_dsp(GetParam());
    m->Reset(48000.0, 96);
    const auto ni = static_cast<std::size_t>(m->NumInputChannels()),
               no = static_cast<std::size_t>(m->NumOutputChannels());
    std::vector<std::vector<double>> in(ni, std::vector<double>(96, 0.1)), out(no, std::vector<double>(96));
    std::vector<double*> ip, op;
    for (auto& v : in)
        ip.push_back(v.data());
    for (auto& v : out)
        op.push_back(v.data());
    auto* slim = dynamic_cast<nam::SlimmableModel*>(m.get());
    long calls = 0;
    for (int round = 0; round < 3; ++round) {
        if (slim && round > 0)
            slim->SetSlimmableSize(round == 1 ? 0.0 : 1.0); // the swap happens inside process
        mpc::test::AllocationGuard guard;
        for (int n : {96, 1, 64, 37, 96})
            m->process(ip.data(), op.data(), n);
        calls += guard.count();
    }
    EXPECT_EQ(calls, 0);
}

TEST_P(EveryModel, OutputDoesNotDependOnTheBlockSizesEvenBeyondTheResetMaximum) {
    auto a = nam::get_dsp(GetParam());
    auto b = nam::get_dsp(GetParam());
    a->Reset(48000.0, 64);
    b->Reset(48000.0, 64);
    const auto ya = run(*a, 3000, {64});
    const auto yb = run(*b, 3000, {1, 700, 63, 64, 129, 5}); // 700 and 129 exceed 64
    ASSERT_EQ(ya.size(), yb.size());
    double err = 0.0, peak = 0.0;
    for (std::size_t i = 0; i < ya.size(); ++i) {
        err = std::max(err, std::fabs(ya[i] - yb[i]));
        peak = std::max(peak, std::fabs(ya[i]));
        ASSERT_TRUE(std::isfinite(yb[i]));
    }
    EXPECT_LE(err, 1e-6 * std::max(1.0, peak));
    EXPECT_GT(peak, 0.0);
}

TEST_P(EveryModel, ResetAfterUseGivesTheStateOfAFreshResetForConvolutionalModels) {
    auto a = nam::get_dsp(GetParam());
    a->Reset(48000.0, 64);
    const auto first = run(*a, 1000, {64}, 5);
    run(*a, 2000, {50}, 9); // other material
    a->Reset(48000.0, 64);
    const auto again = run(*a, 1000, {64}, 5);
    const std::string name = GetParam().filename().string() + GetParam().parent_path().filename().string();
    if (name.find("lstm") != std::string::npos || name.find("slimmable_container") != std::string::npos)
        GTEST_SKIP() << "an LSTM keeps its state across Reset, as the format defines";
    for (std::size_t i = 0; i < first.size(); ++i)
        ASSERT_NEAR(first[i], again[i], 1e-6) << i;
}

// The standard WaveNet's and A2's layers run through the fixed-size
// kernels; with them turned off the same model takes the general path. Both
// must give the same samples bit for bit (also at a slimmable model's
// smallest size, and across history rewinds and odd block sizes); on a
// build where GCC fuses products and sums itself, the same to rounding.
TEST_P(EveryModel, TheFixedSizeLayerKernelsGiveTheGeneralPathsSamplesBitForBit) {
    struct FixedShapes {
        explicit FixedShapes(bool on) { nam::kernels::useFixedShapes(on); }
        ~FixedShapes() { nam::kernels::useFixedShapes(true); }
    };
    for (const double size : {1.0, 0.0}) {
        std::unique_ptr<nam::DSP> model[2];
        for (int fixed = 0; fixed < 2; ++fixed) {
            const FixedShapes shapes(fixed == 1);
            model[fixed] = nam::get_dsp(GetParam());
            model[fixed]->Reset(48000.0, 64);
            if (auto* slim = dynamic_cast<nam::SlimmableModel*>(model[fixed].get()))
                slim->SetSlimmableSize(size);
        }
        const auto general = run(*model[0], 5000, {64, 17, 1, 64, 40});
        const auto fixed = run(*model[1], 5000, {64, 17, 1, 64, 40});
        if (namtest::kFixedShapesExact) {
            EXPECT_EQ(general, fixed) << "size " << size;
        } else {
            ASSERT_EQ(general.size(), fixed.size());
            for (std::size_t i = 0; i < general.size(); ++i)
                ASSERT_NEAR(general[i], fixed[i], 1e-4 * std::max(1.0, std::fabs(general[i]))) << i;
        }
        if (dynamic_cast<nam::SlimmableModel*>(model[0].get()) == nullptr) break;
    }
}

INSTANTIATE_TEST_SUITE_P(Shared, EveryModel, ::testing::ValuesIn(sharedModels()),
                         [](const ::testing::TestParamInfo<fs::path>& i) {
                             std::string n =
                                 i.param.parent_path().filename().string() + "_" + i.param.stem().string();
                             for (char& c : n)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return n;
                         });

TEST(Slimmable, OutOfRangeSizesAreClampedAndNeverCrash) {
    const fs::path root = namtest::sharedNamDir();
    for (const char* file : {"slimmable_wavenet.nam", "slimmable_container.nam", "A2.nam"}) {
        MPC_NEED_SHARED(root / "models" / file);
        auto low = nam::get_dsp(root / "models" / file);
        auto odd = nam::get_dsp(root / "models" / file);
        auto* s1 = dynamic_cast<nam::SlimmableModel*>(low.get());
        auto* s2 = dynamic_cast<nam::SlimmableModel*>(odd.get());
        ASSERT_TRUE(s1 && s2) << file;
        low->Reset(48000.0, 64);
        odd->Reset(48000.0, 64);
        s1->SetSlimmableSize(0.0);
        for (double v : {std::nan(""), 7.0, -1e300})
            s2->SetSlimmableSize(v);
        s2->SetSlimmableSize(-3.0); // below zero: the smallest size
        EXPECT_EQ(run(*low, 500, {64}), run(*odd, 500, {64})) << file;
    }
}

TEST(Slimmable, ASizeSetBeforeResetTakesEffectAfterIt) {
    const fs::path root = namtest::sharedNamDir();
    for (const char* file : {"slimmable_wavenet.nam", "slimmable_container.nam"}) {
        MPC_NEED_SHARED(root / "models" / file);
        auto before = nam::get_dsp(root / "models" / file);
        auto after = nam::get_dsp(root / "models" / file);
        dynamic_cast<nam::SlimmableModel&>(*before).SetSlimmableSize(0.0);
        before->Reset(48000.0, 64);
        after->Reset(48000.0, 64);
        dynamic_cast<nam::SlimmableModel&>(*after).SetSlimmableSize(0.0);
        const auto a = run(*before, 500, {64}), b = run(*after, 500, {64});
        for (std::size_t i = 0; i < a.size(); ++i)
            ASSERT_NEAR(a[i], b[i], 1e-6) << file << " " << i;
    }
}

} // namespace
