#pragma once
// A finite (video-on-demand) HLS stream of MPEG transport-stream segments read as one continuous
// byte stream: a producer task downloads the segments in order with a bounded read-ahead (four at a
// time, fewer for large segments), decrypts AES-128 segments in memory and queues their bytes;
// read() takes them from the queue on the demuxer's thread. The stream has no byte positions to
// seek to: the demuxer seeks it by time (TimeSeekableIOReader), which restarts the download at the
// segment before the one holding that time.
//
// resolveMedia() is how the engine's loading code asks whether a finite HLS source is read this
// way (only a playlist whose first segment carries HEVC in MPEG-TS); a reader made directly is
// resolved by its first read or time seek and takes any transport-stream segments.
//
// Shared by reference; the producer's task holds the reader while it runs, so its owner closes it.
// Threads: read(), seek() and seekToSeconds() come from the demuxer's reading thread and block on
// the reader's condition; the producer and its downloads run as tasks on the shared pool; close()
// and cancel() may come from any thread and release every blocked caller. Each restart is a new
// generation: the old run is cancelled after the lock is released, and whatever it still does is
// refused because its generation is stale. The load's headers go only to the playlist's origin.
// Memory: at most 16 MiB queued (plus the segment that crossed the bound) and the segments the
// window allows in flight, each at most 64 MiB (a larger one fails the reader); playlists at most 2 MiB.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "HalvexEngine/ingest/HLSMediaSegment.h"
#include "HalvexEngine/ingest/TimeSeekableIOReader.h"
#include "HalvexEngine/io/CredentialHeaders.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/Concurrency/TaskHandle.h"
#include "Platform/Foundation/Data.h"
#include "Platform/Foundation/URL.h"

namespace platform {
class URLSession;
}

namespace halvex {

class HLSVODIngestReader final : public TimeSeekableIOReader, public std::enable_shared_from_this<HLSVODIngestReader> {
public:
    // The validated media playlist.
    struct ResolvedMedia {
        platform::URL url;                      // where the media playlist was served from: the base of its URIs
        std::vector<HLSMediaSegment> segments;  // playlist order
        std::vector<double> starts;             // entry i: sum of the durations before segment i
        double duration = 0;                    // sum of all durations
        bool operator==(const ResolvedMedia&) const = default;
    };

    static constexpr std::int64_t queueCeilingBytes = 16 * 1024 * 1024;
    static constexpr std::size_t segmentCeilingBytes = 64 * 1024 * 1024;
    static constexpr std::size_t keyCeilingBytes = 1024;
    static constexpr int initialWindow = 4;

    // A reader of a master or media playlist. Without a session it makes its own (ephemeral, 15 s
    // between bytes, 45 s per transfer, no caches) and invalidates it on close. Nothing is fetched.
    static std::shared_ptr<HLSVODIngestReader> make(platform::URL playlistURL, HTTPHeaderMap httpHeaders = {},
                                                    std::shared_ptr<platform::URLSession> session = nullptr);

    // A reader whose media is already resolved when the stream is a finite HEVC-in-MPEG-TS playlist
    // (its first segment clear and its head listing HEVC); nothing otherwise (the reader made for the
    // question is closed; a failure on the way is logged "[HLSVODIngest] carriage probe
    // inconclusive: ..."). Throws only CancellationError (the calling task was cancelled).
    static platform::Task<std::shared_ptr<HLSVODIngestReader>> resolveMedia(
        platform::URL playlistURL, HTTPHeaderMap httpHeaders, std::shared_ptr<platform::URLSession> session = nullptr);

    // Fetches and validates the playlist (a master's highest-bandwidth variant without a separate
    // audio group; EXT-X-ENDLIST required; no EXT-X-MAP; no encryption but AES-128; every duration
    // positive and finite); does not store the result. Throws HLSIngestError or the session's errors.
    platform::Task<ResolvedMedia> fetchFiniteMedia();

    ~HLSVODIngestReader() override;

    // IOReader: read() blocks while the queue is empty and the run is going; -1 once failed or
    // closed (even with bytes queued), 0 after the last segment was read; a read never spans two
    // segments. seek(): only the current position (relative 0, or absolute to it); everything else,
    // the size query included, -1.
    std::int32_t read(std::uint8_t* buffer, std::int32_t size) override;
    std::int64_t seek(std::int64_t offset, std::int32_t whence) override;
    void close() override;
    void cancel() override;

    // TimeSeekableIOReader: positions at the segment before the one holding `seconds` (within a small
    // tolerance; segment 0 for a time in the first one); blocks until the playlist is resolved;
    // false for a time that is negative or not finite, and once failed or closed.
    bool seekToSeconds(double seconds) override;
    double resolvedDurationSeconds() const override;
    std::vector<double> resolvedSegmentStarts() const override;

    // The index a time seek to `seconds` restarts at, for segments starting at `starts`.
    static std::size_t startIndex(const std::vector<double>& starts, double seconds);

private:
    HLSVODIngestReader(platform::URL playlistURL, HTTPHeaderMap httpHeaders,
                       std::shared_ptr<platform::URLSession> session, bool ownsSession);

    void startProducerIfNeeded(std::unique_lock<std::mutex>& lock);
    platform::TaskHandle<void> spawnRun(std::optional<ResolvedMedia> media, std::size_t startIndex,
                                        std::uint64_t generation, bool resolvesFirst);
    platform::Task<void> run(std::optional<ResolvedMedia> media, std::size_t startIndex, std::uint64_t generation,
                             bool resolvesFirst);
    platform::Task<void> pump(const ResolvedMedia& media, std::size_t startIndex, std::uint64_t generation);
    platform::Task<platform::Data> downloadSegment(const HLSMediaSegment& segment, const platform::URL& url,
                                                   const platform::URL& base);
    platform::Task<platform::Data> download(const platform::URL& url, std::size_t ceiling);
    // Queues a run's bytes, waiting for room; false when the run is stale or the reader closed.
    bool enqueue(platform::Data bytes, std::uint64_t generation);
    void finishRun(std::uint64_t generation);
    void failRun(std::uint64_t generation, std::exception_ptr error);

    const platform::URL playlistURL_;
    const HTTPHeaderMap httpHeaders_;
    const std::shared_ptr<platform::URLSession> session_;
    const bool ownsSession_;

    mutable std::mutex mutex_;
    std::condition_variable condition_;
    std::optional<ResolvedMedia> resolved_;
    std::deque<platform::Data> queue_;
    std::size_t headOffset_ = 0;
    std::int64_t bufferedBytes_ = 0;
    std::int64_t bytePosition_ = 0;
    std::uint64_t generation_ = 0;
    bool started_ = false;
    bool finished_ = false;
    bool failed_ = false;
    bool closed_ = false;
    platform::TaskHandle<void> producer_;
    std::optional<std::size_t> producerStartIndex_;

    std::mutex keyCacheLock_;
    std::map<std::string, platform::Data> keyCache_;
};

}  // namespace halvex
