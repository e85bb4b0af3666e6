// Numbering the server's seasons of a series, merging the seasons of several copies by number,
// reading a season number out of a text and choosing the season a detail page opens on.
#include <algorithm>
#include <map>
#include <unordered_set>

#include "Platform/Foundation/Regex.h"
#include "Platform/Foundation/Text.h"
#include "VarnuIOS/model/emby/EmbyMediaGroup.h"
#include "VarnuIOS/model/emby/EmbySeason.h"

namespace varnu {

// Gives seasons their final numbers and names, merges seasons that share a number, reads season
// numbers out of text and picks the season to open. Both numbered() and mergedByNumber() first
// pass their input through withParsedNumbers(), so they work on numbers already corrected for
// years, and both take their names from this function. parsedNumber() finds a candidate by pattern
// and leaves its conversion to seasonNumberOf(). The functions work on copies or read only, so the
// caller's lists stay unchanged.
std::string EmbySeason::nameForNumber(std::int64_t number) {
    return number == 0 ? std::string("特别篇") : "第 " + std::to_string(number) + " 季";
}

std::vector<EmbySeason> EmbySeason::numbered(const std::vector<EmbySeason>& seasons, const EmbyMediaItem& series) {
    std::vector<EmbySeason> renumbered = withParsedNumbers(seasons);
    const std::optional<std::int64_t> named = EmbyMediaGroup::parsedSeasonNumber(series.name);
    for (auto& season : renumbered) {
        const std::int64_t before = season.indexNumber;
        // A year still here is one that withParsedNumbers() could not resolve from the episodes.
        const bool yearNumbered = before >= 1900 && before <= 2099;
        // The series name decides only for a lone season. If it carries 3, a single season 1
        // becomes 3, but a single season 2 stays 2, and with two seasons the name is ignored.
        const std::int64_t number = renumbered.size() == 1 && (before == 1 || yearNumbered) && named && *named >= 2
                                        ? *named
                                        : before;
        for (auto& episode : season.episodes) {
            if (episode.seriesID.empty()) episode.seriesID = series.id;
            if (episode.seriesName.empty()) episode.seriesName = series.name;
            // An episode keeps its own number only while the season keeps its number, so a special
            // marked 0 inside season 2 stays 0. When season 1 becomes 3, its episodes are all set
            // to 3.
            if (!(episode.parentIndexNumber && number == before)) episode.parentIndexNumber = number;
        }
        season.indexNumber = number;
        season.name = nameForNumber(number);
    }
    return renumbered;
}

std::vector<EmbySeason> EmbySeason::mergedByNumber(const std::vector<EmbySeason>& seasons) {
    // The ordered map is what makes the result ascend by number.
    std::map<std::int64_t, EmbySeason> merged;
    std::map<std::int64_t, std::unordered_set<std::string>> seen;
    for (auto& season : withParsedNumbers(seasons)) {
        const std::int64_t number = season.indexNumber;
        auto [slot, added] = merged.try_emplace(number);
        // Only the first season of a number sets the poster; later ones add episodes alone, even
        // if that poster is empty.
        if (added) {
            slot->second.id = "catalog-season-" + std::to_string(number);
            slot->second.name = nameForNumber(number);
            slot->second.indexNumber = number;
            slot->second.posterURL = season.posterURL;
        }
        auto& ids = seen[number];
        for (auto& episode : season.episodes) {
            // The id is copied into the set before the episode is moved. Ids are tracked per
            // number, so episodes a, b and then b, c give a, b, c, while the same id under another
            // number is kept there too.
            if (ids.insert(episode.id).second) slot->second.episodes.push_back(std::move(episode));
        }
    }
    std::vector<EmbySeason> out;
    out.reserve(merged.size());
    for (auto& [number, season] : merged) out.push_back(std::move(season));
    return out;
}

}  // namespace varnu

namespace varnu {

namespace {

// 十 and 百 are left out on purpose: they are multipliers, which seasonNumberOf() handles itself.
std::optional<std::int64_t> chineseDigit(char32_t c) {
    switch (c) {
        case U'零':
        case U'〇': return 0;
        case U'一': return 1;
        case U'二':
        case U'两': return 2;
        case U'三': return 3;
        case U'四': return 4;
        case U'五': return 5;
        case U'六': return 6;
        case U'七': return 7;
        case U'八': return 8;
        case U'九': return 9;
        default: return std::nullopt;
    }
}

// A captured season number, or none when the capture makes no number of 0 to 999.
std::optional<std::int64_t> seasonNumberOf(const std::string& capture) {
    // The length limit keeps std::stoll within range. A plain number above 999 falls through and
    // ends as none, since ASCII digits are not accepted below.
    if (!capture.empty() && capture.size() <= 12 &&
        std::all_of(capture.begin(), capture.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        const std::int64_t value = std::stoll(capture);
        if (value <= 999) return value;
    }
    const std::u32string scalars = platform::unicodeScalars(capture);
    if (scalars.find(U'十') != std::u32string::npos || scalars.find(U'百') != std::u32string::npos) {
        // `digit` waits for its multiplier: 一百二十三 gives 100, then 120, then adds the leftover 3
        // for 123.
        std::int64_t total = 0, digit = 0;
        for (char32_t c : scalars) {
            if (auto d = chineseDigit(c)) {
                digit = *d;
            } else if (c == U'十' || c == U'百') {
                // A multiplier without a digit before it counts as one, so 十二 is 12.
                total += (c == U'十' ? 10 : 100) * std::max<std::int64_t>(digit, 1);
                digit = 0;
            } else {
                return std::nullopt;
            }
        }
        const std::int64_t value = total + digit;
        return value < 1000 ? std::optional<std::int64_t>(value) : std::nullopt;
    }
    // Without multipliers the numerals are read by position: 二〇 becomes "20".
    std::string digits;
    for (char32_t c : scalars) {
        auto d = chineseDigit(c);
        if (!d) return std::nullopt;
        digits.push_back(static_cast<char>('0' + *d));
    }
    if (digits.empty() || digits.size() > 12) return std::nullopt;
    const std::int64_t value = std::stoll(digits);
    return value <= 999 ? std::optional<std::int64_t>(value) : std::nullopt;
}

}  // namespace

std::optional<std::int64_t> EmbySeason::parsedNumber(std::string_view text) {
    static const platform::Regex chinese(R"(第\s*([0-9一二三四五六七八九十百零〇两]+)\s*季)");
    // The number must be followed by a separator or the end, so "S03E05" gives nothing here, while
    // "S00" still gives 0.
    static const platform::Regex token(R"((?i)(?:^|[\s._–—-])(?:season\s*|s)0*([0-9]{1,3})(?=$|[\s._–—-]))");
    for (const platform::Regex* pattern : {&chinese, &token}) {
        auto match = pattern->firstMatch(text);
        if (!match) continue;
        auto capture = match->group(1);
        if (!capture) continue;
        // A match that yields no number does not end the search: "第1000季 S02" fails on the first
        // pattern and gives 2 from the second.
        if (auto number = seasonNumberOf(*capture)) return number;
    }
    return std::nullopt;
}

std::optional<std::string> EmbySeason::selectedSeasonID(const std::optional<EmbyMediaItem>& item, bool ignoringItem,
                                                        const std::optional<std::string>& preferredID,
                                                        const std::vector<EmbySeason>& seasons) {
    if (!ignoringItem && item) {
        // All seasons are searched for the episode id before the season number is tried, so actual
        // membership beats a number match in an earlier season.
        for (const auto& season : seasons) {
            if (std::any_of(season.episodes.begin(), season.episodes.end(),
                            [&](const EmbyMediaItem& episode) { return episode.id == item->id; })) {
                return season.id;
            }
        }
        if (item->parentIndexNumber) {
            for (const auto& season : seasons) {
                if (season.indexNumber == *item->parentIndexNumber) return season.id;
            }
        }
    }
    // A remembered id that is no longer in the list is passed over.
    if (preferredID && std::any_of(seasons.begin(), seasons.end(),
                                   [&](const EmbySeason& season) { return season.id == *preferredID; })) {
        return preferredID;
    }
    if (seasons.empty()) return std::nullopt;
    // Passes over specials: with seasons 0 and 1 it opens 1, and with only season 0 the last line
    // returns that.
    for (const auto& season : seasons) {
        if (season.indexNumber >= 1) return season.id;
    }
    return seasons.front().id;
}

}  // namespace varnu
