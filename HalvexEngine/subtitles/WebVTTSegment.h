#pragma once
// The engine's WebVTT writer and reader. Writers turn cue lists into the documents and
// playlist segments the loopback and remote-HLS subtitle providers serve to the system player;
// the reader parses segments of remote live renditions, and `coalesceCues` joins their cues
// into the published list. A value record with pure static functions; any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "HalvexEngine/model/SubtitleCue.h"

namespace halvex {

struct WebVTTSegment {
    struct Cue {
        double start = 0;  // seconds
        double end = 0;    // seconds; a parsed cue's end may be before its start
        std::string text;  // lines separated by line feeds
        bool operator==(const Cue&) const = default;
    };

    double anchorLocalSeconds = 0;     // LOCAL of the X-TIMESTAMP-MAP header
    std::int64_t anchorMPEGTS90k = 0;  // MPEGTS of that header, 90 kHz ticks
    std::vector<Cue> cues;             // document order
    bool operator==(const WebVTTSegment&) const = default;

    // "hh:mm:ss.mmm" (hours not wrapped). Negative and NaN times are 0; infinite or too large
    // times are clamped to the largest whole-second count a signed 64-bit value holds.
    static std::string timestamp(double seconds);

    // "WEBVTT", an empty line, then one block per cue with visible text, in the given order.
    static std::string document(const std::vector<Cue>& cues);
    // The same with the zero anchor "X-TIMESTAMP-MAP=MPEGTS:0,LOCAL:00:00:00.000"; cue times are
    // shifted back by `offset` (never below 0) only when `applyingOffset`.
    static std::string mappedDocument(const std::vector<Cue>& cues, double offset, bool applyingOffset);

    // Cue text as written into a document: ASS override blocks removed, \N \n \h expanded,
    // trimmed; then made inert as WebVTT: "&", "<", ">" escaped as character references (so a
    // "-->" cannot form a timing line) and blank lines inside removed (so the text cannot end
    // its cue and start a forged one). Empty when nothing visible remains.
    static std::string cleanedCueText(std::string_view text);

    // A WebVTT segment with an X-TIMESTAMP-MAP header; none without the signature line (a byte
    // order mark before it counts as missing), or without a valid LOCAL and MPEGTS anchor.
    // Cue texts stay as written.
    static std::optional<WebVTTSegment> parse(std::string_view text);
    // (LOCAL seconds, MPEGTS ticks) of one "X-TIMESTAMP-MAP=..." line; none unless both are valid.
    static std::optional<std::pair<double, std::int64_t>> parseTimestampMap(std::string_view line);
    // "h:mm:ss.fff" or "mm:ss.fff" (a "," may stand for the "."), digits only, as a finite count of
    // seconds; none for anything else.
    static std::optional<double> parseTime(std::string_view text);

    // Widens an existing text cue with the same text that overlaps or touches the incoming one
    // within 0.25 s, or appends the incoming cue; cues without a text body are dropped; existing
    // cues are never removed or re-ordered.
    static std::vector<SubtitleCue> coalesceCues(std::vector<SubtitleCue> existing,
                                                 const std::vector<SubtitleCue>& incoming);
};

}  // namespace halvex
