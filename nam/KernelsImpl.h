// The bodies of the dense kernels, compiled once per instruction set: by
// Kernels.cpp with the build's own flags and, on 32-bit ARM, by
// KernelsNeon.cpp with NEON enabled. Not a normal header: the including file
// puts it, together with nam/FastMath.h, inside a namespace of its own (of
// internal linkage for the NEON form), so that no inline function or
// template instantiation compiled for NEON can be merged by the linker into
// code that runs on a core without it. Everything here is allocation-free
// and noexcept.
//
// Expects <cstddef>, <cstring>, nam/Kernels.h and nam/FastMath.h (the
// latter inside the same enclosing namespace) to be included first.

namespace kernel_impl {

namespace fm = nam::fastmath;
using fm::VecF;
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

// A vector of floats at any float's address. GCC gives a vector type the
// aliasing of its elements, so, unlike a memcpy, a store through it is not
// taken to change pointers or counts held in memory.
typedef float VecFUnaligned __attribute__((vector_size(sizeof(VecF)), aligned(alignof(float))));
inline VecF load(const float* p) noexcept {
    return *reinterpret_cast<const VecFUnaligned*>(p);
}
inline void store(float* p, VecF v) noexcept {
    *reinterpret_cast<VecFUnaligned*>(p) = v;
}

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

void gemm(float* out, std::size_t outStride, int m, const MatOperand* terms, int numTerms, int frames,
          const float* bias, bool accumulate) noexcept {
    const std::size_t n = static_cast<std::size_t>(frames);
    std::size_t t = 0;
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

} // namespace kernel_impl
