// The parts of a work body the directory relies on: its own work id, the absence of credentials
// and the Emby item ids it lists.
#include <nlohmann/json.hpp>

#include "Platform/Foundation/CocoaError.h"
#include "VarnuIOS/catalog/CatalogCredentials.h"
#include "VarnuIOS/catalog/MobileDirectoryDatabase.h"
#include "VarnuIOS/model/catalog/CatalogJSON.h"

namespace varnu {

using platform::CocoaError;
using platform::JSON;

namespace {

// The platform JSON reader with no options: a parse failure is its own error.
JSON readBody(std::span<const std::uint8_t> body) {
    auto parsed = platform::parseJSON(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
    if (!parsed) throw CocoaError(CocoaError::propertyListReadCorrupt);
    return std::move(*parsed);
}

void validateBodyObject(const JSON& object, std::string_view workID) {
    if (!object.is_object() || jsonInteger(object, "schemaVersion") != 1) throw CocoaError(CocoaError::fileReadCorruptFile);
    const JSON* directory = jsonObject(object, "directory");
    if (!directory || jsonText(*directory, "id") != workID) throw CocoaError(CocoaError::fileReadCorruptFile);
    rejectCredentials(object);
}

std::set<std::string> itemIDsOf(const JSON& object) {
    if (!object.is_object()) throw CocoaError(CocoaError::fileReadCorruptFile);
    std::set<std::string> ids;
    auto take = [&](const JSON* entries) {
        if (!entries) return;
        for (const auto& entry : *entries) {
            if (!entry.is_object()) continue;
            auto id = jsonText(entry, "Id");
            if (!id || id->empty()) throw CocoaError(CocoaError::fileReadCorruptFile);
            ids.insert(std::move(*id));
        }
    };
    take(jsonArray(object, "relatedItems"));
    take(jsonArray(object, "unassignedItems"));
    if (const JSON* seasons = jsonArray(object, "seasons")) {
        for (const auto& season : *seasons) {
            if (season.is_object()) take(jsonArray(season, "episodes"));
        }
    }
    return ids;
}

}  // namespace

void MobileDirectoryDatabase::validateBody(std::span<const std::uint8_t> body, std::string_view workID) {
    validateBodyObject(readBody(body), workID);
}

std::set<std::string> MobileDirectoryDatabase::itemIDs(std::span<const std::uint8_t> body) {
    return itemIDsOf(readBody(body));
}

std::optional<std::set<std::string>> MobileDirectoryDatabase::validatedItemIDs(std::span<const std::uint8_t> body,
                                                                               std::string_view workID) {
    const JSON object = readBody(body);
    validateBodyObject(object, workID);
    // A body whose item list is unreadable is still stored (the check is the activation's, which
    // reads it again and fails there).
    try {
        return itemIDsOf(object);
    } catch (const CocoaError&) {
        return std::nullopt;
    }
}

}  // namespace varnu
