// One server's snapshot in one pass, and the refresh of every server's snapshot: which results may
// be published and which accounts are marked unavailable.
#include <algorithm>
#include <exception>

#include "Platform/Concurrency/TaskGroup.h"
#include "VarnuIOS/emby/EmbyClient.h"
#include "VarnuIOS/model/emby/MobileEmbyPage.h"
#include "VarnuIOS/multiemby/MobileMultiEmbyStore.h"

namespace varnu {

using platform::Task;

namespace {

// Shelf requests of one snapshot run at most this many at a time.
constexpr std::size_t shelfBatch = 4;
// These limits are the page sizes asked of the server: with 200 favourites, a snapshot asks for
// the first 48.
constexpr std::int64_t favoritesLimit = 48;
constexpr std::int64_t recentlyAddedLimit = 20;
constexpr std::int64_t recentEpisodesLimit = 96;
constexpr std::int64_t watchedEpisodesLimit = 80;
constexpr std::int64_t shelfLimit = 8;

using PlacedShelf = std::pair<std::size_t, MobileEmbyShelf>;

}  // namespace

// Builds a snapshot without touching the store, so the caller decides whether it may still be
// published. Only a failure to fetch the libraries escapes as an exception; every other failed
// request leaves its part empty. The parameters are taken by value because they live in the
// coroutine's frame, where the tasks below refer to them while it is suspended.
Task<MobileMultiEmbyStore::Snapshot> MobileMultiEmbyStore::loadSnapshot(EmbySession session,
                                                                        std::optional<MobileEmbyAccount> account,
                                                                        std::shared_ptr<EmbyClient> client,
                                                                        std::vector<EmbyLibrary> libraries,
                                                                        bool includeResume) {
    // An empty list means the caller knows no libraries. This call is not caught: when it throws,
    // the whole load fails, and refreshAccount marks the account unavailable.
    if (libraries.empty()) libraries = co_await client->libraries(session);

    // Each result starts unset and is filled by its own task. A failed request and an empty answer
    // end up the same in the snapshot.
    std::optional<std::vector<EmbyHistoryEntry>> resume;
    std::optional<std::vector<EmbyMediaItem>> favorites, recentlyAdded, recentEpisodes;
    std::optional<MobileEmbyPage> watched;
    std::vector<MobileEmbyShelf> shelves;

    co_await platform::withTaskGroup<void>(
        platform::unboundedTaskGroup, [&](platform::TaskGroup<void>& lists) -> Task<void> {
            // The five lists run beside the shelves; a failing list is left empty.
            if (includeResume) {
                lists.addTask([&]() -> Task<void> {
                    try {
                        // The catch also swallows a cancelled request, which then looks like an
                        // empty list; that is why callers check for cancellation before
                        // publishing.
                        resume = co_await client->resumeItems(session);
                    } catch (...) {
                    }
                });
            }
            auto page = [&](std::optional<std::vector<EmbyMediaItem>>& into, std::int64_t limit, bool favoritesOnly,
                            bool episodesOnly) {
                // The limit and flags are copied because page returns before the task has to
                // finish; into refers to one of the optionals above, which outlive the group.
                lists.addTask([&client, &session, &into, limit, favoritesOnly, episodesOnly]() -> Task<void> {
                    try {
                        MobileEmbyPage found = co_await client->itemsPage(session, std::nullopt, std::string(), 0,
                                                                          limit, favoritesOnly, episodesOnly, false);
                        into = std::move(found.items);
                    } catch (...) {
                    }
                });
            };
            page(favorites, favoritesLimit, true, false);
            page(recentlyAdded, recentlyAddedLimit, false, false);
            page(recentEpisodes, recentEpisodesLimit, false, true);
            lists.addTask([&]() -> Task<void> {
                try {
                    // The whole page is kept here, not just its items, since the played dates come
                    // with it.
                    watched = co_await client->itemsPage(session, std::nullopt, std::string(), 0, watchedEpisodesLimit,
                                                         false, true, true);
                } catch (...) {
                }
            });

            std::vector<EmbyLibrary> shown;
            // Playlists get no shelf. The libraries are moved out here, so the parameter must not
            // be read after this loop.
            for (auto& library : libraries) {
                if (!library.isPlaylist()) shown.push_back(std::move(library));
            }
            // A batch starts once the one before has finished: ten libraries run as 0 to 3, 4 to
            // 7, then 8 and 9.
            for (std::size_t first = 0; first < shown.size(); first += shelfBatch) {
                const std::size_t end = std::min(first + shelfBatch, shown.size());
                std::vector<PlacedShelf> batch;
                co_await platform::withTaskGroup<PlacedShelf>(
                    shelfBatch, [&](platform::TaskGroup<PlacedShelf>& group) -> Task<void> {
                        for (std::size_t i = first; i < end; ++i) {
                            // The position counts within the batch, so library 5 has position 1 in
                            // the second batch.
                            group.addTask([&client, &session, &account, library = shown[i],
                                           position = i - first]() -> Task<PlacedShelf> {
                                MobileEmbyShelf shelf{account, library, {}, std::nullopt, false};
                                try {
                                    MobileEmbyPage found = co_await client->itemsPage(session, library.id,
                                                                                      std::string(), 0, shelfLimit,
                                                                                      false, false, false);
                                    shelf.items = std::move(found.items);
                                    shelf.total = found.total;
                                } catch (...) {
                                    // A library whose request failed keeps its shelf, without
                                    // items or total, so it does not vanish from the page.
                                    shelf.items = {};
                                    shelf.total.reset();
                                }
                                co_return PlacedShelf{position, std::move(shelf)};
                            });
                        }
                        while (auto placed = co_await group.next()) batch.push_back(std::move(*placed));
                    });
                // Shelves arrive as their requests finish, say 2, 0, 3, 1; sorting by position
                // puts them back in the order of the libraries.
                std::stable_sort(batch.begin(), batch.end(),
                                 [](const PlacedShelf& a, const PlacedShelf& b) { return a.first < b.first; });
                for (auto& placed : batch) shelves.push_back(std::move(placed.second));
            }
        });

    std::vector<EmbyMediaItem> added = recentlyAdded.value_or(std::vector<EmbyMediaItem>{});
    // Counted before the move below, which comes ahead of the total in the initialiser and would
    // leave nothing to count.
    const auto count = static_cast<std::int64_t>(added.size());
    // The recently added shelf comes first even when its request failed, then with no items and a
    // total of 0. The final true marks it as recent, which is how model() leaves it out when it
    // takes libraries from the shelves.
    shelves.insert(shelves.begin(),
                   MobileEmbyShelf{account, recentlyAddedEmbyLibrary(), std::move(added), count, true});

    Snapshot snapshot;
    snapshot.shelves = std::move(shelves);
    // Without includeResume the history stays empty; resumeRows reads the community's from the
    // live model instead.
    snapshot.history = resume.value_or(std::vector<EmbyHistoryEntry>{});
    snapshot.favorites = favorites.value_or(std::vector<EmbyMediaItem>{});
    snapshot.recentEpisodes = recentEpisodes.value_or(std::vector<EmbyMediaItem>{});
    // Items and dates are taken from the same page, so watchedSources can look up one by the
    // other's id.
    if (watched) {
        snapshot.watchedEpisodes = std::move(watched->items);
        snapshot.watchedDates = std::move(watched->playedAt);
    }
    co_return snapshot;
}

// Refreshes the community and each account that has a session side by side. Every task publishes
// its own result, so a slow server does not hold back the others, but the call returns only when
// all have ended.
Task<void> MobileMultiEmbyStore::refresh(EmbyModel& nativeModel) {
    auto self = shared_from_this();
    const platform::UUID started = generation;
    // Accounts and sessions are copied before the first suspension, because a vault applied
    // meanwhile replaces both.
    std::vector<std::pair<MobileEmbyAccount, EmbySession>> pairs;
    for (const auto& account : *accounts) {
        if (auto session = currentSession(account.id)) pairs.emplace_back(account, *session);
    }
    auto nativeShared = nativeModel.shared_from_this();
    co_await platform::withTaskGroup<void>(platform::unboundedTaskGroup,
                                           [&](platform::TaskGroup<void>& group) -> Task<void> {
                                               group.addTask([self, nativeShared, started]() -> Task<void> {
                                                   co_await self->refreshNative(*nativeShared, started);
                                               });
                                               for (const auto& pair : pairs) {
                                                   group.addTask([self, account = pair.first, session = pair.second,
                                                                  started]() -> Task<void> {
                                                       co_await self->refreshAccount(account, session, started);
                                                   });
                                               }
                                               co_return;
                                           });
}

Task<void> MobileMultiEmbyStore::refreshNative(EmbyModel& nativeModel, platform::UUID started) {
    auto self = shared_from_this();
    auto nativeShared = nativeModel.shared_from_this();
    // This session is compared again after the load, to tell whether the answer still belongs to
    // the signed-in user.
    const std::optional<EmbySession> active = nativeModel.activeSession();
    if (!active) {
        // Signed out, again: an empty snapshot once is enough (each one rebuilds every server's
        // shelves for the pages, a pull-to-refresh of a signed-out member included).
        const Snapshot& now = *native;
        if (!now.shelves.empty() || !now.history.empty() || !now.favorites.empty() || !now.recentEpisodes.empty() ||
            !now.watchedEpisodes.empty() || !now.watchedDates.empty())
            native = Snapshot{};
        co_return;
    }
    std::optional<Snapshot> loaded;
    try {
        // Resume items are not asked for here, and the model's own libraries are passed on; if it
        // has none yet, loadSnapshot fetches them.
        loaded = co_await loadSnapshot(*active, std::nullopt, nativeModel.client(), *nativeModel.libraries, false);
    } catch (...) {
    }
    // After a failed load the earlier community snapshot stays as it is.
    if (!loaded) co_return;
    // A changed generation means another member, a changed session another sign-in; in either case
    // the loaded data is dropped.
    if (generation != started || nativeModel.activeSession() != active || platform::isCancelled()) co_return;
    native = std::move(*loaded);
}

Task<void> MobileMultiEmbyStore::refreshAccount(MobileEmbyAccount account, EmbySession session,
                                                platform::UUID started) {
    auto self = shared_from_this();
    std::optional<Snapshot> loaded;
    try {
        loaded = co_await loadSnapshot(session, account, client_, {}, true);
    } catch (...) {
    }
    // Checked before both outcomes, so an outdated failure cannot mark an account unavailable any
    // more than an outdated success can replace its snapshot.
    if (generation != started || currentSession(account.id) != session || platform::isCancelled()) co_return;
    if (loaded) {
        snapshots.modify([&](auto& all) { all[account.id] = std::move(*loaded); });
        unavailable.modify([&](auto& ids) { ids.erase(account.id); });
    } else {
        // Only the mark is set; an earlier snapshot stays, so its items remain in the lists while
        // the server cannot be loaded.
        unavailable.modify([&](auto& ids) { ids.insert(account.id); });
    }
}

}  // namespace varnu
