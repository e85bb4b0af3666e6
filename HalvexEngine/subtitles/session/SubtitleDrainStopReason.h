#pragma once
// Why subtitle draining (and with it the forward prefetch) stopped; the raw values are the case
// names and appear in the log. Plain enumeration.
#include <string_view>

namespace halvex {

enum class SubtitleDrainStopReason {
    sidecarSelected,
    secondarySidecarSelected,
    externalStoreBackfill,
    closedCaptionsSelected,
    injectedRenditionSelected,
    liveRenditionSelected,
    subtitlesCleared,
    sessionStopped,
    prefetchRebuild,
};

std::string_view rawValue(SubtitleDrainStopReason reason);

}  // namespace halvex
