/*
 * Reads downloader settings from a portal reply, one JSON object at a time. fromJSON refuses an
 * object without a known kind, a positive id, a name and a URL, and fills the other fields with
 * defaults; cloudDownloaderConfigs leaves refused objects out of its list.
 */
#include "VarnuIOS/portal/CloudDownloaderConfig.h"

#include <nlohmann/json.hpp>

#include "Platform/Foundation/Text.h"
#include "VarnuIOS/model/portal/PortalJSONReaders.h"

namespace varnu {

using namespace platform;

std::optional<CloudDownloaderConfig> CloudDownloaderConfig::fromJSON(const JSON& object) {
    auto text = [&](const char* key) -> std::optional<std::string> {
        const JSON* value = jsonValue(object, key);
        if (!value || !value->is_string()) return std::nullopt;
        return value->get<std::string>();
    };
    CloudDownloaderConfig config;
    auto kind = downloaderKindFromRawValue(lowercased(text("kind").value_or("")));
    if (!kind) return std::nullopt;
    config.kind = *kind;
    const JSON* id = jsonValue(object, "id");
    // An id sent as text is refused, not converted.
    auto idValue = jsonIsNumber(id) ? jsonNumberInt64(id) : std::nullopt;
    if (!idValue || *idValue < 1) return std::nullopt;
    config.id = *idValue;
    auto name = text("name");
    if (!name) return std::nullopt;
    // Trimmed before the empty check, so a name of spaces alone is refused.
    config.name = trimmingWhitespaceAndNewlines(*name);
    if (config.name.empty()) return std::nullopt;
    auto url = text("url");
    if (!url) return std::nullopt;
    config.url = trimmingWhitespaceAndNewlines(*url);
    if (config.url.empty()) return std::nullopt;
    // Credentials are kept exactly as sent, without trimming.
    config.username = text("username").value_or("");
    config.password = text("password").value_or("");
    auto group = text("group");
    // Missing, non-text and empty groups all become "default".
    config.group = group && !group->empty() ? *group : "default";
    config.hideURL = jsonNumberFlag(jsonValue(object, "hideUrl"));
    config.isDefault = jsonNumberFlag(jsonValue(object, "isDefault"));
    return config;
}

std::vector<CloudDownloaderConfig> cloudDownloaderConfigs(const JSON& reply, std::string_view key) {
    std::vector<CloudDownloaderConfig> configs;
    for (const JSON* object : jsonObjectList(jsonValue(reply, key))) {
        // One bad entry costs only itself, not the whole list.
        if (auto config = CloudDownloaderConfig::fromJSON(*object)) configs.push_back(std::move(*config));
    }
    return configs;
}

}  // namespace varnu
