#pragma once
// How the audio of the current load reaches the output, as the playing route reports it.
#include <array>
#include <optional>
#include <string_view>

namespace halvex {

enum class AudioDelivery { none, noAudioInSource, streamCopy, bridged, decoded, droppedNoPipeline, playerManaged };

// The seven cases in declaration order.
const std::array<AudioDelivery, 7>& allAudioDeliveries();
std::string_view rawValue(AudioDelivery value);
std::optional<AudioDelivery> audioDeliveryFromRawValue(std::string_view raw);

}  // namespace halvex
