// The engine's error publishing, and what the loading paths ask of the AirPlay area until it lands:
// no external screen holds the picture, and there is no held edge to reconcile.
#include "HalvexEngine/HalvexEngine.h"

namespace halvex {

void HalvexEngine::publishError(const PlaybackErrorInfo& info) {
    errorInfo = info;
    setState(PlaybackState::error(info.message));
}

void HalvexEngine::bridgeReconcileHeldExternalPlaybackEdge() {}

bool HalvexEngine::externalScreenHoldsPicture() const { return false; }

}  // namespace halvex
