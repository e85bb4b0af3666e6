#pragma once
// Which engine part plays the current load. Raw values cross to the app and into logs.
#include <functional>
#include <optional>
#include <string_view>

namespace halvex {

enum class PlaybackBackend { none, halvex, native, software, audio };

std::string_view rawValue(PlaybackBackend value);
std::optional<PlaybackBackend> playbackBackendFromRawValue(std::string_view raw);

}  // namespace halvex

// Hashes as its raw value does, so sets and maps keyed by it agree with keys of the raw text.
template <>
struct std::hash<halvex::PlaybackBackend> {
    std::size_t operator()(halvex::PlaybackBackend value) const noexcept {
        return std::hash<std::string_view>{}(halvex::rawValue(value));
    }
};
