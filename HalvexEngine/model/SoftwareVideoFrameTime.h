#pragma once
// The presentation time of one frame the software route presents, with the path's generation.
// Plain value; times compare with CMTimeCompare.
#include <cstdint>

#include "Platform/Media/CMTime.h"

namespace halvex {

struct SoftwareVideoFrameTime {
    platform::CMTime presentation;
    std::uint64_t generation = 0;

    bool operator==(const SoftwareVideoFrameTime&) const = default;
};

}  // namespace halvex
