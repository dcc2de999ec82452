// The "MPCP" state chunk, which users' saved projects hold: the writer's
// bytes against a chunk laid out by hand, a bit-exact round trip, and every
// malformed or foreign chunk (refused, partly applied or accepted as its
// layout says), read from exact-size copies so that a read past the host's
// bytes shows under the address sanitizer.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <random>

#include "tests/shell/ExtTestPlugin.h"

using namespace mpc;
using namespace mpc::exttest;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Hands the bytes over from a heap block of exactly their size.
bool applyChunk(Plugin& plugin, const Bytes& bytes) {
    // The block is exactly size() bytes, so the first byte read past the chunk is already out of
    // bounds, where a vector's spare capacity could hide it. With no bytes at all, new[] still
    // gives a non-null pointer, so the empty chunk tests the size check and not the null check.
    std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[bytes.size()]);
    // data() of an empty vector may be null, and memcpy must not be given a null pointer even for
    // zero bytes.
    if (!bytes.empty()) std::memcpy(exact.get(), bytes.data(), bytes.size());
    // The block is freed on return, so whatever the plug-in keeps of the chunk must be copied by
    // then, as ExtPlugin::loadExtraState does with assign.
    return plugin.setChunk(exact.get(), bytes.size());
}

// A chunk assembled field by field: little-endian, unaligned, "MPCP", version,
// count, the entries (id length, id, plain, normalized), extra length, extra.
struct ChunkBytes {
    // Every step appends here and returns *this, so a chain ends by taking b. A chain started on a
    // temporary must do so in the same expression, before the temporary dies. No step checks
    // anything, which lets a test write counts and lengths that contradict the bytes after them.
    Bytes b;
    ChunkBytes& raw(std::initializer_list<std::uint8_t> bytes) {
        b.insert(b.end(), bytes);
        return *this;
    }
    ChunkBytes& u32(std::uint32_t v) {
        // Shifting makes the byte order independent of the machine: 2.5f has the bits 0x40200000
        // and comes out as 00 00 20 40. The casts are required because a braced list refuses
        // narrowing conversions.
        return raw({static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                    static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)});
    }
    // The float's own bits are written, so NaN and the infinities can be put in a chunk like
    // ordinary values.
    ChunkBytes& f32(float v) { return u32(std::bit_cast<std::uint32_t>(v)); }
    ChunkBytes& text(const std::string& s) {
        b.insert(b.end(), s.begin(), s.end());
        return *this;
    }
    ChunkBytes& header(std::uint32_t version, std::uint32_t count) {
        return text("MPCP").u32(version).u32(count);
    }
    ChunkBytes& entry(const std::string& id, float plain, std::optional<float> normalized) {
        // The length has a single byte, so ids passed here must not exceed 255 bytes; a longer one
        // would get a length that does not fit its text.
        b.push_back(static_cast<std::uint8_t>(id.size()));
        text(id).f32(plain);
        // Leaving out the normalized value gives the entry layout of versions 0 and 1. The version
        // in the header is not consulted, so the caller has to keep the two in step.
        if (normalized) f32(*normalized);
        return *this;
    }
    ChunkBytes& extra(const std::string& s) { return u32(static_cast<std::uint32_t>(s.size())).text(s); }
    ChunkBytes& cut(std::size_t n) {
        // n must not be larger than the bytes written so far; the unsigned subtraction would wrap
        // and resize would throw.
        b.resize(b.size() - n);
        return *this;
    }
};

// "gain" float 0..10 (default 2.5), "md" choice of three (default index 2),
// "steps" int 0..8 (default 4).
class ChunkTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The defaults give the cells 2.5 / 10 = 0.25, 2 / 2 = 1 and 4 / 8 = 0.5, all exact in
        // binary, so the tests can compare with ==. kStart repeats these numbers and has to change
        // with them.
        plugin.addParameter(floatParam("gain", 0.0f, 10.0f, 2.5f));
        plugin.addParameter(makeChoiceParam("md", "Mode", {"A", "B", "C"}, 2));
        plugin.addParameter(intParam("steps", 0.0f, 8.0f, 4.0f));
    }
    std::vector<float> cells() const {
        return {plugin.getNormalized(0), plugin.getNormalized(1), plugin.getNormalized(2)};
    }
    ExtPlugin plugin;
};

// Both chunks are spelled out as literals instead of built with ChunkBytes, so a mistake in that
// helper cannot mask a change of the saved format.
TEST_F(ChunkTest, theWriterLaysTheChunkOutByteForByte) {
    ExtPlugin two;
    two.addParameter(floatParam("gain", 0.0f, 10.0f, 2.5f));
    two.addParameter(makeChoiceParam("md", "Mode", {"A", "B", "C"}, 2));
    two.extra = {'X', '=', '1', '\n'};

    const Bytes expected = {
        'M',  'P',  'C',  'P',  0x02, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, // magic, version 2, count 2
        0x04, 'g',  'a',  'i',  'n',  0x00, 0x00, 0x20, 0x40, 0x00, 0x00, 0x80, 0x3E, // plain 2.5, cell 0.25
        0x02, 'm',  'd',  0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x80, 0x3F,             // plain 2, cell 1
        0x04, 0x00, 0x00, 0x00, 'X',  '=',  '1',  '\n',                               // extra block
    };
    EXPECT_EQ(two.getChunk(), expected);
    // Read after getChunk on purpose: lastChunk is expected to hold the bytes which that call
    // produced.
    EXPECT_EQ(two.lastChunk(), expected);

    // The other way: a chunk laid out by hand sets the cells and hands over
    // the extra bytes.
    const Bytes incoming = {
        'M',  'P',  'C',  'P',  0x02, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x04,
        'g',  'a',  'i',  'n',  0x00, 0x00, 0xF0, 0x40, 0x00, 0x00, 0x40, 0x3F, // plain 7.5, cell 0.75
        0x02, 'm',  'd',  0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,       // plain 0, cell 0
        0x04, 0x00, 0x00, 0x00, 'X',  '=',  '2',  '\n',
    };
    // Plain and normalized values agree in both entries (7.5 / 10 = 0.75 and 0 / 2 = 0), so the
    // cells expected below are the stored ones, and both differ from the defaults.
    EXPECT_TRUE(applyChunk(two, incoming));
    EXPECT_EQ(two.getNormalized(0), 0.75f);
    EXPECT_EQ(two.getNormalized(1), 0.0f);
    EXPECT_EQ(two.loadedExtra, (Bytes{'X', '=', '2', '\n'}));
    EXPECT_TRUE(two.stateChanged.load());

    // A plug-in without extra state still ends the chunk with a zero length.
    ExtPlugin none;
    // Sixteen bytes: the twelve of the header with a count of zero, then the four of the extra
    // length.
    EXPECT_EQ(none.getChunk(), (Bytes{'M', 'P', 'C', 'P', 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

// Each round stores cells, saves, overwrites the cells, loads and compares bit patterns. Comparing
// plain values would miss a cell that was recomputed from its plain value and came back one
// rounding step off.
TEST(ChunkRoundTrip, everyCellComesBackBitForBitWhateverItsMapping) {
    ExtPlugin plugin;
    plugin.addParameter(floatParam("lin", -3.0f, 7.0f, 0.0f));
    ParamInfo logParam = floatParam("freq", 20.0f, 20000.0f, 1000.0f);
    logParam.log = true;
    plugin.addParameter(logParam);
    ParamInfo skewed = floatParam("curve", -12.0f, 12.0f, 0.0f);
    skewed.skew = 0.3f;
    plugin.addParameter(skewed);
    plugin.addParameter(intParam("steps", 0.0f, 8.0f, 4.0f));
    plugin.addParameter(boolParam("on", 1.0f));
    plugin.addParameter(makeChoiceParam("mode", "Mode", {"a", "b", "c", "d", "e", "f"}, 1));
    // With min equal to max the plain value is 3 whatever the cell holds, so only the normalized
    // field of the entry can bring this cell back.
    plugin.addParameter(floatParam("flat", 3.0f, 3.0f, 3.0f));
    plugin.extra = {'M', '=', 'x', '\n'};

    // The fixed seed makes a failing round number reproducible with the same standard library.
    std::mt19937 random(1234);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (int round = 0; round < 300; ++round) {
        // Rounds 0 and 1 put every cell on the ends of its range, 0 and 1, which random draws
        // would hardly hit; the other 298 rounds draw from between them.
        for (std::int32_t i = 0; i < plugin.numParameters(); ++i)
            plugin.storeNormalized(i, round == 0 ? 0.0f : round == 1 ? 1.0f : unit(random));
        const std::vector<std::uint32_t> saved = plugin.cellBits();
        const Bytes chunk = plugin.getChunk();
        // Without this overwrite a setChunk that wrote nothing would pass, because the cells would
        // still hold what was saved.
        for (std::int32_t i = 0; i < plugin.numParameters(); ++i)
            plugin.storeNormalized(i, unit(random));

        ASSERT_TRUE(applyChunk(plugin, chunk));
        ASSERT_EQ(plugin.cellBits(), saved) << "round " << round;
        // Saving again must give the same bytes, so repeated saving and loading of a project does
        // not let values drift.
        ASSERT_EQ(plugin.getChunk(), chunk) << "round " << round;
    }
}

TEST_F(ChunkTest, anAcceptedChunkNeitherTellsTheHostNorTouchesTheProgramAndFlagsOnlyAfterItsLastWrite) {
    plugin.addProgram("P", {1.0f, 1.0f, 1.0f});
    // Program 0 is selected before the load, so the check for 0 further down shows that the load
    // left the selection alone.
    plugin.currentProgram.store(0);
    plugin.bindRecordingHost();
    // "md" is left out, so the hooks must report the indices 0 and 2: the parameter's position in
    // the plug-in, not the entry's position in the chunk.
    const Bytes chunk =
        ChunkBytes().header(2, 2).entry("gain", 5.0f, 0.5f).entry("steps", 2.0f, 0.25f).extra("z").b;

    ASSERT_TRUE(applyChunk(plugin, chunk));
    EXPECT_TRUE(plugin.hostCalls().empty());
    EXPECT_EQ(plugin.currentProgram.load(), 0);
    const std::vector<Event> hooks = plugin.hooks();
    ASSERT_EQ(hooks.size(), 2u);
    EXPECT_EQ(hooks[0].index, 0);
    // The hook gets the plain value, 5 for the cell 0.5, after the cell was written.
    EXPECT_EQ(hooks[0].number, 5.0f);
    EXPECT_EQ(hooks[1].index, 2);
    EXPECT_EQ(hooks[1].number, 2.0f);
    // Each hook recorded whether a change was pending when it ran. False for both, together with
    // true after the load, places the flag behind the last write; set any earlier, it could
    // announce a state that is only half in place.
    for (const Event& hook : hooks)
        EXPECT_FALSE(hook.stateChangedAtCall);
    EXPECT_TRUE(plugin.stateChanged.load());
}

// ---------------------------------------------------------------------------
// Chunks of every shape. Cells start at 0.25 (gain 2.5), 1 (md index 2),
// 0.5 (steps 4).

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
// Expected cells for the cases that change nothing. The test compares a fresh plug-in with this
// before each case, so a changed default in SetUp fails there and not in some unrelated case.
const std::vector<float> kStart = {0.25f, 1.0f, 0.5f};

struct ChunkCase {
    const char* what;
    Bytes bytes;
    // Expected result of setChunk and also of stateChanged afterwards: a chunk refused halfway
    // keeps the cells it already wrote but does not raise the flag.
    bool accepted;
    std::vector<float> cells; // gain, md, steps afterwards
    // One call per entry applied, not per cell changed. Two entries for "gain" count as 2, and an
    // "md" index of 5 clamped to 2 counts as 1 although the cell stays at 1.
    int hooks;
    // An empty extra block also expects nullopt: loadExtraState is not called for zero bytes.
    std::optional<std::string> extra; // what loadExtraState got; nullopt: not called
};

std::string extraText(const ExtPlugin& p) {
    return std::string(p.loadedExtra.begin(), p.loadedExtra.end());
}

std::vector<ChunkCase> chunkCases() {
    // Starts a chunk with any version and count; returning by value gives each case a builder of
    // its own.
    auto h = [](std::uint32_t version, std::uint32_t count) { return ChunkBytes().header(version, count); };
    // Two complete entries and the bytes of a third cut short in various ways.
    auto twoThenThird = [&](std::size_t cutFromThird) {
        // The third entry has 1 + 2 + 4 + 4 = 11 bytes. Cutting 11 removes it whole, 10 leaves
        // only the id length, 6 leaves the id and two bytes of the plain value, and 1 takes the
        // last byte of the normalized value. In each case the first two entries are complete and
        // must be applied.
        return h(2, 3)
            .entry("gain", 5.0f, 0.5f)
            .entry("steps", 2.0f, 0.25f)
            .entry("md", 0.0f, 0.0f)
            .cut(cutFromThird)
            .b;
    };
    // The plain value decides and the normalized one only refines it. For gain at plain 5 the cell
    // should be 0.5: 0.50001 is close enough to be kept, 0.9 is replaced by 0.5. For "md", plain 1
    // with 0.2 is index 1 of a six-item list (1 / 5); in the present list of three it becomes 1 /
    // 2 = 0.5. A plain value that is not finite drops the entry even if its normalized value is
    // usable. Damage in the extra block does not refuse the chunk, damage in the entries does.
    return {
        {"header only with count zero", h(2, 0).b, true, kStart, 0, std::nullopt},
        {"version 1 entries carry plain values only",
         h(1, 2).entry("gain", 5.0f, {}).entry("steps", 3.0f, {}).b,
         true,
         {0.5f, 1.0f, 0.375f},
         2,
         std::nullopt},
        {"version 0 entries carry plain values only",
         h(0, 2).entry("steps", 3.0f, {}).entry("md", 1.0f, {}).extra("e").b,
         true,
         {0.25f, 0.5f, 0.375f},
         2,
         "e"},
        {"a later version is read with normalized values",
         h(9, 1).entry("gain", 5.0f, 0.50001f).b,
         true,
         {0.50001f, 1.0f, 0.5f},
         1,
         std::nullopt},
        {"unknown ids are skipped and their bytes consumed",
         h(2, 3).entry("nope", 1.0f, 0.1f).entry("", 1.0f, 0.1f).entry("steps", 2.0f, 0.25f).b,
         true,
         {0.25f, 1.0f, 0.25f},
         1,
         std::nullopt},
        {"ids match by length and bytes", h(2, 2).entry("Gain", 1.0f, 0.1f).entry("gai", 1.0f, 0.1f).b, true,
         kStart, 0, std::nullopt},
        {"the later of two entries with one id wins",
         h(2, 2).entry("gain", 1.0f, 0.1f).entry("gain", 9.0f, 0.9f).b,
         true,
         {0.9f, 1.0f, 0.5f},
         2,
         std::nullopt},
        {"a normalized value above one is replaced by the plain value",
         h(2, 1).entry("gain", 5.0f, 1.5f).b,
         true,
         {0.5f, 1.0f, 0.5f},
         1,
         std::nullopt},
        {"a negative normalized value is replaced",
         h(2, 1).entry("gain", 5.0f, -0.25f).b,
         true,
         {0.5f, 1.0f, 0.5f},
         1,
         std::nullopt},
        {"a normalized value that is not a number is replaced",
         h(2, 1).entry("gain", 5.0f, kNaN).b,
         true,
         {0.5f, 1.0f, 0.5f},
         1,
         std::nullopt},
        {"a normalized value that disagrees with the plain one is replaced",
         h(2, 1).entry("gain", 5.0f, 0.9f).b,
         true,
         {0.5f, 1.0f, 0.5f},
         1,
         std::nullopt},
        {"a plain value beyond the range is clamped",
         h(1, 1).entry("gain", 40.0f, {}).b,
         true,
         {1.0f, 1.0f, 0.5f},
         1,
         std::nullopt},
        {"a plain value that is not a number is skipped",
         h(2, 2).entry("gain", kNaN, 0.5f).entry("steps", 2.0f, 0.25f).b,
         true,
         {0.25f, 1.0f, 0.25f},
         1,
         std::nullopt},
        {"infinite plain values are skipped", h(1, 2).entry("gain", kInf, {}).entry("steps", -kInf, {}).b,
         true, kStart, 0, std::nullopt},
        {"a choice index from a longer list is clamped to the current one",
         h(2, 1).entry("md", 5.0f, 1.0f).b,
         true,
         {0.25f, 1.0f, 0.5f},
         1,
         std::nullopt},
        {"a choice index keeps its meaning when the list changed",
         h(2, 1).entry("md", 1.0f, 0.2f).b,
         true,
         {0.25f, 0.5f, 0.5f},
         1,
         std::nullopt},
        {"a count beyond the entries applies the complete ones and refuses",
         twoThenThird(11),
         false,
         {0.5f, 1.0f, 0.25f},
         2,
         std::nullopt},
        {"data ending inside an id", twoThenThird(10), false, {0.5f, 1.0f, 0.25f}, 2, std::nullopt},
        {"data ending inside a plain value", twoThenThird(6), false, {0.5f, 1.0f, 0.25f}, 2, std::nullopt},
        {"data ending inside a normalized value",
         twoThenThird(1),
         false,
         {0.5f, 1.0f, 0.25f},
         2,
         std::nullopt},
        {"a version 1 entry cut short", h(1, 1).entry("gain", 5.0f, {}).cut(1).b, false, kStart, 0,
         std::nullopt},
        {"an id length beyond the data", h(2, 1).raw({200, 'g', 'a'}).b, false, kStart, 0, std::nullopt},
        {"a huge count",
         h(2, 0xFFFFFFFFu).entry("gain", 5.0f, 0.5f).b,
         false,
         {0.5f, 1.0f, 0.5f},
         1,
         std::nullopt},
        {"no extra block at all",
         h(2, 1).entry("gain", 5.0f, 0.5f).b,
         true,
         {0.5f, 1.0f, 0.5f},
         1,
         std::nullopt},
        {"fewer than four bytes after the entries", h(2, 0).raw({1, 0, 0}).b, true, kStart, 0, std::nullopt},
        {"an empty extra block", h(2, 0).u32(0).b, true, kStart, 0, std::nullopt},
        {"an extra block exactly filling the data", h(2, 0).extra("M=a\nC=b\n").b, true, kStart, 0,
         "M=a\nC=b\n"},
        {"bytes after the extra block are ignored", h(2, 0).extra("ab").text("trailing").b, true, kStart, 0,
         "ab"},
        {"an extra length one beyond the data", h(2, 0).u32(3).text("ab").b, true, kStart, 0, std::nullopt},
        // Lengths for which pos + 4 + extraLength wraps to a small number
        // where sizes have 32 bits.
        {"an extra length of 2^32 - 1", h(2, 0).u32(0xFFFFFFFFu).text("abcd").b, true, kStart, 0,
         std::nullopt},
        {"an extra length wrapping to zero", h(2, 0).u32(0xFFFFFFF0u).text("abcd").b, true, kStart, 0,
         std::nullopt},
        {"an extra length wrapping below the size", h(2, 0).u32(0xFFFFFFF8u).text("abcd").b, true, kStart, 0,
         std::nullopt},
    };
}

TEST_F(ChunkTest, chunksOfEveryShapeAreAppliedAsFarAsTheirLayoutAllows) {
    for (const ChunkCase& c : chunkCases()) {
        // Each case gets a new plug-in with the fixture's parameters, so cells, events, flag and
        // extraLoads do not carry over from the case before.
        ExtPlugin p;
        for (const ParamInfo& info : plugin.params())
            p.addParameter(info);
        ASSERT_EQ((std::vector<float>{p.getNormalized(0), p.getNormalized(1), p.getNormalized(2)}), kStart);

        EXPECT_EQ(applyChunk(p, c.bytes), c.accepted) << c.what;
        EXPECT_EQ((std::vector<float>{p.getNormalized(0), p.getNormalized(1), p.getNormalized(2)}), c.cells)
            << c.what;
        EXPECT_EQ(static_cast<int>(p.hooks().size()), c.hooks) << c.what;
        EXPECT_EQ(p.stateChanged.load(), c.accepted) << c.what;
        if (c.extra) {
            // Counting the calls as well catches a block that is handed over twice, which the
            // bytes alone would not show.
            EXPECT_EQ(p.extraLoads, 1) << c.what;
            EXPECT_EQ(extraText(p), *c.extra) << c.what;
        } else {
            EXPECT_EQ(p.extraLoads, 0) << c.what;
        }
    }
}

// Unlike a chunk that breaks off among its entries, these must be refused before the first write,
// so cells, events and flag all stay as they were.
TEST_F(ChunkTest, foreignBytesAreRefusedWithoutAnyChange) {
    std::vector<std::pair<const char*, Bytes>> refused;
    for (std::size_t i = 0; i < 4; ++i) {
        Bytes b = ChunkBytes().header(2, 1).entry("gain", 5.0f, 0.5f).b;
        // Flipping this bit changes the case of a letter. The rest is a valid chunk that would set
        // gain to 0.5, so a reader that skipped one magic byte would be found out by the cells.
        b[i] ^= 0x20; // "mPCP", "MpCP", ...
        refused.emplace_back("a magic differing in one byte", b);
    }
    // One byte short of the twelve-byte header, which is the smallest size a reader may go on
    // with.
    refused.emplace_back("eleven bytes", ChunkBytes().header(2, 0).cut(1).b);
    refused.emplace_back("nothing", Bytes{});

    for (const auto& [what, bytes] : refused) {
        EXPECT_FALSE(applyChunk(plugin, bytes)) << what;
        EXPECT_EQ(cells(), kStart) << what;
        EXPECT_TRUE(plugin.events.empty()) << what;
        EXPECT_FALSE(plugin.stateChanged.load()) << what;
    }
    // A size of 100 would pass a length check, so the null pointer itself has to be the reason for
    // refusing.
    EXPECT_FALSE(plugin.setChunk(nullptr, 100));
    EXPECT_FALSE(plugin.stateChanged.load());
}

TEST(ChunkIds, anIdLongerThan255BytesIsWrittenCutAndMatchesOnlyAParameterWithExactlyThoseBytes) {
    // The second parameter's id is exactly the first 255 bytes of this one, so once the writer has
    // cut the long id the two entries carry the same id.
    const std::string longId(300, 'q');
    ExtPlugin plugin;
    plugin.addParameter(floatParam(longId.c_str(), 0.0f, 1.0f, 0.1f));
    plugin.addParameter(floatParam(longId.substr(0, 255).c_str(), 0.0f, 1.0f, 0.2f));
    const Bytes chunk = plugin.getChunk();
    // Twelve header bytes, two entries of 1 + 255 + 4 + 4 = 264 bytes and an empty extra block of
    // four make 544.
    ASSERT_EQ(chunk.size(), 12u + 2 * (9 + 255) + 4);
    EXPECT_EQ(chunk[12], 255);

    // Both cells move away from the saved 0.1 and 0.2, so the checks can tell a cell that was
    // restored from one that was left alone.
    plugin.storeNormalized(0, 0.9f);
    plugin.storeNormalized(1, 0.9f);
    ASSERT_TRUE(applyChunk(plugin, chunk));
    // Both entries name the 255-byte parameter; the later one wins.
    EXPECT_EQ(plugin.getNormalized(0), 0.9f);
    // Set to 0.1 by the first entry, then to 0.2 by the second. The 300-byte parameter matches
    // neither and keeps its 0.9.
    EXPECT_EQ(plugin.getNormalized(1), 0.2f);
}

} // namespace
