/*
 * Converts the downloader list to and from JSON and joins each configuration with its password.
 * Loading runs from the stored bytes through decode and decodeConfig, then looks up a password by
 * each configuration's id; saving writes the passwords first and the encoded list last. encode and
 * decodeConfig must agree on key names and value types, because one entry that does not fit makes
 * load return nothing.
 */
#include "VarnuIOS/downloaders/DownloaderStore.h"

#include <nlohmann/json.hpp>

#include "Platform/Foundation/JSONEncoder.h"
#include "Platform/Foundation/UserDefaults.h"

namespace varnu {

using namespace platform;

namespace {

// Strict about what it needs: a missing key, a wrong type or an unknown kind gives nullopt.
// Additional keys are ignored.
std::optional<DownloaderConfig> decodeConfig(const JSON& object) {
    if (!object.is_object()) return std::nullopt;
    // The type is checked before get, which would throw on a mismatch; a number under "name" thus
    // becomes nullopt.
    auto text = [&](const char* name) -> std::optional<std::string> {
        auto found = object.find(name);
        if (found == object.end() || !found->is_string()) return std::nullopt;
        return found->get<std::string>();
    };
    auto flag = [&](const char* name) -> std::optional<bool> {
        auto found = object.find(name);
        if (found == object.end() || !found->is_boolean()) return std::nullopt;
        return found->get<bool>();
    };
    auto id = text("id"), kindText = text("kind"), name = text("name"), url = text("url"), username = text("username"),
         group = text("group");
    auto hideURL = flag("hideURL"), isDefault = flag("isDefault");
    if (!id || !kindText || !name || !url || !username || !group || !hideURL || !isDefault) return std::nullopt;
    auto kind = downloaderKindFromRawValue(*kindText);
    if (!kind) return std::nullopt;
    // The values are positional, and several neighbours are strings, so a changed order could
    // compile unnoticed.
    return DownloaderConfig{*id, *kind, *name, *url, *username, *group, *hideURL, *isDefault};
}

}  // namespace

Data DownloaderStore::encode(const std::vector<DownloaderConfig>& configs) {
    // Starts as an explicit array because a default JSON value is null, which decode rejects; no
    // configurations must still encode as an empty list.
    JSON list = JSON::array();
    for (const auto& config : configs) {
        list.push_back({{"id", config.id},
                        {"kind", std::string(rawValue(config.kind))},
                        {"name", config.name},
                        {"url", config.url},
                        {"username", config.username},
                        {"group", config.group},
                        {"hideURL", config.hideURL},
                        {"isDefault", config.isDefault}});
    }
    return JSONEncoder().encode(list);
}

std::optional<std::vector<DownloaderConfig>> DownloaderStore::decode(const Data& data) {
    auto parsed = parseJSON(data);
    if (!parsed || !parsed->is_array()) return std::nullopt;
    std::vector<DownloaderConfig> configs;
    configs.reserve(parsed->size());
    for (const JSON& element : *parsed) {
        auto config = decodeConfig(element);
        if (!config) return std::nullopt;  // one bad entry makes the whole list unreadable
        configs.push_back(std::move(*config));
    }
    return configs;
}

std::vector<DownloaderStore::Entry> DownloaderStore::load() const {
    std::vector<Entry> entries;
    if (!defaults) return entries;
    auto data = defaults->dataForKey(key);
    if (!data) return entries;
    auto configs = decode(*data);
    if (!configs) return entries;
    for (auto& config : *configs) {
        // The password is read before the next line moves config away, since the lookup needs its
        // id.
        std::string password = secure.read(config.id).value_or("");
        entries.emplace_back(std::move(config), std::move(password));
    }
    return entries;
}

void DownloaderStore::save(const std::vector<Entry>& entries) const {
    for (const auto& [config, password] : entries) secure.write(password, config.id);
    std::vector<DownloaderConfig> configs;
    configs.reserve(entries.size());
    for (const auto& entry : entries) configs.push_back(entry.first);
    // Encoding finishes before the defaults are touched, so a throw here leaves the stored list as
    // it was, though the passwords are already written.
    Data data = encode(configs);
    if (defaults) defaults->setData(key, data);
}

}  // namespace varnu
