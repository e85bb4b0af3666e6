/*
 * Fetches single pictures from a media source as RGBA images and keeps recent ones in a small
 * cache. open() sets up demuxer and decoder, and the caller then sets isOpen, without which
 * decodeFrame() gives nothing. Each request flushes the decoder, seeks, feeds packets until a
 * wanted picture comes out, fills its missing colour tags and passes it to convert(), which tries
 * the special converters before the plain scaler. Hardware trouble at open or during a request
 * switches the context to software, and that choice outlives close(). FrameCache works apart from
 * the decoder: a key derived from mode and time links each stored image to its place in a recency
 * list.
 */
#include "HalvexEngine/software/FrameDecodeContext.h"

#include <algorithm>
#include <cmath>
#include <thread>

#include "HalvexEngine/decode/Demuxer.h"
#include "HalvexEngine/io/AVIOProvider.h"
#include "HalvexEngine/io/DataIOReader.h"
#include "HalvexEngine/io/IOReader.h"
#include "HalvexEngine/software/DolbyVisionStillConverter.h"
#include "HalvexEngine/software/HDRToneMap.h"
#include "HalvexEngine/software/private/SoftwareHostText.h"
#include "Platform/VideoToolbox/VideoToolbox.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dovi_meta.h>
#include <libavutil/frame.h>
#include <libavutil/hwcontext.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace halvex {

using namespace platform;
using software_text::fixed;
using software_text::log;

namespace {

// Used for both kinds of source, reader and URL, so a changed value here affects each open this
// context makes.
DemuxerOpenProfile extractProfile() {
    DemuxerOpenProfile profile;
    profile.probesize = 2097152;
    profile.maxAnalyzeDuration = 2000000;
    profile.avioPrefetch = false;
    profile.avioChunkSize = 1048576;
    profile.avioRequestTimeout = 8;
    profile.avioMaxRetries = 1;
    profile.readerLabel = "extract";
    profile.auditsRecordlessDolbyVision = false;
    return profile;
}

// Tells whether a pixel ratio can be believed for a picture of this size. 1:1 is refused so that
// the caller goes on to its next candidate, while an equal ratio such as 5:5 passes. Example: 4:3
// on 1920x1080 gives 7680 / 3240 = 2.37 and passes; 2:1 on the same picture gives 3.56, above 3,
// and is refused. Without a usable picture size the display aspect is not checked.
bool plausibleRatio(int num, int den, int width, int height) {
    if (num < 1 || den < 1 || num > 256 || den > 256) return false;
    if (num <= 1 && den <= 1) return false;  // one part must be above 1
    if (num == den || width < 1 || height < 1) return true;
    const double aspect = static_cast<double>(width) * num / (static_cast<double>(height) * den);
    return aspect >= 1.0 / 3 && aspect <= 3;
}

// The codec type the hardware capability table is asked about (0: none it could decode).
FourCharCode hardwareCodecType(AVCodecID codec) {
    // A result of 0 makes open() go to software without asking the capability table.
    switch (codec) {
        case AV_CODEC_ID_H264: return kCMVideoCodecType_H264;
        case AV_CODEC_ID_HEVC: return kCMVideoCodecType_HEVC;
        default: return 0;
    }
}

// The first offered format that is not a hardware surface (VideoToolbox, and on Linux the VAAPI,
// VDPAU and CUDA formats the decoder also offers first).
AVPixelFormat softwareFormat(AVCodecContext*, const AVPixelFormat* formats) {
    // The list ends with AV_PIX_FMT_NONE. A format without a descriptor is passed over, since its
    // flags cannot be checked.
    for (const AVPixelFormat* format = formats; *format != AV_PIX_FMT_NONE; ++format) {
        const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(*format);
        if (*format != AV_PIX_FMT_VIDEOTOOLBOX && descriptor && !(descriptor->flags & AV_PIX_FMT_FLAG_HWACCEL)) {
            return *format;
        }
    }
    return AV_PIX_FMT_NONE;
}

}  // namespace

// Returns string literals, so nothing is allocated and the text outlives the exception.
const char* FrameDecodeError::what() const noexcept {
    switch (kind_) {
        case Kind::noVideoStream: return "FrameDecode: source has no video stream";
        case Kind::noCodecParameters: return "FrameDecode: video stream has no codec parameters";
        case Kind::unsupportedCodec: return "FrameDecode: no decoder for the video codec";
        case Kind::allocationFailed: return "FrameDecode: avcodec_alloc_context3 failed";
        case Kind::decoderOpenFailed: return "FrameDecode: decoder open failed";
    }
    return "FrameDecode";
}

// Leaves allowsHardwareDecode_ at false, so open() goes straight to the software decoder.
FrameDecodeContext::FrameDecodeContext(URL url, std::map<std::string, std::string> httpHeaders,
                                       std::optional<int> selectTitleID)
    : url_(std::move(url)), httpHeaders_(std::move(httpHeaders)), selectTitleID_(selectTitleID) {}

// The URL is a fixed placeholder, as open() uses the reader whenever there is one. The type test
// looks at reader_ because the parameter has been moved from by then; this depends on reader_
// being declared before allowsHardwareDecode_ in the class.
FrameDecodeContext::FrameDecodeContext(std::shared_ptr<IOReader> reader, std::optional<std::string> formatHint,
                                       bool allowsHardwareDecode)
    : url_(*URL::parse("halvex-custom://frame-extractor")),
      reader_(std::move(reader)),
      formatHint_(std::move(formatHint)),
      allowsHardwareDecode_(allowsHardwareDecode || dynamic_cast<DataIOReader*>(reader_.get()) != nullptr) {}

// The demuxer is closed before the reader it takes its bytes from.
FrameDecodeContext::~FrameDecodeContext() {
    close();
    if (reader_) reader_->close();
}

// Sets up everything a request needs, in a fixed order: demuxer, best video stream, stream facts
// (time base, pixel ratio, colour, Dolby Vision), then the decoder. It does not set isOpen. A
// throw leaves what was set so far in place until close() clears it.
void FrameDecodeContext::open() {
    auto demuxer = std::make_shared<Demuxer>();
    if (reader_) {
        demuxer->open(reader_, formatHint_, extractProfile());
    } else {
        demuxer->open(url_, httpHeaders_, extractProfile(), false, selectTitleID_);
    }
    // Stored once its open succeeded; if that throws, the member keeps its earlier value.
    demuxer_ = demuxer;
    AVFormatContext* context = demuxer->formatContext();
    const int index = context ? av_find_best_stream(context, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0) : -1;
    if (index < 0) throw FrameDecodeError(FrameDecodeError::Kind::noVideoStream);
    AVStream* stream = context->streams[index];
    videoStreamIndex_ = index;
    timeBaseNum_ = stream->time_base.num;
    timeBaseDen_ = stream->time_base.den;
    demuxer->setEnabledStreams({index});
    AVCodecParameters* parameters = stream->codecpar;
    if (!parameters) throw FrameDecodeError(FrameDecodeError::Kind::noCodecParameters);
    // The stream's ratio wins unless it is invalid or square; then a valid one from the codec
    // parameters replaces it. If neither is valid, streamSAR_ is not written, and its 1:1 default
    // makes displayAspect() look at the frame's ratio.
    AVRational sar = stream->sample_aspect_ratio;
    if ((sar.num < 1 || sar.den < 1 || sar.num == sar.den) && parameters->sample_aspect_ratio.num >= 1 &&
        parameters->sample_aspect_ratio.den >= 1) {
        sar = parameters->sample_aspect_ratio;
    }
    if (sar.num >= 1 && sar.den >= 1) streamSAR_ = {sar.num, sar.den};
    // Kept to fill the tags that decoded frames leave unspecified.
    containerColor_ = {parameters->color_primaries, parameters->color_trc, parameters->color_space,
                       parameters->color_range};
    isHDR_ = parameters->color_trc == AVCOL_TRC_SMPTE2084 || parameters->color_trc == AVCOL_TRC_ARIB_STD_B67;
    // FFmpeg 5.1 keeps the Dolby Vision configuration record on the stream.
    std::size_t recordSize = 0;
    // The size is checked before the cast, so a record shorter than the structure is ignored.
    // Without a usable record the flag is not written here, which is why close() has to reset it.
    if (const std::uint8_t* record = av_stream_get_side_data(stream, AV_PKT_DATA_DOVI_CONF, &recordSize);
        record && recordSize >= sizeof(AVDOVIDecoderConfigurationRecord)) {
        const auto* configuration = reinterpret_cast<const AVDOVIDecoderConfigurationRecord*>(record);
        isDolbyVisionNoBaseLayer_ = configuration->dv_profile == 5 ||
                                    (configuration->dv_profile == 10 &&
                                     configuration->dv_bl_signal_compatibility_id == 0);
    }
    // Checked ahead of the hardware attempt, whose catch would otherwise treat a missing decoder
    // as hardware trouble and log a misleading fallback.
    if (!avcodec_find_decoder(parameters->codec_id)) throw FrameDecodeError(FrameDecodeError::Kind::unsupportedCodec);

    if (allowsHardwareDecode_ && !hardwareDecodeDisabled_) {
        const FourCharCode codecType = hardwareCodecType(parameters->codec_id);
        if (codecType != 0 && VTIsHardwareDecodeSupported(codecType)) {
            // Must be set before openDecoder(), which reads it to choose its options and to decide
            // when the decoder is reported.
            hardwareDeviceContext_ = HardwareDevice{codecType};
            try {
                openDecoder(*stream);
                return;
            } catch (const FrameDecodeError&) {
                // After a failed hardware open, control falls through to the software open below,
                // and a later open() skips this block.
                hardwareDecodeDisabled_ = true;
                logHardwareFallback("decoder open failed");
            }
        } else {
            hardwareDecodeDisabled_ = true;
            logHardwareFallback("device creation failed ret=" + std::to_string(kVTCouldNotFindVideoDecoderErr));
        }
    }
    // Cleared first, so that openDecoder() sees no device and sets up software decoding.
    hardwareDeviceContext_.reset();
    openDecoder(*stream);
}

// Builds the decoder in a local handle and moves it into the member after avcodec_open2 succeeded.
// A throw on the way frees the new context and leaves codecContext_ as it was. Called from open()
// and again from decodeFrameOnce() when hardware has to be given up.
void FrameDecodeContext::openDecoder(const AVStream& stream) {
    const AVCodecParameters* parameters = stream.codecpar;
    const AVCodec* codec = parameters ? avcodec_find_decoder(parameters->codec_id) : nullptr;
    if (!codec) throw FrameDecodeError(FrameDecodeError::Kind::unsupportedCodec);
    platform::ffmpeg::CodecContext codecContext(avcodec_alloc_context3(codec));
    if (!codecContext) throw FrameDecodeError(FrameDecodeError::Kind::allocationFailed);
    if (avcodec_parameters_to_context(codecContext.get(), parameters) < 0) {
        throw FrameDecodeError(FrameDecodeError::Kind::noCodecParameters);
    }
    // The hardware decoder here is libavcodec's own decoding behind the capability table, so both
    // take the first software format offered.
    codecContext->get_format = softwareFormat;
    // Threading is fixed when the codec is opened, so both values have to be set before
    // avcodec_open2.
    codecContext->thread_count = std::thread::hardware_concurrency() >= 2 ? 2 : 1;
    codecContext->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    // Trades picture quality for speed: block edges stay unsmoothed, and the difference carries
    // into pictures predicted from these.
    codecContext->skip_loop_filter = AVDISCARD_ALL;
    codecContext->flags2 |= AV_CODEC_FLAG2_FAST;
    codecContext->pkt_timebase = stream.time_base;
    AVDictionary* options = nullptr;
    if (!hardwareDeviceContext_) av_dict_set(&options, "hwaccel", "none", 0);
    const int opened = avcodec_open2(codecContext.get(), codec, &options);
    // avcodec_open2 leaves the entries it did not use in the dictionary, so it is freed on success
    // and failure alike, before the check that may throw.
    av_dict_free(&options);
    if (opened < 0) throw FrameDecodeError(FrameDecodeError::Kind::decoderOpenFailed);
    codecContext_ = std::move(codecContext);
    // An empty name means not reported yet; decodeFrameOnce() then logs the decoder with its first
    // picture.
    hardwareDecoderName_.reset();
    if (!hardwareDeviceContext_) {
        // A software decoder is reported at once; a hardware one with its first picture.
        log("[FrameDecode] Opened " + std::to_string(parameters->width) + "x" + std::to_string(parameters->height) +
            " codec=" + codec->name + " threads=" + std::to_string(codecContext_->thread_count) + " hw=none");
        hardwareDecoderName_ = "none";
    }
}

// The flag is not reset by close(), so a context that is reopened stays quiet.
void FrameDecodeContext::logHardwareFallback(const std::string& reason) {
    if (loggedHardwareFallback_) return;
    loggedHardwareFallback_ = true;
    log("[FrameDecode] VideoToolbox unavailable; using software (" + reason + ")");
}

// Returns the context to a state from which open() can run again: source, headers and reader are
// kept, and so is hardwareDecodeDisabled_. Also fit for a context that was never opened, as each
// handle may be empty.
void FrameDecodeContext::close() {
    codecContext_.reset();
    hardwareDeviceContext_.reset();
    swsContext_.reset();
    if (demuxer_) demuxer_->close();
    demuxer_.reset();
    videoStreamIndex_ = -1;
    isHDR_ = false;
    isDolbyVisionNoBaseLayer_ = false;
    hardwareDecoderName_.reset();
    isOpen = false;
}

// Runs the request, and a second time if the first run asks for it. The second run starts over
// with its own flush and seek, on the software decoder the first one opened; its own retry flag is
// not looked at.
FrameDecodeContext::Image FrameDecodeContext::decodeFrame(double seconds, FrameMode mode, int maxWidth,
                                                          std::optional<CGSize> maxSize,
                                                          const std::function<bool()>& isCancelled) {
    bool retry = false;
    Image image = decodeFrameOnce(seconds, mode, maxWidth, maxSize, isCancelled, retry);
    // A hardware picture that could not be copied out: the request runs once more in software.
    if (retry) image = decodeFrameOnce(seconds, mode, maxWidth, maxSize, isCancelled, retry);
    return image;
}

// Does the work of one request. Failures come back as a null image; `retry` is set in one case,
// when a hardware picture could not be copied out and the software decoder opened in its place.
FrameDecodeContext::Image FrameDecodeContext::decodeFrameOnce(double seconds, FrameMode mode, int maxWidth,
                                                              std::optional<CGSize> maxSize,
                                                              const std::function<bool()>& isCancelled, bool& retry) {
    retry = false;
    // Non-finite times are refused here, before they reach the clamping and the tick calculation.
    if (!isOpen || !codecContext_ || !demuxer_ || !std::isfinite(seconds)) return nullptr;
    AVIOProvider* provider = demuxer_->avioProvider().get();
    if (provider) provider->armReadDeadline(8);
    // Clears the deadline on every way out of the function, including the many early returns, so
    // that it does not run on into a later request.
    struct ClearDeadline {
        AVIOProvider* provider;
        ~ClearDeadline() {
            if (provider) provider->clearReadDeadline();
        }
    } clearDeadline{provider};

    // Drops pictures left from the previous request. It also ends the draining state that the null
    // packet at the end of a stream puts the decoder in; without the flush it would refuse new
    // packets.
    avcodec_flush_buffers(codecContext_.get());
    codecContext_->skip_frame = AVDISCARD_DEFAULT;
    double target = seconds;
    const double duration = demuxer_->durationSeconds();
    // Times up to one second past the end are left alone. Example: with a duration of 60, 60.5
    // stays and 75 becomes 59; with a duration of 0.5, 3 becomes 0. A duration of 0 or less turns
    // clamping off.
    if (duration > 0 && seconds > duration + 1) {
        target = std::max(duration - 1, 0.0);
        log("[FrameExtractor] still past duration: t=" + fixed(seconds, 3) + "s > duration=" + fixed(duration, 3) +
            "s; clamped to " + fixed(target, 3) + "s");
    }
    demuxer_->seek(target);
    if (timeBaseNum_ <= 0 || timeBaseDen_ <= 0) return nullptr;
    // Seconds times denominator over numerator, to compare with frame timestamps: 12.5 s at
    // 1/90000 is 1125000. The check above keeps the division from a zero numerator.
    const std::optional<std::int64_t> targetTicks = software_text::ticks(target * timeBaseDen_ /
                                                                         static_cast<double>(timeBaseNum_));
    if (!targetTicks) return nullptr;
    const std::int64_t targetUnits = *targetTicks;

    platform::ffmpeg::Frame frame(av_frame_alloc());
    if (!frame) return nullptr;
    bool ended = false;
    while (!isCancelled()) {
        PacketHandle packet;
        try {
            // Held for the read alone; decoding and conversion run without the demuxer's lock.
            std::lock_guard guard(demuxer_->accessLock());
            packet = demuxer_->readPacket();
        } catch (const std::exception&) {
            return nullptr;
        }
        // At the end of the file one null packet tells the decoder to hand out the pictures it
        // still holds back for reordering or frame threading. Without it the last pictures of a
        // stream could not be reached.
        if (!packet) {
            if (ended) return nullptr;
            ended = true;
            avcodec_send_packet(codecContext_.get(), nullptr);
        } else if (packet->stream_index != videoStreamIndex_) {
            continue;
        } else if (avcodec_send_packet(codecContext_.get(), packet.get()) < 0) {
            // A packet the decoder refuses is skipped, so one damaged packet does not end the
            // request.
            continue;
        }
        // Takes pictures until the decoder asks for more input, so that the next packet is not
        // turned away because output is still waiting.
        for (;;) {
            const int received = avcodec_receive_frame(codecContext_.get(), frame.get());
            if (received == AVERROR(EAGAIN)) break;
            if (received < 0) return nullptr;  // the end of the stream, or a decoding error
            // The frame's own colour tags win; the container's values fill the gaps, and this has
            // to happen before the frame goes to convert().
            if (frame->color_range == AVCOL_RANGE_UNSPECIFIED) {
                frame->color_range = static_cast<AVColorRange>(containerColor_.range);
            }
            if (frame->color_primaries == AVCOL_PRI_UNSPECIFIED) {
                frame->color_primaries = static_cast<AVColorPrimaries>(containerColor_.primaries);
            }
            if (frame->color_trc == AVCOL_TRC_UNSPECIFIED) {
                frame->color_trc = static_cast<AVColorTransferCharacteristic>(containerColor_.transfer);
            }
            if (frame->colorspace == AVCOL_SPC_UNSPECIFIED) {
                frame->colorspace = static_cast<AVColorSpace>(containerColor_.matrix);
            }
            // A seek may land before the wanted time, so a snapshot drops earlier pictures.
            // Example at 25 fps and 1/90000 with target 1125000: the picture at 1123200 is dropped
            // and the one at 1126800 taken. A picture without a timestamp is taken as it is, and a
            // thumbnail skips this test.
            if (mode == FrameMode::snapshot) {
                const std::int64_t time = frame->best_effort_timestamp;
                if (time != AV_NOPTS_VALUE && time < targetUnits) {
                    av_frame_unref(frame.get());
                    continue;
                }
            }
            // Asked again here because conversion is costly and decoding up to this picture may
            // have taken long.
            if (isCancelled()) return nullptr;
            // The picture lies in device memory and has to be copied out before the converters can
            // read its samples. The transfer moves the samples, so the properties, among them
            // colour tags, pixel ratio and side data, are copied separately.
            if (frame->hw_frames_ctx) {
                platform::ffmpeg::Frame copied(av_frame_alloc());
                const int transferred = copied ? av_hwframe_transfer_data(copied.get(), frame.get(), 0)
                                               : AVERROR(ENOMEM);
                if (transferred < 0 || av_frame_copy_props(copied.get(), frame.get()) < 0) {
                    hardwareDecodeDisabled_ = true;
                    logHardwareFallback("frame transfer failed ret=" + std::to_string(transferred));
                    // The device is cleared before openDecoder(), so that the new decoder is a
                    // software one. If it opens, the caller runs the request again; if not, isOpen
                    // becomes false and later requests give nothing until the context is opened
                    // again.
                    codecContext_.reset();
                    hardwareDeviceContext_.reset();
                    hardwareDecoderName_.reset();
                    const AVStream* stream = demuxer_->stream(videoStreamIndex_);
                    try {
                        if (!stream) throw FrameDecodeError(FrameDecodeError::Kind::noCodecParameters);
                        openDecoder(*stream);
                        retry = true;
                    } catch (const FrameDecodeError&) {
                        isOpen = false;
                    }
                    return nullptr;
                }
                frame = std::move(copied);
            }
            // Reached with no name set for a hardware decoder's first picture; software was
            // already reported in openDecoder(). The size logged is the picture's, not the
            // container's.
            if (!hardwareDecoderName_) {
                const bool hardware = hardwareDeviceContext_.has_value();
                log("[FrameDecode] Opened " + std::to_string(frame->width) + "x" + std::to_string(frame->height) +
                    " codec=" + codecContext_->codec->name + " threads=" + std::to_string(codecContext_->thread_count) +
                    " hw=" + (hardware ? "videotoolbox" : "none"));
                hardwareDecoderName_ = hardware ? "videotoolbox" : "none";
            }
            // A thumbnail obeys maxWidth and ignores maxSize; a snapshot does the reverse.
            const int width = mode == FrameMode::thumbnail ? maxWidth
                                                           : snapshotWidth(frame->width, frame->height, maxSize);
            return convert(*frame, width);
        }
        if (ended) return nullptr;
    }
    return nullptr;
}

// Takes the tighter of the two bounds and caps the scale at 1. Example: 3840x2160 in 1920x540
// gives min(1, 0.5, 0.25) = 0.25, so 960. A missing or empty bound gives the frame's full width;
// the result of scaling is at least 1.
int FrameDecodeContext::snapshotWidth(int frameWidth, int frameHeight, std::optional<CGSize> bound) {
    if (!bound || bound->width <= 0 || bound->height <= 0) return frameWidth;
    const double scale = std::min({1.0, bound->width / frameWidth, bound->height / frameHeight});
    return std::max(1, static_cast<int>(std::lround(scale * frameWidth)));
}

// The container's ratio comes before the frame's, and each has to pass plausibleRatio() for this
// picture size.
std::pair<int, int> FrameDecodeContext::displayAspect(int width, int height, int frameSARNum, int frameSARDen) const {
    if (plausibleRatio(streamSAR_.first, streamSAR_.second, width, height)) return streamSAR_;
    if (plausibleRatio(frameSARNum, frameSARDen, width, height)) return {frameSARNum, frameSARDen};
    return {1, 1};
}

// Keeps the width and puts the pixel ratio into the height. Example: 1440x1080 with 4:3 pixels and
// a limit of 720 gives 720 wide and 720 * 1080 * 3 / (4 * 1440) = 405 high, a 16:9 picture. Width
// is not enlarged, ratio parts below 1 count as 1, and the height is at least 1.
std::optional<std::pair<int, int>> FrameDecodeContext::plainSize(int width, int height, int maxWidth,
                                                                 std::pair<int, int> aspect) const {
    if (width < 1 || height < 1 || maxWidth < 1) return std::nullopt;
    const int outputWidth = std::min(maxWidth, width);
    const double ratioWidth = std::max(aspect.first, 1);
    const double ratioHeight = std::max(aspect.second, 1);
    const int outputHeight = std::max(1, static_cast<int>(std::lround(outputWidth * static_cast<double>(height) *
                                                                      ratioHeight / (ratioWidth * width))));
    return std::pair{outputWidth, outputHeight};
}

// Tries the converters from most to least specific; one that gives no picture passes the frame on
// to the next. A width below 1 skips the tone map and gets nothing from plainConvert() either.
FrameDecodeContext::Image FrameDecodeContext::convert(AVFrame& frame, int outputWidth) {
    if (isDolbyVisionNoBaseLayer_) {
        const auto aspect = displayAspect(frame.width, frame.height, frame.sample_aspect_ratio.num,
                                          frame.sample_aspect_ratio.den);
        if (Image image = DolbyVisionStillConverter::convert(frame, outputWidth, aspect)) {
            return image;
        }
    }
    if (isHDR_ && outputWidth >= 1) {
        if (platform::ffmpeg::Frame rgba = HDRToneMap::toneMapFrame(frame, outputWidth, timeBaseNum_, timeBaseDen_)) {
            const int width = rgba->width;
            const int height = rgba->height;
            std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
            for (int y = 0; y < height; ++y) {
                std::uint8_t* row = pixels.data() + static_cast<std::size_t>(y) * width * 4;
                // Rows are copied one at a time because linesize may be larger than width * 4,
                // while the image is packed without padding.
                std::copy_n(rgba->data[0] + static_cast<std::ptrdiff_t>(y) * rgba->linesize[0], width * 4, row);
                for (int x = 0; x < width; ++x) row[x * 4 + 3] = 255;  // alpha ignored
            }
            if (Image image = CGImage::make(width, height, static_cast<std::size_t>(width) * 4, std::move(pixels))) {
                return image;
            }
        }
    }
    return plainConvert(frame, outputWidth);
}

// Scales to the size from plainSize() and converts to RGBA in one pass. Gives null when there is
// no valid size, no scaler for the frame's format, or no rows written.
FrameDecodeContext::Image FrameDecodeContext::plainConvert(const AVFrame& frame, int maxWidth) {
    const auto aspect = displayAspect(frame.width, frame.height, frame.sample_aspect_ratio.num,
                                      frame.sample_aspect_ratio.den);
    const auto size = plainSize(frame.width, frame.height, maxWidth, aspect);
    if (!size) return nullptr;
    const auto [width, height] = *size;
    // sws_getCachedContext reuses the old scaler if all parameters match, and otherwise frees it
    // and makes a new one. Ownership is therefore released to it first; keeping it in the handle
    // would free the old scaler twice.
    swsContext_.reset(sws_getCachedContext(swsContext_.release(), frame.width, frame.height,
                                           static_cast<AVPixelFormat>(frame.format), width, height, AV_PIX_FMT_RGBA,
                                           SWS_BILINEAR, nullptr, nullptr, nullptr));
    if (!swsContext_) return nullptr;
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4, 0);
    std::uint8_t* planes[4] = {pixels.data(), nullptr, nullptr, nullptr};
    int strides[4] = {width * 4, 0, 0, 0};
    if (sws_scale(swsContext_.get(), frame.data, frame.linesize, 0, frame.height, planes, strides) <= 0) {
        return nullptr;
    }
    for (std::size_t i = 3; i < pixels.size(); i += 4) pixels[i] = 255;  // alpha ignored
    return CGImage::make(width, height, static_cast<std::size_t>(width) * 4, std::move(pixels));
}

// ---- FrameCache ---------------------------------------------------------------------------------

std::int64_t FrameCache::key(FrameMode mode, double seconds) const {
    // Thumbnails round down to a bucket: with the default of 1.0, 12.0 and 12.7 both give 12, and
    // negative times give 0. Snapshots round to the nearest tenth: 12.34 gives 123 and 12.36 gives
    // 124. The two modes may give equal numbers, which is harmless as each has its own store.
    if (mode == FrameMode::thumbnail) {
        return static_cast<std::int64_t>(std::floor(std::max(seconds, 0.0) / thumbnailBucketSeconds_));
    }
    if (seconds < 0) return 0;
    return static_cast<std::int64_t>(std::round(seconds / 0.1));
}

// A hit also moves the key to the front of the recency list, which protects it from the next
// eviction. This is why reading needs the lock as much as writing does.
FrameDecodeContext::Image FrameCache::lookup(FrameMode mode, double seconds) {
    std::lock_guard guard(lock_);
    Store& images = store(mode);
    Order& recent = order(mode);
    const std::int64_t found = key(mode, seconds);
    const auto image = images.find(found);
    if (image == images.end()) return nullptr;
    std::erase(recent, found);
    recent.insert(recent.begin(), found);
    return image->second;
}

// Stores or replaces the image for its time slot, then evicts from the back of the list. Example
// with a limit of 2: keys 20 and 10 are held, 30 arrives, the order becomes 30, 20, 10, and 10 is
// dropped. With a limit of 0 or less the new image itself is evicted at once.
void FrameCache::insert(FrameDecodeContext::Image image, FrameMode mode, double seconds) {
    std::lock_guard guard(lock_);
    Store& images = store(mode);
    Order& recent = order(mode);
    const std::int64_t stored = key(mode, seconds);
    images[stored] = std::move(image);
    // Removing the key before adding it keeps it in the list once. List and store must hold the
    // same keys, or eviction would remove the wrong image or none.
    std::erase(recent, stored);
    recent.insert(recent.begin(), stored);
    const auto limit = static_cast<std::size_t>(
        std::max(mode == FrameMode::thumbnail ? thumbnailLimit_ : snapshotLimit_, 0));
    while (images.size() > limit && !recent.empty()) {
        // The image goes first, because its key is read from the list entry that is removed next.
        images.erase(recent.back());
        recent.pop_back();
    }
}

// Lists and stores are emptied under one lock, so no other thread sees a key without its image.
void FrameCache::clear() {
    std::lock_guard guard(lock_);
    thumbnailOrder_.clear();
    snapshotOrder_.clear();
    thumbnailStore_.clear();
    snapshotStore_.clear();
}

// Picks the store directly because the store() helper is not const.
std::size_t FrameCache::count(FrameMode mode) const {
    std::lock_guard guard(lock_);
    return (mode == FrameMode::thumbnail ? thumbnailStore_ : snapshotStore_).size();
}

}  // namespace halvex
