// The detail pages of the hybrid catalog: a work read from the on-device directory, else the
// unified work detail kept on the device or fetched from the portal, and the member's own
// favourite and played marks of the items on the page asked of the Emby server afterwards.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iterator>
#include <set>
#include "Platform/Foundation/AtomicFile.h"

#include "Platform/Concurrency/Blocking.h"
#include "Platform/Concurrency/CancellationError.h"
#include "Platform/Concurrency/TaskHandle.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/SHA256.h"
#include "Platform/Foundation/Text.h"
#include "VarnuIOS/catalog/MobileDirectoryDatabase.h"
#include "VarnuIOS/catalog/MobileDirectoryMetrics.h"
#include "VarnuIOS/catalog/MobileHybridCatalogStore.h"
#include "VarnuIOS/catalog/MobileHybridDetailStore.h"
#include "VarnuIOS/emby/EmbyClient.h"
#include "VarnuIOS/emby/EmbyDirectoryDetail.h"
#include "VarnuIOS/emby/library/EmbyModel.h"
#include "VarnuIOS/emby/library/private/CatalogFailures.h"
#include "VarnuIOS/model/emby/EmbyEpisodeClassifier.h"
#include "VarnuIOS/portal/PortalClient.h"

namespace varnu {

using platform::Data;
using platform::Task;

namespace {

// 8 MiB (8 × 1,024 × 1,024 bytes). A file of exactly this size is still read; one byte more counts
// as no copy, and the portal is asked instead.
constexpr std::uintmax_t largestCachedDetail = 8'388'608;

// Expects a type already in lower case, as both callers pass it: "Season" as it stands would not
// match.
bool isContainerType(const std::string& loweredType) {
    static const std::set<std::string> containers{"series", "season",     "folder",     "collectionfolder",
                                                  "boxset", "musicalbum", "musicartist"};
    return containers.contains(loweredType);
}

bool isFilmOrVideo(const EmbyMediaItem& item) {
    const std::string type = platform::lowercased(item.type);
    return type == "movie" || type == "video";
}

std::optional<Data> readCachedDetail(const std::filesystem::path& file) {
    // With an error_code a missing file is an ordinary result and not an exception. The size is
    // checked before reading, so an oversized file is never loaded into memory.
    std::error_code error;
    const auto size = std::filesystem::file_size(file, error);
    if (error || size > largestCachedDetail) return std::nullopt;
    return platform::readFile(file);
}

// The item with the member's marks of the answer, when the answer names it.
EmbyMediaItem applyingPersonalFlags(EmbyMediaItem item,
                                    const std::unordered_map<std::string, MobileHybridUserFlags>& flags) {
    // An item the answer does not name keeps its marks and its personalStateKnown as they were;
    // silence is not taken for "not a favourite, not played".
    if (auto found = flags.find(item.id); found != flags.end()) {
        item.isFavorite = found->second.favorite;
        item.isPlayed = found->second.played;
        item.personalStateKnown = true;
    }
    return item;
}

// The entry a work read from the directory shows: the requested id unless that is a container
// standing for a film work, else the series entry, else the first entry; none: the requested item.
const EmbyMediaItem* directoryEntry(const EmbyMediaItem& requested, const std::vector<EmbyMediaItem>& items) {
    // The result points into the given list, or is null when the list is empty, so the caller must
    // keep the list alive and unmoved until it has copied the entry.
    for (const auto& candidate : items) {
        if (candidate.id != requested.id) continue;
        // Example: the requested id belongs to a "Folder" whose work is a movie. It is skipped,
        // and with no "tv" entry in the list the first entry is shown, which may be that same
        // folder if nothing stands before it.
        const bool filmContainer = candidate.catalogIdentity && candidate.catalogIdentity->kind == "movie" &&
                                   isContainerType(platform::lowercased(candidate.type));
        if (!filmContainer) return &candidate;
    }
    for (const auto& candidate : items) {
        if (candidate.catalogIdentity && candidate.catalogIdentity->kind == "tv") return &candidate;
    }
    return items.empty() ? nullptr : &items.front();
}

// The entry a cached or fetched work detail shows: the requested id, else for a film work its
// first entry that is no container; none: the requested item.
const EmbyMediaItem* workDetailEntry(const EmbyMediaItem& requested, const std::vector<EmbyMediaItem>& related) {
    // Unlike the directory's choice, the requested id wins here even when it is a container. The
    // result again points into the list.
    for (const auto& candidate : related) {
        if (candidate.id == requested.id) return &candidate;
    }
    if (requested.catalogIdentity && requested.catalogIdentity->kind == "movie") {
        for (const auto& candidate : related) {
            if (!isContainerType(platform::lowercased(candidate.type))) return &candidate;
        }
    }
    return nullptr;
}

}  // namespace

// --- The directory ----------------------------------------------------------------------------------

Task<bool> EmbyModel::loadDirectoryDetail(EmbyMediaItem item, std::optional<platform::UUID> requestID) {
    // False means this source has no page to give and another may be tried; true means the request
    // is settled, either shown or overtaken by a newer one. Nothing on the page changes before the
    // record has passed the version check.
    auto self = shared_from_this();
    const auto session = activeSession();
    if (!session) co_return false;
    const auto scope = hybridCatalog.scope;
    if (!scope || !scope->unrestricted || !hybridCatalog.snapshot) co_return false;
    // This reference is good only until the first co_await, after which the snapshot may be
    // replaced or reset. All that is needed later is therefore copied out now.
    const MobileHybridSnapshot& current = *hybridCatalog.snapshot;
    if (!scope->covers(current.serverKey, current.rootIDs)) co_return false;
    const std::string serverKey = current.serverKey;
    const std::vector<std::string> rootIDs = current.rootIDs;
    const std::map<std::string, std::string> workKeys = current.contentVersions(std::vector<std::string>(1, item.id));
    const std::string identity = hybridCatalog.identity;
    // Items of one work share its workID, so each of them finds the same directory record; an item
    // without a catalog identity is looked up by its own id.
    const std::string key = item.catalogIdentity ? item.catalogIdentity->workID : item.id;
    const auto started = clock_->uptime();

    std::optional<MobileDirectoryDatabase::Lookup> record;
    try {
        record = co_await directoryDatabase_->lookup(*session, key, serverKey, rootIDs);
    } catch (...) {
        co_return false;
    }
    if (!record) co_return false;
    std::optional<EmbyDirectoryDetail> parsed;
    try {
        parsed = co_await client_->parseDirectoryDetail(record->body, *session);
    } catch (...) {
        co_return false;
    }
    // The page has moved on to another session, catalog or request. True is returned though
    // nothing is shown, because a fallback would load a page no longer wanted.
    if (activeSession() != session || hybridCatalog.identity != identity || detailRequestID != requestID ||
        platform::isCancelled()) {
        co_return true;
    }

    // The version the page should have: the snapshot's word comes first, then the one the item
    // carries. With neither known, the record is accepted as it is.
    std::optional<std::string> expected;
    if (auto found = workKeys.find(item.id); found != workKeys.end()) {
        expected = found->second;
    } else if (item.catalogIdentity && item.catalogIdentity->contentVersion) {
        expected = item.catalogIdentity->contentVersion;
    }
    // Example: the snapshot names version "b2" and the directory still holds "a1". The old page is
    // not shown; an install is scheduled and false lets another source answer.
    if (expected && *expected != record->digest) {
        scheduleDirectoryInstall(true);
        co_return false;
    }

    const EmbyMediaItem* entry = directoryEntry(item, parsed->related);
    // The entry points into parsed->related, so both are passed as copies and the parsed detail
    // stays intact during the call.
    publishWorkDetail(item, entry ? *entry : item, parsed->related, parsed->seasons, parsed->libraryNames);
    // Compares with the item's own version, not the snapshot's. An item without a version is
    // counted as neither fresh here nor stale below.
    const bool fresh = item.catalogIdentity && item.catalogIdentity->contentVersion == record->digest;
    const double milliseconds = std::chrono::duration<double, std::milli>(clock_->uptime() - started).count();
    directoryMetrics_->recordLocalRead(milliseconds, fresh);
    storeDetailSnapshot(item.id, *session);
    // Must follow the publishing, since it reads the items and seasons of the page to learn which
    // marks to ask for.
    startDetailSupplement(std::nullopt);
    // Can still be true after the check above: the item came from an older list with version "a1"
    // while snapshot and record both have "b2". The page is right, yet the install is told of the
    // difference.
    const bool stale = item.catalogIdentity && item.catalogIdentity->contentVersion &&
                       *item.catalogIdentity->contentVersion != record->digest;
    scheduleDirectoryInstall(stale);
    co_return true;
}

// --- The cached or portal work detail -----------------------------------------------------------------

bool EmbyModel::isWorkDetailRequestCurrent(const EmbySession& forSession, const platform::UUID& requestID,
                                           const std::vector<std::string>& ids, const std::string& workSetKey) const {
    // Besides session and request, the key of the work set is computed again from the present
    // snapshot. If a refresh during a wait gives these ids another key, or the snapshot is gone,
    // the answer no longer belongs to the page.
    const auto active = activeSession();
    return active && *active == forSession && detailRequestID == requestID && !platform::isCancelled() &&
           hybridCatalog.snapshot && hybridCatalog.snapshot->workSetKey(ids) == workSetKey;
}

void EmbyModel::applyWorkDetail(const EmbyMediaItem& requested, std::vector<EmbyMediaItem> related,
                                std::vector<EmbySeason> seasons, std::map<std::string, std::string> libraryNames) {
    const EmbyMediaItem* entry = workDetailEntry(requested, related);
    // Copied before the list is moved in the next call: the entry points into that list and would
    // otherwise refer to emptied items.
    EmbyMediaItem shown = entry ? *entry : requested;
    publishWorkDetail(requested, std::move(shown), std::move(related), std::move(seasons), std::move(libraryNames));
}

// The common last step of the directory, cached and portal paths. It does not suspend, so the
// item, its related items and its seasons change together, and it does not check whether the
// request is current: callers must do that first.
void EmbyModel::publishWorkDetail(const EmbyMediaItem& requested, EmbyMediaItem shown,
                                  std::vector<EmbyMediaItem> related, std::vector<EmbySeason> seasons,
                                  std::map<std::string, std::string> libraryNames) {
    // An episode-like film shows as its episode; the requested item's catalog fields stay.
    if (isFilmOrVideo(shown) && EmbyEpisodeClassifier::identity(shown))
        shown = EmbyEpisodeClassifier::classifiedItem(shown, false);
    // Done after the classification, so that an entry left without catalog fields still takes
    // those of the requested item; fields it has are kept.
    if (!shown.catalogIdentity) shown.catalogIdentity = requested.catalogIdentity;
    if (!shown.catalogCanonicalID) shown.catalogCanonicalID = requested.catalogCanonicalID;
    setDetailItem(std::move(shown));
    setDetailRelatedItems(std::move(related));
    setDetailSeasons(EmbySeason::mergedByNumber(seasons));
    serverCatalogLibraryNames = std::move(libraryNames);
    detailBusy = false;
}

// Tries the copy on the device, then the portal. True means the request is settled, false that
// another source may be asked. Once the page is marked busy, each way out passes through
// finishDetailRequest with the id of this request.
Task<bool> EmbyModel::loadCachedWorkDetail(EmbyMediaItem item, platform::UUID requestID) {
    auto self = shared_from_this();
    // The marks task of the previous page is stopped first, before this method puts another item
    // on the page.
    if (hybridCatalog.detailSupplement) hybridCatalog.detailSupplement->cancel();
    const auto active = activeSession();
    if (!active) co_return false;
    const EmbySession session = *active;
    if (!hybridCatalog.snapshot || hybridCatalog.snapshot->workKeys.empty() ||
        !hybridCatalog.snapshot->workKeys.contains(item.id))
        co_return false;
    // Like the reference in the directory path, valid only up to the first suspension; ids, set
    // key and versions are copied from it beforehand.
    const MobileHybridSnapshot& snapshot = *hybridCatalog.snapshot;
    const std::string sessionKey = catalogIdentity(session);
    const std::vector<std::string> ids = snapshot.workItems(item);
    const std::string workSetKey = snapshot.workSetKey(ids);
    const std::map<std::string, std::string> workKeys = snapshot.contentVersions(ids);
    const bool hasIdentity = item.catalogIdentity.has_value();

    // A provisional page from what is already known, shown while the detail loads. The seasons are
    // emptied so that those of the previous page do not stand under the new item.
    detailBusy = true;
    setDetailItem(item);
    setDetailRelatedItems(mediaGroup(item));
    setDetailSeasons({});

    // The copy on the device first.
    const std::filesystem::path file = detailStore_->fileURL(sessionKey, workSetKey, ids);
    auto read = [file] { return readCachedDetail(file); };
    std::optional<Data> cached = co_await platform::blocking(std::move(read));
    if (cached) {
        std::optional<EmbyDirectoryDetail> parsed;
        // A copy that does not parse is treated like a missing one, and the portal is asked.
        try {
            parsed = co_await client_->parseDirectoryDetail(std::move(*cached), session);
        } catch (...) {
        }
        // A film or video that is recognised as an episode needs a season list. A cached copy
        // without one is passed over even though it parsed.
        const bool insufficient = parsed && isFilmOrVideo(item) && EmbyEpisodeClassifier::identity(item) &&
                                  parsed->seasons.empty();
        if (parsed && !insufficient) {
            // If the page has moved on, the copy is not applied, but the request is still finished
            // and reported as settled.
            if (isWorkDetailRequestCurrent(session, requestID, ids, workSetKey)) {
                applyWorkDetail(item, parsed->related, parsed->seasons, parsed->libraryNames);
                storeDetailSnapshot(item.id, session);
                startDetailSupplement(std::nullopt);
            }
            finishDetailRequest(requestID);
            co_return true;
        }
    }

    // The portal.
    if (!portalClient_) {
        finishDetailRequest(requestID);
        co_return false;
    }
    // The portal request needs a summary token, so a missing or expired one is renewed first
    // through a forced refresh.
    if (hybridCatalog.summaryToken.empty() || hybridCatalog.tokenExpires < now()) {
        (void)co_await refreshCatalogSummary(session, true, false);
    }
    // The refresh may have replaced the snapshot, so ids and versions gathered before it are valid
    // only if the set key is unchanged. An item with a catalog identity is then reported as
    // settled; one without it may go to another source.
    if (!isWorkDetailRequestCurrent(session, requestID, ids, workSetKey)) {
        finishDetailRequest(requestID);
        co_return hasIdentity;
    }
    // Read after the refresh, since a value taken earlier would be the expired one.
    const std::string token = hybridCatalog.summaryToken;
    if (token.empty()) {
        finishDetailRequest(requestID);
        co_return false;
    }
    std::exception_ptr failure;
    Data reply;
    std::optional<EmbyDirectoryDetail> parsed;
    // Fetching and parsing share one try, so a reply that cannot be parsed is handled like a
    // failed request. The reply is not moved into the parser because its bytes are stored further
    // down.
    try {
        reply = co_await portalClient_->fetchUnifiedWorkDetail(token, ids, workKeys);
        parsed = co_await client_->parseDirectoryDetail(reply, session);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // A failure of an overtaken request is not reported, so no error message appears over a
        // page the member has since opened.
        if (!isWorkDetailRequestCurrent(session, requestID, ids, workSetKey)) {
            finishDetailRequest(requestID);
            co_return true;
        }
        // A refusal of the catalog itself takes away its basis: the stored proof, the state and
        // the lists all go. Other failures, such as a lost connection, leave them alone and only
        // set the message.
        if (catalog_failures::isCatalogRefusal(failure)) {
            co_await removeScopeProofQuietly(session);
            hybridCatalog.resetForScopeChange();
            emptyCatalogLists();
        }
        errorMessage = platform::localizedDescription(failure);
        finishDetailRequest(requestID);
        co_return hasIdentity;
    }
    // A work classified as an episode needs its seasons; without them the server is asked.
    if (EmbyEpisodeClassifier::identity(item) && parsed->seasons.empty()) {
        finishDetailRequest(requestID);
        co_return false;
    }
    if (!isWorkDetailRequestCurrent(session, requestID, ids, workSetKey)) {
        finishDetailRequest(requestID);
        co_return true;
    }
    // Shown before it is stored, so the member does not wait for the disk. Only replies that
    // parsed, and that hold seasons where they are needed, get this far, so the store is not
    // filled with pages the cached path would pass over.
    applyWorkDetail(item, parsed->related, parsed->seasons, parsed->libraryNames);
    try {
        co_await detailStore_->save(std::move(reply), sessionKey, workSetKey, ids);
    } catch (...) {
        // The page is shown; the next opening asks the portal again.
    }
    // Saving suspended, so the request is checked once more before the snapshot and the marks task
    // are tied to the page.
    if (isWorkDetailRequestCurrent(session, requestID, ids, workSetKey)) {
        storeDetailSnapshot(item.id, session);
        startDetailSupplement(std::nullopt);
    }
    finishDetailRequest(requestID);
    co_return true;
}

// --- The member's marks on a catalog page --------------------------------------------------------------

void EmbyModel::startDetailSupplement(const std::optional<std::string>& seasonID) {
    // Asks the server for the marks of the shown items in the background and works them into the
    // page when they arrive. It needs a page already published and replaces the task of an earlier
    // call, for instance when another season is picked.
    const auto active = activeSession();
    if (!active || !*detailItem) return;
    auto& state = hybridCatalog;
    if (state.detailSupplement) state.detailSupplement->cancel();
    const std::optional<platform::UUID> requestID = detailRequestID;
    const std::string identity = state.identity;
    const auto& seasons = *detailSeasons;

    // The season asked about: the one picked, else (nothing picked, or a season the page does not
    // hold) the one of the newest resume entry among the shown episodes, else the first.
    auto holds = [](const EmbySeason& season, const std::string& id) {
        return std::any_of(season.episodes.begin(), season.episodes.end(),
                           [&](const EmbyMediaItem& e) { return e.id == id; });
    };
    std::optional<std::string> resumeID;
    // The first entry of the history that lies on this page decides, so the order of the history
    // matters here.
    for (const auto& entry : *history) {
        if (std::any_of(seasons.begin(), seasons.end(), [&](const EmbySeason& s) { return holds(s, entry.item.id); })) {
            resumeID = entry.item.id;
            break;
        }
    }
    const EmbySeason* chosen = nullptr;
    if (seasonID) {
        for (const auto& season : seasons) {
            if (season.id == *seasonID) {
                chosen = &season;
                break;
            }
        }
    }
    if (!chosen && resumeID) {
        for (const auto& season : seasons) {
            if (holds(season, *resumeID)) {
                chosen = &season;
                break;
            }
        }
    }
    if (!chosen && !seasons.empty()) chosen = &seasons.front();
    const std::optional<std::string> chosenID = chosen ? std::optional<std::string>(chosen->id) : std::nullopt;
    // Remembered so that an answer can be matched to the season it was asked for; without seasons
    // it is empty.
    state.selectedPersonalSeasonID = chosenID;

    // A set, because the shown item often stands among the related items or episodes as well; each
    // id is asked once.
    std::set<std::string> idSet;
    auto add = [&](const EmbyMediaItem& item) {
        if (!item.id.starts_with("varnu.")) idSet.insert(item.id);
    };
    for (const auto& item : *detailRelatedItems) add(item);
    // Only the chosen season's episodes are asked about. For a series of 10 seasons with 20
    // episodes each that makes 20 episode ids rather than 200, plus the related items and the item
    // itself.
    if (chosen) {
        for (const auto& episode : chosen->episodes) add(episode);
    }
    add(**detailItem);
    const EmbyMediaItem captured = **detailItem;
    const EmbySession session = *active;
    std::weak_ptr<EmbyModel> weak = weak_from_this();
    std::vector<std::string> ids(idSet.begin(), idSet.end());
    state.detailSupplement =
        platform::spawn(*executor_, [weak, ids, session, identity, requestID, captured, chosenID]() -> Task<void> {
            auto model = weak.lock();
            if (!model || ids.empty()) co_return;
            std::unordered_map<std::string, MobileHybridUserFlags> answer;
            std::exception_ptr failure;
            // Taken before the request leaves, so that a mark toggled while the answer is on its
            // way can be told apart as newer.
            const std::uint64_t marksAsked = model->askCatalogMarks();
            try {
                std::optional<std::vector<std::string>> asked(ids);
                answer = co_await model->client_->catalogUserFlags(session, std::move(asked));
            } catch (...) {
                failure = std::current_exception();
            }
            auto& state = model->hybridCatalog;
            // Only the page this task was started for takes its answer or its refusal; an answer for an
            // earlier session, catalog or page changes nothing.
            const bool sameCatalog = !platform::isCancelled() &&
                                     model->activeSession() == std::optional<EmbySession>(session) &&
                                     state.identity == identity;
            if (failure) {
                // The marks are an addition to a page that is already readable, so a failure that
                // is no refusal leaves the page as it is.
                if (!catalog_failures::isEmbyRefusal(failure)) co_return;
                if (sameCatalog) {
                    // Dropped before the next co_await, so that other work running during the
                    // removal of the proof no longer finds the refused catalog.
                    state.scope.reset();
                    state.snapshot.reset();
                    model->pauseDirectoryInstall();
                }
                co_await model->removeScopeProofQuietly(session);
                // Asked again because the removal suspended: a page opened under another session
                // or catalog in the meantime must not be emptied.
                if (sameCatalog && model->activeSession() == std::optional<EmbySession>(session) &&
                    state.identity == identity) {
                    model->setDetailItem(std::nullopt);
                    model->setDetailRelatedItems({});
                    model->setDetailSeasons({});
                }
                co_return;
            }
            // The same item may be open again under a new request, or with another season picked;
            // in both cases the newer task brings the marks, and this answer is discarded.
            if (!sameCatalog || model->detailRequestID != requestID || !*model->detailItem ||
                (*model->detailItem)->id != captured.id || state.selectedPersonalSeasonID != chosenID) {
                co_return;
            }
            // A mark toggled (or read again) since this asked keeps its newer value on the page: each
            // item asked shows the newest marks known of it, this answer's where none overtook them.
            (void)model->takeCatalogMarks(answer, marksAsked);
            // Example: the answer says "not played", but the member marked the episode as played
            // after the request was sent. The newest known mark then replaces the one in the
            // answer, and the episode stays played.
            for (auto& [id, flags] : answer) {
                if (const auto newest = state.flags.find(id); newest != state.flags.end()) flags = newest->second;
            }
            model->setDetailItem(applyingPersonalFlags(**model->detailItem, answer));
            std::vector<EmbyMediaItem> related;
            for (const auto& item : *model->detailRelatedItems) related.push_back(applyingPersonalFlags(item, answer));
            model->setDetailRelatedItems(std::move(related));
            std::vector<EmbySeason> rebuilt;
            for (const auto& season : *model->detailSeasons) {
                // Filled by position with the episodes left empty for the loop below. A field
                // added to EmbySeason must be carried over here too, or it is lost when the marks
                // arrive.
                EmbySeason next{season.id, season.name, season.indexNumber, season.posterURL, {}, season.versionLabel};
                for (const auto& episode : season.episodes)
                    next.episodes.push_back(applyingPersonalFlags(episode, answer));
                rebuilt.push_back(std::move(next));
            }
            model->setDetailSeasons(std::move(rebuilt));
            // Stored a second time so that the kept page includes the marks; the one stored at
            // publishing was taken before they were known.
            model->storeDetailSnapshot(captured.id, session);
        });
}

}  // namespace varnu
