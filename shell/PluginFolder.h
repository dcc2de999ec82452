#pragma once
// Where the plug-in is installed, and the content paths built from it.
//
// pluginFolder() is computed once per loaded copy of the library (thread-safe
// first use) from MPC_PLUGIN_FOLDER, else from the location of the library
// file itself and the marker file "plugin.json" near it. Everything here
// allocates and may touch the file system: host threads and loader threads
// only, never the audio thread. Nothing is written and nothing is logged.
//
// Paths are byte strings in the file system's own bytes; no encoding is
// converted. A folder may be empty (the library's location was not found) or
// relative; the builders then yield paths relative to the current directory.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace mpc {

// The process-wide plug-in folder, computed on first use and never changed
// afterwards. If the computation throws (memory exhausted) the next call
// tries again.
const std::string& pluginFolder();

// The discovery itself: the environment, then the library's location.
std::string findPluginFolder();

// Path of the file that holds this library's code (from /proc/self/maps,
// else the dynamic loader), or empty when neither tells.
std::string ownLibraryPath();

// An empty function whose address lies in this library's own mapping.
void libraryAnchor();

// pluginFolder() + "/Content"; "Content" when the folder is empty.
std::string contentFolder();

// A path inside contentFolder(); the name's "\" become "/" and its leading
// and trailing "/" are dropped, so "\Models\" gives <folder>/Content/Models.
std::string resolveContentPath(std::string_view name);

// <parent of pluginFolder()>/Volmark - VST - Duskfarrow/Content/<name>.
// Never throws: any failure gives the empty text.
std::string siblingContentPath(const char* name);

// pluginFolder() raised by `levels` folders, joined with name. Never throws:
// any failure gives the empty text.
std::string ancestorPath(const char* name, std::int32_t levels);

// The pieces above as pure functions of their inputs, so that they can be
// exercised without touching the process-wide folder.
namespace folder {

// Every "\" becomes "/"; trailing "/" are dropped while more than one byte
// remains ("///" gives "/").
std::string normalizeSlashes(std::string_view text);

// Everything before the last "/"; "/" when that is the first byte; empty
// when there is no "/".
std::string_view folderPart(std::string_view text);

// Everything after the last "/"; the whole text when there is none.
std::string_view lastName(std::string_view text);

// Answers whether folder + "/plugin.json" opens for reading.
using MarkerProbe = std::function<bool(const std::string& folder)>;

// Opens folder + "/plugin.json" for reading without blocking and closes it at
// once; true only for a regular file (a FIFO, device or folder of that name
// is no marker).
bool markerFileOpens(const std::string& folder);

// The folder named by the environment value when it is set and non-empty,
// else the one derived from the library path with the marker probe and the
// bundle and "VST" fallbacks.
std::string pluginFolderFrom(const char* environmentValue, std::string_view libraryPath,
                             const MarkerProbe& markerOpens);

// One line of a process map: whether it covers address, and if so the
// mapped file's path (empty for an anonymous mapping) in `path`.
bool mapsLineCovers(const char* line, std::uint64_t address, std::string& path);

// Reads a process-map file and gives the path of the first mapping that
// covers address; empty when the file cannot be opened, no line covers the
// address or the covering mapping has no path.
std::string libraryPathFromMaps(const char* mapsFile, std::uint64_t address);

// A library name from the dynamic loader made absolute against the current
// directory (kept relative when the current directory cannot be read).
std::string absoluteLibraryName(const char* name);

std::string contentFolderOf(std::string_view folder);
std::string resolveContentPathIn(std::string_view folder, std::string_view name);
std::string siblingContentPathOf(const std::string& folder, const char* name);
std::string ancestorPathOf(const std::string& folder, const char* name, std::int32_t levels);

// The folders the amp stage scans for a plug-in folder, in scan order.
struct ContentFolders {
    std::vector<std::string> models; // "Models", sibling "Models", "NAM Models" 2 and 1 up
    std::vector<std::string> irs;    // "IRs", sibling "IRs", "Cab IRs" 2 and 1 up
};
ContentFolders contentFoldersOf(const std::string& folder);

// The host's skin file of a plug-in folder; empty for an empty folder (no
// sync then: the path would land at the file system's root).
std::string skinFilePathOf(const std::string& folder);

} // namespace folder
} // namespace mpc
