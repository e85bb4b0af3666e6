/*
 * Turns a flat list of torrents into display groups by matching patterns against their titles. The
 * episode mark gives season, episodes and a byte position; the text before that position becomes
 * the shown title and, normalised, the key under which members gather. Gathered members are sorted
 * by episode and then split by the part of the title that starts at the resolution. Subtitles take
 * a separate path: a pattern removes or finds a marker, and the rest is cut at the first
 * separator. Nothing but the compiled patterns is kept between calls.
 */
#include "VarnuIOS/site/SiteResourceGrouping.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <map>
#include <set>

#include "Platform/Foundation/JSONReaders.h"
#include "Platform/Foundation/Regex.h"
#include "Platform/Foundation/Text.h"
#include "VarnuIOS/site/private/TextOrder.h"

namespace varnu {

using platform::Regex;

namespace {

// Each pattern compiled once, on first use.
#define VARNU_GROUPING_PATTERN(name, options, text) \
    const Regex& name() {                           \
        static const Regex pattern(text, options);  \
        return pattern;                             \
    }

// Patterns passed with this option carry their own flags inline, (?i) or (?s), where they need
// them.
constexpr Regex::Options plain = Regex::Options::none;
VARNU_GROUPING_PATTERN(episodicCategory, Regex::Options::caseInsensitive,
                       "tv|series|anime|animation|剧集|电视剧|分集|番剧|动画")
VARNU_GROUPING_PATTERN(episodeMark1, plain,
                       R"re((?i)(?<![A-Z0-9])S(\d{1,2})\s*E(\d{1,4})(?:\s*-\s*E?(\d{1,4}))?(?!\d))re")
VARNU_GROUPING_PATTERN(episodeMark2, plain, R"re((?i)(?<![A-Z0-9])(\d{1,2})x(\d{1,4})(?:\s*-\s*(\d{1,4}))?(?!\d))re")
VARNU_GROUPING_PATTERN(resolutionMark, plain, R"re((?i)(?<![A-Z0-9])((?:\d{3,4}p|\d{3,4}i|\d+k))(?![A-Z0-9]))re")
VARNU_GROUPING_PATTERN(brackets, plain, R"re(\[[^\]]*\]|【[^】]*】)re")
// Started only where a run of white space starts (the first match always does), and to the
// text's end across line breaks: a search from each place inside a long run walked the rest of
// the run again, and one stopped at a break started again at each later marker.
VARNU_GROUPING_PATTERN(chineseEpisodeSuffix, plain,
                       R"re((?s)(?<!\s)\s*(?:第\s*\d+(?:\s*[-~]\s*\d+)?\s*集|全\s*\d+\s*集|第\s*\d+\s*季).*$)re")
VARNU_GROUPING_PATTERN(castMarker, plain, R"re(主演\s*[:：])re")
VARNU_GROUPING_PATTERN(separatorRuns, plain, R"re([._-]+)re")
VARNU_GROUPING_PATTERN(whiteSpaceRuns, plain, R"re(\s+)re")
VARNU_GROUPING_PATTERN(leadingThe, plain, R"re((?i)^the\s+)re")
VARNU_GROUPING_PATTERN(nonAlphanumericRuns, plain, R"re([^a-z0-9]+)re")
#undef VARNU_GROUPING_PATTERN

// The title reduced to lower-case letters and digits separated by single blanks.
std::string normalisedText(std::string_view text) {
    // Lower-casing has to come first: the pattern keeps a-z and 0-9, so capitals would turn into
    // blanks. "Show.Name!" gives "show name"; a title with no Latin letter or digit gives "".
    return platform::trimmingWhitespaceAndNewlines(
        nonAlphanumericRuns().replacingMatches(platform::lowercased(text), " "));
}

// The pieces between "|" and "·" (empty pieces dropped, as the platform's split does); the first.
std::string firstPiece(std::string_view text) {
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = start;
        while (end < text.size() && text[end] != '|' && text.compare(end, 2, "\xC2\xB7") != 0) ++end;
        // A piece of no bytes is passed over, so "||A|B" gives "A".
        if (end > start) return platform::trimmingWhitespaceAndNewlines(text.substr(start, end - start));
        if (end >= text.size()) break;
        // The bar is one byte and the middle dot two in UTF-8; a wrong step would leave half a
        // character at the head of the next piece.
        start = end + (text[end] == '|' ? 1 : 2);
    }
    return {};
}

std::string seasonLabel(std::int64_t season) {
    // The buffer holds any 64-bit value: "S", a sign, 19 digits and the terminator. Two digits are
    // a minimum, so 1 gives "S01" and 100 gives "S100".
    char text[32];
    std::snprintf(text, sizeof text, "S%02lld", static_cast<long long>(season));
    return text;
}

std::string episodeText(std::int64_t start, std::int64_t end) {
    std::string label = "第" + std::to_string(start);
    if (end != start) label += "-" + std::to_string(end);
    return label + "集";
}

// The prefixes keep the two kinds of key apart, so a title that looks like a number cannot be
// taken for an id.
std::string identity(const SiteTorrent& torrent) {
    if (torrent.id >= 1) return "id:" + std::to_string(torrent.id);
    return "title:" + torrent.title + "|" + torrent.detailURL;
}

// The order of two members already parsed: episode, then title.
bool episodeOrderOf(std::int64_t ea, const SiteTorrent& a, std::int64_t eb, const SiteTorrent& b) {
    if (ea != eb) return ea < eb;
    return sitetext::precedesAsPlainText(a.title, b.title);
}

}  // namespace

// The SxxEyy form is searched through the whole title before the 1x05 form is tried, so it wins
// even when it stands later. "Show.S01E05-E08" gives season 1, start 5, end 8 and location 5.
std::optional<SiteResourceGrouping::EpisodeToken> SiteResourceGrouping::episodeToken(std::string_view title) {
    for (const Regex* mark : {&episodeMark1(), &episodeMark2()}) {
        const auto match = mark->firstMatch(title);
        if (!match) continue;
        const auto season = platform::parseStrictDecimalInt64(match->group(1).value_or(""));
        const auto start = platform::parseStrictDecimalInt64(match->group(2).value_or(""));
        if (!season || !start) continue;
        // A single episode has no third group; its end then falls back to the start.
        const auto end = match->group(3) ? platform::parseStrictDecimalInt64(*match->group(3)) : std::nullopt;
        return EpisodeToken{*season, *start, end.value_or(*start), match->byteRange()->offset};
    }
    return std::nullopt;
}

// Trace for "The.Expanse.S01E05" in a "TV" category: the text before the mark is "The.Expanse.",
// blanks replace the dots, the article goes, and the result is title "Expanse" with key
// "expanse|s01". A nullopt makes groups() show the torrent by itself.
std::optional<SiteResourceGrouping::ParsedEpisode> SiteResourceGrouping::parseEpisode(const SiteTorrent& torrent) {
    if (!episodicCategory().hasMatch(torrent.category)) return std::nullopt;
    const auto token = episodeToken(torrent.title);
    if (!token) return std::nullopt;
    const std::string_view before = std::string_view(torrent.title).substr(0, token->location);
    std::string display = whiteSpaceRuns().replacingMatches(separatorRuns().replacingMatches(before, " "), " ");
    // The separators must already be blanks here, because the article is recognised by the white
    // space after it.
    display = platform::trimmingWhitespaceAndNewlines(leadingThe().replacingMatches(display, ""));
    if (display.empty()) return std::nullopt;
    const std::string normalised = normalisedText(display);
    // Without this test, titles that normalise to nothing would share one key per season and
    // unrelated shows would be gathered together.
    if (normalised.empty()) return std::nullopt;
    const std::string label = seasonLabel(token->season);
    return ParsedEpisode{normalised + "|" + platform::lowercased(label), display, label, token->start};
}

bool SiteResourceGrouping::episodeOrder(const SiteTorrent& a, const SiteTorrent& b) {
    // A mark has at most four episode digits, so the largest integer sorts behind every parsed
    // episode.
    constexpr auto none = std::numeric_limits<std::int64_t>::max();
    const auto pa = parseEpisode(a);
    const auto pb = parseEpisode(b);
    return episodeOrderOf(pa ? pa->episode : none, a, pb ? pb->episode : none, b);
}

// Everything from the resolution to the end of the title describes the format. "Show S01E01 1080p
// WEB-DL [X]" gives resolution "1080p", label "1080p WEB-DL" and id "1080p web dl".
std::optional<SiteResourceGrouping::FormatInfo> SiteResourceGrouping::formatInfo(std::string_view title) {
    const auto match = resolutionMark().firstMatch(title);
    if (!match) return std::nullopt;
    FormatInfo info;
    info.resolution = platform::lowercased(match->group(1).value_or(""));
    const std::string_view release = title.substr(match->byteRange()->offset);
    // Brackets go first, since removing them can leave two blanks side by side for the second
    // pattern to join.
    info.label = platform::trimmingWhitespaceAndNewlines(
        whiteSpaceRuns().replacingMatches(brackets().replacingMatches(release, ""), " "));
    // Normalising lets spellings such as "WEB-DL" and "WEB.DL" fall into the same format group.
    info.id = normalisedText(info.label);
    return info;
}

std::int64_t SiteResourceGrouping::resolutionRank(std::string_view resolution) {
    if (resolution.empty()) return 0;
    // Without its last character (a scalar of one or more bytes).
    std::size_t cut = resolution.size() - 1;
    while (cut > 0 && (static_cast<unsigned char>(resolution[cut]) & 0xC0) == 0x80) --cut;
    // Text that is not a plain number ranks as 0 instead of failing.
    const std::int64_t number = platform::parseStrictDecimalInt64(resolution.substr(0, cut)).value_or(0);
    if (resolution.back() != 'k') return number;
    constexpr std::int64_t largest = std::numeric_limits<std::int64_t>::max();
    // The limits are tested before multiplying, because signed overflow is undefined behaviour.
    if (number > largest / 1000) return largest;
    if (number < std::numeric_limits<std::int64_t>::min() / 1000) return 0;
    return number * 1000;
}

// Splits members by format id while keeping their given order inside each format, so callers sort
// by episode beforehand. Titles without a resolution share the "other" group, whose empty
// resolution ranks 0.
std::vector<SiteTorrentFormatGroup> SiteResourceGrouping::formatGroups(const std::vector<SiteTorrent>& members) {
    std::vector<SiteTorrentFormatGroup> groups;
    std::map<std::string, std::size_t> indexOf;
    for (const auto& torrent : members) {
        const auto info = formatInfo(torrent.title);
        const std::string id = info ? info->id : "other";
        // groups.size() is the position the next push_back will fill. For an id already present,
        // emplace changes nothing and returns the earlier position.
        auto [found, inserted] = indexOf.emplace(id, groups.size());
        if (inserted) groups.push_back(SiteTorrentFormatGroup{id, "其他规格", "", {}});
        // Taken after the push_back, which may move the vector's elements and would leave an
        // earlier reference dangling.
        SiteTorrentFormatGroup& group = groups[found->second];
        group.torrents.push_back(torrent);
        if (info) {
            // Each member overwrites the label, so where spellings differ under one id the last
            // member's is shown.
            group.label = info->label;
            group.resolution = info->resolution;
        }
    }
    // Highest resolution first: "4k" (4000), "2160p", "1080p". Being stable, the sort leaves
    // formats of equal rank in the order in which they first appeared.
    std::stable_sort(groups.begin(), groups.end(),
                     [](const SiteTorrentFormatGroup& a, const SiteTorrentFormatGroup& b) {
                         return resolutionRank(a.resolution) > resolutionRank(b.resolution);
                     });
    return groups;
}

// Works in two passes: the first parses and collects members by key, the second walks the same
// order and emits a group at its first member. For A-episode 2, B, A-episode 1 the result is A (1,
// 2), then B.
std::vector<SiteTorrentGroup> SiteResourceGrouping::groups(const std::vector<SiteTorrent>& torrents) {
    // These pointers refer to elements of the caller's vector, which is not changed while they are
    // in use.
    std::vector<const SiteTorrent*> unique;
    std::set<std::string> seen;
    for (const auto& torrent : torrents) {
        if (seen.insert(identity(torrent)).second) unique.push_back(&torrent);
    }

    // Parse results are kept by position, so torrents without a positive id stay apart.
    std::vector<std::optional<ParsedEpisode>> parsed;
    parsed.reserve(unique.size());
    std::map<std::string, std::vector<std::size_t>> members;
    for (std::size_t i = 0; i < unique.size(); ++i) {
        // A failed parse is stored too, so that parsed[i] belongs to unique[i] throughout.
        parsed.push_back(parseEpisode(*unique[i]));
        if (parsed.back()) members[parsed.back()->key].push_back(i);
    }

    std::vector<SiteTorrentGroup> result;
    std::set<std::string> used;
    for (std::size_t i = 0; i < unique.size(); ++i) {
        if (!parsed[i]) {
            const SiteTorrent& torrent = *unique[i];
            result.push_back(
                SiteTorrentGroup{"torrent-" + std::to_string(torrent.id), torrent.title, "", {torrent}, {}});
            continue;
        }
        // Later members of a key are skipped, since its first member already brought them all in.
        if (!used.insert(parsed[i]->key).second) continue;
        std::vector<std::size_t> order = members[parsed[i]->key];
        // Positions are sorted rather than torrents, which reuses the parse results; episodeOrder
        // would parse both titles again at each comparison.
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            return episodeOrderOf(parsed[a]->episode, *unique[a], parsed[b]->episode, *unique[b]);
        });
        SiteTorrentGroup group{parsed[i]->key, parsed[i]->displayTitle, parsed[i]->seasonLabel, {}, {}};
        for (std::size_t index : order) group.torrents.push_back(*unique[index]);
        // Run on the sorted members, so the torrents of each format are in episode order as well.
        group.formatGroups = formatGroups(group.torrents);
        result.push_back(std::move(group));
    }
    return result;
}

// Reads the title alone; unlike parseEpisode, it does not ask whether the category is episodic.
std::optional<std::string> SiteResourceGrouping::episodeLabel(std::string_view title) {
    const auto token = episodeToken(title);
    if (!token) return std::nullopt;
    return episodeText(token->start, token->end);
}

std::optional<std::string> SiteResourceGrouping::episodeRangeLabel(const std::vector<SiteTorrent>& torrents) {
    std::optional<std::int64_t> first;
    std::optional<std::int64_t> last;
    for (const auto& torrent : torrents) {
        const auto token = episodeToken(torrent.title);
        if (!token) continue;
        // first and last are set in the same step, so a value in first guarantees one in last
        // below. Marks 5-8 and 3 give "第3-8集".
        first = first ? std::min(*first, token->start) : token->start;
        last = last ? std::max(*last, token->end) : token->end;
    }
    if (!first) return std::nullopt;
    return episodeText(*first, *last);
}

std::string SiteResourceGrouping::displaySubtitle(std::string_view subtitle) {
    // The suffix pattern runs to the end of the text, so "剧名 第5集 | 1080p" is already "剧名" before
    // the cut at the separator.
    return firstPiece(chineseEpisodeSuffix().replacingMatches(subtitle, ""));
}

std::string SiteResourceGrouping::castLine(std::string_view subtitle) {
    const auto match = castMarker().firstMatch(subtitle);
    if (!match) return {};
    const auto bytes = *match->byteRange();
    // The match is measured in bytes, as substr expects. "主演: A / B | C" gives "A / B".
    return firstPiece(subtitle.substr(bytes.offset + bytes.length));
}

// Prefers the first torrent with a non-blank poster. Failing that, the first torrent is returned
// without one; nullopt means the group is empty.
std::optional<SiteTorrent> SiteTorrentGroup::coverTorrent() const {
    for (const auto& torrent : torrents) {
        if (!platform::trimmingWhitespaceAndNewlines(torrent.posterURL).empty()) return torrent;
    }
    if (torrents.empty()) return std::nullopt;
    return torrents.front();
}

std::string SiteTorrentGroup::displaySubtitle() const {
    // The first member with usable text speaks for the group, so one missing subtitle does not
    // blank the card.
    for (const auto& torrent : torrents) {
        if (auto text = SiteResourceGrouping::displaySubtitle(torrent.subtitle); !text.empty()) return text;
    }
    return {};
}

std::string SiteTorrentGroup::castLine() const {
    for (const auto& torrent : torrents) {
        if (auto text = SiteResourceGrouping::castLine(torrent.subtitle); !text.empty()) return text;
    }
    return {};
}

}  // namespace varnu
