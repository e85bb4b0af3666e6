#pragma once
// An alternative audio rendition of a master playlist that has its own URI. A plain value record.
#include <string>

namespace halvex {

struct HLSAudioRendition {
    std::string groupID;
    std::string uri;         // as written
    bool isDefault = false;  // DEFAULT is exactly "YES"

    bool operator==(const HLSAudioRendition&) const = default;
};

}  // namespace halvex
