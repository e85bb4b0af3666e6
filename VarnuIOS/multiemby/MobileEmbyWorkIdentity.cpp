/*
 * Answers what a source is to the merged lists: the same work as another, which episode, and from
 * when. Fields sent by the server are tried first, and the episode classifier or the series
 * comparison of the items steps in where they do not settle it.
 */
#include "VarnuIOS/multiemby/MobileEmbyWorkIdentity.h"

#include <cmath>

#include "Platform/Foundation/ISO8601DateFormatter.h"
#include "Platform/Foundation/Text.h"
#include "VarnuIOS/model/emby/EmbyEpisodeClassifier.h"

namespace varnu {

namespace {

bool isSeriesType(const EmbyMediaItem& item) { return platform::lowercased(item.type) == "series"; }

}  // namespace

bool isSameEmbyWork(const MobileEmbySource& a, const MobileEmbySource& b) {
    const bool sameServer = isSameMobileEmbyServer(a.account, b.account);
    // Item ids are compared only within one server, as another server may use the same id for
    // something else.
    if (sameServer && a.item.id == b.item.id) return true;
    const bool aEpisode = a.item.isEpisode();
    const bool bEpisode = b.item.isEpisode();
    if (aEpisode || bEpisode) {
        // An episode can match a series entry but not, say, a film of the same name.
        if ((!aEpisode && !isSeriesType(a.item)) || (!bEpisode && !isSeriesType(b.item))) return false;
        if (sameServer && !a.item.seriesID.empty() &&
            (a.item.seriesID == b.item.seriesID || a.item.seriesID == b.item.id))
            return true;
    }
    return a.item.belongsToSameSeries(b.item);
}

std::optional<std::pair<std::int64_t, std::int64_t>> embyEpisodeNumbers(const EmbyMediaItem& item) {
    // The classifier is asked only when a server field is missing.
    std::optional<std::optional<EmbyEpisodeIdentity>> identity;
    // The outer optional records that the classifier was asked, the inner one its answer, so it
    // runs at most once even when it finds nothing.
    auto classified = [&]() -> const std::optional<EmbyEpisodeIdentity>& {
        if (!identity) identity.emplace(EmbyEpisodeClassifier::identity(item));
        return *identity;
    };
    std::int64_t season = 0;
    // A season of 0 from the server is accepted, whereas an episode number of 0 below counts as
    // missing.
    if (item.parentIndexNumber) {
        season = *item.parentIndexNumber;
    } else if (const auto& found = classified()) {
        season = found->season;
    } else {
        return std::nullopt;
    }
    std::int64_t episode = 0;
    if (item.indexNumber >= 1) {
        episode = item.indexNumber;
    } else if (const auto& found = classified()) {
        episode = found->episode;
    } else {
        return std::nullopt;
    }
    return std::pair<std::int64_t, std::int64_t>(season, episode);
}

std::string embyEpisodeLabel(const EmbyMediaItem& item) {
    auto numbers = embyEpisodeNumbers(item);
    if (!numbers) return item.name;
    const auto [season, episode] = *numbers;
    // Seasons numbered by year read as a year: 2023 gives "2023 年", 2 gives "第 2 季".
    std::string seasonPart = season >= 1900 && season <= 2099 ? std::to_string(season) + " 年"
                                                              : "第 " + std::to_string(season) + " 季";
    return seasonPart + " · 第 " + std::to_string(episode) + " 集";
}

std::int64_t embyDateMilliseconds(std::string_view text) {
    if (text.empty()) return 0;
    auto date = platform::dateFromInternetDateTime(text);
    if (!date) return 0;
    return static_cast<std::int64_t>(std::trunc(date->timeIntervalSince1970() * 1000.0));
}

}  // namespace varnu
