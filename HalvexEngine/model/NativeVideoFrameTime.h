#pragma once
// The time stamps of one frame the native route presents: on the source's timeline and on the
// system player item's timeline, with the served segment and the session epoch. Plain value.
#include <cstdint>

#include "Platform/Media/CMTime.h"

namespace halvex {

struct NativeVideoFrameTime {
    platform::CMTime source;
    platform::CMTime item;
    long segmentIndex = 0;
    bool isKeyframe = false;
    std::uint64_t epoch = 0;

    bool operator==(const NativeVideoFrameTime&) const = default;
};

}  // namespace halvex
