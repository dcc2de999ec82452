#pragma once

// The looping score of the instruction-count drivers (IcountDriver,
// EventCostDriver): the chord at frame 0 and, for the run, a note every 4800
// frames (sixteenths at 150 bpm at 48 kHz) climbing and falling two octaves,
// each released 240 frames before the next. Made per 64-frame block, in a few
// instructions, so that the score costs the same for every length.
// Benchmark code only.

#include <algorithm>
#include <array>

#include "vst/Vst2.h"

namespace bench {

class Score {
public:
    static constexpr int kBlock = 64;
    static constexpr std::array<int, 4> kChord = {48, 52, 55, 59};

    Score(bool chord, bool run) : chord_(chord), run_(run) {}

    // Fills `events` with the events of the block starting at frame `start`;
    // returns their number (at most capacity).
    int fill(long start, VstMidiEvent* events, int capacity) const {
        int n = 0;
        auto add = [&](long frame, int status, int key, int velocity) {
            if (n == capacity) return;
            events[n++] = vstMidiEvent(static_cast<VstInt32>(frame - start), status, key, velocity);
        };
        if (chord_ && start == 0)
            for (int key : kChord)
                add(0, 0x90, key, 100);
        if (!run_) return n;
        constexpr long kStep = 4800;
        constexpr int kPattern[20] = {72, 74, 76, 79, 81, 84, 86, 88, 91, 93,
                                      96, 93, 91, 88, 86, 84, 81, 79, 76, 74};
        // Note i starts at (i + 1) * kStep and ends 240 frames before note i + 1.
        for (long i = std::max(0L, start / kStep - 1); (i + 1) * kStep < start + kBlock; ++i) {
            const long on = (i + 1) * kStep;
            const long off = on + kStep - 240;
            const int key = kPattern[i % 20];
            if (on >= start) add(on, 0x90, key, 100);
            if (off >= start && off < start + kBlock) add(off, 0x80, key, 0);
        }
        return n;
    }

private:
    bool chord_, run_;
};

} // namespace bench
