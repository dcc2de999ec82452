/*
 * Finds the folder the plug-in is installed in and builds content paths from it. A non-empty
 * environment value wins; otherwise the library's own file is located through the process map or
 * the dynamic loader, and its folder and the ones above are probed for a marker file. The
 * functions in the folder namespace take their inputs as arguments, and the outer functions feed
 * them the folder cached by pluginFolder. The path builders only join text, so a returned path
 * need not exist.
 */
#include "shell/PluginFolder.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace mpc {

namespace {

constexpr int kMarkerProbeFolders = 4; // the library's folder and three above it
constexpr std::string_view kSiblingInstallation = "Volmark - VST - Duskfarrow";
constexpr std::string_view kDeletedSuffix = " (deleted)";

// Closes a C stream on every way out.
struct FileCloser {
    std::FILE* file;
    ~FileCloser() {
        // fclose must not be given a null stream, which is what a failed fopen leaves here.
        if (file) std::fclose(file);
    }
};

} // namespace

// Kept out of line and referenced by address only: the address is what
// matters, as a code address inside this library's own mapping.
__attribute__((noinline)) void libraryAnchor() {
    asm volatile("");
}

namespace folder {

std::string normalizeSlashes(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c == '\\') c = '/';
    // Stopping at one byte keeps the root "/" from turning into an empty, relative path.
    while (out.size() > 1 && out.back() == '/')
        out.pop_back();
    return out;
}

std::string_view folderPart(std::string_view text) {
    const auto slash = text.rfind('/');
    if (slash == std::string_view::npos) return {};
    // For "/x" the parent is "/" itself; cutting at the slash would give the empty text, which
    // means no folder.
    if (slash == 0) return text.substr(0, 1);
    return text.substr(0, slash);
}

std::string_view lastName(std::string_view text) {
    const auto slash = text.rfind('/');
    if (slash == std::string_view::npos) return text;
    return text.substr(slash + 1);
}

bool markerFileOpens(const std::string& folder) {
    const std::string marker = folder + "/plugin.json";
    // Non-blocking, so that a FIFO of that name cannot hang the host in the
    // entry point; only a regular file counts.
    const int file = ::open(marker.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (file < 0) return false;
    struct stat info {};
    // Checking the open descriptor instead of the path makes the answer apply to the very file
    // that was opened.
    const bool regular = ::fstat(file, &info) == 0 && S_ISREG(info.st_mode);
    ::close(file);
    return regular;
}

std::string pluginFolderFrom(const char* environmentValue, std::string_view libraryPath,
                             const MarkerProbe& markerOpens) {
    // The environment value is taken as it is, with no marker required.
    if (environmentValue && environmentValue[0] != '\0') return normalizeSlashes(environmentValue);

    const std::string library = normalizeSlashes(libraryPath);
    if (library.empty()) return {};

    std::string libraryFolder(folderPart(library));
    // A view into libraryFolder, used again by the fallbacks at the end, so that string must stay
    // unchanged until then. The walk below therefore works on its own copy.
    const std::string_view libraryFolderParent = folderPart(libraryFolder);
    // A library in a bundle's executable folder .../X.vst/Contents/MacOS is
    // found through the folder that holds the bundle.
    const bool bundle = lastName(libraryFolder) == "MacOS" && lastName(libraryFolderParent) == "Contents";

    // For /a/X.vst/Contents/MacOS/x the parent view is /a/X.vst/Contents; two more steps up give
    // /a, where the search starts.
    std::string current = bundle ? std::string(folderPart(folderPart(libraryFolderParent))) : libraryFolder;
    // The nearest marker wins. From /a/b/c/d/e the folders tested are that one, /a/b/c/d, /a/b/c
    // and /a/b. A relative path runs out earlier, when its parent becomes empty.
    for (int tested = 0; tested < kMarkerProbeFolders; ++tested) {
        if (current.empty()) break;
        if (markerOpens(current)) return current;
        std::string parent(folderPart(current));
        if (parent == current) break; // at "/"
        current = std::move(parent);
    }

    // No marker was found: a bundle gives /a/X.vst/Contents/Resources, a library in /p/VST gives
    // /p, and any other library gives its own folder.
    if (bundle) return std::string(libraryFolderParent) + "/Resources";
    if (lastName(libraryFolder) == "VST") return std::string(libraryFolderParent);
    return libraryFolder;
}

bool mapsLineCovers(const char* line, std::uint64_t address, std::string& path) {
    unsigned long long start = 0;
    unsigned long long end = 0;
    char permissions[8] = {};
    int consumed = 0;
    // A map line holds range, permissions, offset, device, inode and an optional path. The starred
    // fields are skipped and not counted, so a full match returns 3. %n is not counted either;
    // consumed stays 0 when the line ends too early, hence the second check below. The path is not
    // scanned with %s because it may contain spaces.
    const int fields =
        std::sscanf(line, "%llx-%llx %7s %*s %*s %*s %n", &start, &end, permissions, &consumed);
    if (fields < 3 || consumed < 1) return false;
    // The end address is exclusive: 1000-2000 covers 1fff but not 2000.
    if (!(start <= address && address < end)) return false;

    std::string_view rest(line + consumed);
    while (!rest.empty() && (rest.back() == '\r' || rest.back() == '\n'))
        rest.remove_suffix(1);
    if (rest.size() >= kDeletedSuffix.size()) {
        // The kernel appends this mark when the mapped file has been unlinked, for example
        // replaced while loaded. "/a/x.so (deleted)" becomes "/a/x.so"; the mark is cut only at
        // the very end of the path.
        const auto at = rest.rfind(kDeletedSuffix);
        if (at != std::string_view::npos && at + kDeletedSuffix.size() == rest.size())
            rest = rest.substr(0, at);
    }
    path.assign(rest);
    return true;
}

std::string libraryPathFromMaps(const char* mapsFile, std::uint64_t address) {
    FileCloser maps{std::fopen(mapsFile, "r")};
    if (!maps.file) return {};
    // Longer lines are read in pieces, each piece taken as a line of its own.
    char line[4608];
    std::string path;
    while (std::fgets(line, sizeof line, maps.file))
        if (mapsLineCovers(line, address, path)) return path;
    return {};
}

std::string absoluteLibraryName(const char* name) {
    std::string result(name ? name : "");
    if (!result.empty() && result.front() != '/') {
        char cwd[4096];
        if (::getcwd(cwd, sizeof cwd)) result = std::string(cwd) + "/" + result;
    }
    return result;
}

std::string contentFolderOf(std::string_view folder) {
    if (folder.empty()) return "Content";
    return std::string(folder) + "/Content";
}

std::string resolveContentPathIn(std::string_view folder, std::string_view name) {
    std::string relative = normalizeSlashes(name);
    std::size_t leading = 0;
    while (leading < relative.size() && relative[leading] == '/')
        ++leading;
    // "\Models\" arrives here as "/Models" and leaves as "Models". A name of only slashes becomes
    // empty, and the result is then the content folder with a trailing "/".
    relative.erase(0, leading);
    return contentFolderOf(folder) + "/" + relative;
}

std::string siblingContentPathOf(const std::string& folder, const char* name) {
    try {
        if (!name) return {};
        const std::filesystem::path parent = std::filesystem::path(folder).parent_path();
        // With folder /a/Plug the result lies under /a. The name must be relative: joining an
        // absolute path with this operator discards everything to its left.
        return (parent / kSiblingInstallation / "Content" / name).string();
    } catch (...) {
        return {};
    }
}

std::string ancestorPathOf(const std::string& folder, const char* name, std::int32_t levels) {
    try {
        if (!name) return {};
        std::filesystem::path path(folder);
        // From /a/b/c, two levels give /a. Zero or negative levels leave the folder as it is, and
        // too many stop at the root.
        for (std::int32_t i = 0; i < levels; ++i) {
            std::filesystem::path parent = path.parent_path();
            if (parent == path) break; // the root and the empty path are their own parents
            path = std::move(parent);
        }
        return (path / name).string();
    } catch (...) {
        return {};
    }
}

ContentFolders contentFoldersOf(const std::string& folder) {
    ContentFolders folders;
    // List order is scan order, so the folder two levels up comes before the nearer one. For
    // /a/b/c that is /a/NAM Models, then /a/b/NAM Models. An entry is empty when its builder
    // failed.
    folders.models = {resolveContentPathIn(folder, "Models"), siblingContentPathOf(folder, "Models"),
                      ancestorPathOf(folder, "NAM Models", 2), ancestorPathOf(folder, "NAM Models", 1)};
    folders.irs = {resolveContentPathIn(folder, "IRs"), siblingContentPathOf(folder, "IRs"),
                   ancestorPathOf(folder, "Cab IRs", 2), ancestorPathOf(folder, "Cab IRs", 1)};
    return folders;
}

std::string skinFilePathOf(const std::string& folder) {
    return folder.empty() ? std::string() : folder + "/Plugin Skins/TUI.json";
}

} // namespace folder

std::string ownLibraryPath() {
    const auto anchor = reinterpret_cast<std::uintptr_t>(&libraryAnchor);
    std::string path = folder::libraryPathFromMaps("/proc/self/maps", anchor);
    // An empty result covers an unreadable map and a mapping without a path alike; both move on to
    // the loader.
    if (!path.empty()) return path;

    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&libraryAnchor), &info) == 0 || !info.dli_fname) return {};
    // The loader may report the name as it was given when loading, possibly relative, so it is
    // completed with the current directory.
    return folder::absoluteLibraryName(info.dli_fname);
}

std::string findPluginFolder() {
    // The library's location is looked up only when the environment does not
    // name the folder.
    const char* environment = std::getenv("MPC_PLUGIN_FOLDER");
    if (environment && environment[0] != '\0') return folder::normalizeSlashes(environment);
    return folder::pluginFolderFrom(nullptr, ownLibraryPath(), folder::markerFileOpens);
}

const std::string& pluginFolder() {
    // A function-local static: one computation even with concurrent first
    // callers, retried when it throws.
    static const std::string cached = findPluginFolder();
    return cached;
}

std::string contentFolder() {
    return folder::contentFolderOf(pluginFolder());
}

std::string resolveContentPath(std::string_view name) {
    return folder::resolveContentPathIn(pluginFolder(), name);
}

std::string siblingContentPath(const char* name) {
    // The inner function catches its own failures, but pluginFolder() is evaluated before it is
    // entered and can throw on first use.
    try {
        return folder::siblingContentPathOf(pluginFolder(), name);
    } catch (...) {
        return {};
    }
}

std::string ancestorPath(const char* name, std::int32_t levels) {
    // As above, this guards the first computation of the folder, which happens outside
    // ancestorPathOf.
    try {
        return folder::ancestorPathOf(pluginFolder(), name, levels);
    } catch (...) {
        return {};
    }
}

} // namespace mpc
