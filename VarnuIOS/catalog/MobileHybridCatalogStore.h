#pragma once
// MobileHybridCatalogStore: the small files that let the watch catalog start from disk before the
// network answers, under "Varnu/mobile-summary" in Application Support:
//   <sha256hex(serverKey|userID)>.json          the catalog summary as received (excluded from backup)
//   scope-<sha256hex(serverURL|userID|token)>.json  the scope proof: the last verified scope and when
//   checks-<sha256hex(serverURL|userID)>.json   the sync record: both checkpoints and their versions
// The access token enters only a hash, never a file's content, so a new sign-in never finds an
// earlier sign-in's proof. Files are written atomically (0600 in a 0700 folder); a reader sees the
// old file or the new one.
//
// A serial-executor object: its operations never overlap; callers await them.
// One app-wide instance (shared()); tests make their own on a scratch root. The sync flow reads the
// summary and proof files itself by URL.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Concurrency/SerialExecutor.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/Foundation/Data.h"
#include "Platform/Foundation/Date.h"
#include "VarnuIOS/model/catalog/MobileHybridScope.h"
#include "VarnuIOS/model/catalog/MobileHybridSyncCheckpoint.h"
#include "VarnuIOS/model/emby/EmbySession.h"

namespace varnu {

struct MobileHybridSnapshot;

class MobileHybridCatalogStore {
public:
    // The last verified scope of a session ({"scope": {...}, "verifiedAt": seconds since 2001}).
    struct ScopeProof {
        MobileHybridScope scope;
        platform::Date verifiedAt;
        bool operator==(const ScopeProof&) const = default;
        platform::JSON toJSON() const;
        static std::optional<ScopeProof> fromJSON(const platform::JSON& object);
    };

    // The checkpoints of a session's syncs and the summary version and roots they belong to; all
    // five keys required in JSON.
    struct SyncRecord {
        std::string version;
        std::vector<std::string> roots;
        MobileHybridSyncCheckpoint summary;
        MobileHybridSyncCheckpoint directory;
        std::string directorySummaryVersion;
        bool operator==(const SyncRecord&) const = default;
        platform::JSON toJSON() const;
        static std::optional<SyncRecord> fromJSON(const platform::JSON& object);
    };

    static MobileHybridCatalogStore& shared();
    // `root`: the folder; none: Application Support/Varnu/mobile-summary. Creates nothing.
    explicit MobileHybridCatalogStore(std::optional<std::filesystem::path> root = std::nullopt);

    const std::filesystem::path& root() const { return root_; }

    // File names (pure).
    std::filesystem::path fileURL(const std::string& serverKey, const std::string& userID) const;
    std::filesystem::path scopeProofURL(const EmbySession& session) const;
    std::filesystem::path syncRecordURL(const EmbySession& session) const;

    // Each save creates the folder when missing and replaces the file atomically; failures (folder,
    // encoding, write) are thrown and leave the previous file intact.
    platform::Task<void> saveScopeProof(MobileHybridScope scope, platform::Date verifiedAt, EmbySession session);
    // Deletes the session's proof; a missing file fails like any other (CocoaError fileNoSuchFile).
    platform::Task<void> removeScopeProof(EmbySession session);
    // The session's record when it belongs to the snapshot's version and roots (in any order);
    // none for a missing, unreadable or stale file. Never fails. `snapshot` must outlive the call.
    platform::Task<std::optional<SyncRecord>> loadSyncRecord(EmbySession session, const MobileHybridSnapshot& snapshot);
    platform::Task<void> saveSyncRecord(SyncRecord record, EmbySession session);
    // The summary bytes unchanged; the file is then marked excluded from backup (a failure of the
    // mark is ignored).
    platform::Task<void> saveSummary(platform::Data summary, std::string serverKey, std::string userID);

private:
    void write(const std::filesystem::path& file, const platform::Data& bytes) const;

    std::filesystem::path root_;
    platform::SerialExecutor executor_;
};

}  // namespace varnu
