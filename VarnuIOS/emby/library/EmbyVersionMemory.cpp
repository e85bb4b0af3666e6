// The remembered version of a title and its application to a playback source.
#include "VarnuIOS/emby/library/EmbyVersionMemory.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "Platform/Foundation/JSONEncoder.h"
#include "Platform/Foundation/SHA256.h"
#include "Platform/Foundation/Text.h"
#include "Platform/Foundation/UserDefaults.h"
#include "VarnuIOS/model/emby/EmbyDiscIndex.h"
#include "VarnuIOS/model/emby/EmbyMediaItem.h"
#include "VarnuIOS/model/emby/EmbyPlaybackSource.h"
#include "VarnuIOS/model/emby/EmbySession.h"

namespace varnu {

using platform::JSON;

namespace {

// Cuts every slash at both ends but none inside: "/host/emby//" gives "host/emby", and text of
// slashes alone gives an empty string.
std::string trimmedSlashes(std::string_view text) {
    while (!text.empty() && text.front() == '/') text.remove_prefix(1);
    while (!text.empty() && text.back() == '/') text.remove_suffix(1);
    return std::string(text);
}

}  // namespace

std::string EmbyRememberedVersion::storageKey(const EmbyMediaItem& item, const EmbySession& session) {
    // The array keeps the borders between the parts, so "a","bc" and "ab","c" hash differently.
    // Only the address is lower-cased; the user id keeps its case. Any change to the order or form
    // of the parts makes records already stored unreachable.
    const JSON parts = JSON::array(
        {platform::lowercased(trimmedSlashes(session.serverURL)), session.userID, item.groupKey()});
    return "varnu.emby.version.v2." + platform::SHA256::hexDigest(platform::JSONEncoder().encodeToString(parts));
}

std::optional<EmbyRememberedVersion> EmbyRememberedVersion::load(const EmbyMediaItem& item, const EmbySession& session,
                                                                 platform::UserDefaults& defaults) {
    auto data = defaults.dataForKey(storageKey(item, session));
    if (!data) return std::nullopt;
    // With the last argument false, malformed data gives a discarded value instead of an
    // exception; that value is no object, so damaged data reads as no record.
    JSON object = JSON::parse(data->begin(), data->end(), nullptr, false);
    if (!object.is_object()) return std::nullopt;
    EmbyRememberedVersion version;
    for (auto [key, field] : {std::pair{"itemID", &version.itemID}, std::pair{"seriesID", &version.seriesID},
                              std::pair{"mediaSourceID", &version.mediaSourceID}}) {
        // One missing or non-text field rejects the whole record, while an empty text passes: a
        // film's record may have an empty seriesID.
        auto found = object.find(key);
        if (found == object.end() || !found->is_string()) return std::nullopt;
        *field = found->get<std::string>();
    }
    return version;
}

void EmbyRememberedVersion::save(const EmbyMediaItem& item, const std::string& mediaSourceID,
                                 const EmbySession& session, platform::UserDefaults& defaults) {
    const JSON object = {{"itemID", item.id}, {"seriesID", item.seriesID}, {"mediaSourceID", mediaSourceID}};
    // Episodes that share a key overwrite each other's record, so the latest choice in a series
    // counts.
    defaults.setData(storageKey(item, session), platform::JSONEncoder().encode(object));
}

bool EmbyRememberedVersion::belongs(const EmbyMediaItem& item) const {
    // Without the empty check, any two items outside a series would match through their equal
    // empty series ids.
    return itemID == item.id || (!item.seriesID.empty() && item.seriesID == seriesID);
}

EmbyPlaybackSource applyingRememberedVersion(const EmbyPlaybackSource& source, const EmbyMediaItem& item,
                                             const std::optional<EmbySession>& session,
                                             platform::UserDefaults& defaults) {
    std::string path = platform::lowercased(item.path);
    // Backslashes become "/" in this copy only, for the disc test; the container name is worked
    // out from the item's own path.
    std::replace(path.begin(), path.end(), '\\', '/');
    if (EmbyDiscIndex::isDiscSource(path, platform::lowercased(primaryContainerName(item.container, item.path)),
                                    item.videoType))
        return source;
    if (!session) return source;
    auto remembered = EmbyRememberedVersion::load(item, *session, defaults);
    // The key alone is not enough: another library's copy of a film can share it under a different
    // item id, and without a series id in common the record is ignored.
    if (!remembered || !remembered->belongs(item)) return source;
    // An id that no variant carries, such as that of a version since removed, falls through to the
    // unchanged source.
    for (const auto& variant : source.variants) {
        if (variant.mediaSourceID == remembered->mediaSourceID) return variant.playbackSource(source);
    }
    return source;
}

}  // namespace varnu
