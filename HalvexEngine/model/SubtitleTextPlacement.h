#pragma once
// Where the source places a text cue: an ASS numpad alignment code and/or an anchor point. Plain value.
#include <optional>

#include "Platform/Media/CGGeometry.h"

namespace halvex {

struct SubtitleTextPlacement {
    std::optional<long> alignment;            // ASS numpad convention, 1..9
    std::optional<platform::CGPoint> position;  // the anchor the source states
    bool operator==(const SubtitleTextPlacement&) const = default;
};

}  // namespace halvex
