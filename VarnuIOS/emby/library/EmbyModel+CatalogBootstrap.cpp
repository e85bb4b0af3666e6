// The hybrid catalog's bootstrap: the scope proven with the member's own Emby account (or a stored
// proof when offline), the directory of that scope opened, and the newest stored summary or the
// shipped seed applied, with the sync checkpoints restored.
#include <nlohmann/json.hpp>

#include <iterator>
#include "Platform/Foundation/AtomicFile.h"

#include "Platform/Concurrency/Blocking.h"
#include "Platform/Concurrency/CancellationError.h"
#include "Platform/Concurrency/TaskHandle.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/JSON.h"
#include "Platform/Foundation/JSONEncoder.h"
#include "Platform/Foundation/WallElapsed.h"
#include "Platform/Network/URLError.h"
#include "VarnuIOS/catalog/MobileDirectoryDatabase.h"
#include "VarnuIOS/catalog/MobileHybridCatalogStore.h"
#include "VarnuIOS/emby/EmbyClient.h"
#include "VarnuIOS/emby/library/EmbyModel.h"
#include "VarnuIOS/emby/library/private/CatalogFailures.h"

namespace varnu {

using platform::Data;
using platform::JSON;
using platform::Task;

namespace {

// All three windows are in seconds. This one counts from the start of a bootstrap, since the
// rejection is stamped before the run and lifted when the run succeeds. With a failure begun at
// second 0, a call for the same identity at second 599 gets false at once and one at second 600
// passes this check.
constexpr double rejectionWindow = 600;
// Seven days: 7 × 86,400 = 604,800.
constexpr double scopeProofLifetime = 604'800;
constexpr double freshScope = 60;

// The failures that let a start without network trust its stored scope proof.
bool allowsOfflineProof(const std::exception_ptr& error) {
    try {
        // Rethrowing is the way to learn the type behind an exception_ptr. A timeout counts as
        // being offline; a URLError with a code outside this list, or a failure of another type,
        // does not.
        std::rethrow_exception(error);
    } catch (const platform::URLError& e) {
        const int code = static_cast<int>(e.code());
        return code == platform::URLError::notConnectedToInternet || code == platform::URLError::timedOut ||
               code == platform::URLError::cannotConnectToHost || code == platform::URLError::networkConnectionLost ||
               code == -1006 /* DNS lookup failed */ || code == platform::URLError::cannotFindHost;
    } catch (...) {
        return false;
    }
}

}  // namespace

// Tells whether the hybrid catalog can serve this session. Callers with the same identity share
// one run, and a run that ends in false is not repeated until its rejection has aged out. The
// checks below up to the spawn do not suspend unless they return, so two callers on the executor
// cannot both start a run.
Task<bool> EmbyModel::bootstrapHybridCatalog(std::optional<EmbySession> forSession) {
    auto self = shared_from_this();
    if (activeSession() != forSession || !forSession) co_return false;
    const EmbySession session = *forSession;
    const std::string identity = catalogIdentity(session);
    auto& state = hybridCatalog;
    // Must come before the rejection check: a run stamps its own identity as rejected when it
    // starts, so a second caller would otherwise be turned away while the first run is still
    // working.
    if (state.identity == identity && state.bootstrap)
        co_return co_await catalog_failures::valueOrFalse(*state.bootstrap);
    if (state.rejectedIdentity == identity && platform::wallSecondsElapsed(state.rejectedAt, now()) < rejectionWindow)
        co_return false;
    if (state.identity == identity && state.snapshot) co_return !state.usingDirectFallback;

    state.resetForScopeChange();
    state.identity = identity;
    // Rejected until proven otherwise: each way out of the run that returns false leaves this mark
    // standing, and the two successful ends clear it.
    state.rejectedIdentity = identity;
    state.rejectedAt = now();
    // The model keeps the task's handle, so a strong pointer inside the task would make model and
    // task hold each other.
    std::weak_ptr<EmbyModel> weak = weak_from_this();
    auto handle = platform::spawn(*executor_, [weak, session, identity]() -> Task<bool> {
        auto model = weak.lock();
        if (!model) co_return false;
        co_return co_await model->runCatalogBootstrap(session, identity);
    });
    // Names this run. If the scope changes during the wait, another call may store a newer handle;
    // comparing the mark afterwards keeps this caller from clearing a handle that is not its own.
    const platform::UUID run;
    state.bootstrap = handle;
    state.bootstrapRun = run;
    const bool result = co_await catalog_failures::valueOrFalse(handle);
    if (hybridCatalog.bootstrapRun == run) hybridCatalog.bootstrap.reset();
    // Reached by the caller that started the run, not by those that joined it, so the follow-up
    // work starts once per run. The summary comes before the member's flags, and the model is
    // locked anew for each so that it may go away between them.
    if (result) {
        platform::spawn(*executor_, [weak, session]() -> Task<void> {
            if (auto model = weak.lock()) (void)co_await model->refreshCatalogSummary(session, false, true);
            if (auto model = weak.lock()) co_await model->refreshCatalogUserFlags(session);
        });
    }
    co_return result;
}

// Builds the catalog state step by step, and each false leaves the rejection of the caller in
// place. The arguments are taken by value because they must outlive the suspensions.
Task<bool> EmbyModel::runCatalogBootstrap(EmbySession forSession, std::string identity) {
    auto self = shared_from_this();
    // Each co_await lets the member sign out, switch account or start another bootstrap. This is
    // asked again after such waits, so that results of the old session are not carried on into the
    // new one.
    auto guardHolds = [&] {
        return activeSession() == std::optional<EmbySession>(forSession) && !platform::isCancelled() &&
               hybridCatalog.identity == identity;
    };

    // 1. The scope, proven now or by a recent proof when the server cannot be reached.
    std::optional<MobileHybridScope> scope;
    std::exception_ptr failure;
    // C++ forbids co_await inside a catch handler, so the failure is carried out of it and judged
    // below, where the proof can be read or removed.
    try {
        scope = co_await client_->verifyCatalogScope(forSession);
    } catch (...) {
        failure = std::current_exception();
    }
    if (scope) {
        const platform::Date verified = now();
        hybridCatalog.scopeVerifiedAt = verified;
        // The proof serves later starts without network; failing to store it does not spoil the
        // present one.
        try {
            co_await catalogStore_->saveScopeProof(*scope, verified, forSession);
        } catch (...) {
        }
    } else if (platform::isCancellation(failure) || platform::isCancelled()) {
        // Tested before the other failures because a cancelled check says nothing about the
        // account: it must neither trust the stored proof nor fall through to the branch that
        // deletes it.
        co_return false;
    } else if (allowsOfflineProof(failure)) {
        const std::string file = catalogStore_->scopeProofURL(forSession).string();
        auto read = [file] { return platform::readFile(file); };
        std::optional<Data> bytes = co_await platform::blocking(std::move(read));
        std::optional<MobileHybridCatalogStore::ScopeProof> proof;
        if (bytes) {
            if (auto parsed = platform::parseJSON(*bytes))
                proof = MobileHybridCatalogStore::ScopeProof::fromJSON(*parsed);
        }
        const platform::Date current = now();
        // A proof dated in the future is refused, as happens when the device clock was set back.
        // One verified six days ago passes, one exactly seven days old does not. A missing or
        // unreadable file leaves the proof empty and fails here too.
        const bool usable = proof && proof->scope.unrestricted && !(current < proof->verifiedAt) &&
                            current.timeIntervalSince(proof->verifiedAt) < scopeProofLifetime;
        if (!usable) co_return false;
        scope = proof->scope;
    } else {
        // With another kind of failure the server was not merely out of reach, so the stored proof
        // goes and a later offline start cannot rest on it.
        co_await removeScopeProofQuietly(forSession);
        co_return false;
    }

    // 2-5. The directory of the scope.
    if (!guardHolds() || !scope->unrestricted) co_return false;
    hybridCatalog.scope = scope;
    // A directory kept under another address of the same server may be taken over.
    std::vector<std::string> otherServerURLs;
    for (const auto& route : *routes) otherServerURLs.push_back(route.url);
    // True when the scope was verified less than 60 seconds ago. The offline branch does not touch
    // that time, so a stored proof does not count as a new verification.
    const bool fresh = now().timeIntervalSince(hybridCatalog.scopeVerifiedAt) < freshScope;
    try {
        const std::string serverKey = scope->serverKey;
        // Copied because the list is moved into the call, while the scope is needed whole for the
        // coverage test and the empty summary below.
        std::vector<std::string> rootIDs = scope->rootIDs;
        co_await directoryDatabase_->open(forSession, serverKey, std::move(rootIDs), true, std::move(otherServerURLs),
                                          fresh);
    } catch (...) {
        co_return false;
    }
    if (!guardHolds()) co_return false;

    // 6-8. The stored summary and the seed, each used only when the scope covers it.
    std::vector<Data> candidates;
    const std::string stored = catalogStore_->fileURL(scope->serverKey, forSession.userID).string();
    auto readStored = [stored] { return platform::readFile(stored); };
    std::optional<Data> storedBytes = co_await platform::blocking(std::move(readStored));
    // The stored summary goes in before the seed, which decides a tie in the choice below.
    if (storedBytes) candidates.push_back(std::move(*storedBytes));
    if (catalogSeedFile_) {
        auto readSeed = [seed = *catalogSeedFile_] { return platform::readFile(seed); };
        std::optional<Data> seedBytes = co_await platform::blocking(std::move(readSeed));
        if (seedBytes) candidates.push_back(std::move(*seedBytes));
    }
    std::optional<MobileHybridSnapshot> chosen;
    for (auto& candidate : candidates) {
        try {
            std::unordered_map<std::string, MobileHybridUserFlags> noFlags;
            // Decoded without the member's flags; those are asked for after the bootstrap has
            // succeeded.
            MobileHybridSnapshot decoded = co_await client_->decodeSnapshot(std::move(candidate), forSession,
                                                                            std::move(noFlags));
            if (!scope->covers(decoded.serverKey, decoded.rootIDs)) continue;
            // Strictly newer wins: with the stored summary and the seed both at 100 the stored one
            // stays, while a seed at 200 replaces it.
            if (!chosen || decoded.updatedAt > chosen->updatedAt) chosen = std::move(decoded);
        } catch (...) {
            // A summary that does not decode is passed over.
        }
    }
    if (!guardHolds()) co_return false;

    if (chosen) {
        co_await applyHybridSnapshot(*chosen, forSession);
        std::optional<MobileHybridCatalogStore::SyncRecord> record;
        try {
            record = co_await catalogStore_->loadSyncRecord(forSession, *chosen);
        } catch (...) {
        }
        // Applying the snapshot and reading the record both suspended, so session and identity are
        // compared again before the checkpoints are written; checkpoints of one catalog must not
        // land on another.
        if (record && activeSession() == std::optional<EmbySession>(forSession) && hybridCatalog.identity == identity) {
            hybridCatalog.summaryCheckpoint = record->summary;
            hybridCatalog.directoryCheckpoint = record->directory;
            hybridCatalog.directorySummaryVersion = record->directorySummaryVersion;
            // A record without a check time counts as checked in the distant past, so the summary
            // looks overdue instead of recent.
            hybridCatalog.checkedAt = record->summary.checkedAt.value_or(platform::Date::distantPast());
            hybridCatalog.updating = record->summary.updating;
        }
        // Lifts the rejection stamped at the start; otherwise the next call would be refused
        // although a snapshot is loaded.
        hybridCatalog.rejectedIdentity.clear();
        co_return true;
    }

    // 10. Nothing stored: an empty summary, filled by a forced refresh.
    if (!portalClient_) co_return false;
    MobileHybridSnapshot empty;
    try {
        // The empty summary goes through the same encoder and decoder path as a real one, so it is
        // built by the same rules rather than by hand.
        const JSON document = {{"schemaVersion", 1},      {"serverKey", scope->serverKey}, {"version", ""},
                               {"updatedAt", 0},          {"rootIDs", scope->rootIDs},     {"libraries", JSON::array()},
                               {"entries", JSON::array()}};
        Data encoded = platform::JSONEncoder().encode(document);
        std::unordered_map<std::string, MobileHybridUserFlags> noFlags;
        empty = co_await client_->decodeSnapshot(std::move(encoded), forSession, std::move(noFlags));
    } catch (...) {
        co_return false;
    }
    hybridCatalog.snapshot = std::move(empty);
    const bool refreshed = co_await refreshCatalogSummary(forSession, true, false);
    // A refresh that succeeds but brings no library items still counts as a failed bootstrap and
    // leaves the rejection standing.
    if (refreshed && hybridCatalog.snapshot && !hybridCatalog.snapshot->libraryItems.empty()) {
        hybridCatalog.rejectedIdentity.clear();
        co_return true;
    }
    co_return false;
}

}  // namespace varnu
