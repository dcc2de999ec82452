/*
 * Replaces two name lists inside a JSON text by searching for keys and brackets instead of parsing
 * and reprinting it, which is how the remaining bytes stay as they were. syncSkinFile reads the
 * whole file into one string, has patchSkinParameter edit that string once per parameter, and
 * writes only if an edit was made. The search helpers report failure as npos, which the patch
 * turns into false before it has touched the text.
 */
#include "amp/SkinFile.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace amp {

// syncSkinFile does not look at this flag, so the limit of one attempt rests on its caller.
std::atomic<bool> skinSyncDone{false};

namespace {

constexpr std::size_t npos = std::string::npos;

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Returns limit when only blanks remain, so callers compare with limit before reading a character.
std::size_t skipBlanks(const std::string& text, std::size_t pos, std::size_t limit) {
    while (pos < limit && isBlank(text[pos]))
        ++pos;
    return pos;
}

// text[open] is "{" or "["; the position of the bracket that closes it,
// before limit, skipping quoted strings (with backslash escapes); npos if none
// or if the bracket that brings the depth back to zero is of the other kind.
std::size_t matchingClose(const std::string& text, std::size_t open, std::size_t limit) {
    int depth = 0;
    for (std::size_t i = open; i < limit; ++i) {
        const char c = text[i];
        if (c == '"') {
            // Steps over the string so that brackets in it are not counted; a backslash also skips
            // the next character, so an escaped quote does not end it. In ["a]", [1]] the match
            // for the first bracket is the last character.
            for (++i; i < limit && text[i] != '"'; ++i)
                if (text[i] == '\\') ++i;
            if (i >= limit) return npos;
        } else if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            if (--depth == 0) return (c == '}') == (text[open] == '{') ? i : npos;
        }
    }
    return npos;
}

// After a key ending before pos: blanks, ":", blanks, then `open`. Returns the
// position of `open` or npos.
std::size_t valueStart(const std::string& text, std::size_t pos, std::size_t limit, char open) {
    pos = skipBlanks(text, pos, limit);
    if (pos >= limit || text[pos] != ':') return npos;
    pos = skipBlanks(text, pos + 1, limit);
    return pos < limit && text[pos] == open ? pos : npos;
}

} // namespace

std::string quoteJsonString(const std::string& text) {
    std::string quoted;
    quoted.reserve(text.size() + 2);
    quoted += '"';
    for (const char c : text) {
        // The cast matters where char is signed: UTF-8 bytes would otherwise be negative and be
        // dropped as control characters.
        if (c == '\\' || c == '"')
            quoted += '\\';
        else if (static_cast<unsigned char>(c) < 0x20)
            continue;
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

bool patchSkinParameter(std::string& text, int parameter, const std::vector<std::string>& names) {
    std::string list = "[";
    // No names at all gives the list [].
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i != 0) list += ", ";
        list += quoteJsonString(names[i]);
    }
    list += "]";

    const std::size_t section = text.find("\"replacementStrings\"");
    if (section == npos) return false;
    // The closing quote is part of the key, so parameter 1 does not match "Parameter 10".
    const std::string entryKey = "\"Parameter " + std::to_string(parameter) + "\"";
    const std::size_t entry = text.find(entryKey, section);
    const std::size_t tabs = text.find("\"tabs\"", section);
    // A "tabs" key before the entry means that the match lies beyond the part to be edited.
    if (entry == npos || (tabs != npos && tabs < entry)) return false;

    // The entry's own object bounds every later search.
    const std::size_t objectOpen = valueStart(text, entry + entryKey.size(), text.size(), '{');
    if (objectOpen == npos) return false;
    const std::size_t objectClose = matchingClose(text, objectOpen, text.size());
    if (objectClose == npos) return false;

    constexpr std::string_view valueKey = "\"value\"";
    const std::size_t value = text.find(valueKey, objectOpen);
    // The search itself has no end bound, so a "value" key belonging to a later entry is rejected
    // here.
    if (value == npos || value >= objectClose) return false;
    const std::size_t listOpen = valueStart(text, value + valueKey.size(), objectClose, '[');
    if (listOpen == npos) return false;
    const std::size_t listClose = matchingClose(text, listOpen, objectClose);
    if (listClose == npos) return false;

    // Compares bytes, not names: the same names with other spacing count as a change and are
    // rewritten once in this form.
    if (text.compare(listOpen, listClose - listOpen + 1, list) == 0) return false;
    text.replace(listOpen, listClose - listOpen + 1, list);
    return true;
}

SkinSyncResult syncSkinFile(const std::string& path, int modelParameter,
                            const std::vector<std::string>& modelNames, int irParameter,
                            const std::vector<std::string>& irNames) {
    try {
        if (path.empty()) return SkinSyncResult::NoFile;
        // Non-blocking open so that a FIFO planted at the path cannot hang
        // the loader thread; only a regular file is read.
        const int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (in < 0) return SkinSyncResult::NoFile;
        struct stat info {};
        // Checks the open descriptor, not the path, so the file examined is the one that is read.
        if (::fstat(in, &info) != 0 || !S_ISREG(info.st_mode)) {
            ::close(in);
            return SkinSyncResult::NoFile;
        }
        std::string text;
        char piece[65536];
        for (;;) {
            const ssize_t got = ::read(in, piece, sizeof piece);
            if (got > 0) {
                text.append(piece, static_cast<std::size_t>(got));
            } else if (got == 0) {
                break;
            } else if (errno != EINTR) {
                ::close(in);
                return SkinSyncResult::ReadError;
            }
        }
        ::close(in);

        bool changed = patchSkinParameter(text, modelParameter, modelNames);
        // The call stands left of the || so that the second list is patched even when the first
        // one changed.
        changed = patchSkinParameter(text, irParameter, irNames) || changed;
        if (!changed) return SkinSyncResult::Unchanged;

        // A temporary name in the same folder keeps both files on one file system, which rename
        // needs. mkostemp writes the final name into temp, and the rename and unlink below use it.
        std::string temp = path + ".tmpXXXXXX";
        const int out = ::mkostemp(temp.data(), O_CLOEXEC);
        if (out < 0) return SkinSyncResult::WriteFailed;
        // mkostemp creates the file for its owner only, so the original's mode bits are put back.
        bool ok = ::fchmod(out, info.st_mode & 07777) == 0;
        // A write may take only part of the data, so the loop goes on from done; a result of zero
        // counts as failure and cannot loop forever.
        for (std::size_t done = 0; ok && done < text.size();) {
            const ssize_t put = ::write(out, text.data() + done, text.size() - done);
            if (put > 0)
                done += static_cast<std::size_t>(put);
            else if (put < 0 && errno == EINTR)
                continue;
            else
                ok = false;
        }
        // Flushing before the rename keeps the skin's name from pointing at data that has not
        // reached the disk.
        ok = ok && ::fsync(out) == 0;
        // close comes first in the expression so that it also runs after an earlier failure.
        ok = (::close(out) == 0) && ok;
        ok = ok && ::rename(temp.c_str(), path.c_str()) == 0;
        if (!ok) {
            ::unlink(temp.c_str());
            return SkinSyncResult::WriteFailed;
        }
        return SkinSyncResult::Written;
    } catch (...) {
        // Running out of memory while reading or patching also ends here, so this result does not
        // prove that a write was begun.
        return SkinSyncResult::WriteFailed;
    }
}

} // namespace amp
