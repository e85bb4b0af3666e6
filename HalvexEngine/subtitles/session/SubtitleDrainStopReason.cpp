/*
 * Turns a stop reason into its fixed text; the views point at string literals and stay valid for
 * the whole run of the program.
 */
#include "HalvexEngine/subtitles/session/SubtitleDrainStopReason.h"

namespace halvex {

std::string_view rawValue(SubtitleDrainStopReason reason) {
    switch (reason) {
        case SubtitleDrainStopReason::sidecarSelected: return "sidecarSelected";
        case SubtitleDrainStopReason::secondarySidecarSelected: return "secondarySidecarSelected";
        case SubtitleDrainStopReason::externalStoreBackfill: return "externalStoreBackfill";
        case SubtitleDrainStopReason::closedCaptionsSelected: return "closedCaptionsSelected";
        case SubtitleDrainStopReason::injectedRenditionSelected: return "injectedRenditionSelected";
        case SubtitleDrainStopReason::liveRenditionSelected: return "liveRenditionSelected";
        case SubtitleDrainStopReason::subtitlesCleared: return "subtitlesCleared";
        case SubtitleDrainStopReason::sessionStopped: return "sessionStopped";
        case SubtitleDrainStopReason::prefetchRebuild: return "prefetchRebuild";
    }
    // The switch has no default, so a compiler can warn about a new enumerator without a case.
    // Only a value outside the enumeration gets here.
    return "sessionStopped";
}

}  // namespace halvex
