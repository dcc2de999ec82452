#include "nam/Convolver.h"

#include "nam/Model.h"

#include <algorithm>
#include <cstring>

namespace nam {

void Convolver::setTaps(const std::vector<float>& taps) {
    rev_.assign(taps.rbegin(), taps.rend());
    const std::size_t lb = rev_.empty() ? 0 : rev_.size() - 1;
    hist_.assign(lb + std::max<std::size_t>(lb, 4 * Model::kChunk), 0.0f);
    pos_ = lb;
}

void Convolver::clear() noexcept {
    std::fill(hist_.begin(), hist_.end(), 0.0f);
    pos_ = rev_.empty() ? 0 : rev_.size() - 1;
}

void Convolver::process(const float* in, float* out, int frames) noexcept {
    const std::size_t n = static_cast<std::size_t>(frames);
    std::fill(out, out + n, 0.0f);
    if (rev_.empty())
        return;
    const std::size_t lb = rev_.size() - 1;
    if (pos_ + n > hist_.size()) {
        std::memmove(hist_.data(), hist_.data() + pos_ - lb, lb * sizeof(float));
        pos_ = lb;
    }
    std::copy(in, in + n, hist_.data() + pos_);
    const float* base = hist_.data() + pos_ - lb;
    for (std::size_t i = 0; i < rev_.size(); ++i) {
        const float c = rev_[i];
        const float* __restrict x = base + i;
        float* __restrict y = out;
        for (std::size_t t = 0; t < n; ++t)
            y[t] += c * x[t];
    }
    pos_ += n;
}

} // namespace nam
