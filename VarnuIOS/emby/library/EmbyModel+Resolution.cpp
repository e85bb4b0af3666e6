// The Emby model's item resolution: everything loaded and an item's group among it, the seasons of
// a series, the item the player opens (the remembered copy or episode), the copies of a work across
// libraries with the title search, the history entry that stands for an item and the playable
// copies of a film or episode.
#include <algorithm>
#include <unordered_set>

#include "Platform/Concurrency/CancellationError.h"
#include "Platform/Concurrency/TaskGroup.h"
#include "Platform/Foundation/Text.h"
#include "VarnuIOS/emby/EmbyClient.h"
#include "VarnuIOS/emby/library/EmbyModel.h"
#include "VarnuIOS/emby/library/EmbyModelExtensions.h"
#include "VarnuIOS/emby/library/EmbyVersionMemory.h"
#include "VarnuIOS/model/emby/EmbyEpisodeClassifier.h"

namespace varnu {

using platform::Task;

namespace {

// Each resolution starts from the item as EmbyEpisodeClassifier sees it and looks first at what is
// already loaded, going to the server for what is missing. Copies of a work are found by grouping:
// loaded items and the hits of a title search are put together, and the group holding the wanted
// id is the answer. playableCopies builds on that through relatedItems and picks the same episode
// out of each series copy. Ids with the prefix below belong to series made on this device, so they
// take separate paths and are not sent to the server as series ids.
constexpr std::string_view inferredSeriesPrefix = "varnu.inferred.";
// At most three scope searches run at a time, each with its own timeout, so many libraries do not
// flood the server and a slow one does not hold up the result for long.
constexpr std::size_t searchConcurrency = 3;
constexpr double searchTimeoutSeconds = 8.0;

// Only the item's type is lowered, so the argument must be written in lower case; "Episode" would
// never match.
bool hasType(const EmbyMediaItem& item, std::string_view type) { return platform::lowercased(item.type) == type; }

bool isInferredSeriesID(std::string_view id) { return id.starts_with(inferredSeriesPrefix); }

}  // namespace

// --- Loaded items and groups ------------------------------------------------------------------------

std::vector<EmbyMediaItem> EmbyModel::allLoadedItems() const {
    // The order matters to callers that take the first match by id: a copy from the open detail
    // page comes before those from libraries, the item list and favorites. Duplicates are kept.
    std::vector<EmbyMediaItem> all(detailRelatedItems->begin(), detailRelatedItems->end());
    for (const auto& [id, list] : *libraryItemsByID) all.insert(all.end(), list.begin(), list.end());
    all.insert(all.end(), items->begin(), items->end());
    all.insert(all.end(), favorites->begin(), favorites->end());
    return all;
}

std::vector<EmbyMediaItem> EmbyModel::mediaGroup(const EmbyMediaItem& item) const {
    // The item itself goes first, so that it is among the candidates even when nothing loaded
    // contains it. If no group is found, the answer is the item alone.
    std::vector<EmbyMediaItem> candidates{item};
    auto loaded = allLoadedItems();
    candidates.insert(candidates.end(), std::make_move_iterator(loaded.begin()), std::make_move_iterator(loaded.end()));
    return EmbyMediaGroup::groupHolding(candidates, item.id).value_or(std::vector<EmbyMediaItem>{item});
}

// --- Seasons ------------------------------------------------------------------------------------

Task<std::vector<EmbySeason>> EmbyModel::loadSeasons(EmbyMediaItem series, EmbySession forSession) {
    auto self = shared_from_this();
    std::vector<EmbySeason> fetched = co_await client_->seasons(forSession, series.id);
    std::vector<EmbySeason> seasons = EmbySeason::numbered(fetched, series);
    for (auto& season : seasons) {
        // The season's label comes from its first episode with stream details, since one without
        // them says nothing about the version. If no episode has any, the series stands in. A
        // failed request is passed on to the caller.
        auto representative = std::find_if(season.episodes.begin(), season.episodes.end(), [](const EmbyMediaItem& e) {
            return e.versionStreams && !e.versionStreams->empty();
        });
        season.versionLabel = versionLabel(representative != season.episodes.end() ? *representative : series);
    }
    co_return seasons;
}

// Both numbers must be known: season 0 is accepted, episode 0 is not. A candidate must also belong
// to the wanted series and share the group key, because equal numbers alone could pair different
// works. The first match wins.
std::optional<EmbyMediaItem> EmbyModel::matchingEpisode(const EmbyMediaItem& episode, const std::string& seriesID,
                                                        const std::vector<EmbySeason>& seasons) {
    if (!hasType(episode, "episode") || !episode.parentIndexNumber || *episode.parentIndexNumber < 0 ||
        episode.indexNumber <= 0)
        return std::nullopt;
    const std::string key = episode.groupKey();
    for (const auto& season : seasons) {
        for (const auto& candidate : season.episodes) {
            if (candidate.seriesID == seriesID && hasType(candidate, "episode") &&
                candidate.parentIndexNumber == episode.parentIndexNumber &&
                candidate.indexNumber == episode.indexNumber && candidate.groupKey() == key)
                return candidate;
        }
    }
    return std::nullopt;
}

// --- The item the player opens -------------------------------------------------------------------

Task<EmbyMediaItem> EmbyModel::playableItem(EmbyMediaItem item) {
    // Looks for the version the member used before and gives the classified item whenever that
    // fails: no session, nothing remembered, a failed request or a changed account. The caller
    // therefore gets something to open and no error from the server.
    auto self = shared_from_this();
    const EmbyMediaItem target = EmbyEpisodeClassifier::seriesTarget(item);
    const std::optional<EmbySession> stored = *session;
    const std::optional<EmbySession> active = activeSession();
    if (!stored || !active) co_return target;
    // The memory is looked up under the published session, while requests go to the active one,
    // which may use another address.
    const auto remembered = EmbyRememberedVersion::load(target, *stored, *defaults_);
    if (!remembered) co_return target;
    // Anything fetched is adopted only for the account that asked, by a caller still waiting.
    auto unchanged = [&] { return *session == stored && !platform::isCancelled(); };

    if (!hasType(target, "episode")) {
        std::optional<EmbyMediaItem> fetched;
        try {
            fetched = co_await client_->item(*active, remembered->itemID);
        } catch (...) {
        }
        // The remembered id may by now lead to a folder or to another work, so the fetched item is
        // checked before it replaces the target.
        if (!fetched || fetched->isContainerType() || !fetched->belongsToSameSeries(target) || !unchanged())
            co_return target;
        co_return std::move(*fetched);
    }

    // The item already comes from the remembered series, so there is nothing to switch. The next
    // line stops ids the server could not look up.
    if (remembered->seriesID == target.seriesID) co_return target;
    if (remembered->seriesID.empty() || isInferredSeriesID(remembered->seriesID)) co_return target;
    std::optional<EmbyMediaItem> toMatch;
    std::optional<std::vector<EmbySeason>> seasons;
    try {
        // An episode without its season number is read again before it is matched.
        if (target.parentIndexNumber) {
            toMatch = target;
        } else {
            toMatch = co_await client_->item(*active, target.id);
        }
        EmbyMediaItem series = co_await client_->item(*active, remembered->seriesID);
        // Assigned last in the try, so a filled seasons proves that toMatch was filled too; the
        // dereference after the check relies on this order.
        seasons = co_await loadSeasons(std::move(series), *active);
    } catch (...) {
    }
    if (!seasons || !unchanged()) co_return target;
    co_return matchingEpisode(*toMatch, remembered->seriesID, *seasons).value_or(target);
}

// --- Related items across libraries ---------------------------------------------------------------

Task<std::vector<EmbyMediaItem>> EmbyModel::relatedItems(EmbyMediaItem item, EmbySession forSession) {
    auto self = shared_from_this();
    if (EmbyEpisodeClassifier::identity(item) || isInferredSeriesID(item.seriesID)) {
        // A series that exists only on this device: its catalog knows the copies.
        co_return co_await extensions_->mobileSeriesRelatedItems(*this, std::move(item), std::move(forSession));
    }
    EmbyMediaItem series = item;
    if (hasType(item, "episode") || hasType(item, "season")) {
        // Without a series id there is no work to search for, and the answer is empty, without
        // even the item itself.
        if (item.seriesID.empty()) co_return std::vector<EmbyMediaItem>{};
        const auto loaded = allLoadedItems();
        // A loaded copy saves a request. Otherwise the series is fetched, and a failure there goes
        // to the caller.
        auto found = std::find_if(loaded.begin(), loaded.end(),
                                  [&](const EmbyMediaItem& candidate) { return candidate.id == item.seriesID; });
        if (found != loaded.end()) {
            series = *found;
        } else {
            series = co_await client_->item(forSession, item.seriesID);
        }
    }
    std::vector<EmbyMediaItem> groupItems = mediaGroup(series);
    std::vector<EmbyMediaItem> hits = co_await searchLibraries(series, forSession);
    // Copied, not moved, because groupItems is still needed as the fallback if the combined list
    // holds no group for the series. Grouping again also drops hits that merely have a similar
    // title.
    std::vector<EmbyMediaItem> combined = groupItems;
    combined.insert(combined.end(), std::make_move_iterator(hits.begin()), std::make_move_iterator(hits.end()));
    co_return EmbyMediaGroup::groupHolding(combined, series.id).value_or(std::move(groupItems));
}

// Errors and timeouts end here, so that one unreachable library does not cost the hits from the
// others.
Task<std::vector<EmbyMediaItem>> EmbyModel::searchScope(EmbySession forSession, std::string scope, std::string term,
                                                        std::string types) {
    try {
        co_return co_await client_->fetchItems(std::move(forSession), std::move(scope), std::move(term),
                                               std::move(types), true, false, searchTimeoutSeconds);
    } catch (...) {
        co_return std::vector<EmbyMediaItem>{};  // a failed scope counts as empty
    }
}

Task<std::vector<EmbyMediaItem>> EmbyModel::searchLibraries(EmbyMediaItem item, EmbySession forSession) {
    auto self = shared_from_this();
    const bool series = hasType(item, "series");
    const std::string term = series ? item.groupingTitle() : item.name;
    const std::string types = series ? "Series" : "Movie,Video";
    std::vector<std::string> scopes;
    for (const auto& library : *libraries) {
        if (!library.id.empty()) scopes.push_back(library.id);
    }
    // Sorting gives the same request order however the libraries are arranged, and std::unique
    // needs it because it removes only neighbouring repeats.
    std::sort(scopes.begin(), scopes.end());
    scopes.erase(std::unique(scopes.begin(), scopes.end()), scopes.end());
    scopes.insert(scopes.begin(), std::string());  // the whole server first

    // Hits are kept per scope and joined in scope order, so the result does not depend on which
    // request answered first.
    using Hit = std::pair<std::size_t, std::vector<EmbyMediaItem>>;
    // One slot per scope, addressed by the index each task returns. With libraries b and a there
    // are three slots, for the whole server, a and b, and a late answer from a still lands before
    // b.
    std::vector<std::vector<EmbyMediaItem>> found(scopes.size());
    co_await platform::withTaskGroup<Hit>(searchConcurrency, [&](platform::TaskGroup<Hit>& group) -> Task<void> {
        for (std::size_t i = 0; i < scopes.size(); ++i) {
            // The values are captured by copy because a task can start after the loop has moved on
            // to the next scope.
            group.addTask([this, i, forSession, scope = scopes[i], term, types]() -> Task<Hit> {
                std::vector<EmbyMediaItem> hits = co_await searchScope(forSession, scope, term, types);
                co_return Hit{i, std::move(hits)};
            });
        }
        while (auto hit = co_await group.next()) {
            // Cancelling stops the collection, and the hits gathered so far are still grouped and
            // returned.
            if (platform::isCancelled()) {
                group.cancelAll();
                break;
            }
            found[hit->first] = std::move(hit->second);
        }
    });
    std::vector<EmbyMediaItem> collected;
    for (auto& list : found) collected.insert(collected.end(), list.begin(), list.end());
    std::vector<EmbyMediaItem> out;
    // Flattening the groups puts copies of one work next to each other, although they were found
    // in different scopes.
    for (auto& group : EmbyMediaGroup::groups(collected)) {
        out.insert(out.end(), std::make_move_iterator(group.items.begin()), std::make_move_iterator(group.items.end()));
    }
    co_return out;
}

// --- Resume entry --------------------------------------------------------------------------------

std::optional<EmbyHistoryEntry> EmbyModel::resumeEntry(const EmbyMediaItem& item) {
    // The type is part of the key because the matching rules in latestHistoryEntry depend on it.
    // An empty result is remembered as well.
    const std::string key = "history|resume|" + item.id + "|" + item.type;
    return memoizedValue<std::optional<EmbyHistoryEntry>>(key, [&] { return latestHistoryEntry(item); });
}

std::optional<EmbyHistoryEntry> EmbyModel::latestHistoryEntry(const EmbyMediaItem& item) const {
    const bool detailMatch = *detailItem && (*detailItem)->id == item.id;
    std::unordered_set<std::string> relatedSeriesIDs;
    for (const auto& related : *detailRelatedItems) {
        // A real series contributes its own id. Anything else contributes the id of the series it
        // is assigned to, if it has one.
        if (hasType(related, "series") && !EmbyEpisodeClassifier::identity(related)) {
            relatedSeriesIDs.insert(related.id);
        } else if (auto id = EmbyEpisodeClassifier::seriesTarget(related).seriesID; !id.empty()) {
            relatedSeriesIDs.insert(std::move(id));
        }
    }
    std::unordered_set<std::string> detailEpisodeIDs;
    for (const auto& season : *detailSeasons) {
        for (const auto& episode : season.episodes) detailEpisodeIDs.insert(episode.id);
    }
    auto onPage = [&](const EmbyMediaItem& candidate) {
        return detailEpisodeIDs.contains(candidate.id) || relatedSeriesIDs.contains(candidate.seriesID);
    };
    const bool isSeries = hasType(item, "series");
    const bool isEpisode = hasType(item, "episode");
    auto passes = [&](const EmbyMediaItem& h) {
        if (isSeries) {
            // For the series that is open, the page's own ids decide, which also covers copies
            // with other series ids. Before any of those ids are loaded, the general series
            // comparison is used.
            if (detailMatch && !(relatedSeriesIDs.empty() && detailEpisodeIDs.empty())) return onPage(h);
            return h.belongsToSameSeries(item);
        }
        if (h.id == item.id) return true;
        if (!isEpisode) return item.belongsToSameSeries(h);
        if (!item.isSameEpisode(h)) return false;
        // An episode shown on the open page accepts only history from that page, so progress from
        // an unrelated copy does not appear there. For an episode elsewhere, any entry of the same
        // episode will do.
        return !onPage(item) || onPage(h);
    };
    const EmbyHistoryEntry* best = nullptr;
    for (const auto& entry : *history) {
        if (!passes(entry.item)) continue;
        // Only a strictly later play replaces the best, so the first of two equal entries is kept.
        if (!best || entry.lastPlayedAt > best->lastPlayedAt) best = &entry;
    }
    if (!best) return std::nullopt;
    return *best;
}

// --- Playable copies --------------------------------------------------------------------------------

Task<std::vector<EmbyMediaItem>> EmbyModel::playableCopies(EmbyMediaItem item, EmbySession forSession) {
    auto self = shared_from_this();
    const EmbyMediaItem target = EmbyEpisodeClassifier::seriesTarget(item);
    if (target.isEpisode()) co_await extensions_->loadInferredSeriesCatalog(*this, target, forSession);

    // For a series made on this device the copies are the episodes on the page with the same
    // season and episode number; the server is not searched. If none match, the target is its own
    // only copy. Without a recognised identity the general path below is used.
    if (isInferredSeriesID(target.seriesID)) {
        if (auto identity = EmbyEpisodeClassifier::identity(target)) {
            std::vector<EmbyMediaItem> copies;
            for (const auto& season : *detailSeasons) {
                if (season.indexNumber != identity->season) continue;
                for (const auto& episode : season.episodes) {
                    if (episode.indexNumber == identity->episode) copies.push_back(episode);
                }
            }
            if (copies.empty()) copies.push_back(target);
            co_return copies;
        }
    }

    std::vector<EmbyMediaItem> members = co_await relatedItems(target, forSession);
    if (!hasType(target, "episode")) {
        // A film's group can contain folders, which cannot be played.
        std::erase_if(members, [](const EmbyMediaItem& member) { return member.isContainerType(); });
        co_return members;
    }

    EmbyMediaItem current = target;
    // The season number is needed to compare episodes. A failure here ends the whole call, unlike
    // a failure to load one copy's seasons below.
    if (!target.parentIndexNumber) current = co_await client_->item(forSession, target.id);
    // The target holds the first place until the end, where current replaces it with the fuller
    // data found on the way. Its id is in seen from the start, so it is not added again when its
    // own series is walked.
    std::vector<EmbyMediaItem> copies{target};
    std::unordered_set<std::string> seen{target.id};
    for (const auto& member : members) {
        if (!hasType(member, "series")) continue;
        platform::checkCancellation();
        std::vector<EmbySeason> seasons;
        // Seasons already on the page are used when they hold an episode of this series copy; only
        // otherwise are they fetched.
        for (const auto& season : *detailSeasons) {
            if (std::any_of(season.episodes.begin(), season.episodes.end(),
                            [&](const EmbyMediaItem& e) { return e.seriesID == member.id; }))
                seasons.push_back(season);
        }
        if (seasons.empty()) {
            bool loaded = false;
            try {
                seasons = co_await loadSeasons(member, forSession);
                loaded = true;
            } catch (...) {
            }
            if (!loaded) {
                // The catch above also swallows a cancellation. Checking here ends the call in
                // that case, while an ordinary failure just skips this copy.
                platform::checkCancellation();
                continue;  // this copy contributes nothing
            }
        }
        // If the server gave no season number either, the episode is looked up by id in the loaded
        // seasons, whose entries went through numbering in loadSeasons.
        if (!current.parentIndexNumber) {
            for (const auto& season : seasons) {
                auto same = std::find_if(season.episodes.begin(), season.episodes.end(),
                                         [&](const EmbyMediaItem& e) { return e.id == target.id; });
                if (same != season.episodes.end()) {
                    current = *same;
                    break;
                }
            }
        }
        for (const auto& season : seasons) {
            for (const auto& episode : season.episodes) {
                // seen.insert comes after the episode check, so only accepted ids are recorded,
                // and an episode listed in two seasons is added once.
                if (current.isSameEpisode(episode) && seen.insert(episode.id).second) copies.push_back(episode);
            }
        }
    }
    copies.front() = current;
    co_return copies;
}

}  // namespace varnu
