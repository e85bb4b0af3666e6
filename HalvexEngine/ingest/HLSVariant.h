#pragma once
// One variant stream of a master playlist. A plain value record.
#include <cstdint>
#include <optional>
#include <string>

namespace halvex {

struct HLSVariant {
    std::int64_t bandwidth = 0;                  // BANDWIDTH; 0 when absent or not an integer
    std::string uri;                             // the URI line as written
    std::optional<std::string> audioGroupID;     // AUDIO
    std::optional<std::string> subtitleGroupID;  // SUBTITLES

    bool operator==(const HLSVariant&) const = default;
};

}  // namespace halvex
