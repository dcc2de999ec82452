#include "nam/Activation.h"

#include "nam/FastMath.h"

#include <algorithm>

namespace nam {

Activation Activation::leakyReLU(float slope) {
    Activation a(Kind::LeakyReLU);
    a.a_ = slope;
    return a;
}

Activation Activation::prelu(std::vector<float> slopes) {
    Activation a(Kind::PReLU);
    if (slopes.empty())
        slopes.push_back(0.01f);
    a.slopes_ = std::move(slopes);
    return a;
}

Activation Activation::leakyHardtanh(float lo, float hi, float loSlope, float hiSlope) {
    Activation a(Kind::LeakyHardtanh);
    a.a_ = lo;
    a.b_ = hi;
    a.sa_ = loSlope;
    a.sb_ = hiSlope;
    return a;
}

namespace {

template <typename F>
void forEachRow(float* data, std::size_t stride, int rows, int frames, F f) noexcept {
    for (int r = 0; r < rows; ++r) {
        float* __restrict x = data + static_cast<std::size_t>(r) * stride;
        for (int t = 0; t < frames; ++t)
            x[t] = f(x[t]);
    }
}

} // namespace

void Activation::apply(float* data, std::size_t stride, int rows, int frames, int firstChannel) const noexcept {
    using namespace fastmath;
    switch (kind_) {
    case Kind::Tanh:
        forEachRow(data, stride, rows, frames, [](float v) { return tanhAccurate(v); });
        break;
    case Kind::FastTanh:
        forEachRow(data, stride, rows, frames, [](float v) { return tanhRational(v); });
        break;
    case Kind::Hardtanh:
        forEachRow(data, stride, rows, frames, [](float v) { return std::min(1.0f, std::max(-1.0f, v)); });
        break;
    case Kind::ReLU:
        forEachRow(data, stride, rows, frames, [](float v) { return v > 0.0f ? v : 0.0f; });
        break;
    case Kind::LeakyReLU: {
        const float s = a_;
        forEachRow(data, stride, rows, frames, [s](float v) { return v > 0.0f ? v : s * v; });
        break;
    }
    case Kind::PReLU:
        for (int r = 0; r < rows; ++r) {
            const float s = slopes_[static_cast<std::size_t>(firstChannel + r) % slopes_.size()];
            forEachRow(data + static_cast<std::size_t>(r) * stride, stride, 1, frames,
                       [s](float v) { return v > 0.0f ? v : s * v; });
        }
        break;
    case Kind::Sigmoid:
        forEachRow(data, stride, rows, frames, [](float v) { return sigmoidAccurate(v); });
        break;
    case Kind::SiLU:
        forEachRow(data, stride, rows, frames, [](float v) { return v * sigmoidAccurate(v); });
        break;
    case Kind::Hardswish:
        forEachRow(data, stride, rows, frames,
                   [](float v) { return v * std::min(6.0f, std::max(0.0f, v + 3.0f)) / 6.0f; });
        break;
    case Kind::LeakyHardtanh: {
        const float lo = a_, hi = b_, slo = sa_, shi = sb_;
        forEachRow(data, stride, rows, frames, [=](float v) {
            return v < lo ? (v - lo) * slo + lo : (v > hi ? (v - hi) * shi + hi : v);
        });
        break;
    }
    case Kind::Softsign:
        forEachRow(data, stride, rows, frames, [](float v) { return v / (1.0f + (v < 0.0f ? -v : v)); });
        break;
    }
}

} // namespace nam
