#pragma once
// Writes the compressed packets a playing live route hands over into an MPEG transport stream file
// (libavformat's "mpegts" muxer; nothing is decoded). Packets are recorded from the first video
// keyframe on (the first keyframe of any stream when there is no video); streams outside the
// descriptors are never recorded. The route offers packets on its reading thread (offer), a
// LiveRecordingQueue writes them on its own thread; a full queue, a full disk or a refused packet
// fails the recording: the file is finished with its trailer and `onFailure` is called once.
// Owned by the facade (shared: the host holds it as its sink); its owner closes it.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "HalvexEngine/diagnostics/recording/LiveRecordingSink.h"
#include "HalvexEngine/diagnostics/recording/RecordingEndReason.h"
#include "HalvexEngine/diagnostics/recording/RecordingFailure.h"
#include "HalvexEngine/diagnostics/recording/RecordingStreamDescriptor.h"
#include "Platform/Foundation/URL.h"

struct AVFormatContext;

namespace halvex {

class LiveRecordingQueue;

class LiveRecordingWriter final : public LiveRecordingSink, public std::enable_shared_from_this<LiveRecordingWriter> {
public:
    // Opens the file and writes the stream header. Throws RecordingFailure: noStreamsToCopy when no
    // descriptor has codec parameters (no file is made), cannotCreateFile naming the failed step.
    // `onFailure` may run on any thread, at most once.
    static std::shared_ptr<LiveRecordingWriter> make(platform::URL url,
                                                     const std::vector<RecordingStreamDescriptor>& streams,
                                                     std::int64_t queueCeilingBytes,
                                                     std::function<void(const RecordingFailure&)> onFailure);
    ~LiveRecordingWriter() override;

    // The hand-off of one demuxed packet (host's reading thread).
    void offer(const AVPacket& packet) override;

    // Stops the recording on an error, from any thread: the close runs on another thread (it waits
    // for the write queue, on which a failure is often found). Only the first failure counts.
    void fail(const RecordingFailure& failure);
    // Drains what was accepted, writes the trailer, closes the file and logs one
    // "[Recording] finished" line. Later calls do nothing. Never on the write queue.
    void close(RecordingEndReason reason, std::optional<RecordingFailure> failure = std::nullopt);

    std::int64_t bytesWritten() const;  // payload bytes the muxer accepted
    std::int64_t droppedBytes() const;  // payload bytes the full queue refused
    const platform::URL& url() const { return url_; }

private:
    struct StreamMapping {
        std::int32_t out = 0;
        int inTbNum = 1, inTbDen = 1;
        int outTbNum = 1, outTbDen = 1;
    };
    struct QueuedWrite;
    LiveRecordingWriter(platform::URL url, std::function<void(const RecordingFailure&)> onFailure);
    void write(const std::vector<std::uint8_t>& bytes, std::int32_t sourceStreamIndex, std::int64_t pts,
               std::int64_t dts, std::int64_t duration, bool isKeyframe);

    mutable std::mutex ctxLock_;
    AVFormatContext* ctx_ = nullptr;  // freed by close (or the destructor of a writer never closed)
    std::map<std::int32_t, StreamMapping> mapping_;
    std::int64_t bytesWritten_ = 0;
    bool closed_ = false;
    bool sawFirstKeyframe_ = false;
    std::optional<std::int32_t> videoSourceStreamIndex_;
    bool reportedFailure_ = false;
    bool teardownScheduled_ = false;
    std::shared_ptr<LiveRecordingQueue> queue_;
    const platform::URL url_;
    const std::function<void(const RecordingFailure&)> onFailure_;
};

}  // namespace halvex
