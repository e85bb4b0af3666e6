#pragma once
// The one interface between the loopback HLS server (HLSLocalServer) and whatever supplies its
// playlists, init segments, media segments and subtitle segments. The server knows nothing of
// remuxing, caches or subtitle stores: every playlist line it writes and every body it sends comes
// from a call below. Conformers: the remux session's VideoSegmentProvider and the remote-HLS
// subtitle provider.
//
// Ownership: the owner (the remux session, the subtitle proxy) creates the provider fully configured
// before the server starts listening and holds it in a std::shared_ptr; the server keeps only a
// std::weak_ptr, so a released provider makes every route answer as if there were none. The owner
// stops the server before it releases the provider.
//
// Threads: the server calls from its connection threads, one per connection, so any call may run
// concurrently with any other, blocking ones included. A conformer guards its mutable state with its
// own lock and never holds that lock while it blocks. noteSegmentServed, noteStartOffsetServed and
// noteLiveItemAxisServed may arrive while another thread waits in segmentData or waitForLiveStart.
// The server holds none of its own locks while it calls a provider; a provider never calls back
// into the server (not even from the slow-serve callback's thread, beyond invoking the callback).
//
// Failures: no call throws. Missing content is absence (bytes, file, text), 0 or false; the server
// maps each absence to its status and log line. Indexes outside the list are ordinary input and
// answer absent, 0 or false.
//
// Blocking: calls marked "blocks" may hold the calling connection thread, each bounded by its own
// timeout or deadline. When the owner stops, waiters in initSegmentData, segmentData,
// waitForLiveStart and waitForMediaSequence are released at once (the cache closes and the
// provider's waiters are cancelled); waits in subtitleSegment and waitForSequentialStart end at
// their own deadlines. Every other call returns at once and is cheap (a short lock, or a pass over
// the segment list): playlists are rebuilt for every request and live players reload every few
// seconds.
//
// Segment indexes are 0-based over the provider's segment list; durations and offsets are seconds.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "HalvexEngine/remux/produce/SegmentData.h"
#include "HalvexEngine/remux/serve/HLSVideoRange.h"

namespace halvex {

// How the media playlist is written.
enum class HLSPlaylistKind : int {
    event = 0,  // grows by appending only, then ends
    vod = 1,    // complete
    live = 2,   // a sliding window
};

// Which segments the media playlist lists now.
struct MediaPlaylistWindow {
    std::int64_t endIndex = 0;                    // one past the last segment to list
    std::int64_t firstIndex = 0;                  // the first segment to list; also the media sequence
    std::optional<std::int64_t> refreshCounter;   // absent once an event or live playlist has ended
    std::int64_t discontinuitySequence = 0;       // of the first listed segment

    bool operator==(const MediaPlaylistWindow&) const = default;
};

// One subtitle rendition of the master playlist, with its own playlist "subs_<ordinal>.m3u8".
struct SubtitleRenditionEntry {
    std::int64_t ordinal = 0;             // 0-based; names the rendition's playlist and segments
    std::optional<std::string> language;  // a language identifier
    std::string name;                     // the display name
    bool isForced = false;                // not written to the master playlist

    bool operator==(const SubtitleRenditionEntry&) const = default;
};

// The audio carried in the video segments, described by the master playlist.
struct AudioRenditionEntry {
    std::string language;
    std::string name;

    bool operator==(const AudioRenditionEntry&) const = default;
};

// Where a live playlist asks the player to start.
struct LiveRejoinStart {
    std::int64_t segmentIndex = 0;
    double secondsIntoSegment = 0;

    bool operator==(const LiveRejoinStart&) const = default;
};

struct VideoResolution {
    std::int64_t width = 0;
    std::int64_t height = 0;

    bool operator==(const VideoResolution&) const = default;
};

class HLSSegmentProvider {
public:
    // Called by the provider at most once, from a thread of its own, when an answer of segmentData
    // is slow; never once segmentData has returned (a call under way finishes before it returns).
    using SlowServeCallback = std::function<void()>;

    virtual ~HLSSegmentProvider() = default;

    // ---- init and media segments -------------------------------------------------------------

    // 1. The base init segment. Blocks until it is written (the remux session: up to 30 s) or the
    //    owner stops. Absent when it cannot be had in time; never empty when present.
    virtual std::optional<SegmentData> initSegmentData() = 0;

    // 2. The bytes of media segment `index`. Blocks: may wait for the producer and may reposition
    //    it first. With `onSlow` set, the provider may call it once from another thread while still
    //    working (the server then starts its answer with a chunked head); it never calls it after
    //    returning. Absent when the segment cannot be served (out of the list, production failed,
    //    the owner stopped).
    virtual std::optional<SegmentData> segmentData(std::int64_t index, SlowServeCallback onSlow) = 0;

    // 3. The file of a finished segment, so the server can stream the body from disk. Absent when
    //    the segment is not on disk now; the server then calls segmentData. Returns at once. The
    //    file may be evicted after this returns: the server treats a missing file as unavailable.
    virtual std::optional<std::filesystem::path> segmentFileURL(std::int64_t index) = 0;

    // 4. The outcome of every media segment answer (GET): whether the whole body went out.
    virtual void noteSegmentServed(std::int64_t index, bool succeeded) = 0;

    // 5. Segments in the list. An index below it that fails is answered 503 (try again), at or
    //    past it 404.
    virtual std::int64_t segmentCount() = 0;

    // 6. The #EXTINF duration of a segment; 0 outside the list. Finite in practice.
    virtual double segmentDuration(std::int64_t index) = 0;

    // 7. Whether a discontinuity precedes the segment; false outside the list.
    virtual bool isDiscontinuity(std::int64_t index) = 0;

    // 8. The init segment in force for a segment: 0 for the base one, else a version id >= 1.
    virtual std::int64_t initVersion(std::int64_t forSegment) = 0;

    // 9. A versioned init segment; an absent version means the base one with the wait of (1).
    //    Blocks. Absent when there is no such version.
    virtual std::optional<SegmentData> initSegmentData(std::optional<std::int64_t> version) = 0;

    // ---- media playlist ------------------------------------------------------------------------

    // 10. How the media playlist is written.
    virtual HLSPlaylistKind playlistKind() = 0;

    // 11. Whether a live playlist may advertise blocking reload (CAN-BLOCK-RELOAD).
    virtual bool supportsBlockingReload() = 0;

    // 12. The TARGETDURATION of a live-refreshing playlist, given its longest listed duration.
    //     Asked only for live playlists; other kinds derive it in the server.
    virtual std::int64_t targetDuration(double longestSegmentSeconds) = 0;

    // ---- master playlist -------------------------------------------------------------------------

    // 13. A complete master playlist to send unchanged; absent: the server composes one from 14-24.
    virtual std::optional<std::string> staticMasterPlaylistBody() = 0;
    // 14. CODECS of the variant; absent (with no static body) means there is no master playlist and
    //     the player is given the media playlist.
    virtual std::optional<std::string> codecs() = 0;
    // 15. RESOLUTION; absent leaves it out.
    virtual std::optional<VideoResolution> resolution() = 0;
    // 16. VIDEO-RANGE; absent leaves it out.
    virtual std::optional<HLSVideoRange> videoRange() = 0;
    // 17. BANDWIDTH in bits per second; absent: the server writes 5000000.
    virtual std::optional<std::int64_t> bandwidth() = 0;
    // 18. SUPPLEMENTAL-CODECS (full master only).
    virtual std::optional<std::string> supplementalCodecs() = 0;
    // 19. FRAME-RATE.
    virtual std::optional<double> frameRate() = 0;
    // 20. AVERAGE-BANDWIDTH.
    virtual std::optional<std::int64_t> averageBandwidth() = 0;
    // 21. HDCP-LEVEL, written as given.
    virtual std::optional<std::string> hdcpLevel() = 0;
    // 22. The CLOSED-CAPTIONS attribute value, written as given.
    virtual std::optional<std::string> closedCaptions() = 0;
    // 23. The audio rendition to describe, or absent when the variant carries none described apart.
    virtual std::optional<AudioRenditionEntry> audioRendition() = 0;
    // 24. The subtitle renditions, each with its own playlist, in master order.
    virtual std::vector<SubtitleRenditionEntry> subtitleRenditions() = 0;
    // 25. Whether every segment decodes without the segments before it (EXT-X-INDEPENDENT-SEGMENTS):
    //     not when segments open on keyframes whose leading pictures refer to the segment before.
    virtual bool segmentsIndependent() { return true; }

    // ---- subtitles ---------------------------------------------------------------------------

    // 25. Each subtitle playlist lists one segment spanning the whole program.
    virtual bool subtitlesSpanWholeProgram() = 0;
    // 26. The WebVTT document of one subtitle segment (the index is ignored when 25 holds). Blocks
    //     up to its own deadline. Absent when there is no such rendition or segment.
    virtual std::optional<std::string> subtitleSegment(std::int64_t ordinal, std::int64_t index) = 0;

    // ---- windows and waits -----------------------------------------------------------------------

    // 27. Which segments the media playlist lists now. Called once per media playlist build; every
    //     call counts as one refresh (live and event providers advance their refresh counter).
    virtual MediaPlaylistWindow mediaPlaylistWindow() = 0;
    // 28. Holds the first live playlist request until enough content exists to start. Blocks up to
    //     `timeoutSeconds`; false when nothing can be served in time or the owner stopped.
    virtual bool waitForLiveStart(double timeoutSeconds) = 0;
    // 29. Blocking playlist reload: true once the segment with media sequence `sequence` exists;
    //     false when the wait ends without it. Blocks up to `timeoutSeconds`.
    virtual bool waitForMediaSequence(std::int64_t sequence, double timeoutSeconds) = 0;
    // 30. Holds the first event playlist request until a first segment can be listed. Blocks up to
    //     `timeoutSeconds`; the answer only says whether it came.
    virtual bool waitForSequentialStart(double timeoutSeconds) = 0;
    // 31. True when the live window is to be served as a finished asset: no server-control, start or
    //     refresh lines, and an end tag. Asked only of live-refreshing playlists.
    virtual bool blockingReloadWithdrawn() = 0;
    // 32. Where a live playlist should ask the player to start (a precise start offset).
    virtual std::optional<LiveRejoinStart> liveRejoinStart() = 0;
    // 33. The start offset the server actually wrote, with the first listed segment.
    virtual void noteStartOffsetServed(std::int64_t segment, double offset) = 0;
    // 34. The segment that opened the live playlist just served.
    virtual void noteLiveItemAxisServed(std::int64_t firstSegment) = 0;
    // 35. How long the server holds a blocking playlist reload before answering anyway.
    virtual double blockingReloadTimeoutSeconds() = 0;
};

}  // namespace halvex
