#pragma once
// SiteCookieSync: keeps the device's site cookie (SiteResourceClient's keychain item and change
// time) and the portal's cloud copy in step. It imports a pasted cookie into both (cloud first),
// clears both, backs the device copy up, and reconciles the two by change time (ms since 1970,
// the newer side wins), checking against the site that the surviving cookie still signs in; a
// cookie the site refuses is removed from both. The cloud copy is reached only through the portal
// client (the portal's origin); the device copy is written only through the site client, on its
// executor, so these writes never interleave with its Set-Cookie merge.
//
// A serial-executor object owned by the site resource model for the life of the process; its
// operations may interleave at their waits on the two clients.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Concurrency/SerialExecutor.h"
#include "Platform/Concurrency/Task.h"
#include "VarnuIOS/model/portal/SiteCookieCloudCopy.h"
#include "VarnuIOS/site/SiteCookieSyncOutcome.h"

namespace varnu {

class PortalClient;
class SiteResourceClient;

class SiteCookieSync {
public:
    static constexpr std::string_view expiredMessage = "VARNU Cookie 已失效，请重新登录";

    SiteCookieSync(std::shared_ptr<SiteResourceClient> siteClient, std::shared_ptr<PortalClient> portalClient);
    SiteCookieSync(const SiteCookieSync&) = delete;
    SiteCookieSync& operator=(const SiteCookieSync&) = delete;

    // Backs `cookie` up on the portal, then stores it on the device with the portal's change time.
    // Throws the portal's failure (nothing stored), the keychain's, or invalidCookie for a text
    // with CR, LF or NUL (refused before anything is sent).
    platform::Task<void> importCookie(std::string cookie);
    // Deletes the cloud copy, then the device copy (stamped with the portal's time). When the
    // portal fails, the device copy goes all the same (stamped now) and the failure is thrown.
    platform::Task<void> clearCookie();
    // Backs the stored cookie up (nothing when none) and restamps it with the portal's time.
    platform::Task<void> backupLocal();
    // Reconciles the two copies; never throws (failures become the outcome's message).
    platform::Task<SiteCookieSyncOutcome> reconcile();
    // Checks `cookie` against the site; never throws. Refused: both copies cleared, outcome
    // (false, true, expiredMessage). Not reachable: (true, changed, the failure's text).
    platform::Task<SiteCookieSyncOutcome> validate(std::string cookie, bool changed,
                                                   std::optional<std::string> message);

    // Whether the cloud copy wins over the device copy (text `local`, time `localUpdatedAt`).
    static bool cloudWins(std::string_view local, std::int64_t localUpdatedAt, const SiteCookieCloudCopy& cloud);

private:
    platform::Task<void> clearBoth();

    std::shared_ptr<SiteResourceClient> siteClient_;
    std::shared_ptr<PortalClient> portalClient_;
    platform::SerialExecutor executor_{"varnu.site-cookie-sync"};
};

}  // namespace varnu
