#pragma once
// Turns the text of a decoded subtitle rect (FFmpeg hands every text cue over as one ASS event
// line) into what the engine publishes: styled runs, an optional placement and, when nothing is
// styled, a plain text body; and carries WebVTT cue settings between packets and placements.
// A namespace of pure functions; any thread. The side-data calls touch only the packet given.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "HalvexEngine/model/SubtitleCue.h"
#include "HalvexEngine/model/SubtitleTextPlacement.h"
#include "HalvexEngine/model/SubtitleTextRun.h"

struct AVPacket;

namespace halvex {

class SubtitleRectText {
public:
    // The script size the decoders use when the ASS header lacks PlayResX/PlayResY (or either is
    // not positive).
    static constexpr double defaultPlayResX = 384;
    static constexpr double defaultPlayResY = 288;

    struct ParsedEvent {
        std::vector<SubtitleTextRun> runs;             // trimmed, never empty
        std::optional<SubtitleTextPlacement> placement; // from \an and \pos
        int leadingLineBreaks = 0;                     // line breaks before the first visible character
        bool operator==(const ParsedEvent&) const = default;
    };

    // An ASS event as FFmpeg delivers it ("ReadOrder,Layer,Style,Name,MarginL,MarginR,MarginV,
    // Effect,Text", or a whole "Dialogue: " line, or bare text) to runs; none when nothing visible
    // remains. The script size only turns \pos coordinates into fractions of the frame.
    static std::optional<ParsedEvent> parseASSEvent(std::string_view event, double playResX, double playResY);

    // Blank and empty lines shrink to one line break; styles kept, runs never joined, empty runs
    // dropped.
    static std::vector<SubtitleTextRun> collapsingBlankLines(const std::vector<SubtitleTextRun>& runs);
    // White space removed at both edges of every line; styles kept, empty runs dropped.
    static std::vector<SubtitleTextRun> trimmingLineEdges(const std::vector<SubtitleTextRun>& runs);

    // Rich text when any run is styled; otherwise the joined, trimmed text; none when that is empty.
    static std::optional<SubtitleCue::Body> body(const std::vector<SubtitleTextRun>& runs);

    // \N, \n -> line feed, \h -> space, {...} blocks removed, trimmed; none when empty.
    static std::optional<std::string> normalizedASSText(std::string_view text);
    // The text field of an ASS event line, normalised as above.
    static std::optional<std::string> dialogueText(std::string_view event);

    // The number after "key:" on the first header line that starts with it (case-insensitive);
    // none when there is no such line or its value does not read.
    static std::optional<double> assHeaderValue(std::string_view key, std::string_view header);

    // The packet's WebVTT cue-settings side data as UTF-8 text; none when absent, empty or not
    // UTF-8. The packet stays the caller's.
    static std::optional<std::string> webVTTSettings(const AVPacket* packet);
    // Adds the settings as new side data (no terminating zero); false for an empty text or when
    // the allocation fails.
    static bool setWebVTTSettings(std::string_view settings, AVPacket* packet);

    // WebVTT cue settings ("align:start line:90%,end position:20%") to a placement; none when no
    // setting is recognised or the cue is vertical.
    static std::optional<SubtitleTextPlacement> placementFromWebVTTSettings(std::string_view settings);

    SubtitleRectText() = delete;
};

}  // namespace halvex
