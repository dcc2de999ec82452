#pragma once
// Wav: stereo (or n-channel) WAV files of the project's host: 32-bit float
// (format 3) or 16-bit PCM (format 1), interleaved on disk, planar in memory.
// Allocates; not for the audio thread.

#include <cstdint>
#include <string>
#include <vector>

namespace mpchost {

enum class WavFormat { Float32, Pcm16 };

struct WavData {
    int sampleRate = 0;
    std::vector<std::vector<float>> channels; // planar, equal lengths
    std::size_t frames() const { return channels.empty() ? 0 : channels[0].size(); }
};

// Writes the file; 16-bit output is clipped to full scale and rounded.
// Returns false when the file cannot be written.
bool writeWav(const std::string& path, const WavData& data, WavFormat format);

// Reads a 16-bit PCM or 32-bit float WAV (the two forms writeWav makes, from
// any writer). Unknown chunks are skipped; a malformed or truncated file gives
// false and an error text.
bool readWav(const std::string& path, WavData& out, std::string& error);
bool parseWav(const std::vector<std::uint8_t>& bytes, WavData& out, std::string& error);

// Signal figures the host prints and checks.
struct AudioStats {
    double peak = 0.0;         // largest magnitude of the finite samples
    double rms = 0.0;          // over every finite sample of every channel
    std::size_t nonFinite = 0; // NaN and infinite samples
};
AudioStats measure(const WavData& data);

} // namespace mpchost
