#pragma once
// ExternalSubtitleCue: one timed text of a subtitle file the member loads from the device, and the
// reader that turns the file's bytes into the start-ordered list of plain-text cues the player
// shows: the text encoding found (UTF-8, UTF-16, GB 18030, Big5, Windows-1252), line ends made
// line feeds, then the ASS/SSA reader for files with an events section or dialogue lines, else the
// SRT/WebVTT reader. Every defect is local: an unreadable timestamp, field or block drops that
// line or block and reading goes on. Pure functions; any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Foundation/Data.h"

namespace varnu {

struct ExternalSubtitleCue {
    int id = 0;  // the dialogue's number (ASS) or the block's number (SRT) in its file
    std::int64_t startMilliseconds = 0;
    std::int64_t endMilliseconds = 0;
    std::string text;  // formatting removed, lines separated by a line feed

    bool operator==(const ExternalSubtitleCue&) const = default;

    // The cues of a file, sorted by start (stable). Throws ZeroRerid ("字幕文件编码无法识别") when
    // no supported encoding reads the bytes; a file without a usable cue gives an empty list.
    static std::vector<ExternalSubtitleCue> parse(const platform::Data& data);
    static std::vector<ExternalSubtitleCue> parse(std::string_view bytes);
    // One timestamp ("00:01:02,500", "1:02.5", "0:00:03.25 align:start") in milliseconds; none
    // for fewer than two ":"-separated pieces, seconds that are no number, or a value that does
    // not fit 64 bits.
    static std::optional<std::int64_t> parseTimestamp(std::string_view text);
    // The bytes as text in the first encoding that reads them; none when none does.
    static std::optional<std::string> decodedText(std::string_view bytes);
};

}  // namespace varnu
