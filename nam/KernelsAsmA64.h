// The tiles of the fixed-size layer kernels in AArch64 assembly. Included
// by KernelsImpl.h inside its namespace, on AArch64 only; not a normal
// header. GCC's code for the generic tiles adds a pointer update to every
// step and, with 24 accumulators and the inputs filling the register file,
// moves accumulators about; here the accumulators live in v8 - v31, the
// inputs in v0 - v4, and every load advances its own pointer.
//
// The same operations as the generic tiles and as gemm, in the same order:
// products by lane, fused (FMLA, as GCC contracts them on AArch64; the
// first product of a sum is a plain FMUL, the value of 0 + product); a bias
// added as FMLA by a vector of ones (exactly the sum with the bias);
// LeakyReLU (slope in (0, 1]) as max(z, slope z), which equals the select
// of the general path for such slopes; ReLU as z where z > 0 else +0.
// Tanh stays with the caller, so the convolution then stores its argument
// and leaves the head alone.
//
// Three tiles: 8 rows by 3 vectors of frames (C = 8 and 16), 3 rows by 8
// vectors (C = 3), and 8 rows by 1 vector for the frames after the last
// whole 8 x 3 block.

// clang-format off
#define A64_FM(op, a, x, w, l) op " v" #a ".4s, v" #x ".4s, v" #w ".s[" #l "]\n"
#define A64_ADD(t, a) "fadd v" #t ".4s, v" #t ".4s, v" #a ".4s\n"
// + the bias, lane l of v(b), by the ones in v5.
#define A64_BIAS3(a0, a1, a2, b, l) A64_FM("fmla", a0, 5, b, l) A64_FM("fmla", a1, 5, b, l) A64_FM("fmla", a2, 5, b, l)
#define A64_BIAS8(a0, a1, a2, a3, a4, a5, a6, a7, l)                                               \
    A64_BIAS3(a0, a1, a2, 0, l) A64_BIAS3(a3, a4, a5, 0, l) A64_FM("fmla", a6, 5, 0, l) A64_FM("fmla", a7, 5, 0, l)

// --- one step of the sums: the frames of one input row by the weights of
// the tile's rows; row r, vector v in the accumulator given by the tile.

// 8 x 3: row r, vector v in v(8 + 3r + v); weights v3 (rows 0-3), v4.
#define A64_R3(op, a0, a1, a2, w, l) A64_FM(op, a0, 0, w, l) A64_FM(op, a1, 1, w, l) A64_FM(op, a2, 2, w, l)
#define A64_STEP8X3(op, x, xs, w)                                                                  \
    "ld1 {v0.4s, v1.4s, v2.4s}, [%[" x "]], %[" xs "]\n"                                             \
    "ld1 {v3.4s, v4.4s}, [%[" w "]], %[ws]\n"                                                        \
    A64_R3(op, 8, 9, 10, 3, 0) A64_R3(op, 11, 12, 13, 3, 1)                                          \
    A64_R3(op, 14, 15, 16, 3, 2) A64_R3(op, 17, 18, 19, 3, 3)                                        \
    A64_R3(op, 20, 21, 22, 4, 0) A64_R3(op, 23, 24, 25, 4, 1)                                        \
    A64_R3(op, 26, 27, 28, 4, 2) A64_R3(op, 29, 30, 31, 4, 3)

// 3 x 8: row r, vector v in v(8 + 8r + v); weights v4; the frames four
// vectors at a time, the second load advancing by the stride less 64.
#define A64_R4(op, a0, a1, a2, a3, l)                                                              \
    A64_FM(op, a0, 0, 4, l) A64_FM(op, a1, 1, 4, l) A64_FM(op, a2, 2, 4, l) A64_FM(op, a3, 3, 4, l)
#define A64_STEP3X8(op, x, xs, w)                                                                  \
    "ld1 {v0.4s, v1.4s, v2.4s, v3.4s}, [%[" x "]], #64\n"                                            \
    "ld1 {v4.4s}, [%[" w "]], %[ws]\n"                                                               \
    A64_R4(op, 8, 9, 10, 11, 0) A64_R4(op, 16, 17, 18, 19, 1) A64_R4(op, 24, 25, 26, 27, 2)          \
    "ld1 {v0.4s, v1.4s, v2.4s, v3.4s}, [%[" x "]], %[" xs "]\n"                                      \
    A64_R4(op, 12, 13, 14, 15, 0) A64_R4(op, 20, 21, 22, 23, 1) A64_R4(op, 28, 29, 30, 31, 2)

// 8 x 1: row r in v(8 + r).
#define A64_STEP8X1(op, x, xs, w)                                                                  \
    "ld1 {v0.4s}, [%[" x "]], %[" xs "]\n"                                                           \
    "ld1 {v3.4s, v4.4s}, [%[" w "]], %[ws]\n"                                                        \
    A64_FM(op, 8, 0, 3, 0) A64_FM(op, 9, 0, 3, 1) A64_FM(op, 10, 0, 3, 2) A64_FM(op, 11, 0, 3, 3)    \
    A64_FM(op, 12, 0, 4, 0) A64_FM(op, 13, 0, 4, 1) A64_FM(op, 14, 0, 4, 2) A64_FM(op, 15, 0, 4, 3)

#define A64_REP2(s) s s
#define A64_REP3(s) s s s
#define A64_REP7(s) A64_REP3(s) A64_REP3(s) s
#define A64_REP8(s) A64_REP7(s) s
#define A64_REP15(s) A64_REP7(s) A64_REP8(s)
#define A64_REP16(s) A64_REP8(s) A64_REP8(s)

// The convolution's sums: tap 0 (its first step multiplies), taps 1 ..
// taps - 1, then the condition rows. After a tap's C steps the frames
// pointer has moved C rows on; xd takes it to the next tap's first row.
#define A64_CONV_SUMS(STEP, first, rest)                                                           \
    STEP("fmul", "x", "xs", "w") first(STEP("fmla", "x", "xs", "w"))                                 \
    "subs %[k], %[taps], #1\n"                                                                       \
    "b.eq 2f\n"                                                                                      \
    "1:\n"                                                                                           \
    "add %[x], %[x], %[xd]\n"                                                                        \
    rest(STEP("fmla", "x", "xs", "w"))                                                               \
    "subs %[k], %[k], #1\n"                                                                          \
    "b.ne 1b\n"                                                                                      \
    "2:\n"                                                                                           \
    "cbz %[m], 4f\n"                                                                                 \
    "3:\n"                                                                                           \
    STEP("fmla", "c", "cs", "wm")                                                                    \
    "subs %[m], %[m], #1\n"                                                                          \
    "b.ne 3b\n"                                                                                      \
    "4:\n"

// --- the convolution's epilogue: bias (v0, v1, by the ones in v5), the
// activation (slope in v6, v7 a spare), the head's sum, z stored row by row.
#define A64_EPI_START                                                                              \
    "ld1 {v0.4s, v1.4s}, [%[b]]\n"                                                                   \
    "fmov v5.4s, #1.0\n"                                                                             \
    "dup v6.4s, %w[s]\n"
#define A64_LEAKY(a) "fmul v7.4s, v" #a ".4s, v6.4s\n" "fmax v" #a ".4s, v" #a ".4s, v7.4s\n"
#define A64_RELU(a) "fcmgt v7.4s, v" #a ".4s, #0.0\n" "and v" #a ".16b, v" #a ".16b, v7.16b\n"
#define A64_KEEP(a)

#define A64_HEAD3(a0, a1, a2)                                                                      \
    "ld1 {v2.4s, v3.4s, v4.4s}, [%[h]]\n" A64_ADD(2, a0) A64_ADD(3, a1) A64_ADD(4, a2)              \
    "st1 {v2.4s, v3.4s, v4.4s}, [%[h]], %[hs]\n"
#define A64_NOHEAD3(a0, a1, a2)
#define A64_CONV_ROW3(ACT, HEAD, a0, a1, a2, b, l)                                                 \
    A64_BIAS3(a0, a1, a2, b, l) ACT(a0) ACT(a1) ACT(a2) HEAD(a0, a1, a2)                             \
    "st1 {v" #a0 ".4s, v" #a1 ".4s, v" #a2 ".4s}, [%[z]], #48\n"
#define A64_CONV_EPI8X3(ACT, HEAD)                                                                 \
    A64_EPI_START                                                                                    \
    A64_CONV_ROW3(ACT, HEAD, 8, 9, 10, 0, 0) A64_CONV_ROW3(ACT, HEAD, 11, 12, 13, 0, 1)             \
    A64_CONV_ROW3(ACT, HEAD, 14, 15, 16, 0, 2) A64_CONV_ROW3(ACT, HEAD, 17, 18, 19, 0, 3)           \
    A64_CONV_ROW3(ACT, HEAD, 20, 21, 22, 1, 0) A64_CONV_ROW3(ACT, HEAD, 23, 24, 25, 1, 1)           \
    A64_CONV_ROW3(ACT, HEAD, 26, 27, 28, 1, 2) A64_CONV_ROW3(ACT, HEAD, 29, 30, 31, 1, 3)

// 3 x 8: the head in two halves, the second load's advance the stride less 64.
#define A64_HEAD8(a0, a1, a2, a3, a4, a5, a6, a7)                                                  \
    "ld1 {v1.4s, v2.4s, v3.4s, v4.4s}, [%[h]]\n"                                                     \
    A64_ADD(1, a0) A64_ADD(2, a1) A64_ADD(3, a2) A64_ADD(4, a3)                                      \
    "st1 {v1.4s, v2.4s, v3.4s, v4.4s}, [%[h]], #64\n"                                                \
    "ld1 {v1.4s, v2.4s, v3.4s, v4.4s}, [%[h]]\n"                                                     \
    A64_ADD(1, a4) A64_ADD(2, a5) A64_ADD(3, a6) A64_ADD(4, a7)                                      \
    "st1 {v1.4s, v2.4s, v3.4s, v4.4s}, [%[h]], %[hs]\n"
#define A64_NOHEAD8(a0, a1, a2, a3, a4, a5, a6, a7)
#define A64_CONV_ROW8(ACT, HEAD, a0, a1, a2, a3, a4, a5, a6, a7, l)                                \
    A64_BIAS8(a0, a1, a2, a3, a4, a5, a6, a7, l)                                                     \
    ACT(a0) ACT(a1) ACT(a2) ACT(a3) ACT(a4) ACT(a5) ACT(a6) ACT(a7)                                   \
    HEAD(a0, a1, a2, a3, a4, a5, a6, a7)                                                             \
    "st1 {v" #a0 ".4s, v" #a1 ".4s, v" #a2 ".4s, v" #a3 ".4s}, [%[z]], #64\n"                        \
    "st1 {v" #a4 ".4s, v" #a5 ".4s, v" #a6 ".4s, v" #a7 ".4s}, [%[z]], #64\n"
#define A64_CONV_EPI3X8(ACT, HEAD)                                                                 \
    A64_EPI_START                                                                                    \
    A64_CONV_ROW8(ACT, HEAD, 8, 9, 10, 11, 12, 13, 14, 15, 0)                                        \
    A64_CONV_ROW8(ACT, HEAD, 16, 17, 18, 19, 20, 21, 22, 23, 1)                                      \
    A64_CONV_ROW8(ACT, HEAD, 24, 25, 26, 27, 28, 29, 30, 31, 2)

#define A64_HEAD1(a) "ld1 {v2.4s}, [%[h]]\n" A64_ADD(2, a) "st1 {v2.4s}, [%[h]], %[hs]\n"
#define A64_NOHEAD1(a)
#define A64_CONV_ROW1(ACT, HEAD, a, b, l)                                                          \
    A64_FM("fmla", a, 5, b, l) ACT(a) HEAD(a) "st1 {v" #a ".4s}, [%[z]], #16\n"
#define A64_CONV_EPI8X1(ACT, HEAD)                                                                 \
    A64_EPI_START                                                                                    \
    A64_CONV_ROW1(ACT, HEAD, 8, 0, 0) A64_CONV_ROW1(ACT, HEAD, 9, 0, 1)                              \
    A64_CONV_ROW1(ACT, HEAD, 10, 0, 2) A64_CONV_ROW1(ACT, HEAD, 11, 0, 3)                            \
    A64_CONV_ROW1(ACT, HEAD, 12, 1, 0) A64_CONV_ROW1(ACT, HEAD, 13, 1, 1)                            \
    A64_CONV_ROW1(ACT, HEAD, 14, 1, 2) A64_CONV_ROW1(ACT, HEAD, 15, 1, 3)

// --- the 1x1: sums over the C rows of z (the tile's first step
// multiplies), then out = in + (sum + bias), row by row.
#define A64_MIX_ROW3(a0, a1, a2, b, l)                                                             \
    A64_BIAS3(a0, a1, a2, b, l)                                                                      \
    "ld1 {v2.4s, v3.4s, v4.4s}, [%[u]], %[us]\n" A64_ADD(2, a0) A64_ADD(3, a1) A64_ADD(4, a2)       \
    "st1 {v2.4s, v3.4s, v4.4s}, [%[y]], %[ys]\n"
#define A64_MIX_EPI8X3                                                                             \
    "ld1 {v0.4s, v1.4s}, [%[b]]\n"                                                                   \
    "fmov v5.4s, #1.0\n"                                                                             \
    A64_MIX_ROW3(8, 9, 10, 0, 0) A64_MIX_ROW3(11, 12, 13, 0, 1)                                      \
    A64_MIX_ROW3(14, 15, 16, 0, 2) A64_MIX_ROW3(17, 18, 19, 0, 3)                                    \
    A64_MIX_ROW3(20, 21, 22, 1, 0) A64_MIX_ROW3(23, 24, 25, 1, 1)                                    \
    A64_MIX_ROW3(26, 27, 28, 1, 2) A64_MIX_ROW3(29, 30, 31, 1, 3)
#define A64_MIX_ROW8(a0, a1, a2, a3, a4, a5, a6, a7, l)                                            \
    A64_BIAS8(a0, a1, a2, a3, a4, a5, a6, a7, l)                                                     \
    "ld1 {v1.4s, v2.4s, v3.4s, v4.4s}, [%[u]], #64\n"                                                \
    A64_ADD(1, a0) A64_ADD(2, a1) A64_ADD(3, a2) A64_ADD(4, a3)                                      \
    "st1 {v1.4s, v2.4s, v3.4s, v4.4s}, [%[y]], #64\n"                                                \
    "ld1 {v1.4s, v2.4s, v3.4s, v4.4s}, [%[u]], %[us]\n"                                              \
    A64_ADD(1, a4) A64_ADD(2, a5) A64_ADD(3, a6) A64_ADD(4, a7)                                      \
    "st1 {v1.4s, v2.4s, v3.4s, v4.4s}, [%[y]], %[ys]\n"
#define A64_MIX_EPI3X8                                                                             \
    "ld1 {v0.4s}, [%[b]]\n"                                                                          \
    "fmov v5.4s, #1.0\n"                                                                             \
    A64_MIX_ROW8(8, 9, 10, 11, 12, 13, 14, 15, 0)                                                    \
    A64_MIX_ROW8(16, 17, 18, 19, 20, 21, 22, 23, 1)                                                  \
    A64_MIX_ROW8(24, 25, 26, 27, 28, 29, 30, 31, 2)
#define A64_MIX_ROW1(a, b, l)                                                                      \
    A64_FM("fmla", a, 5, b, l) "ld1 {v2.4s}, [%[u]], %[us]\n" A64_ADD(2, a) "st1 {v2.4s}, [%[y]], %[ys]\n"
#define A64_MIX_EPI8X1                                                                             \
    "ld1 {v0.4s, v1.4s}, [%[b]]\n"                                                                   \
    "fmov v5.4s, #1.0\n"                                                                             \
    A64_MIX_ROW1(8, 0, 0) A64_MIX_ROW1(9, 0, 1) A64_MIX_ROW1(10, 0, 2) A64_MIX_ROW1(11, 0, 3)        \
    A64_MIX_ROW1(12, 1, 0) A64_MIX_ROW1(13, 1, 1) A64_MIX_ROW1(14, 1, 2) A64_MIX_ROW1(15, 1, 3)

#define A64_CLOBBERS                                                                               \
    "v0", "v1", "v2", "v3", "v4", "v5", "v6", "v7", "v8", "v9", "v10", "v11", "v12", "v13", "v14",   \
    "v15", "v16", "v17", "v18", "v19", "v20", "v21", "v22", "v23", "v24", "v25", "v26", "v27",       \
    "v28", "v29", "v30", "v31", "cc", "memory"

#define A64_CONV_ASM(text)                                                                         \
    asm volatile(text                                                                                \
                 : [x] "+r"(x), [w] "+r"(w), [c] "+r"(cond), [wm] "+r"(wm), [m] "+r"(m),             \
                   [z] "+r"(zt), [h] "+r"(head), [k] "=&r"(k)                                        \
                 : [xs] "r"(xsb), [xd] "r"(xdb), [taps] "r"(taps), [ws] "r"(wsb), [cs] "r"(csb),     \
                   [b] "r"(bias), [s] "r"(slopeBits), [hs] "r"(hsb)                                      \
                 : A64_CLOBBERS)
#define A64_MIX_ASM(text)                                                                          \
    asm volatile(text                                                                                \
                 : [x] "+r"(x), [w] "+r"(w), [u] "+r"(u), [y] "+r"(y)                                \
                 : [xs] "r"(xsb), [ws] "r"(wsb), [b] "r"(bias), [us] "r"(usb), [ys] "r"(ysb)         \
                 : A64_CLOBBERS)
// clang-format on

// The tiles this file has.
template <int R, int V> constexpr bool kA64Tile = (R == 8 && (V == 3 || V == 1)) || (R == 3 && V == 8);

// Rows o .. o + R - 1 of the convolution for the frames from t: z into zt
// (rows of V vectors, from row o), activated and summed into the head unless
// the activation is Tanh.
template <int C, int R, int V, ::nam::kernels::FixedLayer::Act A>
requires(kA64Tile<R, V>) MPC_INLINE void a64Conv(const FixedArgs& f, int o, std::ptrdiff_t t, float* zt,
                                                 float slope, float* head, std::ptrdiff_t hs) noexcept {
    using Act = ::nam::kernels::FixedLayer::Act;
    // Bytes that a load of the frames advances by itself (the 3 x 8 tile
    // loads them in two halves; the rest of the stride goes in a register).
    constexpr std::ptrdiff_t kLoaded = R == 3 ? 64 : 0;
    const float* x = f.in + t - f.dilation * (f.taps - 1);
    const float* w = f.conv + o;
    const float* cond = f.cond + t;
    const float* wm = f.mixin + o;
    const float* bias = f.convBias + o;
    head += o * hs + t;
    std::ptrdiff_t m = f.condRows;
    const std::ptrdiff_t taps = f.taps, xsb = f.is * 4 - kLoaded, xdb = (f.dilation - C * f.is) * 4,
                         wsb = std::ptrdiff_t{kPadded<C>} * 4, csb = f.cs * 4 - kLoaded,
                         hsb = hs * 4 - kLoaded;
    const std::uint32_t slopeBits = std::bit_cast<std::uint32_t>(slope);
    std::ptrdiff_t k;
#define A64_CONV(STEP, EPI, first, rest, HEAD, NOHEAD)                                                       \
    do {                                                                                                     \
        if constexpr (A == Act::Tanh)                                                                        \
            A64_CONV_ASM(A64_CONV_SUMS(STEP, first, rest) EPI(A64_KEEP, NOHEAD));                            \
        else if constexpr (A == Act::ReLU)                                                                   \
            A64_CONV_ASM(A64_CONV_SUMS(STEP, first, rest) EPI(A64_RELU, HEAD));                              \
        else                                                                                                 \
            A64_CONV_ASM(A64_CONV_SUMS(STEP, first, rest) EPI(A64_LEAKY, HEAD));                             \
    } while (false)
    if constexpr (R == 3) {
        static_assert(C == 3);
        A64_CONV(A64_STEP3X8, A64_CONV_EPI3X8, A64_REP2, A64_REP3, A64_HEAD8, A64_NOHEAD8);
    } else if constexpr (V == 3) {
        if constexpr (C == 8)
            A64_CONV(A64_STEP8X3, A64_CONV_EPI8X3, A64_REP7, A64_REP8, A64_HEAD3, A64_NOHEAD3);
        else
            A64_CONV(A64_STEP8X3, A64_CONV_EPI8X3, A64_REP15, A64_REP16, A64_HEAD3, A64_NOHEAD3);
    } else {
        if constexpr (C == 8)
            A64_CONV(A64_STEP8X1, A64_CONV_EPI8X1, A64_REP7, A64_REP8, A64_HEAD1, A64_NOHEAD1);
        else
            A64_CONV(A64_STEP8X1, A64_CONV_EPI8X1, A64_REP15, A64_REP16, A64_HEAD1, A64_NOHEAD1);
    }
#undef A64_CONV
}

// Rows o .. o + R - 1 of the 1x1 for the frames from t: out = in + (w1x1 z +
// bias1x1), z from zt (all C rows).
template <int C, int R, int V>
requires(kA64Tile<R, V>) MPC_INLINE void a64Mix(const FixedArgs& f, int o, std::ptrdiff_t t, const float* zt,
                                                float* out, std::ptrdiff_t os) noexcept {
    constexpr std::ptrdiff_t kLoaded = R == 3 ? 64 : 0;
    const float* x = zt;
    const float* w = f.w1x1 + o;
    const float* bias = f.bias1x1 + o;
    const float* u = f.in + o * f.is + t;
    float* y = out + o * os + t;
    const std::ptrdiff_t xsb = V * 16 - kLoaded, wsb = std::ptrdiff_t{kPadded<C>} * 4,
                         usb = f.is * 4 - kLoaded, ysb = os * 4 - kLoaded;
    if constexpr (R == 3)
        A64_MIX_ASM(A64_STEP3X8("fmul", "x", "xs", "w") A64_REP2(A64_STEP3X8("fmla", "x", "xs", "w"))
                        A64_MIX_EPI3X8);
    else if constexpr (V == 3 && C == 8)
        A64_MIX_ASM(A64_STEP8X3("fmul", "x", "xs", "w") A64_REP7(A64_STEP8X3("fmla", "x", "xs", "w"))
                        A64_MIX_EPI8X3);
    else if constexpr (V == 3)
        A64_MIX_ASM(A64_STEP8X3("fmul", "x", "xs", "w") A64_REP15(A64_STEP8X3("fmla", "x", "xs", "w"))
                        A64_MIX_EPI8X3);
    else if constexpr (C == 8)
        A64_MIX_ASM(A64_STEP8X1("fmul", "x", "xs", "w") A64_REP7(A64_STEP8X1("fmla", "x", "xs", "w"))
                        A64_MIX_EPI8X1);
    else
        A64_MIX_ASM(A64_STEP8X1("fmul", "x", "xs", "w") A64_REP15(A64_STEP8X1("fmla", "x", "xs", "w"))
                        A64_MIX_EPI8X1);
}

#undef A64_MIX_ASM
#undef A64_CONV_ASM
#undef A64_CLOBBERS
#undef A64_MIX_EPI8X1
#undef A64_MIX_ROW1
#undef A64_MIX_EPI3X8
#undef A64_MIX_ROW8
#undef A64_MIX_EPI8X3
#undef A64_MIX_ROW3
#undef A64_CONV_EPI8X1
#undef A64_CONV_ROW1
#undef A64_NOHEAD1
#undef A64_HEAD1
#undef A64_CONV_EPI3X8
#undef A64_CONV_ROW8
#undef A64_NOHEAD8
#undef A64_HEAD8
#undef A64_CONV_EPI8X3
#undef A64_CONV_ROW3
#undef A64_NOHEAD3
#undef A64_HEAD3
#undef A64_KEEP
#undef A64_RELU
#undef A64_LEAKY
#undef A64_EPI_START
#undef A64_CONV_SUMS
#undef A64_REP16
#undef A64_REP15
#undef A64_REP8
#undef A64_REP7
#undef A64_REP3
#undef A64_REP2
#undef A64_STEP8X1
#undef A64_STEP3X8
#undef A64_R4
#undef A64_STEP8X3
#undef A64_R3
#undef A64_BIAS8
#undef A64_BIAS3
#undef A64_ADD
#undef A64_FM
