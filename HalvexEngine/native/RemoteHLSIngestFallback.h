#pragma once
// The carriage judgement of a remote HLS stream on the native route: whether the system player will
// build a video track for it. HEVC carried in MPEG-TS reaches readyToPlay without any video track;
// such a stream must go to the engine's live-ingest path instead.
//
// RemoteHLSCarriageProbing is the one thing the native host needs of the ingest side: evidence from
// the playlists, and a verdict from the head (PMT) of one media segment. The facade hands the host
// the ingest's playlist probe behind this interface; without one the host treats every stream as
// undecided and relies on its watchdog and readiness deadline. Implementations are called on the
// main executor and may suspend; they must honour task cancellation.
#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "Platform/Concurrency/Task.h"
#include "Platform/Foundation/URL.h"

namespace halvex {

namespace RemoteHLSIngestFallback {

enum class CarriageEvidence { pending, transportStreamHEVC, nativeCapable };
std::string_view name(CarriageEvidence evidence);

// What a playlist or segment head says of the video's carriage.
enum class CarriageVerdict { hevcInMPEGTS, otherCarriage, inconclusive };
std::string_view name(CarriageVerdict verdict);
CarriageEvidence evidence(CarriageVerdict verdict);

// The playlists decided (`settled`), or the head of `needsSegmentHead` must be read.
struct PlaylistEvidence {
    std::variant<CarriageVerdict, platform::URL> value;
    bool settled() const { return std::holds_alternative<CarriageVerdict>(value); }
};

// True when one of the codes is 'hvc1', 'hev1', 'dvh1', 'dvhe' or 'av01'.
bool needsCarriageCheck(const std::vector<std::uint32_t>& codecTypes);

}  // namespace RemoteHLSIngestFallback

class RemoteHLSCarriageProbing {
public:
    virtual ~RemoteHLSCarriageProbing() = default;
    // Evidence from the playlists at `playlistURL` fetched with `httpHeaders`; throws when a playlist
    // cannot be fetched or read. `advertisesCheckedCodec`: the master's video codec types need a check.
    virtual platform::Task<RemoteHLSIngestFallback::PlaylistEvidence> probe(
        platform::URL playlistURL, std::map<std::string, std::string> httpHeaders, bool advertisesCheckedCodec) = 0;
    // The verdict read from the head of the segment at `url`; inconclusive on any failure (never throws).
    virtual platform::Task<RemoteHLSIngestFallback::CarriageVerdict> probeSegmentHead(
        platform::URL url, std::map<std::string, std::string> httpHeaders) = 0;
};

}  // namespace halvex
