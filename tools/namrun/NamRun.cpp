// namrun: runs a model file (".nam" or ".wav") over raw little-endian
// float64 input and writes the raw float64 output, both interleaved by
// channel, then prints what the model reports. How anyone checks a model
// file from the shell.
//
//   namrun MODEL INPUT OUTPUT [--rate HZ] [--max-block N] [--blocks A,B,...]
//          [--slim V] [--slim-at FRAME:V] [--fast-tanh] [--no-prewarm]
#include "nam/DSP.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Returns the exit code for a bad command line, so that main can print the help and leave in one
// statement.
int usage() {
    std::cerr << "usage: namrun MODEL INPUT.f64 OUTPUT.f64 [--rate HZ] [--max-block N] [--blocks A,B,...]\n"
                 "              [--slim V] [--slim-at FRAME:V] [--fast-tanh] [--no-prewarm]\n"
                 "INPUT and OUTPUT are raw little-endian float64, interleaved by channel\n"
                 "(the input has as many channels as the model has inputs).\n";
    return 2;
}

// Accepts the text only if all of it is a number: the first test refuses empty text, the second
// trailing characters, as in "48k". v is overwritten even on failure, so callers must not use it
// then.
bool parseDouble(const char* s, double& v) {
    char* end = nullptr;
    v = std::strtod(s, &end);
    return end != s && *end == '\0';
}

bool parseInt(const char* s, long& v) {
    char* end = nullptr;
    v = std::strtol(s, &end, 10);
    return end != s && *end == '\0';
}

} // namespace

// Runs in stages: parse the options, load and reset the model, read the input, process it block by
// block, write the output, then print the report. Exit code 2 means the command line was refused,
// 1 that the model, input or output failed, and 0 success.
int main(int argc, char** argv) {
    if (argc < 4) return usage();
    const std::string modelPath = argv[1], inPath = argv[2], outPath = argv[3];
    double rate = 48000.0;
    long maxBlock = 64;
    std::vector<long> blocks;
    bool haveSlim = false, haveSlimAt = false, fastTanh = false, prewarm = true;
    double slim = 1.0, slimAtValue = 1.0;
    long slimAtFrame = 0;
    // An option that lacks its value matches no branch and ends in usage(), as an unknown option
    // does.
    for (int i = 4; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasNext = i + 1 < argc;
        if (a == "--rate" && hasNext) {
            // Written as a negated comparison so that NaN, which strtod can return, is refused
            // too.
            if (!parseDouble(argv[++i], rate) || !(rate > 0.0)) return usage();
        } else if (a == "--max-block" && hasNext) {
            // The upper bound also keeps the later cast to int in range.
            if (!parseInt(argv[++i], maxBlock) || maxBlock < 1 || maxBlock > (1 << 20)) return usage();
        } else if (a == "--blocks" && hasNext) {
            std::stringstream ss(argv[++i]);
            std::string item;
            while (std::getline(ss, item, ',')) {
                long b = 0;
                if (!parseInt(item.c_str(), b) || b < 1) return usage();
                blocks.push_back(b);
            }
        } else if (a == "--slim" && hasNext) {
            haveSlim = parseDouble(argv[++i], slim);
            if (!haveSlim) return usage();
        } else if (a == "--slim-at" && hasNext) {
            const std::string v = argv[++i];
            const auto colon = v.find(':');
            // The colon test must come first, since the substr calls depend on a valid position.
            // "4800:0.5" gives frame 4800 and value 0.5.
            if (colon == std::string::npos || !parseInt(v.substr(0, colon).c_str(), slimAtFrame) ||
                !parseDouble(v.substr(colon + 1).c_str(), slimAtValue))
                return usage();
            haveSlimAt = true;
        } else if (a == "--fast-tanh") {
            fastTanh = true;
        } else if (a == "--no-prewarm") {
            prewarm = false;
        } else {
            return usage();
        }
    }
    if (blocks.empty()) blocks.push_back(maxBlock);
    // Checked after all options are read, so --blocks may stand before --max-block. The model is
    // reset for maxBlock frames and must not be handed more in one call.
    for (long b : blocks)
        if (b > maxBlock) {
            std::cerr << "namrun: a block is longer than --max-block\n";
            return 2;
        }

    // Set before the model is loaded, so the choice is already in place when the model is built
    // and prewarmed.
    if (fastTanh) nam::enableFastTanh(true);
    std::unique_ptr<nam::DSP> model;
    try {
        model = nam::get_dsp(modelPath);
        // Has to precede Reset, the call whose prewarming it governs.
        model->SetPrewarmOnReset(prewarm);
        model->Reset(rate, static_cast<int>(maxBlock));
        if (haveSlim) {
            // Slimming is an optional interface of a model, so its presence is found at run time.
            // An explicit --slim on a model without it is an error.
            auto* s = dynamic_cast<nam::SlimmableModel*>(model.get());
            if (!s) {
                std::cerr << "namrun: the model is not slimmable\n";
                return 1;
            }
            s->SetSlimmableSize(slim);
        }
    } catch (const std::exception& e) {
        std::cerr << "namrun: " << modelPath << ": " << e.what() << "\n";
        return 1;
    }
    const int ni = model->NumInputChannels(), no = model->NumOutputChannels();

    std::ifstream in(inPath, std::ios::binary);
    if (!in) {
        std::cerr << "namrun: cannot open " << inPath << "\n";
        return 1;
    }
    std::vector<char> raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t frameBytes = sizeof(double) * static_cast<std::size_t>(ni);
    // Trailing bytes that do not fill a frame are ignored: with 2 inputs a frame is 16 bytes, so
    // 40 bytes give 2 frames.
    const std::size_t frames = raw.size() / frameBytes;
    if (frames == 0) {
        std::cerr << "namrun: " << inPath << " holds " << raw.size() << " bytes, less than one frame of "
                  << frameBytes << " bytes (a float64 for each of the model's " << ni << " inputs)\n";
        return 1;
    }
    std::vector<double> interleaved(frames * static_cast<std::size_t>(ni));
    // Copies the bytes as they stand, with no swapping, so the file's byte order must match the
    // machine's.
    std::memcpy(interleaved.data(), raw.data(), interleaved.size() * sizeof(double));

    // The model takes one pointer per channel, so the interleaved input is split into planar
    // buffers here and the output is joined again after processing.
    std::vector<std::vector<double>> inCh(static_cast<std::size_t>(ni), std::vector<double>(frames));
    std::vector<std::vector<double>> outCh(static_cast<std::size_t>(no), std::vector<double>(frames));
    for (std::size_t f = 0; f < frames; ++f)
        for (int c = 0; c < ni; ++c)
            inCh[static_cast<std::size_t>(c)][f] =
                interleaved[f * static_cast<std::size_t>(ni) + static_cast<std::size_t>(c)];
    std::vector<double*> ip(static_cast<std::size_t>(ni)), op(static_cast<std::size_t>(no));
    std::size_t pos = 0, bi = 0;
    while (pos < frames) {
        // The change takes effect between blocks, and only if a block starts exactly at that
        // frame: with blocks of 64, frame 128 matches but frame 100 is passed over. A model that
        // is not slimmable ignores it without a message.
        if (haveSlimAt && static_cast<long>(pos) == slimAtFrame)
            if (auto* s = dynamic_cast<nam::SlimmableModel*>(model.get())) {
                try {
                    s->SetSlimmableSize(slimAtValue);
                } catch (const std::exception& e) {
                    std::cerr << "namrun: " << e.what() << "\n";
                    return 1;
                }
            }
        // Block sizes repeat in a cycle and the last one is cut to what remains: --blocks 64,32
        // over 200 frames runs 64, 32, 64, 32, 8.
        const std::size_t n =
            std::min<std::size_t>(static_cast<std::size_t>(blocks[bi % blocks.size()]), frames - pos);
        ++bi;
        // The channel pointers move forward with pos, so each call continues where the previous
        // one ended in the full-length buffers.
        for (int c = 0; c < ni; ++c)
            ip[static_cast<std::size_t>(c)] = inCh[static_cast<std::size_t>(c)].data() + pos;
        for (int c = 0; c < no; ++c)
            op[static_cast<std::size_t>(c)] = outCh[static_cast<std::size_t>(c)].data() + pos;
        model->process(ip.data(), op.data(), static_cast<int>(n));
        pos += n;
    }
    std::vector<double> outInter(frames * static_cast<std::size_t>(no));
    for (std::size_t f = 0; f < frames; ++f)
        for (int c = 0; c < no; ++c)
            outInter[f * static_cast<std::size_t>(no) + static_cast<std::size_t>(c)] =
                outCh[static_cast<std::size_t>(c)][f];
    std::ofstream out(outPath, std::ios::binary);
    out.write(reinterpret_cast<const char*>(outInter.data()),
              static_cast<std::streamsize>(outInter.size() * sizeof(double)));
    if (!out) {
        std::cerr << "namrun: cannot write " << outPath << "\n";
        return 1;
    }
    // 17 significant digits let a reader recover the exact double. The report comes last, so a run
    // that stopped on an error prints none of it.
    std::printf("expected_sample_rate %.17g\n", model->GetExpectedSampleRate());
    if (model->HasLoudness())
        std::printf("loudness %.17g\n", model->GetLoudness());
    else
        std::printf("loudness none\n");
    std::printf("in_channels %d\nout_channels %d\nframes %zu\n", ni, no, frames);
    return 0;
}
