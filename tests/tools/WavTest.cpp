// The host's WAV files: renders are compared sample for sample after a
// round trip through disk, so the float form must be exact.
#include "tools/host/Wav.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

using namespace mpchost;

namespace {

// The process id keeps test runs going on at the same time out of each other's files, and the name
// does so for the tests within one run.
std::string tempPath(const char* name) {
    return ::testing::TempDir() + "/mpchost_" + name + "_" + std::to_string(::getpid()) + ".wav";
}

// Channel 0 is a sine within 0.9 of zero, channel 1 a line from -1.5 to just under 1.5. With 500
// frames, channel 1 lies below -1 up to frame 83 and above 1 from frame 417, so clipping is met at
// both ends.
WavData ramp(int rate, std::size_t frames) {
    WavData d;
    d.sampleRate = rate;
    d.channels.assign(2, std::vector<float>(frames));
    for (std::size_t i = 0; i < frames; ++i) {
        d.channels[0][i] = std::sin(0.01f * static_cast<float>(i)) * 0.9f;
        d.channels[1][i] =
            -1.5f + 3.0f * static_cast<float>(i) / static_cast<float>(frames); // beyond full scale
    }
    return d;
}

TEST(Wav, FloatRoundTripIsBitExact) {
    WavData d = ramp(96000, 1001);
    d.channels[0][3] = 1e-40f; // a denormal survives too
    std::string path = tempPath("float");
    ASSERT_TRUE(writeWav(path, d, WavFormat::Float32));
    WavData back;
    std::string error;
    ASSERT_TRUE(readWav(path, back, error)) << error;
    EXPECT_EQ(back.sampleRate, 96000);
    ASSERT_EQ(back.channels.size(), 2u);
    // Compares with float ==, so the input must hold no NaN, which would not equal even itself.
    EXPECT_EQ(back.channels, d.channels);
    std::remove(path.c_str());
}

TEST(Wav, Pcm16ClipsAtFullScaleAndKeepsTheRestWithinOneStep) {
    WavData d = ramp(44100, 500);
    d.channels[0][0] = std::numeric_limits<float>::quiet_NaN();
    std::string path = tempPath("pcm");
    ASSERT_TRUE(writeWav(path, d, WavFormat::Pcm16));
    WavData back;
    std::string error;
    ASSERT_TRUE(readWav(path, back, error)) << error;
    ASSERT_EQ(back.frames(), 500u);
    EXPECT_EQ(back.channels[0][0], 0.0f) << "NaN is written as silence";
    for (std::size_t c = 0; c < 2; ++c) {
        // Starts at frame 1 because frame 0 of channel 0 is the NaN checked above.
        for (std::size_t i = 1; i < 500; ++i) {
            float want = std::fmax(-1.0f, std::fmin(1.0f, d.channels[c][i]));
            ASSERT_NEAR(back.channels[c][i], want, 1.5 / 32768.0) << "channel " << c << " frame " << i;
        }
    }
    std::remove(path.c_str());
}

TEST(Wav, RefusesMalformedFiles) {
    WavData d = ramp(48000, 16);
    std::string path = tempPath("bad");
    ASSERT_TRUE(writeWav(path, d, WavFormat::Pcm16));
    std::FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::vector<std::uint8_t> good(4096);
    good.resize(std::fread(good.data(), 1, good.size(), f));
    std::fclose(f);
    std::remove(path.c_str());

    WavData out;
    std::string error;
    // The unedited bytes must parse first, or the refusals below could have another cause than the
    // edit.
    ASSERT_TRUE(parseWav(good, out, error)) << error;
    auto broken = [&](auto edit) {
        auto b = good;
        edit(b);
        return !parseWav(b, out, error);
    };
    // The offsets rely on the fmt chunk following the 12-byte RIFF header: its size at 16, the
    // channel count at 22, the bits per sample at 34, and the data chunk from 36.
    EXPECT_TRUE(broken([](auto& b) { b[0] = 'X'; })) << "no RIFF tag";
    EXPECT_TRUE(broken([](auto& b) { b.resize(b.size() - 1); })) << "data chunk cut short";
    EXPECT_TRUE(broken([](auto& b) { b[34] = 24; })) << "24-bit samples";
    EXPECT_TRUE(broken([](auto& b) { b[22] = 0; })) << "zero channels";
    EXPECT_TRUE(broken([](auto& b) { b[16] = 8; })) << "fmt chunk too short";
    EXPECT_TRUE(broken([](auto& b) { b.resize(36); })) << "no data chunk";
}

TEST(Wav, MeasureSkipsNonFiniteSamplesAndCountsThem) {
    WavData d;
    d.sampleRate = 48000;
    d.channels = {{0.5f, -0.5f, std::numeric_limits<float>::infinity()},
                  {std::numeric_limits<float>::quiet_NaN(), 0.5f, -0.5f}};
    AudioStats s = measure(d);
    EXPECT_EQ(s.nonFinite, 2u);
    EXPECT_DOUBLE_EQ(s.peak, 0.5);
    // Four finite samples of size 0.5 remain, so the mean square is 4 * 0.25 / 4; dividing by all
    // six would give an RMS of about 0.41.
    EXPECT_DOUBLE_EQ(s.rms, 0.5);
}

} // namespace
