// The bodies of the LSTM kernels (nam/LstmKernels.h), compiled once per
// instruction set. Not a normal header: as with nam/KernelsImpl.h, the
// including file puts it, together with nam/FastMath.h, inside a namespace
// of its own (of internal linkage for the NEON form).
//
// Expects <cstddef>, <cstring>, <utility>, nam/LstmKernels.h and
// nam/FastMath.h (the latter inside the same enclosing namespace) to be
// included first.

namespace lstm_impl {

namespace fm = nam::fastmath;
using fm::load, fm::store, fm::VecF;
using ::nam::kernels::LstmLayer;
using ::nam::kernels::LstmNet;
using ::nam::kernels::LstmTable;
constexpr int kL = fm::kLanes;

template <bool Fast> inline VecF sigmoid(VecF x) noexcept {
    if constexpr (Fast)
        return fm::sigmoidRationalT(x);
    else
        return fm::sigmoidT(x);
}
template <bool Fast> inline VecF tanh(VecF x) noexcept {
    if constexpr (Fast)
        return fm::tanhRationalT(x);
    else
        return fm::tanhT(x);
}

// One vector of units: the four gates' pre-activations in, c updated in
// place, the new h returned.
template <bool Fast>
[[gnu::always_inline]] inline VecF cell(VecF zi, VecF zf, VecF zg, VecF zo, VecF& c) noexcept {
    c = sigmoid<Fast>(zf) * c + sigmoid<Fast>(zi) * tanh<Fast>(zg);
    return sigmoid<Fast>(zo) * tanh<Fast>(c);
}

// a[v] += w[v] * s for a block of four vectors of gate rows; w moves on to
// the next column.
inline void addColumn(VecF (&a)[4], const float*& w, std::size_t rows, float s) noexcept {
    for (int v = 0; v < 4; ++v)
        a[v] = a[v] + load(w + v * kL) * s;
    w += rows;
}

// Any shape, the state in memory. Each gate row sums its bias and then the
// columns in order, inputs first: the order the fixed-size kernels keep.
template <bool Fast>
void runGeneral(const LstmNet& net, const float* const* in, float* const* out, int frames) noexcept {
    const std::size_t p = static_cast<std::size_t>(net.padded);
    const std::size_t rows = 4 * p; // a multiple of four vectors
    float* const z = net.z;
    for (int t = 0; t < frames; ++t) {
        for (int l = 0; l < net.numLayers; ++l) {
            const LstmLayer& L = net.layers[l];
            for (std::size_t r = 0; r < rows; r += 4 * kL) {
                VecF a[4];
                for (int v = 0; v < 4; ++v)
                    a[v] = load(L.b + r + v * kL);
                const float* w = L.w + r;
                if (l == 0)
                    for (int j = 0; j < L.inputs; ++j)
                        addColumn(a, w, rows, in[j][t]);
                else
                    for (int j = 0; j < L.inputs; ++j)
                        addColumn(a, w, rows, net.layers[l - 1].h[j]);
                for (int j = 0; j < net.hidden; ++j)
                    addColumn(a, w, rows, L.h[j]);
                for (int v = 0; v < 4; ++v)
                    store(z + r + v * kL, a[v]);
            }
            for (std::size_t v = 0; v < p; v += kL) {
                VecF c = load(L.c + v);
                store(L.h + v,
                      cell<Fast>(load(z + v), load(z + p + v), load(z + 2 * p + v), load(z + 3 * p + v), c));
                store(L.c + v, c);
            }
        }
        const float* h = net.layers[net.numLayers - 1].h;
        for (int o = 0; o < net.numOut; ++o) {
            const float* w = net.headW + static_cast<std::size_t>(o) * static_cast<std::size_t>(net.hidden);
            float y = net.headB[o];
            for (int j = 0; j < net.hidden; ++j)
                y += w[j] * h[j];
            out[o][t] = y;
        }
    }
}

// One layer of H units, one input, one output: the same sums as runGeneral,
// with the weights and the state kept in (as many as there are) registers.
template <int H, bool Fast>
void runFixed(const LstmNet& net, const float* const* in, float* const* out, int frames) noexcept {
    constexpr int nv = (H + kL - 1) / kL; // vectors per gate
    constexpr int rv = 4 * nv;            // vectors per column
    const LstmLayer& L = net.layers[0];
    VecF w[H + 1][rv], b[rv], h[nv], c[nv];
    float hw[H];
    // Unrolled: left as loops, GCC runs short of general registers in the
    // frame loop below (on armhf, 14 instructions more per frame).
#pragma GCC unroll 64
    for (int r = 0; r < rv; ++r) {
        b[r] = load(L.b + r * kL);
#pragma GCC unroll 64
        for (int j = 0; j <= H; ++j)
            w[j][r] = load(L.w + (j * rv + r) * kL);
    }
    for (int v = 0; v < nv; ++v) {
        h[v] = load(L.h + v * kL);
        c[v] = load(L.c + v * kL);
    }
    for (int j = 0; j < H; ++j)
        hw[j] = net.headW[j];
    const float hb = net.headB[0];
    const float* x = in[0];
    float* y = out[0];
    for (int t = 0; t < frames; ++t) {
        VecF z[rv];
        for (int r = 0; r < rv; ++r)
            z[r] = b[r] + w[0][r] * x[t];
        for (int j = 0; j < H; ++j) {
            const float hj = h[j / kL][j % kL];
            for (int r = 0; r < rv; ++r)
                z[r] = z[r] + w[j + 1][r] * hj;
        }
        for (int v = 0; v < nv; ++v)
            h[v] = cell<Fast>(z[v], z[nv + v], z[2 * nv + v], z[3 * nv + v], c[v]);
        float s = hb;
        for (int j = 0; j < H; ++j)
            s += hw[j] * h[j / kL][j % kL];
        y[t] = s;
    }
    for (int v = 0; v < nv; ++v) {
        store(L.h + v * kL, h[v]);
        store(L.c + v * kL, c[v]);
    }
}

template <int... I> constexpr LstmTable makeTable(std::integer_sequence<int, I...>) noexcept {
    return {{&runGeneral<false>, &runGeneral<true>}, {{&runFixed<I + 1, false>, &runFixed<I + 1, true>}...}};
}

constexpr LstmTable kTable = makeTable(std::make_integer_sequence<int, ::nam::kernels::kLstmFixedMax>{});

} // namespace lstm_impl
