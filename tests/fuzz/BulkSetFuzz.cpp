// The 'MPcs' bulk set with arbitrary records. The first four bytes are the
// count; the host's record is exactly as long as the count says when it is
// the number of parameters (the rest of the input fills it) and only the
// count otherwise, so any read beyond what the plug-in may read shows under
// the address sanitizer, at an odd address as a host may pass it. A refused
// record changes nothing; an accepted one leaves every cell finite in [0, 1]
// and reads back through the bulk get as the cells' plain values.
#include <cmath>
#include <memory>

#include "tests/fuzz/FuzzPlugin.h"

using mpc::fuzz::check;
using mpc::fuzz::FuzzPlugin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static FuzzPlugin* plugin = new FuzzPlugin();
    if (size < 4) return 0;

    const std::int32_t n = plugin->numParameters();
    std::int32_t count;
    std::memcpy(&count, data, sizeof count);
    const std::size_t recordSize = count == n ? 4 + 4 * static_cast<std::size_t>(n) : 4;
    std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[recordSize + 1]);
    std::uint8_t* record = block.get() + 1;
    std::memset(record, 0, recordSize);
    std::memcpy(record, data, size < recordSize ? size : recordSize);

    bool allFinite = true;
    for (std::size_t at = 4; at + 4 <= recordSize; at += 4) {
        float v;
        std::memcpy(&v, record + at, sizeof v);
        allFinite = allFinite && std::isfinite(v);
    }

    plugin->stateChanged.store(false);
    const std::vector<std::uint32_t> before = plugin->cellBits();
    const std::int32_t answer = plugin->hostSdkCall(2, record);
    plugin->checkCells();
    if (count != n || !allFinite) {
        check(answer == 0, "a bad record was accepted");
        check(plugin->cellBits() == before, "a refused record changed a cell");
        check(!plugin->stateChanged.load(), "a refused record flagged a new state");
        return 0;
    }
    check(answer == n, "a good record was refused");
    check(plugin->stateChanged.load(), "an accepted record did not flag a new state");

    std::unique_ptr<float[]> plains(new float[static_cast<std::size_t>(n)]);
    check(plugin->hostSdkCall(3, plains.get()) == n, "bulk get answered a different count");
    for (std::int32_t i = 0; i < n; ++i)
        check(plains[static_cast<std::size_t>(i)] == plugin->getPlain(i), "bulk get differs from the cells");
    return 0;
}
