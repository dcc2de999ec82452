// The bodies of the dense kernels, compiled once per instruction set: by
// Kernels.cpp with the build's own flags and, on 32-bit ARM, by
// KernelsNeon.cpp with NEON enabled. Not a normal header: the including file
// puts it, together with nam/FastMath.h, inside a namespace of its own (of
// internal linkage for the NEON form), so that no inline function or
// template instantiation compiled for NEON can be merged by the linker into
// code that runs on a core without it. Everything here is allocation-free
// and noexcept.
//
// Expects <cstddef>, <cstring>, <type_traits>, <utility>, nam/KernelsTable.h
// and nam/FastMath.h (the latter inside the same enclosing namespace) to be
// included first.

namespace kernel_impl {

namespace fm = nam::fastmath;
using fm::load, fm::store, fm::VecF;
using ::nam::kernels::MatOperand;
constexpr int kL = fm::kLanes;
// Vectors of frames per tile: as many accumulators (4 rows x kV) as the
// register file holds with room for the operands (32 registers with
// AVX-512 and on AArch64, 16 otherwise).
#if defined(__AVX512F__) || defined(__aarch64__)
constexpr int kV = 4;
#else
constexpr int kV = 2;
#endif

// acc + c * x. On 32-bit ARM with NEON, GCC keeps generic float vector
// arithmetic on the scalar VFP unit unless told NEON's flush-to-zero is
// acceptable, so the product term is written with the NEON intrinsic (a
// multiply and an add, each rounded: the same result as the portable form).
inline VecF mulAdd(VecF acc, VecF x, float c) noexcept {
#if defined(__ARM_NEON) && !defined(__aarch64__)
    return reinterpret_cast<VecF>(
        vmlaq_n_f32(reinterpret_cast<float32x4_t>(acc), reinterpret_cast<float32x4_t>(x), c));
#else
    return acc + c * x;
#endif
}

#if defined(__ARM_NEON) && !defined(__aarch64__)
// The same tile written for 32-bit NEON: GCC compiles the generic form's
// inner loop to a general-register load and two moves per weight and an
// index multiply per step; here each row's weights come two per load.
// Same operations in the same order as the generic form.
template <int R, int V>
inline void tile(float* out, std::size_t os, int o0, std::size_t t0, const MatOperand* terms, int numTerms,
                 const float* bias, bool accumulate) noexcept {
    float32x4_t a[R][V];
    for (int r = 0; r < R; ++r)
        for (int v = 0; v < V; ++v)
            a[r][v] = vdupq_n_f32(0.0f);
    for (int s = 0; s < numTerms; ++s) {
        const MatOperand& op = terms[s];
        const float* w[R];
        for (int r = 0; r < R; ++r)
            w[r] = op.w + static_cast<std::size_t>(o0 + r) * static_cast<std::size_t>(op.n);
        const float* x = op.x + t0;
        int j = 0;
        // Two steps at a time: one load gives each row its next two weights.
        for (; j + 2 <= op.n; j += 2) {
            float32x4_t x0[V], x1[V];
            for (int v = 0; v < V; ++v) {
                x0[v] = vld1q_f32(x + v * kL);
                x1[v] = vld1q_f32(x + op.xStride + static_cast<std::size_t>(v * kL));
            }
            x += 2 * op.xStride;
            for (int r = 0; r < R; ++r) {
                const float32x2_t c = vld1_f32(w[r]);
                w[r] += 2;
                for (int v = 0; v < V; ++v)
                    a[r][v] = vmlaq_lane_f32(a[r][v], x0[v], c, 0);
                for (int v = 0; v < V; ++v)
                    a[r][v] = vmlaq_lane_f32(a[r][v], x1[v], c, 1);
            }
        }
        if (j < op.n) {
            float32x4_t xv[V];
            for (int v = 0; v < V; ++v)
                xv[v] = vld1q_f32(x + v * kL);
            for (int r = 0; r < R; ++r) {
                const float32x2_t c = vld1_dup_f32(w[r]);
                for (int v = 0; v < V; ++v)
                    a[r][v] = vmlaq_lane_f32(a[r][v], xv[v], c, 0);
            }
        }
    }
#pragma GCC unroll 16
    for (int r = 0; r < R; ++r)
#pragma GCC unroll 16
        for (int v = 0; v < V; ++v) {
            float* p = out + static_cast<std::size_t>(o0 + r) * os + t0 + static_cast<std::size_t>(v * kL);
            if (bias) a[r][v] = vaddq_f32(a[r][v], vdupq_n_f32(bias[o0 + r]));
            if (accumulate) a[r][v] = vaddq_f32(vld1q_f32(p), a[r][v]);
            vst1q_f32(p, a[r][v]);
        }
}
#else
// R rows starting at o0, V vectors of frames starting at t0.
template <int R, int V>
inline void tile(float* out, std::size_t os, int o0, std::size_t t0, const MatOperand* terms, int numTerms,
                 const float* bias, bool accumulate) noexcept {
    VecF a[R][V] = {};
    for (int s = 0; s < numTerms; ++s) {
        const MatOperand& op = terms[s];
        const float* w = op.w + static_cast<std::size_t>(o0) * static_cast<std::size_t>(op.n);
        const float* x = op.x + t0;
        for (int j = 0; j < op.n; ++j) {
            VecF xv[V];
            for (int v = 0; v < V; ++v) {
                xv[v] = load(x + static_cast<std::size_t>(j) * op.xStride + static_cast<std::size_t>(v * kL));
#if defined(__x86_64__) && defined(__AVX512F__)
                // Keep the operand in a register: GCC otherwise reloads it
                // as a memory operand of every row's FMA, which makes the
                // loop load-bound.
                asm("" : "+v"(xv[v]));
#elif defined(__x86_64__)
                asm("" : "+x"(xv[v]));
#endif
            }
            for (int r = 0; r < R; ++r) {
                const float c = w[static_cast<std::size_t>(r) * static_cast<std::size_t>(op.n) +
                                  static_cast<std::size_t>(j)];
                for (int v = 0; v < V; ++v)
                    a[r][v] = mulAdd(a[r][v], xv[v], c);
            }
        }
    }
#pragma GCC unroll 16
    for (int r = 0; r < R; ++r)
#pragma GCC unroll 16
        for (int v = 0; v < V; ++v) {
            float* p = out + static_cast<std::size_t>(o0 + r) * os + t0 + static_cast<std::size_t>(v * kL);
            if (bias) a[r][v] = a[r][v] + bias[o0 + r];
            if (accumulate) a[r][v] = load(p) + a[r][v];
            store(p, a[r][v]);
        }
}
#endif

// Frames below one vector: plain scalar sums in the same order.
inline void scalarTail(float* out, std::size_t os, int m, std::size_t t0, std::size_t t1,
                       const MatOperand* terms, int numTerms, const float* bias, bool accumulate) noexcept {
    for (int o = 0; o < m; ++o)
        for (std::size_t t = t0; t < t1; ++t) {
            float acc = 0.0f;
            for (int s = 0; s < numTerms; ++s) {
                const MatOperand& op = terms[s];
                const float* w = op.w + static_cast<std::size_t>(o) * static_cast<std::size_t>(op.n);
                for (int j = 0; j < op.n; ++j)
                    acc += w[j] * op.x[static_cast<std::size_t>(j) * op.xStride + t];
            }
            if (bias) acc = acc + bias[o];
            if (accumulate) acc = out[static_cast<std::size_t>(o) * os + t] + acc;
            out[static_cast<std::size_t>(o) * os + t] = acc;
        }
}

template <int V>
inline void rowsOf(float* out, std::size_t os, int m, std::size_t t0, const MatOperand* terms, int numTerms,
                   const float* bias, bool accumulate) noexcept {
    int o = 0;
    for (; o + 4 <= m; o += 4)
        tile<4, V>(out, os, o, t0, terms, numTerms, bias, accumulate);
    switch (m - o) {
    case 3:
        tile<3, V>(out, os, o, t0, terms, numTerms, bias, accumulate);
        break;
    case 2:
        tile<2, V>(out, os, o, t0, terms, numTerms, bias, accumulate);
        break;
    case 1:
        tile<1, V>(out, os, o, t0, terms, numTerms, bias, accumulate);
        break;
    default:
        break;
    }
}

// A single output row (a model's head): one weight per step feeds many
// vectors of frames. The same sums as tile<1, V>.
#if defined(__AVX512F__) || defined(__aarch64__)
constexpr int kRowV = 16;
#else
constexpr int kRowV = 8;
#endif
inline void singleRowTile(float* out, std::size_t t0, const MatOperand* terms, int numTerms,
                          const float* bias, bool accumulate) noexcept {
#if defined(__aarch64__)
    // In assembly (accumulators v16 - v31, frames four vectors at a time in
    // v0 - v3, the weight in v4): GCC's code for the loop below takes half
    // as many instructions again.
    static_assert(offsetof(MatOperand, w) == 0 && offsetof(MatOperand, n) == 8 &&
                  offsetof(MatOperand, x) == 16 && offsetof(MatOperand, xStride) == 24 &&
                  sizeof(MatOperand) == 32);
    const float *w, *x;
    std::ptrdiff_t n, xs;
    float* o = out + t0;
    std::ptrdiff_t left = numTerms;
    // clang-format off
#define MPC_A64_ROW_FM(a, x) "fmla v" #a ".4s, v" #x ".4s, v4.4s\n"
#define MPC_A64_ROW_FM4(a0, a1, a2, a3) MPC_A64_ROW_FM(a0, 0) MPC_A64_ROW_FM(a1, 1) MPC_A64_ROW_FM(a2, 2) MPC_A64_ROW_FM(a3, 3)
#define MPC_A64_ROW_BIAS4(a0, a1, a2, a3)                                                          \
    "fadd v" #a0 ".4s, v" #a0 ".4s, v4.4s\n" "fadd v" #a1 ".4s, v" #a1 ".4s, v4.4s\n"              \
    "fadd v" #a2 ".4s, v" #a2 ".4s, v4.4s\n" "fadd v" #a3 ".4s, v" #a3 ".4s, v4.4s\n"
#define MPC_A64_ROW_ADD4(a0, a1, a2, a3)                                                           \
    "fadd v" #a0 ".4s, v0.4s, v" #a0 ".4s\n" "fadd v" #a1 ".4s, v1.4s, v" #a1 ".4s\n"              \
    "fadd v" #a2 ".4s, v2.4s, v" #a2 ".4s\n" "fadd v" #a3 ".4s, v3.4s, v" #a3 ".4s\n"
    asm volatile(
        "movi v16.4s, #0\n" "movi v17.4s, #0\n" "movi v18.4s, #0\n" "movi v19.4s, #0\n"
        "movi v20.4s, #0\n" "movi v21.4s, #0\n" "movi v22.4s, #0\n" "movi v23.4s, #0\n"
        "movi v24.4s, #0\n" "movi v25.4s, #0\n" "movi v26.4s, #0\n" "movi v27.4s, #0\n"
        "movi v28.4s, #0\n" "movi v29.4s, #0\n" "movi v30.4s, #0\n" "movi v31.4s, #0\n"
        "cbz %[left], 4f\n"
        "1:\n"                                   // each term
        "ldr %[w], [%[t]]\n"
        "ldrsw %[n], [%[t], #8]\n"
        "ldr %[x], [%[t], #16]\n"
        "ldr %[xs], [%[t], #24]\n"
        "add %[t], %[t], #32\n"
        "add %[x], %[x], %[t0], lsl #2\n"
        "lsl %[xs], %[xs], #2\n"
        "sub %[xs], %[xs], #192\n"
        "cbz %[n], 3f\n"
        "2:\n"                                   // each input row of it
        "ld1r {v4.4s}, [%[w]], #4\n"
        "ld1 {v0.4s, v1.4s, v2.4s, v3.4s}, [%[x]], #64\n" MPC_A64_ROW_FM4(16, 17, 18, 19)
        "ld1 {v0.4s, v1.4s, v2.4s, v3.4s}, [%[x]], #64\n" MPC_A64_ROW_FM4(20, 21, 22, 23)
        "ld1 {v0.4s, v1.4s, v2.4s, v3.4s}, [%[x]], #64\n" MPC_A64_ROW_FM4(24, 25, 26, 27)
        "ld1 {v0.4s, v1.4s, v2.4s, v3.4s}, [%[x]], %[xs]\n" MPC_A64_ROW_FM4(28, 29, 30, 31)
        "subs %[n], %[n], #1\n"
        "b.ne 2b\n"
        "3:\n"
        "subs %[left], %[left], #1\n"
        "b.ne 1b\n"
        "4:\n"
        "cbz %[b], 5f\n"                         // + bias
        "ld1r {v4.4s}, [%[b]]\n"
        MPC_A64_ROW_BIAS4(16, 17, 18, 19) MPC_A64_ROW_BIAS4(20, 21, 22, 23)
        MPC_A64_ROW_BIAS4(24, 25, 26, 27) MPC_A64_ROW_BIAS4(28, 29, 30, 31)
        "5:\n"
        "cbz %w[acc], 6f\n"                      // the destination + the sum
        "ld1 {v0.4s, v1.4s, v2.4s, v3.4s}, [%[o]], #64\n" MPC_A64_ROW_ADD4(16, 17, 18, 19)
        "ld1 {v0.4s, v1.4s, v2.4s, v3.4s}, [%[o]], #64\n" MPC_A64_ROW_ADD4(20, 21, 22, 23)
        "ld1 {v0.4s, v1.4s, v2.4s, v3.4s}, [%[o]], #64\n" MPC_A64_ROW_ADD4(24, 25, 26, 27)
        "ld1 {v0.4s, v1.4s, v2.4s, v3.4s}, [%[o]]\n" MPC_A64_ROW_ADD4(28, 29, 30, 31)
        "sub %[o], %[o], #192\n"
        "6:\n"
        "st1 {v16.4s, v17.4s, v18.4s, v19.4s}, [%[o]], #64\n"
        "st1 {v20.4s, v21.4s, v22.4s, v23.4s}, [%[o]], #64\n"
        "st1 {v24.4s, v25.4s, v26.4s, v27.4s}, [%[o]], #64\n"
        "st1 {v28.4s, v29.4s, v30.4s, v31.4s}, [%[o]]\n"
        : [t] "+r"(terms), [left] "+r"(left), [o] "+r"(o), [w] "=&r"(w), [n] "=&r"(n), [x] "=&r"(x),
          [xs] "=&r"(xs)
        : [t0] "r"(t0), [b] "r"(bias), [acc] "r"(static_cast<int>(accumulate))
        : "v0", "v1", "v2", "v3", "v4", "v16", "v17", "v18", "v19", "v20", "v21", "v22", "v23", "v24", "v25",
          "v26", "v27", "v28", "v29", "v30", "v31", "cc", "memory");
#undef MPC_A64_ROW_ADD4
#undef MPC_A64_ROW_BIAS4
#undef MPC_A64_ROW_FM4
#undef MPC_A64_ROW_FM
    // clang-format on
#else
    VecF a[kRowV];
#pragma GCC unroll 16
    for (int v = 0; v < kRowV; ++v)
        a[v] = VecF{};
    for (int s = 0; s < numTerms; ++s) {
        const MatOperand& op = terms[s];
        const float* x = op.x + t0;
        for (int j = 0; j < op.n; ++j, x += op.xStride) {
            const float c = op.w[j];
#pragma GCC unroll 16
            for (int v = 0; v < kRowV; ++v)
                a[v] = mulAdd(a[v], load(x + v * kL), c);
        }
    }
#pragma GCC unroll 16
    for (int v = 0; v < kRowV; ++v) {
        float* p = out + t0 + static_cast<std::size_t>(v * kL);
        if (bias) a[v] = a[v] + bias[0];
        if (accumulate) a[v] = load(p) + a[v];
        store(p, a[v]);
    }
#endif
}

void gemm(float* out, std::size_t outStride, int m, const MatOperand* terms, int numTerms, int frames,
          const float* bias, bool accumulate) noexcept {
    const std::size_t n = static_cast<std::size_t>(frames);
    std::size_t t = 0;
    if (m == 1)
        for (; t + kRowV * kL <= n; t += kRowV * kL)
            singleRowTile(out, t, terms, numTerms, bias, accumulate);
    for (; t + kV * kL <= n; t += kV * kL)
        rowsOf<kV>(out, outStride, m, t, terms, numTerms, bias, accumulate);
    if constexpr (kV > 2)
        for (; t + 2 * kL <= n; t += 2 * kL)
            rowsOf<2>(out, outStride, m, t, terms, numTerms, bias, accumulate);
    for (; t + kL <= n; t += kL)
        rowsOf<1>(out, outStride, m, t, terms, numTerms, bias, accumulate);
    if (t < n) scalarTail(out, outStride, m, t, n, terms, numTerms, bias, accumulate);
}

void addRows(float* dst, std::size_t dstStride, const float* src, std::size_t srcStride, int rows,
             int frames) noexcept {
    // Left to the auto-vectoriser: a generic vector loop costs more on a
    // build without any vector unit.
    for (int r = 0; r < rows; ++r) {
        float* __restrict d = dst + static_cast<std::size_t>(r) * dstStride;
        const float* __restrict s = src + static_cast<std::size_t>(r) * srcStride;
        for (int t = 0; t < frames; ++t)
            d[t] += s[t];
    }
}

template <typename Fn>
inline void rowsDo(float* data, std::size_t stride, int rows, int frames, Fn f) noexcept {
    for (int r = 0; r < rows; ++r)
        fm::mapInPlace(data + static_cast<std::size_t>(r) * stride, frames, f);
}

void tanhRows(float* data, std::size_t stride, int rows, int frames) noexcept {
    rowsDo(data, stride, rows, frames, [](auto v) { return fm::tanhT(v); });
}

void sigmoidRows(float* data, std::size_t stride, int rows, int frames) noexcept {
    rowsDo(data, stride, rows, frames, [](auto v) { return fm::sigmoidT(v); });
}

void siluRows(float* data, std::size_t stride, int rows, int frames) noexcept {
    rowsDo(data, stride, rows, frames, [](auto v) { return v * fm::sigmoidT(v); });
}

void leakyReluRows(float* data, std::size_t stride, int rows, int frames, float slope) noexcept {
    rowsDo(data, stride, rows, frames,
           [slope](auto v) { return fm::detail::select(v > 0.0f, v, slope * v); });
}

// --- Fixed-size kernels of plain WaveNet layers (see FixedLayer) ----------
// The channel count is a compile-time constant, so that every loop over
// rows unrolls and a tile's accumulators stay in registers (GCC keeps an
// array of vectors in registers only when every loop over it unrolls,
// hence the pragmas). Vectors run across frames; each step multiplies the
// input vectors of one channel by the weights of the tile's output rows,
// four per register (by lane where the instruction set has that). The sums
// are those of gemm, in its order.
#define MPC_UNROLL _Pragma("GCC unroll 32")
#define MPC_INLINE inline __attribute__((always_inline))

// Four consecutive weights for products with one of them at a time: a
// register where the instruction set multiplies by a lane, else the memory
// they are in (x86 broadcasts from memory).
#if defined(__ARM_NEON) && !defined(__aarch64__)
using W4 = float32x4_t;
MPC_INLINE W4 loadW4(const float* p) noexcept {
    return vld1q_f32(p);
}
template <int L> MPC_INLINE float lane(W4 w) noexcept {
    return vgetq_lane_f32(w, L);
}
template <int L> MPC_INLINE float32x2_t half(W4 w) noexcept {
    return L < 2 ? vget_low_f32(w) : vget_high_f32(w);
}
template <int L> MPC_INLINE VecF macLane(VecF acc, VecF x, W4 w) noexcept {
    return reinterpret_cast<VecF>(vmlaq_lane_f32(reinterpret_cast<float32x4_t>(acc),
                                                 reinterpret_cast<float32x4_t>(x), half<L>(w), L & 1));
}
#else
#if defined(__aarch64__)
using W4 = VecF;
MPC_INLINE W4 loadW4(const float* p) noexcept {
    return load(p);
}
#else
using W4 = const float*;
MPC_INLINE W4 loadW4(const float* p) noexcept {
    return p;
}
#endif
template <int L> MPC_INLINE float lane(W4 w) noexcept {
    return w[L];
}
template <int L> MPC_INLINE VecF macLane(VecF acc, VecF x, W4 w) noexcept {
    return mulAdd(acc, x, lane<L>(w));
}
#endif
template <int L> MPC_INLINE float macLane(float acc, float x, W4 w) noexcept {
    return acc + lane<L>(w) * x;
}

// Frames per F: a vector or, for the tail, one.
template <typename F> constexpr int lanesOf = std::is_same_v<F, float> ? 1 : kL;
template <typename F> MPC_INLINE F loadF(const float* p) noexcept {
    if constexpr (std::is_same_v<F, float>)
        return *p;
    else
        return load(p);
}
template <typename F> MPC_INLINE void storeF(float* p, F v) noexcept {
    if constexpr (std::is_same_v<F, float>)
        *p = v;
    else
        store(p, v);
}

// x[v] = V consecutive vectors of frames from p.
template <int V, typename F> MPC_INLINE void loadFrames(F (&x)[V], const float* p) noexcept {
    MPC_UNROLL for (int v = 0; v < V; ++v) x[v] = loadF<F>(p + v * lanesOf<F>);
}

// The activations of the layer kernels: those of tanhRows and Activation.
template <::nam::kernels::FixedLayer::Act A, typename F> MPC_INLINE F activate(F z, float slope) noexcept {
    using Act = ::nam::kernels::FixedLayer::Act;
    if constexpr (A == Act::Tanh)
        return fm::tanhT(z);
    else if constexpr (A == Act::ReLU)
        return fm::detail::select(z > 0.0f, z, F{});
    else
        return fm::detail::select(z > 0.0f, z, slope * z);
}

// Output rows per tile and vectors of frames per tile for C channels: about
// 24 accumulators where there are 32 registers, 8 where there are 16.
#if defined(__AVX512F__) || defined(__aarch64__)
constexpr int kFixedRows = 8, kFixedAcc = 24;
#elif defined(__ARM_NEON)
constexpr int kFixedRows = 8, kFixedAcc = 8; // each row's weights by lane: 8 rows per input load
#else
constexpr int kFixedRows = 4, kFixedAcc = 8;
#endif
template <int C> constexpr int kRowsOf = C % kFixedRows == 0 ? kFixedRows : C;
template <int C> constexpr int kVecsOf = kFixedAcc / kRowsOf<C> < 8 ? kFixedAcc / kRowsOf<C> : 8;
template <int C> constexpr int kPadded = (C + 3) / 4 * 4;

// One step of a tile's sums: a[r][v] += x[v] * w[r] for the R rows of the
// tile, whose weights start at w.
template <int Q, int L, int R, int V, typename F>
MPC_INLINE void stepRow(F (&a)[R][V], const F (&x)[V], W4 w) noexcept {
    if constexpr (4 * Q + L < R) {
        MPC_UNROLL for (int v = 0; v < V; ++v) a[4 * Q + L][v] = macLane<L>(a[4 * Q + L][v], x[v], w);
    }
}
template <int Q, int R, int V, typename F>
MPC_INLINE void stepQuad(F (&a)[R][V], const F (&x)[V], W4 w) noexcept {
    stepRow<Q, 0>(a, x, w);
    stepRow<Q, 1>(a, x, w);
    stepRow<Q, 2>(a, x, w);
    stepRow<Q, 3>(a, x, w);
}
template <int R, int V, typename F, int... Q>
MPC_INLINE void stepQuads(F (&a)[R][V], const F (&x)[V], const float* w,
                          std::integer_sequence<int, Q...>) noexcept {
    (stepQuad<Q>(a, x, loadW4(w + 4 * Q)), ...);
}
template <int R, int V, typename F>
MPC_INLINE void stepRows(F (&a)[R][V], const F (&x)[V], const float* w) noexcept {
    stepQuads(a, x, w, std::make_integer_sequence<int, (R + 3) / 4>{});
}

// One step for one input row: the V vectors of frames at x times the
// weights of the tile's rows at w; then x advances by xs floats, w by ws.
template <int R, int V, typename F> struct Stepper {
    static MPC_INLINE void step(F (&a)[R][V], const float*& x, std::ptrdiff_t xs, const float*& w,
                                std::ptrdiff_t ws) noexcept {
        F xv[V];
        loadFrames(xv, x);
        x += xs;
        stepRows(a, xv, w);
        w += ws;
    }
};

// The layer's fields as locals: stores through the signal pointers could
// otherwise be taken to change them.
struct FixedArgs {
    const float *conv, *convBias, *mixin, *w1x1, *bias1x1;
    int condRows, taps;
    std::ptrdiff_t dilation;
    const float* in;
    std::ptrdiff_t is;
    const float* cond;
    std::ptrdiff_t cs;
};

// The sums of a tile: `taps` taps (dilation apart) of C input rows (`xs`
// apart) from x, by the weights from w, then condRows rows of cond (`cs`
// apart) by the weights from wm; into out, row r's V vectors at r * V.
template <int C, int R, int V, typename F>
MPC_INLINE void tileSums(const float* x, std::ptrdiff_t xs, std::ptrdiff_t xd, int taps, const float* w,
                         const float* cond, std::ptrdiff_t cs, int condRows, const float* wm,
                         F* out) noexcept {
    using S = Stepper<R, V, F>;
    constexpr int P = kPadded<C>;
    // From zero, as gemm: with contraction (AArch64), a sum starting at the
    // first product would let GCC fuse that product instead of the second.
    F a[R][V];
    MPC_UNROLL for (int r = 0; r < R; ++r) MPC_UNROLL for (int v = 0; v < V; ++v) a[r][v] = F{};
    // Loops, not unrolled: unrolled, GCC loads inputs far ahead and runs
    // out of registers.
    for (int k = 0; k < taps; ++k, x += xd) {
        const float* xj = x;
#pragma GCC unroll 1
        for (int j = 0; j < C; ++j)
            S::step(a, xj, xs, w, P);
    }
    for (int c = 0; c < condRows; ++c)
        S::step(a, cond, cs, wm, P);
    MPC_UNROLL for (int r = 0; r < R; ++r) MPC_UNROLL for (int v = 0; v < V; ++v) out[r * V + v] = a[r][v];
}

#if defined(__aarch64__)
#include "nam/KernelsAsmA64.h"
#endif

// One layer's signals for its tiles: its activations in the C rows of z
// (zs apart), its output (null: none).
struct LayerIo {
    float* z;
    std::ptrdiff_t zs;
    float* out;
    std::ptrdiff_t os;
};

// The convolution of one tile of frames from t: z = act(sums + convBias)
// into the rows of z (zs apart; Tanh is left to the caller).
template <int C, ::nam::kernels::FixedLayer::Act A, int V, typename F>
MPC_INLINE void convTile(const FixedArgs& f, float slope, float* z, std::ptrdiff_t zs,
                         std::ptrdiff_t t) noexcept {
    using Act = ::nam::kernels::FixedLayer::Act;
    constexpr int R = kRowsOf<C>, L = lanesOf<F>;
#if defined(__aarch64__)
    if constexpr (std::is_same_v<F, VecF> && kA64Tile<R, V>) {
        MPC_UNROLL for (int o = 0; o < C; o += R) a64Conv<C, R, V, A>(f, o, t, z, zs, slope);
        return;
    }
#endif
    F zt[C * V];
    MPC_UNROLL for (int o = 0; o < C; o += R)
        tileSums<C, R, V>(f.in + t - f.dilation * (f.taps - 1), f.is, f.dilation, f.taps, f.conv + o,
                          f.cond + t, f.cs, f.condRows, f.mixin + o, zt + o * V);
    for (int r = 0; r < C; ++r) {
        const float b = f.convBias[r];
        float* y = z + r * zs + t;
        MPC_UNROLL for (int v = 0; v < V; ++v) {
            F a = zt[r * V + v] + b;
            if constexpr (A != Act::Tanh) a = activate<A>(a, slope);
            storeF(y + v * L, a);
        }
    }
}

// The 1x1 of one tile of frames from t: out = in + (w1x1 z + bias1x1).
template <int C, int V, typename F>
MPC_INLINE void mixTile(const FixedArgs& f, const float* z, std::ptrdiff_t zs, float* out, std::ptrdiff_t os,
                        std::ptrdiff_t t) noexcept {
    constexpr int R = kRowsOf<C>, L = lanesOf<F>;
#if defined(__aarch64__)
    if constexpr (std::is_same_v<F, VecF> && kA64Tile<R, V>) {
        MPC_UNROLL for (int o = 0; o < C; o += R) a64Mix<C, R, V>(f, o, t, z, zs, out, os);
        return;
    }
#endif
    F sums[R * V];
    MPC_UNROLL for (int o = 0; o < C; o += R) {
        tileSums<C, R, V>(z + t, zs, 0, 1, f.w1x1 + o, nullptr, 0, 0, nullptr, sums);
        MPC_UNROLL for (int r = 0; r < R; ++r) {
            const float b = f.bias1x1[o + r];
            const float* u = f.in + (o + r) * f.is + t;
            float* y = out + (o + r) * os + t;
            MPC_UNROLL for (int v = 0; v < V; ++v)
                storeF(y + v * L, loadF<F>(u + v * L) + (sums[r * V + v] + b));
        }
    }
}

// Which part of a layer its tile loop runs: the convolution, the 1x1, or
// both, tile by tile (the 1x1 where out is not null).
enum class Pass { Conv, Mix, Both };

// The layer's tiles over frames 0 .. n - 1: blocks of kVecsOf<C> vectors,
// then single vectors, then single frames.
template <int C, ::nam::kernels::FixedLayer::Act A, Pass P, int V, typename F>
MPC_INLINE void passTile(const FixedArgs& f, float slope, const LayerIo& s, std::ptrdiff_t t) noexcept {
    if constexpr (P != Pass::Mix) convTile<C, A, V, F>(f, slope, s.z, s.zs, t);
    if constexpr (P == Pass::Mix)
        mixTile<C, V, F>(f, s.z, s.zs, s.out, s.os, t);
    else if constexpr (P == Pass::Both)
        if (s.out != nullptr) mixTile<C, V, F>(f, s.z, s.zs, s.out, s.os, t);
}
template <int C, ::nam::kernels::FixedLayer::Act A, Pass P>
MPC_INLINE void pass(const FixedArgs& f, float slope, const LayerIo& s, std::ptrdiff_t n) noexcept {
    constexpr int V = kVecsOf<C>;
    std::ptrdiff_t t = 0;
    for (; t + V * kL <= n; t += V * kL)
        passTile<C, A, P, V, VecF>(f, slope, s, t);
    if constexpr (V > 1)
        for (; t + kL <= n; t += kL)
            passTile<C, A, P, 1, VecF>(f, slope, s, t);
    for (; t < n; ++t)
        passTile<C, A, P, 1, float>(f, slope, s, t);
}

// One layer: its activations into z, then, unless out is null, the 1x1
// from them into out; tile by tile, but for Tanh, which runs over the whole
// layer between the two (in one run where the rows are contiguous).
template <int C, ::nam::kernels::FixedLayer::Act A>
MPC_INLINE void fixedLayer(const ::nam::kernels::FixedLayer& l, const ::nam::kernels::FixedIo& io,
                           const float* cond, std::size_t cs, float* z, std::ptrdiff_t zs,
                           int frames) noexcept {
    using Act = ::nam::kernels::FixedLayer::Act;
    const FixedArgs f{l.conv,    l.convBias,
                      l.mixin,   l.w1x1,
                      l.bias1x1, l.condRows,
                      l.taps,    l.dilation,
                      io.in,     static_cast<std::ptrdiff_t>(io.inStride),
                      cond,      static_cast<std::ptrdiff_t>(cs)};
    const LayerIo s{z, zs, io.out, static_cast<std::ptrdiff_t>(io.outStride)};
    const std::ptrdiff_t n = frames;
    if constexpr (A == Act::Tanh) {
        pass<C, A, Pass::Conv>(f, l.slope, s, n);
        if (zs == n)
            tanhRows(z, 0, 1, C * frames);
        else
            tanhRows(z, static_cast<std::size_t>(zs), C, frames);
        if (io.out != nullptr) pass<C, A, Pass::Mix>(f, l.slope, s, n);
    } else {
        pass<C, A, Pass::Both>(f, l.slope, s, n);
    }
}

// h[t] += z[t], then z[layer + t], z[2 layer + t], ... (count terms) for V
// vectors of frames.
template <int V>
MPC_INLINE void addHeadsTile(float* h, const float* z, std::ptrdiff_t layer, int count) noexcept {
    VecF a[V];
    MPC_UNROLL for (int v = 0; v < V; ++v) a[v] = load(h + v * kL);
    for (int i = 0; i < count; ++i, z += layer)
        MPC_UNROLL for (int v = 0; v < V; ++v) a[v] = a[v] + load(z + v * kL);
    MPC_UNROLL for (int v = 0; v < V; ++v) store(h + v * kL, a[v]);
}

// head[r][t] += z_0[r][t], then z_1[r][t], ...: the count layers'
// activations, C rows each, in layer order.
template <int C>
MPC_INLINE void addHeads(float* head, std::ptrdiff_t hs, const float* z, std::ptrdiff_t zs, int count,
                         std::ptrdiff_t n) noexcept {
    const std::ptrdiff_t layer = C * zs;
    for (int r = 0; r < C; ++r) {
        float* h = head + r * hs;
        const float* zr = z + r * zs;
        std::ptrdiff_t t = 0;
#if defined(__aarch64__)
        for (; t + 16 * kL <= n; t += 16 * kL)
            a64AddHeads(h + t, zr + t, layer, count);
#endif
        for (; t + 4 * kL <= n; t += 4 * kL)
            addHeadsTile<4>(h + t, zr + t, layer, count);
        for (; t + kL <= n; t += kL)
            addHeadsTile<1>(h + t, zr + t, layer, count);
        for (; t < n; ++t) {
            float a = h[t];
            for (int i = 0; i < count; ++i)
                a = a + zr[i * layer + t];
            h[t] = a;
        }
    }
}

template <int C>
void fixedLayers(const ::nam::kernels::FixedLayer* layers, const ::nam::kernels::FixedIo* io, int count,
                 const float* cond, std::size_t cs, float* head, std::size_t hs, float* z, std::size_t zs,
                 int frames) noexcept {
    using Act = ::nam::kernels::FixedLayer::Act;
    const std::ptrdiff_t zstride = static_cast<std::ptrdiff_t>(zs);
    for (int i = 0; i < count; ++i) {
        float* zi = z + i * C * zstride;
        switch (layers[i].act) {
        case Act::Tanh:
            fixedLayer<C, Act::Tanh>(layers[i], io[i], cond, cs, zi, zstride, frames);
            break;
        case Act::ReLU:
            fixedLayer<C, Act::ReLU>(layers[i], io[i], cond, cs, zi, zstride, frames);
            break;
        case Act::LeakyReLU:
            fixedLayer<C, Act::LeakyReLU>(layers[i], io[i], cond, cs, zi, zstride, frames);
            break;
        }
    }
    addHeads<C>(head, static_cast<std::ptrdiff_t>(hs), z, zstride, count, frames);
}

#undef MPC_UNROLL
#undef MPC_INLINE

// This form's table for the dispatcher (Kernels.cpp).
template <std::size_t... I>
constexpr ::nam::kernels::detail::Table makeTable(std::index_sequence<I...>) noexcept {
    using ::nam::kernels::kFixedChannels;
    return {&gemm,
            &addRows,
            &tanhRows,
            &sigmoidRows,
            &siluRows,
            &leakyReluRows,
            {&fixedLayers<kFixedChannels[I]>...}};
}
constexpr ::nam::kernels::detail::Table kTable =
    makeTable(std::make_index_sequence<std::size(::nam::kernels::kFixedChannels)>{});

} // namespace kernel_impl
