// libFuzzer target for the WAV impulse-response reader: any byte string is
// either refused with a LoadError or gives a filter that builds for two
// processing rates and processes a block without fault.
#include "nam/Linear.h"
#include "nam/WavFile.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        nam::Linear ir(nam::parseWav(data, size));
        for (double rate : {48000.0, 44100.0}) {
            ir.Reset(rate, 64);
            std::vector<std::vector<double>> in(static_cast<std::size_t>(ir.NumInputChannels()),
                                                std::vector<double>(64, 0.5));
            std::vector<std::vector<double>> out(static_cast<std::size_t>(ir.NumOutputChannels()),
                                                 std::vector<double>(64));
            std::vector<double*> ip, op;
            for (auto& v : in)
                ip.push_back(v.data());
            for (auto& v : out)
                op.push_back(v.data());
            ir.process(ip.data(), op.data(), 64);
        }
    } catch (const nam::LoadError&) {
    }
    return 0;
}
