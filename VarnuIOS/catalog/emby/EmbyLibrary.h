#pragma once
// EmbyLibrary: one top-level library (view) of the user: id, display name and the server's
// collection type. Equal when all three are equal. A plain value; any thread. Held here until the
// Emby client's area takes its records over (see EmbySession.h).
#include <string>

namespace varnu {

struct EmbyLibrary {
    std::string id;
    std::string name;
    std::string collectionType;

    bool operator==(const EmbyLibrary&) const = default;

    // A playlist collection, which the catalog leaves out: the collection type lower-cased is
    // exactly "playlists" or "playlist", or the name trimmed of white space and line breaks is
    // exactly "播放列表".
    bool isPlaylist() const;
};

}  // namespace varnu
