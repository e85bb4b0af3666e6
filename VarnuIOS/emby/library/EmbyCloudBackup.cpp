// The Emby configuration backup records and their portal calls.
#include "VarnuIOS/emby/library/EmbyCloudBackup.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <unordered_set>

#include "Platform/Foundation/Text.h"
#include "Platform/Foundation/URL.h"
#include "VarnuIOS/emby/EmbyServerAddress.h"
#include "VarnuIOS/emby/library/EmbyModel.h"
#include "VarnuIOS/model/portal/PortalJSONReaders.h"
#include "VarnuIOS/portal/PortalClient.h"
#include "VarnuIOS/portal/PortalError.h"

namespace varnu {

using platform::JSON;
using platform::Task;

namespace {

// A member read trimmed: none when absent, not a text, or empty after trimming.
std::optional<std::string> trimmedMember(const JSON& object, const char* key) {
    // The type test has to precede get, which throws when the value is a number or null.
    const JSON* value = jsonValue(object, key);
    if (!value || !value->is_string()) return std::nullopt;
    std::string text = platform::trimmingWhitespaceAndNewlines(value->get<std::string>());
    if (text.empty()) return std::nullopt;
    return text;
}

// Turns a refusal by normalizeEmbyServerURL into none, so that parse can skip one bad route
// instead of ending with an exception.
std::optional<std::string> normalized(const std::string& url, const EmbyPartnerDomains& domains) {
    try {
        return normalizeEmbyServerURL(url, domains);
    } catch (...) {
        return std::nullopt;
    }
}

// The portal URL of `path`, only on an https base: the backup carries the Emby password and
// token, which never travel in the clear.
platform::URL securePortalURL(const PortalClient& portal, std::string_view path) {
    if (portal.baseURL().scheme() != std::optional<std::string>("https")) throw PortalError::invalidResponse();
    auto url = platform::URL::parse(path, portal.baseURL());
    if (!url) throw PortalError::invalidResponse();
    return *url;
}

// A 401 to a backup call leaves the portal session in place; the other flags keep their defaults.
PortalRequestFlags backupFlags() {
    PortalRequestFlags flags;
    flags.clearsSessionOn401 = false;
    return flags;
}

}  // namespace

// A boolean counts as 0 and never reaches the number reader, so true cannot pass for a time.
std::int64_t portalMilliseconds(const JSON& value) {
    if (value.is_boolean()) return 0;
    return jsonInt64(&value);
}

// Only the server address and the user name are required; a bad route is skipped and other missing
// texts become empty. In a returned config the routes are never empty, their addresses are
// normalised and distinct, and one of them is serverURL.
std::optional<PortalEmbyCloudConfig> PortalEmbyCloudConfig::parse(const JSON& value,
                                                                  const EmbyPartnerDomains& domains) {
    if (!value.is_object()) return std::nullopt;
    PortalEmbyCloudConfig config;
    // The fallback of 1 admits a config that states no version; any other number is refused.
    if (jsonInt64(jsonValue(value, "schemaVersion"), 1) != 1) return std::nullopt;
    auto server = trimmedMember(value, "serverUrl");
    if (!server) return std::nullopt;
    auto serverURL = normalized(*server, domains);
    if (!serverURL) return std::nullopt;
    auto username = trimmedMember(value, "username");
    if (!username) return std::nullopt;
    config.serverURL = *serverURL;
    config.username = *username;

    std::unordered_set<std::string> seen;
    if (const JSON* routes = jsonValue(value, "routes"); routes && routes->is_array()) {
        std::size_t examined = 0;
        for (const auto& entry : *routes) {
            // Counts entries looked at, not routes kept: the 101st entry ends the loop even if all
            // before it were skipped.
            if (examined++ == 100) break;
            if (!entry.is_object()) continue;
            auto url = trimmedMember(entry, "url");
            if (!url) continue;
            auto routeURL = normalized(*url, domains);
            if (!routeURL || !seen.insert(*routeURL).second) continue;
            EmbyRoute route;
            // The address stands in for a missing id and is distinct among the routes; an id that
            // is given is taken without a check for duplicates.
            route.id = trimmedMember(entry, "id").value_or(*routeURL);
            route.name = trimmedMember(entry, "name").value_or(defaultRouteName(*routeURL));
            route.url = *routeURL;
            config.routes.push_back(std::move(route));
        }
    }
    // The main server must be among the routes even when the list omits it, and then goes first.
    // When it is listed, it keeps its place, id and name.
    if (std::none_of(config.routes.begin(), config.routes.end(),
                     [&](const EmbyRoute& r) { return r.url == config.serverURL; })) {
        config.routes.insert(config.routes.begin(), EmbyRoute{config.serverURL, "主线路", config.serverURL});
    }
    // Missing credentials do not fail the parse, so a caller has to test for empty texts before
    // signing in with them.
    config.password = trimmedMember(value, "password").value_or("");
    config.accessToken = trimmedMember(value, "accessToken").value_or("");
    config.userID = trimmedMember(value, "userId").value_or("");
    config.userName = trimmedMember(value, "userName").value_or("");
    return config;
}

// The keys are those parse reads, so a written config can be read back. An empty credential is
// written as "", which trimmedMember treats as absent and parse turns into "" again.
JSON PortalEmbyCloudConfig::wireJSON() const {
    JSON routeList = JSON::array();
    for (const auto& route : routes) routeList.push_back({{"id", route.id}, {"name", route.name}, {"url", route.url}});
    return JSON{{"schemaVersion", schemaVersion}, {"serverUrl", serverURL},        {"username", username},
                {"password", password},           {"accessToken", accessToken},    {"userId", userID},
                {"userName", userName},           {"routes", std::move(routeList)}};
}

namespace {

std::string failureText(EmbyCloudRouteFailure::Kind kind) {
    // There is no default case, so a compiler can warn when a new Kind has no text; the return
    // after the switch serves values outside the enumeration.
    switch (kind) {
        case EmbyCloudRouteFailure::Kind::noRoutes: return "云端配置中没有可用的 Emby 线路";
        case EmbyCloudRouteFailure::Kind::noCredentials: return "云端配置没有完整的登录凭据，请重新登录 Emby 后备份";
        case EmbyCloudRouteFailure::Kind::unavailable:
            return "云端配置已读取，但备份中的 Emby 线路暂时无法连接，请稍后重试";
        case EmbyCloudRouteFailure::Kind::credentialsRejected:
            return "备份中的可用 Emby 线路均拒绝了登录凭据，请重新登录 Emby";
    }
    return {};
}

}  // namespace

// The text is fixed here from the kind, and the kind is kept beside it so that handlers need not
// compare texts.
EmbyCloudRouteFailure::EmbyCloudRouteFailure(Kind kind) : platform::Error(failureText(kind)), kind_(kind) {}

// The domains come by value because they are used after the co_await, when a caller's temporary
// may be gone. The portal is held by reference and must outlive the task.
Task<PortalEmbyCloudSnapshot> fetchEmbyCloudSnapshot(PortalClient& portal, EmbyPartnerDomains domains) {
    const platform::URL url = securePortalURL(portal, "/api/portal/emby-config");
    const PortalRequestFlags flags = backupFlags();
    std::optional<JSON> noBody;
    JSON reply = co_await portal.request(url, "GET", noBody, flags);
    PortalEmbyCloudSnapshot snapshot;
    snapshot.hasConfig = jsonNumberFlag(jsonValue(reply, "hasConfig"));
    // A config that parse rejects leaves snapshot.config empty while hasConfig stays true, which
    // tells an unusable backup from an absent one.
    if (snapshot.hasConfig) {
        if (const JSON* config = jsonValue(reply, "config"))
            snapshot.config = PortalEmbyCloudConfig::parse(*config, domains);
    }
    if (const JSON* updated = jsonValue(reply, "updatedAtMs"))
        snapshot.updatedAtMilliseconds = portalMilliseconds(*updated);
    co_return snapshot;
}

Task<std::int64_t> backupEmbyConfig(PortalClient& portal, PortalEmbyCloudConfig config) {
    const platform::URL url = securePortalURL(portal, "/api/portal/emby-config/backup");
    std::optional<JSON> body = JSON{{"config", config.wireJSON()}};
    const PortalRequestFlags flags = backupFlags();
    JSON reply = co_await portal.request(url, "POST", std::move(body), flags);
    const JSON* updated = jsonValue(reply, "updatedAtMs");
    // A reply without a time still counts as a success and gives 0, so 0 does not mean that the
    // backup failed.
    co_return updated ? portalMilliseconds(*updated) : 0;
}

}  // namespace varnu
