/*
 * Copies compressed packets into an MPEG transport stream file without decoding them. make() sets
 * up the muxer, writes the header and only then gives the context to the writer and creates its
 * queue. offer() filters and copies packets on the reading thread, and write() rescales and muxes
 * them on the queue's thread. Errors from either go to fail(), which runs close() on a separate
 * thread. close() drains the queue before it frees the context, and this order is what lets
 * write() use the context without holding ctxLock_.
 */
#include "HalvexEngine/diagnostics/recording/LiveRecordingWriter.h"

#include <cerrno>
#include <cstring>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "HalvexEngine/diagnostics/EngineLog.h"
#include "HalvexEngine/diagnostics/recording/LiveRecordingQueue.h"
#include "HalvexEngine/ffmpeg/FFmpegHandles.h"

namespace halvex {

namespace {

// Writes the trailer when the header went out, closes the file and frees the context.
void finishContext(AVFormatContext* ctx, bool writeTrailer) {
    // A null context is a no-op, so the destructor can call this after close() or after a make()
    // that threw. Otherwise the order matters: the trailer needs the output open, and the output
    // hangs off the context freed last.
    if (!ctx) return;
    if (writeTrailer) av_write_trailer(ctx);
    if (ctx->pb) avio_closep(&ctx->pb);
    avformat_free_context(ctx);
}

}  // namespace

LiveRecordingWriter::LiveRecordingWriter(platform::URL url, std::function<void(const RecordingFailure&)> onFailure)
    : url_(std::move(url)), onFailure_(std::move(onFailure)) {}

LiveRecordingWriter::~LiveRecordingWriter() {
    // An owner that never closed: packets still queued are dropped (their drain finds no writer),
    // the file keeps what was written and is finished here.
    finishContext(ctx_, true);
}

std::shared_ptr<LiveRecordingWriter> LiveRecordingWriter::make(platform::URL url,
                                                               const std::vector<RecordingStreamDescriptor>& streams,
                                                               std::int64_t queueCeilingBytes,
                                                               std::function<void(const RecordingFailure&)> onFailure) {
    std::vector<RecordingStreamDescriptor> kept;
    for (const auto& stream : streams) {
        if (stream.codecParameters) kept.push_back(stream);
    }
    // Checked before anything is opened, so this failure leaves no file behind.
    if (kept.empty()) throw RecordingFailure::noStreamsToCopy();

    const std::string path = url.isFileURL() ? url.path() : url.absoluteString();
    AVFormatContext* raw = nullptr;
    if (avformat_alloc_output_context2(&raw, nullptr, "mpegts", path.c_str()) < 0 || !raw) {
        throw RecordingFailure::cannotCreateFile("could not allocate an mpegts output context");
    }
    // Owns the context until the release() below, so a throw on the way does not leak it.
    ffmpeg::OutputFormatContext ctx(raw);
    auto writer = std::shared_ptr<LiveRecordingWriter>(new LiveRecordingWriter(std::move(url), std::move(onFailure)));
    for (const auto& stream : kept) {
        AVStream* out = avformat_new_stream(ctx.get(), nullptr);
        if (!out) throw RecordingFailure::cannotCreateFile("could not allocate an output stream");
        if (avcodec_parameters_copy(out->codecpar, stream.codecParameters) < 0) {
            throw RecordingFailure::cannotCreateFile("could not copy codec parameters");
        }
        // The source container's tag may mean nothing in a transport stream; zero lets the muxer
        // choose its own.
        out->codecpar->codec_tag = 0;
        if (stream.isVideo) writer->videoSourceStreamIndex_ = stream.sourceStreamIndex;
        // The output time base stored here is provisional and is read again after the header is
        // written.
        writer->mapping_[stream.sourceStreamIndex] = {out->index, stream.timeBaseNum, stream.timeBaseDen,
                                                      out->time_base.num, out->time_base.den};
    }
    if (avio_open(&ctx->pb, path.c_str(), AVIO_FLAG_WRITE) < 0) {
        throw RecordingFailure::cannotCreateFile("could not open " + path + " for writing");
    }
    ffmpeg::Dictionary options;
    av_dict_set(options.slot(), "avoid_negative_ts", "make_zero", 0);
    if (avformat_write_header(ctx.get(), options.slot()) < 0) {
        avio_closep(&ctx->pb);
        throw RecordingFailure::cannotCreateFile("could not write the mpegts header");
    }
    // avformat_write_header may replace a stream's time base, and the mpegts muxer works in
    // 1/90000. With a source base of 1/1000, a pts of 2000 then has to become 180000; rescaling to
    // the earlier base would give wrong timestamps.
    for (auto& [source, mapping] : writer->mapping_) {
        const AVStream* out = ctx->streams[mapping.out];
        mapping.outTbNum = out->time_base.num;
        mapping.outTbDen = out->time_base.den;
    }
    // Handed over only once the header is out, because finishing the writer's context always
    // writes a trailer, which is valid only after a header.
    writer->ctx_ = ctx.release();
    // The writer owns the queue and the queue owns this callback, so a strong reference would form
    // a cycle and neither would be freed.
    std::weak_ptr<LiveRecordingWriter> weak = writer;
    writer->queue_ = LiveRecordingQueue::make(queueCeilingBytes, [weak](LiveRecordingQueue::QueuedPacket& packet) {
        if (auto self = weak.lock()) {
            self->write(packet.bytes, packet.sourceStreamIndex, packet.pts, packet.dts, packet.duration,
                        packet.isKeyframe);
        }
    });
    return writer;
}

void LiveRecordingWriter::offer(const AVPacket& packet) {
    if (!packet.data || packet.size <= 0) return;
    const bool isKeyframe = (packet.flags & AV_PKT_FLAG_KEY) != 0;
    bool known = false;
    bool closed = false;
    bool recording = false;
    {
        std::lock_guard guard(ctxLock_);
        known = mapping_.count(packet.stream_index) > 0;
        // With a video stream, only its own keyframes open the gate. For video on stream 0 and
        // audio on stream 1, audio packets flagged as key are still discarded until stream 0
        // delivers a keyframe. Once set, the flag stays set.
        if (isKeyframe && (!videoSourceStreamIndex_ || *videoSourceStreamIndex_ == packet.stream_index)) {
            sawFirstKeyframe_ = true;
        }
        closed = closed_;
        recording = sawFirstKeyframe_;
    }
    // Tested after the lock is released, so the payload copy below never holds up the writing
    // thread.
    if (!known || closed || !recording) return;
    LiveRecordingQueue::QueuedPacket queued;
    queued.bytes.assign(packet.data, packet.data + packet.size);
    queued.sourceStreamIndex = packet.stream_index;
    queued.pts = packet.pts;
    queued.dts = packet.dts;
    queued.duration = packet.duration;
    queued.isKeyframe = isKeyframe;
    // A refusal means a full queue or a finished one. In the second case close() has already set
    // closed_, so fail() returns without reporting anything.
    if (queue_->enqueue(std::move(queued))) return;
    const std::int64_t written = bytesWritten();
    const std::int64_t dropped = queue_->droppedBytes();
    fail(RecordingFailure::writeTooSlow(written, dropped));
}

// Runs as the queue's drain step, one packet at a time. The pointer copied under the lock stays
// valid after it is released: close() waits for the queue before freeing the context, and the
// drain callback holds a strong reference that keeps the destructor away.
void LiveRecordingWriter::write(const std::vector<std::uint8_t>& bytes, std::int32_t sourceStreamIndex,
                                std::int64_t pts, std::int64_t dts, std::int64_t duration, bool isKeyframe) {
    AVFormatContext* ctx = nullptr;
    StreamMapping mapping;
    {
        std::lock_guard guard(ctxLock_);
        const auto found = mapping_.find(sourceStreamIndex);
        if (!ctx_ || found == mapping_.end()) return;
        ctx = ctx_;
        mapping = found->second;
    }
    ffmpeg::Packet packet(av_packet_alloc());
    if (!packet || av_new_packet(packet.get(), static_cast<int>(bytes.size())) < 0) return;
    std::memcpy(packet->data, bytes.data(), bytes.size());
    packet->stream_index = mapping.out;
    packet->pts = pts;
    packet->dts = dts;
    packet->duration = duration;
    if (isKeyframe) packet->flags |= AV_PKT_FLAG_KEY;
    // Converts pts, dts and duration together; unknown timestamps pass through unchanged.
    av_packet_rescale_ts(packet.get(), AVRational{mapping.inTbNum, mapping.inTbDen},
                         AVRational{mapping.outTbNum, mapping.outTbDen});
    int rc = av_interleaved_write_frame(ctx, packet.get());
    // The interleaving write reports success while the file's buffered output fails underneath it
    // (a full device shows only at the trailer otherwise): the output's own error counts too.
    if (rc >= 0 && ctx->pb && ctx->pb->error < 0) rc = ctx->pb->error;
    if (rc >= 0) {
        std::lock_guard guard(ctxLock_);
        // Counted from the caller's buffer, since the interleaving write takes over the packet's
        // data and leaves the packet blank.
        bytesWritten_ += static_cast<std::int64_t>(bytes.size());
        return;
    }
    if (rc == AVERROR(ENOSPC)) {
        fail(RecordingFailure::diskFull(bytesWritten()));
    } else {
        fail(RecordingFailure::writeFailed("av_interleaved_write_frame: " + std::to_string(rc)));
    }
}

// Flagging the teardown under the lock means a burst of failing packets starts one closing thread,
// not one each. The thread holds the writer weakly and does nothing if it is already gone.
void LiveRecordingWriter::fail(const RecordingFailure& failure) {
    {
        std::lock_guard guard(ctxLock_);
        if (closed_ || teardownScheduled_) return;
        teardownScheduled_ = true;
    }
    std::thread([weak = weak_from_this(), failure] {
        if (auto self = weak.lock()) self->close(RecordingEndReason::stoppedByHost, failure);
    }).detach();
}

void LiveRecordingWriter::close(RecordingEndReason reason, std::optional<RecordingFailure> failure) {
    {
        std::lock_guard guard(ctxLock_);
        if (closed_) return;
        // Set before the drain so that offer() stops copying packets and a second close() returns
        // at once.
        closed_ = true;
    }
    // Must run without ctxLock_: the drained packets go through write(), which takes that lock, so
    // holding it here would deadlock.
    queue_->finish();
    std::int64_t written = 0;
    bool report = false;
    {
        std::lock_guard guard(ctxLock_);
        finishContext(ctx_, true);
        ctx_ = nullptr;
        written = bytesWritten_;
        if (failure && !reportedFailure_) {
            reportedFailure_ = true;
            report = true;
        }
    }
    EngineLog::emit("[Recording] finished reason=" + std::string(rawValue(reason)) + " bytes=" + std::to_string(written) +
                        " dropped=" + std::to_string(queue_->droppedBytes()) + " url=" + url_.lastPathComponent(),
                    EngineLog::Category::session);
    // Called with the lock released, so the callback may itself ask for bytesWritten().
    if (report && onFailure_) onFailure_(*failure);
}

std::int64_t LiveRecordingWriter::bytesWritten() const {
    std::lock_guard guard(ctxLock_);
    return bytesWritten_;
}

std::int64_t LiveRecordingWriter::droppedBytes() const { return queue_->droppedBytes(); }

}  // namespace halvex
