#include "HalvexEngine/model/AudioDelivery.h"
#include "HalvexEngine/model/PlaybackBackend.h"
#include "HalvexEngine/model/VideoRoute.h"

namespace halvex {
namespace {

template <typename E, std::size_t N>
std::optional<E> fromRaw(const std::array<std::string_view, N>& names, std::string_view raw) {
    for (std::size_t i = 0; i < N; ++i) {
        if (names[i] == raw) return static_cast<E>(i);
    }
    return std::nullopt;
}

constexpr std::array<std::string_view, 5> kBackendNames{"none", "halvex", "native", "software", "audio"};
constexpr std::array<std::string_view, 5> kRouteNames{"none", "remoteBypass", "loopback", "software", "audio"};
constexpr std::array<std::string_view, 7> kDeliveryNames{"none",     "noAudioInSource",   "streamCopy",   "bridged",
                                                         "decoded",  "droppedNoPipeline", "playerManaged"};

}  // namespace

std::string_view rawValue(PlaybackBackend value) { return kBackendNames[static_cast<std::size_t>(value)]; }
std::optional<PlaybackBackend> playbackBackendFromRawValue(std::string_view raw) {
    return fromRaw<PlaybackBackend>(kBackendNames, raw);
}

std::string_view rawValue(VideoRoute value) { return kRouteNames[static_cast<std::size_t>(value)]; }
std::optional<VideoRoute> videoRouteFromRawValue(std::string_view raw) { return fromRaw<VideoRoute>(kRouteNames, raw); }

const std::array<AudioDelivery, 7>& allAudioDeliveries() {
    static constexpr std::array<AudioDelivery, 7> all{
        AudioDelivery::none,    AudioDelivery::noAudioInSource,   AudioDelivery::streamCopy, AudioDelivery::bridged,
        AudioDelivery::decoded, AudioDelivery::droppedNoPipeline, AudioDelivery::playerManaged};
    return all;
}
std::string_view rawValue(AudioDelivery value) { return kDeliveryNames[static_cast<std::size_t>(value)]; }
std::optional<AudioDelivery> audioDeliveryFromRawValue(std::string_view raw) {
    return fromRaw<AudioDelivery>(kDeliveryNames, raw);
}

}  // namespace halvex
