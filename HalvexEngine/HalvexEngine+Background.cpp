// The background grace window, the return to the foreground and audio-session interruptions.
#include "HalvexEngine/HalvexEngine.h"

namespace halvex {

void HalvexEngine::handleDidEnterBackground() {}

void HalvexEngine::handleDidBecomeActive() {}

void HalvexEngine::handleAudioSessionInterruption(const AudioSessionInterruption& interruption) { (void)interruption; }

}  // namespace halvex
