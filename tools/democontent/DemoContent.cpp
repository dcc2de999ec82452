// democontent: writes the demo's amp content into a plug-in folder, all of it
// computed here: a small WaveNet model with hand-set weights that soft-clips
// like a driven valve stage, and the impulse response of a speaker-cabinet-
// like resonant filter.
//
//   democontent FOLDER   writes FOLDER/Content/Models/Demo Valve.nam and
//                        FOLDER/Content/IRs/Demo Cabinet.wav
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "organ/Biquad.h"
#include "tools/host/Wav.h"

namespace {

constexpr double kRate = 48000.0;

// One WaveNet layer of one channel: a two-tap convolution (the input less
// 0.45 of the previous sample, the coupling capacitor's bass cut before the
// valve's grid) driven 6 times into tanh, biased 0.3 off centre so that the
// two half-waves clip unevenly as a valve does; the head takes the tanh back
// to silence at zero input and scales it to the model's output level.
std::string valveModel() {
    const float drive = 6.0f, bias = 0.3f, scale = 0.8f;
    // In the file's order: rechannel (input to the layer's channel); the
    // dilated convolution, oldest tap first, and its bias; the input mixin
    // (the condition adds nothing); the layer 1x1, weight and bias (its output
    // feeds no later layer); the array head, weight and bias; the head scale.
    const float weights[] = {1.0f, -0.45f * drive,   drive, bias, 0.0f, 1.0f, 0.0f,
                             1.0f, -std::tanh(bias), scale};
    std::string w;
    char number[32];
    for (float v : weights) {
        std::snprintf(number, sizeof number, "%s%.9g", w.empty() ? "" : ", ", static_cast<double>(v));
        w += number;
    }
    return R"({"version": "0.5.4", "architecture": "WaveNet", "sample_rate": 48000,
 "metadata": {"name": "Demo Valve", "gear_type": "amp", "tone_type": "crunch"},
 "config": {"layers": [{"input_size": 1, "condition_size": 1, "channels": 1, "head_size": 1,
   "kernel_size": 2, "dilations": [1], "activation": "Tanh", "gated": false, "head_bias": true}],
  "head": null, "head_scale": 0.8},
 "weights": [)" +
           w + "]}\n";
}

// A closed-back cabinet with one 12-inch speaker: the bass below the box
// resonance at 110 Hz cut, the resonance itself, a dip in the lower mids, the
// cone's presence peak at 2.5 kHz and a steep roll-off above 4 kHz; 4096
// samples at 48 kHz, faded out over the last 512, peak 1 (as cabinet files
// come).
mpchost::WavData cabinetImpulseResponse() {
    organ::Biquad filters[6];
    filters[0].setHighPass(90.0, 0.7, kRate);
    filters[1].setPeaking(110.0, 2.0, 8.0, kRate);
    filters[2].setPeaking(600.0, 1.0, -6.0, kRate);
    filters[3].setPeaking(2500.0, 1.5, 7.0, kRate);
    filters[4].setLowPass(4000.0, 0.9, kRate);
    filters[5].setLowPass(4000.0, 0.6, kRate);
    std::vector<float> h(4096);
    for (std::size_t i = 0; i < h.size(); ++i) {
        float x = i == 0 ? 1.0f : 0.0f;
        for (organ::Biquad& f : filters)
            x = f.process(x);
        h[i] = x;
    }
    float peak = 0.0f;
    for (std::size_t i = 0; i < h.size(); ++i) {
        const std::size_t fade = 512, left = h.size() - i;
        if (left < fade) h[i] *= static_cast<float>(left) / fade;
        peak = std::max(peak, std::fabs(h[i]));
    }
    for (float& v : h)
        v *= 1.0f / peak;
    mpchost::WavData d;
    d.sampleRate = static_cast<int>(kRate);
    d.channels.push_back(std::move(h));
    return d;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: democontent FOLDER\n");
        return 1;
    }
    namespace fs = std::filesystem;
    const fs::path content = fs::path(argv[1]) / "Content";
    const fs::path model = content / "Models" / "Demo Valve.nam";
    const fs::path cabinet = content / "IRs" / "Demo Cabinet.wav";
    std::error_code error;
    fs::create_directories(model.parent_path(), error);
    fs::create_directories(cabinet.parent_path(), error);
    std::ofstream out(model, std::ios::binary | std::ios::trunc);
    out << valveModel();
    out.close();
    if (!out) {
        std::fprintf(stderr, "democontent: cannot write %s\n", model.c_str());
        return 1;
    }
    if (!mpchost::writeWav(cabinet.string(), cabinetImpulseResponse(), mpchost::WavFormat::Float32)) {
        std::fprintf(stderr, "democontent: cannot write %s\n", cabinet.c_str());
        return 1;
    }
    std::printf("democontent: wrote %s and %s\n", model.c_str(), cabinet.c_str());
    return 0;
}
