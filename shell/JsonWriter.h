#pragma once
// Hand-written JSON output for the descriptor: strings escaped byte by byte,
// numbers with "%.9g" digits. Numbers never follow the process's locale: a
// host that runs under a decimal-comma locale must still get valid JSON.
// Any thread; each call may grow the text (allocates).

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

namespace mpc {

// A double quote; per byte: '"' and '\' preceded by '\', bytes 0x00 to 0x1F
// as "\u00xx" (lower-case hex), every other byte (0x7F and up included)
// unchanged; a double quote. No re-encoding.
inline void writeJsonString(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            out += "\\u00";
            out += kHex[byte >> 4];
            out += kHex[byte & 0xF];
        } else {
            out += c;
        }
    }
    out += '"';
}

// The text "%.9g" gives in the C locale (a float 6.9 widened gives
// 6.9000001, 1600 gives 1600, -12 gives -12). JSON has no form for a
// number that is not finite: such a value is written as null.
inline void writeJsonNumber(std::string& out, double value) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    // to_chars with the general format and precision 9 is defined as
    // printf's "%.9g" in the C locale, whatever the process's locale is.
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::general, 9);
    if (result.ec != std::errc{}) {
        out += "null";
        return;
    }
    out.append(text, result.ptr);
}

inline void writeJsonUnsigned(std::string& out, std::uint32_t value) {
    char text[16];
    const auto result = std::to_chars(text, text + sizeof text, value);
    out.append(text, result.ptr);
}

inline void writeJsonBool(std::string& out, bool value) {
    out += value ? "true" : "false";
}

} // namespace mpc
