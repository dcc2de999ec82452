// The LSTM's per-sample loop (nam/Lstm.h), compiled once per instruction
// set like the dense kernels (nam/Kernels.h): the build's own form and, on
// 32-bit ARM, a NEON form, used exactly when the dense kernels use theirs.
// Both give the same samples. Everything here is allocation-free; the
// model's arrays are laid out by nam/Lstm.cpp.
#pragma once

namespace nam::kernels {

// One layer. Gate rows in the file's order i, f, g, o, each gate padded with
// zero rows to `padded` rows (a multiple of the vector width both forms
// share); `inputs + hidden` columns of 4 * padded weights, stored one column
// after another.
struct LstmLayer {
    const float* w;
    const float* b; // 4 * padded
    float* h;       // padded; the lanes past `hidden` feed nothing
    float* c;       // padded
    int inputs;
};

struct LstmNet {
    const LstmLayer* layers;
    int numLayers; // >= 1
    int hidden, padded;
    int numOut;
    const float* headW; // numOut x hidden, row-major
    const float* headB; // numOut
    float* z;           // scratch: 4 * padded
};

// Runs `frames` samples: in[layers[0].inputs][frames] to
// out[numOut][frames], carrying h and c over to the next call.
using LstmRun = void (*)(const LstmNet& net, const float* const* in, float* const* out, int frames) noexcept;

// Single-layer, single-input, single-output nets with up to this many hidden
// units have a kernel of their own size, with the state and weights held in
// registers across the samples.
inline constexpr int kLstmFixedMax = 8;

// Index [fast]: the format's rational tanh and sigmoid instead of the
// accurate ones.
struct LstmTable {
    LstmRun general[2];
    LstmRun fixed[kLstmFixedMax][2]; // [hidden - 1][fast]
};

namespace detail {
#if defined(MPC_NAM_NEON_DISPATCH)
// The set compiled with -mfpu=neon (LstmNeon.cpp); calling through it needs
// a core with NEON.
extern const LstmTable kLstmNeonTable;
#endif
} // namespace detail

} // namespace nam::kernels
