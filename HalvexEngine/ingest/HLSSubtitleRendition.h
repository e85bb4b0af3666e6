#pragma once
// A subtitle rendition of a master playlist. A plain value record.
#include <optional>
#include <string>

namespace halvex {

struct HLSSubtitleRendition {
    std::string groupID;
    std::string uri;                      // as written
    std::string name;                     // empty when NAME is absent
    std::optional<std::string> language;  // LANGUAGE as written
    bool isDefault = false;               // DEFAULT is exactly "YES"
    bool isForced = false;                // FORCED is exactly "YES"

    bool operator==(const HLSSubtitleRendition&) const = default;
};

}  // namespace halvex
