/*
 * Loads an impulse response from a WAV file and fits it to another sample rate. readWav checks and
 * reads the whole file, and parseWav walks its chunks into one float vector per channel, throwing
 * LoadError on anything it does not accept. resampleCubic then works on one channel at a time, and
 * impulseGain gives a factor that depends on the rate.
 */
#include "nam/WavFile.h"

#include "nam/DSP.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <fstream>

namespace nam {

namespace {

// Assembling the value byte by byte makes it independent of the host's byte order and of
// alignment. The casts come before the shifts because a byte of 128 or more shifted left by 24
// would not fit a signed int.
std::uint32_t le32(const std::uint8_t* p) noexcept {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint16_t le16(const std::uint8_t* p) noexcept {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

// Files larger than this are refused before reading them (ten seconds of
// kMaxImpulseChannels channels of 32-bit samples at 384 kHz is under 128 MB;
// real impulse responses are a few MB).
constexpr std::uintmax_t kMaxWavFileBytes = 160u << 20;

} // namespace

ImpulseResponse parseWav(const std::uint8_t* data, std::size_t size) {
    if (size < 12 || std::memcmp(data, "RIFF", 4) != 0 || std::memcmp(data + 8, "WAVE", 4) != 0)
        throw LoadError("not a RIFF/WAVE file");
    std::size_t off = 12;
    bool haveFmt = false;
    int tag = 0, channels = 0, bits = 0;
    double rate = 0.0;
    // Walks the chunks until the data chunk returns or a check throws. off never exceeds size at
    // the top of the loop, so the unsigned size - off cannot wrap.
    while (true) {
        if (size - off < 8) throw LoadError("WAV file has no data chunk");
        const std::uint8_t* h = data + off;
        const std::size_t len = le32(h + 4);
        off += 8;
        // Compared with the bytes left rather than as off + len, a sum that could overflow where
        // size_t has 32 bits.
        if (len > size - off) throw LoadError("WAV chunk extends past the end of the file");
        const std::uint8_t* body = data + off;
        if (std::memcmp(h, "fmt ", 4) == 0) {
            if (len < 16) throw LoadError("WAV fmt chunk too short");
            tag = le16(body);
            channels = le16(body + 2);
            rate = static_cast<double>(le32(body + 4));
            bits = le16(body + 14);
            if (tag == 0xFFFE) {
                if (len < 40) throw LoadError("WAV extensible fmt chunk too short");
                // The extensible form keeps the real format in its sub-format field, whose first
                // two bytes are the ordinary tag.
                tag = le16(body + 24);
            }
            haveFmt = true;
        } else if (std::memcmp(h, "data", 4) == 0) {
            if (!haveFmt) throw LoadError("WAV data chunk before fmt chunk");
            if (channels < 1) throw LoadError("WAV file has no channels");
            if (channels > kMaxImpulseChannels) throw LoadError("WAV file has too many channels");
            if (!(rate > 0.0)) throw LoadError("WAV file has no sample rate");
            if (!((tag == 1 && (bits == 16 || bits == 24 || bits == 32)) || (tag == 3 && bits == 32)))
                throw LoadError("unsupported WAV encoding (need 16/24/32-bit PCM or 32-bit float)");
            const std::size_t bytes = static_cast<std::size_t>(bits / 8);
            // Division drops an incomplete last frame: 10 bytes of 16-bit stereo give 2 frames and
            // leave 2 bytes unread.
            const std::size_t frames = len / (static_cast<std::size_t>(channels) * bytes);
            if (frames == 0) throw LoadError("WAV file has no samples");
            // Checked before the sample vectors are allocated; the extra 1.0 allows one frame of
            // slack.
            if (static_cast<double>(frames) > kMaxImpulseSeconds * rate + 1.0)
                throw LoadError("impulse response longer than 10 seconds");
            ImpulseResponse ir;
            ir.sampleRate = rate;
            ir.samples.assign(static_cast<std::size_t>(channels), std::vector<float>(frames));
            const std::uint8_t* p = body;
            for (std::size_t f = 0; f < frames; ++f)
                for (int c = 0; c < channels; ++c, p += bytes) {
                    float v = 0.0f;
                    if (tag == 3) {
                        v = std::bit_cast<float>(le32(p));
                        if (!std::isfinite(v)) throw LoadError("WAV file holds non-finite samples");
                    } else if (bits == 16) {
                        // Dividing by the magnitude of the most negative value maps -32768 to
                        // exactly -1.0, while 32767 stays just under 1.0. The wider formats scale
                        // the same way.
                        v = static_cast<float>(static_cast<double>(static_cast<std::int16_t>(le16(p))) /
                                               32768.0);
                    } else if (bits == 24) {
                        std::int32_t s = static_cast<std::int32_t>(p[0] | p[1] << 8 | p[2] << 16);
                        // Extends the sign of a 24-bit value: 0xFFFFFF is 16777215, and
                        // subtracting 16777216 gives -1.
                        if (s & 0x800000) s -= 0x1000000;
                        v = static_cast<float>(static_cast<double>(s) / 8388608.0);
                    } else {
                        v = static_cast<float>(static_cast<double>(static_cast<std::int32_t>(le32(p))) /
                                               2147483648.0);
                    }
                    ir.samples[static_cast<std::size_t>(c)][f] = v;
                }
            return ir;
        }
        // RIFF pads chunks of odd length to an even offset, so a length of 5 advances by 6. That
        // pad byte can carry off one past the end, which the next check catches.
        off += len + (len & 1);
        if (off > size) throw LoadError("WAV file has no data chunk");
    }
}

ImpulseResponse readWav(const std::filesystem::path& path) {
    std::error_code ec;
    // Only regular files: opening a pipe or a device could block or never end.
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec || !std::filesystem::is_regular_file(path, ec)) throw LoadError("cannot read " + path.string());
    if (size > kMaxWavFileBytes) throw LoadError("WAV file too large");
    std::ifstream in(path, std::ios::binary);
    if (!in) throw LoadError("cannot open " + path.string());
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    if (size > 0 && !in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size)))
        throw LoadError("cannot read " + path.string());
    return parseWav(bytes.data(), bytes.size());
}

// Counts by repeating the loop of resampleCubic, with the same accumulated rounding, so the count
// matches its output exactly; a closed formula could differ by one. Three frames from 48000 to
// 24000 Hz give 2, at input positions 1 and 3.
std::size_t resampledLength(std::size_t frames, double fromRate, double toRate) {
    if (fromRate == toRate) return frames;
    const double ti = 1.0 / fromRate, to = 1.0 / toRate;
    const double tEnd = static_cast<double>(frames + 1) * ti;
    std::size_t n = 0;
    for (double t = ti; t < tEnd; t += to)
        ++n;
    return n;
}

std::vector<float> resampleCubic(const std::vector<float>& in, double fromRate, double toRate) {
    if (fromRate == toRate) return in;
    const std::size_t n = in.size();
    // One zero on each side lets the curve start from and fall to silence. Input sample i sits at
    // q[i + 1], so time ti is the first sample.
    std::vector<double> q(n + 2, 0.0);
    for (std::size_t i = 0; i < n; ++i)
        q[i + 1] = in[i];
    const double ti = 1.0 / fromRate, to = 1.0 / toRate;
    const double tEnd = static_cast<double>(n + 1) * ti;
    std::vector<float> out;
    out.reserve(resampledLength(n, fromRate, toRate));
    for (double t = ti; t < tEnd; t += to) {
        std::size_t i = static_cast<std::size_t>(std::floor(t / ti));
        // Rounding in t / ti could push the index too far; the clamp keeps q[i] inside the array,
        // and the choices for p0, p2 and p3 do the same for its neighbours.
        if (i > n + 1) i = n + 1;
        const double u = (t - static_cast<double>(i) * ti) / ti;
        const double p0 = i == 0 ? q[0] : q[i - 1];
        const double p1 = q[i];
        const double p2 = i >= n + 1 ? q[n + 1] : q[i + 1];
        const double p3 = i >= n ? q[n + 1] : q[i + 2];
        // Catmull-Rom cubic: u = 0 gives p1 and u = 1 gives p2, so the curve passes through the
        // input samples. For the points 0, 1, 1, 0 and u = 0.5 it gives 1.125, so output can
        // exceed the input's peak.
        out.push_back(static_cast<float>(
            p1 +
            0.5 * u *
                (p2 - p0 + u * (2.0 * p0 - 5.0 * p1 + 4.0 * p2 - p3 + u * (3.0 * (p1 - p2) + p3 - p0)))));
    }
    return out;
}

// Inversely proportional to the rate: about 0.1259 at 48000 Hz and half that at 96000 Hz, where
// the same impulse has about twice as many samples. The rate must not be zero.
float impulseGain(double rate) noexcept {
    return static_cast<float>((0.12589254117941673 * 48000.0) / rate);
}

} // namespace nam
