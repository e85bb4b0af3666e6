// The Emby model's library home services: the refresh of the libraries' items, the visible and
// home libraries with the library settings' edits, the recent searches, the three memoized home
// lists (recently added, continue watching, favourites) and the health of the saved routes.
#include <algorithm>
#include <climits>
#include <set>

#include "Platform/Concurrency/CancellationError.h"
#include "Platform/Concurrency/Clock.h"
#include "Platform/Concurrency/TaskGroup.h"
#include "Platform/Foundation/Text.h"
#include "Platform/Foundation/TextCompare.h"
#include "Platform/Foundation/URL.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Platform/Network/URLError.h"
#include "VarnuIOS/emby/EmbyClient.h"
#include "VarnuIOS/emby/library/EmbyModel.h"
#include "VarnuIOS/emby/library/EmbyModelExtensions.h"
#include "VarnuIOS/emby/library/EmbyPosterImageCache.h"
#include "VarnuIOS/model/emby/ZeroRerid.h"

namespace varnu {

using platform::Task;

namespace {

// The cap covers one whole refresh, not each library, and counts addresses rather than items: an
// item with both a poster and a backdrop uses up two of the twelve.
constexpr std::size_t prefetchCount = 12;
constexpr std::size_t recentSearchLimit = 10;
constexpr std::size_t homeHistoryLimit = 20;

using LibraryLists = EmbyItemLists;

// Schemes compare in lower case, so "HTTPS" passes. An address without a scheme becomes the empty
// string and is refused, which keeps relative paths and local files out of the prefetch.
bool isWebAddress(const platform::URL& url) {
    const std::string scheme = platform::lowercased(url.scheme().value_or(""));
    return scheme == "https" || scheme == "http";
}

}  // namespace

// --- Library refresh ----------------------------------------------------------------------------

Task<EmbyItemLists> EmbyModel::refreshLibraryItems(EmbySession forSession, std::vector<EmbyLibrary> forLibraries) {
    // Holds the model alive across the awaits below; the session and library list are taken by
    // value for the same reason.
    auto self = shared_from_this();
    std::set<std::string> listed;
    for (const auto& library : forLibraries) listed.insert(library.id);
    LibraryLists result;
    // The result starts from the items already held, limited to libraries still listed. A library
    // that has gone loses its items here, while one that is hidden or fails to load keeps its
    // previous list.
    for (const auto& [id, list] : *libraryItemsByID) {
        if (listed.contains(id)) result.emplace(id, list);
    }
    std::vector<std::string> refreshed;
    for (const auto& library : forLibraries) {
        // Read afresh on each pass, so a library hidden while an earlier request was running is no
        // longer fetched.
        if (libraryPreferences->hidden.contains(library.id)) continue;
        // The optional tells a failed request from an empty library: a failure leaves it unset and
        // the old items stay, whereas a successful empty answer replaces them with nothing.
        std::optional<std::vector<EmbyMediaItem>> fetched;
        try {
            fetched = co_await client_->items(forSession, library.id);
        } catch (...) {
            // the library keeps its previous items
        }
        // The catch above swallows every exception, including one raised by cancellation, so
        // cancellation has to be asked for explicitly, and before the test for a missing result;
        // otherwise a cancelled refresh would go on to the next library.
        if (platform::isCancelled()) co_return LibraryLists();
        if (!fetched) continue;
        // The answer belongs to the session that asked. If another account became active during
        // the request, the whole refresh is dropped, including libraries already fetched.
        if (activeSession() != std::optional<EmbySession>(forSession)) co_return LibraryLists();
        result[library.id] = std::move(*fetched);
        refreshed.push_back(library.id);
    }
    // The libraries count as checked (and their watch checkpoints as fully loaded) only once the
    // whole refresh stands: an abandoned one publishes nothing, so marking its libraries fresh
    // would hide their new items until the next due refresh. A session that changed while the
    // last requests failed abandons it too: recording then would also put the old account's
    // ledger back in place of the new one's.
    if (platform::isCancelled() || activeSession() != std::optional<EmbySession>(forSession)) co_return LibraryLists();
    // Only libraries that really answered are stamped, so hidden and failed ones keep their old
    // check time.
    for (const auto& id : refreshed) libraryCheckedAt[id] = now();
    // The session's ledger must be in place before the loop below writes its checkpoints into it.
    if (!refreshed.empty()) mobileRefresh.restore(forSession);
    for (const auto& id : refreshed) {
        // A full load: the library's content signature is read afresh by the next change probe.
        const std::string key = "library|" + id;
        mobileRefresh.checkpoints[key].signature = std::nullopt;
        mobileRefresh.recordSuccess(key, std::nullopt, true);
    }

    std::vector<platform::URL> prefetch;
    std::set<std::string> taken;
    for (const auto& [id, list] : result) {
        for (const auto& item : list) {
            for (const std::string* text : {&item.posterURL, &item.backdropURL}) {
                // A break leaves only one loop, so the count is tested again at each level. With
                // distinct addresses, five items with two images each give ten, and the sixth item
                // fills the limit.
                if (prefetch.size() == prefetchCount) break;
                if (text->empty()) continue;
                auto url = platform::URL::parse(*text);
                if (!url || !isWebAddress(*url)) continue;
                // Items can share an image, such as one backdrop for a whole series; the set keeps
                // a repeat from using up a place.
                if (taken.insert(url->absoluteString()).second) prefetch.push_back(std::move(*url));
            }
            if (prefetch.size() == prefetchCount) break;
        }
        if (prefetch.size() == prefetchCount) break;
    }
    if (!prefetch.empty()) EmbyPosterImageCache::shared().prefetch(prefetch);
    // The lists are handed back rather than written to libraryItemsByID here.
    co_return result;
}

// --- Visible and home libraries ---------------------------------------------------------------------

std::vector<EmbyLibrary> EmbyModel::visibleLibraries() { return listLibraries(true); }

// Requests the classified series when there is no cache yet, then lists without forcing it. If the
// cache is still unset at that point, that library is simply left out of this list.
std::vector<EmbyLibrary> EmbyModel::preparedVisibleLibraries() {
    if (!classifiedSeriesCache) prepareClassifiedSeries();
    return listLibraries(false);
}

std::vector<EmbyLibrary> EmbyModel::preparedHomeLibraries() {
    std::vector<EmbyLibrary> list = preparedVisibleLibraries();
    std::erase_if(list, [&](const EmbyLibrary& library) { return libraryPreferences->hidden.contains(library.id); });
    return list;
}

// Builds the full list, hidden libraries included, and puts it in the user's order. With
// classifyNow false, the classified items are looked up only when their cache already exists.
std::vector<EmbyLibrary> EmbyModel::listLibraries(bool classifyNow) {
    std::map<std::string, std::size_t> position;
    const auto& order = libraryPreferences->order;
    // If an id were saved twice, try_emplace keeps its first position.
    for (std::size_t i = 0; i < order.size(); ++i) position.try_emplace(order[i], i);

    std::vector<EmbyLibrary> list;
    list.push_back(EmbyLibrary{recentlyAddedLibraryID, "最近添加", "recent"});
    for (const auto& library : *libraries) list.push_back(library);
    if ((classifyNow || classifiedSeriesCache) && !libraryItems(classifiedSeriesLibraryID).empty()) {
        list.push_back(EmbyLibrary{classifiedSeriesLibraryID, "已识别剧集", "tvshows"});
    }
    std::erase_if(list, [](const EmbyLibrary& library) { return library.isPlaylist(); });

    // Saved libraries rank by position, the recently added one goes first until it has a saved
    // place, and unknown ones go last. With a saved order of B, A and libraries A, B, C, the ranks
    // are -1 for recently added, 0 for B, 1 for A and LLONG_MAX for C.
    auto rank = [&](const EmbyLibrary& library) -> long long {
        if (auto found = position.find(library.id); found != position.end())
            return static_cast<long long>(found->second);
        return library.id == recentlyAddedLibraryID ? -1 : LLONG_MAX;
    };
    std::stable_sort(list.begin(), list.end(), [&](const EmbyLibrary& a, const EmbyLibrary& b) {
        const long long ra = rank(a), rb = rank(b);
        if (ra != rb) return ra < rb;
        // Saved positions are unique, so only libraries without one reach this name comparison.
        // Equal names keep their incoming order because the sort is stable.
        return platform::localizedStandardCompare(a.name, b.name) == platform::ComparisonResult::orderedAscending;
    });
    return list;
}

// Recently added has no items of its own and stands for the other home libraries, so hidden ones
// do not contribute. Any other id is returned as it is, without checking that it exists.
std::vector<std::string> EmbyModel::sourceLibraryIDs(const std::string& libraryID) {
    if (libraryID != recentlyAddedLibraryID) return {libraryID};
    std::vector<std::string> sources;
    for (const auto& library : homeLibraries()) {
        if (library.id != recentlyAddedLibraryID) sources.push_back(library.id);
    }
    return sources;
}

std::vector<EmbyLibrary> EmbyModel::homeLibraries() {
    std::vector<EmbyLibrary> list = visibleLibraries();
    std::erase_if(list, [&](const EmbyLibrary& library) { return libraryPreferences->hidden.contains(library.id); });
    return list;
}

void EmbyModel::toggleLibraryHidden(const std::string& id) {
    EmbyLibraryPreferences changed = *libraryPreferences;
    // erase returns how many ids it removed: zero means the library was shown, so it is now
    // hidden.
    if (!changed.hidden.erase(id)) changed.hidden.insert(id);
    setLibraryPreferences(std::move(changed));
    saveLibraryOrderEdit();
}

void EmbyModel::moveLibrary(const std::string& id, int offset) {
    // Positions count hidden libraries too, since they remain in the visible list.
    std::vector<std::string> ids;
    for (const auto& library : visibleLibraries()) ids.push_back(library.id);
    auto found = std::find(ids.begin(), ids.end(), id);
    if (found == ids.end()) return;
    const long long from = found - ids.begin();
    // The target is clamped to the list. With R, A, B, C, moving A by 5 gives from 1 and to 3,
    // hence R, B, C, A; a move past an end that changes nothing returns before saving.
    const long long to = std::min<long long>(static_cast<long long>(ids.size()) - 1,
                                             std::max<long long>(0, from + offset));
    if (to == from) return;
    // The target is an index in the finished list, so inserting after the erase lands correctly in
    // both directions.
    ids.erase(ids.begin() + from);
    ids.insert(ids.begin() + to, id);
    EmbyLibraryPreferences changed = *libraryPreferences;
    // The complete current order is saved, not just the moved id, so each listed library, recently
    // added included, has a fixed rank from then on.
    changed.order = std::move(ids);
    setLibraryPreferences(std::move(changed));
    saveLibraryOrderEdit();
}

// --- Recent searches ---------------------------------------------------------------------------------

void EmbyModel::recordRecentSearch(const std::string& query) {
    // Searches differing only in case count as one, and the newest spelling wins: "Dune" followed
    // by "dune" leaves a single "dune" at the front.
    const std::string folded = platform::folding(query, platform::FoldingOptions::caseInsensitive);
    std::vector<std::string> list = *recentSearches;
    std::erase_if(list, [&](const std::string& entry) {
        return platform::folding(entry, platform::FoldingOptions::caseInsensitive) == folded;
    });
    list.insert(list.begin(), query);
    // Newest entries come first, so the cut removes the oldest.
    if (list.size() > recentSearchLimit) list.resize(recentSearchLimit);
    recentSearches = list;
    defaults_->setStringArray(recentSearchesKey, list);
}

// --- Home lists ----------------------------------------------------------------------------------------

const std::vector<EmbyMediaItem>& EmbyModel::cachedRecentItems() {
    // Checked before gathering, because otherwise each call would copy all the items just to find
    // a stored list. The returned reference points into the cache entry and must not be kept
    // beyond it.
    if (auto found = browserDerived.values.find("recent|items"); found != browserDerived.values.end()) {
        if (auto* stored = std::any_cast<std::vector<EmbyMediaItem>>(&found->second)) return *stored;
    }
    std::vector<EmbyMediaItem> all;
    for (const auto& library : homeLibraries()) {
        if (library.id == recentlyAddedLibraryID) continue;
        std::vector<EmbyMediaItem> shown = libraryItems(library.id);
        // Lists are joined in home library order, with no sorting or removal of repeats.
        all.insert(all.end(), std::make_move_iterator(shown.begin()), std::make_move_iterator(shown.end()));
    }
    return memoizedValue<std::vector<EmbyMediaItem>>("recent|items", [&] { return std::move(all); });
}

const std::vector<EmbyHistoryEntry>& EmbyModel::homeContinueWatching() {
    return memoizedValue<std::vector<EmbyHistoryEntry>>("history|home", [&] {
        std::vector<EmbyHistoryEntry> rows = latestEntriesPerSeries(*history);
        // The cap applies after the entries are reduced per series, so many episodes of one series
        // cannot crowd out the others.
        if (rows.size() > homeHistoryLimit) rows.resize(homeHistoryLimit);
        return rows;
    });
}

const std::vector<EmbyFavoriteGroup>& EmbyModel::favoriteGroups() {
    return memoizedValue<std::vector<EmbyFavoriteGroup>>("favorites", [&] {
        std::vector<EmbyFavoriteGroup> groups;
        for (const auto& group : EmbyMediaGroup::groups(*favorites)) {
            // The representative leads its group and is skipped by id in the loop: items a, b, c
            // with representative b become b, a, c.
            EmbyFavoriteGroup entry{group.id, {group.representative}};
            for (const auto& item : group.items) {
                if (item.id != group.representative.id) entry.items.push_back(item);
            }
            groups.push_back(std::move(entry));
        }
        return groups;
    });
}

// --- Route health -----------------------------------------------------------------------------------

std::string EmbyModel::routeFailureMessage(const std::exception_ptr& error) {
    // The failure's own sentence decides: a transport failure's sentence is fixed by its code and
    // never holds the address, so an address holding "401" or "404" cannot make it an API fault;
    // the client's refusals name their status.
    const std::string text = platform::lowercased(platform::localizedDescription(error));
    // Authorization words are tested first, so a sentence holding both "403" and "接口" is reported
    // as an authorization failure. Text that matches neither list counts as unreachable.
    for (const char* word : {"401", "403", "鉴权", "权限"}) {
        if (text.find(word) != std::string::npos) return "鉴权失败";
    }
    for (const char* word : {"404", "接口"}) {
        if (text.find(word) != std::string::npos) return "接口不可用";
    }
    return "网络不可达";
}

Task<EmbyRouteHealth> EmbyModel::measureEmbyRoute(EmbySession routeSession, std::shared_ptr<EmbyClient> client,
                                                  platform::Clock* clock) {
    const auto started = clock->continuous();
    std::exception_ptr failure;
    try {
        co_await client->probe(std::move(routeSession));
    } catch (...) {
        // A failed probe becomes an ordinary health record instead of an exception, so one bad
        // route does not disturb the measuring of the others.
        failure = std::current_exception();
    }
    if (failure) co_return EmbyRouteHealth{false, false, 0, routeFailureMessage(failure)};
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(clock->continuous() - started).count();
    // The cast drops fractions, so a 0.4 ms answer would read 0; the floor of 1 keeps it apart
    // from the 0 that unmeasured and failed routes carry.
    co_return EmbyRouteHealth{false, true, std::max<std::int64_t>(1, elapsed), "在线"};
}

Task<void> EmbyModel::refreshRouteHealth() {
    auto self = shared_from_this();
    // A copy, because the route list may change while the probes are awaited.
    const std::vector<EmbyRoute> measured = *routes;
    if (measured.empty()) {
        routeHealth = std::map<std::string, EmbyRouteHealth>{};
        co_return;
    }
    if (!*session) {
        std::map<std::string, EmbyRouteHealth> unavailable;
        for (const auto& route : measured) unavailable[route.id] = EmbyRouteHealth{false, false, 0, "请先连接 Emby"};
        routeHealth = std::move(unavailable);
        co_return;
    }
    // Marks the routes as being measured before the first await, leaving entries for other ids
    // untouched.
    routeHealth.modify([&](auto& health) {
        for (const auto& route : measured) health[route.id] = EmbyRouteHealth{true, false, 0, "测速中"};
    });
    const EmbySession base = **session;
    auto client = client_;
    platform::Clock* clock = clock_;
    using Measured = std::pair<std::string, EmbyRouteHealth>;
    co_await platform::withTaskGroup<Measured>(
        measured.size(), [&](platform::TaskGroup<Measured>& group) -> Task<void> {
            for (const auto& route : measured) {
                // Each trial is the current session with only its server address replaced.
                EmbySession trial = base;
                trial.serverURL = route.url;
                std::string id = route.id;
                // Captured by value, since trial and id end with this loop pass while the task may
                // run later.
                group.addTask([client, clock, trial, id]() -> Task<Measured> {
                    EmbyRouteHealth health = co_await measureEmbyRoute(trial, client, clock);
                    co_return Measured{id, std::move(health)};
                });
            }
            while (auto result = co_await group.next()) {
                // Continues rather than breaks, so the remaining results are still collected but
                // no longer published.
                if (platform::isCancelled()) continue;
                // Looks at the live routes, not the copy, so a route removed during the measuring
                // does not get its health entry back. The id travelling with the result makes the
                // order of arrival irrelevant.
                const bool listed = std::any_of(routes->begin(), routes->end(),
                                                [&](const EmbyRoute& route) { return route.id == result->first; });
                if (!listed) continue;
                routeHealth.modify([&](auto& health) { health[result->first] = result->second; });
            }
        });
}

// --- What the screens tell the background work ---------------------------------------------------------

void EmbyModel::cancelWatchRefresh() {
    mobileRefresh.cancel();
    extensions_->cancelWatchRefresh(*this);
}

void EmbyModel::cancelSummaryRefresh() {
    if (hybridCatalog.summaryRefresh) {
        hybridCatalog.summaryRefresh->cancel();
        hybridCatalog.summaryRefresh.reset();
    }
    // Renewed even when no task was held, so an id kept from an earlier run no longer matches.
    hybridCatalog.summaryRun = platform::UUID();
}

}  // namespace varnu
