// libFuzzer target for the ".nam" reader: any byte string is either
// refused with a LoadError or gives a model that resets and processes a
// block without fault (prewarm off, so a big accepted model stays quick).
#include "nam/DSP.h"
#include "nam/Loader.h"

#include <cstddef>
#include <cstdint>
#include <new>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::unique_ptr<nam::Model> m;
    try {
        m = nam::loadModelText(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const nam::LoadError&) {
        return 0;
    }
    m->SetPrewarmOnReset(false);
    try {
        if (auto* s = dynamic_cast<nam::SlimmableModel*>(m.get())) s->SetSlimmableSize(0.0);
        m->Reset(48000.0, 64);
    } catch (const nam::LoadError&) {
        return 0;
    }
    std::vector<std::vector<double>> in(static_cast<std::size_t>(m->NumInputChannels()),
                                        std::vector<double>(80, 0.25));
    std::vector<std::vector<double>> out(static_cast<std::size_t>(m->NumOutputChannels()),
                                         std::vector<double>(80));
    std::vector<double*> ip, op;
    for (auto& v : in)
        ip.push_back(v.data());
    for (auto& v : out)
        op.push_back(v.data());
    m->process(ip.data(), op.data(), 80);
    return 0;
}
