#pragma once
// The matching rules of the search for the pure copy of an episode (a copy in a library whose name
// holds "纯净", or a file whose path marks it as pure). Pure; any thread.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnu {

struct EmbyHistoryEntry;
struct EmbyMediaItem;

// NFKC, case and diacritics folded ("en_US_POSIX"), lower-cased, runs of white space as one blank.
std::string seriesMatchKey(std::string_view title);
// A path piece (folder or file, "\" read as "/") that is "pure", begins with "pure-" (any case) or
// begins with "纯净".
bool isPureRelease(const EmbyMediaItem& item);
// The candidate is a series item whose name matches the episode's series title.
bool isSeries(const EmbyMediaItem& candidate, const EmbyMediaItem& episode);
// Both episodes, the same episode number (1 or more) and season number (0 or more), the same
// series title.
bool sameNumberedEpisode(const EmbyMediaItem& a, const EmbyMediaItem& b);
// The item of the first history entry that is a pure copy of the episode.
std::optional<EmbyMediaItem> pureHistoryItem(const EmbyMediaItem& episode, const std::vector<EmbyHistoryEntry>& history);

}  // namespace varnu
