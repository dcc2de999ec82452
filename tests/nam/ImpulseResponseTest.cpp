// Impulse responses read from WAV files of the test's own making: every
// accepted encoding decodes to the exact sample values, channels stay
// separate, other rates are resampled to the processing rate given to
// Reset, and every broken or unsupported file is refused with a LoadError.
#include "NamTestSupport.h"

#include "nam/DSP.h"
#include "nam/Linear.h"
#include "nam/WavFile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

// Selects three things in makeWav at once: the sample width, the format tag and the rounding
// scale. A new value needs a case in its switch as well as the right answer from the two
// conditionals above it.
enum class Enc { Pcm16, Pcm24, Pcm32, Float32 };

// An aggregate, so the tests fill it by position and leave the tail at its defaults: {Enc::Pcm16,
// 1} means mono at 48000 with a plain fmt chunk. Reordering the fields would change what those
// lists mean.
struct WavSpec {
    Enc enc = Enc::Pcm16;
    int channels = 1;
    std::uint32_t rate = 48000;
    bool extensible = false;
    bool extraChunks = false; // a LIST chunk of odd size before fmt and data
};

void put16(std::string& s, unsigned v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
}
// Low half first, each half low byte first, as RIFF wants whatever the machine's own order: 48000
// (0xBB80) becomes the bytes 80 BB 00 00.
void put32(std::string& s, std::uint32_t v) {
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}

// Samples in [-1, 1), interleaved by frame, in the encoding the format names.
std::string makeWav(const WavSpec& w, const std::vector<double>& interleaved) {
    const int bits = w.enc == Enc::Pcm16 ? 16 : w.enc == Enc::Pcm24 ? 24 : 32;
    const int tag = w.enc == Enc::Float32 ? 3 : 1;
    std::string data;
    for (double v : interleaved) {
        switch (w.enc) {
        case Enc::Pcm16:
            // Going through int16_t keeps the two's complement pattern: -1.0 gives -32768 and the
            // bytes 00 80, 0.75 gives 24576 and the bytes 00 60. An input of 1.0 would round to
            // 32768, which int16_t cannot hold, hence the half-open range.
            put16(data, static_cast<unsigned>(static_cast<std::int16_t>(std::lround(v * 32768.0))));
            break;
        case Enc::Pcm24: {
            // There is no 24-bit type, so the value is sign-extended to 32 bits and only its low
            // three bytes are written: 0.75 becomes 0x600000, stored as 00 00 60.
            const auto s = static_cast<std::uint32_t>(static_cast<std::int32_t>(std::lround(v * 8388608.0)));
            data += static_cast<char>(s & 0xFF);
            data += static_cast<char>((s >> 8) & 0xFF);
            data += static_cast<char>((s >> 16) & 0xFF);
            break;
        }
        case Enc::Pcm32:
            put32(data,
                  static_cast<std::uint32_t>(static_cast<std::int32_t>(std::llround(v * 2147483648.0))));
            break;
        case Enc::Float32: {
            const float f = static_cast<float>(v);
            std::uint32_t u;
            // Copies the bit pattern; a cast to an integer would convert the value and lose the
            // fraction.
            std::memcpy(&u, &f, 4);
            put32(data, u);
            break;
        }
        }
    }
    std::string fmt;
    put16(fmt, w.extensible ? 0xFFFE : static_cast<unsigned>(tag));
    put16(fmt, static_cast<unsigned>(w.channels));
    put32(fmt, w.rate);
    // Bytes per second, then bytes per frame. For stereo 24-bit at 48000 a frame is 2 * 24 / 8 = 6
    // bytes and the rate is 288000.
    put32(fmt, w.rate * static_cast<std::uint32_t>(w.channels * bits / 8));
    put16(fmt, static_cast<unsigned>(w.channels * bits / 8));
    put16(fmt, static_cast<unsigned>(bits));
    // The extensible form puts 0xFFFE in the usual tag field and moves the real tag to the start
    // of a 16-byte subformat. The 22 announced here counts what follows it: 2 bytes of valid bits,
    // 4 of channel mask and those 16, which makes the fmt body 16 + 2 + 22 = 40 bytes.
    if (w.extensible) {
        put16(fmt, 22);
        put16(fmt, static_cast<unsigned>(bits));
        put32(fmt, 0);
        put16(fmt, static_cast<unsigned>(tag));
        // The explicit length is required because the literal contains zero bytes, at which the
        // one-argument constructor would stop.
        fmt += std::string("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
    }
    std::string body = "WAVE";
    if (w.extraChunks) {
        body += "LIST";
        // The stated size leaves out the pad byte, so 5 is announced while 6 bytes follow. A
        // reader that skips only 5 looks for the next chunk id one byte early and misses fmt.
        put32(body, 5);
        body += std::string("INFOx", 5);
        body += '\0'; // pad byte of the odd-sized chunk
    }
    body += "fmt ";
    put32(body, static_cast<std::uint32_t>(fmt.size()));
    body += fmt;
    body += "data";
    put32(body, static_cast<std::uint32_t>(data.size()));
    body += data;
    std::string file = "RIFF";
    // The RIFF size counts everything after itself, including "WAVE", so it is the file length
    // minus 8.
    put32(file, static_cast<std::uint32_t>(body.size()));
    return file + body;
}

// Values every encoding represents exactly, including both extremes.
std::vector<double> testSamples(std::size_t n) {
    // Needs n of at least 1, since v[0] is written unconditionally. The formula yields whole
    // multiples of 1/128 from -127/128 to 127/128, which even 16 bits hold without rounding; that
    // lets the tests compare decoded taps with EXPECT_EQ rather than a tolerance.
    std::vector<double> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = std::ldexp(static_cast<double>(static_cast<int>(i * 7919 % 255) - 127), -7);
    v[0] = -1.0;
    if (n > 1) v[1] = 0.75;
    return v;
}

struct EncodingCase {
    const char* name;
    WavSpec format;
};
// GoogleTest finds this by argument-dependent lookup and prints the case name on failure instead
// of a dump of the struct's bytes.
void PrintTo(const EncodingCase& c, std::ostream* os) {
    *os << c.name;
}

class AcceptedWav : public ::testing::TestWithParam<EncodingCase> {};

TEST_P(AcceptedWav, DecodesEveryChannelExactlyAndFiltersItAlone) {
    const WavSpec& w = GetParam().format;
    const std::size_t frames = 300;
    const auto samples = testSamples(frames * static_cast<std::size_t>(w.channels));
    namtest::TempFile f("ir.wav", makeWav(w, samples));
    auto model = nam::get_dsp(f.path());
    auto* lin = dynamic_cast<nam::Linear*>(model.get());
    // Covers both a null model and one of another type; the assertion leaves the test before
    // either pointer is used.
    ASSERT_NE(lin, nullptr);
    ASSERT_EQ(model->NumInputChannels(), w.channels);
    ASSERT_EQ(model->NumOutputChannels(), w.channels);
    // Resetting at the file's own rate keeps resampling out of the picture, so the taps below can
    // be expected to equal the file samples times the gain.
    model->Reset(48000.0, 64);
    EXPECT_EQ(model->GetExpectedSampleRate(), 48000.0);
    EXPECT_FALSE(model->HasLoudness());
    const float gain = nam::impulseGain(48000.0);
    // Pins the gain to a literal, because the tap checks use the same impulseGain result and would
    // not notice if it changed.
    EXPECT_NEAR(gain, 0.1258925, 1e-7);
    for (int c = 0; c < w.channels; ++c) {
        const auto& h = lin->taps(c);
        ASSERT_EQ(h.size(), frames);
        for (std::size_t k = 0; k < frames; ++k)
            ASSERT_EQ(
                h[k],
                gain * static_cast<float>(
                           samples[k * static_cast<std::size_t>(w.channels) + static_cast<std::size_t>(c)]))
                << "channel " << c << " tap " << k;
    }
    // An impulse on the last channel only: it gives that channel's taps,
    // every other output stays silent.
    std::vector<std::vector<double>> in(static_cast<std::size_t>(w.channels),
                                        std::vector<double>(frames + 20));
    // Copied before the impulse is set, so the output buffers have the same shape but start as
    // zeros.
    auto out = in;
    in.back()[0] = 1.0;
    std::vector<double*> ip, op;
    for (auto& v : in)
        ip.push_back(v.data());
    for (auto& v : out)
        op.push_back(v.data());
    // Blocks of 40 stay below the maximum of 64 given to Reset. The 320 samples take 8 calls, so a
    // response of 300 taps has to carry its history across blocks, and the last 20 samples show
    // that it ends.
    for (std::size_t pos = 0; pos < frames + 20; pos += 40) {
        std::vector<double*> ipp, opp;
        for (auto* p : ip)
            ipp.push_back(p + pos);
        for (auto* p : op)
            opp.push_back(p + pos);
        model->process(ipp.data(), opp.data(),
                       static_cast<int>(std::min<std::size_t>(40, frames + 20 - pos)));
    }
    const auto& h = lin->taps(w.channels - 1);
    for (std::size_t k = 0; k < frames + 20; ++k) {
        EXPECT_NEAR(out.back()[k], k < frames ? h[k] : 0.0, 1e-6) << k;
        // Stops before the last channel, so it checks nothing for a mono file. The comparison is
        // exact: any leak between channels fails.
        for (int c = 0; c + 1 < w.channels; ++c)
            EXPECT_EQ(out[static_cast<std::size_t>(c)][k], 0.0);
    }
}

// The case names become test name suffixes, so they must be unique and consist of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(
    Wav, AcceptedWav,
    ::testing::Values(
        EncodingCase{"pcm16_mono", {Enc::Pcm16, 1}}, EncodingCase{"pcm16_stereo", {Enc::Pcm16, 2}},
        EncodingCase{"pcm24_mono", {Enc::Pcm24, 1}}, EncodingCase{"pcm24_stereo", {Enc::Pcm24, 2}},
        EncodingCase{"pcm32_mono", {Enc::Pcm32, 1}}, EncodingCase{"pcm32_stereo", {Enc::Pcm32, 2}},
        EncodingCase{"float_mono", {Enc::Float32, 1}}, EncodingCase{"float_stereo", {Enc::Float32, 2}},
        EncodingCase{"extensible_pcm24_with_list_chunk", {Enc::Pcm24, 2, 48000, true, true}},
        EncodingCase{"extensible_float_quad", {Enc::Float32, 4, 48000, true, false}}),
    [](const ::testing::TestParamInfo<EncodingCase>& i) { return std::string(i.param.name); });

TEST(Wav, AnImpulseResponseAtAnotherRateIsResampledForTheRateGivenToReset) {
    const auto samples = testSamples(441);
    namtest::TempFile f("CAB.WAV", makeWav({Enc::Float32, 1, 44100}, samples)); // extension in capitals
    auto model = nam::get_dsp(f.path());
    auto* lin = dynamic_cast<nam::Linear*>(model.get());
    ASSERT_NE(lin, nullptr);
    // One model goes through all the rates, ending at the file's own. Each length is measured
    // against the original 441 samples, so a Reset that resampled the previous result instead of
    // the file data would drift, most visibly after 22050.
    for (double rate : {48000.0, 96000.0, 22050.0, 44100.0}) {
        model->Reset(rate, 32);
        EXPECT_EQ(model->GetExpectedSampleRate(), rate);
        const auto& h = lin->taps(0);
        EXPECT_EQ(h.size(), nam::resampledLength(441, 44100.0, rate));
        // Checks the length without relying on resampledLength: 480 taps are expected at 48000,
        // and 220.5 at 22050, which is why one tap of slack is allowed.
        EXPECT_NEAR(static_cast<double>(h.size()), 441.0 * rate / 44100.0, 1.0);
        const float gain = nam::impulseGain(rate);
        EXPECT_EQ(lin->impulseGain(), gain);
        // The first output sample sits exactly on the first file sample.
        EXPECT_EQ(h[0], gain * static_cast<float>(samples[0]));
    }
    // Resampling a constant gives the constant away from both ends.
    const std::vector<float> ones(1000, 0.5f);
    const auto up = nam::resampleCubic(ones, 44100.0, 48000.0);
    // Written as i + 4 < size because size() - 4 is unsigned and would wrap around for a very
    // short result.
    for (std::size_t i = 2; i + 4 < up.size(); ++i)
        ASSERT_NEAR(up[i], 0.5f, 1e-6) << i;
}

struct Broken {
    const char* name;
    std::string bytes;
};
// Keeps the file's bytes out of failure messages; only the case name is printed.
void PrintTo(const Broken& b, std::ostream* os) {
    *os << b.name;
}

// 244 bytes: 44 of headers and 200 of samples. The cuts and patched offsets in the refused cases
// depend on this exact layout, so a change in makeWav's chunk order shifts them all.
std::string goodWav() {
    return makeWav({Enc::Pcm16, 1}, testSamples(100));
}

// Overwrites bytes in place, low byte first, in its own copy of the string. The length and the
// other header fields stay as they were, so each call breaks one field only; offset + bytes must
// lie within the string.
std::string withField(std::string s, std::size_t offset, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        s[offset + static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
    return s;
}

// Offsets in goodWav(): "fmt " body at 20 (tag 20, channels 22, rate 24,
// bits 34), "data" size at 40, samples from 44.
class RefusedWav : public ::testing::TestWithParam<Broken> {};

TEST_P(RefusedWav, IsRefusedWithALoadError) {
    namtest::TempFile f("bad.wav", GetParam().bytes);
    EXPECT_THROW(nam::get_dsp(f.path()), nam::LoadError);
}

// Offset 44 in the extensible cases is the subformat's tag: the fmt body starts at 20 and the tag
// follows 24 bytes into it. The last case holds 80100 / 8000 = 10.0125 seconds, just past the
// limit.
INSTANTIATE_TEST_SUITE_P(
    Wav, RefusedWav,
    ::testing::Values(
        Broken{"empty", ""}, Broken{"not_riff", "RIFX" + goodWav().substr(4)},
        Broken{"not_wave", withField(goodWav(), 8, 0x45564157u ^ 0x20u, 4)},
        Broken{"header_only", goodWav().substr(0, 12)}, Broken{"cut_in_fmt", goodWav().substr(0, 30)},
        Broken{"cut_in_data", goodWav().substr(0, 100)},
        Broken{"data_size_beyond_file", withField(goodWav(), 40, 0x7FFFFFF0u, 4)},
        Broken{"fmt_size_beyond_file", withField(goodWav(), 16, 0xFFFFFFFFu, 4)},
        Broken{"fmt_too_short", withField(goodWav(), 16, 8, 4)},
        Broken{"zero_channels", withField(goodWav(), 22, 0, 2)},
        Broken{"zero_rate", withField(goodWav(), 24, 0, 4)},
        Broken{"eight_bit", withField(goodWav(), 34, 8, 2)}, Broken{"twelve_bit", withField(goodWav(), 34, 12, 2)},
        Broken{"float64", withField(withField(goodWav(), 20, 3, 2), 34, 64, 2)},
        Broken{"float16", withField(withField(goodWav(), 20, 3, 2), 34, 16, 2)},
        Broken{"alaw", withField(goodWav(), 20, 6, 2)}, Broken{"mulaw", withField(goodWav(), 20, 7, 2)},
        Broken{"extensible_alaw", withField(makeWav({Enc::Pcm16, 1, 48000, true}, testSamples(10)), 44, 6, 2)},
        Broken{"extensible_fmt_too_short", withField(makeWav({Enc::Pcm16, 1, 48000, true}, testSamples(10)), 16, 18, 4)},
        Broken{"no_data_chunk", goodWav().substr(0, 36)},
        Broken{"empty_data", makeWav({Enc::Pcm16, 1}, {})},
        Broken{"data_before_fmt", [] {
                   std::string s = "RIFF";
                   // 16 is the true size: "WAVE", the data header and four sample bytes. The
                   // container is therefore consistent, and what remains wrong is that no fmt
                   // chunk precedes the data.
                   put32(s, 16);
                   s += "WAVEdata";
                   put32(s, 4);
                   s += std::string(4, '\0');
                   return s;
               }()},
        Broken{"longer_than_ten_seconds", makeWav({Enc::Pcm16, 1, 8000}, std::vector<double>(80100, 0.25))}),
    [](const ::testing::TestParamInfo<Broken>& i) { return std::string(i.param.name); });

TEST(Wav, AResponseJustUnderTenSecondsLoadsAtAnyRateAndAZeroRateIsRefused) {
    // 9.9 s at 8 kHz is fine at 8 kHz; at other rates it stays 9.9 s long.
    namtest::TempFile f("long.wav", makeWav({Enc::Pcm16, 1, 8000}, std::vector<double>(79200, 0.25)));
    auto model = nam::get_dsp(f.path());
    EXPECT_NO_THROW(model->Reset(8000.0, 64));
    EXPECT_NO_THROW(model->Reset(16000.0, 64));
    EXPECT_THROW(model->Reset(0.0, 64), nam::LoadError);
}

// Not finite or beyond any audio rate, the taps' resampling would never end
// (infinity against infinity in the length check) or exhaust memory; it is
// refused at once, and the model still resets and runs at a good rate.
TEST(Wav, ResetAtARateTheEngineDoesNotRunAtIsRefusedAndTheModelStaysUsable) {
    namtest::TempFile f("ir.wav", makeWav({Enc::Pcm16, 1, 48000}, testSamples(4800)));
    auto model = nam::get_dsp(f.path());
    auto* lin = dynamic_cast<nam::Linear*>(model.get());
    ASSERT_NE(lin, nullptr);
    const double inf = std::numeric_limits<double>::infinity();
    // NaN is listed because every ordered comparison with it is false, so a test for "too low or
    // too high" alone would let it through.
    for (const double rate :
         {std::numeric_limits<double>::quiet_NaN(), inf, -inf, 1e12, 768000.5, 7999.0, -48000.0})
        EXPECT_THROW(model->Reset(rate, 64), nam::LoadError) << rate;
    // Runs on the same model after all the refused resets, so it also shows that a throwing Reset
    // leaves the file data intact.
    for (const double rate : {nam::kMinSampleRate, nam::kMaxSampleRate}) {
        ASSERT_NO_THROW(model->Reset(rate, 64)) << rate;
        EXPECT_EQ(lin->taps(0).size(), nam::resampledLength(4800, 48000.0, rate));
        std::vector<double> in(64, 0.5), out(64, 0.0);
        double* ip = in.data();
        double* op = out.data();
        model->process(&ip, &op, 64);
        // The output began as zeros, so a non-zero last sample shows that process rendered the
        // whole block.
        EXPECT_NE(out[63], 0.0);
    }
}

} // namespace
