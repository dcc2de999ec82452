#pragma once
// Score: a time-ordered list of short MIDI messages for the project's host,
// read from a Standard MIDI File (type 0 or 1) or from the host's text form.
// Loading allocates; nothing here is used on the audio thread.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mpchost {

struct ScoreEvent {
    double seconds = 0.0; // from the start of the render
    std::uint8_t bytes[3] = {0, 0, 0};
    std::uint8_t length = 0; // 1..3 meaningful bytes
};

struct Score {
    std::vector<ScoreEvent> events; // sorted by time, ties in file order
    double endSeconds = 0.0;        // an explicit "end" line, else the last event's time
    bool hasExplicitEnd = false;
};

// Result of a parse: on failure `error` says what and where, and the score
// is empty.
struct ScoreResult {
    Score score;
    std::string error;
    bool ok() const { return error.empty(); }
};

// The text form, one event per line (see kScoreTextHelp).
ScoreResult parseTextScore(std::string_view text);

// A Standard MIDI File: format 0 or 1, metrical (ticks per quarter note)
// time division with tempo meta events, or SMPTE division. Meta and system
// exclusive events are skipped; running status is honoured. Untrusted input:
// every length is bounds-checked and a truncated file is refused.
ScoreResult parseMidiFile(const std::vector<std::uint8_t>& bytes);

// Reads a file, choosing the parser by content ("MThd" header) rather than
// by name.
ScoreResult loadScoreFile(const std::string& path);

// Note name ("C4" = 60, "F#3", "Bb2", "c-1" = 0) or number 0..127; -1 when
// the text is neither.
int parseNoteName(std::string_view text);

extern const char* const kScoreTextHelp;

} // namespace mpchost
