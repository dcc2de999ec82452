// The content scan and the choice lists built from it, on temporary folder
// trees: which files count, duplicates across folders, byte order, the
// 128-entry limit, links, unreadable subfolders, display names and defaults.

#include "amp/ContentScan.h"
#include "amp/AmpStage.h"

#include "tests/amp/AmpTestSupport.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

namespace {

using amp::FileEntry;
using amptest::namesOf;
using amptest::TempTree;
namespace fs = std::filesystem;

// Builds a stage over two folders of empty files, so what it answers here comes from file names
// alone. With an empty list nothing creates that folder, so the stage is then given a path that
// doesn't exist.
amp::AmpStage stageWith(const std::vector<std::string>& modelFiles, const std::vector<std::string>& irFiles,
                        const TempTree& tree) {
    for (const auto& name : modelFiles)
        tree.write("models/" + name);
    for (const auto& name : irFiles)
        tree.write("irs/" + name);
    amp::AmpStageConfig config;
    config.modelFolders = {(tree / "models").string()};
    config.irFolders = {(tree / "irs").string()};
    return amp::AmpStage(config);
}

TEST(ContentScan, TakesMatchingFilesRecursivelyIgnoringCaseOfTheExtensionAndSkippingHiddenNames) {
    TempTree tree;
    // "A.NAM" and "a.nam" must be two files, so the temporary folder has to be on a case-sensitive
    // file system.
    for (const char* name : {"b.nam", "A.NAM", "a.nam", ".hidden.nam", "x.nam.txt", ".nam", "sub/c.nam",
                             "sub/deeper/e.Nam", ".hiddendir/d.nam", "f.wav", "nam"})
        tree.write(std::string("Models/") + name);
    fs::create_directories(tree / "Models/folder.nam"); // a folder is not a file

    const auto list = amp::findContentFiles({(tree / "Models").string()}, ".nam");

    // The order goes by file name, not by path. "d.nam" is present because a leading dot excludes
    // a file's own name but not the files below a folder named that way.
    EXPECT_EQ(namesOf(list),
              (std::vector<std::string>{"A.NAM", "a.nam", "b.nam", "c.nam", "d.nam", "e.Nam"}));
    EXPECT_EQ(list[3].path, (tree / "Models/sub/c.nam").string());
    EXPECT_EQ(list[5].path, (tree / "Models/sub/deeper/e.Nam").string());
}

TEST(ContentScan, FirstFolderWinsForADuplicateNameAndMissingFoldersGiveNothing) {
    TempTree tree;
    tree.write("one/Amp.nam");
    tree.write("two/Amp.nam");
    tree.write("two/amp.nam"); // differs in case: a different name
    tree.write("two/Other.nam");

    // The empty string and the missing folder come first to show that neither ends the scan. "one"
    // is given twice, and its second pass must add nothing.
    const auto list = amp::findContentFiles({"", (tree / "missing").string(), (tree / "one").string(),
                                             (tree / "two").string(), (tree / "one").string()},
                                            ".nam");

    // Capitals sort before small letters in byte order ('O' is 0x4F, 'a' is 0x61), which puts
    // "amp.nam" last.
    EXPECT_EQ(namesOf(list), (std::vector<std::string>{"Amp.nam", "Other.nam", "amp.nam"}));
    EXPECT_EQ(list[0].path, (tree / "one/Amp.nam").string());
}

TEST(ContentScan, SortsByUnsignedBytesAndKeepsTheFirst128) {
    TempTree tree;
    // The first byte, 0xC3, is 195 unsigned but -61 as a signed char. A signed comparison would
    // move this name to the front and shift every index checked below.
    tree.write("m/\xC3\x84rger.nam"); // UTF-8 sorts after ASCII
    tree.write("m/alpha.nam");
    tree.write("m/Zeta.nam");
    tree.write("m/alp.nam"); // a prefix sorts first
    // Created from n199 down to n000, so creation order can't pass for sorted order.
    for (int i = 0; i < 200; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "m/n%03d.nam", 199 - i);
        tree.write(name);
    }

    const auto list = amp::findContentFiles({(tree / "m").string()}, ".nam");

    // Fatal on failure, because the checks below index up to 127. 204 files were written, and the
    // limit must apply after sorting: three ASCII names plus n000 to n124 make 128.
    ASSERT_EQ(list.size(), amp::kMaxContentFiles);
    EXPECT_EQ(list[0].name, "Zeta.nam");
    EXPECT_EQ(list[1].name, "alp.nam");
    EXPECT_EQ(list[2].name, "alpha.nam");
    EXPECT_EQ(list[3].name, "n000.nam");
    EXPECT_EQ(list[127].name, "n124.nam"); // n125 .. n199 and the UTF-8 name fall off
}

TEST(ContentScan, FollowsLinksToFilesButNotLinkedFoldersExceptTheCandidateItself) {
    TempTree tree;
    tree.write("elsewhere/target.wav");
    tree.write("elsewhere/inner/deep.wav");
    tree.write("real/own.wav");
    fs::create_directories(tree / "irs");
    // The link and its target have different names, so the result shows which one is listed: the
    // link's.
    fs::create_symlink(tree / "elsewhere/target.wav", tree / "irs/link.wav");
    fs::create_symlink(tree / "nowhere.wav", tree / "irs/broken.wav");
    fs::create_directory_symlink(tree / "elsewhere/inner", tree / "irs/linkeddir");
    // The same kind of link as "linkeddir", but passed as a folder to scan, so its "own.wav"
    // counts while "deep.wav" doesn't.
    fs::create_directory_symlink(tree / "real", tree / "candidate-link");

    const auto list =
        amp::findContentFiles({(tree / "irs").string(), (tree / "candidate-link").string()}, ".wav");

    EXPECT_EQ(namesOf(list), (std::vector<std::string>{"link.wav", "own.wav"}));
}

// Root reads any folder whatever its permissions, so a scan of a tree with
// locked parts runs in a child process that has given up root for an
// ordinary user. Returns the names found, one a line.
std::string scanAsOrdinaryUser(const TempTree& tree, const std::vector<std::string>& folders,
                               const char* extension) {
    // mkdtemp makes the root accessible to its owner only. Without read and search rights for
    // others, the child would fail at the root and never reach the locked part under test.
    fs::permissions(tree.root(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
    // After fork the child has its own copy of memory, so the names it finds can come back only
    // through this pipe.
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
    const pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        ::close(fds[0]);
        // The group has to change first, since after setuid the process no longer has the right to
        // change it. A run that isn't root skips both calls and scans as itself. The child leaves
        // through _exit so that it doesn't run the parent's exit handlers or flush its copied
        // output buffers.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
        std::string names;
        for (const FileEntry& e : amp::findContentFiles(folders, extension))
            names += e.name + "\n";
        if (::write(fds[1], names.data(), names.size()) != static_cast<ssize_t>(names.size())) ::_exit(3);
        ::_exit(0);
    }
    ::close(fds[1]);
    // Reading reaches its end only because the parent has closed its own write end as well. It
    // comes before waitpid because a child blocked on a full pipe could never exit.
    std::string got;
    char buf[256];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
        got.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // EXPECT rather than ASSERT, since a fatal assertion can't be used in a function that returns
    // a value.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the child could not drop to an ordinary user";
    return got;
}

TEST(ContentScan, AnUnreadableSubfolderEndsOnlyThatFoldersWalk) {
    TempTree tree;
    tree.write("own/IRs/locked/hidden.wav");
    tree.write("own/IRs/first.wav");
    tree.write("sibling/IRs/second.wav");
    tree.write("cab/third.wav");
    // Locked only after its file is written, as an ordinary user couldn't create the file
    // afterwards.
    fs::permissions(tree / "own/IRs/locked", fs::perms::none);
    const std::vector<std::string> folders = {(tree / "own/IRs").string(), (tree / "sibling/IRs").string(),
                                              (tree / "cab").string()};

    const std::string got = scanAsOrdinaryUser(tree, folders, ".wav");

    // The locked folder's file never shows; the later folders are still
    // walked; "first.wav" stays when the system listed it before "locked".
    EXPECT_EQ(got.find("hidden.wav"), std::string::npos);
    EXPECT_NE(got.find("second.wav\n"), std::string::npos);
    EXPECT_NE(got.find("third.wav\n"), std::string::npos);
}

// A link met before some of the files in the folder's listing order must not
// hide them: they would be missing from "Amp Model" and from saved states.
TEST(ContentScan, ALinkWhoseTargetCannotBeUsedIsNoFileAndTheWalkGoesOn) {
    TempTree tree;
    const fs::path models = tree / "Models";
    // Built in the order a to h, which is also the sorted order, so the scan's output can be
    // compared as one string. Equality proves both that no file is missing and that no link was
    // listed.
    std::string everyFile;
    for (char c = 'a'; c <= 'h'; ++c) {
        tree.write(std::string("Models/") + c + ".nam");
        everyFile += std::string(1, c) + ".nam\n";
    }
    tree.write("plain-file");
    tree.write("locked/secret.nam");
    tree.write("folder/inside.nam");
    struct Link {
        const char* name;
        fs::path target;
    };
    // Made after the files, so that a file system listing newest first meets
    // them first too.
    const Link links[] = {
        {"dangling.nam", tree / "nowhere.nam"},
        {"through-a-file.nam", tree / "plain-file/x.nam"},
        {"self-loop.nam", models / "self-loop.nam"},
        {"to-a-folder.nam", tree / "folder"},
        {"unreadable-target.nam", tree / "locked/secret.nam"},
    };
    // Each target fails in its own way: absent, below a plain file, circular, a folder, or behind
    // a locked folder. Creating a link doesn't check its target, so all five succeed. "inside.nam"
    // would also break the comparison if the linked folder were entered.
    for (const Link& link : links)
        fs::create_symlink(link.target, models / link.name);
    fs::permissions(tree / "locked", fs::perms::none);

    EXPECT_EQ(scanAsOrdinaryUser(tree, {models.string()}, ".nam"), everyFile);
}

TEST(DisplayName, DropsTheExtensionAndCutsAt28BytesWithoutSplittingAUtf8Character) {
    const std::string a26(26, 'a');
    const std::string a27(27, 'a');
    struct Case {
        std::string name;
        std::string shown;
    };
    // Only the last extension goes, and the limit counts bytes. With 27 letters and a two-byte
    // character, byte 28 would be half a character, so the cut moves back to 27. With 24 letters
    // and a four-byte character the total is exactly 28, so the character stays and only "b" is
    // lost.
    const Case cases[] = {
        {"Amp.Lead.II.nam", "Amp.Lead.II"},
        {"NoDot", "NoDot"},
        {std::string(40, 'x') + ".nam", std::string(28, 'x')},
        {std::string(28, 'y') + ".nam", std::string(28, 'y')},
        {a26 + "\xC3\x84" + ".nam", a26 + "\xC3\x84"}, // fits exactly
        {a27 + "\xC3\x84" + "z.nam", a27},             // two-byte letter straddles 28
        {a26 + "\xE2\x82\xAC" + ".nam", a26},          // three-byte sign straddles
        {std::string(25, 'a') + "\xF0\x9F\x8E\xB8" + ".nam", std::string(25, 'a')}, // four bytes
        {std::string(24, 'a') + "\xF0\x9F\x8E\xB8" + "b.nam", std::string(24, 'a') + "\xF0\x9F\x8E\xB8"},
        {a27 + "\xFF\xFF" + ".nam", a27 + "\xFF"}, // not UTF-8: plain byte cut
    };
    // The extra parentheses are needed because the macro would otherwise split its arguments at
    // the comma inside the braces.
    for (const Case& c : cases)
        EXPECT_EQ((FileEntry{c.name, ""}.displayName(28)), c.shown) << c.name;
}

TEST(ChoiceLists, ListDisplayNamesAndPickThePreferredDefaults) {
    struct Case {
        std::vector<std::string> models;
        std::vector<std::string> irs;
        std::vector<std::string> modelChoices;
        int defaultModel;
        std::vector<std::string> irChoices;
        int defaultIr;
    };
    // Model indexes start at the first file, while cabinet indexes are one higher because "Off"
    // takes 0. In the second row the preferred names win from later places, 1 and 2. The third
    // row's lower-case model at index 2 doesn't win, so the default is 0. With no preferred
    // cabinet the first file is chosen, and "Off" only when there are none.
    const Case cases[] = {
        {{}, {}, {"(no models)"}, 0, {"Off"}, 0},
        {{"A2.nam", "JCM800 Crunch 1 Edge.nam", "Zed.nam"},
         {"Cab One.wav", "Marshall 4x12 Room.wav"},
         {"A2", "JCM800 Crunch 1 Edge", "Zed"},
         1,
         {"Off", "Cab One", "Marshall 4x12 Room"},
         2},
        {{"A20 Lead.nam", "B.nam", "jcm800 crunch 1.nam"},
         {"Cab One.wav"},
         {"A20 Lead", "B", "jcm800 crunch 1"},
         0,
         {"Off", "Cab One"},
         1},
        {{"B.nam", "C.nam"}, {"marshall 4x12.wav", "x.wav"}, {"B", "C"}, 0, {"Off", "marshall 4x12", "x"}, 1},
        {{"Clean.nam", "JCM800 Crunch 12.nam"}, {}, {"Clean", "JCM800 Crunch 12"}, 1, {"Off"}, 0},
    };
    for (const Case& c : cases) {
        // A new tree for each row, so files from earlier rows can't enter the lists.
        TempTree tree;
        const amp::AmpStage stage = stageWith(c.models, c.irs, tree);
        EXPECT_EQ(stage.modelChoices(), c.modelChoices);
        EXPECT_EQ(stage.defaultModelIndex(), c.defaultModel);
        EXPECT_EQ(stage.irChoices(), c.irChoices);
        EXPECT_EQ(stage.defaultIrIndex(), c.defaultIr);
    }
}

// Names are matched whole, with extension and exact case. Sorting puts "Crunch.nam" before
// "clean.nam" and "Room A.wav" before "cab1.wav", hence the indexes.
TEST(ChoiceLists, FileNamesMapToChoicesAndBackExactly) {
    TempTree tree;
    const amp::AmpStage stage = stageWith({"clean.nam", "Crunch.nam"}, {"cab1.wav", "Room A.wav"}, tree);

    EXPECT_EQ(stage.modelIndexOfName("clean.nam"), 1);
    EXPECT_EQ(stage.modelIndexOfName("Crunch.nam"), 0);
    EXPECT_EQ(stage.modelIndexOfName("crunch.nam"), -1);
    EXPECT_EQ(stage.modelIndexOfName(""), -1);
    // An empty name means "Off" for a cabinet but is unknown (-1) for a model, which has no such
    // entry.
    EXPECT_EQ(stage.irIndexOfName(""), 0);
    EXPECT_EQ(stage.irIndexOfName("Room A.wav"), 1);
    EXPECT_EQ(stage.irIndexOfName("cab1.wav"), 2);
    EXPECT_EQ(stage.irIndexOfName("room a.wav"), -1);
    EXPECT_EQ(stage.modelFileName(1), "clean.nam");
    EXPECT_EQ(stage.modelFileName(2), "");
    EXPECT_EQ(stage.irFileName(0), "");
    EXPECT_EQ(stage.irFileName(1), "Room A.wav");
    // An index past the end gives an empty name, the same answer as "Off" at 0, so the name alone
    // doesn't tell the two apart.
    EXPECT_EQ(stage.irFileName(3), "");
}

} // namespace
