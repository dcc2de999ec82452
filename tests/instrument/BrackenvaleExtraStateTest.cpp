// The organ's extra state: the chosen model and cabinet are saved by file name
// ("M=" name LF "C=" name LF) and restored by name, so a saved project finds
// its files again when the content folders have gained or lost files since.
// Each case lists files in temporary content folders (the files only have to
// be listed, never loaded: nothing here prepares the organ).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "instrument/Brackenvale.h"
#include "tests/instrument/OrganTestHost.h"

namespace {

namespace fs = std::filesystem;

constexpr int kAmpModel = 49;
constexpr int kAmpCab = 50;

class ContentFolder {
public:
    ContentFolder() {
        root_ = fs::temp_directory_path() /
                ("brackenvale-extra-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                 "-" + std::to_string(reinterpret_cast<std::uintptr_t>(this)));
        fs::remove_all(root_);
        fs::create_directories(root_ / "Models");
        fs::create_directories(root_ / "IRs");
    }
    ~ContentFolder() {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    void model(const std::string& name) { touch(root_ / "Models" / name); }
    void ir(const std::string& name) { touch(root_ / "IRs" / name); }
    void removeModel(const std::string& name) { fs::remove(root_ / "Models" / name); }

    // A fresh organ scanning the folder as it is now.
    std::unique_ptr<organ::Brackenvale> organ() const {
        amp::AmpStageConfig config;
        config.modelFolders = {(root_ / "Models").string()};
        config.irFolders = {(root_ / "IRs").string()};
        return std::make_unique<organ::Brackenvale>(config);
    }

private:
    static void touch(const fs::path& p) { std::ofstream(p) << "not a real file\n"; }
    fs::path root_;
};

std::string extraText(organ::Brackenvale& organ) {
    return organtest::parseChunk(organ.getChunk()).extra;
}

void load(organ::Brackenvale& organ, const std::string& text) {
    organ.loadExtraState(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

TEST(BrackenvaleExtraState, SavesTheChosenFileNamesAsText) {
    ContentFolder folder;
    for (const char* m : {"a.nam", "b.nam", "c.nam", "d.nam"})
        folder.model(m);
    folder.ir("cab1.wav");
    auto organ = folder.organ();
    organ->setParameterPlain(kAmpModel, 3);
    organ->setParameterPlain(kAmpCab, 0);
    EXPECT_EQ(extraText(*organ), "M=d.nam\nC=\n");
    organ->setParameterPlain(kAmpModel, 0);
    organ->setParameterPlain(kAmpCab, 1);
    EXPECT_EQ(extraText(*organ), "M=a.nam\nC=cab1.wav\n");
}

TEST(BrackenvaleExtraState, WithoutContentFilesTheTextHasEmptyNames) {
    ContentFolder folder;
    auto organ = folder.organ();
    EXPECT_EQ(extraText(*organ), "M=\nC=\n");
    const auto chunk = organ->getChunk();
    EXPECT_TRUE(organ->setChunk(chunk.data(), chunk.size()));
    EXPECT_EQ(organ->getPlain(kAmpModel), 0.0f);
    EXPECT_EQ(organ->getPlain(kAmpCab), 0.0f);
}

TEST(BrackenvaleExtraState, RestoresModelAndCabinetByNameAfterTheListsChangedOrder) {
    ContentFolder folder;
    for (const char* m : {"b.nam", "c.nam", "d.nam"})
        folder.model(m);
    for (const char* c : {"cab1.wav", "cab2.wav"})
        folder.ir(c);
    auto saved = folder.organ();
    saved->setParameterPlain(kAmpModel, 1); // c.nam
    saved->setParameterPlain(kAmpCab, 2);   // cab2.wav
    const std::vector<std::uint8_t> chunk = saved->getChunk();

    // New files sort in front of the saved ones.
    folder.model("A0.nam");
    folder.ir("Cab0.wav");
    auto restored = folder.organ();
    ASSERT_EQ(restored->params()[kAmpModel].choices.size(), 4u);
    ASSERT_TRUE(restored->setChunk(chunk.data(), chunk.size()));
    EXPECT_EQ(restored->getPlain(kAmpModel), 2.0f); // c.nam, not the stored index 1 (b.nam)
    EXPECT_EQ(restored->getPlain(kAmpCab), 3.0f);   // cab2.wav; the stored 2 is now cab1.wav
    EXPECT_EQ(extraText(*restored), "M=c.nam\nC=cab2.wav\n");
    EXPECT_TRUE(restored->stateChanged.load());
}

TEST(BrackenvaleExtraState, AMissingModelKeepsTheStoredIndexWhileTheCabinetIsStillFound) {
    ContentFolder folder;
    for (const char* m : {"a.nam", "b.nam", "c.nam"})
        folder.model(m);
    for (const char* c : {"cab1.wav", "cab2.wav"})
        folder.ir(c);
    auto saved = folder.organ();
    saved->setParameterPlain(kAmpModel, 2); // c.nam
    saved->setParameterPlain(kAmpCab, 1);   // cab1.wav
    const std::vector<std::uint8_t> chunk = saved->getChunk();

    folder.removeModel("c.nam");
    folder.ir("Cab0.wav");
    auto restored = folder.organ();
    ASSERT_TRUE(restored->setChunk(chunk.data(), chunk.size()));
    EXPECT_EQ(restored->getPlain(kAmpModel), 1.0f); // stored index 2, clamped to the list
    EXPECT_EQ(restored->getPlain(kAmpCab), 2.0f);   // cab1.wav found by name
}

// The text as a host may hand it back: parsed exactly, refused as a whole when
// malformed, names matched byte for byte.
TEST(BrackenvaleExtraState, ReadsTheTextStrictlyAndChangesNothingWhenItIsMalformed) {
    struct Case {
        const char* what;
        std::string text;
        float model; // expected plain values after loading
        float cabinet;
    };
    // Lists: a.nam, b.nam, x.nam; Off, Room A.wav, cab1.wav, y.wav (byte order).
    // Before each case: model 0 (a.nam), cabinet 1 (Room A.wav).
    const Case cases[] = {
        {"both names", "M=x.nam\nC=y.wav\n", 2, 3},
        {"no final line feed", "M=x.nam\nC=y.wav", 2, 3},
        {"carriage returns: the model keeps its CR", "M=x.nam\r\nC=y.wav\r\n", 0, 3},
        {"trailing CR and LF runs are removed", "M=b.nam\nC=y.wav\r\n\n\r", 1, 3},
        {"empty names: no model, cabinet Off", "M=\nC=\n", 0, 0},
        {"begins with C=", "C=y.wav\nM=x.nam\n", 0, 1},
        {"a byte before M=", " M=x.nam\nC=y.wav\n", 0, 1},
        {"no cabinet part", "M=x.nam", 0, 1},
        {"no cabinet part with LF", "M=x.nam\n", 0, 1},
        {"names are case-sensitive", "M=X.NAM\nC=Y.wav\n", 0, 1},
        {"unknown names", "M=gone.nam\nC=gone.wav\n", 0, 1},
        {"the first separator splits", "M=x.nam\nC=y.wav\nC=cab1.wav\n", 2, 1},
        {"empty text", "", 0, 1},
        {"a NUL inside a name", std::string("M=x.nam\0\nC=y.wav\n", 17), 0, 3},
    };
    ContentFolder folder;
    for (const char* m : {"a.nam", "b.nam", "x.nam"})
        folder.model(m);
    for (const char* c : {"cab1.wav", "Room A.wav", "y.wav"})
        folder.ir(c);
    auto organ = folder.organ();
    ASSERT_EQ(organ->getPlain(kAmpCab), 1.0f); // no "Marshall 4x12": the default is the first
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        organ->setParameterPlain(kAmpModel, 0);
        organ->setParameterPlain(kAmpCab, 1);
        load(*organ, c.text);
        EXPECT_EQ(organ->getPlain(kAmpModel), c.model);
        EXPECT_EQ(organ->getPlain(kAmpCab), c.cabinet);
    }
    organ->setParameterPlain(kAmpCab, 2);
    load(*organ, "M=a.nam\nC=room a.wav\n"); // the listed "Room A.wav" does not match
    EXPECT_EQ(organ->getPlain(kAmpCab), 2.0f);
    organ->loadExtraState(nullptr, 5);
    EXPECT_EQ(organ->getPlain(kAmpModel), 0.0f);
}

TEST(BrackenvaleExtraState, ARoundTripSnapsACellBetweenChoicesToItsIndex) {
    ContentFolder folder;
    for (const char* m : {"a.nam", "b.nam", "c.nam"})
        folder.model(m);
    folder.ir("cab1.wav");
    auto organ = folder.organ();
    organ->storeNormalized(kAmpModel, 0.3f); // between choice 0 (0.0) and 1 (0.5): reads 1
    organ->storeNormalized(kAmpCab, 0.8f);   // reads 1 of 0..1
    const std::vector<std::uint8_t> chunk = organ->getChunk();
    ASSERT_TRUE(organ->setChunk(chunk.data(), chunk.size()));
    EXPECT_EQ(organ->getNormalized(kAmpModel), 0.5f);
    EXPECT_EQ(organ->getNormalized(kAmpCab), 1.0f);
}

} // namespace
