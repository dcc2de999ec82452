// The engine's compiled forms of its kernels (the build's own and, on
// 32-bit ARM, NEON or, on x86-64 built for the baseline, AVX2): the process
// picks the one the CPU and the MPC_NAM_NO_NEON / MPC_NAM_NO_AVX2 switch
// allow, and all compute the same values bit for bit, so that a model sounds
// the same on any core. The only difference allowed is from NEON's flushing
// of subnormal values to zero.
#include "nam/Kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#if defined(__arm__) && !defined(__aarch64__)
#include <asm/hwcap.h>
#include <sys/auxv.h>
#endif

namespace {

using nam::kernels::Variant;

// The second form this build carries, if any.
#if defined(__arm__) && !defined(__aarch64__)
constexpr Variant kSecond = Variant::Neon;
constexpr const char* kSecondName = "NEON";
constexpr const char* kSwitch = "MPC_NAM_NO_NEON";
#elif defined(__x86_64__) && !defined(__AVX2__)
constexpr Variant kSecond = Variant::Avx2;
constexpr const char* kSecondName = "AVX2";
constexpr const char* kSwitch = "MPC_NAM_NO_AVX2";
#else
constexpr Variant kSecond = Variant::Neon; // never available here
constexpr const char* kSecondName = "none";
constexpr const char* kSwitch = "MPC_NAM_NO_NEON";
#endif

// `scale` bounds what a flushed subnormal can be multiplied by on its way to
// the result (SiLU's x times a subnormal sigmoid).
bool sameValue(float a, float b, float scale) {
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    // AVX2 keeps subnormals: nothing but the same bits will do.
    if (kSecond == Variant::Avx2) return std::memcmp(&a, &b, sizeof a) == 0;
    // A flushed subnormal, or a zero's sign with it; any real fault is many
    // orders of magnitude above.
    if (std::fabs(a - b) <= 1e-30f * std::max(1.0f, scale)) return true;
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Runs `f` with each available form and checks that the outputs agree;
// restores the form that was active. scales[i] (if given) is output i's
// `scale` for sameValue.
void expectFormsAgree(const std::function<std::vector<float>()>& f, const char* what,
                      const std::vector<float>& scales = {}) {
    if (!nam::kernels::variantAvailable(kSecond)) GTEST_SKIP() << "no second form on this build or CPU";
    const Variant before = nam::kernels::activeVariant();
    ASSERT_TRUE(nam::kernels::useVariant(Variant::Portable));
    const std::vector<float> portable = f();
    ASSERT_TRUE(nam::kernels::useVariant(kSecond));
    const std::vector<float> second = f();
    nam::kernels::useVariant(before);
    ASSERT_EQ(portable.size(), second.size());
    for (std::size_t i = 0; i < portable.size(); ++i)
        ASSERT_TRUE(sameValue(portable[i], second[i], i < scales.size() ? std::fabs(scales[i]) : 1.0f))
            << what << " [" << i << "]: portable " << portable[i] << ", " << kSecondName << " " << second[i];
}

// First in the file: with ctest every case runs in a process of its own, so
// this sees the process's own choice.
TEST(KernelVariants, TheProcessUsesTheSecondFormExactlyWhenTheCpuHasItAndTheSwitchAllows) {
    const char* off = std::getenv(kSwitch);
    const bool refused = off != nullptr && off[0] != '\0' && std::strcmp(off, "0") != 0;
    const Variant want = nam::kernels::variantAvailable(kSecond) && !refused ? kSecond : Variant::Portable;
    EXPECT_EQ(nam::kernels::activeVariant(), want);
    EXPECT_TRUE(nam::kernels::variantAvailable(Variant::Portable));
#if defined(__arm__) && !defined(__aarch64__)
    // The armhf build carries the NEON form and offers it exactly on CPUs
    // with NEON (the tests run under qemu-arm's default CPU, which has it,
    // and again on one without).
    EXPECT_EQ(nam::kernels::variantAvailable(Variant::Neon), (getauxval(AT_HWCAP) & HWCAP_NEON) != 0);
    EXPECT_FALSE(nam::kernels::variantAvailable(Variant::Avx2));
#elif defined(__x86_64__) && !defined(__AVX2__)
    // The baseline x86-64 build carries the AVX2 form and offers it exactly
    // where the CPU (and OS) support AVX2.
    __builtin_cpu_init();
    EXPECT_EQ(nam::kernels::variantAvailable(Variant::Avx2), __builtin_cpu_supports("avx2") != 0);
    EXPECT_FALSE(nam::kernels::variantAvailable(Variant::Neon));
    EXPECT_FALSE(nam::kernels::useVariant(Variant::Neon));
#else
    EXPECT_FALSE(nam::kernels::variantAvailable(Variant::Neon));
    EXPECT_FALSE(nam::kernels::useVariant(Variant::Neon));
    EXPECT_FALSE(nam::kernels::variantAvailable(Variant::Avx2));
    EXPECT_FALSE(nam::kernels::useVariant(Variant::Avx2));
#endif
}

TEST(KernelVariants, BothFormsOfTheGemmAndTheRowSumsGiveTheSameSums) {
    struct Shape {
        int m, n1, n2, frames;
    };
    // Row counts around the 4-row tiles, frame counts around one and two
    // vectors and the scalar tail, as the models' layers and chunks have.
    const Shape shapes[] = {{1, 1, 0, 1},  {3, 2, 5, 3},     {4, 8, 8, 4},   {5, 3, 1, 7},    {8, 16, 16, 9},
                            {9, 7, 3, 17}, {16, 16, 16, 64}, {2, 32, 1, 33}, {12, 5, 12, 61}, {7, 1, 16, 8}};
    for (const Shape& s : shapes)
        for (int mode = 0; mode < 3; ++mode) { // bias, no bias, accumulate
            const std::size_t stride = static_cast<std::size_t>(s.frames) + 3;
            expectFormsAgree(
                [&] {
                    std::mt19937 rng(static_cast<unsigned>(s.m * 131 + s.frames * 7 + mode));
                    std::uniform_real_distribution<float> u(-1.5f, 1.5f);
                    auto fill = [&](std::size_t n) {
                        std::vector<float> v(n);
                        for (float& x : v)
                            x = u(rng);
                        return v;
                    };
                    const std::vector<float> w1 = fill(static_cast<std::size_t>(s.m * s.n1));
                    const std::vector<float> w2 = fill(static_cast<std::size_t>(s.m * s.n2));
                    const std::vector<float> x1 = fill(static_cast<std::size_t>(s.n1) * stride);
                    const std::vector<float> x2 = fill(static_cast<std::size_t>(s.n2) * stride);
                    const std::vector<float> bias = fill(static_cast<std::size_t>(s.m));
                    std::vector<float> out = fill(static_cast<std::size_t>(s.m) * stride);
                    const nam::kernels::MatOperand terms[2] = {{w1.data(), s.n1, x1.data(), stride},
                                                               {w2.data(), s.n2, x2.data(), stride}};
                    nam::kernels::gemm(out.data(), stride, s.m, terms, s.n2 > 0 ? 2 : 1, s.frames,
                                       mode == 0 ? bias.data() : nullptr, mode == 2);
                    return out;
                },
                "gemm");
            if (HasFatalFailure() || IsSkipped()) return;
            expectFormsAgree(
                [&] {
                    std::vector<float> dst(static_cast<std::size_t>(s.m) * stride), src(dst.size());
                    for (std::size_t i = 0; i < dst.size(); ++i) {
                        dst[i] = std::sin(static_cast<float>(i) * 0.37f) * 1e3f;
                        src[i] = std::cos(static_cast<float>(i) * 0.11f + static_cast<float>(mode));
                    }
                    nam::kernels::addRows(dst.data(), stride, src.data(), stride, s.m, s.frames);
                    return dst;
                },
                "addRows");
            if (HasFatalFailure()) return;
        }
}

TEST(KernelVariants, BothFormsOfTheActivationsGiveTheSameValues) {
    // A dense sweep over the range where the functions bend, plus the
    // extremes: saturation, clamped exponents, subnormals, infinities, NaN.
    std::vector<float> in;
    for (int i = -30000; i <= 30000; ++i)
        in.push_back(static_cast<float>(i) * 1.00007e-3f);
    for (float x : {0.0f, -0.0f, 1e-40f, -1e-40f, FLT_MIN, -FLT_MIN, 87.0f, -87.0f, 88.5f, -88.5f, 100.0f,
                    -100.0f, 1e30f, -1e30f, FLT_MAX, -FLT_MAX, INFINITY, -INFINITY, NAN})
        in.push_back(x);
    const int rows = 3;
    const int frames = static_cast<int>(in.size() / rows) - 1; // leaves a tail and an untouched rest
    const std::size_t stride = in.size() / rows;
    const struct {
        const char* name;
        std::function<void(float*)> run;
    } fns[] = {
        {"tanh", [&](float* d) { nam::kernels::tanhRows(d, stride, rows, frames); }},
        {"sigmoid", [&](float* d) { nam::kernels::sigmoidRows(d, stride, rows, frames); }},
        {"silu", [&](float* d) { nam::kernels::siluRows(d, stride, rows, frames); }},
        {"leaky relu", [&](float* d) { nam::kernels::leakyReluRows(d, stride, rows, frames, 0.05f); }},
    };
    for (const auto& fn : fns) {
        expectFormsAgree(
            [&] {
                std::vector<float> d = in;
                fn.run(d.data());
                return d;
            },
            fn.name, in);
        if (HasFatalFailure() || IsSkipped()) return;
    }
}

} // namespace
