#pragma once
// The plug-in the fuzz targets drive: the tests' TestPlugin (one parameter
// of each kind and mapping) with an extra state that checks it is handed
// only bytes of the host's block, and the invariant checks the targets share.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tests/support/TestPlugin.h"

namespace mpc::fuzz {

// A broken invariant ends the run with a report libFuzzer keeps.
inline void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

class FuzzPlugin : public test::TestPlugin {
public:
    void saveExtraState(std::vector<std::uint8_t>& out) override {
        out.insert(out.end(), extra.begin(), extra.end());
    }
    void loadExtraState(const std::uint8_t* data, std::size_t size) override {
        check(size > 0, "extra state handed over empty");
        check(data >= blockBegin && size <= static_cast<std::size_t>(blockEnd - data),
              "extra state outside the host's block");
        // Read every byte, so a bad range shows under the address sanitizer.
        unsigned sum = 0;
        for (std::size_t i = 0; i < size; ++i)
            sum += data[i];
        extraSum = sum;
        extra.assign(data, data + size);
    }

    // Every cell holds a finite normalized value.
    void checkCells() const {
        for (std::int32_t i = 0; i < numParameters(); ++i) {
            const float v = getNormalized(i);
            check(std::isfinite(v) && v >= 0.0f && v <= 1.0f, "cell outside [0, 1]");
        }
    }
    std::vector<std::uint32_t> cellBits() const {
        std::vector<std::uint32_t> bits(static_cast<std::size_t>(numParameters()));
        for (std::int32_t i = 0; i < numParameters(); ++i) {
            const float v = getNormalized(i);
            std::memcpy(&bits[static_cast<std::size_t>(i)], &v, sizeof v);
        }
        return bits;
    }

    const std::uint8_t* blockBegin = nullptr;
    const std::uint8_t* blockEnd = nullptr;
    std::vector<std::uint8_t> extra;
    unsigned extraSum = 0;
};

} // namespace mpc::fuzz
