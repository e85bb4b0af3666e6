/*
 * Ranks version labels, and uses those ranks and a few text keys to order, match and thin out the
 * version lists. Labels are reduced to a purity flag and a resolution before sorting, while both
 * duplicate filters keep the first entry per key. Sorting before deduplicating therefore keeps the
 * best-ranked duplicate, and the reverse order keeps the earliest one.
 */
#include "VarnuIOS/model/emby/EmbyDetailChoice.h"

#include <algorithm>
#include <set>

#include "Platform/Foundation/Text.h"
#include "VarnuIOS/model/emby/EmbyMediaItem.h"
#include "VarnuIOS/model/emby/EmbyPlaybackVariant.h"
#include "VarnuIOS/model/emby/EmbyVersionLabelCache.h"

namespace varnu {

VersionLabelRank versionLabelRank(std::string_view label) {
    const std::string upper = platform::uppercased(label, "en_US_POSIX");
    VersionLabelRank rank;
    std::size_t start = 0;
    // Splits on spaces, so PURE counts only as a whole word: "Pure 4K" sets the flag, "PureHD"
    // does not. After the last word, start becomes size + 1 and ends the loop.
    while (start <= upper.size()) {
        std::size_t end = upper.find(' ', start);
        if (end == std::string::npos) end = upper.size();
        if (std::string_view(upper).substr(start, end - start) == "PURE") rank.pure = true;
        start = end + 1;
    }
    // Test order decides, not position in the label: "1080p 4K" ranks as 2160.
    if (upper.find("8K") != std::string::npos) rank.resolution = 4320;
    else if (upper.find("4K") != std::string::npos) rank.resolution = 2160;
    else if (upper.find("1080") != std::string::npos) rank.resolution = 1080;
    else if (upper.find("720") != std::string::npos) rank.resolution = 720;
    return rank;
}

std::string EmbyDetailChoice::versionLabel(const EmbyMediaItem& item, const EmbyResourceVersion& version) {
    if (version.label) return *version.label;
    return EmbyVersionLabelCache::versionLabel(item, version.streams, version.path);
}

std::optional<std::string> EmbyDetailChoice::matchingSourceID(const EmbyMediaItem& item) const {
    if (item.seriesID != parentID) return std::nullopt;
    if (!item.resourceVersions || item.resourceVersions->empty()) return std::string();
    for (const auto& version : *item.resourceVersions) {
        // The label test lets a choice match an episode whose source ids differ from its own.
        if (version.id == sourceID || versionLabel(item, version) == label) return version.id;
    }
    return std::string();
}

std::vector<EmbyDetailChoice> EmbyDetailChoice::sortedByRank(std::vector<EmbyDetailChoice> choices) {
    std::vector<VersionLabelRank> ranks;
    ranks.reserve(choices.size());
    // Each label is parsed once here rather than at every comparison.
    for (const auto& choice : choices) ranks.push_back(versionLabelRank(choice.label));
    std::vector<std::size_t> order(choices.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Sorts indices, not choices, so ranks[i] keeps describing choices[i] until the moves below.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return ranks[a].ranksAbove(ranks[b]); });
    std::vector<EmbyDetailChoice> sorted;
    sorted.reserve(choices.size());
    for (std::size_t i : order) sorted.push_back(std::move(choices[i]));
    return sorted;
}

std::vector<EmbyDetailChoice> EmbyDetailChoice::deduplicated(std::vector<EmbyDetailChoice> choices) {
    std::set<std::string> seen;
    std::vector<EmbyDetailChoice> kept;
    for (auto& choice : choices) {
        // The key is copied into the set before the choice is moved out.
        if (seen.insert(choice.deduplicationKey.value_or(choice.id())).second) kept.push_back(std::move(choice));
    }
    return kept;
}

std::vector<EmbyPlaybackVariant> EmbyDetailChoice::uniqueVariants(std::vector<EmbyPlaybackVariant> variants) {
    std::vector<EmbyPlaybackVariant> unique;
    unique.reserve(variants.size());
    std::set<std::string> seen;
    for (auto& variant : variants) {
        // The same address under two different items stays as two entries; a variant without an
        // item contributes empty text.
        const std::string source = variant.mediaSourceID + "|" + variant.method + "|" + variant.url + "|" +
                                   (variant.item ? variant.item->id : std::string());
        if (seen.insert(source).second) unique.push_back(std::move(variant));
    }
    return unique;
}

}  // namespace varnu
