/*
 * Applies the chosen function in place by switching once on the kind and then working through
 * whole rows. Some kinds go to a dedicated kernel, while the others pass a generic lambda to the
 * fastmath mapper. The factory functions store their parameters in shared fields whose meaning
 * depends on the kind, so the kind and its parameters must be set together.
 */
#include "nam/Activation.h"

#include "nam/FastMath.h"
#include "nam/Kernels.h"

namespace nam {

Activation Activation::leakyReLU(float slope) {
    Activation a(Kind::LeakyReLU);
    a.a_ = slope;
    return a;
}

Activation Activation::prelu(std::vector<float> slopes) {
    Activation a(Kind::PReLU);
    // An empty list becomes a single slope of 0.01, because apply() takes the channel modulo the
    // list's size, which must not be zero.
    if (slopes.empty()) slopes.push_back(0.01f);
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
void forEachRowVec(float* data, std::size_t stride, int rows, int frames, F f) noexcept {
    for (int r = 0; r < rows; ++r)
        fastmath::mapInPlace(data + static_cast<std::size_t>(r) * stride, frames, f);
}

} // namespace

void Activation::apply(float* data, std::size_t stride, int rows, int frames,
                       int firstChannel) const noexcept {
    using namespace fastmath;
    using detail::select;
    // Every lambda takes a float or a vector of floats (see FastMath.h).
    auto rowsDo = [&](auto f) { forEachRowVec(data, stride, rows, frames, f); };
    switch (kind_) {
    case Kind::Tanh:
        kernels::tanhRows(data, stride, rows, frames);
        break;
    case Kind::FastTanh:
        rowsDo([](auto v) { return tanhRationalT(v); });
        break;
    case Kind::Hardtanh:
        rowsDo([](auto v) {
            using F = decltype(v);
            v = select(v > 1.0f, detail::splat<F>(1.0f), v);
            return select(v < -1.0f, detail::splat<F>(-1.0f), v);
        });
        break;
    case Kind::ReLU:
        rowsDo([](auto v) { return select(v > 0.0f, v, detail::splat<decltype(v)>(0.0f)); });
        break;
    case Kind::LeakyReLU:
        kernels::leakyReluRows(data, stride, rows, frames, a_);
        break;
    case Kind::PReLU:
        // The slope differs by channel, so the kernel gets one row at a time. With two slopes and
        // firstChannel 4, row 1 is channel 5 and uses slope 5 % 2 = 1.
        for (int r = 0; r < rows; ++r) {
            const float s = slopes_[static_cast<std::size_t>(firstChannel + r) % slopes_.size()];
            kernels::leakyReluRows(data + static_cast<std::size_t>(r) * stride, stride, 1, frames, s);
        }
        break;
    case Kind::Sigmoid:
        kernels::sigmoidRows(data, stride, rows, frames);
        break;
    case Kind::SiLU:
        kernels::siluRows(data, stride, rows, frames);
        break;
    case Kind::Hardswish:
        rowsDo([](auto v) {
            using F = decltype(v);
            // Clamping v + 3 to 0..6 gives zero up to -3, v itself from 3 on and a curve between:
            // v = 1 gives 1 * 4 / 6, about 0.67.
            F c = v + 3.0f;
            c = select(c < 0.0f, detail::splat<F>(0.0f), c);
            c = select(c > 6.0f, detail::splat<F>(6.0f), c);
            return v * c / 6.0f;
        });
        break;
    case Kind::LeakyHardtanh: {
        const float lo = a_, hi = b_, slo = sa_, shi = sb_;
        // Each outer line starts from its bound, so the curve has no jump there. With lo = -1 and
        // slope 0.01, an input of -3 gives -2 * 0.01 - 1 = -1.02.
        rowsDo([=](auto v) {
            return select(v < lo, (v - lo) * slo + lo, select(v > hi, (v - hi) * shi + hi, v));
        });
        break;
    }
    case Kind::Softsign:
        // The denominator is 1 plus the magnitude, so it is at least 1: -3 gives -3 / 4 = -0.75.
        rowsDo([](auto v) { return v / (1.0f + select(v < 0.0f, -v, v)); });
        break;
    }
}

} // namespace nam
