#pragma once
// The effective route of the picture, derived by the facade from the backend and the load options.
#include <optional>
#include <string_view>

namespace halvex {

enum class VideoRoute { none, remoteBypass, loopback, software, audio };

std::string_view rawValue(VideoRoute value);
std::optional<VideoRoute> videoRouteFromRawValue(std::string_view raw);

}  // namespace halvex
