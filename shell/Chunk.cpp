#include "shell/Plugin.h"

namespace mpc {

const std::vector<std::uint8_t>& Plugin::getChunk() {
    chunkBuffer.clear();
    return chunkBuffer;
}

bool Plugin::setChunk(const void*, std::size_t) { return false; }

}  // namespace mpc
