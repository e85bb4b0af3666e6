#pragma once
// MobileDirectoryIdentity: the catalog work an Emby item belongs to (a film or a series of the
// community's catalog), read from the item's "CatalogDirectory" record and kept in the item's
// `catalogIdentity`. Its coded form (a JSON object keyed by the field names, the three texts
// required, absent optionals left out) is stored inside stored items. A plain value; any thread.
#include <cstdint>
#include <optional>
#include <string>

#include "Platform/Foundation/JSON.h"

namespace varnu {

struct MobileDirectoryIdentity {
    std::string workID;                         // 1 to 256 characters
    std::string kind;                           // "tv" (a series work) or "movie"
    std::string title;                          // the work's display title (may be empty)
    std::optional<std::string> contentVersion;  // version of the work's content
    std::optional<std::string> authority;       // "shared-directory" lets the record rename items
    std::optional<std::int64_t> readModelVersion;
    std::optional<std::string> displayLibraryID;  // the library the work is shown in

    bool operator==(const MobileDirectoryIdentity&) const = default;

    // The identity of an item object's "CatalogDirectory" record; none when the record is missing
    // or invalid (schema other than the integer 1, a work id that is not text of 1 to 256
    // characters, a kind other than exactly "tv" or "movie", a title that is not text). Optional
    // fields of another type are absent. Never fails.
    static std::optional<MobileDirectoryIdentity> fromItem(const platform::JSON& item);

    // The coded form, and back (none when a required key is missing or not text, or an optional
    // one has another type).
    platform::JSON toJSON() const;
    static std::optional<MobileDirectoryIdentity> fromJSON(const platform::JSON& object);
};

// True when the text has 1 to 256 characters (grapheme clusters), the limit of work ids.
bool isValidWorkID(std::string_view text);

}  // namespace varnu
