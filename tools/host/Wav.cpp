/*
 * Converts between planar float channels and the bytes of a RIFF WAVE file, and computes level
 * figures over such channels. Writing builds the complete file image in memory through the
 * little-endian put helpers and then stores it in one write. Reading goes the other way: readWav
 * loads the whole file and hands it to parseWav, which walks the chunks with the matching get
 * helpers until it has decoded a data chunk.
 */
#include "tools/host/Wav.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

namespace mpchost {

namespace {

// Appends the low 16 bits, low byte first: 0x1234 becomes 34 12. Higher bits are dropped, which
// put32 relies on for its two halves.
void put16(std::vector<std::uint8_t>& b, std::uint32_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(std::vector<std::uint8_t>& b, std::uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}
// The tag must have at least four characters; its terminating zero is not written.
void putTag(std::vector<std::uint8_t>& b, const char* tag) {
    b.insert(b.end(), tag, tag + 4);
}

std::uint32_t get16(const std::uint8_t* p) {
    return p[0] | (p[1] << 8);
}
std::uint32_t get32(const std::uint8_t* p) {
    return get16(p) | (get16(p + 2) << 16);
}

} // namespace

// The frame count comes from channel 0, so every other channel must hold at least as many samples.
bool writeWav(const std::string& path, const WavData& data, WavFormat format) {
    const std::uint32_t numChannels = static_cast<std::uint32_t>(data.channels.size());
    const std::size_t frames = data.frames();
    const std::uint32_t bytesPerSample = format == WavFormat::Float32 ? 4 : 2;
    const std::uint64_t dataBytes = static_cast<std::uint64_t>(frames) * numChannels * bytesPerSample;
    // The size fields are 32 bits wide. The margin below 2^32 leaves room for the header bytes
    // that the RIFF size adds to dataBytes. This check precedes opening the file, so a refused
    // call leaves an existing file untouched.
    if (numChannels == 0 || dataBytes > 0xFFFFFF00u) return false;
    std::vector<std::uint8_t> b;
    b.reserve(static_cast<std::size_t>(dataBytes) + 64);
    const bool isFloat = format == WavFormat::Float32;
    putTag(b, "RIFF");
    // Counts everything after this field: the WAVE tag, the fmt chunk, the fact chunk if present,
    // the data header and the samples. That is 48 + dataBytes for float and 36 + dataBytes for
    // PCM.
    put32(b, static_cast<std::uint32_t>(4 + (8 + 16) + (isFloat ? 8 + 4 : 0) + 8 + dataBytes));
    putTag(b, "WAVE");
    putTag(b, "fmt ");
    put32(b, 16);
    put16(b, isFloat ? 3 : 1);
    put16(b, numChannels);
    put32(b, static_cast<std::uint32_t>(data.sampleRate));
    // Bytes per second, then bytes per frame: 48000 Hz stereo float gives 384000 and 8.
    put32(b, static_cast<std::uint32_t>(data.sampleRate) * numChannels * bytesPerSample);
    put16(b, numChannels * bytesPerSample);
    put16(b, bytesPerSample * 8);
    if (isFloat) { // non-PCM formats carry a fact chunk with the frame count
        putTag(b, "fact");
        put32(b, 4);
        put32(b, static_cast<std::uint32_t>(frames));
    }
    putTag(b, "data");
    put32(b, static_cast<std::uint32_t>(dataBytes));
    for (std::size_t i = 0; i < frames; ++i) {
        for (const auto& ch : data.channels) {
            float s = ch[i];
            if (isFloat) {
                std::uint32_t bits;
                std::memcpy(&bits, &s, 4);
                put32(b, bits);
            } else {
                // NaN passes through clamp unchanged and lround has no defined result for it, so
                // it is written as silence.
                float c = std::isnan(s) ? 0.0f : std::clamp(s, -1.0f, 1.0f);
                // Scaling by 32767 keeps both ends in range: 1.0 gives 32767, -1.0 gives -32767,
                // and 0.5 gives 16383.5, rounded away from zero to 16384.
                long v = std::lround(c * 32767.0f);
                put16(b,
                      static_cast<std::uint32_t>(static_cast<std::uint16_t>(static_cast<std::int16_t>(v))));
            }
        }
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    return static_cast<bool>(out);
}

// On failure out stays empty, because it is filled just before the successful return. The error
// text is not cleared on success.
bool parseWav(const std::vector<std::uint8_t>& bytes, WavData& out, std::string& error) {
    out = WavData{};
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
        std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
        error = "not a RIFF WAVE file";
        return false;
    }
    std::size_t pos = 12;
    std::uint32_t fmtTag = 0, numChannels = 0, rate = 0, bits = 0;
    bool haveFmt = false;
    while (pos + 8 <= bytes.size()) {
        const std::uint8_t* h = bytes.data() + pos;
        std::uint32_t size = get32(h + 4);
        pos += 8;
        // The loop condition guarantees pos is within the file here, so the subtraction cannot
        // wrap.
        if (size > bytes.size() - pos) {
            error = "chunk runs past the end of the file";
            return false;
        }
        if (std::memcmp(h, "fmt ", 4) == 0) {
            if (size < 16) {
                error = "short fmt chunk";
                return false;
            }
            const std::uint8_t* f = bytes.data() + pos;
            fmtTag = get16(f);
            numChannels = get16(f + 2);
            rate = get32(f + 4);
            bits = get16(f + 14);
            // The first two bytes of that GUID hold the real format tag, so extensible files pass
            // the same checks below as plain ones.
            if (fmtTag == 0xFFFE && size >= 40) fmtTag = get16(f + 24); // extensible: sub-format GUID
            haveFmt = true;
        } else if (std::memcmp(h, "data", 4) == 0) {
            if (!haveFmt) {
                error = "data chunk before fmt chunk";
                return false;
            }
            bool isFloat = fmtTag == 3 && bits == 32;
            bool isPcm16 = fmtTag == 1 && bits == 16;
            if ((!isFloat && !isPcm16) || numChannels == 0 || numChannels > 64 || rate == 0) {
                error = "unsupported sample format (16-bit PCM and 32-bit float only)";
                return false;
            }
            std::uint32_t frameBytes = numChannels * (bits / 8);
            // Integer division drops a trailing partial frame: 10 bytes of 16-bit stereo give 2
            // frames.
            std::size_t frames = size / frameBytes;
            out.sampleRate = static_cast<int>(rate);
            out.channels.assign(numChannels, std::vector<float>(frames));
            const std::uint8_t* d = bytes.data() + pos;
            for (std::size_t i = 0; i < frames; ++i) {
                for (std::uint32_t c = 0; c < numChannels; ++c) {
                    const std::uint8_t* s = d + i * frameBytes + c * (bits / 8);
                    if (isFloat) {
                        std::uint32_t v = get32(s);
                        std::memcpy(&out.channels[c][i], &v, 4);
                    } else {
                        // Dividing by 32768 maps -32768 to exactly -1.0; 32767 becomes just under
                        // 1.0, so a full-scale sample written as PCM does not read back as exactly
                        // 1.0.
                        out.channels[c][i] =
                            static_cast<float>(static_cast<std::int16_t>(get16(s))) / 32768.0f;
                    }
                }
            }
            return true;
        }
        // Chunks are padded to an even length and the size field excludes the pad byte: a size of
        // 5 advances 6.
        pos += size + (size & 1);
    }
    error = "no data chunk";
    return false;
}

bool readWav(const std::string& path, WavData& out, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open " + path;
        return false;
    }
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return parseWav(bytes, out, error);
}

// Non-finite samples are counted but kept out of peak and rms, since a single NaN would spoil the
// sum. With no finite sample both figures stay 0.
AudioStats measure(const WavData& data) {
    AudioStats s;
    double sum = 0.0;
    std::size_t count = 0;
    for (const auto& ch : data.channels) {
        for (float x : ch) {
            if (!std::isfinite(x)) {
                ++s.nonFinite;
                continue;
            }
            s.peak = std::max(s.peak, static_cast<double>(std::fabs(x)));
            sum += static_cast<double>(x) * x;
            ++count;
        }
    }
    s.rms = count ? std::sqrt(sum / static_cast<double>(count)) : 0.0;
    return s;
}

} // namespace mpchost
