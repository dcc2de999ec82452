// Plug-in folder discovery: the environment override, the "plugin.json"
// marker probe with its bundle and "VST" fallbacks, the library's own path
// from the process map or the dynamic loader, the once-per-loaded-copy cache
// and the content path builders.
#include "shell/PluginFolder.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace mpc::folder;

namespace {

// ---------------------------------------------------------------------------
// The discovery as a pure function, with a probe that records every folder
// it is asked about.

struct DiscoveryCase {
    // This also becomes the test's name, so two rows must still differ after punctuation and
    // blanks have turned into underscores.
    const char* what;
    const char* environment; // nullptr: unset
    const char* library;
    std::set<std::string> markers; // folders holding "plugin.json"
    // Compared as exact text, with forward slashes and no trailing separator except for the root
    // itself.
    std::string expected;
    std::vector<std::string> tested; // folders probed, in order
};

// GoogleTest finds this overload through the type's namespace and prints the short description
// instead of the raw bytes of the struct.
void PrintTo(const DiscoveryCase& c, std::ostream* os) {
    *os << c.what;
}

class DiscoveryTable : public ::testing::TestWithParam<DiscoveryCase> {};

// Checking the answer alone would not notice extra disk probes, so the sequence of probed folders
// is compared too. An environment value that is used must lead to no probe at all.
TEST_P(DiscoveryTable, findsTheFolderAndProbesOnlyTheFoldersItShould) {
    const DiscoveryCase& c = GetParam();
    std::vector<std::string> tested;
    // The log is captured by reference and written before the answer is given, so it also holds
    // the folders that had no marker.
    const MarkerProbe probe = [&](const std::string& folder) {
        tested.push_back(folder);
        return c.markers.contains(folder);
    };
    EXPECT_EQ(pluginFolderFrom(c.environment, c.library, probe), c.expected) << c.what;
    EXPECT_EQ(tested, c.tested) << c.what;
}

// For a library in /a/b/c/d/e the search covers that folder and three above it. /a would be the
// fifth and must not be asked about.
const std::vector<std::string> kDeepProbe = {"/a/b/c/d/e", "/a/b/c/d", "/a/b/c", "/a/b"};

// A non-empty environment value wins unchecked. Otherwise the search climbs from the library's
// folder, or from the folder beside the bundle for a path ending in Contents/MacOS, until a marker
// is found, four folders are tried or the path runs out. Without a marker the result is the
// bundle's Resources folder, the parent of a folder named exactly "VST", or the library's own
// folder. So /x/VST/organ.so gives /x after probing /x/VST, /x and /.
INSTANTIATE_TEST_SUITE_P(
    PluginFolder, DiscoveryTable,
    ::testing::Values(
        DiscoveryCase{"environment with backslashes and a trailing separator",
                      "C:\\Plugins\\Organ\\",
                      "/a/organ.so",
                      {"/a"},
                      "C:/Plugins/Organ",
                      {}},
        DiscoveryCase{"environment of slashes only", "///", "/a/organ.so", {}, "/", {}},
        DiscoveryCase{"environment naming a missing folder is used unchecked",
                      "/no/such/folder",
                      "/a/organ.so",
                      {},
                      "/no/such/folder",
                      {}},
        DiscoveryCase{"empty environment falls back to the library", "", "/a/organ.so", {"/a"}, "/a", {"/a"}},
        DiscoveryCase{"marker three levels up", nullptr, "/a/b/c/d/e/organ.so", {"/a/b"}, "/a/b", kDeepProbe},
        DiscoveryCase{"marker in the library's own folder wins over higher ones",
                      nullptr,
                      "/a/b/organ.so",
                      {"/a/b", "/a"},
                      "/a/b",
                      {"/a/b"}},
        DiscoveryCase{"marker at a fifth level is not found",
                      nullptr,
                      "/a/b/c/d/e/organ.so",
                      {"/a"},
                      "/a/b/c/d/e",
                      kDeepProbe},
        DiscoveryCase{"bundle without a marker",
                      nullptr,
                      "/p/Organ.vst/Contents/MacOS/organ",
                      {},
                      "/p/Organ.vst/Contents/Resources",
                      {"/p", "/"}},
        DiscoveryCase{"bundle with a marker beside it",
                      nullptr,
                      "/p/Organ.vst/Contents/MacOS/organ",
                      {"/p"},
                      "/p",
                      {"/p"}},
        DiscoveryCase{"marker inside the bundle is never found",
                      nullptr,
                      "/p/Organ.vst/Contents/MacOS/organ",
                      {"/p/Organ.vst", "/p/Organ.vst/Contents", "/p/Organ.vst/Contents/MacOS"},
                      "/p/Organ.vst/Contents/Resources",
                      {"/p", "/"}},
        DiscoveryCase{"bundle names are case-sensitive",
                      nullptr,
                      "/p/Organ.vst/contents/MacOS/organ",
                      {},
                      "/p/Organ.vst/contents/MacOS",
                      {"/p/Organ.vst/contents/MacOS", "/p/Organ.vst/contents", "/p/Organ.vst", "/p"}},
        DiscoveryCase{"library in a VST folder", nullptr, "/x/VST/organ.so", {}, "/x", {"/x/VST", "/x", "/"}},
        DiscoveryCase{"a lower-case vst folder is an ordinary folder",
                      nullptr,
                      "/x/vst/organ.so",
                      {},
                      "/x/vst",
                      {"/x/vst", "/x", "/"}},
        DiscoveryCase{"library in the root", nullptr, "/organ.so", {}, "/", {"/"}},
        DiscoveryCase{"library path with backslashes",
                      nullptr,
                      "C:\\x\\VST\\organ.so",
                      {},
                      "C:/x",
                      {"C:/x/VST", "C:/x", "C:"}},
        DiscoveryCase{"relative library name without folder", nullptr, "organ.so", {"organ.so"}, "", {}},
        DiscoveryCase{"no library path at all", nullptr, "", {}, "", {}},
        DiscoveryCase{"folder names with blanks",
                      nullptr,
                      "/My Plugins/VST/organ.so",
                      {},
                      "/My Plugins",
                      {"/My Plugins/VST", "/My Plugins", "/"}}),
    [](const ::testing::TestParamInfo<DiscoveryCase>& info) {
        // GoogleTest accepts only letters, digits and underscores here, so "library's own" becomes
        // "library_s_own".
        std::string name;
        // The cast to unsigned char matters because isalnum is undefined for negative char values.
        for (const char* p = info.param.what; *p; ++p)
            name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return name;
    });

// ---------------------------------------------------------------------------
// Path text rules and builders.

TEST(PluginFolderPaths, slashRulesWorkOnBytes) {
    // Backslashes become slashes first, then all trailing separators go, so two at the end vanish
    // together.
    EXPECT_EQ(normalizeSlashes("a\\b\\\\"), "a/b");
    // The root is the exception to trimming; stripping its only character would turn it into an
    // empty, relative path.
    EXPECT_EQ(normalizeSlashes("/"), "/");
    EXPECT_EQ(normalizeSlashes(""), "");
    // A parent of "/" and a parent of "" mean different things: the first is the root, the second
    // says that the name holds no folder at all. Climbing loops need both to come to an end.
    EXPECT_EQ(folderPart("/a"), "/");
    EXPECT_EQ(folderPart("a"), "");
    EXPECT_EQ(folderPart("a/b/c"), "a/b");
    EXPECT_EQ(lastName("/"), "");
    EXPECT_EQ(lastName(""), "");
    EXPECT_EQ(lastName("a"), "a");
    EXPECT_EQ(lastName("/x/MacOS"), "MacOS");
}

struct BuilderCase {
    const char* what;
    // The builder runs while the table is being filled, so every row has been computed before the
    // first comparison.
    std::string got;
    std::string expected;
};

// An empty folder yields a relative path, never one starting at the root. The content folder is
// joined with a plain "/", which gives "//Content" for the root, while the sibling and ancestor
// builders avoid the double slash. Leading separators are dropped from a name to resolve, but an
// absolute sibling name replaces the whole path and a null one gives an empty text. Climbing stops
// at the root or at nothing, so INT_MAX levels above /a/b give /x, and negative levels count as
// zero.
TEST(PluginFolderPaths, contentPathBuildersFollowTheirJoinRules) {
    const std::vector<BuilderCase> cases = {
        {"content folder", contentFolderOf("/p"), "/p/Content"},
        {"content folder of the root", contentFolderOf("/"), "//Content"},
        {"content folder of nothing", contentFolderOf(""), "Content"},
        {"resolve with backslashes", resolveContentPathIn("/p", "\\Models\\"), "/p/Content/Models"},
        {"resolve a lone separator", resolveContentPathIn("/p", "/"), "/p/Content/"},
        {"resolve several leading separators", resolveContentPathIn("/p", "//IRs/x"), "/p/Content/IRs/x"},
        {"resolve without folder", resolveContentPathIn("", "IRs"), "Content/IRs"},
        {"sibling", siblingContentPathOf("/opt/plugins/Organ", "Models"),
         "/opt/plugins/Volmark - VST - Duskfarrow/Content/Models"},
        {"sibling of the root", siblingContentPathOf("/", "IRs"), "/Volmark - VST - Duskfarrow/Content/IRs"},
        {"sibling of a relative single folder", siblingContentPathOf("Organ", "IRs"),
         "Volmark - VST - Duskfarrow/Content/IRs"},
        {"sibling of nothing", siblingContentPathOf("", "IRs"), "Volmark - VST - Duskfarrow/Content/IRs"},
        {"sibling with an absolute name", siblingContentPathOf("/opt/Organ", "/abs"), "/abs"},
        {"sibling with no name", siblingContentPathOf("/opt/Organ", nullptr), ""},
        {"two levels up", ancestorPathOf("/opt/plugins/Organ", "NAM Models", 2), "/opt/NAM Models"},
        {"one level up", ancestorPathOf("/opt/plugins/Organ", "Cab IRs", 1), "/opt/plugins/Cab IRs"},
        {"zero levels", ancestorPathOf("/opt/plugins/Organ", "x", 0), "/opt/plugins/Organ/x"},
        {"negative levels", ancestorPathOf("/opt/plugins/Organ", "x", -3), "/opt/plugins/Organ/x"},
        {"above the root", ancestorPathOf("/", "x", 7), "/x"},
        {"far above a deep folder", ancestorPathOf("/a/b", "x", INT_MAX), "/x"},
        {"above nothing", ancestorPathOf("", "x", 2), "x"},
        {"above a relative folder", ancestorPathOf("a/b", "x", 5), "x"},
        {"skin file", skinFilePathOf("/opt/Organ"), "/opt/Organ/Plugin Skins/TUI.json"},
        {"no skin file at the root for an empty folder", skinFilePathOf(""), ""},
    };
    for (const BuilderCase& c : cases)
        EXPECT_EQ(c.got, c.expected) << c.what;
}

// ---------------------------------------------------------------------------
// The process map.

struct MapsLineCase {
    const char* what;
    const char* line;
    // Full 64-bit unsigned width is needed, because one row uses an address in the top half of the
    // range.
    std::uint64_t address;
    bool covers;
    // Compared only when the line covers the address; for the other rows the content of the output
    // text is left open.
    std::string path;
};

// The range is half-open: 7f00-7f80 covers 0x7f00 but not 0x7f80, which could already belong to
// the next mapping. One trailing " (deleted)" is removed, and its leading blank counts. A path
// that is just "(deleted)" has nine bytes, one fewer than the suffix, and stays whole.
TEST(PluginFolderMaps, aMapLineGivesThePathOfTheMappingThatCoversTheAddress) {
    const std::vector<MapsLineCase> cases = {
        {"plain path", "7f00-7f80 r-xp 00001000 08:01 1234   /opt/p/organ.so\n", 0x7f10, true,
         "/opt/p/organ.so"},
        {"start is inside", "7f00-7f80 r-xp 0 08:01 1 /o.so\n", 0x7f00, true, "/o.so"},
        {"end is outside", "7f00-7f80 r-xp 0 08:01 1 /o.so\n", 0x7f80, false, ""},
        {"below start", "7f00-7f80 r-xp 0 08:01 1 /o.so\n", 0x10, false, ""},
        {"blanks stay", "10-20 r-xp 0 08:01 1 /My Plugins/an organ.so\n", 0x10, true,
         "/My Plugins/an organ.so"},
        {"deleted suffix goes", "10-20 r-xp 0 08:01 1 /p/organ.so (deleted)\n", 0x10, true, "/p/organ.so"},
        {"deleted inside stays", "10-20 r-xp 0 08:01 1 /p (deleted)/organ.so\n", 0x10, true,
         "/p (deleted)/organ.so"},
        {"only the last deleted goes", "10-20 r-xp 0 08:01 1 /p (deleted) (deleted)\r\n", 0x10, true,
         "/p (deleted)"},
        {"a nine-byte path is not cut", "10-20 r-xp 0 08:01 1  (deleted)\n", 0x10, true, "(deleted)"},
        {"anonymous mapping", "10-20 rw-p 00000000 00:00 0 \n", 0x10, true, ""},
        {"64-bit addresses", "ffffffffff600000-ffffffffff601000 --xp 0 00:00 0 [vsyscall]\n",
         0xffffffffff600800ULL, true, "[vsyscall]"},
        {"too few fields", "10-20\n", 0x10, false, ""},
        {"not a map line", "hello world\n", 0x10, false, ""},
        {"empty line", "", 0x10, false, ""},
    };
    for (const MapsLineCase& c : cases) {
        // The preset text shows whether a covering line without a path really clears the output
        // instead of leaving the old content.
        std::string path = "untouched";
        EXPECT_EQ(mapsLineCovers(c.line, c.address, path), c.covers) << c.what;
        if (c.covers) {
            EXPECT_EQ(path, c.path) << c.what;
        }
    }
}

// Gives each test its own empty folder, so markers and libraries from one test cannot influence
// another.
class TempTree : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so it needs a writable string, and the root
        // can be taken from it only after the call.
        std::string pattern = (fs::temp_directory_path() / "mpc-folder-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        // The error code overload keeps a failed removal from throwing out of the teardown.
        fs::remove_all(root, ignored);
    }
    // The stream is a temporary that closes at the end of its statement, so the file is complete
    // on disk when the function returns.
    static void touch(const fs::path& file) {
        fs::create_directories(file.parent_path());
        std::ofstream(file) << "{}";
    }
    fs::path root;
};

using PluginFolderMapsFile = TempTree;

// Address 0x15 lies in an anonymous mapping listed before /later.so. The search must stop there
// with an empty path, since going on would name a file that was not the first match. An address
// outside all lines and an unreadable map give the same empty answer.
TEST_F(PluginFolderMapsFile, theFirstCoveringLineEndsTheSearchEvenWithoutPath) {
    const fs::path maps = root / "maps";
    std::ofstream(maps) << "00-10 r-xp 0 08:01 1 /first.so\n"
                        << "10-20 rw-p 0 00:00 0 \n"
                        << "10-20 r-xp 0 08:01 1 /later.so\n";
    EXPECT_EQ(libraryPathFromMaps(maps.c_str(), 0x5), "/first.so");
    EXPECT_EQ(libraryPathFromMaps(maps.c_str(), 0x15), "");
    EXPECT_EQ(libraryPathFromMaps(maps.c_str(), 0x25), "");
    EXPECT_EQ(libraryPathFromMaps((root / "absent").c_str(), 0x5), "");
}

TEST_F(PluginFolderMapsFile, anOverlongLineIsReadInPiecesThatAreNotMistakenForMappings) {
    // The tail piece of the long line starts mid-path and holds no address.
    const std::string longPath = "/" + std::string(6000, 'x');
    const fs::path maps = root / "maps";
    std::ofstream(maps) << "00-10 r-xp 0 08:01 1 " << longPath << "\n"
                        << "10-20 r-xp 0 08:01 1 /next.so\n";
    // The line is longer than one read, so the path comes back cut. The first piece holds 4607
    // characters, 21 of them before the path, which leaves 4586 of the path's 6001.
    const std::string first = libraryPathFromMaps(maps.c_str(), 0x5);
    EXPECT_EQ(first, longPath.substr(0, 4607 - std::string("00-10 r-xp 0 08:01 1 ").size()));
    // The rest of the long line consists of x characters, which are no hexadecimal address, so the
    // search passes over it and still reaches the second mapping.
    EXPECT_EQ(libraryPathFromMaps(maps.c_str(), 0x15), "/next.so");
}

TEST(PluginFolderMaps, theTestProgramFindsItsOwnFileThroughTheAnchor) {
    // The anchor is linked into this executable, so its own path is the
    // executable's.
    char exe[4096] = {};
    // readlink adds no terminator; the zeroed array and the byte held back supply it.
    ASSERT_GT(::readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
    // Both sides are made canonical, so a symbolic link in either path does not matter.
    EXPECT_EQ(fs::canonical(mpc::ownLibraryPath()), fs::canonical(exe));
}

using PluginFolderLoaderName = TempTree;

TEST_F(PluginFolderLoaderName, aRelativeLoaderNameIsMadeAbsoluteAgainstTheCurrentFolder) {
    // The current folder belongs to the whole process, so it is put back at the end, before the
    // teardown deletes the folder the test has moved into.
    const fs::path before = fs::current_path();
    fs::current_path(root);
    // Read back from the system instead of using root, because the two texts differ when the
    // temporary folder is reached through a symbolic link.
    const std::string cwd = fs::current_path().string();
    EXPECT_EQ(absoluteLibraryName("organ.so"), cwd + "/organ.so");
    EXPECT_EQ(absoluteLibraryName("lib/organ.so"), cwd + "/lib/organ.so");
    EXPECT_EQ(absoluteLibraryName("/abs/organ.so"), "/abs/organ.so");
    EXPECT_EQ(absoluteLibraryName(""), "");
    EXPECT_EQ(absoluteLibraryName(nullptr), "");
    fs::current_path(before);
}

// ---------------------------------------------------------------------------
// Real folder trees on disk.

using PluginFolderOnDisk = TempTree;

// Markers are only added, never removed, so each step also shows which of several wins. The one in
// a is the fifth folder up and changes nothing, the one in a/b is found, and the nearer one in
// a/b/c/d then takes over. The library file itself is not created, because only its path text is
// used.
TEST_F(PluginFolderOnDisk, theMarkerFileIsFoundOnDiskUpToThreeFoldersAbove) {
    const fs::path library = root / "a/b/c/d/e/organ.so";
    fs::create_directories(library.parent_path());
    EXPECT_EQ(pluginFolderFrom(nullptr, library.string(), markerFileOpens), (root / "a/b/c/d/e").string());
    touch(root / "a/plugin.json");
    EXPECT_EQ(pluginFolderFrom(nullptr, library.string(), markerFileOpens), (root / "a/b/c/d/e").string());
    touch(root / "a/b/plugin.json");
    EXPECT_EQ(pluginFolderFrom(nullptr, library.string(), markerFileOpens), (root / "a/b").string());
    touch(root / "a/b/c/d/plugin.json");
    EXPECT_EQ(pluginFolderFrom(nullptr, library.string(), markerFileOpens), (root / "a/b/c/d").string());
}

// A FIFO of that name would block a plain open (and the host in the entry
// point) until some writer came. Should the probe block after all, the
// watchdog opens the FIFO's other end after a minute, so the test fails
// instead of hanging.
TEST_F(PluginFolderOnDisk, onlyARegularFileIsAMarkerAndAFifoDoesNotBlockTheProbe) {
    // The search meets the FIFO in a/b first, must reject it and go on to the regular file in a.
    const fs::path library = root / "a/b/organ.so";
    fs::create_directories(library.parent_path());
    touch(root / "a/plugin.json");
    ASSERT_EQ(::mkfifo((root / "a/b/plugin.json").c_str(), 0600), 0);
    fs::create_directories(root / "plugin.json"); // a folder of that name, two levels up

    std::atomic<bool> probed{false};
    // A plain bool is enough: the watchdog writes it before it ends, and the test reads it only
    // after the join.
    bool unblocked = false;
    std::thread watchdog([&] {
        // 6000 waits of 10 milliseconds make up the minute, and the flag is checked between them
        // so that a normal run ends quickly.
        for (int waited = 0; !probed && waited < 6000; ++waited)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (probed) return;
        unblocked = true;
        // Without O_NONBLOCK this open would itself wait for a reader if none were there.
        const int writer = ::open((root / "a/b/plugin.json").c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) ::close(writer);
    });
    const std::string found = pluginFolderFrom(nullptr, library.string(), markerFileOpens);
    // Must be set before the join, or the join would wait out the full minute.
    probed = true;
    watchdog.join();

    EXPECT_FALSE(unblocked) << "the probe blocked on the FIFO";
    EXPECT_EQ(found, (root / "a").string());
    // The search above ended in a and never got as far as the root, so the folder named
    // plugin.json is probed directly.
    EXPECT_FALSE(markerFileOpens(root.string()));
}

// ---------------------------------------------------------------------------
// A small shared library built from the same sources, copied into temporary
// trees and loaded from there: each loaded copy has its own folder, found
// from where that copy lies.

class LoadedLibrary : public TempTree {
protected:
    using TextFn = int (*)(char*, int);

    // The base setup goes first because the paths below need root. The variable is removed so that
    // a value from the developer's shell cannot override the discovery.
    void SetUp() override {
        TempTree::SetUp();
        const char* saved = std::getenv("MPC_PLUGIN_FOLDER");
        // Copied at once, since the pointer from getenv need not survive the change to the
        // environment that follows.
        if (saved) savedEnvironment = saved;
        // Kept apart from the text, because a variable set to nothing and one not set at all must
        // be restored differently.
        hadEnvironment = saved != nullptr;
        ::unsetenv("MPC_PLUGIN_FOLDER");
        // Deep enough that the probe never leaves the temporary tree.
        base = root / "w/x/y/z";
    }
    // The libraries are closed before the base teardown deletes the tree that holds their files.
    void TearDown() override {
        for (void* handle : handles)
            ::dlclose(handle);
        if (hadEnvironment)
            ::setenv("MPC_PLUGIN_FOLDER", savedEnvironment.c_str(), 1);
        else
            ::unsetenv("MPC_PLUGIN_FOLDER");
        TempTree::TearDown();
    }

    // Copies the probe library to `where` and loads that copy.
    void* load(const fs::path& where) {
        fs::create_directories(where.parent_path());
        // A real copy is essential. The loader recognizes a file it has already loaded and returns
        // the same instance, so loading one file twice would share one cached folder.
        fs::copy_file(MPC_FOLDER_PROBE_LIBRARY, where, fs::copy_options::overwrite_existing);
        // RTLD_LOCAL keeps the equally named functions of the copies out of the global scope, so
        // each is reached only through its own handle.
        void* handle = ::dlopen(where.c_str(), RTLD_NOW | RTLD_LOCAL);
        EXPECT_NE(handle, nullptr) << ::dlerror();
        // Only successful loads are recorded, so the teardown never closes a null handle. Callers
        // still receive the null and have to check it.
        if (handle) handles.push_back(handle);
        return handle;
    }
    // An absent function comes back as readable text, which makes the comparison in the test fail
    // with the name of the function instead of crashing on a null call.
    static std::string call(void* handle, const char* function) {
        auto fn = reinterpret_cast<TextFn>(::dlsym(handle, function));
        if (!fn) return "<missing " + std::string(function) + ">";
        char text[8192];
        const int length = fn(text, sizeof text);
        // The probe returns the length it copied, clipped to leave room for the terminator, so the
        // text is built without searching for its end.
        return std::string(text, static_cast<std::size_t>(length));
    }
    static std::string folderOf(void* handle) { return call(handle, "probePluginFolder"); }

    fs::path base;
    std::vector<void*> handles;
    std::string savedEnvironment;
    bool hadEnvironment = false;
};

// The search passes lib/arm and lib before it finds the marker in Organ, the third folder it
// tries.
TEST_F(LoadedLibrary, aLoadedLibraryFindsItsOwnFileAndTheMarkerAboveIt) {
    const fs::path library = base / "Organ/lib/arm/organ.so";
    touch(base / "Organ/plugin.json");
    void* handle = load(library);
    // Stops the test here, because with glibc a null handle makes dlsym search the global scope
    // instead of failing.
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(call(handle, "probeOwnLibraryPath"), library.string());
    EXPECT_EQ(folderOf(handle), (base / "Organ").string());
    EXPECT_EQ(call(handle, "probeContentFolder"), (base / "Organ/Content").string());
}

// Both copies are loaded at the same time and neither has a marker, so each answer has to come
// from its own path: one through the bundle rule, the other through the VST rule.
TEST_F(LoadedLibrary, eachLoadedCopyFindsTheFolderOfItsOwnLocation) {
    void* bundle = load(base / "Organ.vst/Contents/MacOS/organ");
    void* vst = load(base / "My Plugins/VST/organ.so");
    ASSERT_TRUE(bundle && vst);
    EXPECT_EQ(folderOf(bundle), (base / "Organ.vst/Contents/Resources").string());
    EXPECT_EQ(folderOf(vst), (base / "My Plugins").string());
}

TEST_F(LoadedLibrary, theFolderIsComputedOnceAndLaterEnvironmentChangesAreIgnored) {
    ::setenv("MPC_PLUGIN_FOLDER", "C:\\From\\Env\\", 1);
    void* first = load(base / "one/organ.so");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(folderOf(first), "C:/From/Env");
    ::setenv("MPC_PLUGIN_FOLDER", "/elsewhere", 1);
    // The variable has changed, yet the answer has not: this copy keeps the folder from its first
    // query, and the content path in the next check builds on it too.
    EXPECT_EQ(folderOf(first), "C:/From/Env");
    EXPECT_EQ(call(first, "probeResolveModels"), "C:/From/Env/Content/Models");

    // A copy loaded anew reads the environment anew; an empty value is ignored.
    void* second = load(base / "two/organ.so");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(folderOf(second), "/elsewhere");
    ::setenv("MPC_PLUGIN_FOLDER", "", 1);
    void* third = load(base / "three/organ.so");
    ASSERT_NE(third, nullptr);
    // With the empty value ignored and no marker in the tree, the copy falls back to the folder it
    // was loaded from.
    EXPECT_EQ(folderOf(third), (base / "three").string());
}

// After the removal Linux lists the mapped file with " (deleted)" behind its path, and that suffix
// must not reach the result. The file goes before the first query, so no earlier cached answer can
// hide a mistake.
TEST_F(LoadedLibrary, aLibraryFileDeletedAfterLoadingStillNamesItsFolder) {
    const fs::path library = base / "gone/organ.so";
    void* handle = load(library);
    ASSERT_NE(handle, nullptr);
    fs::remove(library);
    EXPECT_EQ(call(handle, "probeOwnLibraryPath"), library.string());
    EXPECT_EQ(folderOf(handle), (base / "gone").string());
}

} // namespace
