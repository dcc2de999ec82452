/*
 * Converts tensors from file order, where the tap index runs fastest, into one dense matrix per
 * tap, and cuts smaller tensors out of larger ones. Both functions check the shapes first and
 * throw LoadError, as the index arithmetic after that relies on them.
 */
#include "nam/Tensor.h"

#include "nam/DSP.h"

namespace nam {

DenseWeights DenseWeights::from(const RawTensor& t) {
    const TensorShape& s = t.shape;
    if (s.groups < 1 || s.rows % s.groups != 0 || s.cols % s.groups != 0 ||
        static_cast<std::int64_t>(t.data.size()) != s.count())
        throw LoadError("internal: tensor does not match its shape");
    DenseWeights d;
    d.rows = s.rows;
    d.cols = s.cols;
    d.taps = s.taps;
    // The zero fill supplies the entries outside the diagonal blocks; the loops write only inside
    // them.
    d.w.assign(static_cast<std::size_t>(s.rows) * s.cols * s.taps, 0.0f);
    const int in = s.cols / s.groups;
    const int out = s.rows / s.groups;
    std::size_t idx = 0;
    for (int o = 0; o < s.rows; ++o) {
        // With 4 rows, 4 columns and 2 groups, row 3 belongs to group 1 and fills columns 2 and 3.
        const int g = o / out;
        for (int j = 0; j < in; ++j)
            for (int k = 0; k < s.taps; ++k)
                d.w[(static_cast<std::size_t>(k) * s.rows + o) * s.cols + g * in + j] = t.data[idx++];
    }
    // idx now stands just past the last weight, so what remains is exactly the biases.
    if (s.bias) d.bias.assign(t.data.begin() + static_cast<std::ptrdiff_t>(idx), t.data.end());
    return d;
}

RawTensor sliceLeading(const RawTensor& full, const TensorShape& small) {
    const TensorShape& f = full.shape;
    if (f.groups != 1 || small.groups != 1 || small.rows > f.rows || small.cols > f.cols ||
        small.taps != f.taps || small.bias != f.bias)
        throw LoadError("slimming needs ungrouped tensors that only shrink");
    RawTensor r;
    r.shape = small;
    r.data.reserve(static_cast<std::size_t>(small.count()));
    for (int o = 0; o < small.rows; ++o)
        for (int j = 0; j < small.cols; ++j)
            for (int k = 0; k < small.taps; ++k)
                r.data.push_back(full.data[(static_cast<std::size_t>(o) * f.cols + j) * f.taps + k]);
    if (small.bias) {
        // Biases start after all of the full tensor's weights, not after the smaller one's.
        const std::size_t b0 = static_cast<std::size_t>(f.rows) * f.cols * f.taps;
        for (int o = 0; o < small.rows; ++o)
            r.data.push_back(full.data[b0 + o]);
    }
    return r;
}

} // namespace nam
