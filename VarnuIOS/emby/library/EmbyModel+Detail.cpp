// The Emby model's detail page: the load of an item's detail from the cheapest source that answers,
// the per-request identity that lets a newer request supersede an older one, and the in-memory
// snapshots of detail pages shown lately.
#include <algorithm>
#include <unordered_set>

#include "Platform/Foundation/Text.h"
#include "Platform/Foundation/WallElapsed.h"
#include "VarnuIOS/emby/EmbyClient.h"
#include "VarnuIOS/emby/library/EmbyModel.h"
#include "VarnuIOS/emby/library/EmbyModelExtensions.h"
#include "VarnuIOS/model/emby/EmbyEpisodeClassifier.h"

namespace varnu {

using platform::Task;

namespace {

constexpr double snapshotLifetimeSeconds = 1800;
constexpr std::size_t snapshotLimit = 12;

}  // namespace

bool EmbyModel::isCurrentDetailRequest(const platform::UUID& requestID) const {
    return detailRequestID && *detailRequestID == requestID;
}

void EmbyModel::finishDetailRequest(const platform::UUID& requestID) {
    if (isCurrentDetailRequest(requestID)) detailBusy = false;
}

Task<void> EmbyModel::loadDetail(EmbyMediaItem item) {
    auto self = shared_from_this();
    // Whatever else competes for the network stands down while a detail page opens.
    pauseDirectoryInstall();
    if (hybridCatalog.detailSupplement) {
        hybridCatalog.detailSupplement->cancel();
        hybridCatalog.detailSupplement.reset();
    }
    cancelWatchRefresh();

    const std::optional<EmbySession> active = activeSession();
    if (!active) co_return;
    const platform::UUID requestID;
    detailRequestID = requestID;

    if (co_await loadDirectoryDetail(item, requestID)) co_return;
    if (co_await loadCachedWorkDetail(item, requestID)) co_return;
    if (!isCurrentDetailRequest(requestID) || !isCurrent(*active) || platform::isCancelled()) co_return;

    const std::string type = platform::lowercased(item.type);
    if (((type == "movie" || type == "video") && EmbyEpisodeClassifier::identity(item)) || type == "series") {
        errorMessage = std::nullopt;
        co_await extensions_->loadClassifiedSeriesDetail(*this, std::move(item), requestID);
        co_return;
    }
    co_await loadServerDetail(std::move(item), requestID, *active);
}

Task<void> EmbyModel::loadServerDetail(EmbyMediaItem item, platform::UUID requestID, EmbySession forSession) {
    auto self = shared_from_this();
    detailBusy = true;
    errorMessage = std::nullopt;
    setDetailItem(item);
    setDetailSeasons({});
    setDetailRelatedItems(mediaGroup(item));
    if (restoreDetailSnapshot(item.id, forSession)) {
        finishDetailRequest(requestID);
        co_return;
    }

    // A late answer is published only for the request that is still current, for the account and
    // route that asked, and for a caller still waiting.
    auto current = [&] {
        return isCurrentDetailRequest(requestID) && isCurrent(forSession) && !platform::isCancelled();
    };
    std::exception_ptr failure;
    try {
        EmbyMediaItem fresh = co_await client_->item(forSession, item.id);
        std::vector<EmbyMediaItem> related = co_await relatedItems(fresh, forSession);
        if (!current()) {
            finishDetailRequest(requestID);
            co_return;
        }
        setDetailItem(fresh);
        setDetailRelatedItems(related);
        setDetailSeasons({});
        for (const auto& member : related) {
            if (platform::lowercased(member.type) != "series") continue;
            std::vector<EmbySeason> loaded;
            bool ok = false;
            try {
                loaded = co_await loadSeasons(member, forSession);
                ok = true;
            } catch (...) {
                if (platform::isCancelled()) throw;
                // one copy's seasons failing leaves the others
            }
            if (!ok) continue;
            if (!current()) {
                finishDetailRequest(requestID);
                co_return;
            }
            std::unordered_set<std::string> shown;
            for (const auto& season : *detailSeasons) shown.insert(season.id);
            std::vector<EmbySeason> seasons = *detailSeasons;
            for (auto& season : loaded) {
                if (!shown.contains(season.id)) seasons.push_back(std::move(season));
            }
            setDetailSeasons(std::move(seasons));
        }
        // A failed last season load must not let a superseded request, another account or a
        // cancelled caller publish the merge, the snapshot or the library file.
        if (!current()) {
            finishDetailRequest(requestID);
            co_return;
        }
        setDetailSeasons(EmbySeason::mergedByNumber(*detailSeasons));
        storeDetailSnapshot(item.id, forSession);
        persistLibrarySnapshot(forSession);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && isCurrentDetailRequest(requestID)) showFailure(failure);
    finishDetailRequest(requestID);
}

// --- Snapshots ---------------------------------------------------------------------------------

std::string EmbyModel::detailSnapshotKey(const std::string& itemID, const EmbySession& forSession) {
    return forSession.serverURL + "|" + forSession.userID + "|" + itemID;
}

std::optional<platform::Date> EmbyModel::restoreDetailSnapshot(const std::string& itemID,
                                                               const EmbySession& forSession) {
    auto found = detailSnapshots.find(detailSnapshotKey(itemID, forSession));
    if (found == detailSnapshots.end() ||
        platform::wallSecondsElapsed(found->second.date, now()) >= snapshotLifetimeSeconds)
        return std::nullopt;
    const EmbyDetailSnapshot snapshot = found->second;
    setDetailItem(snapshot.item);
    setDetailRelatedItems(snapshot.related);
    setDetailSeasons(snapshot.seasons);
    serverCatalogLibraryNames = snapshot.libraryNames;
    return snapshot.date;
}

void EmbyModel::storeDetailSnapshot(const std::string& itemID, const EmbySession& forSession) {
    if (!*detailItem || (*detailItem)->id != itemID) return;
    detailSnapshots[detailSnapshotKey(itemID, forSession)] = EmbyDetailSnapshot{now(), **detailItem,
                                                                                *detailRelatedItems, *detailSeasons,
                                                                                serverCatalogLibraryNames};
    while (detailSnapshots.size() > snapshotLimit) {
        auto oldest = std::min_element(detailSnapshots.begin(), detailSnapshots.end(),
                                       [](const auto& a, const auto& b) {
                                           return a.second.date.timeIntervalSince(b.second.date) < 0;
                                       });
        detailSnapshots.erase(oldest);
    }
}

}  // namespace varnu
