// mpc::Plugin::setChunk with arbitrary bytes: nothing outside them is read
// (libFuzzer hands them over in a block of exactly their size), every cell
// stays finite in [0, 1], a refused header changes nothing, and whatever was
// applied survives a round trip through getChunk bit for bit.
#include <cstring>

#include "tests/fuzz/FuzzPlugin.h"

using mpc::fuzz::check;
using mpc::fuzz::FuzzPlugin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzPlugin plugin;
    plugin.blockBegin = data;
    plugin.blockEnd = data + size;
    const std::vector<std::uint32_t> before = plugin.cellBits();

    const bool accepted = plugin.setChunk(data, size);
    plugin.checkCells();
    const bool foreign = size < 12 || std::memcmp(data, "MPCP", 4) != 0;
    if (foreign) {
        check(!accepted, "foreign bytes accepted");
        check(plugin.cellBits() == before, "foreign bytes changed a cell");
    }
    check(plugin.stateChanged.load() == accepted, "state flag differs from the answer");

    // The state now held writes and reads back exactly.
    const std::vector<std::uint32_t> held = plugin.cellBits();
    const std::vector<std::uint8_t> chunk = plugin.getChunk();
    std::vector<std::uint8_t> copy(chunk);
    plugin.blockBegin = copy.data();
    plugin.blockEnd = copy.data() + copy.size();
    for (std::int32_t i = 0; i < plugin.numParameters(); ++i)
        plugin.storeNormalized(i, 0.5f);
    check(plugin.setChunk(copy.data(), copy.size()), "own chunk refused");
    check(plugin.cellBits() == held, "round trip changed a cell");
    return 0;
}
