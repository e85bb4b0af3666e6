#pragma once
// The Emby configuration as the portal keeps it for a member (server address, routes, login name,
// password, token, user id and name), the portal calls that read and write it, and the portal
// calls of the member's library layout. The backup carries the Emby password and access token, so
// these calls refuse to run unless the portal client's base URL is https: the request goes to the
// portal's own origin (its path resolved against the base URL) or nowhere (PortalError
// invalidResponse, nothing sent).
//
// The calls go through PortalClient::request and run wherever it runs; the records are plain
// values.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Concurrency/Task.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/JSON.h"
#include "VarnuIOS/model/emby/EmbyRoute.h"

namespace varnu {

class PortalClient;
struct EmbyPartnerDomains;

struct PortalEmbyCloudConfig {
    std::int64_t schemaVersion = 1;
    std::string serverURL;  // normalised by the community's address policy
    std::string username;   // never empty in a parsed record
    std::string password;
    std::string accessToken;
    std::string userID;
    std::string userName;
    std::vector<EmbyRoute> routes;

    bool operator==(const PortalEmbyCloudConfig&) const = default;

    // The "config" member of a snapshot reply: schema 1 only, a server address the policy of
    // `domains` accepts, a login name, at most the first 100 route entries (refused and repeated
    // addresses skipped), the server address put first as "主线路" when no route has it. None
    // when a rule is broken.
    static std::optional<PortalEmbyCloudConfig> parse(const platform::JSON& value, const EmbyPartnerDomains& domains);
    // The "config" object of the backup body ("serverUrl", "userId", ... as the portal names them).
    platform::JSON wireJSON() const;
};

struct PortalEmbyCloudSnapshot {
    bool hasConfig = false;
    std::optional<PortalEmbyCloudConfig> config;
    std::int64_t updatedAtMilliseconds = 0;

    bool operator==(const PortalEmbyCloudSnapshot&) const = default;

    bool holdsBackup() const { return hasConfig && config.has_value(); }
};

// The failure of a cloud session recovery; its localizedDescription() is the member-facing text.
class EmbyCloudRouteFailure : public platform::Error {
public:
    enum class Kind { noRoutes, noCredentials, unavailable, credentialsRejected };
    explicit EmbyCloudRouteFailure(Kind kind);
    Kind kind() const { return kind_; }
    bool operator==(const EmbyCloudRouteFailure& other) const { return kind_ == other.kind_; }

private:
    Kind kind_;
};

// GET "/api/portal/emby-config": the stored backup (a reply without it: no config). A 401 never
// ends the portal session.
platform::Task<PortalEmbyCloudSnapshot> fetchEmbyCloudSnapshot(PortalClient& portal, EmbyPartnerDomains domains);
// POST "/api/portal/emby-config/backup" {"config": ...}: the portal's "updatedAtMs" (0 when
// missing). The body carries no request key, so it is never resent after a transport failure.
platform::Task<std::int64_t> backupEmbyConfig(PortalClient& portal, PortalEmbyCloudConfig config);

// "updatedAtMs" and the like: a number, or a text of decimal digits with an optional sign; 0 else.
std::int64_t portalMilliseconds(const platform::JSON& value);

}  // namespace varnu
