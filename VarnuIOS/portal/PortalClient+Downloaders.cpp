// The downloader-configuration copies kept on the portal. None of these calls ends the member's
// session on a 401: they are background synchronisation of a settings screen.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>

#include "VarnuIOS/portal/CloudDownloaderConfig.h"
#include "VarnuIOS/portal/DownloaderConfig.h"
#include "VarnuIOS/portal/DownloaderKind.h"
#include "VarnuIOS/portal/PortalClient.h"

namespace varnu {

using namespace platform;

namespace {
// Lists, uploads, fetches by id and deletes the downloader configurations held by the portal, each
// through send with one shared set of flags. The last flag is the one that lets a 401 clear the
// session, so it is false here. Replies that carry configurations go through
// cloudDownloaderConfigs, which is told the key that holds the list.
constexpr PortalRequestFlags keepsSession{true, true, true, false};
}

Task<std::vector<CloudDownloaderConfig>> PortalClient::fetchDownloaderConfigs() {
    JSON reply = co_await send("/api/portal/downloader-configs", "GET", std::nullopt, keepsSession);
    co_return cloudDownloaderConfigs(reply, "configs");
}

Task<void> PortalClient::backupDownloaderConfigs(std::vector<std::pair<DownloaderConfig, std::string>> configs) {
    // Starting from an array keeps the value a list when configs is empty: the body is then
    // {"servers": []} rather than a null.
    JSON servers = JSON::array();
    for (const auto& [config, password] : configs) {
        std::string kind(rawValue(config.kind));
        // The lambda takes unsigned char because toupper is undefined for negative char values.
        std::transform(kind.begin(), kind.end(), kind.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        servers.push_back({{"kind", kind},
                           {"name", config.name},
                           {"url", config.url},
                           {"username", config.username},
                           {"password", password},
                           {"group", config.group},
                           {"hideUrl", config.hideURL},
                           {"isDefault", config.isDefault}});
    }
    JSON body = {{"servers", std::move(servers)}};
    co_await send("/api/portal/downloader-configs/backup", "POST", std::move(body), keepsSession);
}

Task<std::vector<CloudDownloaderConfig>> PortalClient::downloadDownloaderConfigs(std::vector<std::int64_t> ids) {
    JSON body = {{"ids", ids}};
    JSON reply = co_await send("/api/portal/downloader-configs/download", "POST", std::move(body), keepsSession);
    // This reply holds its list under "servers", while fetchDownloaderConfigs reads "configs", so
    // the two keys are not interchangeable.
    co_return cloudDownloaderConfigs(reply, "servers");
}

Task<void> PortalClient::deleteDownloaderConfigs(std::vector<std::int64_t> ids) {
    JSON body = {{"ids", ids}};
    co_await send("/api/portal/downloader-configs/delete", "POST", std::move(body), keepsSession);
}

}  // namespace varnu
