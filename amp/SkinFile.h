#pragma once
// The host's skin file: the value lists of two "Parameter N" entries inside
// its "replacementStrings" section are rewritten with the model and cabinet
// choice texts, once per process, leaving every other byte as it was.
// Loader thread only; reads and writes files, allocates.

#include <atomic>
#include <string>
#include <vector>

namespace amp {

// Set (exchange with true) by the first loader thread that attempts the
// rewrite; never cleared, so the rewrite is attempted at most once per process.
extern std::atomic<bool> skinSyncDone;

// The text as a JSON string literal: quotes around it, a backslash before
// every backslash and double quote, bytes below 0x20 left out, every other
// byte (UTF-8 included) copied.
std::string quoteJsonString(const std::string& text);

// Replaces the value list of the entry "Parameter <parameter>" in the
// "replacementStrings" section of text with names. Only the entry's own
// object is searched for its "value" list; an entry that comes after a
// "tabs" key, has no object or no list is left alone. Brackets inside quoted
// names do not end a list. Returns whether text changed.
bool patchSkinParameter(std::string& text, int parameter, const std::vector<std::string>& names);

enum class SkinSyncResult {
    NoFile,      // missing, not a regular file or cannot be opened
    ReadError,   // a read failed before the end of the file; nothing written
    Unchanged,   // both lists already hold these names; nothing written
    Written,     // replaced through a temporary file and a rename
    WriteFailed, // temporary file not created, short write or close error; original kept
};

// The whole rewrite of one skin file: read, patch both parameters, and when
// something changed write a new file beside it, created exclusively under a
// unique name with the original's permissions, flushed and renamed over the
// original (removed on any failure). Never throws.
SkinSyncResult syncSkinFile(const std::string& path, int modelParameter,
                            const std::vector<std::string>& modelNames, int irParameter,
                            const std::vector<std::string>& irNames);

} // namespace amp
