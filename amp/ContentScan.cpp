#include "amp/ContentScan.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <unordered_set>

namespace amp {
namespace fs = std::filesystem;

namespace {

bool hasExtension(const std::string& name, const char* extension) {
    const std::size_t extLength = std::strlen(extension);
    if (name.size() <= extLength) return false;
    std::string lower(name.end() - static_cast<std::ptrdiff_t>(extLength), name.end());
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower == extension;
}

// One candidate folder; appends to list. Any error ends this walk only.
void walkFolder(const std::string& folder, const char* extension, std::vector<FileEntry>& list,
                std::unordered_set<std::string>& taken) {
    if (folder.empty()) return;
    try {
        std::error_code ec;
        fs::recursive_directory_iterator it(fs::path(folder), fs::directory_options::none, ec);
        const fs::recursive_directory_iterator end;
        for (; !ec && it != end; it.increment(ec)) {
            const fs::directory_entry& entry = *it;
            // Follows links: a link to a regular file counts. A link whose
            // target cannot be used (dangling, a loop, a path through a file,
            // no permission) counts as no file, as does an entry gone since
            // it was listed; neither is an error of the walk.
            const fs::file_status status = entry.status(ec);
            if (ec) {
                std::error_code linkError;
                if (ec == std::errc::no_such_file_or_directory || entry.is_symlink(linkError)) {
                    ec.clear();
                    continue;
                }
                return;
            }
            if (!fs::is_regular_file(status)) continue;
            std::string name = entry.path().filename().string();
            if (!hasExtension(name, extension) || name[0] == '.') continue;
            if (taken.contains(name)) continue;
            taken.insert(name);
            list.push_back(FileEntry{std::move(name), entry.path().string()});
        }
    } catch (...) {
        // Memory ran out while building an entry: keep what this folder gave.
    }
}

} // namespace

std::vector<FileEntry> findContentFiles(const std::vector<std::string>& folders, const char* extension) {
    std::vector<FileEntry> list;
    std::unordered_set<std::string> taken;
    for (const std::string& folder : folders)
        walkFolder(folder, extension, list, taken);
    // std::string compares through char_traits<char>, i.e. as unsigned bytes.
    std::sort(list.begin(), list.end(),
              [](const FileEntry& a, const FileEntry& b) { return a.name < b.name; });
    if (list.size() > kMaxContentFiles) list.resize(kMaxContentFiles);
    return list;
}

} // namespace amp
