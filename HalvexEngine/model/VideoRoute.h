#pragma once
// The effective route of the picture, derived by the facade from the backend and the load options.
#include <functional>
#include <optional>
#include <string_view>

namespace halvex {

enum class VideoRoute { none, remoteBypass, loopback, software, audio };

std::string_view rawValue(VideoRoute value);
std::optional<VideoRoute> videoRouteFromRawValue(std::string_view raw);

}  // namespace halvex

// Hashes as its raw value does, so sets and maps keyed by it agree with keys of the raw text.
template <>
struct std::hash<halvex::VideoRoute> {
    std::size_t operator()(halvex::VideoRoute value) const noexcept {
        return std::hash<std::string_view>{}(halvex::rawValue(value));
    }
};
