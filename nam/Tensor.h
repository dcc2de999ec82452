// Weight tensors: the shape of one tensor of the flat weight array (as the
// file stores it), and its dense form for the kernels. Loading thread only.
#pragma once

#include <cstdint>
#include <vector>

namespace nam {

// A (grouped) convolution's weights in file order: W[o][j][k] for
// o < rows, j < cols / groups, k < taps, then `rows` biases if present.
struct TensorShape {
    int rows = 0;
    int cols = 0;
    int taps = 1;
    int groups = 1;
    bool bias = false;
    std::int64_t count() const noexcept {
        return static_cast<std::int64_t>(rows) * (cols / groups) * taps + (bias ? rows : 0);
    }
    bool operator==(const TensorShape&) const = default;
};

struct RawTensor {
    TensorShape shape;
    std::vector<float> data; // shape.count() values in file order
};

// Groups expanded to block-diagonal matrices, one rows x cols matrix per tap
// (row-major), tap 0 the oldest sample.
struct DenseWeights {
    int rows = 0;
    int cols = 0;
    int taps = 1;
    std::vector<float> w;
    std::vector<float> bias; // empty when the tensor has none

    static DenseWeights from(const RawTensor& t);
    const float* tap(int k) const noexcept { return w.data() + static_cast<std::size_t>(k) * rows * cols; }
};

// The tensor of the smaller shape made of the leading rows and columns (all
// taps) and leading biases of `full`. Both shapes must have one group.
RawTensor sliceLeading(const RawTensor& full, const TensorShape& small);

} // namespace nam
