/*
 * Decides whether two library items are the same episode of the same series, and picks the first
 * pure copy out of a play history. Titles are compared only through seriesMatchKey, and an empty
 * key matches nothing, so items without a usable title stay apart. No state is kept between calls.
 */
#include "VarnuIOS/emby/EmbyPureEpisodeMatching.h"

#include "Platform/Foundation/Text.h"
#include "VarnuIOS/model/emby/EmbyHistoryEntry.h"
#include "VarnuIOS/model/emby/EmbyMediaItem.h"
#include "VarnuIOS/model/emby/EmbyText.h"

namespace varnu {

std::string seriesMatchKey(std::string_view title) {
    std::string folded = platform::folding(platform::normalized(title, platform::NormalizationForm::nfkc),
                                           platform::FoldingOptions::caseInsensitive | platform::FoldingOptions::diacriticInsensitive,
                                           "en_US_POSIX");
    std::string key;
    for (const auto& piece : platform::splitAtWhitespace(text::lower(folded))) {
        if (!key.empty()) key += ' ';
        key += piece;
    }
    return key;
}

bool isPureRelease(const EmbyMediaItem& item) {
    std::string path = text::slashes(item.path);
    for (auto piece : text::split(path, '/')) {
        std::string lowered = text::lower(piece);
        if (lowered == "pure" || lowered.starts_with("pure-") || piece.starts_with("纯净")) return true;
    }
    return false;
}

bool isSeries(const EmbyMediaItem& candidate, const EmbyMediaItem& episode) {
    if (text::lower(candidate.type) != "series") return false;
    std::string key = seriesMatchKey(episode.seriesDisplayName().value_or(""));
    // Without the empty test, an episode with no series title would match a series with an empty
    // name.
    return !key.empty() && key == seriesMatchKey(candidate.name);
}

bool sameNumberedEpisode(const EmbyMediaItem& a, const EmbyMediaItem& b) {
    if (!a.isEpisode() || !b.isEpisode()) return false;
    if (a.indexNumber < 1 || a.indexNumber != b.indexNumber) return false;
    // A missing season is no match, even when both lack it; season 0 is accepted.
    if (!a.parentIndexNumber || *a.parentIndexNumber < 0 || b.parentIndexNumber != a.parentIndexNumber) return false;
    std::string key = seriesMatchKey(a.seriesDisplayName().value_or(""));
    return !key.empty() && key == seriesMatchKey(b.seriesDisplayName().value_or(""));
}

std::optional<EmbyMediaItem> pureHistoryItem(const EmbyMediaItem& episode, const std::vector<EmbyHistoryEntry>& history) {
    for (const auto& entry : history) {
        if (isPureRelease(entry.item) && sameNumberedEpisode(episode, entry.item)) return entry.item;
    }
    return std::nullopt;
}

}  // namespace varnu
