#pragma once
// EmbyRememberedVersion: the version (media source) the member chose for a title, kept per server,
// user and title so that later playbacks of the same film, series or episode start on it. One
// record per key; a series, its seasons and episodes and the copies of a film in several libraries
// share the key (it is built from the item's group key). Stored as data holding
// {"itemID","seriesID","mediaSourceID"} under "varnu.emby.version.v2." + the SHA-256 of the JSON
// array [server address without "/" at its ends and lower-cased, user id, group key] as the
// platform's encoder writes it. A plain value; the calls read and write the given defaults.
#include <optional>
#include <string>

#include "Platform/Foundation/JSON.h"

namespace platform {
class UserDefaults;
}

namespace varnu {

struct EmbyMediaItem;
struct EmbyPlaybackSource;
struct EmbySession;

struct EmbyRememberedVersion {
    std::string itemID;
    std::string seriesID;
    std::string mediaSourceID;

    bool operator==(const EmbyRememberedVersion&) const = default;

    static std::string storageKey(const EmbyMediaItem& item, const EmbySession& session);
    // None when the key holds nothing, or data that is not the record with its three texts.
    static std::optional<EmbyRememberedVersion> load(const EmbyMediaItem& item, const EmbySession& session,
                                                     platform::UserDefaults& defaults);
    static void save(const EmbyMediaItem& item, const std::string& mediaSourceID, const EmbySession& session,
                     platform::UserDefaults& defaults);

    // Whether the record was made on this item, or on another episode of its series.
    bool belongs(const EmbyMediaItem& item) const;
};

// The source switched to the remembered version of the item when one is remembered for it and the
// source offers it; the source unchanged otherwise (disc images always keep theirs).
EmbyPlaybackSource applyingRememberedVersion(const EmbyPlaybackSource& source, const EmbyMediaItem& item,
                                             const std::optional<EmbySession>& session,
                                             platform::UserDefaults& defaults);

}  // namespace varnu
