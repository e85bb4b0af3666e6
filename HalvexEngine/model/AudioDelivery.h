#pragma once
// How the audio of the current load reaches the output, as the playing route reports it.
#include <array>
#include <functional>
#include <optional>
#include <string_view>

namespace halvex {

enum class AudioDelivery { none, noAudioInSource, streamCopy, bridged, decoded, droppedNoPipeline, playerManaged };

// The seven cases in declaration order.
const std::array<AudioDelivery, 7>& allAudioDeliveries();
std::string_view rawValue(AudioDelivery value);
std::optional<AudioDelivery> audioDeliveryFromRawValue(std::string_view raw);

}  // namespace halvex

// Hashes as its raw value does, so sets and maps keyed by it agree with keys of the raw text.
template <>
struct std::hash<halvex::AudioDelivery> {
    std::size_t operator()(halvex::AudioDelivery value) const noexcept {
        return std::hash<std::string_view>{}(halvex::rawValue(value));
    }
};
