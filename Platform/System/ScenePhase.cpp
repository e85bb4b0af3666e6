/*
 * Converts scene phases to their text names and back, with rawValue() as the single source of the
 * names.
 */
#include "Platform/System/ScenePhase.h"

namespace platform {

std::string_view rawValue(ScenePhase phase) {
    switch (phase) {
        case ScenePhase::background: return "background";
        case ScenePhase::inactive: return "inactive";
        case ScenePhase::active: return "active";
    }
    // Reached only by a value outside the three enumerators.
    return "active";
}

std::optional<ScenePhase> scenePhaseFromRawValue(std::string_view text) {
    for (auto phase : {ScenePhase::background, ScenePhase::inactive, ScenePhase::active}) {
        // The match is exact, so "Active" gives none.
        if (rawValue(phase) == text) return phase;
    }
    return std::nullopt;
}

}  // namespace platform
