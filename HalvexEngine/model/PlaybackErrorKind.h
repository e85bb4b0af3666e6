/*
 * Gives error kinds a type of their own around a string, with factories for the known ones.
 * Comparison, the std::hash specialisation and the JSON functions all use nothing but that string.
 * Two kinds built separately from the same text are therefore interchangeable, and text that
 * matches no factory survives being written and read back.
 */
#pragma once
// What failed, as an open, string-backed kind: any string is a valid kind, and the engine uses the
// named constants. Equality, hashing and serialisation are those of the raw string.
#include <string>
#include <utility>

#include "Platform/Foundation/JSON.h"

namespace halvex {

struct PlaybackErrorKind {
    std::string rawValue;

    // Leaves rawValue empty. The JSON library needs a default-made object when a kind is read by
    // value, which from_json then fills.
    PlaybackErrorKind() = default;
    // Being explicit, it stops a plain string from silently becoming a kind; callers must name the
    // type.
    explicit PlaybackErrorKind(std::string raw) : rawValue(std::move(raw)) {}
    bool operator==(const PlaybackErrorKind&) const = default;

    // The literals are also the serialised form, so changing one stops it matching text written
    // earlier. A call builds a new object, so compare kinds by value, not by address.
    static PlaybackErrorKind sourceOpenFailed() { return PlaybackErrorKind("sourceOpenFailed"); }
    static PlaybackErrorKind sourceRefused() { return PlaybackErrorKind("sourceRefused"); }
    static PlaybackErrorKind sourceRateLimited() { return PlaybackErrorKind("sourceRateLimited"); }
    static PlaybackErrorKind sourceCertificateRejected() { return PlaybackErrorKind("sourceCertificateRejected"); }
    static PlaybackErrorKind customSourceProbeFailed() { return PlaybackErrorKind("customSourceProbeFailed"); }
    static PlaybackErrorKind liveSourceUnavailable() { return PlaybackErrorKind("liveSourceUnavailable"); }
    static PlaybackErrorKind hlsPlaylistOnRawLivePath() { return PlaybackErrorKind("hlsPlaylistOnRawLivePath"); }
    static PlaybackErrorKind dolbyVisionRequiresHardware() { return PlaybackErrorKind("dolbyVisionRequiresHardware"); }
    static PlaybackErrorKind demuxedAudioLiveUnsupported() { return PlaybackErrorKind("demuxedAudioLiveUnsupported"); }
    static PlaybackErrorKind nativeItemFailed() { return PlaybackErrorKind("nativeItemFailed"); }
    static PlaybackErrorKind masterPlaylistRejected() { return PlaybackErrorKind("masterPlaylistRejected"); }
    static PlaybackErrorKind noPlayableTrackWithinBudget() { return PlaybackErrorKind("noPlayableTrackWithinBudget"); }
    static PlaybackErrorKind vodSourceFailed() { return PlaybackErrorKind("vodSourceFailed"); }
    static PlaybackErrorKind audioBridgeProducedNoOutput() { return PlaybackErrorKind("audioBridgeProducedNoOutput"); }
    static PlaybackErrorKind softwarePipelineFailed() { return PlaybackErrorKind("softwarePipelineFailed"); }
    static PlaybackErrorKind audioSessionFailed() { return PlaybackErrorKind("audioSessionFailed"); }
    static PlaybackErrorKind reloadFailed() { return PlaybackErrorKind("reloadFailed"); }
    static PlaybackErrorKind liveReloadNeverReady() { return PlaybackErrorKind("liveReloadNeverReady"); }
    static PlaybackErrorKind audioTrackSwitchFailed() { return PlaybackErrorKind("audioTrackSwitchFailed"); }
};

// A kind is written as its raw value alone (one JSON string) and read back from any string.
void to_json(platform::JSON& json, const PlaybackErrorKind& kind);
// Found by argument-dependent lookup, so it must stay in the namespace of PlaybackErrorKind.
void from_json(const platform::JSON& json, PlaybackErrorKind& kind);

}  // namespace halvex

// Lets kinds be keys in unordered containers. It hashes the same string that == compares, so equal
// kinds have equal hashes, as those containers require.
template <>
struct std::hash<halvex::PlaybackErrorKind> {
    std::size_t operator()(const halvex::PlaybackErrorKind& kind) const noexcept {
        return std::hash<std::string>{}(kind.rawValue);
    }
};
