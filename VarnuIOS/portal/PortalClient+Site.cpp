// The portal's copy of the member's site cookie, which the portal also uses to relay site pages.
// None of these calls ends the member's session on a 401: they are background synchronisation.
#include <nlohmann/json.hpp>

#include "VarnuIOS/model/portal/PortalJSONReaders.h"
#include "VarnuIOS/model/portal/SiteCookieCloudCopy.h"
#include "VarnuIOS/portal/PortalClient.h"

namespace varnu {

using namespace platform;

namespace {
constexpr PortalRequestFlags siteKeepsSession{true, true, true, false};
}

Task<std::int64_t> PortalClient::backupSiteCookie(std::string cookie) {
    JSON body = {{"cookie", std::move(cookie)}};
    JSON reply = co_await send("/api/portal/site-cookie/backup", "POST", std::move(body), siteKeepsSession);
    co_return jsonInt64(jsonValue(reply, "updatedAtMs"));
}

Task<SiteCookieCloudCopy> PortalClient::fetchSiteCookie() {
    JSON reply = co_await send("/api/portal/site-cookie", "GET", std::nullopt, siteKeepsSession);
    SiteCookieCloudCopy copy;
    copy.hasCookie = jsonNumberFlag(jsonValue(reply, "hasCookie"));
    copy.cookie = jsonString(jsonValue(reply, "cookie"), "");
    copy.updatedAtMs = jsonInt64(jsonValue(reply, "updatedAtMs"));
    co_return copy;
}

Task<std::int64_t> PortalClient::deleteSiteCookie() {
    JSON reply = co_await send("/api/portal/site-cookie", "DELETE", std::nullopt, siteKeepsSession);
    co_return jsonInt64(jsonValue(reply, "updatedAtMs"));
}

}  // namespace varnu
