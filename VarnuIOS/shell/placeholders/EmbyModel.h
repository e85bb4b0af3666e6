#pragma once
// Placeholder until the Emby subsystems land: the built-in server's model with only what the app
// shell calls (its error line, the catalog and layout resets, the per-account hooks, the resume
// refresh). Each call is counted so the shell's tests can see it. Main executor only.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Combine/Published.h"
#include "Platform/Concurrency/Task.h"

namespace varnu {

class EmbyModel {
public:
    platform::Published<std::optional<std::string>> errorMessage;
    // What the profile's services page reads: whether an Emby account is signed in, the saved
    // routes as (id, name) and the id of the route in use.
    platform::Published<bool> signedIn{false};
    platform::Published<std::vector<std::pair<std::string, std::string>>> routes;
    platform::Published<std::string> activeRouteID;

    int catalogResets = 0;
    int libraryOrderSyncs = 0;
    int resumeRefreshes = 0;
    std::int64_t libraryOrderOwner = 0;
    std::optional<std::int64_t> accountChangedUID;
    std::optional<std::int64_t> cloudBackupResetUID;

    void resetMobileCatalogState() { ++catalogResets; }
    void loadLibraryOrder(std::int64_t uid) { libraryOrderOwner = uid; }
    void scheduleLibraryOrderSync() { ++libraryOrderSyncs; }
    platform::Task<void> portalAccountChanged(std::int64_t uid) {
        accountChangedUID = uid;
        co_return;
    }
    void resetCloudBackupState(std::int64_t uid) { cloudBackupResetUID = uid; }
    platform::Task<void> refreshResumeHistory() {
        ++resumeRefreshes;
        co_return;
    }
};

}  // namespace varnu
