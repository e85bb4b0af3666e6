/*
 * Reads a media source directly through libavformat and hands out its packets, repaired where a
 * repair session exists. open() fills a State step by step: protocol options, a disc reader for a
 * recognised disc image, the format context, the stream analysis and last the repair session of
 * the best video stream. A throw on the way lets State's destructor release what was built so far.
 * Both seeks reset the repair session and flush the format context, so that packets from before
 * the jump do not affect those after it. The cancelled flag links cancel() with a read running on
 * another thread.
 */
#include "HalvexEngine/remux/FFmpegPacketSource.h"

#include <atomic>
#include <limits>
#include <mutex>

#include "HalvexEngine/diagnostics/EngineLog.h"
#include "HalvexEngine/diagnostics/FFmpegErrorDescription.h"
#include "HalvexEngine/disc/DiscRecognition.h"
#include "HalvexEngine/ffmpeg/FFmpegHandles.h"
#include "HalvexEngine/io/FileIOReader.h"
#include "HalvexEngine/remux/DemuxerRepairHooks.h"
#include "HalvexEngine/remux/H264TimestampRepairSession.h"
#include "Platform/Concurrency/CancellationError.h"
#include "Platform/Foundation/URL.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace halvex {

PacketSourceError::PacketSourceError(Kind kind, int code, std::string message)
    : platform::Error(std::move(message)), kind_(kind), code_(code) {}

namespace {

constexpr int kAVIOBufferSize = 64 * 1024;
// FFmpeg applies the whitelist to nested opens as well: https needs tls and tcp beneath it. As
// file is not listed, a remote playlist cannot make it open a local path.
constexpr const char* kRemoteProtocols = "http,https,tcp,tls,crypto";
constexpr const char* kLocalProtocols = "file";

// FFmpeg's "headers" option as "Name: value\r\n" lines. A header whose name or value holds CR or LF
// would start a header (or a request) of its own: it is dropped, not sent.
std::string headerLines(const std::map<std::string, std::string>& headers) {
    std::string lines;
    for (const auto& [name, value] : headers) {
        const auto unsafe = [](const std::string& text) { return text.find_first_of("\r\n") != std::string::npos; };
        // An empty name is skipped as well, while an empty value is kept.
        if (name.empty() || unsafe(name) || unsafe(value)) continue;
        lines += name + ": " + value + "\r\n";
    }
    return lines;
}

int readReader(void* opaque, std::uint8_t* buffer, int size) {
    auto* reader = static_cast<IOReader*>(opaque);
    const std::int32_t n = reader->read(buffer, size);
    // FFmpeg expects AVERROR_EOF at the end of the data, not 0. A plain -1 is mapped to EIO, since
    // FFmpeg would otherwise take it as the system's error number 1; other negative values are
    // passed on as FFmpeg codes.
    if (n == 0) return AVERROR_EOF;
    if (n < 0) return n == -1 ? AVERROR(EIO) : n;
    return n;
}

std::int64_t seekReader(void* opaque, std::int64_t offset, int whence) {
    auto* reader = static_cast<IOReader*>(opaque);
    // AVSEEK_SIZE asks for the total size and does not move the position. AVSEEK_FORCE is only a
    // hint bit and is removed, so the reader gets the bare whence value.
    if (whence & AVSEEK_SIZE) return reader->seek(0, IOReader::seekSize);
    return reader->seek(offset, whence & ~AVSEEK_FORCE);
}

}  // namespace

struct FFmpegPacketSource::State {
    // Declared in the order they must outlive each other: the disc's reader, then the I/O context
    // reading it, then the format context reading through that.
    std::shared_ptr<IOReader> discReader;
    ffmpeg::IOContext avio;
    ffmpeg::InputFormatContext format;
    std::unique_ptr<H264TimestampRepairSession> repair;
    int bestVideo = -1;
    std::atomic<bool> cancelled{false};

    ~State() {
        // Reverse member destruction would release these in the same order; it is spelled out so
        // that the disc reader can be closed after everything that reads through it is gone.
        repair.reset();
        format.reset();
        avio.reset();
        if (discReader) discReader->close();
    }

    // FFmpeg polls this during blocking work; a result of 1 makes that work stop with
    // AVERROR_EXIT.
    static int interrupt(void* opaque) { return static_cast<State*>(opaque)->cancelled.load() ? 1 : 0; }

    PacketHandle readContainerPacket() {
        if (cancelled.load()) throw platform::CancellationError();
        PacketHandle packet = makePacket();
        if (!packet) throw PacketSourceError(PacketSourceError::Kind::readFailed, AVERROR(ENOMEM), "out of memory");
        const int rc = av_read_frame(format.get(), packet.get());
        // Null means the end of the source. It is tested before the flag, so a cancel during the
        // final read still gives the end, and the next call throws. The flag is tested before
        // other errors, so an interrupted read becomes a cancellation and not readFailed.
        if (rc == AVERROR_EOF) return nullptr;
        if (cancelled.load()) throw platform::CancellationError();
        if (rc < 0) {
            throw PacketSourceError(PacketSourceError::Kind::readFailed, rc,
                                    "read failed (" + ffmpegErrorDescription(rc) + ")");
        }
        return packet;
    }
};

FFmpegPacketSource::FFmpegPacketSource(std::unique_ptr<State> state) : state_(std::move(state)) {}
FFmpegPacketSource::~FFmpegPacketSource() = default;

std::unique_ptr<FFmpegPacketSource> FFmpegPacketSource::open(const PacketSourceOpenRequest& request) {
    auto state = std::make_unique<State>();
    const auto openFailed = [](int code, const std::string& why) {
        return PacketSourceError(PacketSourceError::Kind::openFailed, code, "open failed (" + why + ")");
    };
    ffmpeg::Dictionary options;
    const auto url = platform::URL::parse(request.url);
    // A location without a scheme, or one that does not parse, leaves this empty and is handled as
    // a local path.
    const std::string scheme = url && url->scheme() ? *url->scheme() : "";
    std::string location = request.url;
    const AVInputFormat* inputFormat = nullptr;
    if (scheme == "http" || scheme == "https") {
        options.set("protocol_whitelist", kRemoteProtocols);
        // The option counts microseconds: a timeout of 1.5 seconds is sent as 1500000.
        options.set("rw_timeout",
                    std::to_string(static_cast<std::int64_t>(request.profile.avioRequestTimeout * 1e6)).c_str());
        options.set("reconnect", "1");
        const auto lines = headerLines(request.httpHeaders);
        if (!lines.empty()) options.set("headers", lines.c_str());
    } else {
        if (url && url->isFileURL()) {
            location = url->path();
        } else if (!scheme.empty()) {
            throw openFailed(AVERROR_PROTOCOL_NOT_FOUND, "only http, https and file sources are read");
        }
        options.set("protocol_whitelist", kLocalProtocols);
        // A disc image plays through its title's extents, as one MPEG stream.
        if (auto file = FileIOReader::open(std::filesystem::path(location))) {
            std::optional<DiscRecognition::Result> disc;
            try {
                disc = DiscRecognition::recognize(file, std::nullopt, platform::URL::fileURL(location).absoluteString());
            } catch (const std::exception&) {
                disc.reset();  // a damaged disc file system: FFmpeg reads the file as it is
            }
            if (disc) {
                // State takes shared ownership first, because the I/O context below gets only a
                // raw pointer to the reader.
                state->discReader = disc->reader;
                state->avio = ffmpeg::makeIOContext(kAVIOBufferSize, false, state->discReader.get(), &readReader, nullptr,
                                                    &seekReader);
                if (!state->avio) throw openFailed(AVERROR(ENOMEM), "out of memory");
                inputFormat = av_find_input_format(disc->formatHint.c_str());
            } else {
                // Also reached after a failed recognition. FFmpeg opens the path itself, so this
                // handle is no longer needed.
                file->close();
            }
        }
    }
    // Allocated ahead of the open because the probe limits and the interrupt callback must be in
    // place when it starts; opening already reads and can block.
    state->format.reset(avformat_alloc_context());
    if (!state->format) throw openFailed(AVERROR(ENOMEM), "out of memory");
    AVFormatContext* format = state->format.get();
    format->probesize = request.profile.probesize;
    format->max_analyze_duration = request.profile.maxAnalyzeDuration;
    format->interrupt_callback.callback = &State::interrupt;
    // The State lives on the heap and only its unique_ptr is moved later, so this address stays
    // valid for as long as the source exists.
    format->interrupt_callback.opaque = state.get();
    if (state->avio) {
        format->pb = state->avio.get();
        // Tells FFmpeg that the I/O context belongs to the caller: closing the format context
        // leaves it for State to free.
        format->flags |= AVFMT_FLAG_CUSTOM_IO;
    }
    int rc = ffmpeg::openInput(state->format, state->avio ? nullptr : location.c_str(), inputFormat, &options);
    if (rc < 0) throw openFailed(rc, ffmpegErrorDescription(rc));
    // openInput() worked on the owning handle, so the raw pointer is fetched again from there.
    format = state->format.get();
    if (!request.profile.skipStreamInfo) {
        rc = avformat_find_stream_info(format, nullptr);
        if (rc < 0) {
            throw PacketSourceError(PacketSourceError::Kind::streamInfoFailed, rc,
                                    "stream info failed (" + ffmpegErrorDescription(rc) + ")");
        }
    }
    const int best = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    // A negative FFmpeg code for "no such stream" is reduced to -1, the one value used here for no
    // video.
    state->bestVideo = best >= 0 ? best : -1;
    if (state->bestVideo >= 0) {
        AVStream* video = format->streams[state->bestVideo];
        const auto hooks = DemuxerRepairHooks::standard();
        if (!request.profile.skipStreamInfo && request.profile.auditsRecordlessDolbyVision &&
            hooks.auditRecordlessDolbyVision) {
            hooks.auditRecordlessDolbyVision(*video, request.url, request.httpHeaders);
        }
        // pb can be null for formats that do their own I/O; they count as not seekable here.
        const bool seekable = format->pb && (format->pb->seekable & AVIO_SEEKABLE_NORMAL);
        if (request.profile.readerLabel != "extract" && seekable && video->discard != AVDISCARD_ALL &&
            hooks.makeCompositionRepair) {
            // The first index entry, in the stream's time base, gives the repair its starting
            // timestamp. Without an index it receives AV_NOPTS_VALUE.
            const int entries = avformat_index_get_entries_count(video);
            const AVIndexEntry* first = entries > 0 ? avformat_index_get_entry(video, 0) : nullptr;
            state->repair = hooks.makeCompositionRepair(*video, state->bestVideo, format->iformat ? format->iformat->name : "",
                                                        first ? first->timestamp : AV_NOPTS_VALUE);
        }
    }
    return std::unique_ptr<FFmpegPacketSource>(new FFmpegPacketSource(std::move(state)));
}

int FFmpegPacketSource::streamCount() const { return static_cast<int>(state_->format->nb_streams); }

const AVStream* FFmpegPacketSource::stream(int index) const {
    if (index < 0 || index >= streamCount()) return nullptr;
    return state_->format->streams[index];
}

int FFmpegPacketSource::bestVideoStreamIndex() const { return state_->bestVideo; }

std::string FFmpegPacketSource::formatName() const {
    const AVInputFormat* input = state_->format->iformat;
    return input && input->name ? input->name : "";
}

void FFmpegPacketSource::setEnabledStreams(const std::set<int>& streams, int keyframesOnlyIndex) {
    // The set wins over the keyframe index. With streams {0, 2} and keyframesOnlyIndex 1, streams
    // 0 and 2 deliver everything, 1 only keyframes and 3 nothing. An index of -1 matches no
    // stream.
    for (unsigned i = 0; i < state_->format->nb_streams; ++i) {
        const int index = static_cast<int>(i);
        state_->format->streams[i]->discard = streams.count(index)          ? AVDISCARD_DEFAULT
                                              : index == keyframesOnlyIndex ? AVDISCARD_NONKEY
                                                                            : AVDISCARD_ALL;
    }
}

PacketHandle FFmpegPacketSource::nextRepairedPacket() {
    // The session pointer is null when open() set up no repair.
    return readRepairedPacket(state_->repair.get(), [this] { return state_->readContainerPacket(); },
                              [this] { return !state_->cancelled.load(); });
}

void FFmpegPacketSource::cancel() { state_->cancelled.store(true); }

// The timestamp is in the stream's own time base. It serves as lower bound and target at once, so
// the seek may land on it or later but not before it. A bad index returns before anything changes,
// whereas a failed seek has still reset the repair and flushed.
bool FFmpegPacketSource::seek(int streamIndex, std::int64_t timestamp) {
    if (streamIndex < 0 || streamIndex >= streamCount()) return false;
    if (state_->repair) state_->repair->reset();
    const int rc = avformat_seek_file(state_->format.get(), streamIndex, timestamp, timestamp, INT64_MAX, 0);
    if (rc < 0) {
        EngineLog::emit("[Demuxer] Seek to stream " + std::to_string(streamIndex) + " timestamp " +
                            std::to_string(timestamp) + " failed: " + std::to_string(rc),
                        EngineLog::Category::demux);
    }
    avformat_flush(state_->format.get());
    return rc >= 0;
}

bool FFmpegPacketSource::seek(double seconds) {
    if (state_->repair) state_->repair->reset();
    // Stream -1 makes FFmpeg count in AV_TIME_BASE units, so 2.5 seconds becomes 2500000. The open
    // bounds allow a landing on either side of the target.
    const auto target = static_cast<std::int64_t>(seconds * AV_TIME_BASE);
    const int rc = avformat_seek_file(state_->format.get(), -1, INT64_MIN, target, INT64_MAX, 0);
    avformat_flush(state_->format.get());
    return rc >= 0;
}

bool FFmpegPacketSource::isVideoStream(int index) const {
    const AVStream* found = stream(index);
    return found && found->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
}

double FFmpegPacketSource::durationSeconds() const {
    const std::int64_t duration = state_->format->duration;
    // NaN stands for an unknown length, as in a live source. It compares unequal to everything,
    // itself included, so callers have to test with std::isnan.
    if (duration == AV_NOPTS_VALUE || duration <= 0) return std::numeric_limits<double>::quiet_NaN();
    return static_cast<double>(duration) / AV_TIME_BASE;
}

std::int64_t FFmpegPacketSource::containerBitRate() const {
    return state_->format && state_->format->bit_rate > 0 ? state_->format->bit_rate : 0;
}

// Borrowed from the source and valid only while it lives; null when there is no repair.
const H264TimestampRepairSession* FFmpegPacketSource::repairSession() const { return state_->repair.get(); }

}  // namespace halvex
