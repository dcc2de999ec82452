// The engine's numeric building blocks against plain double-precision
// references: the activations' transcendental functions stay within the
// format's 1e-6, the register-blocked GEMM sums what it should for every
// shape remainder, the fixed-size layer kernels give the general path's
// values, and the partitioned FFT convolution equals the direct sum for
// filters around its partition sizes, cut into any chunks.
#include "nam/Kernels.h"

#include "NamTestSupport.h"
#include "nam/Activation.h"
#include "nam/Convolver.h"
#include "nam/FastMath.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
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

// The fixed-size layer kernels against the general path they stand in for:
// gemm with the taps and the mixin as terms, the activation, the head's
// sum, gemm adding the 1x1 to the layer's input. The same values bit for bit
// for every channel count they have, frame counts around their tiles' and
// vectors' sizes, one and two condition rows and each activation.
TEST(FixedLayer, GivesTheGeneralPathsValuesBitForBit) {
    using Act = nam::kernels::FixedLayer::Act;
    struct Case {
        int taps, dilation, condRows, frames;
        Act act;
    };
    const Case cases[] = {{3, 1, 1, 64, Act::Tanh},  {6, 7, 1, 61, Act::LeakyReLU},
                          {15, 13, 2, 5, Act::ReLU}, {1, 1, 1, 12, Act::LeakyReLU},
                          {2, 239, 1, 1, Act::Tanh}, {6, 3, 2, 33, Act::Tanh},
                          {3, 2, 1, 17, Act::ReLU}};
    std::mt19937 rng(12);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    auto fill = [&](std::size_t n) {
        std::vector<float> v(n);
        for (float& x : v)
            x = u(rng);
        return v;
    };
    constexpr std::size_t kS = 64; // stride of every row but the history's
    for (const int c : nam::kernels::kFixedChannels)
        for (const Case& k : cases) {
            const auto cu = static_cast<std::size_t>(c), p = (cu + 3) / 4 * 4;
            const auto taps = static_cast<std::size_t>(k.taps), rows = static_cast<std::size_t>(k.condRows);
            // The weights in gemm's form (per tap, row-major) and packed.
            const auto conv = fill(taps * cu * cu), mixin = fill(cu * rows), w1 = fill(cu * cu),
                       convBias = fill(cu), bias1 = fill(cu);
            std::vector<float> packed;
            auto column = [&](const float* w, std::size_t cols, std::size_t j) {
                for (std::size_t o = 0; o < p; ++o)
                    packed.push_back(o < cu ? w[o * cols + j] : 0.0f);
            };
            for (std::size_t t = 0; t < taps; ++t)
                for (std::size_t j = 0; j < cu; ++j)
                    column(conv.data() + t * cu * cu, cu, j);
            const std::size_t at[] = {packed.size(), packed.size() + p, packed.size() + p + rows * p,
                                      packed.size() + p + rows * p + cu * p};
            column(convBias.data(), 1, 0);
            for (std::size_t j = 0; j < rows; ++j)
                column(mixin.data(), rows, j);
            for (std::size_t j = 0; j < cu; ++j)
                column(w1.data(), cu, j);
            column(bias1.data(), 1, 0);
            const nam::kernels::FixedLayer layer{packed.data(),
                                                 packed.data() + at[0],
                                                 packed.data() + at[1],
                                                 packed.data() + at[2],
                                                 packed.data() + at[3],
                                                 k.condRows,
                                                 k.taps,
                                                 k.dilation,
                                                 k.act,
                                                 0.03f};
            const std::size_t back = static_cast<std::size_t>(k.dilation) * (taps - 1), hs = back + kS + 5;
            const auto hist = fill(cu * hs), cond = fill(rows * kS), head0 = fill(cu * kS);
            const float* in = hist.data() + back;

            // The general path for one layer reading `from`: its activations
            // summed into head, its output into out.
            auto reference = [&](const float* from, std::vector<float>& head, std::vector<float>& out) {
                std::vector<float> z(cu * kS);
                std::vector<nam::kernels::MatOperand> terms;
                for (std::size_t t = 0; t < taps; ++t)
                    terms.push_back({conv.data() + t * cu * cu, c,
                                     from - static_cast<std::size_t>(k.dilation) * (taps - 1 - t), hs});
                terms.push_back({mixin.data(), k.condRows, cond.data(), kS});
                nam::kernels::gemm(z.data(), kS, c, terms.data(), static_cast<int>(terms.size()), k.frames,
                                   convBias.data(), false);
                const nam::Activation act = k.act == Act::Tanh ? nam::Activation(nam::Activation::Kind::Tanh)
                                            : k.act == Act::ReLU
                                                ? nam::Activation(nam::Activation::Kind::ReLU)
                                                : nam::Activation::leakyReLU(layer.slope);
                act.apply(z.data(), kS, c, k.frames);
                nam::kernels::addRows(head.data(), kS, z.data(), kS, c, k.frames);
                out.assign(cu * kS, 0.0f);
                for (std::size_t o = 0; o < cu; ++o)
                    std::copy(from + o * hs, from + o * hs + kS,
                              out.begin() + static_cast<std::ptrdiff_t>(o * kS));
                const nam::kernels::MatOperand mix{w1.data(), c, z.data(), kS};
                nam::kernels::gemm(out.data(), kS, c, &mix, 1, k.frames, bias1.data(), true);
            };
            const auto same = [](float a, float b) {
                return namtest::kFixedShapesExact ? std::memcmp(&a, &b, sizeof a) == 0
                                                  : std::fabs(a - b) <= 1e-5f * std::max(1.0f, std::fabs(b));
            };
            const int shape = nam::kernels::fixedShape(c);
            ASSERT_GE(shape, 0) << c;
            // One layer, then two in a row (the second reading the history a
            // frame later, so that its activations differ): the head sums
            // each layer's activations in layer order.
            for (const int count : {1, 2}) {
                std::vector<float> headRef = head0, head = head0, zs(2 * cu * kS);
                std::vector<float> outRef[2], out[2];
                nam::kernels::FixedIo io[2];
                for (int i = 0; i < count; ++i) {
                    reference(in + i, headRef, outRef[i]);
                    out[i].assign(cu * kS, 0.0f);
                    io[i] = {in + i, hs, out[i].data(), kS};
                }
                const nam::kernels::FixedLayer layers[2] = {layer, layer};
                nam::kernels::fixedLayers(shape, layers, io, count, cond.data(), kS, head.data(), kS,
                                          zs.data(), kS, k.frames);
                for (std::size_t o = 0; o < cu; ++o)
                    for (std::size_t t = 0; t < static_cast<std::size_t>(k.frames); ++t) {
                        const std::size_t i = o * kS + t;
                        ASSERT_TRUE(same(head[i], headRef[i]))
                            << "head, " << count << " layers of " << c << " channels, " << k.taps
                            << " taps, frames " << k.frames << ", row " << o << ", frame " << t << ": "
                            << head[i] << " against " << headRef[i];
                        for (int l = 0; l < count; ++l)
                            ASSERT_TRUE(same(out[l][i], outRef[l][i]))
                                << "output of layer " << l << " of " << count << ", " << c << " channels, "
                                << k.taps << " taps, frames " << k.frames << ", row " << o << ", frame " << t
                                << ": " << out[l][i] << " against " << outRef[l][i];
                    }
            }
            // Without an output (the last layer's residual, which nothing
            // reads) the head's sums are the same.
            std::vector<float> head = head0, headOnly = head0, out(cu * kS), zs(cu * kS);
            const nam::kernels::FixedIo io{in, hs, out.data(), kS}, noOut{in, hs, nullptr, kS};
            nam::kernels::fixedLayers(shape, &layer, &io, 1, cond.data(), kS, head.data(), kS, zs.data(), kS,
                                      k.frames);
            nam::kernels::fixedLayers(shape, &layer, &noOut, 1, cond.data(), kS, headOnly.data(), kS,
                                      zs.data(), kS, k.frames);
            ASSERT_EQ(headOnly, head)
                << "no output, " << c << " channels, " << k.taps << " taps, frames " << k.frames;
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
