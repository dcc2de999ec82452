#pragma once
// Helpers shared by the amp stage tests: temporary folder trees, WAV files
// written by the tests, and fake models that the stage loads through its
// loader hook. A fake ".nam" file is a line of settings, for example
// "gain=2 rate=96000 loudness=-12 outputs=2"; "corrupt" (or an empty file)
// makes the fake loader throw like the engine does for a bad file;
// "fault=nan faultAt=4800 faultFor=1" makes the model output NaN (or inf,
// -inf) for that many samples from that sample on (faultFor absent: for ever).

#include "amp/FileEntry.h"
#include "nam/DSP.h"
#include "tests/support/RunUntil.h"
#include "tests/support/SharedData.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace amptest {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed with all its
// contents (permissions restored first) when the object goes.
class TempTree {
public:
    TempTree() {
        std::string pattern = (fs::temp_directory_path() / "amp-test-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        root_ = pattern;
    }
    ~TempTree() {
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(root_, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
            if (it->is_directory(ec) && !it->is_symlink(ec))
                fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(root_, ec);
    }
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    const fs::path& root() const { return root_; }
    fs::path operator/(const std::string& relative) const { return root_ / relative; }

    // Writes a file (creating its folders) and returns its path.
    fs::path write(const std::string& relative, const std::string& bytes = "") const {
        fs::path path = root_ / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

private:
    fs::path root_;
};

// The names of a file list, in list order.
inline std::vector<std::string> namesOf(const std::vector<amp::FileEntry>& list) {
    std::vector<std::string> names;
    for (const amp::FileEntry& e : list)
        names.push_back(e.name);
    return names;
}

inline std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A 32-bit float WAV file; frames are interleaved by channel.
inline std::string wavBytes(int sampleRate, int channels, const std::vector<float>& interleaved) {
    std::string b;
    auto u32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b += static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    auto u16 = [&](std::uint16_t v) {
        b += static_cast<char>(v & 0xFF);
        b += static_cast<char>(v >> 8);
    };
    const auto dataSize = static_cast<std::uint32_t>(interleaved.size() * 4);
    b += "RIFF";
    u32(36 + dataSize);
    b += "WAVE";
    b += "fmt ";
    u32(16);
    u16(3);
    u16(static_cast<std::uint16_t>(channels));
    u32(static_cast<std::uint32_t>(sampleRate));
    u32(static_cast<std::uint32_t>(sampleRate * channels * 4));
    u16(static_cast<std::uint16_t>(channels * 4));
    u16(32);
    b += "data";
    u32(dataSize);
    for (float v : interleaved) {
        std::uint32_t bits;
        std::memcpy(&bits, &v, 4);
        u32(bits);
    }
    return b;
}

// A decaying cabinet-like impulse response of the given length in frames;
// channel c is scaled by 1 / (c + 1) so that channels differ.
inline std::vector<float> decayingIr(int frames, int channels, int sampleRate) {
    std::vector<float> ir(static_cast<std::size_t>(frames * channels));
    std::uint32_t seed = 12345;
    for (int i = 0; i < frames; ++i) {
        seed = seed * 1664525u + 1013904223u;
        const float noise = static_cast<float>(seed >> 8) / 16777216.0f * 2.0f - 1.0f;
        const float env = std::exp(-6.0f * static_cast<float>(i) / static_cast<float>(sampleRate) * 20.0f);
        for (int c = 0; c < channels; ++c)
            ir[static_cast<std::size_t>(i * channels + c)] =
                (i == 0 ? 1.0f : 0.3f * noise * env) / static_cast<float>(c + 1);
    }
    return ir;
}

// Samples [at, at + length) of a fake model's output are `value`.
struct FakeFault {
    double value = 0.0;
    long at = -1;     // -1: no fault
    long length = -1; // -1: for ever
};

// A memoryless fake model: out = gain * in on every output channel, plus a
// tone of its own at `tone` Hz (0: none) of amplitude 0.5 at the model rate,
// with an optional fault.
class FakeModel : public nam::DSP {
public:
    FakeModel(double gain, double rate, bool hasLoudness, double loudness, int inputs, int outputs,
              double tone = 0.0, FakeFault fault = {})
        : gain_(gain), toneStep_(rate > 0 ? 2.0 * 3.14159265358979323846 * tone / rate : 0.0), fault_(fault) {
        expectedSampleRate_ = rate;
        hasLoudness_ = hasLoudness;
        loudness_ = loudness;
        numInputs_ = inputs;
        numOutputs_ = outputs;
    }
    void Reset(double, int maxBufferSize) override { maxBlock_ = maxBufferSize; }
    void process(double** input, double** output, int numFrames) noexcept override {
        if (numFrames > maxBlock_) std::abort(); // the stage must respect the block size it reset us for
        for (int c = 0; c < numOutputs_; ++c)
            for (int i = 0; i < numFrames; ++i)
                output[c][i] =
                    gain_ * input[c < numInputs_ ? c : 0][i] +
                    (toneStep_ != 0.0 ? 0.5 * std::sin(toneStep_ * static_cast<double>(t_ + i)) : 0.0);
        for (int i = 0; i < numFrames && fault_.at >= 0; ++i) {
            const long t = t_ + i;
            if (t >= fault_.at && (fault_.length < 0 || t < fault_.at + fault_.length))
                for (int c = 0; c < numOutputs_; ++c)
                    output[c][i] = fault_.value;
        }
        t_ += numFrames;
    }

private:
    double gain_;
    double toneStep_;
    FakeFault fault_;
    long t_ = 0;
    int maxBlock_ = 0;
};

// The loader hook: reads the fake settings from the file, counts attempts per
// file name, and can be slowed down.
struct FakeLoader {
    struct Shared {
        std::mutex mutex;
        std::map<std::string, int> attempts;
        std::atomic<int> delayMs{0};
    };
    std::shared_ptr<Shared> shared = std::make_shared<Shared>();

    int attempts(const std::string& fileName) const {
        std::lock_guard<std::mutex> lock(shared->mutex);
        auto it = shared->attempts.find(fileName);
        return it == shared->attempts.end() ? 0 : it->second;
    }

    std::unique_ptr<nam::DSP> operator()(const fs::path& path) const {
        {
            std::lock_guard<std::mutex> lock(shared->mutex);
            ++shared->attempts[path.filename().string()];
        }
        if (const int d = shared->delayMs.load()) std::this_thread::sleep_for(std::chrono::milliseconds(d));
        const std::string text = readAll(path);
        if (text.empty() || text.find("corrupt") != std::string::npos) throw nam::LoadError("bad fake model");
        double gain = 1.0, rate = -1.0, loudness = 0.0, tone = 0.0;
        bool hasLoudness = false;
        int inputs = 1, outputs = 1;
        FakeFault fault;
        std::istringstream words(text);
        std::string word;
        while (words >> word) {
            const auto eq = word.find('=');
            if (eq == std::string::npos) continue;
            const std::string key = word.substr(0, eq);
            const double value = std::stod(word.substr(eq + 1));
            if (key == "gain")
                gain = value;
            else if (key == "rate")
                rate = value;
            else if (key == "loudness")
                hasLoudness = true, loudness = value;
            else if (key == "inputs")
                inputs = static_cast<int>(value);
            else if (key == "outputs")
                outputs = static_cast<int>(value);
            else if (key == "tone")
                tone = value;
            else if (key == "fault")
                fault.value = value;
            else if (key == "faultAt")
                fault.at = static_cast<long>(value);
            else if (key == "faultFor")
                fault.length = static_cast<long>(value);
        }
        return std::make_unique<FakeModel>(gain, rate, hasLoudness, loudness, inputs, outputs, tone, fault);
    }
};

using mpc::test::runUntil;

// The shared example models' folder; it may be missing (MPC_NEED_SHARED).
inline fs::path sharedModelsDir() {
    return mpc::test::shared("nam/models");
}

} // namespace amptest
