#pragma once
// The media half of HLSClientPlayer: from a position on the item's timeline, feeds read the
// segments of the variant's media playlist (and of the audio rendition's, when the audio lives
// apart) as one byte stream per run of continuous segments, libavformat demuxes them, and one
// decoder per kind (libavcodec) turns packets into pictures and interleaved float PCM on the
// item's timeline, handed to the player's sinks when they are ready for more. Back-pressure all
// the way: a feed waits while its decoder queue holds `forwardBufferSeconds` of packets (or the
// byte cap), a decoder waits while its sink refuses readiness, and a picture whose time passed
// while it waited is dropped (counted), so a consumer that stops never makes anything grow.
//
// One pipeline per run from a position: a seek or a rendition change stops it (joining its
// threads) and starts another. Threads: one per feed, one per decoder; stop() ends them all.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Platform/AVFoundation/AVAsset.h"
#include "Platform/AVFoundation/HLSPlaylist.h"
#include "Platform/AVFoundation/MediaSinks.h"
#include "Platform/AVFoundation/private/HLSHTTP.h"
#include "Platform/Media/CMTimebase.h"

namespace platform::hls {

// The segments of one media playlist as the feeds see them: a stable start time per media
// sequence number (a live playlist's window slides; times already given never move), refreshed
// by the player's loader. Thread-safe.
class SegmentList {
public:
    explicit SegmentList(std::string url) : url_(std::move(url)) {}
    const std::string& url() const { return url_; }

    // Takes a newer playlist: known sequence numbers keep their times, new ones follow on.
    void update(const MediaPlaylist& playlist);
    MediaPlaylist snapshot() const;
    bool isLive() const;
    double targetDuration() const;
    // The first segment that contains `time` (or the nearest after it; the last one for a time
    // past the end). Absent while the list is empty.
    std::optional<Segment> segmentAt(double time) const;
    // segmentAt, waiting (stop-aware) while a list that has not ended lists no segment yet. Absent
    // when a finished list is empty, or when stopped.
    std::optional<Segment> waitForSegmentAt(double time, const std::atomic<bool>& stop);
    // The segment with `sequence`: waits (stop-aware) while a live list has not got it yet. Absent
    // past the end of a finished list, when it slid out of the window, or when stopped.
    std::optional<Segment> waitForSegment(std::int64_t sequence, const std::atomic<bool>& stop);
    // Seekable window: the whole for a finished list; for a live one, up to three target
    // durations before the live edge.
    std::optional<std::pair<double, double>> seekableWindow() const;
    double liveEdgeStart() const;
    void wakeAll();

private:
    std::optional<Segment> segmentAtLocked(double time) const;

    std::string url_;
    mutable std::mutex lock_;
    std::condition_variable changed_;
    MediaPlaylist playlist_;
    bool loaded_ = false;
};

// The timeline offset of each discontinuity domain: media timestamps minus item time, in 90 kHz
// ticks. The first feed that meets a domain decides it; a second feed of the same presentation
// (the audio rendition) waits for it, so both kinds share one timeline. Thread-safe.
class TimelineOffsets {
public:
    void set(std::int64_t domain, std::int64_t offsetTicks);
    std::optional<std::int64_t> get(std::int64_t domain) const;
    // Waits until the domain is decided, `stop`, or `released` (the deciding feed is gone);
    // absent unless decided.
    std::optional<std::int64_t> wait(std::int64_t domain, const std::atomic<bool>& stop,
                                     const std::atomic<bool>& released);
    void wakeAll();

private:
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::map<std::int64_t, std::int64_t> offsets_;
};

enum class TrackKind { video, audio };

class PipelineListener {
public:
    virtual ~PipelineListener() = default;
    // The first run opened: the tracks as demuxed and the picture's presentation size.
    virtual void streamsOpened(std::uint64_t generation, const std::vector<std::shared_ptr<AVAssetTrack>>& tracks,
                               CGSize presentationSize) = 0;
    // A failure met on the way (an error-log event); `fatal` when the pipeline cannot go on.
    virtual void loadFailure(std::uint64_t generation, const LoadFailure& failure, bool fatal) = 0;
    // Every wanted kind delivered its first sample at or after the start target.
    virtual void landed(std::uint64_t generation) = 0;
    // Something changed that the player's state depends on (buffer, end of feeds, outputs).
    virtual void pipelineChanged(std::uint64_t generation) = 0;
};

struct PipelineConfig {
    std::uint64_t generation = 0;
    std::shared_ptr<HTTPAccess> http;
    std::shared_ptr<SegmentList> main;
    std::shared_ptr<SegmentList> audio;  // null: the audio, if any, is in the main playlist
    std::shared_ptr<TimelineOffsets> offsets;
    double startTime = 0;   // where the feeds begin (the seek target)
    double skipBefore = 0;  // output before this item time is dropped
    bool wantVideo = true;
    bool wantAudio = true;
    Clock* clock = nullptr;
    std::shared_ptr<CMTimebase> timebase;
    std::shared_ptr<VideoSink> videoSink;
    std::shared_ptr<AudioSink> audioSink;
    int decoderThreads = 2;
    double forwardBufferSeconds = 30;
    std::size_t maximumQueuedBytes = 64 * 1024 * 1024;
    int segmentRetries = 3;
    PipelineListener* listener = nullptr;  // outlives the pipeline
};

// What the player's control tick reads.
struct PipelineReading {
    double bufferedEnd = 0;      // the item time up to which every wanted kind is demuxed
    bool feedsFinished = false;  // every feed reached the end of its (finished) playlist
    bool outputsEnded = false;   // every decoder handed out its last sample
    double outputEnd = 0;        // the end of the last sample handed out
    bool videoPresent = false;   // the run delivers pictures
    bool videoOutputEnded = false;
    double videoOutputEnd = 0;   // the end of the last picture handed out (-infinity before the first)
    bool queueFull = false;      // a feed waits for its decoder
    bool failed = false;
    std::int64_t droppedFrames = 0;
    std::int64_t decodedFrames = 0;
    // Pictures decoded with part of their work left out (the decoder short of time).
    std::int64_t lighterFrames = 0;
    // The longest span of packets each decoder's queue held at once in this run.
    double peakQueuedVideoSeconds = 0;
    double peakQueuedAudioSeconds = 0;
};

class Pipeline {
public:
    explicit Pipeline(PipelineConfig config);
    ~Pipeline();
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;

    void start();
    // Ends every thread and returns when they are gone.
    void stop();
    PipelineReading reading() const;
    std::uint64_t generation() const;
    // A sink became ready, the timeline moved: waiting decoders look again.
    void wake();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// Whether libavcodec decodes what an RFC 6381 codec entry names (unknown names: no).
bool decodesCodec(const std::string& rfc6381);

}  // namespace platform::hls
