/*
 * Compares the collection type first, ignoring case, so the name decides only when the type
 * matches neither word.
 */
#include "VarnuIOS/catalog/emby/EmbyLibrary.h"

#include "Platform/Foundation/Text.h"

namespace varnu {

bool EmbyLibrary::isPlaylist() const {
    std::string type = platform::lowercased(collectionType);
    if (type == "playlists" || type == "playlist") return true;
    return platform::trimmingWhitespaceAndNewlines(name) == "播放列表";
}

}  // namespace varnu
