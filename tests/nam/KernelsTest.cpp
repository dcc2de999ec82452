// The engine's numeric building blocks against plain double-precision
// references: the activations' transcendental functions stay within the
// format's 1e-6, the register-blocked GEMM sums what it should for every
// shape remainder, and the partitioned FFT convolution equals the direct
// sum for filters around its partition sizes, cut into any chunks.
#include "nam/Kernels.h"
#include "nam/Convolver.h"
#include "nam/FastMath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

using namespace nam::fastmath;

TEST(FastMath, AccurateFunctionsStayWithinTheFormatsTolerance) {
    double tanhErr = 0.0, sigErr = 0.0, expRel = 0.0;
    for (int i = -200000; i <= 200000; ++i) {
        const float x = static_cast<float>(i) * 1.00003e-4f; // [-20, 20], off the round numbers
        tanhErr = std::max(tanhErr, std::fabs(tanhAccurate(x) - std::tanh(static_cast<double>(x))));
        sigErr =
            std::max(sigErr, std::fabs(sigmoidAccurate(x) - 1.0 / (1.0 + std::exp(-static_cast<double>(x)))));
        const double e = std::exp(static_cast<double>(x));
        expRel = std::max(expRel, std::fabs(expAccurate(x) - e) / e);
    }
    EXPECT_LT(tanhErr, 2e-7);
    EXPECT_LT(sigErr, 2e-7);
    EXPECT_LT(expRel, 3e-7);
    for (float x : {30.0f, 1e6f, 1e30f, -1e30f, 1e-30f, 0.0f}) {
        EXPECT_NEAR(tanhAccurate(x), std::tanh(static_cast<double>(x)), 1e-7) << x;
        EXPECT_TRUE(std::isfinite(sigmoidAccurate(x))) << x;
    }
}

// Quiet passages run the activations on tiny values, which a high-gain model
// amplifies: the error must be small relative to the value itself, not only
// in absolute terms. Both the scalar form and the rows the models use.
TEST(FastMath, TanhSigmoidAndExpAreAccurateRelativeToTheirValueDownToTinyArguments) {
    std::vector<float> xs;
    for (double e = -37.0; e < 1.4; e += 0.01) // 1e-37 .. 25, both signs, off the round numbers
        for (double sign : {1.0, -1.0})
            xs.push_back(static_cast<float>(sign * std::pow(10.0, e) * 1.0000013));
    std::vector<float> rows = xs, sig = xs;
    nam::kernels::tanhRows(rows.data(), 0, 1, static_cast<int>(rows.size()));
    nam::kernels::sigmoidRows(sig.data(), 0, 1, static_cast<int>(sig.size()));
    const auto rel = [](double v, double ref) { return std::fabs(v - ref) / std::fabs(ref); };
    double tanhRel = 0.0, rowsRel = 0.0, sigRel = 0.0, sigRowsRel = 0.0, expRel = 0.0;
    float worstTanh = 0.0f;
    for (std::size_t i = 0; i < xs.size(); ++i) {
        const double x = xs[i];
        const double t = std::tanh(x), s = 1.0 / (1.0 + std::exp(-x));
        if (rel(tanhAccurate(xs[i]), t) > tanhRel) {
            tanhRel = rel(tanhAccurate(xs[i]), t);
            worstTanh = xs[i];
        }
        rowsRel = std::max(rowsRel, rel(rows[i], t));
        sigRel = std::max(sigRel, rel(sigmoidAccurate(xs[i]), s));
        sigRowsRel = std::max(sigRowsRel, rel(sig[i], s));
        if (std::fabs(x) < 80.0) expRel = std::max(expRel, rel(expAccurate(xs[i]), std::exp(x)));
    }
    EXPECT_LT(tanhRel, 2.5e-7) << "worst at x = " << worstTanh;
    EXPECT_LT(rowsRel, 2.5e-7);
    EXPECT_LT(sigRel, 3e-7);
    EXPECT_LT(sigRowsRel, 3e-7);
    EXPECT_LT(expRel, 3e-7);
}

TEST(FastMath, TheVectorFormGivesTheScalarFormsResults) {
    std::vector<float> v(1000), s(1000);
    for (std::size_t i = 0; i < v.size(); ++i)
        v[i] = s[i] = static_cast<float>(i) * 0.013f - 6.5f;
    mapInPlace(v.data(), static_cast<int>(v.size()), [](auto x) { return tanhT(x); });
    for (std::size_t i = 0; i < s.size(); ++i)
        ASSERT_NEAR(v[i], tanhAccurate(s[i]), 1e-7f) << i;
}

TEST(FastMath, TheRationalTanhIsTheFormatsFormulaUnclamped) {
    // T(1) by the formula in binary64; T tends to C/E above 1 for large x.
    const double a = 2.45550750702956, b = 0.893229853513558, c = 0.821226666969744, d = 2.44506634652299,
                 e = 0.814642734961073;
    for (double x : {1.0, -0.58, 3.0}) {
        const double ax = std::fabs(x);
        const double t =
            x * (a + a * ax + (b + c * ax) * x * x) / (d + (d + x * x) * std::fabs(x + e * x * ax));
        EXPECT_NEAR(tanhRational(static_cast<float>(x)), t, 1e-6) << x;
    }
    EXPECT_GT(tanhRational(100.0f), 1.0f);
    EXPECT_NEAR(tanhRational(1e4f), c / e, 1e-3);
}

TEST(Gemm, SumsEveryRowAndFrameForAllShapeRemainders) {
    std::mt19937 rng(4);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (int m : {1, 2, 3, 4, 5, 7, 8, 16, 17})
        for (int frames : {1, 3, 4, 8, 15, 16, 31, 33, 64})
            for (bool accumulate : {false, true}) {
                const int n1 = 3, n2 = 5;
                const std::size_t stride = 70;
                std::vector<float> w1(static_cast<std::size_t>(m * n1)), w2(static_cast<std::size_t>(m * n2)),
                    x1(n1 * stride), x2(n2 * stride), bias(static_cast<std::size_t>(m)),
                    out(static_cast<std::size_t>(m) * stride);
                for (auto* v : {&w1, &w2, &x1, &x2, &bias, &out})
                    for (float& f : *v)
                        f = u(rng);
                const auto start = out;
                const nam::kernels::MatOperand terms[2] = {{w1.data(), n1, x1.data(), stride},
                                                           {w2.data(), n2, x2.data(), stride}};
                nam::kernels::gemm(out.data(), stride, m, terms, 2, frames, bias.data(), accumulate);
                for (int o = 0; o < m; ++o)
                    for (std::size_t t = 0; t < stride; ++t) {
                        const std::size_t i = static_cast<std::size_t>(o) * stride + t;
                        if (t >= static_cast<std::size_t>(frames)) {
                            ASSERT_EQ(out[i], start[i]) << "wrote past the frames";
                            continue;
                        }
                        double ref = (accumulate ? start[i] : 0.0) + bias[static_cast<std::size_t>(o)];
                        for (int j = 0; j < n1; ++j)
                            ref += static_cast<double>(w1[static_cast<std::size_t>(o * n1 + j)]) *
                                   x1[static_cast<std::size_t>(j) * stride + t];
                        for (int j = 0; j < n2; ++j)
                            ref += static_cast<double>(w2[static_cast<std::size_t>(o * n2 + j)]) *
                                   x2[static_cast<std::size_t>(j) * stride + t];
                        ASSERT_NEAR(out[i], ref, 1e-5)
                            << "m " << m << " frames " << frames << " o " << o << " t " << t;
                    }
            }
}

// A quiet signal's products are each well below one unit in the last place
// of a bias of 1 or a residual of 1 they are added to: summed among
// themselves first, they still move the result; added one by one to the
// large value, every one of them would round away.
TEST(Gemm, SmallProductsAreSummedBeforeTheBiasAndTheDestination) {
    const int n = 48;
    const std::size_t stride = 64;
    for (int frames : {1, 5, 64})
        for (bool accumulate : {false, true}) {
            std::vector<float> w(static_cast<std::size_t>(n), 0.5f), x(n * stride, 5e-8f);
            std::vector<float> out(stride, accumulate ? 1.0f : 0.0f);
            const float one = 1.0f;
            const nam::kernels::MatOperand term{w.data(), n, x.data(), stride};
            nam::kernels::gemm(out.data(), stride, 1, &term, 1, frames, accumulate ? nullptr : &one,
                               accumulate);
            for (int t = 0; t < frames; ++t)
                ASSERT_NEAR(out[static_cast<std::size_t>(t)], 1.0 + n * 2.5e-8, 1.2e-7)
                    << "frames " << frames << (accumulate ? " onto the destination" : " with the bias");
        }
}

TEST(Convolver, PartitionedConvolutionEqualsTheDirectSumInAnyChunks) {
    std::mt19937 rng(11);
    std::normal_distribution<float> g(0.0f, 1.0f);
    constexpr std::size_t kP = nam::Convolver::kPartition;
    for (std::size_t len : {std::size_t{1}, kP - 1, kP, 2 * kP, 2 * kP + 1, 3 * kP + 17, std::size_t{6000}}) {
        std::vector<float> h(len);
        for (std::size_t k = 0; k < len; ++k)
            h[k] = g(rng) * std::exp(-static_cast<float>(k) / 1500.0f);
        nam::Convolver conv;
        conv.setTaps(h);
        const std::size_t frames = len + 3 * kP + 50;
        std::vector<float> x(frames), y(frames);
        for (float& v : x)
            v = g(rng);
        const int chunks[] = {64, 1, 17, 64, 63, 2};
        for (std::size_t pos = 0, c = 0; pos < frames; ++c) {
            const std::size_t n =
                std::min<std::size_t>(static_cast<std::size_t>(chunks[c % 6]), frames - pos);
            conv.process(x.data() + pos, y.data() + pos, static_cast<int>(n));
            pos += n;
        }
        double err = 0.0, peak = 0.0;
        for (std::size_t t = 0; t < frames; ++t) {
            double ref = 0.0;
            for (std::size_t k = 0; k < len && k <= t; ++k)
                ref += static_cast<double>(h[k]) * x[t - k];
            err = std::max(err, std::fabs(y[t] - ref));
            peak = std::max(peak, std::fabs(ref));
        }
        EXPECT_LE(err, 2e-6 * std::max(1.0, peak)) << "length " << len;

        // clear() forgets the past: an impulse then gives the taps again.
        conv.clear();
        std::vector<float> imp(len + kP, 0.0f), out(len + kP);
        imp[0] = 1.0f;
        for (std::size_t pos = 0; pos < imp.size(); pos += 64)
            conv.process(imp.data() + pos, out.data() + pos,
                         static_cast<int>(std::min<std::size_t>(64, imp.size() - pos)));
        for (std::size_t k = 0; k < imp.size(); ++k)
            ASSERT_NEAR(out[k], k < len ? h[k] : 0.0f, 1e-5f) << "length " << len << " tap " << k;
    }
}

} // namespace
