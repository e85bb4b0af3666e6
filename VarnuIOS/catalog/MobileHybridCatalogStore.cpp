/*
 * Puts scope proofs, sync records and summary bytes into files and reads the sync record back.
 * Each operation first hops onto the store's serial executor and then works without a further
 * await, so within one instance a load cannot fall between the steps of a save. File names come
 * from hashes of the account's texts, which lets the same inputs find the same file again. The
 * saves create the folder themselves, since the constructor leaves the disk alone.
 */
#include "VarnuIOS/catalog/MobileHybridCatalogStore.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "Platform/Foundation/AtomicFile.h"
#include "Platform/Foundation/BackupExclusion.h"
#include "Platform/Foundation/CocoaError.h"
#include "Platform/Foundation/FileLocations.h"
#include "Platform/Foundation/JSONEncoder.h"
#include "Platform/Foundation/SHA256.h"
#include "VarnuIOS/catalog/MobileHybridSnapshot.h"
#include "VarnuIOS/model/catalog/CatalogHashing.h"
#include "VarnuIOS/model/catalog/CatalogJSON.h"

namespace varnu {

namespace fs = std::filesystem;
using platform::Data;
using platform::Date;
using platform::JSON;
using platform::Task;

// --- Records -------------------------------------------------------------------------------

JSON MobileHybridCatalogStore::ScopeProof::toJSON() const {
    return {{"scope", scope.toJSON()}, {"verifiedAt", verifiedAt.timeIntervalSinceReferenceDate()}};
}

// All or nothing: a missing member, a scope that does not decode or a time that is no number gives
// none. Whole and fractional numbers both pass as the time.
std::optional<MobileHybridCatalogStore::ScopeProof> MobileHybridCatalogStore::ScopeProof::fromJSON(const JSON& object) {
    const JSON* scope = jsonObject(object, "scope");
    if (!scope) return std::nullopt;
    auto decoded = MobileHybridScope::fromJSON(*scope);
    auto verifiedAt = object.find("verifiedAt");
    if (!decoded || verifiedAt == object.end() || !verifiedAt->is_number()) return std::nullopt;
    return ScopeProof{std::move(*decoded), Date(verifiedAt->get<double>())};
}

JSON MobileHybridCatalogStore::SyncRecord::toJSON() const {
    return {{"version", version},
            {"roots", roots},
            {"summary", summary.toJSON()},
            {"directory", directory.toJSON()},
            {"directorySummaryVersion", directorySummaryVersion}};
}

std::optional<MobileHybridCatalogStore::SyncRecord> MobileHybridCatalogStore::SyncRecord::fromJSON(const JSON& object) {
    auto version = jsonText(object, "version");
    const JSON* roots = jsonArray(object, "roots");
    const JSON* summary = jsonObject(object, "summary");
    const JSON* directory = jsonObject(object, "directory");
    auto directorySummaryVersion = jsonText(object, "directorySummaryVersion");
    if (!version || !roots || !summary || !directory || !directorySummaryVersion) return std::nullopt;
    SyncRecord record;
    record.version = std::move(*version);
    for (const auto& root : *roots) {
        // One root that is no text rejects the whole record. Skipping it would shorten the list
        // that loadSyncRecord compares with the snapshot's roots.
        if (!root.is_string()) return std::nullopt;
        record.roots.push_back(root.get<std::string>());
    }
    auto summaryCheckpoint = MobileHybridSyncCheckpoint::fromJSON(*summary);
    auto directoryCheckpoint = MobileHybridSyncCheckpoint::fromJSON(*directory);
    if (!summaryCheckpoint || !directoryCheckpoint) return std::nullopt;
    record.summary = *summaryCheckpoint;
    record.directory = *directoryCheckpoint;
    record.directorySummaryVersion = std::move(*directorySummaryVersion);
    return record;
}

// --- Store ---------------------------------------------------------------------------------

MobileHybridCatalogStore& MobileHybridCatalogStore::shared() {
    // Never deleted, so no destructor runs at process exit while an operation may still be using
    // the executor.
    static auto* instance = new MobileHybridCatalogStore();
    return *instance;
}

MobileHybridCatalogStore::MobileHybridCatalogStore(std::optional<fs::path> root)
    : root_(root ? std::move(*root) : platform::FileLocations::applicationSupportDirectory() / "Varnu" / "mobile-summary"),
      executor_("varnu.mobile-summary-store") {}

fs::path MobileHybridCatalogStore::fileURL(const std::string& serverKey, const std::string& userID) const {
    // The separator keeps neighbouring texts apart: "a" with "bc" hashes "a|bc" and "ab" with "c"
    // hashes "ab|c", where plain joining would give "abc" for both.
    return root_ / (platform::SHA256::hexDigest(serverKey + "|" + userID) + ".json");
}

fs::path MobileHybridCatalogStore::scopeProofURL(const EmbySession& session) const {
    return root_ / ("scope-" +
                    platform::SHA256::hexDigest(session.serverURL + "|" + session.userID + "|" + session.accessToken) +
                    ".json");
}

fs::path MobileHybridCatalogStore::syncRecordURL(const EmbySession& session) const {
    // The prefix separates this file from the summary's: fileURL hashes its two texts in the same
    // form, so a server key equal to the server URL would otherwise give both the same name.
    return root_ / ("checks-" + platform::SHA256::hexDigest(session.serverURL + "|" + session.userID) + ".json");
}

void MobileHybridCatalogStore::write(const fs::path& file, const Data& bytes) const { platform::writeFileAtomically(file, bytes); }

Task<void> MobileHybridCatalogStore::saveScopeProof(MobileHybridScope scope, Date verifiedAt, EmbySession session) {
    // The hop may suspend the call, which is why the arguments are taken by value: the coroutine
    // then owns them until the write is done.
    co_await platform::resumeOn(executor_);
    platform::FileLocations::createPrivateDirectory(root_);
    ScopeProof proof{std::move(scope), verifiedAt};
    write(scopeProofURL(session), platform::JSONEncoder().encode(proof.toJSON()));
}

Task<void> MobileHybridCatalogStore::removeScopeProof(EmbySession session) {
    co_await platform::resumeOn(executor_);
    // fs::remove reports a missing file by returning false and other failures by throwing, so the
    // false is turned into an error here.
    if (!fs::remove(scopeProofURL(session))) throw platform::CocoaError(platform::CocoaError::fileNoSuchFile);
}

Task<std::optional<MobileHybridCatalogStore::SyncRecord>> MobileHybridCatalogStore::loadSyncRecord(EmbySession session,
                                                                                                 const MobileHybridSnapshot& snapshot) {
    co_await platform::resumeOn(executor_);
    auto bytes = platform::readFile(syncRecordURL(session));
    if (!bytes) co_return std::nullopt;
    auto parsed = platform::parseJSON(*bytes);
    if (!parsed) co_return std::nullopt;
    auto record = SyncRecord::fromJSON(*parsed);
    // Checkpoints saved for one summary version say nothing about another, so a version mismatch
    // counts as no record.
    if (!record || record->version != snapshot.version) co_return std::nullopt;
    // Copies are sorted, so the returned record keeps its own root order. Repeats still count:
    // "a", "b" matches "b", "a", but "a", "a" does not match "a".
    std::vector<std::string> stored = record->roots;
    std::vector<std::string> current = snapshot.rootIDs;
    std::sort(stored.begin(), stored.end());
    std::sort(current.begin(), current.end());
    if (stored != current) co_return std::nullopt;
    co_return record;
}

Task<void> MobileHybridCatalogStore::saveSyncRecord(SyncRecord record, EmbySession session) {
    co_await platform::resumeOn(executor_);
    platform::FileLocations::createPrivateDirectory(root_);
    write(syncRecordURL(session), platform::JSONEncoder().encode(record.toJSON()));
}

Task<void> MobileHybridCatalogStore::saveSummary(Data summary, std::string serverKey, std::string userID) {
    co_await platform::resumeOn(executor_);
    const fs::path file = fileURL(serverKey, userID);
    platform::FileLocations::createPrivateDirectory(root_);
    write(file, summary);
    try {
        // Marked after the write, because a save puts a new file in place and a mark set on the
        // previous one would not cover it.
        platform::setExcludedFromBackup(file);
    } catch (...) {
        // The summary is saved; the mark is best effort.
    }
}

}  // namespace varnu
