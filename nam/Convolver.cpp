/*
 * Convolves a signal with a fixed filter without adding delay, whatever the caller's block size.
 * Short filters run entirely in the time domain. For longer ones the first partition of taps still
 * runs there, and the remaining taps are applied by FFT in equal partitions. That later part needs
 * only input at least one partition old, so it is computed whenever a block of input fills up and
 * is then mixed into the next block's output. setTaps() allocates and resets everything, and must
 * come before processing.
 */
#include "nam/Convolver.h"

#include "nam/Model.h"

#include <algorithm>
#include <cstring>

namespace nam {

namespace {
constexpr std::size_t kP = Convolver::kPartition;
constexpr std::size_t kN = 2 * kP;    // FFT size
constexpr std::size_t kBins = kP + 1; // bins kept of a real signal's spectrum
} // namespace

void Convolver::setTaps(const std::vector<float>& taps) {
    length_ = taps.size();
    const std::size_t d = length_ <= kDirectMax ? length_ : kP;
    // Stores the first d taps reversed, so that filter and history can both be walked forwards.
    // Taps 1, 2, 3 become 3, 2, 1, and the 3 meets the sample two frames back.
    rev_.assign(taps.rend() - static_cast<std::ptrdiff_t>(d), taps.rend());
    const std::size_t lb = d == 0 ? 0 : d - 1;
    hist_.assign(lb + std::max<std::size_t>(lb, 4 * Model::kChunk), 0.0f);

    // Rounds the taps left after the direct part up to whole partitions: a filter of 2.5 kP taps
    // leaves 1.5 kP and needs two.
    parts_ = length_ <= kDirectMax ? 0 : (length_ - kP + kP - 1) / kP;
    hRe_.assign(parts_ * kBins, 0.0f);
    hIm_.assign(parts_ * kBins, 0.0f);
    xRe_.assign(parts_ * kBins, 0.0f);
    xIm_.assign(parts_ * kBins, 0.0f);
    // The first half holds the previous input block and the second half collects the current one.
    block_.assign(parts_ ? 2 * kP : 0, 0.0f);
    tail_.assign(parts_ ? kP : 0, 0.0f);
    workRe_.assign(parts_ ? kN : 0, 0.0f);
    workIm_.assign(parts_ ? kN : 0, 0.0f);
    if (parts_) {
        fft_ = Fft(kN);
        for (std::size_t m = 0; m < parts_; ++m) {
            // The transform works in place, so both arrays must be zeroed for each partition. The
            // taps fill at most the lower half, and the zeros above them are what keep half of
            // each circular result free of wraparound.
            std::fill(workRe_.begin(), workRe_.end(), 0.0f);
            std::fill(workIm_.begin(), workIm_.end(), 0.0f);
            const std::size_t first = kP + m * kP;
            for (std::size_t i = 0; i < kP && first + i < length_; ++i)
                workRe_[i] = taps[first + i];
            fft_.forward(workRe_.data(), workIm_.data());
            // The inverse transform is unscaled: fold 1/N into the filter.
            for (std::size_t k = 0; k < kBins; ++k) {
                hRe_[m * kBins + k] = workRe_[k] / static_cast<float>(kN);
                hIm_[m * kBins + k] = workIm_[k] / static_cast<float>(kN);
            }
        }
    }
    clear();
}

void Convolver::clear() noexcept {
    std::fill(hist_.begin(), hist_.end(), 0.0f);
    pos_ = rev_.empty() ? 0 : rev_.size() - 1;
    std::fill(xRe_.begin(), xRe_.end(), 0.0f);
    std::fill(xIm_.begin(), xIm_.end(), 0.0f);
    std::fill(block_.begin(), block_.end(), 0.0f);
    std::fill(tail_.begin(), tail_.end(), 0.0f);
    newest_ = 0;
    fill_ = 0;
}

void Convolver::direct(const float* in, float* out, std::size_t n) noexcept {
    // The output is zeroed before the input is read, so the two buffers must not overlap. A filter
    // without taps stops here and yields silence.
    std::fill(out, out + n, 0.0f);
    if (rev_.empty()) return;
    const std::size_t lb = rev_.size() - 1;
    if (pos_ + n > hist_.size()) {
        // Only the last lb samples are still needed once the row is full; they become the past of
        // the samples about to be written.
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

// A block of kP input samples is complete: add its spectrum to the ring and
// compute the partitioned part of the next block's output.
void Convolver::blockDone() noexcept {
    // Overlap-save input: previous block, then the one just completed.
    std::copy(block_.begin(), block_.end(), workRe_.begin());
    std::fill(workIm_.begin(), workIm_.end(), 0.0f);
    fft_.forward(workRe_.data(), workIm_.data());
    // The ring is filled downwards, so the slot m places above the newest holds the spectrum from
    // m blocks earlier. With three partitions, 0 wraps to 2, and m = 1 then finds the previous
    // block in slot 0.
    newest_ = newest_ == 0 ? parts_ - 1 : newest_ - 1;
    std::copy(workRe_.begin(), workRe_.begin() + kBins,
              xRe_.begin() + static_cast<std::ptrdiff_t>(newest_ * kBins));
    std::copy(workIm_.begin(), workIm_.begin() + kBins,
              xIm_.begin() + static_cast<std::ptrdiff_t>(newest_ * kBins));
    // The block just finished becomes the previous half for the next transform. This has to follow
    // the copy into the work array, which still needs the old previous half.
    std::copy(block_.begin() + kP, block_.end(), block_.begin());

    // Y = sum_m H_m X_(newest + m): the ring runs from newest (partition 0,
    // taps kP..2kP-1) to oldest.
    float* __restrict yr = workRe_.data();
    float* __restrict yi = workIm_.data();
    std::fill(yr, yr + kN, 0.0f);
    std::fill(yi, yi + kN, 0.0f);
    for (std::size_t m = 0; m < parts_; ++m) {
        std::size_t slot = newest_ + m;
        if (slot >= parts_) slot -= parts_;
        const float* __restrict hr = hRe_.data() + m * kBins;
        const float* __restrict hi = hIm_.data() + m * kBins;
        const float* __restrict xr = xRe_.data() + slot * kBins;
        const float* __restrict xi = xIm_.data() + slot * kBins;
        for (std::size_t k = 0; k < kBins; ++k) {
            yr[k] += hr[k] * xr[k] - hi[k] * xi[k];
            yi[k] += hr[k] * xi[k] + hi[k] * xr[k];
        }
    }
    // Hermitian completion for the inverse of a real signal.
    for (std::size_t k = 1; k < kP; ++k) {
        yr[kN - k] = yr[k];
        yi[kN - k] = -yi[k];
    }
    fft_.inverse(yr, yi);
    // The lower half of the result is spoiled by circular wraparound, so just the upper kP samples
    // are kept.
    std::copy(yr + kP, yr + kN, tail_.begin());
}

void Convolver::process(const float* in, float* out, int frames) noexcept {
    const std::size_t n = static_cast<std::size_t>(frames);
    direct(in, out, n);
    if (parts_ == 0) return;
    for (std::size_t t = 0; t < n;) {
        // Each run stops at the end of the input or of the current block, so blockDone() sees
        // exactly kP new samples. With kP - 10 samples collected, a call of kP frames is split
        // into runs of 10 and kP - 10.
        const std::size_t run = std::min(n - t, kP - fill_);
        for (std::size_t i = 0; i < run; ++i) {
            // The tail was finished before this block began: tap kP, the earliest one it covers,
            // reaches back a whole block, so none of the current samples are needed for it.
            out[t + i] += tail_[fill_ + i];
            block_[kP + fill_ + i] = in[t + i];
        }
        fill_ += run;
        t += run;
        if (fill_ == kP) {
            blockDone();
            fill_ = 0;
        }
    }
}

} // namespace nam
