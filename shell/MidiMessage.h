#pragma once

// MidiMessage: one short MIDI message of the shell's input queue, as render
// receives it.

#include <cstdint>

namespace mpc {

struct MidiMessage {
    std::int32_t deltaFrames = 0; // sample frames from the block's first frame; 0..numFrames-1 in render
    std::uint8_t status = 0;      // first byte as the host sent it
    std::uint8_t data1 = 0;
    std::uint8_t data2 = 0;
    std::uint8_t length = 0; // meaningful bytes: 1, 2 or 3
};

// Capacity of the input queue: events beyond it within one block are dropped.
inline constexpr int kMidiQueueSize = 1024;

} // namespace mpc
