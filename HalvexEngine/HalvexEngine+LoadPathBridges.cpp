// The engine's error publishing, and stand-ins for two members of the AirPlay area that the loading
// paths call, until that area lands (each then becomes the real member).
#include "HalvexEngine/HalvexEngine.h"

namespace halvex {

void HalvexEngine::publishError(const PlaybackErrorInfo& info) {
    errorInfo = info;
    setState(PlaybackState::error(info.message));
}

void HalvexEngine::bridgeReconcileHeldExternalPlaybackEdge() {}

bool HalvexEngine::bridgeExternalScreenHoldsPicture() const { return false; }

}  // namespace halvex
