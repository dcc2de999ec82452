// The tiles of the fixed-size layer kernels in AArch64 assembly. Included
// by KernelsImpl.h inside its namespace, on AArch64 only; not a normal
// header. GCC's code for the generic tiles adds a pointer update to every
// step and, with 24 accumulators and the inputs filling the register file,
// moves accumulators about; here the accumulators live in v8 - v31, the
// inputs in v0 - v6 (with C = 8, one load brings the weights of two steps),
// and every load advances its own pointer.
//
// The same operations as the generic tiles and as gemm, in the same order:
// products by lane, fused (FMLA, as GCC contracts them on AArch64; the
// first product of a sum is a plain FMUL, the value of 0 + product); a bias
// added as FMLA by a vector of ones (exactly the sum with the bias);
// LeakyReLU (slope in (0, 1]) as max(z, slope z), which equals the select
// of the general path for such slopes; ReLU as z where z > 0 else +0.
// Tanh stays with the caller, so the convolution then stores its argument.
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
// The frames pointer then advances by the register xs names (the next
// input row, or from a tap's last row to the next tap's first).

// 8 x 3: row r, vector v in v(8 + 3r + v); weights v3 (rows 0-3), v4.
#define A64_R3(op, a0, a1, a2, w, l) A64_FM(op, a0, 0, w, l) A64_FM(op, a1, 1, w, l) A64_FM(op, a2, 2, w, l)
#define A64_ROWS8X3(op, w0, w1)                                                                    \
    A64_R3(op, 8, 9, 10, w0, 0) A64_R3(op, 11, 12, 13, w0, 1)                                        \
    A64_R3(op, 14, 15, 16, w0, 2) A64_R3(op, 17, 18, 19, w0, 3)                                      \
    A64_R3(op, 20, 21, 22, w1, 0) A64_R3(op, 23, 24, 25, w1, 1)                                      \
    A64_R3(op, 26, 27, 28, w1, 2) A64_R3(op, 29, 30, 31, w1, 3)
#define A64_STEP8X3(op, x, xs, w)                                                                  \
    "ld1 {v0.4s, v1.4s, v2.4s}, [%[" x "]], %[" xs "]\n"                                             \
    "ld1 {v3.4s, v4.4s}, [%[" w "]], %[ws]\n" A64_ROWS8X3(op, 3, 4)
// Two steps (C = 8: the weights of the second follow those of the first),
// the weights of both in one load (v3 - v6); op is the first step's.
#define A64_PAIR8X3(op, x, xs, xs2, w)                                                             \
    "ld1 {v0.4s, v1.4s, v2.4s}, [%[" x "]], %[" xs "]\n"                                             \
    "ld1 {v3.4s, v4.4s, v5.4s, v6.4s}, [%[" w "]], #64\n" A64_ROWS8X3(op, 3, 4)                      \
    "ld1 {v0.4s, v1.4s, v2.4s}, [%[" x "]], %[" xs2 "]\n" A64_ROWS8X3("fmla", 5, 6)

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
#define A64_ROWS8X1(op, w0, w1)                                                                    \
    A64_FM(op, 8, 0, w0, 0) A64_FM(op, 9, 0, w0, 1) A64_FM(op, 10, 0, w0, 2) A64_FM(op, 11, 0, w0, 3) \
    A64_FM(op, 12, 0, w1, 0) A64_FM(op, 13, 0, w1, 1) A64_FM(op, 14, 0, w1, 2) A64_FM(op, 15, 0, w1, 3)
#define A64_STEP8X1(op, x, xs, w)                                                                  \
    "ld1 {v0.4s}, [%[" x "]], %[" xs "]\n"                                                           \
    "ld1 {v3.4s, v4.4s}, [%[" w "]], %[ws]\n" A64_ROWS8X1(op, 3, 4)
#define A64_PAIR8X1(op, x, xs, xs2, w)                                                             \
    "ld1 {v0.4s}, [%[" x "]], %[" xs "]\n"                                                           \
    "ld1 {v3.4s, v4.4s, v5.4s, v6.4s}, [%[" w "]], #64\n" A64_ROWS8X1(op, 3, 4)                      \
    "ld1 {v0.4s}, [%[" x "]], %[" xs2 "]\n" A64_ROWS8X1("fmla", 5, 6)

#define A64_REP2(s) s s
#define A64_REP3(s) s s s
#define A64_REP7(s) A64_REP3(s) A64_REP3(s) s
#define A64_REP14(s) A64_REP7(s) A64_REP7(s)

// The sums over the C input rows of one tap (or of the 1x1), by UNIT
// (a step or, C = 8, a pair of steps): its first step's operation is op,
// its last frames load advances by xsd (the convolution: to the next
// tap's first row).
#define A64_TAP3(UNIT, op) UNIT(op, "x", "xs", "w") UNIT("fmla", "x", "xs", "w") UNIT("fmla", "x", "xsd", "w")
#define A64_TAP8(UNIT, op)                                                                         \
    UNIT(op, "x", "xs", "xs", "w") A64_REP2(UNIT("fmla", "x", "xs", "xs", "w")) UNIT("fmla", "x", "xs", "xsd", "w")
#define A64_TAP16(UNIT, op) UNIT(op, "x", "xs", "w") A64_REP14(UNIT("fmla", "x", "xs", "w")) UNIT("fmla", "x", "xsd", "w")

// The convolution's sums: tap 0 (its first step multiplies), taps 1 ..
// taps - 1 (two per turn of the loop, an odd one first), then the
// condition rows (at least one) by single steps.
#define A64_CONV_SUMS(STEP, TAP, UNIT)                                                             \
    TAP(UNIT, "fmul")                                                                                \
    "subs %[k], %[taps], #1\n"                                                                       \
    "b.eq 2f\n"                                                                                      \
    "tbz %[k], #0, 1f\n"                                                                             \
    TAP(UNIT, "fmla")                                                                                \
    "subs %[k], %[k], #1\n"                                                                          \
    "b.eq 2f\n"                                                                                      \
    "1:\n"                                                                                           \
    TAP(UNIT, "fmla") TAP(UNIT, "fmla")                                                              \
    "subs %[k], %[k], #2\n"                                                                          \
    "b.ne 1b\n"                                                                                      \
    "2:\n"                                                                                           \
    STEP("fmla", "c", "cs", "wm")                                                                    \
    "subs %[m], %[m], #1\n"                                                                          \
    "b.ne 2b\n"

// --- the convolution's epilogue: bias (v0, v1, by the ones in v5), the
// activation (slope in v6, v7 a spare), z stored row by row (zs apart).
#define A64_EPI_START                                                                              \
    "ld1 {v0.4s, v1.4s}, [%[b]]\n"                                                                   \
    "fmov v5.4s, #1.0\n"                                                                             \
    "dup v6.4s, %w[s]\n"
#define A64_LEAKY(a) "fmul v7.4s, v" #a ".4s, v6.4s\n" "fmax v" #a ".4s, v" #a ".4s, v7.4s\n"
#define A64_RELU(a) "fcmgt v7.4s, v" #a ".4s, #0.0\n" "and v" #a ".16b, v" #a ".16b, v7.16b\n"
#define A64_KEEP(a)

#define A64_CONV_ROW3(ACT, a0, a1, a2, b, l)                                                       \
    A64_BIAS3(a0, a1, a2, b, l) ACT(a0) ACT(a1) ACT(a2)                                              \
    "st1 {v" #a0 ".4s, v" #a1 ".4s, v" #a2 ".4s}, [%[z]], %[zs]\n"
#define A64_CONV_EPI8X3(ACT)                                                                       \
    A64_EPI_START                                                                                    \
    A64_CONV_ROW3(ACT, 8, 9, 10, 0, 0) A64_CONV_ROW3(ACT, 11, 12, 13, 0, 1)                         \
    A64_CONV_ROW3(ACT, 14, 15, 16, 0, 2) A64_CONV_ROW3(ACT, 17, 18, 19, 0, 3)                       \
    A64_CONV_ROW3(ACT, 20, 21, 22, 1, 0) A64_CONV_ROW3(ACT, 23, 24, 25, 1, 1)                       \
    A64_CONV_ROW3(ACT, 26, 27, 28, 1, 2) A64_CONV_ROW3(ACT, 29, 30, 31, 1, 3)

// 3 x 8: each row in two stores, the second advancing by the stride less 64.
#define A64_CONV_ROW8(ACT, a0, a1, a2, a3, a4, a5, a6, a7, l)                                      \
    A64_BIAS8(a0, a1, a2, a3, a4, a5, a6, a7, l)                                                     \
    ACT(a0) ACT(a1) ACT(a2) ACT(a3) ACT(a4) ACT(a5) ACT(a6) ACT(a7)                                   \
    "st1 {v" #a0 ".4s, v" #a1 ".4s, v" #a2 ".4s, v" #a3 ".4s}, [%[z]], #64\n"                        \
    "st1 {v" #a4 ".4s, v" #a5 ".4s, v" #a6 ".4s, v" #a7 ".4s}, [%[z]], %[zs]\n"
#define A64_CONV_EPI3X8(ACT)                                                                       \
    A64_EPI_START                                                                                    \
    A64_CONV_ROW8(ACT, 8, 9, 10, 11, 12, 13, 14, 15, 0)                                              \
    A64_CONV_ROW8(ACT, 16, 17, 18, 19, 20, 21, 22, 23, 1)                                            \
    A64_CONV_ROW8(ACT, 24, 25, 26, 27, 28, 29, 30, 31, 2)

#define A64_CONV_ROW1(ACT, a, b, l) A64_FM("fmla", a, 5, b, l) ACT(a) "st1 {v" #a ".4s}, [%[z]], %[zs]\n"
#define A64_CONV_EPI8X1(ACT)                                                                       \
    A64_EPI_START                                                                                    \
    A64_CONV_ROW1(ACT, 8, 0, 0) A64_CONV_ROW1(ACT, 9, 0, 1)                                          \
    A64_CONV_ROW1(ACT, 10, 0, 2) A64_CONV_ROW1(ACT, 11, 0, 3)                                        \
    A64_CONV_ROW1(ACT, 12, 1, 0) A64_CONV_ROW1(ACT, 13, 1, 1)                                        \
    A64_CONV_ROW1(ACT, 14, 1, 2) A64_CONV_ROW1(ACT, 15, 1, 3)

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
                 : [x] "+r"(x), [w] "+r"(w), [c] "+r"(cond), [wm] "+r"(wm), [m] "+r"(m), [z] "+r"(z), \
                   [k] "=&r"(k)                                                                      \
                 : [xs] "r"(xsb), [xsd] "r"(xsdb), [taps] "r"(taps), [ws] "r"(wsb), [cs] "r"(csb),   \
                   [b] "r"(bias), [s] "r"(slopeBits), [zs] "r"(zsb)                                   \
                 : A64_CLOBBERS)
#define A64_MIX_ASM(text)                                                                          \
    asm volatile(text                                                                                \
                 : [x] "+r"(x), [w] "+r"(w), [u] "+r"(u), [y] "+r"(y)                                \
                 : [xs] "r"(xsb), [xsd] "r"(xsb), [ws] "r"(wsb), [b] "r"(bias), [us] "r"(usb),       \
                   [ys] "r"(ysb)                                                                     \
                 : A64_CLOBBERS)
// clang-format on

// The tiles this file has.
template <int R, int V> constexpr bool kA64Tile = (R == 8 && (V == 3 || V == 1)) || (R == 3 && V == 8);

// Rows o .. o + R - 1 of the convolution for the frames from t: z, the
// activation's output (its argument for Tanh), into those rows of z (zs
// floats apart).
template <int C, int R, int V, ::nam::kernels::FixedLayer::Act A>
requires(kA64Tile<R, V>) MPC_INLINE void a64Conv(const FixedArgs& f, int o, std::ptrdiff_t t, float* z,
                                                 std::ptrdiff_t zs, float slope) noexcept {
    using Act = ::nam::kernels::FixedLayer::Act;
    // Bytes that a load of the frames advances by itself (the 3 x 8 tile
    // loads them in two halves; the rest of the stride goes in a register).
    constexpr std::ptrdiff_t kLoaded = R == 3 ? 64 : 0;
    const float* x = f.in + t - f.dilation * (f.taps - 1);
    const float* w = f.conv + o;
    const float* cond = f.cond + t;
    const float* wm = f.mixin + o;
    const float* bias = f.convBias + o;
    z += o * zs + t;
    std::ptrdiff_t m = f.condRows;
    // xsd: from a tap's last input row to the next tap's first.
    const std::ptrdiff_t taps = f.taps, xsb = f.is * 4 - kLoaded, xsdb = xsb + (f.dilation - C * f.is) * 4,
                         wsb = std::ptrdiff_t{kPadded<C>} * 4, csb = f.cs * 4 - kLoaded,
                         zsb = zs * 4 - kLoaded;
    const std::uint32_t slopeBits = std::bit_cast<std::uint32_t>(slope);
    std::ptrdiff_t k;
#define A64_CONV(STEP, TAP, UNIT, EPI)                                                                       \
    do {                                                                                                     \
        if constexpr (A == Act::Tanh)                                                                        \
            A64_CONV_ASM(A64_CONV_SUMS(STEP, TAP, UNIT) EPI(A64_KEEP));                                      \
        else if constexpr (A == Act::ReLU)                                                                   \
            A64_CONV_ASM(A64_CONV_SUMS(STEP, TAP, UNIT) EPI(A64_RELU));                                      \
        else                                                                                                 \
            A64_CONV_ASM(A64_CONV_SUMS(STEP, TAP, UNIT) EPI(A64_LEAKY));                                     \
    } while (false)
    if constexpr (R == 3) {
        static_assert(C == 3);
        A64_CONV(A64_STEP3X8, A64_TAP3, A64_STEP3X8, A64_CONV_EPI3X8);
    } else if constexpr (V == 3) {
        if constexpr (C == 8)
            A64_CONV(A64_STEP8X3, A64_TAP8, A64_PAIR8X3, A64_CONV_EPI8X3);
        else
            A64_CONV(A64_STEP8X3, A64_TAP16, A64_STEP8X3, A64_CONV_EPI8X3);
    } else {
        if constexpr (C == 8)
            A64_CONV(A64_STEP8X1, A64_TAP8, A64_PAIR8X1, A64_CONV_EPI8X1);
        else
            A64_CONV(A64_STEP8X1, A64_TAP16, A64_STEP8X1, A64_CONV_EPI8X1);
    }
#undef A64_CONV
}

// Rows o .. o + R - 1 of the 1x1 for the frames from t: out = in + (w1x1 z +
// bias1x1), z from the C rows of z (zs floats apart).
template <int C, int R, int V>
requires(kA64Tile<R, V>) MPC_INLINE void a64Mix(const FixedArgs& f, int o, std::ptrdiff_t t, const float* z,
                                                std::ptrdiff_t zs, float* out, std::ptrdiff_t os) noexcept {
    constexpr std::ptrdiff_t kLoaded = R == 3 ? 64 : 0;
    const float* x = z + t;
    const float* w = f.w1x1 + o;
    const float* bias = f.bias1x1 + o;
    const float* u = f.in + o * f.is + t;
    float* y = out + o * os + t;
    const std::ptrdiff_t xsb = zs * 4 - kLoaded, wsb = std::ptrdiff_t{kPadded<C>} * 4,
                         usb = f.is * 4 - kLoaded, ysb = os * 4 - kLoaded;
    if constexpr (R == 3)
        A64_MIX_ASM(A64_TAP3(A64_STEP3X8, "fmul") A64_MIX_EPI3X8);
    else if constexpr (V == 3 && C == 8)
        A64_MIX_ASM(A64_TAP8(A64_PAIR8X3, "fmul") A64_MIX_EPI8X3);
    else if constexpr (V == 3)
        A64_MIX_ASM(A64_TAP16(A64_STEP8X3, "fmul") A64_MIX_EPI8X3);
    else if constexpr (C == 8)
        A64_MIX_ASM(A64_TAP8(A64_PAIR8X1, "fmul") A64_MIX_EPI8X1);
    else
        A64_MIX_ASM(A64_TAP16(A64_STEP8X1, "fmul") A64_MIX_EPI8X1);
}

// h[t] += z[t], then z[layer + t], ... (count >= 1 terms) for 16 vectors
// of frames: the sums in v0 - v15, each term loaded in four.
MPC_INLINE void a64AddHeads(float* h, const float* z, std::ptrdiff_t layer, int count) noexcept {
    // clang-format off
    const std::ptrdiff_t next = layer * 4 - 192;
    std::ptrdiff_t left = count;
    float* p = h;
    asm volatile(
        "ld1 {v0.4s, v1.4s, v2.4s, v3.4s}, [%[p]], #64\n"
        "ld1 {v4.4s, v5.4s, v6.4s, v7.4s}, [%[p]], #64\n"
        "ld1 {v8.4s, v9.4s, v10.4s, v11.4s}, [%[p]], #64\n"
        "ld1 {v12.4s, v13.4s, v14.4s, v15.4s}, [%[p]]\n"
        "1:\n"
        "ld1 {v16.4s, v17.4s, v18.4s, v19.4s}, [%[z]], #64\n"
        "ld1 {v20.4s, v21.4s, v22.4s, v23.4s}, [%[z]], #64\n"
        "ld1 {v24.4s, v25.4s, v26.4s, v27.4s}, [%[z]], #64\n"
        "ld1 {v28.4s, v29.4s, v30.4s, v31.4s}, [%[z]], %[next]\n"
        A64_ADD(0, 16) A64_ADD(1, 17) A64_ADD(2, 18) A64_ADD(3, 19)
        A64_ADD(4, 20) A64_ADD(5, 21) A64_ADD(6, 22) A64_ADD(7, 23)
        A64_ADD(8, 24) A64_ADD(9, 25) A64_ADD(10, 26) A64_ADD(11, 27)
        A64_ADD(12, 28) A64_ADD(13, 29) A64_ADD(14, 30) A64_ADD(15, 31)
        "subs %[left], %[left], #1\n"
        "b.ne 1b\n"
        "st1 {v0.4s, v1.4s, v2.4s, v3.4s}, [%[h]], #64\n"
        "st1 {v4.4s, v5.4s, v6.4s, v7.4s}, [%[h]], #64\n"
        "st1 {v8.4s, v9.4s, v10.4s, v11.4s}, [%[h]], #64\n"
        "st1 {v12.4s, v13.4s, v14.4s, v15.4s}, [%[h]]\n"
        : [p] "+r"(p), [z] "+r"(z), [h] "+r"(h), [left] "+r"(left)
        : [next] "r"(next)
        : A64_CLOBBERS);
    // clang-format on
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
#undef A64_CONV_EPI3X8
#undef A64_CONV_ROW8
#undef A64_CONV_EPI8X3
#undef A64_CONV_ROW3
#undef A64_KEEP
#undef A64_RELU
#undef A64_LEAKY
#undef A64_EPI_START
#undef A64_CONV_SUMS
#undef A64_TAP16
#undef A64_TAP8
#undef A64_TAP3
#undef A64_REP14
#undef A64_REP7
#undef A64_REP3
#undef A64_REP2
#undef A64_PAIR8X1
#undef A64_STEP8X1
#undef A64_ROWS8X1
#undef A64_STEP3X8
#undef A64_R4
#undef A64_PAIR8X3
#undef A64_STEP8X3
#undef A64_ROWS8X3
#undef A64_R3
#undef A64_BIAS8
#undef A64_BIAS3
#undef A64_ADD
#undef A64_FM
