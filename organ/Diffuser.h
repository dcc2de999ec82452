#pragma once

// Diffuser: a Schroeder allpass whose delay is its whole buffer, exactly
// size() samples long (no power of two, no mask). The reverb smears its input
// through four of them.
//
// prepare() allocates; clear() and process() are audio-thread safe.
#include <algorithm>
#include <vector>

namespace organ {

class Diffuser {
public:
    // Exactly `size` samples (at least 1), zeroed. Allocates; on
    // std::bad_alloc the diffuser keeps its old size and contents.
    void prepare(int size) {
        const int limited = std::max(size, 1);
        buffer_.assign(static_cast<std::size_t>(limited), 0.0f);
        size_ = limited;
        pos_ = 0;
    }

    void clear() noexcept {
        std::fill(buffer_.begin(), buffer_.end(), 0.0f);
        pos_ = 0;
    }

    // One sample through the allpass with coefficient a (|a| < 1).
    float process(float u, float a) noexcept {
        float& slot = buffer_[static_cast<std::size_t>(pos_)];
        const float v = slot - a * u;
        slot = u + a * v;
        if (++pos_ == size_) pos_ = 0;
        return v;
    }

    // process() over u[0..n) in place, n <= size(): no slot is used twice, so
    // the samples are independent and the loops vectorise.
    void processBlock(float* u, int n, float a) noexcept {
        int done = 0;
        while (done < n) {
            const int span = std::min(n - done, size_ - pos_);
            float* slot = buffer_.data() + pos_;
            float* x = u + done;
            for (int i = 0; i < span; ++i) {
                const float v = slot[i] - a * x[i];
                slot[i] = x[i] + a * v;
                x[i] = v;
            }
            done += span;
            pos_ += span;
            if (pos_ == size_) pos_ = 0;
        }
    }

    int size() const noexcept { return size_; }

private:
    std::vector<float> buffer_;
    int size_ = 0;
    int pos_ = 0;
};

} // namespace organ
