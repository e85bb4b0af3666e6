#pragma once
// Finding the member's audio and subtitle tracks again when playback moves to another route or
// version (whose source numbers its streams differently), and the subtitle the player picks when
// the member never chose one: Chinese first, simplified before traditional, named tracks before
// bare language codes. Pure functions; any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnu {

struct EmbyPlaybackStream;

// The language key used for matching: the first code part, lower-cased, through a small table
// ("ger" -> "de", "chi" -> "zh", "und" -> "").
std::string normalizedLanguage(std::string_view language);
// The title key used for matching: lower-cased letters and digits of any script only.
std::string titleMatchKey(std::string_view title);
// 0 (a track named simplified Chinese) ... 7 (any Chinese), or 100 (not Chinese).
int chineseSubtitleRank(const EmbyPlaybackStream& stream);
// The `index` of the stream of `streams` that stands for `selected`, or nothing.
std::optional<std::int64_t> bestMatch(const EmbyPlaybackStream& selected,
                                      const std::vector<EmbyPlaybackStream>& streams);
// The stream index to select for the remembered `index`: itself when the list has it; nothing when
// the choice was explicit (`selectionStored`) or the list is empty; else the best-ranked Chinese
// track, or the first track.
std::optional<std::int64_t> carriedStreamIndex(std::int64_t index, const std::vector<EmbyPlaybackStream>& streams,
                                               bool selectionStored);

}  // namespace varnu
