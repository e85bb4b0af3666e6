#pragma once
// EmbyLibrary: one top-level library (view) of the user: id, display name and the server's
// collection type. Identity: `id`; equal when all three are equal. Stored as a JSON object with the
// three field names as keys, all required. A plain value; any thread.
#include <optional>
#include <string>

#include "Platform/Foundation/JSON.h"

namespace varnu {

struct EmbyLibrary {
    std::string id;
    std::string name;
    std::string collectionType;

    bool operator==(const EmbyLibrary&) const = default;

    // A playlist collection, which library lists and the catalog leave out: the collection type
    // lower-cased is exactly "playlists" or "playlist", or the name trimmed of white space and line
    // breaks is exactly "播放列表".
    bool isPlaylist() const;

    platform::JSON toJSON() const;
    static std::optional<EmbyLibrary> fromJSON(const platform::JSON& object);
};

}  // namespace varnu
