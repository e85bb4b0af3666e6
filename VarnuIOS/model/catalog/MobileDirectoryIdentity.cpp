/*
 * Builds the identity along two paths with different strictness. fromItem reads a server item,
 * checks the schema, id length and kind, and treats a mistyped optional field as absent. toJSON
 * and fromJSON are the stored round trip, where a mistyped optional field rejects the whole record
 * and the required texts are checked for type only.
 */
#include "VarnuIOS/model/catalog/MobileDirectoryIdentity.h"

#include <nlohmann/json.hpp>

#include "Platform/Foundation/Text.h"
#include "VarnuIOS/model/catalog/CatalogJSON.h"

namespace varnu {

using platform::JSON;

bool isValidWorkID(std::string_view text) {
    if (text.empty()) return false;
    if (text.size() <= 256) return true;  // never more characters than bytes
    // Characters are counted only for texts over 256 bytes: 100 characters of three bytes each
    // make 300 bytes and still pass.
    return platform::graphemeCount(text) <= 256;
}

std::optional<MobileDirectoryIdentity> MobileDirectoryIdentity::fromItem(const JSON& item) {
    const JSON* directory = jsonObject(item, "CatalogDirectory");
    if (!directory) return std::nullopt;
    // An empty optional never equals 1, so a missing, textual or fractional version is refused by
    // this same comparison.
    if (jsonInteger(*directory, "schemaVersion") != 1) return std::nullopt;
    auto workID = jsonText(*directory, "workID");
    if (!workID || !isValidWorkID(*workID)) return std::nullopt;
    auto kind = jsonText(*directory, "kind");
    if (!kind || (*kind != "tv" && *kind != "movie")) return std::nullopt;
    auto title = jsonText(*directory, "title");
    if (!title) return std::nullopt;
    MobileDirectoryIdentity identity;
    identity.workID = std::move(*workID);
    identity.kind = std::move(*kind);
    identity.title = std::move(*title);
    identity.contentVersion = jsonText(*directory, "contentVersion");
    identity.authority = jsonText(*directory, "authority");
    identity.readModelVersion = jsonInteger(*directory, "readModelVersion");
    identity.displayLibraryID = jsonText(*directory, "displayLibraryID");
    return identity;
}

JSON MobileDirectoryIdentity::toJSON() const {
    JSON object = {{"workID", workID}, {"kind", kind}, {"title", title}};
    // Absent fields are left out rather than written as null, although fromJSON accepts both.
    if (contentVersion) object["contentVersion"] = *contentVersion;
    if (authority) object["authority"] = *authority;
    if (readModelVersion) object["readModelVersion"] = *readModelVersion;
    if (displayLibraryID) object["displayLibraryID"] = *displayLibraryID;
    return object;
}

namespace {

// A present, non-null member of another type fails the record; missing and null are absent.
template <class Read>
bool readOptional(const JSON& object, const char* key, Read read) {
    auto found = object.find(key);
    if (found == object.end() || found->is_null()) return true;
    return read(*found);
}

}  // namespace

std::optional<MobileDirectoryIdentity> MobileDirectoryIdentity::fromJSON(const JSON& object) {
    if (!object.is_object()) return std::nullopt;
    auto workID = jsonText(object, "workID");
    auto kind = jsonText(object, "kind");
    auto title = jsonText(object, "title");
    if (!workID || !kind || !title) return std::nullopt;
    MobileDirectoryIdentity identity{std::move(*workID), std::move(*kind), std::move(*title), {}, {}, {}, {}};
    // Makes a reader bound to one field by reference; `identity` must outlive it, which holds
    // because each reader is used up within the expression below.
    auto text = [](std::optional<std::string>& field) {
        return [&field](const JSON& value) {
            if (!value.is_string()) return false;
            field = value.get<std::string>();
            return true;
        };
    };
    // The chain stops at the first mistyped field, and the partly filled identity is then dropped.
    bool ok = readOptional(object, "contentVersion", text(identity.contentVersion)) &&
              readOptional(object, "authority", text(identity.authority)) &&
              readOptional(object, "displayLibraryID", text(identity.displayLibraryID)) &&
              readOptional(object, "readModelVersion", [&](const JSON& value) {
                  // An integer beyond the signed 64-bit range, or a number such as 2.0, gives no
                  // value here and so fails the record, whereas fromItem would just leave the
                  // field empty.
                  identity.readModelVersion = jsonInteger(value);
                  return identity.readModelVersion.has_value();
              });
    if (!ok) return std::nullopt;
    return identity;
}

}  // namespace varnu
