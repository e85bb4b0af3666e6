/*
 * Turns the backend, route and audio delivery enumerations into their raw strings and back, and
 * renders a PlaybackState as log text. A name table indexed by the numeric enum value serves both
 * directions: rawValue() reads the slot directly, and the reverse lookup scans the same table and
 * casts the matching index. The order of a table is therefore the mapping itself and has to follow
 * the numbering of its enum.
 */
#include "HalvexEngine/model/AudioDelivery.h"
#include "HalvexEngine/model/RawValueTable.h"
#include "HalvexEngine/model/PlaybackBackend.h"
#include "HalvexEngine/model/PlaybackState.h"
#include "HalvexEngine/model/VideoRoute.h"

namespace halvex {
namespace {

using detail::enumFromRawValue;

// The position is the value: "software" sits at index 3, so it parses to the backend numbered 3. A
// table with too few names still compiles and leaves empty strings at its end.
constexpr std::array<std::string_view, 5> kBackendNames{"none", "halvex", "native", "software", "audio"};
constexpr std::array<std::string_view, 5> kRouteNames{"none", "remoteBypass", "loopback", "software", "audio"};
constexpr std::array<std::string_view, 7> kDeliveryNames{"none",     "noAudioInSource",   "streamCopy",   "bridged",
                                                         "decoded",  "droppedNoPipeline", "playerManaged"};

}  // namespace

std::string_view rawValue(PlaybackBackend value) { return kBackendNames[static_cast<std::size_t>(value)]; }
// The comparison is exact and case-sensitive, so "native" is found while "Native" yields nullopt.
std::optional<PlaybackBackend> playbackBackendFromRawValue(std::string_view raw) {
    return enumFromRawValue<PlaybackBackend>(kBackendNames, raw);
}

std::string_view rawValue(VideoRoute value) { return kRouteNames[static_cast<std::size_t>(value)]; }
std::optional<VideoRoute> videoRouteFromRawValue(std::string_view raw) { return enumFromRawValue<VideoRoute>(kRouteNames, raw); }

// The reference points to static storage, so callers may keep it.
const std::array<AudioDelivery, 7>& allAudioDeliveries() {
    static constexpr std::array<AudioDelivery, 7> all{
        AudioDelivery::none,    AudioDelivery::noAudioInSource,   AudioDelivery::streamCopy, AudioDelivery::bridged,
        AudioDelivery::decoded, AudioDelivery::droppedNoPipeline, AudioDelivery::playerManaged};
    return all;
}
std::string_view rawValue(AudioDelivery value) { return kDeliveryNames[static_cast<std::size_t>(value)]; }
std::optional<AudioDelivery> audioDeliveryFromRawValue(std::string_view raw) {
    return enumFromRawValue<AudioDelivery>(kDeliveryNames, raw);
}

std::string PlaybackState::description() const {
    switch (kind_) {
        case Kind::idle: return "idle";
        case Kind::loading: return "loading";
        case Kind::playing: return "playing";
        case Kind::paused: return "paused";
        case Kind::seeking: return "seeking";
        case Kind::ended: return "ended";
        // The message goes in as it is, so the message `no route` gives `error("no route")`.
        case Kind::error: return "error(\"" + message_ + "\")";
    }
    return "idle";
}

}  // namespace halvex
