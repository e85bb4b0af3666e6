/*
 * Ends one account scope in a single synchronous pass: tasks are cancelled, runs are renewed and
 * the kept results are emptied with no await in between, so other work on the main executor does
 * not meet a half-cleared state.
 */
#include "VarnuIOS/catalog/MobileHybridCatalogState.h"

#include "VarnuIOS/catalog/MobileDirectoryMetrics.h"

namespace varnu {

using platform::Date;

namespace {

template <class Handle>
void cancelAndClear(std::optional<Handle>& task) {
    // The cancel comes first because the reset gives up the handle through which it is sent.
    if (task) task->cancel();
    task.reset();
}

}  // namespace

MobileHybridCatalogState::MobileHybridCatalogState(MobileDirectoryMetrics* metrics) : metrics_(metrics) {}

void MobileHybridCatalogState::resetForScopeChange() {
    // Reset in place: the pointer is const, so whoever shares it goes on seeing the same instance.
    installation->reset();
    (metrics_ ? *metrics_ : MobileDirectoryMetrics::shared()).finish("scope-reset");

    cancelAndClear(summaryRefresh);
    summaryRun = platform::UUID();
    summaryCheckpoint = {};
    directoryCheckpoint = {};
    directorySummaryVersion.clear();
    resumeReady = false;

    cancelAndClear(directoryTask);
    directoryRun = platform::UUID();
    directoryCheckedAt = Date::distantPast();
    directoryRetryAt = Date::distantPast();
    directoryFailures = 0;

    cancelAndClear(detailSupplement);
    cancelAndClear(bootstrap);
    bootstrapRun = platform::UUID();

    identity.clear();
    scope.reset();
    scopeVerifiedAt = Date::distantPast();
    snapshot.reset();
    flags.clear();
    markTicks.clear();

    summaryToken.clear();
    checkedAt = Date::distantPast();
    tokenExpires = Date::distantPast();
    refreshing = false;
    updating = false;
    usingDirectFallback = false;
    personalCheckedAt = Date::distantPast();
}

}  // namespace varnu
