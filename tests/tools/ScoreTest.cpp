// The host's score readers: the text form used by the end-to-end tests and
// Standard MIDI Files, which come from outside and must never crash the host.
#include "tools/host/Score.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using mpchost::parseMidiFile;
using mpchost::parseNoteName;
using mpchost::parseTextScore;

namespace {

struct TextCase {
    const char* line;
    std::vector<std::uint8_t> bytes;
};

TEST(TextScore, EachEventKindBecomesItsMidiBytes) {
    const TextCase cases[] = {
        {"0 on 60 100", {0x90, 60, 100}},
        {"0 on C4 1 16", {0x9F, 60, 1}},
        {"0 on 60 0", {0x90, 60, 0}},
        {"0 off 60", {0x80, 60, 64}},
        {"0 off F#3 12 2", {0x81, 54, 12}},
        {"0 cc 1 127", {0xB0, 1, 127}},
        {"0 cc 64 0 10", {0xB9, 64, 0}},
        {"0 bend 0", {0xE0, 0x00, 0x40}},
        {"0 bend -8192", {0xE0, 0x00, 0x00}},
        {"0 bend 8191 3", {0xE2, 0x7F, 0x7F}},
        {"0 pc 5", {0xC0, 5}},
        {"0 pc 127 16", {0xCF, 127}},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.line);
        auto r = parseTextScore(c.line);
        ASSERT_TRUE(r.ok()) << r.error;
        ASSERT_EQ(r.score.events.size(), 1u);
        const auto& e = r.score.events[0];
        ASSERT_EQ(e.length, c.bytes.size());
        for (std::size_t i = 0; i < c.bytes.size(); ++i)
            EXPECT_EQ(e.bytes[i], c.bytes[i]) << "byte " << i;
    }
}

TEST(TextScore, NoteNamesFollowTheC4Is60Convention) {
    const std::pair<const char*, int> cases[] = {
        {"C4", 60},   {"c4", 60},  {"A4", 69},   {"Bb2", 46}, {"F#3", 54}, {"c-1", 0}, {"G9", 127}, {"0", 0},
        {"127", 127}, {"G#9", -1}, {"Cb-1", -1}, {"H4", -1},  {"128", -1}, {"C", -1},  {"", -1},
    };
    for (auto [text, note] : cases)
        EXPECT_EQ(parseNoteName(text), note) << text;
}

TEST(TextScore, RefusesMalformedLinesNamingTheLine) {
    const char* bad[] = {
        "x on 60 100",   "-1 on 60 100", "nan on 60 1", "0 hold 60",
        "0 on 60",       "0 on 60 128",  "0 on 60 1 0", "0 on 60 1 17",
        "0 on 60 1 1 9", "0 cc 1",       "0 cc 128 0",  "0 bend 8192",
        "0 pc -1",       "0 end 5",      "0",           "inf on 60 100",
    };
    for (const char* line : bad) {
        std::string text = std::string("# header\n0 on 60 100\n") + line + "\n";
        auto r = parseTextScore(text);
        EXPECT_FALSE(r.ok()) << line;
        EXPECT_NE(r.error.find("line 3"), std::string::npos) << line << ": " << r.error;
        EXPECT_TRUE(r.score.events.empty()) << line;
    }
}

TEST(TextScore, SortsByTimeKeepingTiesInFileOrderAndHonoursEnd) {
    auto r = parseTextScore("  # a chord, released out of order\n"
                            "0.5 off 64\n"
                            "0.0 on 60 90   # root, F#3 would be a note\n"
                            "\n"
                            "0.5 on 64 90\n"
                            "0.25 cc 11 80\n"
                            "2.0 end\n");
    ASSERT_TRUE(r.ok()) << r.error;
    ASSERT_EQ(r.score.events.size(), 4u);
    EXPECT_EQ(r.score.events[0].bytes[0], 0x90);
    EXPECT_EQ(r.score.events[1].bytes[0], 0xB0);
    EXPECT_EQ(r.score.events[2].bytes[0], 0x80); // same time as the note on below: file order
    EXPECT_EQ(r.score.events[3].bytes[0], 0x90);
    EXPECT_DOUBLE_EQ(r.score.events[3].seconds, 0.5);
    EXPECT_TRUE(r.score.hasExplicitEnd);
    EXPECT_DOUBLE_EQ(r.score.endSeconds, 2.0);
}

// Builders for small Standard MIDI Files.
void be(std::vector<std::uint8_t>& b, std::uint32_t v, int n) {
    for (int i = n - 1; i >= 0; --i)
        b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
std::vector<std::uint8_t> smf(std::uint16_t format, std::uint16_t division,
                              const std::vector<std::vector<std::uint8_t>>& tracks) {
    std::vector<std::uint8_t> b = {'M', 'T', 'h', 'd'};
    be(b, 6, 4);
    be(b, format, 2);
    be(b, static_cast<std::uint32_t>(tracks.size()), 2);
    be(b, division, 2);
    for (const auto& t : tracks) {
        b.insert(b.end(), {'M', 'T', 'r', 'k'});
        be(b, static_cast<std::uint32_t>(t.size()), 4);
        b.insert(b.end(), t.begin(), t.end());
    }
    return b;
}

// Format 1 at 480 ticks per quarter: a tempo track (120 bpm, then 240 bpm
// from tick 960) and a note track using running status, a long delta
// (two-byte quantity), a text meta event and a system exclusive message.
std::vector<std::uint8_t> twoTrackFile() {
    std::vector<std::uint8_t> tempo = {
        0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,       // 500000 us per quarter
        0x87, 0x40, 0xFF, 0x51, 0x03, 0x03, 0xD0, 0x90, // delta 960: 250000 us
        0x00, 0xFF, 0x2F, 0x00,
    };
    std::vector<std::uint8_t> notes = {
        0x00, 0xFF, 0x01, 0x03, 'a',  'b', 'c', // text
        0x00, 0x90, 60,   100,                  // t=0 note on
        0x00, 0xF0, 0x02, 0x7E, 0xF7,           // sysex, skipped
        0x83, 0x60, 64,   90,                   // delta 480, running status note on 64
        0x87, 0x40, 0x80, 60,   0,              // delta 960 -> tick 1440: note off
        0x00, 0xC1, 7,                          // program change, two bytes
        0x00, 0xFF, 0x2F, 0x00,
    };
    return smf(1, 480, {tempo, notes});
}

TEST(MidiFile, MergesTracksAndAppliesTheTempoMap) {
    auto r = parseMidiFile(twoTrackFile());
    ASSERT_TRUE(r.ok()) << r.error;
    const auto& ev = r.score.events;
    ASSERT_EQ(ev.size(), 4u);
    EXPECT_EQ(ev[0].bytes[0], 0x90);
    EXPECT_DOUBLE_EQ(ev[0].seconds, 0.0);
    EXPECT_EQ(ev[1].bytes[1], 64);
    EXPECT_EQ(ev[1].bytes[0], 0x90); // running status kept
    EXPECT_NEAR(ev[1].seconds, 0.5, 1e-12);
    // Ticks 0..960 at 120 bpm (1 s), 960..1440 at 240 bpm (0.25 s).
    EXPECT_EQ(ev[2].bytes[0], 0x80);
    EXPECT_NEAR(ev[2].seconds, 1.25, 1e-12);
    EXPECT_EQ(ev[3].bytes[0], 0xC1);
    EXPECT_EQ(ev[3].length, 2);
    EXPECT_NEAR(r.score.endSeconds, 1.25, 1e-12);
}

TEST(MidiFile, SmpteDivisionCountsTicksPerFrame) {
    // 25 frames per second, 40 ticks per frame: one tick is one millisecond.
    std::vector<std::uint8_t> t = {0x00, 0x90, 60, 100, 0x81, 0x74, 0x80, 60, 0, 0x00, 0xFF, 0x2F, 0x00};
    auto r = parseMidiFile(smf(0, static_cast<std::uint16_t>((0xE7 << 8) | 40), {t}));
    ASSERT_TRUE(r.ok()) << r.error;
    ASSERT_EQ(r.score.events.size(), 2u);
    EXPECT_NEAR(r.score.events[1].seconds, 0.244, 1e-9); // delta 0x81 0x74 = 244 ticks
}

TEST(MidiFile, RefusesEveryTruncationAndUnsupportedForm) {
    const auto good = twoTrackFile();
    for (std::size_t n = 0; n < good.size(); ++n) {
        // The last track's end-of-track meta may be cut without loss; any
        // shorter file must be refused, and no prefix may crash the reader.
        std::vector<std::uint8_t> cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
        auto r = parseMidiFile(cut);
        if (r.ok()) {
            EXPECT_GE(n, good.size() - 4) << "prefix of " << n << " bytes accepted";
        }
    }
    EXPECT_FALSE(parseMidiFile(smf(2, 480, {{0x00, 0xFF, 0x2F, 0x00}})).ok());
    EXPECT_FALSE(parseMidiFile(smf(0, 0, {{0x00, 0xFF, 0x2F, 0x00}})).ok());
    EXPECT_FALSE(parseMidiFile(smf(0, 480, {{0x00, 60, 100, 0x00, 0xFF, 0x2F, 0x00}})).ok())
        << "data byte without any status";
    EXPECT_FALSE(parseMidiFile(smf(0, 480, {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF}})).ok())
        << "variable-length quantity longer than four bytes";
}

} // namespace
