// The watch catalog's background refresh while the watch tab is on screen: a loop that wakes
// every 30 s and, when the gate allows, starts one run. A run lets the hybrid catalog sync first;
// without a catalog snapshot it refreshes the open detail page's item, or re-reads the library
// list and fingerprints the first due library with one small request, reloading it only when its
// fingerprint changed (or its last full load is a day old). Every check lands in the checkpoints
// of `mobileRefresh`, which also give the retry back-off.
#include <chrono>
#include <exception>

#include "Platform/Concurrency/CancellationError.h"
#include "Platform/Concurrency/CancellationHandler.h"
#include "Platform/Concurrency/Sleep.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/WallElapsed.h"
#include "VarnuIOS/emby/EmbyClient.h"
#include "VarnuIOS/emby/library/EmbyModel.h"
#include "VarnuIOS/emby/library/EmbyModelExtensions.h"
#include "VarnuIOS/model/emby/EmbyEpisodeClassifier.h"
#include "VarnuIOS/model/emby/EmbySeason.h"

namespace varnu {

using platform::Task;
using namespace std::chrono_literals;

namespace {

constexpr double firstRunInterval = 600, laterRunInterval = 1800, detailInterval = 600;
constexpr double fullReloadAge = 86400, userFlagsAge = 600;

Task<void> awaitRun(platform::TaskHandle<void> handle) { co_await handle.value(); }

Task<void> refreshRun(std::weak_ptr<EmbyModel> weak, EmbySession session, platform::UUID revision, double interval) {
    auto model = weak.lock();
    if (!model) co_return;
    co_await model->refreshWatchCatalog(std::move(session), revision, interval);
}

std::string watchRefreshLowered(std::string text) {
    for (auto& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    return text;
}

}  // namespace

bool EmbyModel::isWatchRefreshCurrent(const EmbySession& forSession, const platform::UUID& revision) const {
    if (platform::isCancelled()) return false;
    if (!mobileRefresh.gateOpen() || mobileRefresh.revision != revision) return false;
    auto current = activeSession();
    return current && *current == forSession;
}

void EmbyModel::ensureWatchRefreshCurrent(const EmbySession& forSession, const platform::UUID& revision) const {
    if (!isWatchRefreshCurrent(forSession, revision)) throw platform::CancellationError();
}

void EmbyModel::recordWatchRefreshFailure(const std::string& key, const EmbySession& forSession,
                                          const platform::UUID& revision, const std::exception_ptr& error) {
    if (platform::isCancelled() || platform::isCancellation(error)) return;
    if (mobileRefresh.revision != revision) return;
    auto current = activeSession();
    if (!current || *current != forSession) return;
    mobileRefresh.recordFailure(key);
}

Task<void> EmbyModel::runWatchRefreshLoop() {
    auto self = shared_from_this();
    try {
        co_await platform::sleepFor(*clock_, 3s);
    } catch (const platform::CancellationError&) {
        co_return;
    }
    bool completedRun = false;
    while (true) {
        if (platform::isCancelled()) co_return;
        const bool gate = mobileRefresh.gateOpen() && !*busy && !*detailBusy && *searchState != "loading" &&
                          activeSession().has_value();
        if (gate) {
            const EmbySession session = *activeSession();
            mobileRefresh.restore(session);
            const platform::UUID revision = mobileRefresh.revision;
            const double interval = completedRun ? laterRunInterval : firstRunInterval;
            // The run may try the catalog again and lose its scope on a dead route: the search
            // after it matches the candidates with the scope held before.
            const std::optional<MobileHybridScope> heldScope = heldCatalogScope(session);
            platform::TaskHandle<void> run = platform::spawn(executor(),
                                                             refreshRun(weak_from_this(), session, revision, interval));
            mobileRefresh.task = run;
            // Cancelling the loop cancels the run it awaits.
            std::function<void()> onCancel = [run] { run.cancel(); };
            auto guarded = platform::withTaskCancellationHandler(awaitRun(run), std::move(onCancel));
            co_await std::move(guarded);
            mobileRefresh.task.reset();
            if (platform::isCancelled()) co_return;

            if (mobileRefresh.gateOpen()) {
                // A film begun meanwhile keeps its route: its player moves when that route fails it.
                const auto takes = [&] {
                    return mobileRefresh.gateOpen() && activeSession() == std::optional<EmbySession>(session);
                };
                std::optional<EmbyRoute> route = co_await automaticFailoverRoute(takes, heldScope);
                if (route && takes()) {
                    activateRoute(route->id);
                    // A switch in the background is told as the other switches are: the member
                    // sees why the server answers from another address now.
                    noticeMessage = "连接失败，已自动切换到 " + route->name;
                    co_await reloadLibrariesWithFailover();
                }
            }
            scheduleDirectoryInstall(false);
            completedRun = true;
        }
        try {
            co_await platform::sleepFor(*clock_, 30s);
        } catch (const platform::CancellationError&) {
            co_return;
        }
    }
}

Task<void> EmbyModel::refreshWatchCatalog(EmbySession forSession, platform::UUID revision, double interval) {
    auto self = shared_from_this();
    if (!isWatchRefreshCurrent(forSession, revision)) co_return;

    // The hybrid catalog first.
    bool summaryRefreshed = false;
    if (hybridCatalog.snapshot) {
        (void)co_await refreshCatalogSummary(forSession, false, false);
        summaryRefreshed = true;
    } else {
        if (co_await bootstrapHybridCatalog(forSession)) co_return;
        if (hybridCatalog.snapshot) {
            (void)co_await refreshCatalogSummary(forSession, false, false);
            summaryRefreshed = true;
        }
    }
    if (summaryRefreshed) {
        if (!isWatchRefreshCurrent(forSession, revision)) co_return;
        if (hybridCatalog.snapshot) {
            if (platform::wallSecondsElapsed(hybridCatalog.personalCheckedAt, now()) >= userFlagsAge)
                co_await refreshCatalogUserFlags(forSession);
            co_return;
        }
    }

    // The open detail page's item.
    if (mobileRefresh.detailVisible && *detailItem && !(*detailItem)->catalogIdentity) {
        const EmbyMediaItem item = **detailItem;
        const std::string key = "detail|" + item.id;
        const std::string type = watchRefreshLowered(item.type);
        const bool series = type == "series";
        const bool qualifies = series || ((type == "movie" || type == "video") &&
                                          EmbyEpisodeClassifier::identity(item).has_value());
        if (!qualifies || !mobileRefresh.isDue(key, detailInterval)) co_return;
        const auto requestID = detailRequestID;
        std::vector<EmbySeason> seasons;
        std::vector<EmbyMediaItem> related;
        try {
            if (series) {
                seasons = co_await loadSeasons(item, forSession);
            } else {
                auto catalog = co_await extensions_->seriesCatalog(*this, item, forSession);
                if (!catalog) co_return;  // no series catalog to refresh from
                related = std::move(catalog->first);
                seasons = std::move(catalog->second);
            }
        } catch (...) {
            recordWatchRefreshFailure(key, forSession, revision, std::current_exception());
            co_return;
        }
        if (!isWatchRefreshCurrent(forSession, revision)) co_return;
        if (detailRequestID != requestID || !*detailItem || (*detailItem)->id != item.id) co_return;
        if (series) {
            // Seasons of the page that come from other series (the same work in another library)
            // are carried over beside the fetched ones.
            std::vector<EmbySeason> combined = seasons;
            for (const auto& shown : *detailSeasons) {
                EmbySeason kept{shown.id, shown.name, shown.indexNumber, shown.posterURL, {}, std::nullopt};
                for (const auto& episode : shown.episodes) {
                    if (episode.seriesID != item.id) kept.episodes.push_back(episode);
                }
                if (!kept.episodes.empty()) combined.push_back(std::move(kept));
            }
            setDetailSeasons(EmbySeason::mergedByNumber(combined));
        } else {
            setDetailSeasons(std::move(seasons));
            setDetailRelatedItems(std::move(related));
        }
        persistLibrarySnapshot(forSession);
        mobileRefresh.recordSuccess(key, std::nullopt, false);
        co_return;
    }

    // The library list.
    if (mobileRefresh.isDue("libraries", interval)) {
        std::vector<EmbyLibrary> fetched;
        try {
            fetched = co_await client_->libraries(forSession);
        } catch (...) {
            recordWatchRefreshFailure("libraries", forSession, revision, std::current_exception());
            co_return;
        }
        if (!isWatchRefreshCurrent(forSession, revision)) co_return;
        if (fetched != *libraries) setLibraries(std::move(fetched));
        mobileRefresh.recordSuccess("libraries", std::nullopt, false);
    }

    // Each due library, probed and reloaded when it changed.
    std::size_t next = 0;
    while (true) {
        const std::vector<EmbyLibrary> listed = *libraries;
        std::optional<EmbyLibrary> due;
        for (; next < listed.size(); ++next) {
            if (mobileRefresh.isDue("library|" + listed[next].id, interval)) {
                due = listed[next++];
                break;
            }
        }
        if (!due) co_return;
        if (!isWatchRefreshCurrent(forSession, revision)) co_return;
        const std::string key = "library|" + due->id;
        const MobileWatchRefresh::Checkpoint before = mobileRefresh.checkpoint(key);
        std::string signature;
        try {
            signature = co_await client_->librarySignature(forSession, due->id);
        } catch (...) {
            recordWatchRefreshFailure(key, forSession, revision, std::current_exception());
            co_return;
        }
        if (!isWatchRefreshCurrent(forSession, revision)) co_return;
        const bool signatureHolds = before.signature ? *before.signature == signature : before.full.has_value();
        const bool fresh = before.full && platform::wallSecondsElapsed(*before.full, now()) < fullReloadAge;
        if (!before.pending && signatureHolds && fresh) {
            mobileRefresh.recordSuccess(key, signature, false);
            continue;
        }
        mobileRefresh.markPending(key);
        std::vector<EmbyMediaItem> loaded;
        try {
            loaded = co_await client_->items(forSession, due->id);
        } catch (...) {
            recordWatchRefreshFailure(key, forSession, revision, std::current_exception());
            co_return;
        }
        if (!isWatchRefreshCurrent(forSession, revision)) co_return;
        // The other libraries' lists stay where they are: only the reloaded one is replaced.
        libraryItemsByID.modify([&](auto& lists) { lists[due->id] = std::move(loaded); });
        ++libraryContentGeneration;
        invalidateAllDerivedLists();
        if (*selectedLibraryID == due->id) {
            co_await fillItems(due->id);
            if (!isWatchRefreshCurrent(forSession, revision)) co_return;
        }
        persistLibrarySnapshot(forSession);
        mobileRefresh.recordSuccess(key, signature, true);
    }
}

}  // namespace varnu
