// The LSTM's kernels against the format's equations: the general path for
// any shape; the fixed-size kernels, chosen at load for small single-layer
// mono nets, give the general path's samples bit for bit, and so does the
// NEON form on armhf where the CPU has it. The state carries from one chunk
// to the next in every one of them.
#include "nam/DSP.h"
#include "nam/Kernels.h"
#include "nam/Lstm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

// The size of one network to test. The one channel count serves for input and output alike.
struct Shape {
    int layers, hidden, channels;
    bool fixed; // expected to get a kernel of its own size
};

// Every fixed size, and on both sides of the limits: more layers, more
// channels, more units (H = 9 and 16 take several vectors of four per gate).
const Shape kShapes[] = {{1, 1, 1, true},  {1, 2, 1, true},   {1, 3, 1, true},  {1, 4, 1, true},
                         {1, 5, 1, true},  {1, 6, 1, true},   {1, 7, 1, true},  {1, 8, 1, true},
                         {1, 9, 1, false}, {1, 16, 1, false}, {2, 6, 1, false}, {3, 5, 1, false},
                         {1, 3, 2, false}, {2, 4, 2, false}};

// Three periods of the input's 200-frame loudness pattern, and nearly three rounds of the 202
// frames that the chunk lengths in run add up to.
constexpr int kFrames = 600;

nam::LstmConfig configOf(const Shape& s) {
    nam::LstmConfig c;
    c.numLayers = s.layers;
    c.hiddenSize = s.hidden;
    c.inputSize = c.inChannels = c.outChannels = s.channels;
    return c;
}

std::vector<float> weightsOf(const nam::LstmConfig& c) {
    // The seed comes from the shape, so a network has the same weights in every test and a failure
    // can be repeated. One layer of 9 units with one channel gives 1000 + 90 + 1 = 1091.
    std::mt19937 rng(static_cast<unsigned>(c.numLayers * 1000 + c.hiddenSize * 10 + c.inChannels));
    std::uniform_real_distribution<float> u(-0.6f, 0.6f);
    std::vector<float> w(static_cast<std::size_t>(c.weightCount()));
    for (float& x : w)
        x = u(rng);
    return w;
}

// A few loud stretches drive the gates into saturation.
std::vector<std::vector<float>> inputOf(int channels) {
    // Frames 0 to 39 of every 200 have amplitude 4, the others 0.7. Each channel has its own
    // frequency, so mixed-up channels would show in the output.
    std::vector<std::vector<float>> in(static_cast<std::size_t>(channels), std::vector<float>(kFrames));
    for (int ch = 0; ch < channels; ++ch)
        for (int t = 0; t < kFrames; ++t)
            in[static_cast<std::size_t>(ch)][static_cast<std::size_t>(t)] =
                std::sin(0.05f * static_cast<float>(t * (ch + 1))) * (t % 200 < 40 ? 4.0f : 0.7f);
    return in;
}

// Output channel after channel, in chunks of irregular length.
std::vector<float> run(nam::Lstm& m, const std::vector<std::vector<float>>& in) {
    // The network is not reset here, and its state moves on with the input. Runs that are to be
    // compared each need a freshly built network.
    const int channels = static_cast<int>(in.size());
    std::vector<std::vector<float>> out(in.size(), std::vector<float>(kFrames));
    const int chunks[] = {1, 7, 64, 13, 64, 3, 50};
    std::vector<const float*> ip(in.size());
    std::vector<float*> op(in.size());
    for (int t = 0, k = 0; t < kFrames; ++k) {
        // The last chunk is cut to what is left: after two full rounds and six more chunks t is
        // 556, so 44 frames are taken instead of 50.
        const int n = std::min(chunks[k % 7], kFrames - t);
        for (int ch = 0; ch < channels; ++ch) {
            ip[static_cast<std::size_t>(ch)] = in[static_cast<std::size_t>(ch)].data() + t;
            op[static_cast<std::size_t>(ch)] = out[static_cast<std::size_t>(ch)].data() + t;
        }
        m.processChunk(ip.data(), op.data(), n);
        t += n;
    }
    std::vector<float> all;
    for (const auto& o : out)
        all.insert(all.end(), o.begin(), o.end());
    return all;
}

// The format's equations in double precision, weights read in file order.
std::vector<float> reference(const nam::LstmConfig& c, const std::vector<float>& w,
                             const std::vector<std::vector<float>>& in) {
    // Walks the weight list once to find each layer's parts, then computes frame by frame. For 3
    // units and one channel a layer takes 48 matrix entries, 12 biases and 3 + 3 initial states,
    // and the head 3 weights and 1 bias: 70 in all.
    const std::size_t h = static_cast<std::size_t>(c.hiddenSize);
    struct Layer {
        // w and b are offsets into the weight list, not copies; h and c hold the running state.
        std::size_t inputs, w, b;
        std::vector<double> h, c;
    };
    std::vector<Layer> layers;
    std::size_t pos = 0;
    for (int l = 0; l < c.numLayers; ++l) {
        Layer L;
        // Only the first layer sees the network's input; each later one takes the hidden state of
        // the layer before it.
        L.inputs = l == 0 ? static_cast<std::size_t>(c.inputSize) : h;
        L.w = pos;
        pos += 4 * h * (L.inputs + h);
        L.b = pos;
        pos += 4 * h;
        // The initial hidden and cell states are part of the file, so the first frame does not
        // start from zero.
        L.h.assign(w.begin() + static_cast<std::ptrdiff_t>(pos),
                   w.begin() + static_cast<std::ptrdiff_t>(pos + h));
        L.c.assign(w.begin() + static_cast<std::ptrdiff_t>(pos + h),
                   w.begin() + static_cast<std::ptrdiff_t>(pos + 2 * h));
        pos += 2 * h;
        layers.push_back(std::move(L));
    }
    const std::size_t head = pos, outs = static_cast<std::size_t>(c.outChannels);
    auto sigmoid = [](double x) { return 1.0 / (1.0 + std::exp(-x)); };
    std::vector<float> out(outs * kFrames);
    for (std::size_t t = 0; t < kFrames; ++t) {
        std::vector<double> u;
        for (const auto& ch : in)
            u.push_back(ch[t]);
        for (Layer& L : layers) {
            // The input goes in front of the layer's hidden state from the previous frame,
            // matching the matrix's column order.
            std::vector<double> xh = u;
            xh.insert(xh.end(), L.h.begin(), L.h.end());
            std::vector<double> z(4 * h);
            for (std::size_t r = 0; r < 4 * h; ++r) {
                z[r] = w[L.b + r];
                for (std::size_t j = 0; j < xh.size(); ++j)
                    z[r] += w[L.w + r * xh.size() + j] * xh[j];
            }
            for (std::size_t j = 0; j < h; ++j) {
                // The rows of z come in four blocks of h: input gate, forget gate, candidate and
                // output gate. The cell has to be updated first, because the new hidden state is
                // computed from the new cell.
                L.c[j] = sigmoid(z[h + j]) * L.c[j] + sigmoid(z[j]) * std::tanh(z[2 * h + j]);
                L.h[j] = sigmoid(z[3 * h + j]) * std::tanh(L.c[j]);
            }
            // Feeds the next layer within the same frame and, after the last layer, the head.
            u = L.h;
        }
        for (std::size_t o = 0; o < outs; ++o) {
            // The head's biases follow its whole matrix, hence the offset of outs * h.
            double y = w[head + outs * h + o];
            for (std::size_t j = 0; j < h; ++j)
                y += w[head + o * h + j] * u[j];
            out[o * kFrames + t] = static_cast<float>(y);
        }
    }
    return out;
}

// Stricter than comparing floats with ==: 0 and -0 count as different, and a NaN equals another
// only if their bits agree.
bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

struct Net {
    nam::LstmConfig config;
    std::vector<float> weights;
    std::vector<std::vector<float>> input;
    std::string name;
};

// The flag only labels the network for failure messages; forEachNet is what switches the
// functions.
Net netOf(const Shape& s, bool fast) {
    const nam::LstmConfig c = configOf(s);
    return {c, weightsOf(c), inputOf(s.channels),
            std::to_string(s.layers) + "x" + std::to_string(s.hidden) + ", " + std::to_string(s.channels) +
                " channels" + (fast ? ", fast tanh" : "")};
}

// Every shape, with the accurate tanh and sigmoid and with the fast ones.
void forEachNet(const std::function<void(const Net&)>& f) {
    for (const bool fast : {false, true}) {
        // The switch is global, so it is set before the callback builds its networks, and building
        // and running both see the same setting.
        nam::enableFastTanh(fast);
        for (const Shape& s : kShapes)
            f(netOf(s, fast));
    }
    // Puts the accurate functions back for the tests that follow. A failed ASSERT in the callback
    // returns from the callback alone and still gets here.
    nam::enableFastTanh(false);
}

TEST(LstmKernels, EveryShapeFollowsTheFormatsEquations) {
    for (const Shape& s : kShapes) {
        // Accurate functions only, since the reference uses the exact tanh and sigmoid and the
        // bound below is tight.
        const Net n = netOf(s, false);
        nam::Lstm m(n.config, n.weights);
        EXPECT_EQ(m.fixedSize(), s.fixed) << n.name;
        const std::vector<float> got = run(m, n.input), want = reference(n.config, n.weights, n.input);
        ASSERT_EQ(got.size(), want.size());
        double worst = 0.0;
        for (std::size_t i = 0; i < got.size(); ++i)
            worst = std::max(worst, std::fabs(static_cast<double>(got[i]) - want[i]));
        EXPECT_LT(worst, 2e-6) << n.name;
    }
}

TEST(LstmKernels, TheFixedSizeKernelsGiveTheGeneralPathsSamplesBitForBit) {
    forEachNet([](const Net& n) {
        // The third argument forces the general path whatever the shape. The check that follows
        // matters, as otherwise two networks on the same kernel could be compared.
        nam::Lstm byShape(n.config, n.weights), general(n.config, n.weights, true);
        EXPECT_FALSE(general.fixedSize());
        EXPECT_TRUE(sameBits(run(byShape, n.input), run(general, n.input))) << n.name;
    });
}

TEST(LstmKernels, EveryCompiledFormGivesTheSameSamples) {
    using nam::kernels::Variant;
    // The active variant is global too, so it is remembered here and put back before the test can
    // skip.
    const Variant before = nam::kernels::activeVariant();
    bool any = false;
    for (const Variant v : {Variant::Neon, Variant::Avx2}) {
        if (!nam::kernels::variantAvailable(v)) continue;
        any = true;
        forEachNet([v](const Net& n) {
            // Two networks with the same weights, because the first run leaves its state changed.
            nam::Lstm a(n.config, n.weights), b(n.config, n.weights);
            ASSERT_TRUE(nam::kernels::useVariant(Variant::Portable));
            // This run has to be finished before the variant is switched, or both results would
            // come from the same form.
            const std::vector<float> portable = run(a, n.input);
            ASSERT_TRUE(nam::kernels::useVariant(v));
            EXPECT_TRUE(sameBits(portable, run(b, n.input))) << n.name;
        });
    }
    nam::kernels::useVariant(before);
    if (!any) GTEST_SKIP() << "no second form on this build or CPU";
}

} // namespace
