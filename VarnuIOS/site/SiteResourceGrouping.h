#pragma once
// SiteResourceGrouping: turns the torrents of one list page into the groups the resources tab
// shows. Torrents of an episodic category whose title carries an episode mark (S01E05, 1x05) are
// gathered by cleaned title and season, ordered by episode and split by format; every other
// torrent is a group of its own. Also the text helpers of the cards: episode labels, the subtitle
// without its episode suffix and the cast line. Pure functions of their input (each pattern is
// compiled once); any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VarnuIOS/site/SiteTorrent.h"
#include "VarnuIOS/site/SiteTorrentGroup.h"

namespace varnu {

class SiteResourceGrouping {
public:
    SiteResourceGrouping() = delete;

    struct ParsedEpisode {
        std::string key;           // "<normalised title>|<lower-case season label>", e.g. "expanse|s01"
        std::string displayTitle;  // the cleaned title, e.g. "Expanse"
        std::string seasonLabel;   // "S" and the season in at least two digits, e.g. "S01"
        std::int64_t episode = 0;  // the first episode
        bool operator==(const ParsedEpisode&) const = default;
    };

    struct EpisodeToken {
        std::int64_t season = 0;
        std::int64_t start = 0;
        std::int64_t end = 0;      // equal to start for a single episode; a reversed range stays reversed
        std::size_t location = 0;  // where the mark starts, in bytes of the title's UTF-8
        bool operator==(const EpisodeToken&) const = default;
    };

    struct FormatInfo {
        std::string id;
        std::string label;
        std::string resolution;
        bool operator==(const FormatInfo&) const = default;
    };

    // The groups of one page, where the first torrent of each stood; repeats (same positive id, or
    // without one the same title and detail URL) dropped first.
    static std::vector<SiteTorrentGroup> groups(const std::vector<SiteTorrent>& torrents);

    static std::optional<ParsedEpisode> parseEpisode(const SiteTorrent& torrent);
    static std::optional<EpisodeToken> episodeToken(std::string_view title);
    // By episode (a torrent without one last), then by title.
    static bool episodeOrder(const SiteTorrent& a, const SiteTorrent& b);
    static std::vector<SiteTorrentFormatGroup> formatGroups(const std::vector<SiteTorrent>& members);
    static std::optional<FormatInfo> formatInfo(std::string_view title);
    // "1080p" ranks 1080, "4k" 4000 (a number too large for a k mark ranks as the largest), "" 0.
    static std::int64_t resolutionRank(std::string_view resolution);
    // "第5集" or "第5-8集" from a title's mark.
    static std::optional<std::string> episodeLabel(std::string_view title);
    // "第a集" or "第a-b集" over the marks of several titles (smallest start, largest end).
    static std::optional<std::string> episodeRangeLabel(const std::vector<SiteTorrent>& torrents);
    // The subtitle without a Chinese episode suffix, up to the first "|" or "·".
    static std::string displaySubtitle(std::string_view subtitle);
    // The text after "主演:" up to the first "|" or "·"; "" without the marker.
    static std::string castLine(std::string_view subtitle);
};

}  // namespace varnu
