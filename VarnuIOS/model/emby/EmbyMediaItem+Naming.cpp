// Naming and classification of items: the episode test, kind labels, episode numbers and series
// names read from names and paths, and the titles shown for episodes.
#include <set>

#include "Platform/Foundation/Regex.h"
#include "VarnuIOS/model/emby/EmbyEpisodeClassifier.h"
#include "VarnuIOS/model/emby/EmbyMediaItem.h"
#include "VarnuIOS/model/emby/EmbyText.h"

namespace varnu {

using platform::Regex;

namespace {

// Tries the patterns in order and returns the first number above 0. Only the first match of each
// pattern counts, and a zero passes the search on to the next pattern: "S01E00 第 5 集" is refused
// by the first and gives 5 through the second.
std::optional<std::int64_t> episodeNumberIn(std::string_view searched) {
    static const Regex patterns[] = {
        Regex(R"([Ss]\d{1,2}\s*[Ee](\d{1,3}))"),
        Regex(R"(第\s*(\d{1,3})\s*集)"),
        Regex(R"(\b(?:Ep?|Episode)[ ._-]*(\d{1,3})\b)"),
    };
    for (const auto& pattern : patterns) {
        auto match = pattern.firstMatch(searched);
        if (!match) continue;
        auto number = text::asciiDecimal(match->group(1));
        if (number && *number > 0) return number;
    }
    return std::nullopt;
}

}  // namespace

// The cheap field tests run before the regular expressions. The type cannot veto: a "Movie" named
// "Show S01E03" with no series id is an episode through its name.
bool EmbyMediaItem::isEpisode() const {
    if (text::lower(text::trimmed(type)) == "episode") return true;
    if (!text::trimmed(seriesID).empty()) return true;
    if (indexNumber >= 1) return true;
    return parsedEpisodeNumber().has_value();
}

bool EmbyMediaItem::isContainerType() const {
    // Entries must be lower-case, because the type is lower-cased before the lookup. It is not
    // trimmed here, unlike in isEpisode.
    static const std::set<std::string, std::less<>> containers{"series", "season",     "folder",     "collectionfolder",
                                                               "boxset", "musicalbum", "musicartist"};
    return containers.contains(text::lower(type));
}

std::string EmbyMediaItem::kindLabel() const {
    std::string t = text::lower(type);
    if (t == "movie") return "电影";
    if (t == "series") return "剧集";
    if (t == "season") return "季";
    if (t == "episode") return "单集";
    if (t == "video") return "视频";
    if (t == "folder" || t == "collectionfolder") return "文件夹";
    if (t == "boxset") return "合集";
    return type;
}

// The path counts only when the name yields nothing: the name "第 3 集" with the path
// "Show/S01E04.mkv" gives 3.
std::optional<std::int64_t> EmbyMediaItem::parsedEpisodeNumber() const {
    for (const std::string* text : {&name, &path}) {
        if (text->empty()) continue;
        if (auto number = episodeNumberIn(*text)) return number;
    }
    return std::nullopt;
}

// Walks from the innermost folder outwards and returns the first one that can be a title. For
// "/media/Show/Season 1/S01E03.mkv", "Season 1" is skipped as a season folder and "Show" is
// returned.
std::optional<std::string> EmbyMediaItem::inferredSeriesName() const {
    if (!isEpisode()) return std::nullopt;
    if (text::trimmed(path).empty()) return std::nullopt;
    std::string normalized = text::slashes(path);
    auto pieces = text::split(normalized, '/');
    if (pieces.size() < 2) return std::nullopt;
    static const Regex seasonFolder(R"(^(s?\d{1,2}|第\d{1,3}季|season\d{1,3})$)");
    static const Regex episodeFolder(R"([Ss]\d{1,2}\s*[Ee]\d{1,3})");
    static const std::set<std::string> genericNames{"media", "video", "videos", "movies", "series", "episodes", "library"};
    // The decrement in the condition runs before the body, so the last piece, the file name, is
    // never a candidate.
    for (std::size_t i = pieces.size() - 1; i-- > 0;) {
        std::string candidate = text::trimmed(pieces[i]);
        if (candidate.empty()) continue;
        // The probe loses its blanks and case so that "Season 1" fits the anchored season pattern
        // as "season1". The candidate is returned with its own spelling.
        std::string probe;
        for (char c : candidate) {
            if (c != ' ') probe += c;
        }
        probe = text::lower(probe);
        if (seasonFolder.hasMatch(probe) || episodeFolder.hasMatch(candidate) || genericNames.count(probe)) continue;
        return candidate;
    }
    return std::nullopt;
}

// The result can be present but empty, for instance for a series with a blank name, so
// displayTitle tests for both.
std::optional<std::string> EmbyMediaItem::seriesDisplayName() const {
    if (auto identity = EmbyEpisodeClassifier::identity(*this)) return identity->title;
    std::string series = text::trimmed(seriesName);
    if (!series.empty()) return series;
    if (text::lower(text::trimmed(type)) == "series") return text::trimmed(name);
    return inferredSeriesName();
}

std::optional<std::string> EmbyMediaItem::episodeLabel() const {
    if (!isEpisode()) return std::nullopt;
    std::optional<std::int64_t> number;
    // The item's own index number wins. An identity with a title settles the matter even when its
    // episode is below 1: the name is then not parsed and there is no label.
    if (indexNumber >= 1) {
        number = indexNumber;
    } else if (auto identity = EmbyEpisodeClassifier::identity(*this); identity && !identity->title.empty()) {
        if (identity->episode >= 1) number = identity->episode;
    } else if (auto parsed = parsedEpisodeNumber(); parsed && *parsed >= 1) {
        number = parsed;
    }
    if (!number) return std::nullopt;
    return "第 " + std::to_string(*number) + " 集";
}

std::string EmbyMediaItem::displayTitle() const {
    if (!isEpisode()) return name;
    auto series = seriesDisplayName();
    std::string episodePart;
    // Season 0 is accepted, episode 0 is not: parent 0 with index 3 gives "第0季第3集". Without a
    // season number the label form "第 3 集" is used, and the plain name when there is no label.
    if (parentIndexNumber && *parentIndexNumber >= 0 && indexNumber >= 1) {
        episodePart = "第" + std::to_string(*parentIndexNumber) + "季第" + std::to_string(indexNumber) + "集";
    } else {
        episodePart = episodeLabel().value_or(name);
    }
    if (series && !series->empty()) return *series + " · " + episodePart;
    return episodePart;
}

std::string primaryContainerName(std::string_view container, std::string_view path) {
    // The piece taken below is a view into this string, so the string must outlive it and the
    // result is copied out.
    std::string lowered = text::lower(container);
    std::string_view first = text::firstCommaPart(lowered);
    if (!first.empty()) return std::string(first);
    std::string_view last = path.substr(path.find_last_of('/') == std::string_view::npos ? 0 : path.find_last_of('/') + 1);
    std::size_t dot = last.find_last_of('.');
    // A leading dot marks a hidden file, not an extension: ".mkv" gives an empty result,
    // "Show.MKV" gives "mkv".
    if (dot == std::string_view::npos || dot == 0) return {};
    return text::lower(last.substr(dot + 1));
}

}  // namespace varnu
