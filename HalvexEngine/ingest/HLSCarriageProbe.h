#pragma once
// Whether a remote HLS stream carries HEVC video in MPEG transport-stream segments, found the cheap
// way: from the playlists alone when they decide (an initialization section means fragmented MP4,
// declared HEVC codecs settle it, encryption or an empty playlist leave it open), otherwise from
// the head of the first segment: at most its first 128 KiB, looked at every 32 packets for a
// program map section that lists HEVC (MPEGTransportStreamCodecProbe).
//
// A namespace of asynchronous operations; any number may run at once, cancelling the calling task
// cancels their transfers. The load's headers travel only to the origin of `credentialOrigin`
// (the URL the load was made with); requests elsewhere carry none. The only state is
// sharedSession(), made once.
//
// Every transfer (a playlist, a segment head) has transferLimit on the given clock (the system's
// when none is given) to end: the session's time-out bounds only the gap between two bytes, so an
// origin that trickles an answer a byte at a time would otherwise hold the probe, and the load
// it guards, for ever. A transfer past the limit is cancelled and throws URLError timedOut.
#include <chrono>
#include <memory>
#include <optional>

#include "HalvexEngine/ingest/HLSFetchedPlaylist.h"
#include "HalvexEngine/ingest/MPEGTransportStreamCodecProbe.h"
#include "HalvexEngine/io/CredentialHeaders.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/Foundation/URL.h"

namespace platform {
class Clock;
class URLSession;
}  // namespace platform

namespace halvex {

class HLSCarriageProbe {
public:
    using Verdict = MPEGTransportStreamCodecProbe::Verdict;

    // What the playlists say: settled with a verdict, or the absolute URL of the first segment
    // whose head decides.
    struct PlaylistEvidence {
        enum class Kind { settled, needsSegmentHead };
        Kind kind = Kind::settled;
        Verdict verdict = Verdict::inconclusive;  // settled
        std::optional<platform::URL> segmentURL;  // needsSegmentHead
        static PlaylistEvidence settled(Verdict v) { return {Kind::settled, v, std::nullopt}; }
        static PlaylistEvidence needsSegmentHead(platform::URL url) {
            return {Kind::needsSegmentHead, Verdict::inconclusive, std::move(url)};
        }
        bool operator==(const PlaylistEvidence&) const = default;
    };

    static constexpr std::size_t headCheckpointBytes = 6016;  // 32 packets
    static constexpr std::size_t headLimitBytes = 131072;     // 128 KiB
    // How long one transfer may take as a whole: the ingest readers' own limit for a transfer.
    static constexpr std::chrono::seconds transferLimit{30};

    // The session of the probe's own transfers: ephemeral, 10 s between bytes, the engine's trust
    // hook. Made once on first use, never invalidated.
    static const std::shared_ptr<platform::URLSession>& sharedSession();

    // Fetches the playlist (following one level of master to its highest-bandwidth variant, the
    // first among equals) and judges the media playlist: EXT-X-MAP -> other; no segments ->
    // inconclusive; `declaredHEVCFamily` without unsupported encryption -> HEVC; encryption of the
    // first segment or unsupported encryption -> inconclusive; an unresolvable first segment ->
    // inconclusive; else the first segment's head is needed. A master behind a master, an empty
    // master or an unresolvable variant settle inconclusive. Throws what fetchPlaylist throws.
    static platform::Task<PlaylistEvidence> probe(platform::URL playlistURL, HTTPHeaderMap httpHeaders,
                                                  bool declaredHEVCFamily,
                                                  std::shared_ptr<platform::URLSession> session,
                                                  platform::Clock* clock = nullptr);

    // readSegmentHead() on `session` (the shared one when null); any failure is logged as
    // "[HLSCarriageProbe] carriage probe inconclusive: <description>" and answered inconclusive.
    // Never throws.
    static platform::Task<Verdict> segmentHeadVerdict(platform::URL segmentURL, HTTPHeaderMap httpHeaders,
                                                      platform::URL credentialOrigin,
                                                      std::shared_ptr<platform::URLSession> session = nullptr,
                                                      platform::Clock* clock = nullptr);

    // GET "Range: bytes=0-131071" of the segment: a status other than 200 or 206 throws
    // playlistUnreachable with it; an empty body throws unsupportedSegmentFormat. The transfer is
    // cut as soon as a checkpoint decides, and never reads past 131,072 bytes.
    static platform::Task<Verdict> readSegmentHead(platform::URL segmentURL, HTTPHeaderMap httpHeaders,
                                                   platform::URL credentialOrigin,
                                                   std::shared_ptr<platform::URLSession> session,
                                                   platform::Clock* clock = nullptr);

    // The whole playlist: a status outside 200...299 throws playlistUnreachable with it; more than
    // 2 MiB or not UTF-8 throws playlistInvalid "playlist is not bounded UTF-8"; the parser's errors
    // pass through. Gives the playlist and the URL that served it.
    static platform::Task<HLSFetchedPlaylist> fetchPlaylist(platform::URL url, HTTPHeaderMap httpHeaders,
                                                            platform::URL credentialOrigin,
                                                            std::shared_ptr<platform::URLSession> session,
                                                            platform::Clock* clock = nullptr);

    HLSCarriageProbe() = delete;
};

}  // namespace halvex
