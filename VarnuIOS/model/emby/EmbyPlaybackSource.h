#pragma once
// EmbyPlaybackSource: what the player plays for one item: the address to read, the server's
// play-session and media-source ids, the delivery method, the streams, the chapter markers, the
// other playable versions and, for disc images, the disc index. Never stored. A plain value.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VarnuIOS/model/emby/EmbyDiscIndex.h"
#include "VarnuIOS/model/emby/EmbyPlaybackMarker.h"
#include "VarnuIOS/model/emby/EmbyPlaybackStream.h"
#include "VarnuIOS/model/emby/EmbyPlaybackVariant.h"

namespace platform {
class URL;
}

namespace varnu {

struct EmbyPlaybackSource {
    std::string url;  // absolute URL text
    std::string playSessionID;
    std::string mediaSourceID;
    std::string liveStreamID;
    std::string method;  // "DirectPlay", "DirectStream" or "Transcode"
    std::string container;
    std::int64_t sourceBitrate = 0;
    std::vector<EmbyPlaybackVariant> variants;
    std::vector<EmbyPlaybackStream> streams;
    std::vector<EmbyPlaybackMarker> markers;
    std::optional<EmbyDiscIndex> discIndex;

    bool operator==(const EmbyPlaybackSource&) const = default;

    // The streams whose type equals `type` ignoring case, in order.
    std::vector<EmbyPlaybackStream> streamsOfType(std::string_view type) const;
    std::vector<EmbyPlaybackStream> audioStreams() const { return streamsOfType("Audio"); }
    std::vector<EmbyPlaybackStream> subtitleStreams() const { return streamsOfType("Subtitle"); }

    // A copy carrying `index`; an index with a stream address also plays it ("DirectPlay", "ts").
    EmbyPlaybackSource applyingDiscIndex(std::optional<EmbyDiscIndex> index) const;

    // The versions labelled for `item` (the source itself as the one version when it has none),
    // with the source's play session id, markers and disc index.
    std::vector<EmbyPlaybackVariant> labeledVariants(const EmbyMediaItem& item) const;
};

// True when the URL's host is exactly "127.0.0.1" or "localhost" (the on-device stream cache).
bool isLoopbackHost(const platform::URL& url);
bool isLoopbackHost(std::string_view urlText);

}  // namespace varnu
