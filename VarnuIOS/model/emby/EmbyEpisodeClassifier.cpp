// Episode classification: identities from server facts or release names (cached), the classified
// episode and series forms, inferred-series and release-line ids, season numbers in texts, and
// the repair of seasons numbered by year.
#include "VarnuIOS/model/emby/EmbyEpisodeClassifier.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>

#include "Platform/Foundation/Regex.h"
#include "Platform/Foundation/SHA256.h"
#include "Platform/Foundation/Text.h"
#include "VarnuIOS/model/emby/EmbyMediaGroup.h"
#include "VarnuIOS/model/emby/EmbyMediaItem.h"
#include "VarnuIOS/model/emby/EmbyMobileSeriesCatalog.h"
#include "VarnuIOS/model/emby/EmbySeason.h"
#include "VarnuIOS/model/emby/EmbyText.h"
#include "VarnuIOS/model/emby/EmbyVersionLabelCache.h"

namespace varnu {

using platform::Regex;

namespace {

// The process-wide identity cache. Absent identities are cached as well.
struct IdentityCache {
    std::mutex mutex;
    std::unordered_map<std::string, std::optional<EmbyEpisodeIdentity>> entries;

    static IdentityCache& shared() {
        static IdentityCache cache;
        return cache;
    }
};

std::string cacheKey(const EmbyMediaItem& item) {
    std::string key;
    key.reserve(item.type.size() + item.name.size() + item.path.size() + item.seriesName.size() + 32);
    key += item.type;
    key += '|';
    key += item.name;
    key += '|';
    key += item.path;
    key += '|';
    key += item.seriesName;
    key += '|';
    key += std::to_string(item.indexNumber);
    key += '|';
    key += std::to_string(item.parentIndexNumber.value_or(-1));
    return key;
}

std::string trimmingCharacters(std::string_view s, std::string_view set) {
    std::size_t b = 0, e = s.size();
    while (b < e && set.find(s[b]) != std::string_view::npos) ++b;
    while (e > b && set.find(s[e - 1]) != std::string_view::npos) --e;
    return std::string(s.substr(b, e - b));
}

// The text up to the start of the first match of `pattern`, or the text when it does not match.
std::string cuttingFirstMatch(const Regex& pattern, std::string text) {
    auto match = pattern.firstMatch(text);
    if (!match) return text;
    auto range = match->byteRange();
    return text.substr(0, range->offset) + text.substr(range->offset + range->length);
}

std::string cleanedTitle(std::string title) {
    // The first match starts where a run of separators starts, never inside one: a search from
    // each place inside a long run (a name of many spaces) walked the rest of the run again. A
    // tail runs to the text's end across line breaks ("(?s)"): stopped at a break, the search found
    // no end there and started again at each later year, a pass over the rest of the line each.
    static const Regex yearTail(R"((?s)(?<![ ._\-\[(])[ ._\-\[(]+(?:19|20)\d{2}.*$)");
    static const Regex latinTail(R"((?s)(?<=[\p{Han}0-9])[ ._–—-]+[A-Za-z].*$)");
    title = cuttingFirstMatch(yearTail, std::move(title));
    title = cuttingFirstMatch(latinTail, std::move(title));
    title = trimmingCharacters(title, " ._-[]()");
    return EmbyMediaGroup::normalizedSeriesTitle(title);
}

std::optional<EmbyEpisodeIdentity> computeIdentity(const EmbyMediaItem& item) {
    std::string type = text::lower(item.type);
    if (type != "movie" && type != "video" && type != "episode" && type != "series") return std::nullopt;
    if (item.indexNumber >= 1 && !item.seriesName.empty() && item.parentIndexNumber)
        return EmbyEpisodeIdentity{EmbyMediaGroup::normalizedSeriesTitle(item.seriesName), *item.parentIndexNumber, item.indexNumber};

    static const Regex patterns[] = {
        Regex(R"((?i)(?<![a-z0-9])s(\d{1,2})[ ._-]*e(\d{1,3})(?!\d))"),
        Regex(R"(第\s*(\d{1,2})\s*季[ ._-]*第?\s*(\d{1,3})\s*集)"),
    };
    std::vector<std::string> candidates{item.name};
    std::string path = text::slashes(item.path);
    auto pieces = text::split(path, '/');
    candidates.push_back(pieces.empty() ? std::string() : std::string(pieces.back()));
    for (const auto& candidate : candidates) {
        if (candidate.empty()) continue;
        for (const auto& pattern : patterns) {
            auto match = pattern.firstMatch(candidate);
            if (!match) continue;
            auto season = text::asciiDecimal(match->group(1));
            auto episode = text::asciiDecimal(match->group(2));
            if (!season || !episode || *episode < 1) continue;
            std::string title = !item.seriesName.empty() ? item.seriesName : candidate.substr(0, match->byteRange()->offset);
            title = cleanedTitle(std::move(title));
            if (!title.empty()) return EmbyEpisodeIdentity{std::move(title), *season, *episode};
        }
    }
    return std::nullopt;
}

std::string hexPrefix(std::string_view text, std::size_t bytes) {
    auto digest = platform::SHA256::hash(text);
    return platform::lowercaseHexString(std::span<const std::uint8_t>(digest.data(), bytes));
}

}  // namespace

std::optional<EmbyEpisodeIdentity> EmbyEpisodeClassifier::identity(const EmbyMediaItem& item) {
    auto& cache = IdentityCache::shared();
    std::string key = cacheKey(item);
    {
        std::lock_guard lock(cache.mutex);
        if (auto found = cache.entries.find(key); found != cache.entries.end()) return found->second;
    }
    auto computed = computeIdentity(item);
    std::lock_guard lock(cache.mutex);
    if (cache.entries.size() >= cacheLimit) cache.entries.clear();
    cache.entries.insert_or_assign(std::move(key), computed);
    return computed;
}

std::size_t EmbyEpisodeClassifier::cachedCount() {
    auto& cache = IdentityCache::shared();
    std::lock_guard lock(cache.mutex);
    return cache.entries.size();
}

EmbyMediaItem EmbyEpisodeClassifier::classifiedItem(const EmbyMediaItem& item, bool asSeries) {
    auto found = identity(item);
    if (!found) return item;
    EmbyMediaItem out = item;
    out.seriesName = found->title;
    out.parentIndexNumber = found->season;
    out.landscapeArtworkURLs = std::nullopt;
    out.providerIDs = std::nullopt;
    if (asSeries) {
        out.name = found->title;
        out.type = "Series";
        out.overview.clear();
        out.runtimeTicks = 0;
        out.indexNumber = 0;
        out.seriesID.clear();
    } else {
        out.name = "第 " + std::to_string(found->episode) + " 集";
        out.type = "Episode";
        out.indexNumber = found->episode;
        out.seriesID = classifiedSeriesID(item);
    }
    return out;
}

EmbyMediaItem EmbyEpisodeClassifier::seriesTarget(const EmbyMediaItem& item) {
    const std::string type = text::lower(item.type);
    const bool classified = ((type == "movie" || type == "video" || type == "series") && identity(item)) ||
                            item.seriesID.starts_with("varnu.inferred.");
    return classified ? classifiedItem(item, false) : item;
}

std::string EmbyEpisodeClassifier::alphanumericKey(std::string_view text) {
    if (text::isASCII(text)) {
        std::string out;
        for (char c : text) {
            if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) out += c;
        }
        return out;
    }
    std::u32string kept;
    for (char32_t scalar : platform::unicodeScalars(text)) {
        if (platform::isAlphanumeric(scalar)) kept += scalar;
    }
    return platform::utf8(kept);
}

std::string EmbyEpisodeClassifier::inferredSeriesID(std::string_view title) {
    std::string folded = platform::folding(EmbyMediaGroup::normalizedSeriesTitle(title),
                                           platform::FoldingOptions::caseInsensitive | platform::FoldingOptions::diacriticInsensitive,
                                           platform::currentLocaleIdentifier());
    return "varnu.inferred." + hexPrefix(alphanumericKey(folded), 12);
}

std::string EmbyEpisodeClassifier::classifiedSeriesID(const EmbyMediaItem& item) {
    static const Regex episodeMarker(R"((?i)s\d{1,2}[ ._-]*e\d{1,3})");
    static const Regex chineseMarker(R"(第\s*\d{1,2}\s*季[ ._-]*第?\s*\d{1,3}\s*集)");
    std::string masked = chineseMarker.replacingMatches(episodeMarker.replacingMatches(item.path, "S_E_"), "季集");
    masked += "|" + EmbyVersionLabelCache::versionLabel(item);
    auto found = identity(item);
    std::string prefix = found ? inferredSeriesID(found->title) : "varnu.inferred";
    return prefix + "." + hexPrefix(masked, 8);
}

std::set<std::int64_t> EmbyEpisodeClassifier::seasonNumbers(std::string_view text) {
    static const Regex marker(R"((?i)(?<![a-z0-9])S(\d{1,2})[ ._-]*E\d{1,3}|第\s*(\d{1,2})\s*季)");
    std::set<std::int64_t> numbers;
    for (const auto& match : marker.matches(text)) {
        for (std::size_t group = 1; group <= 2; ++group) {
            auto value = text::asciiDecimal(match.group(group));
            if (value) {
                numbers.insert(*value);
                break;
            }
        }
    }
    return numbers;
}

std::string EmbyMediaGroup::normalizedSeriesTitle(std::string_view title) {
    static const Regex seasonMarker(
        R"((?i)(?:第\s*[0-9一二三四五六七八九十百零〇两]+\s*季|(?:^|[\s._–—-])(?:season\s*|s)0*\d{1,3}(?=$|[\s._–—-])))");
    static const Regex latinTail(R"((?s)(?<=[\p{Han}0-9])[\s._–—-]+[A-Za-z].*$)");  // to the end, as above
    std::string text = seasonMarker.replacingMatches(title, " ");
    text = latinTail.replacingMatches(text, "");
    return platform::trimmingWhitespaceAndNewlines(text);
}

// --- Seasons numbered by year ------------------------------------------------------------------------

std::vector<EmbySeason> EmbySeason::withParsedNumbers(const std::vector<EmbySeason>& seasons) {
    std::vector<EmbySeason> out;
    out.reserve(seasons.size());
    for (const auto& season : seasons) {
        const std::int64_t year = season.indexNumber;
        if (year < 1900 || year > 2099) {
            out.push_back(season);
            continue;
        }
        std::string episodeText;
        for (const auto& episode : season.episodes) {
            for (const std::string* piece : {&episode.name, &episode.path}) {
                if (!episodeText.empty()) episodeText += '\n';
                episodeText += *piece;
            }
        }
        const std::string y = std::to_string(year);
        Regex realLabel("(?i)(?:\\bS|Season[ ._-]*)" + y + "(?![0-9])|" + y + "\\s*季");
        if (realLabel.hasMatch(episodeText)) {
            out.push_back(season);
            continue;
        }
        std::optional<std::int64_t> number;
        auto found = EmbyEpisodeClassifier::seasonNumbers(episodeText);
        if (found.size() == 1) {
            number = *found.begin();
        } else if (seasons.size() == 1) {
            Regex yearEpisode("(?i)(?:^|[ ._/-])" + y + "[ ._-]+E(?:P)?[ ._-]*[0-9]{1,3}(?![0-9])");
            if (yearEpisode.hasMatch(episodeText)) number = 1;
        }
        if (!number) {
            out.push_back(season);
            continue;
        }
        EmbySeason renumbered = season;
        renumbered.name = "第 " + std::to_string(*number) + " 季";
        renumbered.indexNumber = *number;
        renumbered.versionLabel = std::nullopt;
        for (auto& episode : renumbered.episodes) {
            if (episode.parentIndexNumber == year) episode.parentIndexNumber = *number;
        }
        out.push_back(std::move(renumbered));
    }
    return out;
}

// The seasons' episodes as stored are no play order: a season merged from several copies holds the
// episodes of each copy in turn (the series search's copy of the episode playing before the
// series' own season), so the next episode of the second could be the first. The list the player
// steps through is the playback episode list: seasons in season order, episodes in episode order,
// one entry per season and episode number.
std::vector<EmbyMediaItem> EmbyEpisodeClassifier::inferredSeries(const EmbyMediaItem& item,
                                                                 const std::vector<EmbySeason>& seasons) {
    const bool found = std::any_of(seasons.begin(), seasons.end(), [&](const EmbySeason& season) {
        return std::any_of(season.episodes.begin(), season.episodes.end(),
                           [&](const EmbyMediaItem& episode) { return episode.id == item.id; });
    });
    return found ? EmbyMobileSeriesCatalog::playbackEpisodes(item, seasons) : std::vector<EmbyMediaItem>{};
}

}  // namespace varnu
