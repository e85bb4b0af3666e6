// The series catalog of an item (its related items and merged seasons), the title search behind
// it, the detail of classified series, the player's episode seasons and the episode form of
// history entries.
#include <algorithm>
#include <chrono>
#include <optional>
#include <set>
#include <unordered_set>

#include "Platform/Concurrency/Sleep.h"
#include "Platform/Concurrency/TaskGroup.h"
#include "Platform/Foundation/Text.h"
#include "Platform/Foundation/WallElapsed.h"
#include "VarnuIOS/emby/EmbyClient.h"
#include "VarnuIOS/emby/library/EmbyModel.h"
#include "VarnuIOS/model/emby/EmbyEpisodeClassifier.h"

namespace varnu {

using platform::Task;

namespace {

// The comparison is strict, so a catalog exactly 60 seconds old is loaded again.
constexpr double seriesCatalogFreshSeconds = 60;
// The budget bounds the search as a whole, while the request seconds go to each fetch. With four
// scopes and three fetches at a time, the fourth waits for a free place and has what is left of
// the 12 seconds.
constexpr auto seriesSearchBudget = std::chrono::seconds(12);
constexpr double seriesSearchRequestSeconds = 8;
constexpr std::size_t seriesSearchConcurrency = 3;
constexpr const char* seriesSearchTypes = "Movie,Video,Series,Episode";

// Only the item's type is lowercased, so the type passed in must already be lowercase.
bool seriesCatalogIsType(const EmbyMediaItem& item, std::string_view type) {
    return platform::lowercased(item.type) == type;
}

}  // namespace

// The session can change or the caller can leave during any co_await, so the catalog code asks
// this again after waiting and before it publishes or stores a result.
bool EmbyModel::seriesCatalogStillCurrent(const EmbySession& forSession) const {
    return !platform::isCancelled() && isCurrent(forSession);
}

// ---- the title search -----------------------------------------------------------------------------

Task<std::vector<EmbyMediaItem>> EmbyModel::searchRelatedItems(EmbyMediaItem item, EmbySession forSession) {
    // Holds the model across the suspensions below, because the fetch tasks capture a bare this.
    auto self = shared_from_this();
    const std::string term = item.groupingTitle();
    if (term.empty()) co_return std::vector<EmbyMediaItem>{};
    std::vector<std::string> libraryIDs;
    for (const auto& library : *libraries) {
        if (!library.id.empty()) libraryIDs.push_back(library.id);
    }
    // std::unique drops only adjacent repeats, so the ids must be sorted first. Libraries b, a and
    // b give three scopes: the whole server, a and b.
    std::sort(libraryIDs.begin(), libraryIDs.end());
    libraryIDs.erase(std::unique(libraryIDs.begin(), libraryIDs.end()), libraryIDs.end());
    std::vector<std::string> scopes{std::string()};  // the whole server first
    scopes.insert(scopes.end(), libraryIDs.begin(), libraryIDs.end());

    // A finished fetch gives its hits; the budget's timer gives none.
    using Outcome = std::optional<std::vector<EmbyMediaItem>>;
    // Lives outside the group, so the hits gathered before the budget ran out are still returned.
    std::vector<EmbyMediaItem> collected;
    platform::Clock* timerClock = &clock();
    co_await platform::withTaskGroup<Outcome>(
        seriesSearchConcurrency + 1, [&](platform::TaskGroup<Outcome>& group) -> Task<void> {
            // A cancelled sleep throws; swallowing that makes the timer end with nullopt in this
            // case too, and no exception leaves the task.
            group.addTask([timerClock]() -> Task<Outcome> {
                try {
                    co_await platform::sleepFor(*timerClock, seriesSearchBudget);
                } catch (...) {
                }
                co_return std::nullopt;
            });
            for (const auto& scope : scopes) {
                group.addTask([this, forSession, scope, term]() -> Task<Outcome> {
                    std::vector<EmbyMediaItem> hits;
                    try {
                        hits = co_await client_->fetchItems(forSession, scope, term, seriesSearchTypes, true, false,
                                                            seriesSearchRequestSeconds);
                    } catch (...) {
                        // a failed scope counts as empty
                    }
                    // Wrapped even when empty: a scope without hits must still count as finished
                    // and not look like the timer's nullopt.
                    co_return Outcome(std::move(hits));
                });
            }
            std::size_t finished = 0;
            while (auto outcome = co_await group.next()) {
                if (!*outcome || platform::isCancelled()) break;  // the budget ran out, or the caller left
                collected.insert(collected.end(), std::make_move_iterator((*outcome)->begin()),
                                 std::make_move_iterator((*outcome)->end()));
                // The timer is not among the scopes, so the search ends with the last answer
                // instead of waiting out the 12 seconds.
                if (++finished == scopes.size()) break;
            }
            // Something may still be running on leaving the loop: the timer when all scopes have
            // answered, or fetches when the budget ended first.
            group.cancelAll();
        });
    co_return collected;
}

// ---- the catalog ----------------------------------------------------------------------------------

Task<EmbyMobileSeriesCatalog> EmbyModel::loadMobileSeriesCatalog(EmbyMediaItem item, EmbySession forSession,
                                                                 SeriesCatalogUpdate onUpdate) {
    auto self = shared_from_this();
    // The item's id is part of the key beside its group, so two items of one group have separate
    // entries, as do two users of one server.
    const std::string key = forSession.serverURL + "|" + forSession.userID + "|" + item.groupKey() + "|" + item.id;
    const platform::Date now = platform::Date::fromSystemClock(clock().now());
    if (auto cached = mobileSeriesCatalogs.find(key);
        cached != mobileSeriesCatalogs.end() &&
        platform::wallSecondsElapsed(cached->second.first, now) < seriesCatalogFreshSeconds) {
        // A copy, so the result stays intact even if the callback changes the map.
        EmbyMobileSeriesCatalog catalog = cached->second.second;
        if (onUpdate) onUpdate(catalog.related, catalog.seasons);
        co_return catalog;
    }

    const std::vector<EmbyMediaItem> loaded = allLoadedItems();
    EmbyMediaItem subject = item;
    // A loaded item with the same id takes the place of the one passed in, unless it is a
    // container; without such an item the argument itself is used.
    for (const auto& held : loaded) {
        if (held.id == item.id && !EmbyMobileSeriesCatalog::isContainerType(held)) {
            subject = held;
            break;
        }
    }

    std::vector<EmbyMediaItem> hits = co_await searchRelatedItems(subject, forSession);
    // The session may have changed during the search. The caller then gets a catalog of the
    // subject alone, which is neither announced through onUpdate nor cached.
    if (!seriesCatalogStillCurrent(forSession)) {
        co_return EmbyMobileSeriesCatalog{{subject}, EmbyMobileSeriesCatalog::inferredSeasons({subject})};
    }

    // The subject goes in first, so the pool holds it even when neither the loaded items nor the
    // hits do. If no group is found for it, it stands alone.
    std::vector<EmbyMediaItem> pool{subject};
    pool.insert(pool.end(), loaded.begin(), loaded.end());
    pool.insert(pool.end(), std::make_move_iterator(hits.begin()), std::make_move_iterator(hits.end()));
    std::vector<EmbyMediaItem> related =
        EmbyMediaGroup::groupHolding(pool, subject.id).value_or(std::vector<EmbyMediaItem>{subject});

    // Seasons inferred from the items at hand are announced before any season request, so the
    // caller has something to show while the series load.
    std::vector<EmbySeason> seasons = EmbyMobileSeriesCatalog::inferredSeasons(related);
    if (onUpdate) onUpdate(related, EmbySeason::mergedByNumber(seasons));

    for (const auto& member : related) {
        // Seasons are requested just for members of type series that the classifier does not
        // recognise; the others contribute through the inferred seasons alone.
        if (!seriesCatalogIsType(member, "series") || EmbyEpisodeClassifier::identity(member)) continue;
        if (!seriesCatalogStillCurrent(forSession)) break;
        const auto& shown = detailItem.get();
        // All three conditions are needed: the page must show this item, the member must be that
        // item and not a relative, and an empty season list must still lead to a load.
        if (shown && shown->id == item.id && member.id == item.id && !detailSeasons->empty()) {
            // The detail page already shows this very series with its seasons.
            seasons.insert(seasons.end(), detailSeasons->begin(), detailSeasons->end());
        } else {
            try {
                std::vector<EmbySeason> loadedSeasons = co_await loadSeasons(member, forSession);
                seasons.insert(seasons.end(), std::make_move_iterator(loadedSeasons.begin()),
                               std::make_move_iterator(loadedSeasons.end()));
            } catch (...) {
                // one series failing adds no seasons
            }
        }
        if (!seriesCatalogStillCurrent(forSession)) break;
        // The list gathered so far stays unmerged and each update merges all of it, so a later
        // update also contains the seasons of the earlier series.
        if (onUpdate) onUpdate(related, EmbySeason::mergedByNumber(seasons));
    }

    EmbyMobileSeriesCatalog catalog{std::move(related), EmbySeason::mergedByNumber(seasons)};
    // A loop broken off by a session change or cancellation leaves a partial catalog, which must
    // not be cached. The time is read anew, so the 60 seconds count from the end of the load and
    // not from its start.
    if (seriesCatalogStillCurrent(forSession)) {
        mobileSeriesCatalogs[key] = {platform::Date::fromSystemClock(clock().now()), catalog};
    }
    co_return catalog;
}

// ---- the player's seasons -------------------------------------------------------------------------

Task<void> EmbyModel::loadInferredSeriesCatalog(EmbyMediaItem item, EmbySession forSession) {
    auto self = shared_from_this();
    // The target can differ from the item passed in, so the checks below all go by the target.
    const EmbyMediaItem target = EmbyMobileSeriesCatalog::seriesTarget(item);
    if (!target.isEpisode()) co_return;
    for (const auto& season : *detailSeasons) {
        for (const auto& episode : season.episodes) {
            if (episode.id == target.id) co_return;  // the seasons already hold it
        }
    }
    std::optional<EmbyMobileSeriesCatalog> catalog;
    // A classified or inferred episode is itself the start of the catalog. Any other episode needs
    // its series item first, taken from the loaded items if it is there and from the server
    // otherwise.
    if (EmbyEpisodeClassifier::identity(target) || target.seriesID.starts_with("varnu.inferred.")) {
        catalog = co_await loadMobileSeriesCatalog(target, forSession);
    } else if (!target.seriesID.empty()) {
        std::optional<EmbyMediaItem> series;
        for (const auto& held : allLoadedItems()) {
            if (held.id == target.seriesID) {
                series = held;
                break;
            }
        }
        if (!series) {
            try {
                series = co_await client_->item(forSession, target.seriesID);
            } catch (...) {
                co_return;  // without its series the lists stay as they were
            }
        }
        if (!seriesCatalogStillCurrent(forSession)) co_return;
        catalog = co_await loadMobileSeriesCatalog(*series, forSession);
    } else {
        co_return;
    }
    // The wait may have outlasted the session; without this check its lists would overwrite the
    // detail of the next one.
    if (!seriesCatalogStillCurrent(forSession)) co_return;
    setDetailRelatedItems(catalog->related);
    setDetailSeasons(catalog->seasons);
}

// ---- the classified-series detail -----------------------------------------------------------------

Task<void> EmbyModel::loadClassifiedSeriesDetail(EmbyMediaItem item, platform::UUID requestID) {
    auto self = shared_from_this();
    const std::optional<EmbySession> taken = activeSession();
    if (!taken) co_return;
    const EmbySession forSession = *taken;
    // Captures a bare this, so it may be called only while the model is held: here through self,
    // in onUpdate after the weak pointer has been locked.
    auto current = [this, requestID, forSession] {
        return isCurrentDetailRequest(requestID) && isCurrent(forSession) && !platform::isCancelled();
    };
    const bool fromSnapshot = restoreDetailSnapshot(item.id, forSession).has_value();
    const bool identified = EmbyEpisodeClassifier::identity(item).has_value();
    // Used twice, before loading and again after the catalog, so the page shows the item in the
    // same form both times.
    auto shownItem = [&] { return identified ? EmbyEpisodeClassifier::classifiedItem(item, true) : item; };
    setDetailItem(shownItem());

    std::vector<EmbyMediaItem> pool{item};
    const std::vector<EmbyMediaItem> loaded = allLoadedItems();
    pool.insert(pool.end(), loaded.begin(), loaded.end());
    std::vector<EmbyMediaItem> relatives =
        EmbyMediaGroup::groupHolding(pool, item.id).value_or(std::vector<EmbyMediaItem>{item});
    // Restored lists stay in place while loading, since the relatives known at this point may be
    // fewer than those in the snapshot.
    if (!fromSnapshot) {
        setDetailRelatedItems(relatives);
        setDetailSeasons(EmbyMobileSeriesCatalog::inferredSeasons(relatives));
    }
    detailBusy = true;

    bool stillCurrent = true;
    // The series' own seasons are loaded before the catalog. Once they are shown,
    // loadMobileSeriesCatalog finds them on the detail page and does not request them a second
    // time.
    if (seriesCatalogIsType(item, "series") && !identified) {
        try {
            std::vector<EmbySeason> seasons = co_await loadSeasons(item, forSession);
            if (current()) {
                seasons.insert(seasons.end(), detailSeasons->begin(), detailSeasons->end());
                setDetailSeasons(EmbySeason::mergedByNumber(seasons));
            } else {
                // Skips the catalog but not finishDetailRequest at the end.
                stillCurrent = false;
            }
        } catch (...) {
            // a failed season load is skipped; the catalog still runs
        }
    }
    if (stillCurrent) {
        // The callback holds no strong reference, and locks the model before it asks current(),
        // which reads it.
        std::weak_ptr<EmbyModel> weak = self;
        auto onUpdate = [weak, current](const std::vector<EmbyMediaItem>& related, const std::vector<EmbySeason>& partial) {
            auto model = weak.lock();
            if (!model || !current()) return;
            model->setDetailRelatedItems(related);
            // A partial update is merged into the seasons already shown, so seasons from a
            // snapshot do not vanish while loading. The finished catalog below replaces them.
            std::vector<EmbySeason> merged = *model->detailSeasons;
            merged.insert(merged.end(), partial.begin(), partial.end());
            model->setDetailSeasons(EmbySeason::mergedByNumber(merged));
        };
        EmbyMobileSeriesCatalog catalog = co_await loadMobileSeriesCatalog(item, forSession, onUpdate);
        if (current()) {
            setDetailItem(shownItem());
            setDetailRelatedItems(catalog.related);
            setDetailSeasons(catalog.seasons);
            // Both snapshots are stored after the setters above, so that they take in the finished
            // catalog and not a partial one.
            storeDetailSnapshot(item.id, forSession);
            persistLibrarySnapshot(forSession);
        }
    }
    // Reached by outdated requests too, which is why the request's own id is passed along.
    finishDetailRequest(requestID);
}

// ---- history in episode form ----------------------------------------------------------------------

EmbyHistoryEntry EmbyModel::normalizedHistoryEntry(const EmbyHistoryEntry& entry) const {
    // Order decides, since the first match wins: episodes of the shown seasons come before the
    // loaded items.
    std::vector<EmbyMediaItem> candidates;
    for (const auto& season : *detailSeasons) candidates.insert(candidates.end(), season.episodes.begin(), season.episodes.end());
    const std::vector<EmbyMediaItem> loaded = allLoadedItems();
    candidates.insert(candidates.end(), loaded.begin(), loaded.end());
    // Points into candidates, which must not grow or change after the search.
    const EmbyMediaItem* chosen = nullptr;
    for (const auto& candidate : candidates) {
        if (candidate.id != entry.item.id || EmbyMobileSeriesCatalog::isContainerType(candidate)) continue;
        // A held copy is chosen if it is classified or brings a season number the entry lacks.
        // With season 2 in the copy and none in the entry, the copy wins; if both have 2 and the
        // copy is not classified, the entry's item stays.
        if (EmbyEpisodeClassifier::identity(candidate) ||
            (candidate.parentIndexNumber.has_value() && !entry.item.parentIndexNumber.has_value())) {
            chosen = &candidate;
            break;
        }
    }
    // Everything but the item is kept from the entry.
    EmbyHistoryEntry normalized = entry;
    normalized.item = EmbyMobileSeriesCatalog::seriesTarget(chosen ? *chosen : entry.item);
    return normalized;
}

}  // namespace varnu
