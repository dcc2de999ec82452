#pragma once

// DelayLine: a circular float buffer of a power-of-two size N, indexed with a
// mask, that serves delays of up to length() samples. N is the smallest power
// of two that is at least 16 and at least length + 2.
//
// prepare() allocates (call it from prepare, never on the audio thread); every
// other member is audio-thread safe and allocates nothing.
//
// clear() writes nothing: until the write position has gone once round the
// buffer, the slots not pushed since (at and after the write position) read
// as 0, exactly as zeroed slots would. So a reset costs the same for a line of
// seconds as for one of a few samples.
#include <algorithm>
#include <cstdint>
#include <vector>

namespace organ {

class DelayLine {
public:
    // Sizes the buffer for delays of up to `length` samples (at least 0) and
    // clears it. Allocates.
    // On std::bad_alloc the line keeps its old size and contents.
    void prepare(int length) {
        const int limited = std::clamp(length, 0, (1 << 30) - 2);
        int size = 16;
        while (size < limited + 2)
            size *= 2;
        buffer_.assign(static_cast<std::size_t>(size), 0.0f);
        length_ = limited;
        mask_ = size - 1;
        writePos_ = 0;
        wrapped_ = true; // the buffer holds zeros
    }

    // Makes the line read as silence and rewinds the write position; keeps
    // the size. Writes no sample (see above).
    void clear() noexcept {
        writePos_ = 0;
        wrapped_ = false;
    }

    void push(float x) noexcept {
        buffer_[static_cast<std::size_t>(writePos_)] = x;
        writePos_ = (writePos_ + 1) & mask_;
        wrapped_ |= writePos_ == 0;
    }

    // Linear interpolation t samples back from the next write slot; t >= 1 and
    // t <= length(). Before this sample's push, read(1) is the previous sample;
    // right after a push, read(t) is a delay of t - 1 samples.
    float read(float t) const noexcept {
        const int k = static_cast<int>(t);
        const float fr = t - static_cast<float>(k);
        const int at = writePos_ - k;
        const float a = slot(at);
        return a + (slot(at - 1) - a) * fr;
    }

    // Writes x[0], x[stride], ... x[(n - 1) * stride] as n pushes would.
    void pushBlock(const float* x, int n, int stride = 1) noexcept {
        float* const b = buffer_.data();
        const int wp = writePos_;
        const int first = std::min(n, mask_ + 1 - wp); // up to the end of the buffer
        for (int i = 0; i < first; ++i)
            b[wp + i] = x[i * stride];
        for (int i = first; i < n; ++i)
            b[i - first] = x[i * stride];
        writePos_ = (wp + n) & mask_;
        wrapped_ |= wp + n > mask_;
    }

    // out[i] = read(delays[i]) as it would be i pushes from now, for i below
    // n <= kMaxReadBlock, before any of those pushes: valid while every
    // delays[i] is at least n (the samples of the pushes in between are not
    // there yet) and at most length(). The whole-sample part of a slowly
    // moving delay rarely changes within a block, so the reads are mostly
    // two contiguous runs, which vectorise.
    static constexpr int kMaxReadBlock = 64;
    void readBlock(const float* delays, int n, float* out) const noexcept {
        readBlockAt(writePos_, delays, n, out);
    }

    // out[i] = read(delays[i]) as it was right after the i-th of the last n
    // pushes (delays of delays[i] - 1 samples from that push), n <=
    // kMaxReadBlock: valid while every delays[i] is at least 1 and at most
    // size() - n - 1, so that no later push of the n has overwritten it.
    void readBlockAfterPushes(const float* delays, int n, float* out) const noexcept {
        readBlockAt(writePos_ - n + 1, delays, n, out);
    }

    int length() const noexcept { return length_; } // samples
    int size() const noexcept { return mask_ + 1; } // N, 0 before prepare
    int mask() const noexcept { return mask_; }
    int writePos() const noexcept { return writePos_; }

private:
    // The sample at position `at` counted from the buffer's start without
    // the mask (at > -size()): one pushed since the last clear, or 0.
    float slot(int at) const noexcept {
        return wrapped_ || at >= 0 ? buffer_[static_cast<std::size_t>(at & mask_)] : 0.0f;
    }

    // Reads as read(delays[i]) would with the write position at pos0 + i.
    void readBlockAt(int pos0, const float* __restrict delays, int n, float* __restrict out) const noexcept {
        if (n < 1) return;
        int whole[kMaxReadBlock];
        float frac[kMaxReadBlock];
        const int first = static_cast<int>(delays[0]);
        int differ = 0;
        for (int i = 0; i < n; ++i) {
            const int w = static_cast<int>(delays[i]);
            whole[i] = w;
            frac[i] = delays[i] - static_cast<float>(w);
            differ |= w ^ first;
        }
        const float* const b = buffer_.data();
        const int start = (pos0 - first) & mask_; // slot of the first read
        // Contiguous reads of pushed samples (the oldest, start - 1, too).
        if (differ == 0 && start >= 1 && start + n <= mask_ + 1 && (wrapped_ || pos0 - first >= 1)) {
            const float* x0 = b + start;
            const float* x1 = x0 - 1;
            for (int i = 0; i < n; ++i)
                out[i] = x0[i] + (x1[i] - x0[i]) * frac[i];
            return;
        }
        for (int i = 0; i < n; ++i) {
            const int at = pos0 + i - whole[i];
            const float a = slot(at);
            out[i] = a + (slot(at - 1) - a) * frac[i];
        }
    }

    std::vector<float> buffer_;
    int mask_ = -1;
    int length_ = 0;
    int writePos_ = 0;
    // The write position has gone round the buffer since the last clear (or
    // the buffer is zeroed): every slot holds a sample to read.
    bool wrapped_ = true;
};

} // namespace organ
