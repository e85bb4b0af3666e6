#pragma once
// What the segment producer and its pump need of the engine's Demuxer: the source's streams, its
// packets read through the H.264 timestamp-repair stage, seeks by timestamp and by time, the choice
// of streams to read, and a way to unblock a read from another thread. DemuxerPacketSource implements
// it over the engine's Demuxer (each call below is one of the demuxer's operations, under its access
// lock).
//
// Threads: one thread reads, seeks and enables streams at a time (the pump, or the session before the
// pump starts); cancel() alone may come from any thread, also while a read blocks. Ownership: the
// remux session owns its demuxer and shares it (std::shared_ptr) with the producers it builds; a
// producer never closes it.
//
// Packets are FFmpeg packets owned through PacketHandle: a packet handed out belongs to the caller,
// who frees it (counted in the packet census).
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "HalvexEngine/io/SourceContinuity.h"
#include "HalvexEngine/model/ReaderNetworkPhase.h"
#include "HalvexEngine/model/TrackInfo.h"
#include "HalvexEngine/remux/repair/RepairedPacketSource.h"

namespace halvex {

class AVIOProvider;

class RemuxDemuxer : public RepairedPacketSource {
public:
    // Inherited and used by the pump:
    //  - stream(index): the FFmpeg stream at `index`, null outside (codec parameters, time base).
    //  - nextRepairedPacket(): the next packet through the repair stage; null at the end of the
    //    source; throws PacketSourceError(readFailed) with FFmpeg's code on a read failure and
    //    platform::CancellationError after cancel().
    //  - cancel(): unblocks a read in progress (the byte source's cancel); later reads fail.
    //  - formatName(), bestVideoStreamIndex().

    // Seeks the container to `timestamp` (ticks of the stream's time base) of stream `streamIndex`,
    // landing at or after it, and flushes; the repair session is reset first. False when nothing is
    // open, the index is out of range or the seek fails (logged "[Demuxer] Seek to stream ...").
    virtual bool seek(int streamIndex, std::int64_t timestamp) = 0;
    // Seeks by time in seconds (the container's default stream) and flushes; true on success.
    virtual bool seek(double seconds) = 0;
    // Streams in `streams` are delivered; `keyframesOnlyIndex` (or -1 for none) delivers its
    // keyframes only; every other stream is discarded at the container.
    virtual void setEnabledStreams(const std::set<int>& streams, int keyframesOnlyIndex) = 0;
    void setEnabledStreams(const std::set<int>& streams) override { setEnabledStreams(streams, -1); }
    // Whether the stream at `index` exists and is video.
    virtual bool isVideoStream(int index) const = 0;
    // libavformat's best audio stream (av_find_best_stream: dispositions, then what the probe read of
    // each), -1 when there is none.
    virtual int bestAudioStreamIndex() const = 0;
    // The container's duration in seconds (a declared duration when the source gives one); NaN when
    // unknown.
    virtual double durationSeconds() const = 0;
    // When the HTTP byte source last reconnected on its own (not at a seek or open); nothing for a
    // source that never did or is not read over HTTP.
    virtual std::optional<std::chrono::steady_clock::time_point> lastUnplannedReconnectAt() const {
        return std::nullopt;
    }
    // Gives the byte source the session's observer of its network phase (flowing, reconnecting,
    // given up) and the member's play intent, in place of what it had; empty functions take them
    // away (a demuxer the session lets go of tells it nothing more). A source not read over HTTP
    // has nothing to tell.
    virtual void setSourceHooks(std::function<void(ReaderNetworkPhase)> /*onNetworkPhaseChanged*/,
                                std::function<bool()> /*playIntentProvider*/) {}
    // The source's subtitle tracks as the engine describes them (ids are stream indices, languages
    // as the demuxer resolves them, disc languages included); none for a source that cannot say.
    virtual std::vector<TrackInfo> subtitleTracks() const { return {}; }
    // The source's audio tracks, described the same way; none for a source that cannot say.
    virtual std::vector<TrackInfo> audioTracks() const { return {}; }
    // Body bytes the source's byte provider fetched so far (any thread); 0 without a provider or for
    // a source that is not read over the network.
    virtual std::int64_t bytesFetched() const { return 0; }
    // The source's byte provider, for the diagnostics that read its window (any thread; read only);
    // nothing for a source without one.
    virtual std::shared_ptr<AVIOProvider> byteProvider() const { return nullptr; }
    // The container's overall bit rate in bits per second as libavformat found it; 0 when unknown.
    virtual std::int64_t containerBitRate() const { return 0; }
    // A defect of the source its byte provider found that no retry mends (an origin shorter than the
    // size it declared), in words; nothing while none is known. Any thread.
    virtual std::optional<std::string> sourceDefect() const { return std::nullopt; }
    // What a fresh demuxer of the same source takes over from this one's byte provider (the
    // version read, its size, where its bytes stopped once); nothing when there is none. Any thread.
    virtual std::optional<SourceContinuity> sourceContinuity() const { return std::nullopt; }
};

}  // namespace halvex
