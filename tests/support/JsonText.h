#pragma once

// Checks on JSON text as the plug-in writes it for the host platform.

#include <string>

namespace mpc::test {

// True when no space, tab or line break stands outside a JSON string.
inline bool whitespaceOnlyInsideStrings(const std::string& text) {
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            return false;
        }
    }
    return true;
}

} // namespace mpc::test
