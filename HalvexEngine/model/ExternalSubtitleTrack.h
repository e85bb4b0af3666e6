#pragma once
// A sidecar subtitle the app hands to the engine alongside a load. Plain value.
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "Platform/Foundation/URL.h"

namespace halvex {

struct ExternalSubtitleTrack {
    platform::URL url;
    std::optional<std::string> name;
    std::optional<std::string> language;
    bool isForced = false;
    bool isHearingImpaired = false;
    bool isDefault = false;
    std::optional<std::map<std::string, std::string>> httpHeaders;
    std::optional<std::string> formatHint;
    std::optional<std::int32_t> sourceStreamIndex;  // the stream inside a multi-stream file; absent: automatic

    bool operator==(const ExternalSubtitleTrack&) const = default;
};

}  // namespace halvex
