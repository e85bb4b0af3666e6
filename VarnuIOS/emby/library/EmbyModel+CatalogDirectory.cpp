// The on-device catalog directory's installation: when a run may start and how it is paused, the
// test a run repeats before each step, the download of the missing work bodies (whole gzip chunks on
// a first installation, one work per request on an installed directory), the activation after the
// member's own Emby server proved the scope, and the outcome of every run.
//
// A run yields to the member: it starts only while the watch tab is idle and the model is not
// loading, and its guard stops it at its next step when the member scrolls or plays. Bodies stored
// before a failure stay, so a later run downloads only what is still missing; the database switches
// versions in one transaction, so a run that stops anywhere leaves the old directory or the new one.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <unordered_set>

#include "Platform/Concurrency/Blocking.h"
#include "Platform/Concurrency/CancellationError.h"
#include "Platform/Concurrency/TaskHandle.h"
#include "Platform/Foundation/CocoaError.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/JSON.h"
#include "Platform/Foundation/WallElapsed.h"
#include "Platform/Network/URLError.h"
#include "VarnuIOS/catalog/MobileDirectoryDatabase.h"
#include "VarnuIOS/catalog/MobileDirectoryManifest.h"
#include "VarnuIOS/catalog/MobileDirectoryMetrics.h"
#include "VarnuIOS/catalog/MobileHybridCatalogStore.h"
#include "VarnuIOS/emby/EmbyClient.h"
#include "VarnuIOS/emby/library/EmbyModel.h"
#include "VarnuIOS/emby/library/EmbyModelExtensions.h"
#include "VarnuIOS/emby/library/private/CatalogFailures.h"
#include "VarnuIOS/model/emby/ZeroRerid.h"
#include "VarnuIOS/portal/PortalClient.h"

namespace varnu {

using platform::JSON;
using platform::Task;

namespace {

// While the summary version is the one the last finished installation used, the directory is not
// looked at again for this many seconds. A new summary version or a forced call skips this wait.
constexpr double installRecheckInterval = 1800;
// Seconds a token must still have left when a run starts. With the 270 s lifetime set in
// syncCatalogSummary, a token received more than 240 s ago is renewed first.
constexpr double tokenMargin = 30;
// Indexed by the number of failures in a row less one: the first failure waits 60 s, the second
// 300 s, the third 900 s, and the fourth and later ones 1,800 s.
constexpr std::array<double, 4> retryDelays{60, 300, 900, 1800};

// One error for every reply that does not match the manifest. It leaves the run through its catch
// block, so finishDirectoryRun handles it like other failures.
[[noreturn]] void corrupt() { throw platform::CocoaError(platform::CocoaError::fileReadCorruptFile); }

// The reply's "version" must be the manifest's.
void checkReplyVersion(const JSON& reply, const std::string& version) {
    // A missing version and one that is not a string both count as a mismatch. The type is tested
    // before the value is read, because get on another JSON type would throw the JSON library's
    // own error instead.
    auto found = reply.find("version");
    if (found == reply.end() || !found->is_string() || found->get<std::string>() != version) corrupt();
}

// Every record must be one of the works asked for, with the size the manifest gives its body.
void checkRecordSizes(const std::vector<MobileDirectoryRecord>& records,
                      const std::unordered_map<std::string, std::int64_t>& sizes) {
    // Sizes are compared in bytes: a body of 5,119 bytes for a work listed with 5,120 rejects the
    // whole reply before anything of it is stored. An empty list passes, so the callers compare
    // the number of records themselves.
    for (const auto& record : records) {
        auto size = sizes.find(record.id);
        if (size == sizes.end() || size->second != static_cast<std::int64_t>(record.body.size())) corrupt();
    }
}

}  // namespace

// --- Scheduling ---------------------------------------------------------------------------------------

void EmbyModel::scheduleDirectoryInstall(bool force) {
    auto& state = hybridCatalog;
    const auto session = activeSession();
    if (!session || !portalClient_) return;
    // These conditions hold for forced calls too; force skips only the two waits further down.
    if (!mobileRefresh.available || mobileRefresh.scrolling || mobileRefresh.playing) return;
    if (!state.resumeReady || *busy || *detailBusy || state.usingDirectFallback) return;
    if (!state.scope || !state.scope->unrestricted) return;
    // One run at a time: the handle stays set until the run finishes or is paused, so a call in
    // between does nothing. finishDirectoryRun makes up for it when a newer summary came in
    // meanwhile.
    if (state.directoryTask || !state.snapshot) return;
    if (!force) {
        const platform::Date current = now();
        const auto& checkpoint = state.directoryCheckpoint;
        // The longest back-off is 1,800 s: a retry further ahead is a clock set back since.
        if (checkpoint.retryAt && platform::wallWaitHolds(*checkpoint.retryAt, current, 1800)) return;
        // A check 1,200 s ago still holds the run back, one 1,800 s ago does not. A negative
        // elapsed time means the clock was set back, and then the wait is ignored rather than
        // stretched.
        if (state.snapshot->version == state.directorySummaryVersion && checkpoint.checkedAt) {
            const double elapsed = current.timeIntervalSince(*checkpoint.checkedAt);
            if (elapsed >= 0 && elapsed < installRecheckInterval) return;
        }
    }
    const platform::UUID run;
    // Set before the task is spawned, because the run's guard compares its own identifier with
    // this field and stops on a difference.
    state.directoryRun = run;
    // The closure holds a weak pointer, so a task still waiting to start does not keep the model
    // alive. The session, identity, snapshot and portal are copied now and stay as they were at
    // scheduling.
    std::weak_ptr<EmbyModel> weak = weak_from_this();
    state.directoryTask = platform::spawn(*executor_,
                                          [weak, run, session = *session, identity = state.identity,
                                           snapshot = *state.snapshot, portal = portalClient_]() -> Task<void> {
                                              auto model = weak.lock();
                                              if (!model) co_return;
                                              co_await model->runDirectoryInstall(run, session, identity, snapshot,
                                                                                  portal);
                                          });
}

void EmbyModel::pauseDirectoryInstall() {
    auto& state = hybridCatalog;
    state.installation->markPaused();
    directoryMetrics_->finish("paused");
    // Cancelling alone takes effect only when the run next looks. Dropping the handle here lets a
    // new run be scheduled at once, even while the old one is still unwinding.
    if (state.directoryTask) {
        state.directoryTask->cancel();
        state.directoryTask.reset();
    }
    // The new identifier disowns the paused run: its guard fails, and finishDirectoryRun sees the
    // difference and records neither a failure nor a back-off for it.
    state.directoryRun = platform::UUID();
}

void EmbyModel::ensureDirectoryRunCurrent(const EmbySession& forSession, const std::string& identity,
                                          const platform::UUID& run, const MobileHybridSnapshot& runSnapshot) const {
    // Called after suspensions as well as before requests, since any of this state can change
    // while the run waits. The summary's version is left out of the test on purpose of continuity:
    // a newer summary with the same roots does not stop a download under way.
    platform::checkCancellation();
    const auto& state = hybridCatalog;
    const bool current = activeSession() == std::optional<EmbySession>(forSession) && state.identity == identity &&
                         state.directoryRun == run && mobileRefresh.gateOpen() && state.scope &&
                         state.scope->unrestricted && state.snapshot && state.snapshot->rootIDs == runSnapshot.rootIDs;
    if (!current) throw platform::CancellationError();
}

// --- The run ----------------------------------------------------------------------------------------

Task<void> EmbyModel::runDirectoryInstall(platform::UUID run, EmbySession forSession, std::string identity,
                                          MobileHybridSnapshot runSnapshot, std::shared_ptr<PortalClient> portal) {
    // Keeps the model alive across every suspension of the run, as the guard and the state
    // reference point into it.
    auto self = shared_from_this();
    auto& state = hybridCatalog;
    auto guard = [&] { ensureDirectoryRunCurrent(forSession, identity, run, runSnapshot); };
    MobileDirectoryDatabase& database = *directoryDatabase_;
    std::exception_ptr failure;
    // Set when the run ends early without an error: no installation happens, but no failure is
    // counted and no back-off starts.
    bool quiet = false;
    try {
        guard();
        if (state.tokenExpires < now().addingTimeInterval(tokenMargin) || state.summaryToken.empty()) {
            // Forced, so neither the summary's interval nor its back-off holds the request up. A
            // false answer means there is no usable summary, and the run ends quietly.
            if (!co_await refreshCatalogSummary(forSession, true, false)) {
                quiet = true;
            } else {
                guard();
                // A refresh answered by a run already in its requests brings no token yet: that run
                // brings it, and the next schedule installs. Not a network failure.
                if (state.summaryToken.empty() && state.refreshing) quiet = true;
            }
        }
        if (!quiet) {
            // A refresh that failed can still answer true while a snapshot is held, with the token
            // cleared. That case ends here as a network failure and so gets a back-off.
            if (state.summaryToken.empty() || !state.snapshot) throw platform::URLError(platform::URLError::timedOut);
            const std::string token = state.summaryToken;
            // Noted before the download. If a newer summary is applied meanwhile, this older
            // version is what gets recorded at the end, and finishDirectoryRun can tell that the
            // directory is behind.
            const std::string summaryVersion = state.snapshot->version;
            const std::optional<std::string> installed = co_await database.version(forSession);
            guard();
            state.installation->beginChecking(!installed.has_value());

            const JSON reply = co_await portal->fetchDirectoryManifest(token);
            const MobileDirectoryManifest manifest = MobileDirectoryManifest::decode(reply);
            std::unordered_set<std::string> known;
            // The current snapshot is read, not the run's copy, because the refresh above may have
            // replaced it since scheduling.
            if (state.snapshot) {
                for (const auto& [itemID, workKey] : state.snapshot->workKeys) known.insert(itemID);
            }
            manifest.validate(runSnapshot.serverKey, known);
            directoryMetrics_->begin(manifest.version, static_cast<std::int64_t>(manifest.works.size()),
                                     manifest.resourceCount);
            // The result is the set of works whose bodies still have to be downloaded. It shrinks
            // as bodies are stored, and it must be empty before activation.
            std::set<std::string> missing = co_await database.hasBlob(forSession, manifest);

            std::unordered_map<std::string, std::string> digests;
            std::unordered_map<std::string, std::int64_t> sizes;
            for (const auto& work : manifest.works) {
                digests[work.id] = work.digest;
                sizes[work.id] = work.bytes;
            }
            const auto total = static_cast<std::int64_t>(manifest.works.size());
            // Counts what is stored, not what this run fetched: with 500 works and 120 missing it
            // starts at 380 of 500, so a resumed run does not begin at zero.
            auto progress = [&] {
                state.installation->updateProgress(total - static_cast<std::int64_t>(missing.size()), total);
            };
            progress();

            if (installed) {
                // A separate list to walk, because each pass erases from the set, and erasing the
                // current element would invalidate the iterator of a loop over it.
                const std::vector<std::string> wanted(missing.begin(), missing.end());  // ascending
                for (const auto& id : wanted) {
                    guard();
                    std::vector<std::string> one(1, id);
                    JSON part = co_await portal->fetchDirectoryPart(token, manifest.version, std::nullopt,
                                                                    std::move(one));
                    guard();
                    checkReplyVersion(part, manifest.version);
                    auto decode = [&part] { return MobileDirectoryManifest::Chunk::decodeParts(part, std::nullopt); };
                    std::vector<MobileDirectoryRecord> records = co_await platform::blocking(std::move(decode));
                    // Releases the parsed reply before the database write, so the JSON and the
                    // decoded bodies are not both held during it. It must come after the decoding,
                    // which reads the reply by reference.
                    part = JSON();
                    if (records.size() != 1 || records.front().id != id) corrupt();
                    checkRecordSizes(records, sizes);
                    guard();
                    co_await database.insertBlobs(std::move(records), forSession, digests);
                    // Erased only after the insert has returned, so the progress and the final
                    // test never count a body that was not stored.
                    missing.erase(id);
                    progress();
                    auto nothing = [] {};
                    co_await platform::blocking(std::move(nothing));  // the main executor's other work first
                }
            } else {
                for (const auto& chunk : manifest.chunks) {
                    // A chunk is skipped only when none of its works is missing. One missing work
                    // out of forty downloads the whole chunk again, as a chunk cannot be asked for
                    // in part.
                    if (std::none_of(chunk.workIDs.begin(), chunk.workIDs.end(),
                                     [&](const std::string& id) { return missing.contains(id); }))
                        continue;
                    guard();
                    JSON part = co_await portal->fetchDirectoryPart(token, manifest.version, chunk.id,
                                                                    std::vector<std::string>());
                    guard();
                    checkReplyVersion(part, manifest.version);
                    auto rawBytes = part.find("rawBytes");
                    if (rawBytes == part.end() || !rawBytes->is_number_integer() ||
                        rawBytes->get<std::int64_t>() != chunk.rawBytes)
                        corrupt();
                    const std::string sha256 = chunk.sha256;
                    auto decode = [&part, sha256] { return MobileDirectoryManifest::Chunk::decodeParts(part, sha256); };
                    std::vector<MobileDirectoryRecord> records = co_await platform::blocking(std::move(decode));
                    part = JSON();
                    // The count catches duplicates that the set comparison below would hide: for
                    // works a and b, the records a, b, b give the same set but three records.
                    if (records.size() != chunk.workIDs.size()) corrupt();
                    std::set<std::string> recordIDs;
                    for (const auto& record : records) recordIDs.insert(record.id);
                    if (recordIDs != std::set<std::string>(chunk.workIDs.begin(), chunk.workIDs.end())) corrupt();
                    checkRecordSizes(records, sizes);
                    guard();
                    co_await database.insertBlobs(std::move(records), forSession, digests);
                    for (const auto& id : recordIDs) missing.erase(id);
                    progress();
                    auto nothing = [] {};
                    co_await platform::blocking(std::move(nothing));
                }
            }
            // On a first installation this catches a work that the manifest lists but that no
            // chunk carries. Without it an incomplete directory could be activated.
            if (!missing.empty()) corrupt();

            // Activation: the member's own server proves the scope before the directory is used.
            guard();
            state.installation->phase = std::string("正在校验权限并启用数据库");
            const MobileHybridScope scope = co_await client_->verifyCatalogScope(forSession);
            guard();
            if (!scope.covers(runSnapshot.serverKey, runSnapshot.rootIDs)) throw ZeroRerid::authorization(403);
            const platform::Date verified = now();
            state.scopeVerifiedAt = verified;
            // The proof is already in hand and the steps below use it from memory, so a failed
            // save does not stop the activation.
            try {
                co_await catalogStore_->saveScopeProof(scope, verified, forSession);
            } catch (...) {
            }
            // Activation is skipped only if the installed version and its stored scope both match.
            // The same version stored for other roots is activated again for the present ones.
            bool active = false;
            const std::optional<std::string> activeVersion = co_await database.version(forSession);
            if (activeVersion == manifest.version) {
                co_await database.openConnection(forSession, true);
                const std::optional<std::string> activeScope = co_await database.storedScope(forSession);
                active = activeScope == MobileDirectoryDatabase::scopeText(runSnapshot.serverKey, runSnapshot.rootIDs);
            }
            if (!active) co_await database.activate(manifest, forSession, runSnapshot.rootIDs);
            guard();

            state.installation->markComplete();
            directoryMetrics_->finish("complete");
            const platform::Date checked = now();
            state.directoryCheckedAt = checked;
            state.directoryFailures = 0;
            state.directoryRetryAt = platform::Date::distantPast();
            // Checkpoint and summary version are set before the save, because
            // saveCatalogSyncRecord writes whatever these fields hold at that moment.
            state.directoryCheckpoint = MobileHybridSyncCheckpoint{checked, false, 0, std::nullopt};
            state.directorySummaryVersion = summaryVersion;
            co_await saveCatalogSyncRecord(forSession);
            // An open, idle detail page reads the new directory.
            if (*detailItem && detailRequestID && mobileRefresh.detailVisible && mobileRefresh.gateOpen() &&
                !*detailBusy) {
                (void)co_await loadDirectoryDetail(**detailItem, detailRequestID);
            }
        }
    } catch (...) {
        // C++ does not allow co_await inside a catch block, so the exception is kept and handled
        // after it.
        failure = std::current_exception();
    }
    co_await finishDirectoryRun(run, forSession, failure);
}

Task<void> EmbyModel::finishDirectoryRun(platform::UUID run, EmbySession forSession, std::exception_ptr failure) {
    auto& state = hybridCatalog;
    auto cleanUp = [&] {
        // A paused run may finish after a newer one has started; the comparison keeps it from
        // dropping the newer run's handle.
        if (state.directoryRun == run) state.directoryTask.reset();
    };
    if (!failure) {
        const bool current = state.directoryRun == run;
        // Must come before the scheduling below, which returns at once while a handle is set.
        cleanUp();
        // A summary that came in while this run downloaded the one before asked for an
        // installation then, which this run's being under way turned away: the directory follows
        // it now rather than at the watch tab's next round.
        if (current && state.snapshot && !state.directorySummaryVersion.empty() &&
            state.snapshot->version != state.directorySummaryVersion)
            scheduleDirectoryInstall(false);
        co_return;
    }
    const bool cancelled = platform::isCancelled();
    directoryMetrics_->finish(cancelled ? "cancelled" : "failed");
    // After a cancellation, a change of session or a replaced run, the state belongs to someone
    // else or to nobody. Only the run's own handle is dealt with, and no back-off is recorded.
    if (cancelled || activeSession() != std::optional<EmbySession>(forSession) || state.directoryRun != run) {
        cleanUp();
        co_return;
    }
    state.installation->fail(failure);
    const platform::Date current = now();
    state.directoryCheckpoint.recordFailure(current);
    state.directoryFailures += 1;
    // The clamp keeps the index within the table: one failure gives index 0, and nine failures
    // give index 3.
    const auto index = static_cast<std::size_t>(std::clamp<std::int64_t>(state.directoryFailures, 1, 4) - 1);
    state.directoryRetryAt = current.addingTimeInterval(retryDelays[index]);

    const auto status = catalog_failures::portalStatus(failure);
    // The portal refuses the member: the catalog is taken off the screen, and the direct fallback
    // keeps scheduleDirectoryInstall from starting again until a snapshot is applied.
    if (status == 401 || status == 403) {
        state.scope.reset();
        state.snapshot.reset();
        state.usingDirectFallback = true;
        co_await removeScopeProofQuietly(forSession);
        setLibraries({});
        setLibraryItemsByID({});
        setItems({});
        setDetailItem(std::nullopt);
        setDetailSeasons({});
    } else if (status == 410) {
        // Only the token and the time of the last summary check are dropped, so the check interval
        // no longer delays the next summary request. The snapshot and the bodies already stored
        // stay.
        state.summaryToken.clear();
        state.tokenExpires = platform::Date::distantPast();
        state.summaryCheckpoint.checkedAt.reset();
    } else if (catalog_failures::isEmbyRefusal(failure)) {
        co_await removeScopeProofQuietly(forSession);
        hybridCatalog.resetForScopeChange();
        emptyCatalogLists();
    }
    // Writes the back-off to disk so it outlasts a restart. After the 401 or 403 branch it returns
    // without writing, as no snapshot is left.
    co_await saveCatalogSyncRecord(forSession);
    cleanUp();
}

}  // namespace varnu
