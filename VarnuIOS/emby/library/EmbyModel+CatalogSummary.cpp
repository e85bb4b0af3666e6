// The hybrid catalog's summary: the refresh gate and its one run at a time, the summary run with its
// scope re-proof, the delta application from pages of changed entries, the snapshot application and
// the member's personal state.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>

#include "Platform/Concurrency/CancellationError.h"
#include "Platform/Concurrency/TaskHandle.h"
#include "Platform/Foundation/CocoaError.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/JSON.h"
#include "Platform/Foundation/SHA256.h"
#include "Platform/Foundation/WallElapsed.h"
#include "VarnuIOS/catalog/MobileDirectoryDatabase.h"
#include "VarnuIOS/catalog/MobileHybridCatalogDelta.h"
#include "VarnuIOS/catalog/MobileHybridCatalogStore.h"
#include "VarnuIOS/emby/EmbyClient.h"
#include "VarnuIOS/emby/library/EmbyModel.h"
#include "VarnuIOS/emby/library/private/CatalogFailures.h"
#include "VarnuIOS/model/emby/ZeroRerid.h"
#include "VarnuIOS/portal/PortalClient.h"

namespace varnu {

using platform::Data;
using platform::JSON;
using platform::Task;

namespace {

// Age in seconds from which the server's proof of the member's scope is renewed before a summary
// is asked for. At 599 s the old proof still serves, at 600 s it does not.
constexpr double scopeProofInterval = 600;
// Counted from the moment this device handles the reply, not from a time the portal sends.
constexpr double summaryTokenLifetime = 270;
// Number of changed entries asked for in one request.
constexpr std::size_t summaryPageSize = 100;

}  // namespace

// Ties the catalog state to one server, user and access token: a change in any of the three gives
// another identity, even for the same user. Runs compare it after each wait to notice that their
// answer has become foreign. The digest also keeps the token itself out of the identity text.
std::string EmbyModel::catalogIdentity(const EmbySession& forSession) {
    return platform::SHA256::hexDigest(forSession.serverURL + "|" + forSession.userID + "|" + forSession.accessToken);
}

// --- Refresh gate ---------------------------------------------------------------------------------

Task<void> EmbyModel::refreshCatalogSummary(bool force) {
    auto self = shared_from_this();
    (void)co_await refreshCatalogSummary(activeSession(), force, false);
}

// True does not mean that something was fetched: it is also the answer when the gate is closed or
// a wait has not run out. False covers a missing session or snapshot and a withdrawn catalog. A
// caller that needs a token must therefore look at summaryToken itself, as runDirectoryInstall
// does.
Task<bool> EmbyModel::refreshCatalogSummary(std::optional<EmbySession> forSession, bool force, bool eager) {
    auto self = shared_from_this();
    if (activeSession() != forSession) co_return false;
    if (!hybridCatalog.snapshot || !forSession) co_return false;
    // A second caller joins the run under way and gets its answer, whatever its own force and
    // eager say. Two runs would otherwise apply their deltas over each other.
    if (hybridCatalog.summaryRefresh) co_return co_await catalog_failures::valueOrFalse(*hybridCatalog.summaryRefresh);

    if (!force) {
        if (!mobileRefresh.gateOpen()) co_return true;
        const platform::Date current = now();
        const auto& checkpoint = hybridCatalog.summaryCheckpoint;
        // The longest back-off is 1,800 s: a retry further ahead is a clock set back since.
        if (checkpoint.retryAt && platform::wallWaitHolds(*checkpoint.retryAt, current, 1800)) co_return true;
        if (checkpoint.checkedAt) {
            const double elapsed = current.timeIntervalSince(*checkpoint.checkedAt);
            // A portal that reported an update in progress is asked again after 30 s; otherwise an
            // eager caller waits 60 s and others 300 s. A check 40 s ago is thus repeated while
            // updating but not for an eager call. A negative elapsed time, from a clock set back,
            // does not hold.
            const double interval = checkpoint.updating ? 30 : (eager ? 60 : 300);
            if (elapsed >= 0 && elapsed < interval) co_return true;
        }
    }

    const platform::UUID run;
    hybridCatalog.summaryRun = run;
    std::weak_ptr<EmbyModel> weak = weak_from_this();
    const EmbySession session = *forSession;
    auto handle = platform::spawn(*executor_, [weak, session]() -> Task<bool> {
        auto model = weak.lock();
        if (!model) co_return false;
        co_return co_await model->syncCatalogSummary(session);
    });
    // Stored before the wait, so callers arriving during it find the run and join it.
    hybridCatalog.summaryRefresh = handle;
    const bool result = co_await catalog_failures::valueOrFalse(handle);
    // The state may have been reset and another run started during the wait. Only the run whose
    // identifier is still noted may clear the handle.
    if (hybridCatalog.summaryRun == run) hybridCatalog.summaryRefresh.reset();
    co_return result;
}

Task<void> EmbyModel::saveCatalogSyncRecord(std::optional<EmbySession> forSession) {
    auto self = shared_from_this();
    // The record describes the active session's snapshot, so without one, or after a change of
    // session, nothing is written. The caller's later steps go on either way.
    if (activeSession() != forSession || !forSession) co_return;
    if (!hybridCatalog.snapshot) co_return;
    // Both checkpoints are stored beside the summary's version and roots they belong to. The
    // record is built completely before the wait, so changes made while it is being saved do not
    // mix into it.
    MobileHybridCatalogStore::SyncRecord record{hybridCatalog.snapshot->version, hybridCatalog.snapshot->rootIDs,
                                                hybridCatalog.summaryCheckpoint, hybridCatalog.directoryCheckpoint,
                                                hybridCatalog.directorySummaryVersion};
    try {
        co_await catalogStore_->saveSyncRecord(std::move(record), *forSession);
    } catch (...) {
        // The record on disk keeps its previous content.
    }
}

// --- Summary run ----------------------------------------------------------------------------------

Task<void> EmbyModel::removeScopeProofQuietly(EmbySession forSession) {
    try {
        co_await catalogStore_->removeScopeProof(std::move(forSession));
    } catch (...) {
        // No proof to remove, or it could not be removed: either way none is trusted now.
    }
}

void EmbyModel::emptyCatalogLists() {
    setLibraries({});
    setLibraryItemsByID({});
    setItems({});
    setDetailItem(std::nullopt);
    setDetailRelatedItems({});
    setDetailSeasons({});
}

// Drops the stored proof, then the state in memory and the lists on screen. With rejecting set,
// the identity and the time are noted as well. That happens after the reset, so the reset cannot
// take the note away.
Task<void> EmbyModel::withdrawCatalog(EmbySession forSession, std::string identity, bool rejecting) {
    co_await removeScopeProofQuietly(forSession);
    if (rejecting) {
        setDetailItem(std::nullopt);
        setDetailRelatedItems({});
        setDetailSeasons({});
        hybridCatalog.resetForScopeChange();
        hybridCatalog.rejectedIdentity = identity;
        hybridCatalog.rejectedAt = now();
        setLibraries({});
        setLibraryItemsByID({});
        setItems({});
    } else {
        hybridCatalog.resetForScopeChange();
        emptyCatalogLists();
    }
}

// The try block only decides which way the run ends and notes it in road; the withdrawal or the
// completion follows after it, where waiting is allowed again. Every return after refreshing is
// set goes through exit, since a flag left standing would turn away all later runs.
Task<bool> EmbyModel::syncCatalogSummary(EmbySession forSession) {
    auto self = shared_from_this();
    if (activeSession() != forSession) co_return false;
    if (!hybridCatalog.snapshot) co_return false;
    // Without a portal client the held snapshot stays in use, and the checkpoint does not move.
    if (!portalClient_) co_return true;
    if (hybridCatalog.refreshing) co_return true;
    const std::string identity = hybridCatalog.identity;
    hybridCatalog.refreshing = true;
    // The request names this copy's version and the delta is applied to this copy's data. Both
    // must be the same summary, even if the model's snapshot is replaced while the run waits.
    const MobileHybridSnapshot runSnapshot = *hybridCatalog.snapshot;
    const std::shared_ptr<PortalClient> portal = portalClient_;

    auto isRunCurrent = [&] {
        return activeSession() == std::optional<EmbySession>(forSession) && hybridCatalog.identity == identity;
    };
    // Every exit leaves `refreshing` to the reset when the identity changed meanwhile.
    auto exit = [&](bool answer) {
        if (hybridCatalog.identity == identity) hybridCatalog.refreshing = false;
        return answer;
    };

    std::exception_ptr failure;
    int road = 0;  // 1: withdraw (scope), 2: withdraw (rejecting), 3: completed
    bool portalRefused = false;
    try {
        // The scope is proved before the portal is asked, so a member who lost access to the roots
        // is stopped without a summary request. An installation that verified the scope moves the
        // same time and spares this step.
        if (now().timeIntervalSince(hybridCatalog.scopeVerifiedAt) >= scopeProofInterval) {
            MobileHybridScope fresh = co_await client_->verifyCatalogScope(forSession);
            // The answer belongs to the session that asked. The test comes before the fields are
            // written, so a late proof cannot land in another member's state.
            if (!isRunCurrent() || platform::isCancelled()) co_return exit(true);
            if (!fresh.covers(runSnapshot.serverKey, runSnapshot.rootIDs)) throw ZeroRerid::authorization(403);
            const platform::Date verified = now();
            hybridCatalog.scope = fresh;
            hybridCatalog.scopeVerifiedAt = verified;
            try {
                co_await catalogStore_->saveScopeProof(fresh, verified, forSession);
            } catch (...) {
                // An unsaved proof costs the next offline start, nothing now.
            }
        }

        Data reply = co_await portal->fetchCatalogSummary(forSession, runSnapshot.version);
        if (!isRunCurrent() || platform::isCancelled()) co_return exit(false);
        // Parsing leaves the raw bytes in place, because applySummaryDelta needs them whole to
        // plan the delta.
        auto parsed = platform::parseJSON(reply);
        if (!parsed) throw platform::CocoaError(platform::CocoaError::propertyListReadCorrupt);
        const JSON& object = *parsed;
        // A key that is missing or not a boolean counts as false. For "available" that leads to a
        // rejection, for "notModified" to a full delta run.
        auto flag = [&](const char* key) {
            auto found = object.find(key);
            return found != object.end() && found->is_boolean() && found->get<bool>();
        };
        if (!object.is_object() || !flag("available")) {
            road = 2;
        } else {
            std::optional<std::string> serverKey;
            std::optional<std::vector<std::string>> rootIDs;
            if (auto found = object.find("serverKey"); found != object.end() && found->is_string())
                serverKey = found->get<std::string>();
            // One element that is not a string leaves the roots unset, and the catalog is
            // withdrawn below. An empty array does pass, and the scope's own test then decides.
            if (auto found = object.find("rootIDs");
                found != object.end() && found->is_array() &&
                std::all_of(found->begin(), found->end(), [](const JSON& v) { return v.is_string(); })) {
                rootIDs = found->get<std::vector<std::string>>();
            }
            // The reply is measured against the scope the member's server proved, not against the
            // portal's word. A reply naming other roots withdraws the catalog before its token or
            // its entries are used.
            if (!serverKey || !rootIDs || !hybridCatalog.scope || !hybridCatalog.scope->covers(*serverKey, *rootIDs)) {
                road = 1;
            } else {
                std::string token;
                if (auto found = object.find("summaryToken"); found != object.end() && found->is_string())
                    token = found->get<std::string>();
                // Stored before the delta is applied, because the page requests read the token
                // from here. A reply without a token stores an empty one, which
                // runDirectoryInstall recognises.
                hybridCatalog.summaryToken = std::move(token);
                hybridCatalog.tokenExpires = now().addingTimeInterval(summaryTokenLifetime);
                hybridCatalog.updating = flag("updating");
                if (flag("notModified")) {
                    road = 3;
                } else {
                    const bool completed = co_await applySummaryDelta(runSnapshot, std::move(reply), *serverKey,
                                                                      forSession, identity);
                    // The session changed or the run was cancelled. Leaving here keeps the
                    // checkpoint where it was, so the next refresh asks again instead of waiting
                    // out an interval for a summary that was not applied.
                    if (!completed) co_return exit(false);
                    road = 3;
                }
            }
        }
    } catch (...) {
        // Waiting is not possible in a catch block, so the exception is carried out of it.
        failure = std::current_exception();
    }

    if (failure) {
        if (!isRunCurrent()) co_return exit(false);
        // Tested before the error is classed: a cancelled request says nothing about the portal,
        // so it starts no back-off and withdraws nothing.
        if (platform::isCancelled() || platform::isCancellation(failure)) co_return exit(true);
        if (catalog_failures::isCatalogRefusal(failure)) {
            // A refusal takes the same way as a reply whose scope does not fit. Whether it came
            // from the portal is kept apart, as only then is the identity also put on hold below.
            road = 1;
            portalRefused = catalog_failures::isPortalRefusal(failure);
        } else {
            const auto& installation = hybridCatalog.installation;
            // An installation shown as under way depends on this summary, so it shows the failure
            // too. A completed or inactive one is left alone.
            if (*installation->active && !*installation->complete) installation->fail(failure);
            hybridCatalog.summaryCheckpoint.recordFailure(now());
            // The token is cleared, so the next installation run asks for a new one. The held
            // snapshot stays on screen, which is why the answer is still true while there is one.
            hybridCatalog.summaryToken.clear();
            co_await saveCatalogSyncRecord(forSession);
            co_return exit(hybridCatalog.snapshot.has_value());
        }
    }

    if (road == 1 || road == 2) {
        co_await withdrawCatalog(forSession, identity, road == 2);
        // The portal refused the member: the stored summary must not come back with the next
        // bootstrap (which would show it until the portal refuses again), so the identity waits
        // out the rejection window and the watch tab reads the server meanwhile.
        if (portalRefused) {
            hybridCatalog.rejectedIdentity = identity;
            hybridCatalog.rejectedAt = now();
        }
        co_return exit(false);
    }

    const platform::Date checked = now();
    hybridCatalog.checkedAt = checked;
    // Failure count and back-off start anew. The updating mark is kept in the checkpoint, where it
    // shortens the next interval to 30 s.
    hybridCatalog.summaryCheckpoint = MobileHybridSyncCheckpoint{checked, hybridCatalog.updating, 0, std::nullopt};
    co_await saveCatalogSyncRecord(forSession);
    // Reached for an unchanged summary as well, which gives the directory its periodic check.
    // Whether a run really starts is decided by the tests in scheduleDirectoryInstall.
    scheduleDirectoryInstall(false);
    co_return exit(!hybridCatalog.usingDirectFallback);
}

Task<bool> EmbyModel::applySummaryDelta(MobileHybridSnapshot runSnapshot, Data reply, std::string serverKey,
                                        EmbySession forSession, std::string identity) {
    MobileHybridCatalogDelta& delta = *catalogDelta_;
    // The plan compares the held summary with the reply and names the entries that changed. Their
    // pages are then accepted under the plan's id, merged, decoded, applied and finally stored;
    // the id ties these steps together.
    const MobileHybridDeltaPlan plan = co_await delta.plan(runSnapshot.data, std::move(reply));
    // Frees this run's copy of the old summary before the pages arrive. The model's snapshot is a
    // separate object and keeps its data.
    runSnapshot.data = Data();
    // Whatever way this stretch ends, the pending merge goes (a successful merge already removed it).
    struct Discard {
        platform::Executor* executor;
        MobileHybridCatalogDelta* delta;
        platform::UUID id;
        // A destructor cannot wait, so the removal runs as a task of its own. It captures the
        // pointer and the id by value, because this object is gone by the time the task runs.
        // Being a destructor, it also covers the early returns and the exceptions below.
        ~Discard() {
            platform::spawn(*executor, [delta = delta, id = id]() -> Task<void> { co_await delta->discard(id); });
        }
    } discard{executor_, &delta, plan.id};

    auto isRunCurrent = [&] {
        return activeSession() == std::optional<EmbySession>(forSession) && hybridCatalog.identity == identity;
    };
    // With 250 changed entries the requests carry 100, 100 and 50 identifiers. With none the loop
    // is skipped and the merge follows directly.
    for (std::size_t offset = 0; offset < plan.changedIDs.size(); offset += summaryPageSize) {
        if (platform::isCancelled()) throw platform::CancellationError();
        const auto end = std::min(plan.changedIDs.size(), offset + summaryPageSize);
        std::vector<std::string> ids(plan.changedIDs.begin() + static_cast<std::ptrdiff_t>(offset),
                                     plan.changedIDs.begin() + static_cast<std::ptrdiff_t>(end));
        Data page = co_await portalClient_->fetchCatalogSummaryPage(hybridCatalog.summaryToken, ids);
        // Asked before the page is accepted, so an answer for a former session does not enter the
        // merge.
        if (!isRunCurrent()) co_return false;
        co_await delta.accept(std::move(page), std::move(ids), plan.id);
    }
    Data merged = co_await delta.merge(plan.id);
    // The marks are copied for the decoding, which runs off the main executor: a toggle or a reading
    // landing meanwhile is newer than the copy, and the decoded lists would take it back.
    MobileHybridSnapshot next = co_await client_->decodeSnapshot(merged, forSession, hybridCatalog.flags);
    // When set, this hook holds the run between decoding and applying. The test of session and
    // cancellation stands after it, so it also covers what changed during the hold.
    if (summaryDecodedHold) co_await summaryDecodedHold();
    if (!isRunCurrent() || platform::isCancelled()) co_return false;
    co_await applyHybridSnapshot(std::move(next), forSession, true);
    // The merged bytes are given away only here, after the decoding has read them. An error while
    // storing reaches the caller's catch block with the new snapshot already in use.
    co_await catalogStore_->saveSummary(std::move(merged), std::move(serverKey), forSession.userID);
    co_return true;
}

// --- Snapshot application -------------------------------------------------------------------------

Task<void> EmbyModel::applyHybridSnapshot(MobileHybridSnapshot snapshot, std::optional<EmbySession> forSession,
                                          bool decodedWithKeptMarks) {
    if (activeSession() != forSession) co_return;
    if (forSession) {
        std::weak_ptr<EmbyModel> weak = weak_from_this();
        // Started as a separate task, so opening the database does not delay the new lists. The
        // identity is copied now, and checkDirectoryPresence compares it later.
        platform::spawn(*executor_, [weak, session = *forSession, identity = hybridCatalog.identity]() -> Task<void> {
            auto model = weak.lock();
            if (!model) co_return;
            co_await model->checkDirectoryPresence(session, identity);
        });
    }
    // Copied before the snapshot is moved into the state, since the moved-from object may no
    // longer be read for its content. The state and the published lists each need their own.
    auto seasons = snapshot.seasons;
    auto libraryList = snapshot.libraries;
    auto lists = snapshot.libraryItems;
    hybridCatalog.snapshot = std::move(snapshot);
    // A snapshot in use ends the direct fallback, which also lets directory installations be
    // scheduled again.
    hybridCatalog.usingDirectFallback = false;
    setLibraries(std::move(libraryList));
    setLibraryItemsByID(std::move(lists));
    if (decodedWithKeptMarks) {
        // The kept marks are the newest known of each work (an older answer never overwrites them),
        // and the decoded lists hold them as they were when copied: what was written since differs.
        // A reading asked before the copy but landing after it is newer than the copy too, so the
        // order of asking cannot tell which marks the copy lacks.
        carryMarksIntoHeldLists([&](const EmbyMediaItem& item) -> const MobileHybridUserFlags* {
            const auto marks = hybridCatalog.flags.find(item.id);
            return marks == hybridCatalog.flags.end() ? nullptr : &marks->second;
        });
    }
    const std::string selected = *selectedLibraryID;
    // The member's library stays selected if the new summary still has it. If not, the first one
    // is chosen, or an empty identifier when there are no libraries.
    const bool kept = std::any_of(libraries->begin(), libraries->end(),
                                  [&](const EmbyLibrary& l) { return l.id == selected; });
    if (!kept) selectedLibraryID = libraries->empty() ? std::string() : libraries->front().id;
    invalidateGridLists();
    // Edited as a copy and assigned once at the end. Records whose keys the snapshot does not
    // mention stay as they were.
    auto records = *knownSeasonRecords;
    for (auto& [key, numbers] : seasons) {
        // An empty list is taken as no information and leaves the earlier record in place.
        if (numbers.empty()) continue;
        std::vector<std::int64_t> kept;
        for (auto number : numbers) {
            // Only numbers from 1 to 1899 are kept: 0, 1, 2, 2021 becomes 1, 2. A list with
            // nothing in that range still replaces the earlier record, with an empty one.
            if (number >= 1 && number <= 1899) kept.push_back(number);
        }
        records[key] = std::move(kept);
    }
    knownSeasonRecords = std::move(records);
    // Comes last, because it fills the items for the selection settled above.
    co_await fillItems(*selectedLibraryID);
}

Task<void> EmbyModel::checkDirectoryPresence(EmbySession forSession, std::string identity) {
    auto self = shared_from_this();
    bool installed = false;
    try {
        // Failing to open the database counts as having no directory, so the catch block leads to
        // the same notice as a missing version.
        co_await directoryDatabase_->openConnection(forSession, true);
        const std::optional<std::string> version = co_await directoryDatabase_->version(forSession);
        installed = version.has_value();
    } catch (...) {
        installed = false;
    }
    if (installed) co_return;
    // Opening the database took time, and the member may have changed meanwhile; the notice must
    // not appear in another session.
    if (activeSession() != std::optional<EmbySession>(forSession) || hybridCatalog.identity != identity) co_return;
    if (!hybridCatalog.scope || !hybridCatalog.scope->unrestricted) co_return;
    const auto& installation = hybridCatalog.installation;
    // An installation already under way shows its own progress, which this notice would overwrite.
    if (*installation->active) co_return;
    installation->beginChecking(true);
    // Set after beginChecking, so this text is the phase that remains.
    installation->phase = std::string("等待连接服务器");
}

// --- Personal state -------------------------------------------------------------------------------

std::unordered_map<std::string, MobileHybridUserFlags> EmbyModel::takeCatalogMarks(
    const std::unordered_map<std::string, MobileHybridUserFlags>& marks, std::uint64_t askedAt) {
    std::unordered_map<std::string, MobileHybridUserFlags> taken;
    taken.reserve(marks.size());
    for (const auto& [id, flags] : marks) {
        // A work seen for the first time gets a tick of 0 here, so its first reading is accepted.
        // With tick 8 noted, a reading asked at 7 is passed over, while one asked at 9 is taken
        // and becomes the new tick.
        std::uint64_t& written = hybridCatalog.markTicks[id];
        if (written > askedAt) continue;  // written since this reading asked: the answer is older
        written = askedAt;
        hybridCatalog.flags[id] = flags;
        // Only accepted marks are returned. Passing on the whole reading would put the older
        // answers just refused back into the lists.
        taken.emplace(id, flags);
    }
    return taken;
}

void EmbyModel::carryCatalogMarks(const std::unordered_map<std::string, MobileHybridUserFlags>& marks,
                                  std::uint64_t askedAt) {
    // The kept marks are updated first, and the lists on screen then receive only what was
    // accepted. For other items the lookup gives a null pointer.
    const auto taken = takeCatalogMarks(marks, askedAt);
    carryMarksIntoHeldLists([&](const EmbyMediaItem& item) -> const MobileHybridUserFlags* {
        const auto found = taken.find(item.id);
        return found == taken.end() ? nullptr : &found->second;
    });
}

Task<void> EmbyModel::refreshCatalogUserFlags(std::optional<EmbySession> forSession) {
    auto self = shared_from_this();
    // Read before the first wait, so that stillCurrent can tell a changed identity from the one
    // that asked.
    const std::string identity = hybridCatalog.identity;
    if (activeSession() != forSession || !forSession) co_return;
    if (!hybridCatalog.snapshot) co_return;
    std::optional<std::vector<EmbyMediaItem>> list;
    // Taken before the request goes out: a change the member makes while the answer is on its way
    // is then newer than the reading.
    const std::uint64_t favoritesAsked = askFavorites();
    try {
        std::vector<EmbyMediaItem> fetched = co_await client_->fetchItems(*forSession, std::string(), std::string(),
                                                                          std::string(
                                                                              "Movie,Series,Episode,Video,BoxSet"),
                                                                          true, true, std::nullopt);
        list = std::move(fetched);
    } catch (...) {
        // The favourites stay as they are; the resume history is still refreshed.
    }
    auto stillCurrent = [&] { return activeSession() == forSession && hybridCatalog.identity == identity; };
    if (list && stillCurrent()) takeFavorites(std::move(*list), favoritesAsked);
    // Asked separately from the line above, because a failed favourites request skips that one,
    // and the run must still stop for a former session.
    if (!stillCurrent()) co_return;
    // The summary is the community's and carries no member's marks: the member's favourite and
    // played marks of every film, series and video come from the server, so the catalog's works
    // (and the library filters that read them) show what the member marked.
    std::optional<std::unordered_map<std::string, MobileHybridUserFlags>> marks;
    // The same order as for the favourites: takeCatalogMarks compares this tick with each work's
    // last write, so it must be older than the request.
    const std::uint64_t marksAsked = askCatalogMarks();
    try {
        marks = co_await client_->catalogUserFlags(*forSession, std::nullopt);
    } catch (...) {
        // The works keep the marks they have; the resume history is still refreshed.
    }
    if (!stillCurrent()) co_return;
    if (marks) carryCatalogMarks(*marks, marksAsked);
    co_await refreshResumeHistory();
    hybridCatalog.personalCheckedAt = now();
}

}  // namespace varnu
