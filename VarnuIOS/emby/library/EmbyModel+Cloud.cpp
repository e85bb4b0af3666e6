// The Emby model's cloud backup: the reaction to a portal sign-in (with the automatic restore,
// once per member and process), the manual restore and overwrite, the upload, the per-member
// markers, and the recovery of a working session from a backup.
#include <algorithm>
#include <unordered_set>

#include "Platform/Concurrency/CancellationError.h"
#include "Platform/Concurrency/Sleep.h"
#include "Platform/Concurrency/TaskGroup.h"
#include "Platform/Foundation/Text.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Platform/Network/URLError.h"
#include "VarnuIOS/emby/EmbyClient.h"
#include "VarnuIOS/emby/EmbyServerAddress.h"
#include "VarnuIOS/emby/library/EmbyCloudRouteRecovery.h"
#include "VarnuIOS/emby/library/EmbyModel.h"
#include "VarnuIOS/emby/library/EmbyModelExtensions.h"
#include "VarnuIOS/model/emby/ZeroRerid.h"
#include "VarnuIOS/portal/PortalClient.h"

namespace varnu {

using platform::Task;

namespace {

constexpr int userAuthenticationRequired = -1013;

}  // namespace

// --- Recovery helpers --------------------------------------------------------------------------

std::vector<std::string> EmbyCloudRouteRecovery::uniqueServerURLs(const std::vector<std::string>& urls,
                                                                  const EmbyPartnerDomains& domains) {
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    for (const auto& url : urls) {
        try {
            std::string normalized = normalizeEmbyServerURL(url, domains);
            if (seen.insert(normalized).second) out.push_back(std::move(normalized));
        } catch (...) {
        }
    }
    return out;
}

Task<EmbyCloudRouteRecovery::Attempt> EmbyCloudRouteRecovery::attempt(std::string url, Operation operation) {
    Attempt result;
    try {
        result.value = co_await operation(url);
    } catch (const platform::URLError& error) {
        result.rejected = static_cast<int>(error.code()) == userAuthenticationRequired;
    } catch (const ZeroRerid& error) {
        result.rejected = error.kind() == ZeroRerid::Kind::authorization &&
                          (error.statusCode() == 401 || error.statusCode() == 403);
    } catch (...) {
        result.rejected = false;
    }
    co_return result;
}

Task<EmbySession> EmbyCloudRouteRecovery::firstSuccess(std::vector<std::string> urls, Operation operation) {
    std::optional<EmbySession> found;
    bool allRejected = true;
    co_await platform::withTaskGroup<Attempt>(3, [&](platform::TaskGroup<Attempt>& group) -> Task<void> {
        for (const auto& url : urls) {
            group.addTask([url, operation]() -> Task<Attempt> { co_return co_await attempt(url, operation); });
        }
        while (auto finished = co_await group.next()) {
            if (platform::isCancelled()) throw platform::CancellationError();
            if (finished->value) {
                found = finished->value;
                group.cancelAll();
                co_return;
            }
            allRejected = allRejected && finished->rejected;
        }
    });
    if (platform::isCancelled()) throw platform::CancellationError();
    if (found) co_return *found;
    throw EmbyCloudRouteFailure(allRejected ? EmbyCloudRouteFailure::Kind::credentialsRejected
                                            : EmbyCloudRouteFailure::Kind::unavailable);
}

Task<EmbySession> EmbyModel::recoverCloudSession(PortalEmbyCloudConfig config) {
    auto self = shared_from_this();
    std::vector<std::string> addresses{config.serverURL};
    for (const auto& route : config.routes) addresses.push_back(route.url);
    const auto candidates = EmbyCloudRouteRecovery::uniqueServerURLs(addresses, partnerDomains());
    if (candidates.empty()) throw EmbyCloudRouteFailure(EmbyCloudRouteFailure::Kind::noRoutes);
    const std::string deviceID = *session ? (*session)->deviceID : std::string("varnu-ios-cloud");
    auto client = client_;
    const bool hasPassword = !config.password.empty();
    if (!config.accessToken.empty() && !config.userID.empty()) {
        EmbySession base{"", config.accessToken, config.userID,
                         config.userName.empty() ? config.username : config.userName, deviceID};
        EmbyCloudRouteRecovery::Operation byToken = [client, base](std::string url) -> Task<EmbySession> {
            EmbySession trial = base;
            trial.serverURL = std::move(url);
            (void)co_await client->verifyCatalogScope(trial);
            co_return trial;
        };
        std::optional<EmbyCloudRouteFailure> tokenFailure;
        try {
            EmbySession recovered = co_await EmbyCloudRouteRecovery::firstSuccess(candidates, byToken);
            co_return recovered;
        } catch (const EmbyCloudRouteFailure& failure) {
            tokenFailure = failure;
        }
        if (!hasPassword) throw *tokenFailure;
    } else if (!hasPassword) {
        throw EmbyCloudRouteFailure(EmbyCloudRouteFailure::Kind::noCredentials);
    }
    const std::string username = config.username, password = config.password;
    EmbyCloudRouteRecovery::Operation byPassword = [client, username, password](std::string url) -> Task<EmbySession> {
        co_return co_await client->authenticate(std::move(url), username, password);
    };
    EmbySession recovered = co_await EmbyCloudRouteRecovery::firstSuccess(candidates, byPassword);
    co_return recovered;
}

// --- Markers ------------------------------------------------------------------------------------

std::string EmbyModel::cloudUpdatedKey(std::int64_t uid) { return "varnu.emby.cloud.updated." + std::to_string(uid); }

void EmbyModel::suppressAutomaticCloudRestore() {
    std::int64_t uid = portalUID >= 1 ? portalUID : defaults_->integerForKey(cloudOwnerKey);
    if (uid < 1) return;
    defaults_->setInteger(cloudSuppressedKey, uid);
}

void EmbyModel::applyStoredCloudMarker(std::int64_t uid) {
    const std::int64_t updated = defaults_->integerForKey(cloudUpdatedKey(uid));
    if (updated < 1) return;
    cloudBackupAvailable = true;
    cloudBackupUpdatedAtMilliseconds = updated;
}

void EmbyModel::forgetCloudOwner(std::int64_t owner) {
    clearAccount();
    defaults_->removeObject(cloudUpdatedKey(owner));
    automaticCloudRestoreAttemptedUID = 0;
    cloudBackupAvailable = false;
    cloudBackupUpdatedAtMilliseconds = 0;
}

void EmbyModel::resetCloudBackupState(std::int64_t uid) {
    if (uid < 1) return;
    const std::int64_t owner = defaults_->integerForKey(cloudOwnerKey);
    if (owner >= 1 && owner != uid) {
        if (sessionRestoreTask) sessionRestoreTask->cancel();
        sessionRestoreTask.reset();
        forgetCloudOwner(owner);
    }
    defaults_->setInteger(cloudOwnerKey, uid);
}

// --- Flows ----------------------------------------------------------------------------------------

Task<void> EmbyModel::applyRestore(EmbySession restored, PortalEmbyCloudConfig config, PortalEmbyCloudSnapshot snapshot,
                                   std::string notice) {
    extensions_->clearLocalPlaybackCache(*this);
    try {
        applyRestoredConfiguration(restored, config.routes);
    } catch (...) {
        errorMessage = platform::localizedDescription(std::current_exception());
        cloudBackupLoading = false;
        co_return;
    }
    defaults_->setInteger(cloudUpdatedKey(portalUID), snapshot.updatedAtMilliseconds);
    co_await reloadLibrariesWithFailover();
    noticeMessage = std::move(notice);
    cloudBackupLoading = false;
}

bool EmbyModel::publishSnapshot(std::int64_t uid, const PortalEmbyCloudSnapshot& snapshot) {
    if (portalUID != uid || platform::isCancelled()) {
        cloudBackupLoading = false;
        return false;
    }
    cloudBackupAvailable = snapshot.holdsBackup();
    cloudBackupUpdatedAtMilliseconds = snapshot.updatedAtMilliseconds;
    return true;
}

Task<void> EmbyModel::recoverAndApply(std::int64_t uid, PortalEmbyCloudSnapshot snapshot, std::string notice,
                                      bool automatic) {
    std::optional<EmbySession> recovered;
    std::exception_ptr failure;
    try {
        recovered = co_await recoverCloudSession(*snapshot.config);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // An automatic restore whose addresses were only unreachable may run again later.
        try {
            std::rethrow_exception(failure);
        } catch (const EmbyCloudRouteFailure& routeFailure) {
            if (automatic && routeFailure.kind() == EmbyCloudRouteFailure::Kind::unavailable)
                automaticCloudRestoreAttemptedUID = 0;
        } catch (...) {
        }
        showFailure(failure);
        cloudBackupLoading = false;
        co_return;
    }
    if (portalUID != uid || platform::isCancelled()) {
        cloudBackupLoading = false;
        co_return;
    }
    co_await applyRestore(*recovered, *snapshot.config, snapshot, std::move(notice));
}

Task<void> EmbyModel::portalAccountChanged(std::int64_t uid) {
    auto self = shared_from_this();
    if (uid < 1 || !portalClient_) co_return;
    resetCloudBackupState(uid);
    if (sessionRestoreTask) {
        auto restore = *sessionRestoreTask;
        try {
            co_await restore.value();
        } catch (...) {
        }
    }
    portalUID = uid;
    loadLibraryOrder(uid);
    scheduleLibraryOrderSync();
    const std::int64_t owner = defaults_->integerForKey(cloudOwnerKey);
    if (owner >= 1 && owner != uid) forgetCloudOwner(owner);
    defaults_->setInteger(cloudOwnerKey, uid);
    if (*session) {
        std::weak_ptr<EmbyModel> weak = weak_from_this();
        platform::spawn(*executor_, [weak]() -> Task<void> {
            if (auto model = weak.lock()) co_await model->refreshResumeHistory();
        });
        applyStoredCloudMarker(uid);
        co_return;
    }
    if (automaticCloudRestoreAttemptedUID == uid || defaults_->integerForKey(cloudSuppressedKey) == uid) co_return;
    automaticCloudRestoreAttemptedUID = uid;
    cloudBackupLoading = true;
    std::optional<PortalEmbyCloudSnapshot> snapshot;
    for (int fetch = 1; fetch <= 3 && !snapshot; ++fetch) {
        try {
            snapshot = co_await fetchEmbyCloudSnapshot(*portalClient_, partnerDomains());
        } catch (...) {
        }
        if (snapshot || fetch == 3) break;
        try {
            co_await platform::sleepFor(*clock_, std::chrono::milliseconds(1500));
        } catch (...) {
        }
    }
    if (!snapshot) {
        automaticCloudRestoreAttemptedUID = 0;
        cloudBackupLoading = false;
        co_return;
    }
    if (!publishSnapshot(uid, *snapshot)) co_return;
    if (!snapshot->config) {
        cloudBackupLoading = false;
        co_return;
    }
    co_await recoverAndApply(uid, *snapshot, "已从 Varnu 云端恢复 Emby 配置", true);
}

Task<void> EmbyModel::restoreCloudBackup() {
    if (restoringCloud_) co_return;
    auto self = shared_from_this();
    const PressOnItsWay restoring(restoringCloud_);
    if (portalUID < 1 || !portalClient_) {
        errorMessage = std::string("请先登录 Varnu UID");
        co_return;
    }
    const std::int64_t uid = portalUID;
    cloudBackupLoading = true;
    std::optional<PortalEmbyCloudSnapshot> snapshot;
    std::exception_ptr failure;
    try {
        snapshot = co_await fetchEmbyCloudSnapshot(*portalClient_, partnerDomains());
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        showFailure(failure);
        cloudBackupLoading = false;
        co_return;
    }
    if (!publishSnapshot(uid, *snapshot)) co_return;
    if (!snapshot->config) {
        errorMessage = std::string("当前没有 Emby 云端备份");
        cloudBackupLoading = false;
        co_return;
    }
    co_await recoverAndApply(uid, *snapshot, "已下载并恢复 Emby 云端备份", false);
}

Task<void> EmbyModel::overwriteCloudBackup() {
    if (overwritingCloud_) co_return;
    auto self = shared_from_this();
    const PressOnItsWay overwriting(overwritingCloud_);
    if (portalUID < 1) {
        errorMessage = std::string("请先登录 Varnu UID");
        co_return;
    }
    if (!*session) {
        errorMessage = std::string("请先连接 Emby");
        co_return;
    }
    const bool stored = co_await uploadCloudBackup(portalUID, *passwordInput);
    if (stored) noticeMessage = std::string("Emby 配置已覆盖到云端");
    else errorMessage = std::string("Emby 配置覆盖云端失败，请稍后重试");
}

Task<bool> EmbyModel::uploadCloudBackup(std::int64_t uid, std::string password) {
    auto self = shared_from_this();
    if (uid < 1 || !portalClient_ || !*session) co_return false;
    const EmbySession taken = **session;
    cloudBackupLoading = true;
    std::vector<EmbyRoute> uploaded;
    for (const auto& route : *routes) {
        try {
            (void)client_->normalizeEmbyServerURL(route.url);
            uploaded.push_back(route);
        } catch (...) {
        }
    }
    if (taken.accessToken.empty() || taken.userID.empty()) {
        cloudBackupLoading = false;
        co_return false;
    }
    const std::string uploadName = !usernameInput->empty() ? *usernameInput : taken.userName;
    std::optional<PortalEmbyCloudSnapshot> current;
    try {
        current = co_await fetchEmbyCloudSnapshot(*portalClient_, partnerDomains());
    } catch (...) {
    }
    if (portalUID != uid || *session != std::optional<EmbySession>(taken) || platform::isCancelled()) {
        cloudBackupLoading = false;
        co_return false;
    }
    std::string sent = password;
    if (sent.empty() && current && current->config) {
        const auto& stored = *current->config;
        const bool sameAddress = stored.serverURL == taken.serverURL ||
                                 std::any_of(stored.routes.begin(), stored.routes.end(),
                                             [&](const EmbyRoute& r) { return r.url == taken.serverURL; });
        if (stored.userID == taken.userID &&
            platform::lowercased(stored.username) == platform::lowercased(uploadName) && sameAddress) {
            sent = stored.password;
        }
    }
    PortalEmbyCloudConfig config{
        1, taken.serverURL, uploadName, sent, taken.accessToken, taken.userID, taken.userName, uploaded};
    std::int64_t updated = 0;
    try {
        updated = co_await backupEmbyConfig(*portalClient_, config);
    } catch (...) {
        updated = 0;
    }
    if (updated < 1) {
        cloudBackupLoading = false;
        co_return false;
    }
    defaults_->setInteger(cloudOwnerKey, uid);
    defaults_->removeObject(cloudSuppressedKey);
    defaults_->setInteger(cloudUpdatedKey(uid), updated);
    cloudBackupAvailable = true;
    cloudBackupUpdatedAtMilliseconds = updated;
    cloudBackupLoading = false;
    co_return true;
}

}  // namespace varnu
