#pragma once
// Resampler: converts a mono float stream from one rate to another, block by
// block: a polyphase windowed-sinc interpolator with 32 taps, 129 phases per
// input interval with linear interpolation between adjacent phases, a
// 4-term Blackman-Harris window and a cutoff at 0.94 of the lower Nyquist
// frequency. Latency: 16 samples of the input rate.
//
// configure() allocates only when the maximum input changes, so calling it
// again with the same maximum input (a model swap on the audio thread) does
// not allocate. It recomputes the table (4128 coefficients, one sine and
// three cosines each: a few hundred microseconds) only when the cutoff
// changes, and not at all when given a table designed beforehand on another
// thread. process() and clear() never allocate.

#include <cstddef>
#include <vector>

namespace amp {

class Resampler {
public:
    static constexpr int kTaps = 32;
    static constexpr int kPhases = 128;  // rows kPhases + 1: the last closes the interval
    static constexpr int kHalfTaps = 16; // history kept on each side of the position

    static constexpr std::size_t kTableSize = static_cast<std::size_t>((kPhases + 1) * kTaps);

    // The cutoff for two rates in Hz, relative to the input's Nyquist frequency.
    static double cutoffFor(double inputRate, double outputRate) noexcept;
    // The coefficient table for a cutoff: kTableSize values, row after row.
    // Allocates.
    static std::vector<float> designTable(double cutoff);

    // maxInput: the most samples one process() call brings; rates in Hz.
    // designed: null, or designTable(cutoffFor(inputRate, outputRate)), copied
    // instead of being computed here.
    void configure(int maxInput, double inputRate, double outputRate, const float* designed = nullptr);

    // Appends n input samples (those beyond the history's room are dropped)
    // and writes output samples while the history allows, at most maxOutput.
    // Returns the number written. Each output's two 32-tap dot products run
    // as four lane sums in tap order, added pairwise. Audio thread.
    int process(const float* input, int n, float* output, int maxOutput) noexcept;

    // History to zeros, 32 samples held, position 16. Keeps table and step.
    void clear() noexcept;

    bool active() const noexcept { return active_; }
    double step() const noexcept { return step_; }
    double cutoff() const noexcept { return cutoff_; }
    int fill() const noexcept { return fill_; }
    double position() const noexcept { return pos_; }
    // Row p (0 .. kPhases) of the coefficient table, kTaps values.
    const float* row(int p) const noexcept { return table_.data() + p * kTaps; }

private:
    std::vector<float> table_;
    std::vector<float> history_;
    int fill_ = 0;
    double pos_ = 0.0;
    double step_ = 1.0;
    double cutoff_ = 0.0; // the cutoff table_ was computed for; 0: none yet
    bool active_ = false;
};

} // namespace amp
