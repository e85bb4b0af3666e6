/*
 * Describes a media source by letting libavformat read it through an IOReader. probe() picks the
 * reader for the source, wraps it in a ProbeIOReader when a ProbeControl is in force, and hands it
 * to OpenedSource, which feeds it to libavformat through C callbacks. proberDescribe() then turns
 * the opened format context into a SourceProbe. The control is consulted by the interrupt callback
 * during blocking work and by probe() between steps, and it is finished on success and failure
 * alike. Readers made here are closed here; an app-supplied one is left open.
 */
#include "HalvexEngine/io/SourceProber.h"

#include <algorithm>
#include <cstring>

#include "HalvexEngine/ffmpeg/FFmpegErrorDescription.h"
#include "HalvexEngine/ffmpeg/FFmpegProtocols.h"
#include "HalvexEngine/io/FileIOReader.h"
#include "HalvexEngine/io/ProbeHTTPReader.h"
#include "HalvexEngine/io/ProbeIOReader.h"
#include "HalvexEngine/io/private/ReaderText.h"
#include "HalvexEngine/model/DisplayCriteriaController.h"
#include "HalvexEngine/model/ProbeControl.h"
#include "Platform/Concurrency/SystemClock.h"
#include "Platform/FFmpeg/FFmpegHandles.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

namespace halvex {
namespace {

constexpr int kProberAVIOBufferSize = 64 * 1024;
// The probe size when no limits are given, and the ceiling when they are.
constexpr std::int64_t kPumpProbeSize = 52428800;        // 50 MiB
constexpr std::int64_t kMaxAnalyzeDuration = 60000000;   // 60 s in microseconds

// The reader as libavformat sees it: reads of 0 become end of file, failures pass unchanged, the
// size query and the three directions reach the reader (AVSEEK_FORCE stripped).
int readPacket(void* opaque, std::uint8_t* buffer, int size) {
    auto* reader = static_cast<IOReader*>(opaque);
    const std::int32_t n = reader->read(buffer, size);
    if (n == 0) return AVERROR_EOF;
    // A bare -1 is the reader's plain failure. Passed on as it is, FFmpeg would read it as errno
    // 1, so it becomes an I/O error.
    if (n < 0) return n == -1 ? AVERROR(EIO) : n;
    return n;
}

std::int64_t seekPacket(void* opaque, std::int64_t offset, int whence) {
    auto* reader = static_cast<IOReader*>(opaque);
    // AVSEEK_SIZE asks for the length without moving the position, so the offset is ignored.
    if (whence & AVSEEK_SIZE) return reader->seek(0, IOReader::seekSize);
    return reader->seek(offset, whence & ~AVSEEK_FORCE);
}

// A nonzero result makes libavformat abandon the blocking operation. The exception is caught
// because it must not unwind through FFmpeg's C frames.
int interruptCallback(void* opaque) {
    auto* control = static_cast<ProbeControl*>(opaque);
    try {
        control->check();
        return 0;
    } catch (...) {
        return 1;  // the reason surfaces at the next check
    }
}

// Owns the format context and its AVIO context; frees both on every path.
class OpenedSource {
public:
    void open(IOReader& reader, const std::optional<std::string>& formatHint, ProbeControl* control,
              std::int64_t probeSize, const std::string& protocolWhitelist) {
        // The callbacks cast the opaque pointer back to IOReader*, so exactly that type must be
        // passed. The reader is only borrowed and has to outlive this object.
        avio_ = platform::ffmpeg::makeIOContext(kProberAVIOBufferSize, false, &reader, &readPacket, nullptr,
                                                &seekPacket);
        if (!avio_) throw SourceProbeError("SourceProber: open failed (" + ffmpegErrorDescription(AVERROR(ENOMEM)) + ")");
        // A reader with no known positive size is treated as a stream, so demuxers do not try to
        // jump to an index at the end.
        avio_->seekable = reader.seek(0, IOReader::seekSize) > 0 ? AVIO_SEEKABLE_NORMAL : 0;
        format_.reset(avformat_alloc_context());
        if (!format_) throw SourceProbeError("SourceProber: open failed (" + ffmpegErrorDescription(AVERROR(ENOMEM)) + ")");
        format_->pb = avio_.get();
        // Tells libavformat that the AVIO context is the caller's, so closing the input leaves it
        // for avio_ to free.
        format_->flags |= AVFMT_FLAG_CUSTOM_IO;
        format_->probesize = probeSize;
        format_->max_analyze_duration = kMaxAnalyzeDuration;
        // Installed before the open, so that the opening itself can be interrupted.
        if (control) {
            format_->interrupt_callback.callback = &interruptCallback;
            format_->interrupt_callback.opaque = control;
        }
        // An unknown hint gives null, just like no hint, and libavformat then detects the format
        // from the content.
        const AVInputFormat* input = formatHint ? av_find_input_format(formatHint->c_str()) : nullptr;
        platform::ffmpeg::Dictionary options;
        // Limits what a demuxer may open by itself when the content refers to other resources, as
        // playlists do.
        options.set("protocol_whitelist", protocolWhitelist.c_str());
        int rc = platform::ffmpeg::openInput(format_, nullptr, input, &options);
        if (rc < 0) throw SourceProbeError("SourceProber: open failed (" + ffmpegErrorDescription(rc) + ")");
        // Reads packets to fill in what the header left out, such as codec parameters and frame
        // rates.
        rc = avformat_find_stream_info(format_.get(), nullptr);
        if (rc < 0) throw SourceProbeError("SourceProber: open failed (" + ffmpegErrorDescription(rc) + ")");
    }

    AVFormatContext* format() const { return format_.get(); }

private:
    platform::ffmpeg::IOContext avio_;  // outlives the format context that reads through it
    platform::ffmpeg::InputFormatContext format_;
};

// Returns a copy, because the entry's text belongs to the dictionary and goes with the format
// context.
std::optional<std::string> tag(AVDictionary* dict, const char* key) {
    const AVDictionaryEntry* entry = av_dict_get(dict, key, nullptr, 0);
    if (!entry || !entry->value) return std::nullopt;
    return std::string(entry->value);
}

// The Dolby Vision record is looked for first: such streams often carry the PQ transfer too and
// would otherwise be reported as hdr10.
VideoFormat videoFormatOf(const AVStream* stream) {
    for (int i = 0; i < stream->nb_side_data; ++i) {
        if (stream->side_data[i].type == AV_PKT_DATA_DOVI_CONF) return VideoFormat::dolbyVision;
    }
    switch (stream->codecpar->color_trc) {
        case AVCOL_TRC_SMPTE2084: return VideoFormat::hdr10;
        case AVCOL_TRC_ARIB_STD_B67: return VideoFormat::hlg;
        default: return VideoFormat::sdr;
    }
}

std::optional<long> dolbyVisionProfileOf(const AVStream* stream) {
    for (int i = 0; i < stream->nb_side_data; ++i) {
        const AVPacketSideData& sd = stream->side_data[i];
        // The record starts with major version, minor version and profile, one byte each, so the
        // profile is at index 2. The size test keeps a truncated record from being read.
        if (sd.type == AV_PKT_DATA_DOVI_CONF && sd.data && sd.size >= 8) return sd.data[2];
    }
    return std::nullopt;
}

// Prefers the average rate and falls back to r_frame_rate when it is unset. 24000/1001 gives about
// 23.976; if both are unset, as 0/0, there is no rate, and no division by zero.
std::optional<double> frameRateOf(const AVStream* stream) {
    AVRational rate = stream->avg_frame_rate;
    if (rate.num <= 0 || rate.den <= 0) rate = stream->r_frame_rate;
    if (rate.num <= 0 || rate.den <= 0) return std::nullopt;
    return av_q2d(rate);
}

TrackInfo trackOf(const AVStream* stream) {
    TrackInfo track;
    track.id = stream->index;
    const char* codec = avcodec_get_name(stream->codecpar->codec_id);
    track.codec = codec ? codec : "";
    track.language = tag(stream->metadata, "language");
    // The name falls back from title to language to codec: an untitled track tagged "eng" is
    // called "eng", and an untagged AAC track "aac".
    track.name = tag(stream->metadata, "title").value_or(track.language.value_or(track.codec));
    if (stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) track.channels = stream->codecpar->ch_layout.nb_channels;
    track.bitrate = stream->codecpar->bit_rate;
    track.isDefault = (stream->disposition & AV_DISPOSITION_DEFAULT) != 0;
    track.isForced = (stream->disposition & AV_DISPOSITION_FORCED) != 0;
    track.isHearingImpaired = (stream->disposition & AV_DISPOSITION_HEARING_IMPAIRED) != 0;
    track.isCommentary = (stream->disposition & AV_DISPOSITION_COMMENT) != 0;
    if (stream->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE) {
        auto* extradata = stream->codecpar->extradata;
        if (extradata && stream->codecpar->extradata_size > 0 &&
            (stream->codecpar->codec_id == AV_CODEC_ID_ASS || stream->codecpar->codec_id == AV_CODEC_ID_SSA)) {
            // For ASS and SSA the extradata is the script header with its styles. It is copied by
            // length, since its size and not a terminator marks the end.
            track.assHeader = std::string(reinterpret_cast<const char*>(extradata),
                                          static_cast<std::size_t>(stream->codecpar->extradata_size));
        }
    }
    return track;
}

// The initialiser is positional, so its values must follow the order of SourceProbe's fields.
SourceProbe emptyProbe(const platform::URL& url) {
    return SourceProbe{url, 0, VideoFormat::sdr, 0, std::nullopt, 0, 0, std::nullopt, false, std::nullopt, false,
                       {}, {}, MediaMetadata{}, false};
}

SourceProbe proberDescribe(AVFormatContext* format, const platform::URL& url) {
    SourceProbe probe = emptyProbe(url);
    // The duration is in microseconds, so 90,500,000 becomes 90.5 seconds. An unknown one is a
    // negative marker and becomes 0.
    probe.durationSeconds = format->duration > 0 ? static_cast<double>(format->duration) / AV_TIME_BASE : 0;
    const int best = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    // A negative index means there is no video stream, as in an audio file; the video fields then
    // keep their empty values.
    if (best >= 0 && static_cast<unsigned>(best) < format->nb_streams) {
        const AVStream* video = format->streams[best];
        probe.videoFormat = videoFormatOf(video);
        probe.videoCodecID = video->codecpar->codec_id;
        if (probe.videoCodecID != AV_CODEC_ID_NONE) {
            if (const char* name = avcodec_get_name(video->codecpar->codec_id)) probe.videoCodecName = name;
        }
        probe.videoWidth = video->codecpar->width;
        probe.videoHeight = video->codecpar->height;
        probe.dvProfile = dolbyVisionProfileOf(video);
        if (auto rate = frameRateOf(video)) probe.videoFrameRate = DisplayCriteriaController::nominalFrameRate(*rate);
    }
    probe.isDolbyVision = probe.videoFormat == VideoFormat::dolbyVision;
    // One pass in stream order, so both track lists keep the container's order.
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVStream* stream = format->streams[i];
        if (stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) probe.audioTracks.push_back(trackOf(stream));
        if (stream->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE) probe.subtitleTracks.push_back(trackOf(stream));
    }
    probe.metadata = MediaMetadata::from(tag(format->metadata, "title"), tag(format->metadata, "artist"),
                                         tag(format->metadata, "album"), tag(format->metadata, "album_artist"),
                                         std::nullopt);
    // Needs the duration set above.
    probe.isLive = SourceProbe::isLiveSource(url, probe.durationSeconds);
    return probe;
}

}  // namespace

SourceProbe SourceProber::probe(const MediaSource& source, std::optional<ProbeLimits> limits,
                                std::shared_ptr<ProbeCancellation> cancellation) {
    return probe(source, std::move(limits), std::move(cancellation), platform::systemClock());
}

SourceProbe SourceProber::probe(const MediaSource& source, std::optional<ProbeLimits> limits,
                                std::shared_ptr<ProbeCancellation> cancellation, platform::Clock& clock,
                                const std::map<std::string, std::string>& httpHeaders,
                                std::shared_ptr<OriginRequestBudget> budget) {
    const platform::URL* sourceURL = source.asURL();
    // Lowercased so that "HTTPS" counts as remote too. Without a URL the scheme is empty and
    // remote is false.
    const std::string scheme = detail::asciiLowered(sourceURL ? sourceURL->scheme().value_or("") : "");
    const bool remote = scheme == "http" || scheme == "https";
    std::shared_ptr<ProbeControl> control;
    // A remote source is always read under a control: its byte source asks it before each request.
    if (limits || cancellation || remote) control = ProbeControl::make(limits, cancellation, clock);
    if (control) control->check();  // a handle cancelled before the call: nothing is read

    std::shared_ptr<IOReader> inner;
    std::shared_ptr<IOReader> ownReader;  // a reader this probe made and must close
    std::shared_ptr<ProbeHTTPReader> httpReader;  // opened once the interruption is in place
    std::optional<std::string> formatHint;
    std::optional<platform::URL> url;
    if (const auto* custom = source.asCustom()) {
        inner = custom->reader;
        formatHint = custom->formatHint;
        url = platform::URL::parse(SourceProbe::customSourceURL);
    } else if (remote) {
        url = *sourceURL;
        httpReader = std::make_shared<ProbeHTTPReader>(*sourceURL, httpHeaders, control, std::move(budget));
        ownReader = inner = httpReader;
    } else {
        if (!sourceURL->isFileURL()) {
            // These early throws happen outside the try block below, whose handler would otherwise
            // finish the control.
            if (control) control->finish();
            throw ProbeError(ProbeError::Code::unsupportedURL);
        }
        url = *sourceURL;
        ownReader = FileIOReader::open(*sourceURL);
        if (!ownReader) {
            if (control) control->finish();
            throw SourceProbeError("SourceProber: open failed (-1)");
        }
        inner = ownReader;
    }

    std::shared_ptr<IOReader> outer = inner;
    if (control) {
        // libavformat reads through the wrapper, while the interruption below cancels the inner
        // reader directly.
        outer = std::make_shared<ProbeIOReader>(inner, control);
        // Weak, so the callback held by the control does not keep the reader alive.
        std::weak_ptr<IOReader> weakInner = inner;
        control->setInterruption([weakInner] {
            if (auto reader = weakInner.lock()) reader->cancel();
        });
    }
    std::int64_t probeSize = kPumpProbeSize;
    // 32 is the smallest probe size libavformat accepts. A limit of 10 bytes becomes 32, 1 MiB
    // stays, and 100 MiB is cut to 50 MiB.
    if (limits) probeSize = std::clamp<std::int64_t>(limits->maxInputBytes, 32, kPumpProbeSize);

    try {
        // Opened only now, with the interruption installed, so a blocked first request can be
        // cancelled.
        if (httpReader) httpReader->open();
        SourceProbe result = emptyProbe(*url);
        {
            // Scoped so that libavformat's contexts are freed while the reader is still open.
            OpenedSource opened;
            opened.open(*outer, formatHint, control.get(), probeSize,
                        source.asCustom() ? std::string(kNoFFmpegProtocols) : ffmpegProtocolWhitelist(*url));
            // libavformat can report success after an interrupted read. Checking here keeps a
            // partly read source from being described as complete.
            if (control) control->check();
            result = proberDescribe(opened.format(), *url);
        }
        if (ownReader) ownReader->close();
        if (control) {
            control->begin();  // a cancellation or a deadline passed meanwhile still fails the probe
            control->finish();
        }
        return result;
    } catch (...) {
        if (ownReader) ownReader->close();
        if (control) {
            // A cancellation, spent budget or passed deadline usually shows up first as a generic
            // open failure. The control is asked for the real reason before it is finished, and
            // that reason replaces the caught exception; with none, the original is rethrown.
            std::exception_ptr reason;
            try {
                control->check();
            } catch (...) {
                reason = std::current_exception();
            }
            control->finish();
            if (reason) std::rethrow_exception(reason);
        }
        throw;
    }
}

}  // namespace halvex
