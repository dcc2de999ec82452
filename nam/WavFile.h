// Reading impulse responses from RIFF/WAVE files and bringing them to a
// processing rate. Loading thread only; every function may allocate and
// throws LoadError for a file it refuses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace nam {

struct ImpulseResponse {
    double sampleRate = 0.0;                 // the file's rate, Hz
    std::vector<std::vector<float>> samples; // one vector per channel
};

// Longest response accepted, in seconds at the processing rate.
inline constexpr double kMaxImpulseSeconds = 10.0;
// Most channels accepted in one file.
inline constexpr int kMaxImpulseChannels = 8;

// Parses a whole file image: 16/24/32-bit integer PCM or 32-bit float,
// plain or extensible, any chunk order with "fmt " before "data".
ImpulseResponse parseWav(const std::uint8_t* data, std::size_t size);
ImpulseResponse readWav(const std::filesystem::path& path);

// Catmull-Rom resampling of one channel from `fromRate` to `toRate` (Hz),
// computed in binary64 and rounded to binary32.
std::vector<float> resampleCubic(const std::vector<float>& in, double fromRate, double toRate);

// Number of samples resampleCubic returns, without computing them.
std::size_t resampledLength(std::size_t frames, double fromRate, double toRate);

// The -18 dB at 48 kHz gain applied to every tap, scaled by 48000 / rate.
float impulseGain(double rate) noexcept;

} // namespace nam
