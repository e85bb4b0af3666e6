#pragma once
// The carriage judgement of a remote HLS stream on the native route: whether the system player will
// build a video track for it. HEVC carried in MPEG-TS reaches readyToPlay without any video track;
// such a stream must go to the engine's live-ingest path instead.
//
// The host reaches the ingest side's HLSCarriageProbe through RemoteHLSCarriageProbing, so a test
// can script the evidence; by default it is ingestCarriageProbe(), the real probe on its shared
// session. Implementations are called on the main executor and may suspend; they must honour task
// cancellation. Their transfers keep time on the host's clock.
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "HalvexEngine/ingest/HLSCarriageProbe.h"
#include "HalvexEngine/io/CredentialHeaders.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/Foundation/URL.h"

namespace platform {
class Clock;
}

namespace halvex {

class RemoteHLSCarriageProbing;

namespace RemoteHLSIngestFallback {

enum class CarriageEvidence { pending, transportStreamHEVC, nativeCapable };
std::string_view name(CarriageEvidence evidence);

// The verdict's case name, as logged.
std::string_view name(MPEGTransportStreamCodecProbe::Verdict verdict);
// hevcInMPEGTS -> transportStreamHEVC; anything else -> nativeCapable.
CarriageEvidence evidence(MPEGTransportStreamCodecProbe::Verdict verdict);

// True when one of the codes is 'hvc1', 'hev1', 'dvh1', 'dvhe' or 'av01'.
bool needsCarriageCheck(const std::vector<std::uint32_t>& codecTypes);

// HLSCarriageProbe itself: the playlists on its shared session, the segment head on the same.
std::shared_ptr<RemoteHLSCarriageProbing> ingestCarriageProbe();

}  // namespace RemoteHLSIngestFallback

class RemoteHLSCarriageProbing {
public:
    virtual ~RemoteHLSCarriageProbing() = default;
    // Evidence from the playlists at `playlistURL` fetched with `httpHeaders`; throws when a playlist
    // cannot be fetched or read. `declaredHEVCFamily`: the master's video codec types need a check.
    virtual platform::Task<HLSCarriageProbe::PlaylistEvidence> probe(platform::URL playlistURL,
                                                                     HTTPHeaderMap httpHeaders, bool declaredHEVCFamily,
                                                                     platform::Clock& clock) = 0;
    // The verdict read from the head of the segment at `segmentURL`; the headers go only to the origin
    // of `credentialOrigin` (the playlist's). Inconclusive on any failure (never throws).
    virtual platform::Task<MPEGTransportStreamCodecProbe::Verdict> probeSegmentHead(platform::URL segmentURL,
                                                                                    HTTPHeaderMap httpHeaders,
                                                                                    platform::URL credentialOrigin,
                                                                                    platform::Clock& clock) = 0;
};

}  // namespace halvex
