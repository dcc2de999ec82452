// The "MPCP" state chunk. Its layout is stored in users' saved projects and
// is binding byte for byte: all fields little-endian, floats IEEE single,
// nothing aligned.
//
//   "MPCP" | u32 version (2) | u32 count | count entries | u32 extraLength | extra
//   entry: u8 idLength | id bytes | f32 plain | f32 normalized (version >= 2 only)
//
// Entries are matched by id, so chunks survive parameters being added,
// removed or reordered.
#include <bit>
#include <cmath>
#include <cstring>

#include "shell/Plugin.h"

namespace mpc {

namespace {

constexpr std::uint8_t kMagic[4] = {'M', 'P', 'C', 'P'};
constexpr std::uint32_t kWrittenVersion = 2;
constexpr std::size_t kHeaderSize = 12;
constexpr std::size_t kMaxIdLength = 255;

// Writes into storage sized beforehand.
struct ByteWriter {
    std::uint8_t* at;
    void bytes(const void* data, std::size_t n) {
        if (n != 0) std::memcpy(at, data, n);
        at += n;
    }
    void u8(std::uint8_t v) { *at++ = v; }
    void u32(std::uint32_t v) {
        const std::uint8_t le[4] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                                    static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
        bytes(le, sizeof le);
    }
    void f32(float v) { u32(std::bit_cast<std::uint32_t>(v)); }
};

std::size_t idLengthOf(const ParamInfo& info) {
    return info.id.size() < kMaxIdLength ? info.id.size() : kMaxIdLength;
}

// The caller has checked that four bytes are there.
std::uint32_t readU32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

float readF32(const std::uint8_t* p) {
    return std::bit_cast<float>(readU32(p));
}

} // namespace

// Host thread. Allocates (the buffer keeps its storage between calls).
const std::vector<std::uint8_t>& Plugin::getChunk() {
    std::size_t entriesEnd = kHeaderSize;
    for (const ParamInfo& info : params_)
        entriesEnd += 9 + idLengthOf(info);
    chunkBuffer_.clear();
    chunkBuffer_.resize(entriesEnd);

    ByteWriter out{chunkBuffer_.data()};
    out.bytes(kMagic, sizeof kMagic);
    out.u32(kWrittenVersion);
    out.u32(static_cast<std::uint32_t>(params_.size()));
    for (std::size_t i = 0; i < params_.size(); ++i) {
        const ParamInfo& info = params_[i];
        const std::size_t idLength = idLengthOf(info);
        // One read of the cell, so plain and normalized agree even while the
        // audio thread moves it.
        const float normalized = values_[i]->load(std::memory_order_relaxed);
        out.u8(static_cast<std::uint8_t>(idLength));
        out.bytes(info.id.data(), idLength);
        out.f32(info.toPlain(normalized));
        out.f32(normalized);
    }

    std::vector<std::uint8_t> extra;
    saveExtraState(extra);
    chunkBuffer_.resize(entriesEnd + 4 + extra.size());
    out.at = chunkBuffer_.data() + entriesEnd;
    out.u32(static_cast<std::uint32_t>(extra.size()));
    out.bytes(extra.data(), extra.size());
    return chunkBuffer_;
}

// Host thread. Reads nothing outside [data, data + size): every length read
// from the chunk is compared with what remains before it is used, without
// sums that could wrap where sizes have 32 bits.
bool Plugin::setChunk(const void* data, std::size_t size) {
    if (data == nullptr || size < kHeaderSize) return false;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    if (std::memcmp(bytes, kMagic, sizeof kMagic) != 0) return false;

    const std::uint32_t version = readU32(bytes + 4);
    const std::uint32_t count = readU32(bytes + 8);
    const bool hasNormalized = version >= 2;
    std::size_t pos = kHeaderSize;

    for (std::uint32_t entry = 0; entry < count; ++entry) {
        if (pos >= size) return false;
        const std::size_t idLength = bytes[pos];
        const std::size_t entrySize = (hasNormalized ? 9 : 5) + idLength;
        if (size - pos < entrySize) return false;

        const char* id = reinterpret_cast<const char*>(bytes + pos + 1);
        const float plain = readF32(bytes + pos + 1 + idLength);
        const float normalized = hasNormalized ? readF32(bytes + pos + 5 + idLength) : NAN;
        pos += entrySize;

        std::size_t index = 0;
        while (index < params_.size() && !(params_[index].id.size() == idLength &&
                                           std::memcmp(params_[index].id.data(), id, idLength) == 0))
            ++index;
        if (index == params_.size()) continue;

        // An entry whose plain value is not finite carries nothing a cell may
        // take: it is skipped like an unknown id.
        if (!std::isfinite(plain)) continue;
        const ParamInfo& info = params_[index];
        float cell;
        // The stored normalized value wins when it still maps to the stored
        // plain value: a round trip is then exact bit for bit, and a changed
        // mapping falls back to the plain value.
        if (normalized >= 0.0f && normalized <= 1.0f &&
            std::fabs(info.toPlain(normalized) - plain) <= (std::fabs(plain) + 1.0f) * 0.0001f)
            cell = normalized;
        else
            cell = info.toNormalized(plain);

        const auto param = static_cast<std::int32_t>(index);
        storeNormalized(param, cell);
        parameterChanged(param, getPlain(param));
    }

    if (size - pos >= 4) {
        const std::uint32_t extraLength = readU32(bytes + pos);
        pos += 4;
        if (extraLength != 0 && extraLength <= size - pos) loadExtraState(bytes + pos, extraLength);
    }

    stateChanged.store(true, std::memory_order_release);
    return true;
}

} // namespace mpc
