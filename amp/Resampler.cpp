/*
 * Changes the rate of a sample stream by sliding a fractional read position over a history of
 * recent input. configure() must come first: it sets the step, table and history size. process()
 * then appends input, writes one interpolated sample per step, and shifts used samples out, so the
 * history, its fill and the position carry over from block to block.
 */
#include "amp/Resampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace amp {

namespace {

using Lanes = float __attribute__((vector_size(16)));

// Copying through memcpy lets p have any alignment, which the history needs because its read index
// moves one sample at a time.
inline Lanes load(const float* p) noexcept {
    Lanes v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

} // namespace

// From 48000 to 44100 this gives 0.91875 * 0.94, about 0.864; any increase in rate gives 0.94.
double Resampler::cutoffFor(double inputRate, double outputRate) noexcept {
    return std::min(outputRate / inputRate, 1.0) * 0.94;
}

namespace {

void design(double cutoff, float* table) {
    constexpr double pi = std::numbers::pi;
    for (int p = 0; p <= Resampler::kPhases; ++p) {
        float* r = table + p * Resampler::kTaps;
        double sum = 0.0;
        for (int k = 0; k < Resampler::kTaps; ++k) {
            // Distance of tap k from the read position: tap 15 is the sample at its integer part,
            // tap 16 the next one.
            const double x = (k - 15) - static_cast<double>(p) / Resampler::kPhases;
            const double a = pi * cutoff * x;
            const double sinc = std::abs(a) < 1e-9 ? 1.0 : std::sin(a) / a;
            const double u = x / 16.0;
            const double w = std::abs(u) >= 1.0
                                 ? 0.0
                                 : 0.35875 + 0.48829 * std::cos(pi * u) + 0.14128 * std::cos(2.0 * pi * u) +
                                       0.01168 * std::cos(3.0 * pi * u);
            const double h = cutoff * sinc * w;
            r[k] = static_cast<float>(h);
            sum += h;
        }
        // Dividing by the row's sum makes its weights add up to one, so a constant input keeps its
        // level at every phase.
        for (int k = 0; k < Resampler::kTaps; ++k)
            r[k] = static_cast<float>(r[k] / sum);
    }
}

} // namespace

std::vector<float> Resampler::designTable(double cutoff) {
    std::vector<float> table(kTableSize);
    design(cutoff, table.data());
    return table;
}

void Resampler::configure(int maxInput, double inputRate, double outputRate, const float* designed) {
    step_ = inputRate / outputRate;
    active_ = std::abs(step_ - 1.0) > 0.002;
    const double cutoff = cutoffFor(inputRate, outputRate);

    if (table_.size() != kTableSize) {
        table_.assign(kTableSize, 0.0f);
        cutoff_ = 0.0;
    }
    // Increases in rate share one cutoff, so changing between them keeps the table. A table passed
    // in must belong to this cutoff, since it is recorded as such.
    if (cutoff != cutoff_) {
        if (designed != nullptr)
            std::memcpy(table_.data(), designed, kTableSize * sizeof(float));
        else
            design(cutoff, table_.data());
        cutoff_ = cutoff;
    }

    // Up to 32 held samples plus a full input block fit, with 8 to spare.
    const std::size_t historySize = static_cast<std::size_t>(std::max(maxInput, 0)) + 40;
    if (history_.size() != historySize) history_.assign(historySize, 0.0f);
    clear();
}

void Resampler::clear() noexcept {
    std::fill(history_.begin(), history_.end(), 0.0f);
    fill_ = 2 * kHalfTaps;
    pos_ = kHalfTaps;
}

int Resampler::process(const float* input, int n, float* output, int maxOutput) noexcept {
    const int room = static_cast<int>(history_.size()) - fill_;
    const int take = std::clamp(n, 0, std::max(room, 0));
    if (take > 0) {
        std::memcpy(history_.data() + fill_, input, static_cast<std::size_t>(take) * sizeof(float));
        fill_ += take;
    }

    int written = 0;
    while (written < maxOutput) {
        const int i = static_cast<int>(pos_);
        // The last tap reads index i + 16, which must already be filled. After clear() that takes
        // one new sample.
        if (i + kHalfTaps >= fill_) break;
        const double f = pos_ - i;
        // Position 20.3 gives i = 20, row 38 and t = 0.4, and reads history 5 to 36. As f is below
        // 1, q is at most 127 and row q + 1 exists.
        const int q = static_cast<int>(f * kPhases);
        const float t = static_cast<float>(f * kPhases - q);
        const float* x = history_.data() + (i - 15);
        const float* r0 = table_.data() + q * kTaps;
        const float* r1 = r0 + kTaps;
        // Four running sums per dot product, one per lane of a 4-wide vector
        // (SSE, NEON; scalar code where there is none), each in tap order,
        // added pairwise at the end.
        Lanes a = {0.0f, 0.0f, 0.0f, 0.0f};
        Lanes b = {0.0f, 0.0f, 0.0f, 0.0f};
        for (int k = 0; k < kTaps; k += 4) {
            const Lanes xs = load(x + k);
            a += load(r0 + k) * xs;
            b += load(r1 + k) * xs;
        }
        const float sumA = (a[0] + a[1]) + (a[2] + a[3]);
        const float sumB = (b[0] + b[1]) + (b[2] + b[3]);
        output[written++] = std::fma(sumB - sumA, t, sumA);
        pos_ += step_;
    }

    const int i = static_cast<int>(pos_);
    if (i >= kHalfTaps) {
        // Keeps the 15 samples before the position that the next output needs. With 100 held and
        // position 84.5, d is 69, leaving 31 held and position 15.5.
        const int d = i - 15;
        if (fill_ >= d) {
            std::memmove(history_.data(), history_.data() + d,
                         static_cast<std::size_t>(fill_ - d) * sizeof(float));
            fill_ -= d;
            pos_ -= d;
        }
    }
    return written;
}

} // namespace amp
