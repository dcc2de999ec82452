// The host skin-file rewrite on copies written by the tests: only the two
// value lists change, quoting, brackets inside names, no rewrite when nothing
// changed, and a failed or redirected write never touching the original.

#include "amp/SkinFile.h"

#include "tests/amp/AmpTestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using amptest::TempTree;
namespace fs = std::filesystem;

// A skin file in the host's layout: a tab section before the replacement
// section, entries with other keys around their value lists.
const std::string kSkin = R"({
  "title": "Organ [skin]",
  "tabs": [ { "name": "Main", "controls": [ "Parameter 49" ] } ],
  "replacementStrings": {
    "Parameter 12": { "value": ["Slow", "Fast"] },
    "Parameter 49": {
      "label": "Amp Model",
      "value": ["old one", "old \"two\""],
      "style": { "width": 120 }
    },
    "Parameter 50": { "value": [ ], "label": "Amp Cab" },
    "Parameter 51": { "value": ["keep"] }
  }
}
)";

std::string withLists(const std::string& modelList, const std::string& irList) {
    std::string text = kSkin;
    const std::string oldModel = R"(["old one", "old \"two\""])";
    text.replace(text.find(oldModel), oldModel.size(), modelList);
    const std::string oldIr = "[ ]";
    text.replace(text.find(oldIr), oldIr.size(), irList);
    return text;
}

TEST(QuoteJsonString, EscapesQuotesAndBackslashesDropsControlBytesAndKeepsUtf8) {
    const std::pair<std::string, std::string> cases[] = {
        {"A2 Clean", R"("A2 Clean")"},
        {R"(say "hi")", R"("say \"hi\"")"},
        {R"(C:\amps)", R"("C:\\amps")"},
        {"tab\there\nline", R"("tabhereline")"},
        {"\xC3\x84rger \xE2\x82\xAC", "\"\xC3\x84rger \xE2\x82\xAC\""},
        {"", R"("")"},
    };
    for (const auto& [text, quoted] : cases)
        EXPECT_EQ(amp::quoteJsonString(text), quoted);
}

TEST(PatchSkinParameter, ReplacesOnlyTheTwoValueListsAndLeavesEveryOtherByte) {
    std::string text = kSkin;
    EXPECT_TRUE(amp::patchSkinParameter(text, 49, {"A2 Clean", "Crunch"}));
    EXPECT_TRUE(amp::patchSkinParameter(text, 50, {"Off", "Cab \"One\""}));
    EXPECT_EQ(text, withLists(R"(["A2 Clean", "Crunch"])", R"(["Off", "Cab \"One\""])"));

    // The same names again change nothing.
    EXPECT_FALSE(amp::patchSkinParameter(text, 49, {"A2 Clean", "Crunch"}));
    EXPECT_FALSE(amp::patchSkinParameter(text, 50, {"Off", "Cab \"One\""}));

    std::string empty = kSkin;
    EXPECT_TRUE(amp::patchSkinParameter(empty, 49, {}));
    EXPECT_EQ(empty, withLists("[]", "[ ]"));
}

TEST(PatchSkinParameter, BracketsInsideNamesDoNotEndTheList) {
    std::string text = kSkin;
    const std::vector<std::string> names = {"Lead [bright]", "]odd[", "back\\slash]"};
    EXPECT_TRUE(amp::patchSkinParameter(text, 49, names));
    const std::string once = text;
    // A later process finds the whole list up to its real closing bracket.
    EXPECT_FALSE(amp::patchSkinParameter(text, 49, names));
    EXPECT_EQ(text, once);
    EXPECT_TRUE(amp::patchSkinParameter(text, 49, {"Plain"}));
    EXPECT_EQ(text, withLists(R"(["Plain"])", "[ ]"));
}

TEST(PatchSkinParameter, LeavesEntriesItCannotPlaceSafely) {
    struct Case {
        const char* what;
        std::string text;
        int parameter;
    };
    const Case cases[] = {
        {"no replacement section", R"({"Parameter 49": {"value": ["a"]}})", 49},
        {"entry only after tabs", R"({"replacementStrings": {}, "tabs": {"Parameter 49": {"value": ["a"]}}})",
         49},
        {"entry missing", R"({"replacementStrings": {"Parameter 4": {"value": ["a"]}}})", 49},
        // Without its own list the next entry's list must not be taken.
        {"entry without a value list",
         R"({"replacementStrings": {"Parameter 49": {"label": "x"}, "Parameter 50": {"value": ["b"]}}})", 49},
        {"value that is not a list",
         R"({"replacementStrings": {"Parameter 49": {"value": "x", "other": ["b"]}}})", 49},
        {"entry that is not an object",
         R"({"replacementStrings": {"Parameter 49": "x", "Parameter 50": {"value": ["b"]}}})", 49},
        {"list never closed", R"({"replacementStrings": {"Parameter 49": {"value": ["a", "b]"}})", 49},
    };
    for (const Case& c : cases) {
        std::string text = c.text;
        EXPECT_FALSE(amp::patchSkinParameter(text, c.parameter, {"new"})) << c.what;
        EXPECT_EQ(text, c.text) << c.what;
    }
}

std::vector<std::string> folderListing(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(SyncSkinFile, RewritesThroughARenameKeepingTheModeAndSkipsAnUnchangedFile) {
    TempTree tree;
    const fs::path skin = tree.write("Plugin Skins/TUI.json", kSkin);
    ::chmod(skin.c_str(), 0640);

    EXPECT_EQ(amp::syncSkinFile(skin.string(), 49, {"A2"}, 50, {"Off"}), amp::SkinSyncResult::Written);
    EXPECT_EQ(amptest::readAll(skin), withLists(R"(["A2"])", R"(["Off"])"));
    struct stat after {};
    ASSERT_EQ(::stat(skin.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_EQ(folderListing(tree / "Plugin Skins"), std::vector<std::string>{"TUI.json"});

    EXPECT_EQ(amp::syncSkinFile(skin.string(), 49, {"A2"}, 50, {"Off"}), amp::SkinSyncResult::Unchanged);
    struct stat again {};
    ASSERT_EQ(::stat(skin.c_str(), &again), 0);
    EXPECT_EQ(again.st_ino, after.st_ino); // not replaced
    EXPECT_EQ(again.st_mtim.tv_nsec, after.st_mtim.tv_nsec);

    EXPECT_EQ(amp::syncSkinFile((tree / "missing.json").string(), 49, {"A2"}, 50, {"Off"}),
              amp::SkinSyncResult::NoFile);
    EXPECT_EQ(amp::syncSkinFile((tree / "Plugin Skins").string(), 49, {"A2"}, 50, {"Off"}),
              amp::SkinSyncResult::NoFile);
}

// /proc/self/mem is a regular file whose first read fails (address 0 is not
// mapped): a read error, which must not be taken for the end of the file.
TEST(SyncSkinFile, AReadErrorEndsTheSyncWithoutWriting) {
    const char* mem = "/proc/self/mem";
    struct stat info {};
    if (::stat(mem, &info) != 0 || !S_ISREG(info.st_mode)) GTEST_SKIP() << "no /proc/self/mem here";
    EXPECT_EQ(amp::syncSkinFile(mem, 49, {"A2"}, 50, {"Off"}), amp::SkinSyncResult::ReadError);
}

TEST(SyncSkinFile, APlantedLinkAtTheTemporaryNameRedirectsNothing) {
    TempTree tree;
    const fs::path skin = tree.write("Plugin Skins/TUI.json", kSkin);
    const fs::path victim = tree.write("victim.txt", "precious");
    fs::create_symlink(victim, skin.string() + ".tmp");

    EXPECT_EQ(amp::syncSkinFile(skin.string(), 49, {"A2"}, 50, {"Off"}), amp::SkinSyncResult::Written);
    EXPECT_EQ(amptest::readAll(victim), "precious");
    EXPECT_TRUE(fs::is_symlink(skin.string() + ".tmp"));
    EXPECT_EQ(amptest::readAll(skin), withLists(R"(["A2"])", R"(["Off"])"));
}

// Runs the sync in a child process under a limit, so that the write fails
// the way a full disk makes it fail (a short write), also for root.
amp::SkinSyncResult syncInChild(const fs::path& skin, rlim_t fileSizeLimit, bool dropRoot) {
    const pid_t child = ::fork();
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{fileSizeLimit, fileSizeLimit};
        if (fileSizeLimit != RLIM_INFINITY) ::setrlimit(RLIMIT_FSIZE, &limit);
        if (dropRoot && ::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(100);
        ::_exit(static_cast<int>(amp::syncSkinFile(skin.string(), 49, {"A long model name"}, 50, {"Off"})));
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 100) << "could not drop to an ordinary user";
    return static_cast<amp::SkinSyncResult>(WEXITSTATUS(status));
}

TEST(SyncSkinFile, AFailedWriteLeavesTheOriginalAndNoTemporaryFile) {
    TempTree tree;
    fs::permissions(tree.root(), fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
    const fs::path skin = tree.write("Plugin Skins/TUI.json", kSkin);
    ::chmod(skin.c_str(), 0644);

    // A short write: the file may grow to 100 bytes only.
    EXPECT_EQ(syncInChild(skin, 100, false), amp::SkinSyncResult::WriteFailed);
    EXPECT_EQ(amptest::readAll(skin), kSkin);
    EXPECT_EQ(folderListing(tree / "Plugin Skins"), std::vector<std::string>{"TUI.json"});

    // No temporary file can be made: a folder the user may not write to.
    ::chmod((tree / "Plugin Skins").c_str(), 0755);
    EXPECT_EQ(syncInChild(skin, RLIM_INFINITY, true), amp::SkinSyncResult::WriteFailed);
    EXPECT_EQ(amptest::readAll(skin), kSkin);
    EXPECT_EQ(folderListing(tree / "Plugin Skins"), std::vector<std::string>{"TUI.json"});
}

} // namespace
