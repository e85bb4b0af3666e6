#pragma once
// MobileHybridCatalogState: all in-memory state of the hybrid catalog (the watch catalog that joins
// the Emby server's items, the portal's catalog summary and the on-device directory) for the
// signed-in Emby account. The Emby model holds one in its plain field `hybridCatalog`, made with the
// model and never replaced. The sync flow drives it: it starts and cancels the tasks kept here,
// stamps the run identifiers (a finishing task publishes nothing when its run is no longer the
// current one), records successes and failures in the two checkpoints, and keeps the verified scope,
// the decoded summary and the member's per-item marks. Main executor only; the tasks kept here run
// elsewhere and hop back to the main executor before they touch it.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "Platform/Concurrency/TaskHandle.h"
#include "Platform/Foundation/Date.h"
#include "Platform/Foundation/UUID.h"
#include "VarnuIOS/catalog/DirectoryInstallationState.h"
#include "VarnuIOS/catalog/MobileHybridSnapshot.h"
#include "VarnuIOS/model/catalog/MobileHybridScope.h"
#include "VarnuIOS/model/catalog/MobileHybridSyncCheckpoint.h"
#include "VarnuIOS/model/catalog/MobileHybridUserFlags.h"

namespace varnu {

class MobileDirectoryMetrics;

class MobileHybridCatalogState {
public:
    // `metrics`: where a scope reset ends the running directory measurement; none: the app's.
    explicit MobileHybridCatalogState(MobileDirectoryMetrics* metrics = nullptr);
    MobileHybridCatalogState(const MobileHybridCatalogState&) = delete;
    MobileHybridCatalogState& operator=(const MobileHybridCatalogState&) = delete;

    MobileHybridSyncCheckpoint summaryCheckpoint;
    MobileHybridSyncCheckpoint directoryCheckpoint;
    std::string directorySummaryVersion;
    std::optional<platform::TaskHandle<bool>> summaryRefresh;
    platform::UUID summaryRun;
    bool resumeReady = false;
    std::optional<platform::TaskHandle<void>> directoryTask;
    platform::UUID directoryRun;
    platform::Date directoryCheckedAt = platform::Date::distantPast();
    platform::Date directoryRetryAt = platform::Date::distantPast();
    std::int64_t directoryFailures = 0;
    std::optional<std::string> selectedPersonalSeasonID;
    std::optional<platform::TaskHandle<void>> detailSupplement;
    const std::shared_ptr<DirectoryInstallationState> installation = std::make_shared<DirectoryInstallationState>();
    std::string identity;
    platform::Date scopeVerifiedAt = platform::Date::distantPast();
    std::optional<MobileHybridScope> scope;
    std::optional<MobileHybridSnapshot> snapshot;
    std::unordered_map<std::string, MobileHybridUserFlags> flags;
    // The age of the marks: a reading of the server's marks takes the next tick as it asks, a toggle
    // takes one as its answer lands, and `markTicks` keeps for an id the tick of what last wrote its
    // marks. An answer asked before a newer writing of a mark lands without taking it back. The
    // tick only grows (a reset keeps it), so no answer of before a reset passes for a newer one.
    std::uint64_t markTick = 0;
    std::unordered_map<std::string, std::uint64_t> markTicks;
    std::optional<platform::TaskHandle<bool>> bootstrap;
    // The run `bootstrap` holds: a bootstrap that ends clears the field only while it still names
    // its own run, so one cut off by a reset never drops the newer one of the same identity.
    platform::UUID bootstrapRun;
    platform::Date checkedAt = platform::Date::distantPast();
    std::string summaryToken;
    platform::Date tokenExpires = platform::Date::distantPast();
    bool refreshing = false;
    bool updating = false;
    bool usingDirectFallback = false;
    platform::Date personalCheckedAt = platform::Date::distantPast();
    std::string rejectedIdentity;
    platform::Date rejectedAt = platform::Date::distantPast();

    // Drops everything of the current scope: the installation progress (same instance, reset), the
    // running directory measurement (finished as "scope-reset"), every task (cancelled), the run
    // identifiers (renewed), checkpoints, identity, scope, summary, marks and token. Keeps
    // `selectedPersonalSeasonID`, `rejectedIdentity`, `rejectedAt` and `markTick`. Never fails.
    void resetForScopeChange();

private:
    MobileDirectoryMetrics* metrics_;
};

}  // namespace varnu
