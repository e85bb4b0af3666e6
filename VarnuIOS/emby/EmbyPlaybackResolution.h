#pragma once
// The rules that turn one media source of a PlaybackInfo answer into a playable address: which
// containers the engine plays as they are, which address and method (direct play, direct stream
// or transcode) a source gets, and the order of the versions. Pure; any thread.
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Foundation/JSON.h"

namespace varnu {

struct EmbyMediaItem;
struct EmbyPlaybackVariant;

// The formats a source may be delivered in, and the ones the engine plays without a transcode.
bool isAcceptedPlaybackFormat(std::string_view format);  // mp4 m4v mov m3u8 m3u ts mpegts m2ts mts mkv iso
bool isNativePlaybackFormat(std::string_view format);    // the same without mkv and iso

// The container named by an address, container list or file name: the "container",
// "outputcontainer" or "format" query item, the path extension, the text itself, then the
// fallback; the first whose first comma-separated part (lower-cased) is an accepted format.
// Empty when none is.
std::string playbackContainer(std::string_view text, std::string_view fallback);

struct EmbyPlaybackDecision {
    std::string address;  // a full address or a path on the server, possibly with a query
    std::string method;   // "DirectPlay", "DirectStream" or "Transcode"
    std::string container;
    bool operator==(const EmbyPlaybackDecision&) const = default;
};

// The address decision of one media source; none when the Matroska direct-play demand cannot be
// met. Ids in the static address are percent-encoded as query values.
std::optional<EmbyPlaybackDecision> resolvePlaybackURL(std::string_view itemID, const platform::JSON& source, std::string_view fallbackContainer,
                                                       std::string_view playSessionID, std::string_view userID, std::string_view deviceID,
                                                       bool preferDirectStream, bool matroskaDirectPlay);

// The three item tests that choose the device profile and the address rule.
bool itemIsDiscImage(const EmbyMediaItem& item);
bool itemIsMatroska(const EmbyMediaItem& item);
// Whether the direct-play-only profile is used (and Matroska direct play demanded).
bool usesDirectPlayProfile(const EmbyMediaItem& item, bool useProfileV2);

// The order of versions: the disc item's own file first, then the preferred method, the higher
// bitrate, the name (case-insensitive, current locale).
bool variantPrecedes(const EmbyPlaybackVariant& a, const EmbyPlaybackVariant& b, const EmbyMediaItem& item, bool preferDirectStream);

}  // namespace varnu
