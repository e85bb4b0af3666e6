#pragma once
// The running output clock of a decoder: where the current run of buffers started and how many
// sample frames were handed out since. The next buffer is expected at anchor + emitted / rate.
#include <cstdint>

#include "Platform/Media/CMTime.h"

namespace halvex {

struct AudioClockAnchor {
    platform::CMTime anchorPTS = platform::kCMTimeInvalid;  // invalid when unanchored
    std::int64_t emittedSamplesSinceAnchor = 0;
    bool operator==(const AudioClockAnchor&) const = default;
};

}  // namespace halvex
