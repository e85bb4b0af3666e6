#pragma once
// Which engine part plays the current load. Raw values cross to the app and into logs.
#include <optional>
#include <string_view>

namespace halvex {

enum class PlaybackBackend { none, halvex, native, software, audio };

std::string_view rawValue(PlaybackBackend value);
std::optional<PlaybackBackend> playbackBackendFromRawValue(std::string_view raw);

}  // namespace halvex
