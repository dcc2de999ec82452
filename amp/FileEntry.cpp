#include "amp/FileEntry.h"

namespace amp {

std::size_t utf8PrefixLength(const std::string& text, std::size_t maxLength) noexcept {
    if (text.size() <= maxLength) return text.size();
    // Walk back over at most three continuation bytes to the lead byte of the
    // sequence that holds byte maxLength - 1; drop it if it runs past the cut.
    std::size_t lead = maxLength;
    for (int back = 0; back < 4 && lead > 0; ++back) {
        --lead;
        const auto byte = static_cast<unsigned char>(text[lead]);
        if ((byte & 0xC0) != 0x80) {
            std::size_t length = 1;
            if ((byte & 0xE0) == 0xC0)
                length = 2;
            else if ((byte & 0xF0) == 0xE0)
                length = 3;
            else if ((byte & 0xF8) == 0xF0)
                length = 4;
            return lead + length > maxLength ? lead : maxLength;
        }
    }
    return maxLength; // not UTF-8 around the cut: plain byte cut
}

std::string FileEntry::displayName(std::size_t maxLength) const {
    const std::size_t dot = name.rfind('.');
    std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
    stem.resize(utf8PrefixLength(stem, maxLength));
    return stem;
}

} // namespace amp
