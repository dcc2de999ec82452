// Reads tensors from a flat weight array in file order, refusing to read
// past its end. Loading thread only.
#pragma once

#include "nam/DSP.h"
#include "nam/Tensor.h"

#include <cstddef>
#include <vector>

namespace nam {

class WeightCursor {
public:
    explicit WeightCursor(const std::vector<float>& w) : w_(w) {}
    RawTensor take(const TensorShape& s) {
        RawTensor t;
        t.shape = s;
        t.data = takeValues(s.count());
        return t;
    }
    std::vector<float> takeValues(std::int64_t n) {
        if (n < 0 || static_cast<std::uint64_t>(n) > w_.size() - pos_)
            throw LoadError("model file has fewer weights than its configuration needs");
        std::vector<float> v(w_.begin() + static_cast<std::ptrdiff_t>(pos_),
                             w_.begin() + static_cast<std::ptrdiff_t>(pos_ + static_cast<std::size_t>(n)));
        pos_ += static_cast<std::size_t>(n);
        return v;
    }
    float takeOne() { return takeValues(1)[0]; }
    std::size_t remaining() const noexcept { return w_.size() - pos_; }

private:
    const std::vector<float>& w_;
    std::size_t pos_ = 0;
};

} // namespace nam
