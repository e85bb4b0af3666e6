/*
 * Derives the route, audio delivery and phase from the arguments alone, without stored state. The
 * first two are direct mappings from the backend, with the remote-playlist flag splitting the
 * native case. The phase settles four states at once and sends the rest through checks whose order
 * is their priority.
 */
#include "HalvexEngine/model/PlaybackDerivation.h"

namespace halvex {

VideoRoute PlaybackDerivation::videoRoute(PlaybackBackend backend, bool nativeRemoteHLS) {
    switch (backend) {
        case PlaybackBackend::none:
        case PlaybackBackend::halvex: return VideoRoute::none;
        case PlaybackBackend::software: return VideoRoute::software;
        case PlaybackBackend::audio: return VideoRoute::audio;
        case PlaybackBackend::native: return nativeRemoteHLS ? VideoRoute::remoteBypass : VideoRoute::loopback;
    }
    // Reached only by a value outside the enum. Having no default case lets compilers warn when a
    // new enumerator is not handled.
    return VideoRoute::none;
}

AudioDelivery PlaybackDerivation::audioDelivery(PlaybackBackend backend, bool nativeRemoteHLS,
                                                std::optional<AudioDelivery> reportedByHost) {
    switch (backend) {
        case PlaybackBackend::none:
        case PlaybackBackend::halvex: return AudioDelivery::none;
        case PlaybackBackend::native:
            // A report from the host is ignored here, even when present.
            if (nativeRemoteHLS) return AudioDelivery::playerManaged;
            return reportedByHost.value_or(AudioDelivery::none);
        case PlaybackBackend::software:
        case PlaybackBackend::audio: return reportedByHost.value_or(AudioDelivery::none);
    }
    return AudioDelivery::none;
}

PlaybackPhase PlaybackDerivation::phase(const PlaybackState& state, ReaderNetworkPhase reader, bool isSeeking,
                                        bool transportHasStarted, bool isBuffering) {
    using Kind = PlaybackState::Kind;
    switch (state.kind()) {
        case Kind::idle: return PlaybackPhase::idle();
        case Kind::loading: return PlaybackPhase::loading();
        case Kind::ended: return PlaybackPhase::ended();
        case Kind::error: return PlaybackPhase::error(state.errorMessage());
        case Kind::playing:
        case Kind::paused:
        case Kind::seeking: break;
    }
    // Reader trouble outranks a seek: seeking while reconnecting shows stalled(true), not seeking.
    if (reader == ReaderNetworkPhase::reconnecting) return PlaybackPhase::stalled(true);
    if (reader == ReaderNetworkPhase::exhausted) return PlaybackPhase::stalled(false);
    if (isSeeking) return PlaybackPhase::seeking();
    // Paused is exempt, so a load paused before its transport moves can show paused instead of
    // staying in loading.
    if (state.kind() != Kind::paused && !transportHasStarted) return PlaybackPhase::loading();
    // Tested before the state's own word, so a paused player that is buffering reports
    // rebuffering.
    if (isBuffering) return PlaybackPhase::rebuffering();
    switch (state.kind()) {
        case Kind::paused: return PlaybackPhase::paused();
        case Kind::seeking: return PlaybackPhase::seeking();
        default: return PlaybackPhase::playing();
    }
}

}  // namespace halvex
