/*
 * Reads a score, either as lines of text or as a standard MIDI file, into one list of short MIDI
 * messages with times in seconds. loadScoreFile picks the parser from the first bytes of the
 * content. Both parsers return the events in time order and set the end from the last event,
 * unless the text gives its own; on an error they return an empty score and a message. The MIDI
 * parser first collects the events of all tracks in ticks and converts them after merging, because
 * a tempo change in one track affects the others.
 */
#include "tools/host/Score.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace mpchost {

// The ranges and defaults stated here are enforced separately in parseTextScore and parseNoteName,
// so a change in one place needs the other.
const char* const kScoreTextHelp =
    "Text score: one event per line; a word starting with '#' starts a comment. TIME is in seconds.\n"
    "  TIME on   NOTE VELOCITY [CHANNEL]   note on (velocity 0 is a note off)\n"
    "  TIME off  NOTE [VELOCITY] [CHANNEL] note off\n"
    "  TIME cc   NUMBER VALUE [CHANNEL]    control change\n"
    "  TIME bend VALUE [CHANNEL]           pitch bend, -8192..8191 (0 = centre)\n"
    "  TIME pc   PROGRAM [CHANNEL]         program change, 0..127\n"
    "  TIME end                            render until TIME (else last event + tail)\n"
    "NOTE is 0..127 or a name such as C4 (= 60), F#3, Bb2; CHANNEL is 1..16 (default 1).\n";

namespace {

// Accepts a whole decimal number from lo to hi inclusive. The copy supplies the terminating zero
// that strtol needs and a string_view lacks; "12x" fails because the end pointer does not reach
// that zero. An overflowing number comes back as the limit of long, which the ranges used here
// reject. On failure out is left alone.
bool parseInt(std::string_view text, long lo, long hi, long& out) {
    if (text.empty()) return false;
    std::string s(text);
    char* end = nullptr;
    long v = std::strtol(s.c_str(), &end, 10);
    if (end == s.c_str() || *end != '\0' || v < lo || v > hi) return false;
    out = v;
    return true;
}

bool parseSeconds(std::string_view text, double& out) {
    std::string s(text);
    char* end = nullptr;
    double v = std::strtod(s.c_str(), &end);
    // strtod also reads "inf" and "nan", hence the finite test; the upper limit is 24 hours.
    if (s.empty() || end == s.c_str() || *end != '\0' || !std::isfinite(v) || v < 0.0 || v > 86400.0)
        return false;
    out = v;
    return true;
}

// The words are views into the line and live no longer than its text. Any run of white space
// separates them, so the '\r' of a Windows line ending disappears too.
std::vector<std::string_view> splitWords(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i])))
            ++i;
        std::size_t start = i;
        while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i])))
            ++i;
        if (i > start) words.push_back(line.substr(start, i - start));
    }
    return words;
}

// Stable, so events at the same time keep the order of their lines; a program change written
// before a note on at the same time stays ahead of it.
void sortByTime(Score& score) {
    std::stable_sort(score.events.begin(), score.events.end(),
                     [](const ScoreEvent& a, const ScoreEvent& b) { return a.seconds < b.seconds; });
}

} // namespace

// Returns the note number, or -1 for anything that is neither 0..127 nor a name with an octave.
int parseNoteName(std::string_view text) {
    long number = 0;
    if (parseInt(text, 0, 127, number)) return static_cast<int>(number);
    if (text.empty()) return -1;
    // Semitones above C, indexed from the letter a.
    static constexpr int kSemitone[7] = {9, 11, 0, 2, 4, 5, 7}; // a b c d e f g
    char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    if (letter < 'a' || letter > 'g') return -1;
    int pitch = kSemitone[letter - 'a'];
    std::size_t i = 1;
    // Only the second character can be an accidental, so "b2" is the note B and "bb2" is B flat.
    if (i < text.size() && (text[i] == '#' || text[i] == 'b')) {
        pitch += text[i] == '#' ? 1 : -1;
        ++i;
    }
    long octave = 0;
    if (!parseInt(text.substr(i), -1, 9, octave)) return -1;
    // Octave -1 starts at note 0. F#3 is (3 + 1) * 12 + 6 = 54 and Bb2 is 36 + 10 = 46; a flat may
    // cross the octave, as Cb4 gives 59. G9 is 127, and G#9 falls outside and is refused.
    long note = (octave + 1) * 12 + pitch;
    return note >= 0 && note <= 127 ? static_cast<int>(note) : -1;
}

ScoreResult parseTextScore(std::string_view text) {
    ScoreResult result;
    Score& score = result.score;
    int lineNumber = 0;
    // Clears the events read so far, so a caller does not get half a score along with the error.
    auto fail = [&](const std::string& what) {
        result.score = Score{};
        result.error = "line " + std::to_string(lineNumber) + ": " + what;
        return result;
    };
    std::size_t pos = 0;
    // The test is <= because pos ends one past the size: an empty text, or the rest after a final
    // newline, counts as one blank line and is skipped.
    while (pos <= text.size()) {
        std::size_t eol = text.find('\n', pos);
        if (eol == std::string_view::npos) eol = text.size();
        std::string_view line = text.substr(pos, eol - pos);
        pos = eol + 1;
        ++lineNumber;
        // A comment starts with a '#' that begins a word, so F#3 stays a note.
        for (std::size_t i = 0; i < line.size(); ++i) {
            if (line[i] == '#' && (i == 0 || std::isspace(static_cast<unsigned char>(line[i - 1])))) {
                line = line.substr(0, i);
                break;
            }
        }
        std::vector<std::string_view> w = splitWords(line);
        if (w.empty()) continue;
        double t = 0.0;
        if (!parseSeconds(w[0], t)) return fail("bad time '" + std::string(w[0]) + "'");
        if (w.size() < 2) return fail("missing event kind");
        std::string_view kind = w[1];
        // A missing channel is 1 and is valid. Channels stay 1..16 here and lose 1 when they are
        // put into the status byte.
        auto channelAt = [&](std::size_t i, long& ch) {
            ch = 1;
            return i >= w.size() || parseInt(w[i], 1, 16, ch);
        };
        ScoreEvent e;
        e.seconds = t;
        long a = 0, b = 0, ch = 1;
        std::size_t expectedMax = 0;
        // Adds no event. If there are several, the last one read counts, and events after the end
        // stay in the list.
        if (kind == "end") {
            if (w.size() != 2) return fail("'end' takes no arguments");
            score.endSeconds = t;
            score.hasExplicitEnd = true;
            continue;
        } else if (kind == "on" || kind == "off") {
            bool on = kind == "on";
            if (w.size() < (on ? 4u : 3u)) return fail("too few arguments for '" + std::string(kind) + "'");
            int note = parseNoteName(w[2]);
            if (note < 0) return fail("bad note '" + std::string(w[2]) + "'");
            // A note on must give its velocity, while a note off without one gets 64.
            b = on ? 0 : 64;
            if (w.size() > 3 && !parseInt(w[3], 0, 127, b)) return fail("bad velocity");
            if (!channelAt(4, ch)) return fail("bad channel");
            // Status in the high half, channel in the low half: a note on for channel 3 is 0x92.
            e.bytes[0] = static_cast<std::uint8_t>((on ? 0x90 : 0x80) | (ch - 1));
            e.bytes[1] = static_cast<std::uint8_t>(note);
            e.bytes[2] = static_cast<std::uint8_t>(b);
            e.length = 3;
            // Counts all words of the line, time and kind included; the shared test after the
            // branches uses it.
            expectedMax = 5;
        } else if (kind == "cc") {
            if (w.size() < 4 || !parseInt(w[2], 0, 127, a) || !parseInt(w[3], 0, 127, b))
                return fail("'cc' needs NUMBER and VALUE in 0..127");
            if (!channelAt(4, ch)) return fail("bad channel");
            e.bytes[0] = static_cast<std::uint8_t>(0xB0 | (ch - 1));
            e.bytes[1] = static_cast<std::uint8_t>(a);
            e.bytes[2] = static_cast<std::uint8_t>(b);
            e.length = 3;
            expectedMax = 5;
        } else if (kind == "bend") {
            if (w.size() < 3 || !parseInt(w[2], -8192, 8191, a))
                return fail("'bend' needs VALUE in -8192..8191");
            if (!channelAt(3, ch)) return fail("bad channel");
            // Shifts the range to 0..16383 and sends the low seven bits first: centre 0 becomes
            // 8192, bytes 0 and 64, and 8191 becomes 127 and 127.
            long v = a + 8192;
            e.bytes[0] = static_cast<std::uint8_t>(0xE0 | (ch - 1));
            e.bytes[1] = static_cast<std::uint8_t>(v & 0x7F);
            e.bytes[2] = static_cast<std::uint8_t>(v >> 7);
            e.length = 3;
            expectedMax = 4;
        } else if (kind == "pc") {
            if (w.size() < 3 || !parseInt(w[2], 0, 127, a)) return fail("'pc' needs PROGRAM in 0..127");
            if (!channelAt(3, ch)) return fail("bad channel");
            e.bytes[0] = static_cast<std::uint8_t>(0xC0 | (ch - 1));
            e.bytes[1] = static_cast<std::uint8_t>(a);
            e.length = 2;
            expectedMax = 4;
        } else {
            return fail("unknown event kind '" + std::string(kind) + "'");
        }
        if (w.size() > expectedMax) return fail("too many arguments");
        score.events.push_back(e);
    }
    sortByTime(score);
    // Relies on the sort just done, which puts the latest event at the back. An empty score keeps
    // its initial end.
    if (!score.hasExplicitEnd && !score.events.empty()) score.endSeconds = score.events.back().seconds;
    return result;
}

namespace {

// Cursor over one chunk of the file; every read checks the bounds.
struct Reader {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t pos = 0;
    bool failed = false;

    // Past the end this returns 0 and sets failed, which stays set; callers can therefore read
    // several values and test once afterwards.
    std::uint32_t byte() {
        if (pos >= size) {
            failed = true;
            return 0;
        }
        return data[pos++];
    }
    // Big-endian, as MIDI files store numbers: bytes 0x01 0xE0 give 480. At most four bytes fit.
    std::uint32_t be(int n) {
        std::uint32_t v = 0;
        for (int i = 0; i < n; ++i)
            v = (v << 8) | byte();
        return v;
    }
    // Variable-length quantity: at most four bytes (28 bits).
    std::uint32_t vlq() {
        // Seven bits a byte, high bit set on all but the last: 0x81 0x48 gives 1 * 128 + 72 = 200.
        // A fourth byte that still announces another is a failure.
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            std::uint32_t b = byte();
            v = (v << 7) | (b & 0x7F);
            if (!(b & 0x80)) return v;
        }
        failed = true;
        return 0;
    }
    void skip(std::size_t n) {
        // Compared with what is left rather than as pos + n, which could overflow. Moving to the
        // end on failure makes loops over pos stop.
        if (n > size - pos) {
            failed = true;
            pos = size;
        } else {
            pos += n;
        }
    }
};

// Tempo changes and channel messages share one type so that a single sort orders them together;
// isTempo tells whether tempo or event holds the data.
struct TickEvent {
    std::uint64_t tick;
    int track;
    std::size_t order;
    bool isTempo;
    std::uint32_t tempo; // microseconds per quarter note
    ScoreEvent event;
};

} // namespace

ScoreResult parseMidiFile(const std::vector<std::uint8_t>& bytes) {
    ScoreResult result;
    auto fail = [&](const std::string& what) {
        result.score = Score{};
        result.error = "MIDI file: " + what;
        return result;
    };
    Reader file{bytes.data(), bytes.size()};
    // 14 bytes are the least a header takes: eight for id and length, six for its fields. This
    // also keeps the subtraction in the length check from wrapping.
    if (bytes.size() < 14 || file.be(4) != 0x4D546864u) return fail("no MThd header");
    std::uint32_t headerLength = file.be(4);
    if (headerLength < 6 || headerLength > bytes.size() - 8) return fail("bad header length");
    std::uint32_t format = file.be(2);
    std::uint32_t numTracks = file.be(2);
    std::uint32_t division = file.be(2);
    // A longer header is allowed, and its extra bytes are passed over.
    file.skip(headerLength - 6);
    if (format > 1) return fail("only formats 0 and 1 are supported");
    if (division == 0) return fail("zero time division");

    std::vector<TickEvent> all;
    std::size_t order = 0;
    for (std::uint32_t track = 0; track < numTracks; ++track) {
        // Skip unknown chunks until the next MTrk.
        std::uint32_t id = 0, length = 0;
        // Ends on damaged input as well: a skip past the end leaves nothing to read, so the next
        // id sets failed.
        for (;;) {
            id = file.be(4);
            length = file.be(4);
            if (file.failed) return fail("truncated before track " + std::to_string(track + 1));
            if (id == 0x4D54726Bu) break;
            file.skip(length);
        }
        if (length > file.size - file.pos)
            return fail("track " + std::to_string(track + 1) + " runs past the end");
        // Each track gets its own reader, bounded by its chunk, so a damaged track cannot read
        // into the next one. The file's reader moves past the whole chunk wherever the track
        // itself stops.
        Reader tr{bytes.data() + file.pos, length};
        file.skip(length);
        std::uint64_t tick = 0;
        std::uint32_t running = 0;
        while (tr.pos < tr.size && !tr.failed) {
            // Times in the file are distances from the previous event; the sum is the absolute
            // tick needed to merge tracks.
            tick += tr.vlq();
            std::uint32_t status = tr.byte();
            if (status == 0xFF) {
                std::uint32_t type = tr.byte();
                std::uint32_t len = tr.vlq();
                if (type == 0x51 && len == 3) {
                    std::uint32_t tempo = tr.be(3);
                    // A tempo of zero is ignored and the previous one stays in force.
                    if (tempo > 0) all.push_back({tick, static_cast<int>(track), order++, true, tempo, {}});
                } else if (type == 0x2F) {
                    tr.skip(len);
                    break;
                } else {
                    tr.skip(len);
                }
                continue;
            }
            if (status == 0xF0 || status == 0xF7) {
                tr.skip(tr.vlq());
                continue;
            }
            std::uint32_t data1;
            // Running status: a data byte in the status position repeats the last channel status.
            // After 90 3C 40, the bytes 3E 40 following the next time are another note on, with 3E
            // as its first data byte.
            if (status < 0x80) {
                if (running == 0)
                    return fail("data byte without a status in track " + std::to_string(track + 1));
                data1 = status;
                status = running;
            } else if (status >= 0xF0) {
                return fail("unexpected status byte in track " + std::to_string(track + 1));
            } else {
                running = status;
                data1 = tr.byte();
            }
            ScoreEvent e;
            e.bytes[0] = static_cast<std::uint8_t>(status);
            e.bytes[1] = static_cast<std::uint8_t>(data1 & 0x7F);
            // The mask matches 0xC0 to 0xDF, program change and channel pressure, which carry one
            // data byte; the other channel messages carry two.
            bool twoBytes = (status & 0xE0) == 0xC0;
            if (!twoBytes) e.bytes[2] = static_cast<std::uint8_t>(tr.byte() & 0x7F);
            e.length = twoBytes ? 2 : 3;
            all.push_back({tick, static_cast<int>(track), order++, false, 0, e});
        }
        // Tested once per track, so events built from the zeros of a failed read are thrown away
        // with the rest.
        if (tr.failed) return fail("track " + std::to_string(track + 1) + " is truncated");
    }

    // Merge the tracks by tick (file order within a tick), then turn ticks
    // into seconds through the tempo map.
    std::stable_sort(all.begin(), all.end(),
                     [](const TickEvent& a, const TickEvent& b) { return a.tick < b.tick; });
    double secondsPerTick;
    bool smpte = (division & 0x8000u) != 0;
    if (smpte) {
        // The high byte is the negated frame rate, the low byte the ticks per frame: 0xE728 is -25
        // and 40, so a tick lasts 1 ms. The value 29 stands for 29.97 frames a second.
        int fps = -static_cast<int>(static_cast<std::int8_t>(division >> 8));
        int perFrame = static_cast<int>(division & 0xFF);
        if (fps <= 0 || perFrame <= 0) return fail("bad SMPTE division");
        secondsPerTick = 1.0 / (fps == 29 ? 29.97 : fps) / perFrame;
    } else {
        // At 480 ticks per quarter note a tick is 0.5 / 480, about 1.04 ms.
        secondsPerTick = 0.5 / division; // 120 beats per minute until a tempo event
    }
    double seconds = 0.0;
    std::uint64_t lastTick = 0;
    Score& score = result.score;
    for (const TickEvent& t : all) {
        // The stretch since the last event is timed at the old tempo before a new one is taken
        // over. With 480 ticks, a tempo of 600000 makes each later tick 1.25 ms.
        seconds += static_cast<double>(t.tick - lastTick) * secondsPerTick;
        lastTick = t.tick;
        if (t.isTempo) {
            if (!smpte) secondsPerTick = t.tempo * 1e-6 / division;
            continue;
        }
        ScoreEvent e = t.event;
        e.seconds = seconds;
        score.events.push_back(e);
    }
    // Tempo events do not count, so the end is the last channel message; hasExplicitEnd is not
    // set, and a tail can follow.
    if (!score.events.empty()) score.endSeconds = score.events.back().seconds;
    return result;
}

ScoreResult loadScoreFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        ScoreResult r;
        r.error = "cannot open " + path;
        return r;
    }
    // Read in binary so that MIDI bytes arrive unchanged. The extra parentheses keep the line from
    // being parsed as a function declaration.
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() >= 4 && bytes[0] == 'M' && bytes[1] == 'T' && bytes[2] == 'h' && bytes[3] == 'd')
        return parseMidiFile(bytes);
    // Anything without the MIDI mark is treated as text, so an empty file gives an empty score and
    // no error.
    return parseTextScore(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

} // namespace mpchost
