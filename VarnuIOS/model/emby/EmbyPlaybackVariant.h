#pragma once
// EmbyPlaybackVariant: one playable version of an item (another media source, another file, or a
// version the catalog knows): where to read it, how it is delivered and what it holds. Never
// stored. A plain value; any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "VarnuIOS/model/emby/EmbyDiscIndex.h"
#include "VarnuIOS/model/emby/EmbyMediaItem.h"
#include "VarnuIOS/model/emby/EmbyPlaybackMarker.h"
#include "VarnuIOS/model/emby/EmbyPlaybackStream.h"

namespace varnu {

struct EmbyPlaybackSource;

struct EmbyPlaybackVariant {
    std::string url;  // absolute URL text
    std::string mediaSourceID;
    std::string liveStreamID;
    std::string method;  // "DirectPlay", "DirectStream" or "Transcode"
    std::string name;
    std::string container;
    std::int64_t sourceBitrate = 0;
    std::vector<EmbyPlaybackStream> streams;
    std::optional<EmbyMediaItem> item;
    std::optional<std::string> playSessionID;
    std::optional<std::vector<EmbyPlaybackMarker>> markers;
    std::optional<EmbyDiscIndex> discIndex;
    std::string sourcePath;

    bool operator==(const EmbyPlaybackVariant&) const = default;

    // item id (empty without item) + "|" + mediaSourceID + "|" + method + "|" + url: what the
    // player screens remember as the selected version.
    std::string id() const;

    // The source to load when the member switches to this variant, given the current source: this
    // variant's address, ids, method, container, bitrate, streams and disc index; its play
    // session id and markers when present, else the current source's; the current source's list
    // of variants.
    EmbyPlaybackSource playbackSource(const EmbyPlaybackSource& current) const;
};

}  // namespace varnu
