#pragma once
// Turns the compressed packets a playing live route hands over into an MPEG transport stream file
// through libavformat's "mpegts" muxer; nothing is decoded or re-encoded. Between the route's
// reading thread and the file sits a LiveRecordingQueue drained by its own write queue, so the
// reading thread never waits for the disk; when the queue is full the recording fails (it never
// skips packets silently and goes on). Packets are recorded from the first keyframe on (of the
// video stream when one is recorded), only for the streams it was created with, with the earliest
// timestamp of the file shifted to zero.
//
// Created by the engine's recording control (make()), fed by a LiveRecordingHost through offer(),
// closed by its owner with close(); a failure while recording closes it on a utility thread and
// reaches the failure action once. Releasing it without close() frees the muxer without a trailer.
// Owned through std::shared_ptr (its write queue and its failure close hold it weakly). `ctxLock`
// guards the muxer context, the stream mapping and the flags; the queue's lock is never taken while
// `ctxLock` is held, and the muxer writes run on the write queue outside `ctxLock`.
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "HalvexEngine/recording/LiveRecordingQueue.h"
#include "HalvexEngine/recording/LiveRecordingSink.h"
#include "HalvexEngine/recording/RecordingFailure.h"
#include "HalvexEngine/recording/RecordingStreamDescriptor.h"

struct AVFormatContext;

namespace halvex {

class LiveRecordingWriter final : public LiveRecordingSink, public std::enable_shared_from_this<LiveRecordingWriter> {
public:
    using FailureAction = std::function<void(const RecordingFailure&)>;

    // Opens `url` and writes the transport stream's header with one stream per descriptor that has
    // codec parameters (in their order). Throws RecordingFailure: noStreamsToCopy (no file is made)
    // or cannotCreateFile naming the step that failed.
    static std::shared_ptr<LiveRecordingWriter> make(const std::filesystem::path& url,
                                                     const std::vector<RecordingStreamDescriptor>& streams,
                                                     std::int64_t queueCeilingBytes, FailureAction onFailure);
    ~LiveRecordingWriter() override;
    LiveRecordingWriter(const LiveRecordingWriter&) = delete;
    LiveRecordingWriter& operator=(const LiveRecordingWriter&) = delete;

    // The hand-off: a packet of a recorded stream with a payload, once the first keyframe was seen
    // and while the writer is open, is copied into the queue; a full queue fails the recording with
    // writeTooSlow.
    void offer(const AVPacket& packet) override;
    // Stops the recording on an error (any thread): once, the writer is closed on a utility thread
    // with stoppedByHost and `failure`, which then reaches the failure action. The first failure is
    // the recording's end whichever close finishes it, also one found while a close drains.
    void fail(const RecordingFailure& failure);
    // Drains the queue, writes the trailer, closes the file and logs "[Recording] finished ...";
    // reports the recording's failure (the first one fail() was given, else `failure`) through the
    // failure action (once per writer). A close while another one runs (a failure's, on its utility
    // thread) waits until that one has finished the file. Returns the failure that ended the
    // recording, none when it ended cleanly. Never on the write queue.
    std::optional<RecordingFailure> close(RecordingEndReason reason,
                                          std::optional<RecordingFailure> failure = std::nullopt);

    std::int64_t bytesWritten() const;  // payload bytes the muxer accepted
    std::int64_t droppedBytes() const;  // payload bytes the full queue refused
    bool isClosed() const;
    const std::filesystem::path& url() const { return url_; }

private:
    // A time base (FFmpeg's AVRational) without FFmpeg's header.
    struct StreamTimeBase {
        std::int32_t num = 0;
        std::int32_t den = 1;
    };
    struct StreamMapping {
        std::int32_t out = 0;
        StreamTimeBase inTb;   // the source stream's
        StreamTimeBase outTb;  // the output stream's, as the muxer set it in the header
    };
    LiveRecordingWriter(std::filesystem::path url, FailureAction onFailure);
    void write(LiveRecordingQueue::QueuedPacket packet);
    static void freeContext(AVFormatContext*& context, bool writeTrailer);

    mutable std::mutex ctxLock_;
    AVFormatContext* ctx_ = nullptr;
    std::map<std::int32_t, StreamMapping> mapping_;
    std::int64_t bytesWritten_ = 0;
    bool closed_ = false;
    bool sawFirstKeyframe_ = false;
    std::optional<std::int32_t> videoSourceStreamIndex_;
    bool reportedFailure_ = false;
    bool teardownScheduled_ = false;
    bool closeFinished_ = false;  // the file is finished; set once, under ctxLock_
    std::condition_variable closeFinishedCondition_;
    std::optional<RecordingFailure> failure_;  // the first failure: the recording's end
    std::shared_ptr<LiveRecordingQueue> queue_;
    const std::filesystem::path url_;
    const FailureAction onFailure_;
};

}  // namespace halvex
