#pragma once
// EmbyEpisodeClassifier: recognises items that are episodes although the server files them as
// films or plain videos ("Show.S01E02.1080p", "剧名 第1季第2集") and gives them an episode identity,
// the stable ids of inferred series and release lines, and the season numbers named in a text.
//
// Identities are kept in one process-wide cache of at most 50,000 entries keyed by the item's type,
// name, path, series name and index numbers (absent identities are cached too; a full cache is
// emptied before the next store). Every function is safe to call from any thread; two threads
// that miss on one key may both compute it, with the same result.
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "VarnuIOS/model/emby/EmbyEpisodeIdentity.h"

namespace varnu {

struct EmbyMediaItem;
struct EmbySeason;
class EmbyModel;

class EmbyEpisodeClassifier {
public:
    static constexpr std::size_t cacheLimit = 50000;

    // The identity of a film, video, episode or series item: from the server's series name and
    // numbers when all are given, else from season-and-episode markers in its name or file name.
    static std::optional<EmbyEpisodeIdentity> identity(const EmbyMediaItem& item);

    // The classified series form (`asSeries`) or episode form of an item with an identity; the
    // item unchanged when it has none.
    static EmbyMediaItem classifiedItem(const EmbyMediaItem& item, bool asSeries);
    // The item as the series views present and play it: a film or video with an identity, an item
    // of an inferred series ("varnu.inferred." ids) and a series with an identity as the episode
    // form of their classified series; any other item unchanged.
    static EmbyMediaItem seriesTarget(const EmbyMediaItem& item);

    // The content of the virtual library of classified series ("已识别剧集"): of the items of the
    // model's libraries that are not hidden (each id once, library order), the loose episodes (a
    // film or video with an identity that no TV library displays) and the series sharing a
    // grouping key with one, grouped by work; the groups that hold a loose episode, item by item.
    // Computed once and kept in the model's classifiedSeriesCache. Main executor only (it reads
    // the model); defined with the model.
    static std::vector<EmbyMediaItem> classifyLibrary(EmbyModel& model);

    // The episodes of `seasons` (the model's detail seasons) in play order when `item` is one of
    // them (by id): the playback episode list (EmbyMobileSeriesCatalog::playbackEpisodes, seasons in
    // season order, episodes in episode order, one per season and episode number); else none. The
    // player's episode list when no other list is known.
    static std::vector<EmbyMediaItem> inferredSeries(const EmbyMediaItem& item, const std::vector<EmbySeason>& seasons);

    // "varnu.inferred." + 24 hex digits of the folded, alphanumeric title key.
    static std::string inferredSeriesID(std::string_view title);
    // The release-line id of an item: its inferred series id (or "varnu.inferred" without an
    // identity), ".", and 16 hex digits of its path with the episode markers masked and its label.
    static std::string classifiedSeriesID(const EmbyMediaItem& item);

    // The text with every scalar outside letters, marks and numbers of any script removed.
    static std::string alphanumericKey(std::string_view text);
    // The season numbers of "S<n>E<m>" and "第<n>季" markers in the text.
    static std::set<std::int64_t> seasonNumbers(std::string_view text);

    // Entries in the identity cache now (for tests of the bound).
    static std::size_t cachedCount();

    EmbyEpisodeClassifier() = delete;
};

}  // namespace varnu
