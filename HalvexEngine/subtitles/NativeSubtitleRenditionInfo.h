#pragma once
// One subtitle rendition that the loopback master playlist advertises to the system player, in
// the order handed to the remux pipeline. Plain value.
#include <optional>
#include <string>

namespace halvex {

struct NativeSubtitleRenditionInfo {
    std::optional<std::string> language;
    std::string name;
    bool isForced = false;
    bool operator==(const NativeSubtitleRenditionInfo&) const = default;
};

}  // namespace halvex
