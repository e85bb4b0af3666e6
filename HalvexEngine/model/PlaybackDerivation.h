#pragma once
// The rules by which the facade derives the published route, audio delivery and phase from its
// other state. Pure functions; the facade calls them on its main thread and publishes a result only
// when it differs from the current value.
#include <optional>

#include "HalvexEngine/model/AudioDelivery.h"
#include "HalvexEngine/model/PlaybackBackend.h"
#include "HalvexEngine/model/PlaybackPhase.h"
#include "HalvexEngine/model/PlaybackState.h"
#include "HalvexEngine/model/ReaderNetworkPhase.h"
#include "HalvexEngine/model/VideoRoute.h"

namespace halvex {

class PlaybackDerivation {
public:
    // none/halvex -> none; software -> software; audio -> audio; native -> remoteBypass when the load
    // plays the remote playlist natively (LoadOptions::nativeRemoteHLS), else loopback.
    static VideoRoute videoRoute(PlaybackBackend backend, bool nativeRemoteHLS);
    // none/halvex -> none; native -> playerManaged on the remote-playlist route, else what the remux
    // session reports; software/audio -> what their host reports. A host reporting nothing: none.
    static AudioDelivery audioDelivery(PlaybackBackend backend, bool nativeRemoteHLS,
                                       std::optional<AudioDelivery> reportedByHost);
    // idle, loading, ended and error map to themselves. For playing, paused and seeking: a
    // reconnecting reader gives stalled(true), an exhausted one stalled(false); else a seek in flight
    // gives seeking; else, unless paused, a transport that has not moved since the load gives
    // loading; else buffering gives rebuffering; else the state's own word.
    static PlaybackPhase phase(const PlaybackState& state, ReaderNetworkPhase reader, bool isSeeking,
                               bool transportHasStarted, bool isBuffering);

    PlaybackDerivation() = delete;
};

}  // namespace halvex
