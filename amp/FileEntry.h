#pragma once
// FileEntry: one model or impulse-response file found by the content scan.
// The name (with extension, case kept) identifies the file in saved state;
// the path is what the loader opens. Plain data; any thread.

#include <cstddef>
#include <string>

namespace amp {

struct FileEntry {
    std::string name; // file name with extension, exactly as listed
    std::string path; // candidate folder joined with the path inside it

    // The name without the text from its last ".", cut to at most maxLength
    // bytes. The cut never splits a UTF-8 sequence: a character that would
    // straddle the limit is dropped whole, so a valid UTF-8 name stays valid
    // (bytes that are not UTF-8 are cut at maxLength). Allocates.
    std::string displayName(std::size_t maxLength) const;
};

// The longest prefix of text, at most maxLength bytes, that does not end in
// the middle of a UTF-8 sequence.
std::size_t utf8PrefixLength(const std::string& text, std::size_t maxLength) noexcept;

} // namespace amp
