#include "HalvexEngine/recording/LiveRecordingWriter.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "HalvexEngine/log/EngineLog.h"
#include "Platform/Concurrency/ThreadPool.h"
#include "Platform/FFmpeg/FFmpegHandles.h"
#include "Platform/Foundation/FileLocations.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

namespace halvex {

LiveRecordingWriter::LiveRecordingWriter(std::filesystem::path url, FailureAction onFailure)
    : url_(std::move(url)), onFailure_(std::move(onFailure)) {}

LiveRecordingWriter::~LiveRecordingWriter() {
    // Not closed by its owner: the muxer and the file are freed, without a trailer.
    freeContext(ctx_, false);
}

void LiveRecordingWriter::freeContext(AVFormatContext*& context, bool writeTrailer) {
    if (!context) return;
    if (writeTrailer) av_write_trailer(context);
    if (context->pb) avio_closep(&context->pb);
    avformat_free_context(context);
    context = nullptr;
}

std::shared_ptr<LiveRecordingWriter> LiveRecordingWriter::make(const std::filesystem::path& url,
                                                               const std::vector<RecordingStreamDescriptor>& streams,
                                                               std::int64_t queueCeilingBytes,
                                                               FailureAction onFailure) {
    std::vector<RecordingStreamDescriptor> kept;
    for (const auto& stream : streams) {
        if (stream.codecParameters) kept.push_back(stream);
    }
    if (kept.empty()) throw RecordingFailure::noStreamsToCopy();

    std::shared_ptr<LiveRecordingWriter> writer(new LiveRecordingWriter(url, std::move(onFailure)));
    const std::string path = url.string();
    AVFormatContext* raw = nullptr;
    if (avformat_alloc_output_context2(&raw, nullptr, "mpegts", path.c_str()) < 0 || !raw) {
        throw RecordingFailure::cannotCreateFile("could not allocate an mpegts output context");
    }
    // Freed on every failure below; kept by the writer on success.
    std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> context(raw, [](AVFormatContext* c) {
        freeContext(c, false);
    });
    std::map<std::int32_t, StreamMapping> mapping;
    std::optional<std::int32_t> videoIndex;
    for (const auto& descriptor : kept) {
        AVStream* stream = avformat_new_stream(context.get(), nullptr);
        if (!stream) throw RecordingFailure::cannotCreateFile("could not allocate an output stream");
        if (avcodec_parameters_copy(stream->codecpar, descriptor.codecParameters) < 0) {
            throw RecordingFailure::cannotCreateFile("could not copy codec parameters");
        }
        stream->codecpar->codec_tag = 0;
        if (descriptor.isVideo) videoIndex = descriptor.sourceStreamIndex;
        mapping[descriptor.sourceStreamIndex] = StreamMapping{stream->index,
                                                              {descriptor.timeBaseNum, descriptor.timeBaseDen},
                                                              {stream->time_base.num, stream->time_base.den}};
    }
    // The file is made private first: FFmpeg's own open keeps the mode of a file that exists.
    if (const int made = platform::FileLocations::openPrivateFile(path, O_WRONLY | O_CREAT | O_TRUNC); made >= 0) {
        ::close(made);
    }
    {
        // A file and nothing else: FFmpeg reads a name such as "http://host/x.ts" or "pipe:1" as the
        // address of one of its protocols, and the recording would go to another machine or to a
        // descriptor. Behind "file:" the whole name is the file's, and only that protocol may open.
        platform::ffmpeg::Dictionary fileOnly;
        fileOnly.set("protocol_whitelist", "file");
        const std::string fileAddress = "file:" + path;
        if (avio_open2(&context->pb, fileAddress.c_str(), AVIO_FLAG_WRITE, nullptr, fileOnly.slot()) < 0) {
            throw RecordingFailure::cannotCreateFile("could not open " + path + " for writing");
        }
    }
    platform::ffmpeg::Dictionary options;
    av_dict_set(options.slot(), "avoid_negative_ts", "make_zero", 0);
    if (avformat_write_header(context.get(), options.slot()) < 0) {
        throw RecordingFailure::cannotCreateFile("could not write the mpegts header");
    }
    // The muxer chooses each stream's time base while it writes the header.
    for (auto& [source, entry] : mapping) {
        const AVStream* stream = context->streams[entry.out];
        entry.outTb = {stream->time_base.num, stream->time_base.den};
    }

    writer->ctx_ = context.release();
    writer->mapping_ = std::move(mapping);
    writer->videoSourceStreamIndex_ = videoIndex;
    std::weak_ptr<LiveRecordingWriter> weak = writer;
    writer->queue_ = LiveRecordingQueue::make(queueCeilingBytes, [weak](LiveRecordingQueue::QueuedPacket packet) {
        if (auto self = weak.lock()) self->write(std::move(packet));
    });
    return writer;
}

void LiveRecordingWriter::offer(const AVPacket& packet) {
    if (!packet.data || packet.size <= 0) return;
    bool known = false;
    bool closed = false;
    bool sawKeyframe = false;
    {
        std::lock_guard guard(ctxLock_);
        known = mapping_.count(packet.stream_index) != 0;
        if ((packet.flags & AV_PKT_FLAG_KEY) &&
            (!videoSourceStreamIndex_ || *videoSourceStreamIndex_ == packet.stream_index)) {
            sawFirstKeyframe_ = true;
        }
        closed = closed_;
        sawKeyframe = sawFirstKeyframe_;
    }
    if (!known || closed || !sawKeyframe) return;
    LiveRecordingQueue::QueuedPacket queued;
    queued.bytes.assign(packet.data, packet.data + packet.size);
    queued.sourceStreamIndex = packet.stream_index;
    queued.pts = packet.pts;
    queued.dts = packet.dts;
    queued.duration = packet.duration;
    queued.isKeyframe = (packet.flags & AV_PKT_FLAG_KEY) != 0;
    if (queue_->enqueue(std::move(queued))) return;
    std::int64_t written = 0;
    {
        std::lock_guard guard(ctxLock_);
        written = bytesWritten_;
    }
    fail(RecordingFailure::writeTooSlow(written, queue_->droppedBytes()));
}

void LiveRecordingWriter::write(LiveRecordingQueue::QueuedPacket queued) {
    AVFormatContext* context = nullptr;
    StreamMapping entry;
    {
        std::lock_guard guard(ctxLock_);
        const auto found = mapping_.find(queued.sourceStreamIndex);
        if (!ctx_ || found == mapping_.end()) return;
        context = ctx_;
        entry = found->second;
    }
    platform::ffmpeg::Packet packet(av_packet_alloc());
    if (!packet || av_new_packet(packet.get(), static_cast<int>(queued.bytes.size())) < 0) return;
    std::memcpy(packet->data, queued.bytes.data(), queued.bytes.size());
    packet->stream_index = entry.out;
    packet->pts = queued.pts;
    packet->dts = queued.dts;
    packet->duration = queued.duration;
    if (queued.isKeyframe) packet->flags |= AV_PKT_FLAG_KEY;
    av_packet_rescale_ts(packet.get(), AVRational{entry.inTb.num, entry.inTb.den},
                         AVRational{entry.outTb.num, entry.outTb.den});
    // Only this queue writes, and close() frees the context only after the queue has drained.
    int rc = av_interleaved_write_frame(context, packet.get());
    // The muxer reports success while its output buffer holds a failed flush (a full disk shows
    // only here, or at the trailer): the I/O context keeps that error.
    if (rc >= 0 && context->pb && context->pb->error < 0) rc = context->pb->error;
    if (rc >= 0) {
        std::lock_guard guard(ctxLock_);
        bytesWritten_ += static_cast<std::int64_t>(queued.bytes.size());
        return;
    }
    if (rc == AVERROR(ENOSPC)) {
        std::int64_t written = 0;
        {
            std::lock_guard guard(ctxLock_);
            written = bytesWritten_;
        }
        fail(RecordingFailure::diskFull(written));
        return;
    }
    fail(RecordingFailure::writeFailed("av_interleaved_write_frame: " + std::to_string(rc)));
}

void LiveRecordingWriter::fail(const RecordingFailure& failure) {
    {
        std::lock_guard guard(ctxLock_);
        if (!failure_ && !closeFinished_) failure_ = failure;
        if (closed_ || teardownScheduled_) return;
        teardownScheduled_ = true;
    }
    // Closing waits for the write queue, where a write failure is found: it runs elsewhere.
    std::weak_ptr<LiveRecordingWriter> weak = weak_from_this();
    platform::sharedPool().enqueue([weak, failure] {
        if (auto self = weak.lock()) self->close(RecordingEndReason::stoppedByHost, failure);
    });
}

std::optional<RecordingFailure> LiveRecordingWriter::close(RecordingEndReason reason,
                                                           std::optional<RecordingFailure> failure) {
    {
        std::unique_lock guard(ctxLock_);
        if (closed_) {
            // Another close is finishing the file (a failure's): its end is this one's too.
            closeFinishedCondition_.wait(guard, [this] { return closeFinished_; });
            return failure_;
        }
        closed_ = true;
    }
    queue_->finish();
    std::int64_t written = 0;
    bool report = false;
    {
        std::lock_guard guard(ctxLock_);
        freeContext(ctx_, true);
        written = bytesWritten_;
        // A failure found before or during the drain ends the recording, whoever closes it.
        if (!failure_) failure_ = failure;
        failure = failure_;
        if (failure && !reportedFailure_) {
            reportedFailure_ = true;
            report = true;
        }
    }
    EngineLog::emit("[Recording] finished reason=" + std::string(rawValue(reason)) +
                        " bytes=" + std::to_string(written) + " dropped=" + std::to_string(queue_->droppedBytes()) +
                        " url=" + url_.filename().string(),
                    EngineLog::Category::session);
    {
        std::lock_guard guard(ctxLock_);
        closeFinished_ = true;
    }
    closeFinishedCondition_.notify_all();
    if (report && onFailure_) onFailure_(*failure);
    return failure;
}

std::int64_t LiveRecordingWriter::bytesWritten() const {
    std::lock_guard guard(ctxLock_);
    return bytesWritten_;
}

std::int64_t LiveRecordingWriter::droppedBytes() const { return queue_->droppedBytes(); }

bool LiveRecordingWriter::isClosed() const {
    std::lock_guard guard(ctxLock_);
    return closed_;
}

}  // namespace halvex
