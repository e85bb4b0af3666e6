/*
 * Turns compressed packets into tagged bi-planar pixel buffers and hands them to a callback on the
 * thread that calls decode(). open() has to come first, since decode() drops packets while there
 * is no codec context. A packet goes to libavcodec, receiveLoop() pulls out the finished pictures,
 * handlePicture() completes and if needed deinterlaces them, and deliver() filters by time,
 * converts and calls back. The pools, the scaler and the chosen pixel aspect outlive single
 * pictures. One lock covers this whole path and is let go between pictures, so flush() and close()
 * can act in the middle of a packet.
 */
#include "HalvexEngine/decode/SoftwareVideoDecoder.h"

#include <array>
#include <cstdio>
#include <string>
#include <thread>

#include "HalvexEngine/decode/VideoDecoderError.h"
#include "HalvexEngine/decode/private/HDR10PlusT35.h"
#include "HalvexEngine/decode/private/VideoPictureTags.h"
#include "HalvexEngine/log/EngineLogEmitter.h"
#include "Platform/FFmpeg/FFmpegPictureLayout.h"
#include "Platform/Foundation/ProcessInfo.h"
#include "Platform/Media/PixelRepack.h"
#include "Platform/VideoToolbox/VideoToolbox.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavformat/avformat.h>
#include <libavutil/hdr_dynamic_metadata.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace halvex {

using namespace platform;

namespace {

constexpr EngineLogEmitter softwareDecoderLog{EngineLog::Category::swPlayback};

// Decoding is always in software: no hardware surface format is chosen. Linux builds offer VAAPI,
// VDPAU and CUDA surfaces ahead of the software format, not only VideoToolbox's, so every format
// flagged as a hardware surface is passed over.
AVPixelFormat refuseHardwareSurfaces(AVCodecContext*, const AVPixelFormat* formats) {
    // The offered list ends with AV_PIX_FMT_NONE. With an offer of VAAPI, CUDA, yuv420p the loop
    // passes the first two by their hardware flag and returns yuv420p.
    if (!formats) return AV_PIX_FMT_NONE;
    for (const AVPixelFormat* format = formats;; ++format) {
        if (*format == AV_PIX_FMT_NONE) return static_cast<AVPixelFormat>(0);
        const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(*format);
        if (*format == AV_PIX_FMT_VIDEOTOOLBOX || (descriptor && (descriptor->flags & AV_PIX_FMT_FLAG_HWACCEL)))
            continue;
        return *format;
    }
}

// Ten-bit output: PQ or HLG content, or a stream of nine or more bits per sample (by the declared
// depth, or, when the container leaves that unset, by the stream's pixel format).
bool wantsTenBit(const AVCodecParameters& parameters) {
    // The transfer function is tested before the depth, so an HLG stream gets ten-bit output even
    // when its samples are declared as eight bits.
    if (parameters.color_trc == AVCOL_TRC_SMPTE2084 || parameters.color_trc == AVCOL_TRC_ARIB_STD_B67) return true;
    if (parameters.bits_per_raw_sample >= 9) return true;
    // An unknown pixel format has no descriptor and ends as eight-bit. With the declared depth
    // unset, a yuv420p10 stream has 10 bits in its first component and gives true, a yuv420p
    // stream has 8 and gives false.
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(parameters.format));
    return descriptor && descriptor->nb_components > 0 && descriptor->comp[0].depth >= 9;
}

std::string terms(const SoftwareVideoDecoder::Rational& value) {
    return std::to_string(value.num) + ":" + std::to_string(value.den);
}

}  // namespace

// This one frame is reused for every picture the deinterlacer returns. Allocation can fail without
// notice here, so handlePicture() tests it before use.
SoftwareVideoDecoder::SoftwareVideoDecoder() : filtered_(av_frame_alloc()) {}

// close() takes lock_, so destruction waits for a picture that is being delivered to finish.
SoftwareVideoDecoder::~SoftwareVideoDecoder() { close(); }

// lock_ is held while callbacks run and is not recursive, so calling this or the three callback
// setters from inside a callback would deadlock.
VideoDecodingPipeline::FrameCallback SoftwareVideoDecoder::onFrame() const {
    std::lock_guard guard(lock_);
    return onFrame_;
}

void SoftwareVideoDecoder::setOnFrame(FrameCallback callback) {
    std::lock_guard guard(lock_);
    onFrame_ = std::move(callback);
}

void SoftwareVideoDecoder::setOnFirstHDR10PlusDetected(std::function<void()> callback) {
    std::lock_guard guard(lock_);
    onFirstHDR10PlusDetected_ = std::move(callback);
}

void SoftwareVideoDecoder::setOnA53Captions(CaptionsCallback callback) {
    std::lock_guard guard(lock_);
    onA53Captions_ = std::move(callback);
}

// The skip time has its own lock, so a control thread can read or change it without waiting for a
// picture to be decoded and delivered. deliver() releases that lock before calling back, so
// callbacks may use both accessors too.
std::optional<CMTime> SoftwareVideoDecoder::skipUntilPTS() const {
    std::lock_guard guard(skipLock_);
    return skipUntilPTS_;
}

void SoftwareVideoDecoder::setSkipUntilPTS(std::optional<CMTime> time) {
    std::lock_guard guard(skipLock_);
    skipUntilPTS_ = time;
}

// Example: a container ratio of 1:1 and a bitstream ratio of 4:3 at 1440x1080 select 4:3, for a
// display aspect of 1440*4 / (1080*3) = 1.78, which is plausible. A container ratio of 0:1 counts
// as unset and gives way in the same manner.
std::optional<SoftwareVideoDecoder::Rational> SoftwareVideoDecoder::plausibleSampleAspectRatio(Rational bitstream,
                                                                                               Rational container,
                                                                                               int width, int height) {
    Rational candidate = container;
    if ((container.den == 0 || container.num < 1 || container.num == container.den) && bitstream.num > 0 &&
        bitstream.den > 0) {
        candidate = bitstream;
    }
    if (!videopicture::plausibleAspect(candidate.num, candidate.den, width, height)) return std::nullopt;
    return candidate;
}

// Runs under lock_ from start to end, so no packet can reach a half-configured codec. Failures are
// thrown, and by then the new callback and whatever was set before the failing step stay in place
// until close() or another open().
void SoftwareVideoDecoder::open(const AVStream& stream, FrameCallback onFrame) {
    std::lock_guard guard(lock_);
    onFrame_ = std::move(onFrame);
    deinterlacer_.config = deinterlaceConfig;
    const AVCodecParameters* parameters = stream.codecpar;
    if (!parameters) throw VideoDecoderError::noCodecParameters();
    timeBaseNum_ = stream.time_base.num;
    timeBaseDen_ = stream.time_base.den;
    const AVRational container = stream.sample_aspect_ratio;
    const AVRational bitstream = parameters->sample_aspect_ratio;
    // Kept as the last candidate for attachPixelAspect(), used when neither the picture nor the
    // codec context has a plausible ratio.
    streamSAR_ = {container.num, container.den};
    if ((container.num < 1 || container.den < 1 || container.num == container.den) && bitstream.num >= 1 &&
        bitstream.den >= 1) {
        streamSAR_ = {bitstream.num, bitstream.den};
    }
    const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
    if (!codec) throw VideoDecoderError::unsupportedCodec(static_cast<std::uint32_t>(parameters->codec_id));
    codecContext_.reset(avcodec_alloc_context3(codec));
    if (!codecContext_) throw VideoDecoderError::sessionCreationFailed(-1);
    if (avcodec_parameters_to_context(codecContext_.get(), parameters) < 0)
        throw VideoDecoderError::noCodecParameters();
    // Both fields must be set before avcodec_open2(): the format callback is consulted when the
    // codec picks its output format, and the packet time base tells the decoder in which unit
    // packet timestamps count.
    codecContext_->get_format = &refuseHardwareSurfaces;
    codecContext_->pkt_timebase = stream.time_base;
    if (decodesSingleThreaded) {
        codecContext_->thread_count = 1;
        codecContext_->thread_type = 0;
    } else {
        // Frame threading makes the decoder hold pictures back, roughly one for each extra thread,
        // so the first packets after open() or flush() may yield nothing. The single-threaded mode
        // avoids this delay.
        codecContext_->thread_count = static_cast<int>(platform::ProcessInfo::activeProcessorCount());
        codecContext_->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    }
    platform::ffmpeg::Dictionary options;
    options.set("hwaccel", "none");
    if (avcodec_open2(codecContext_.get(), codec, options.slot()) < 0)
        throw VideoDecoderError::sessionCreationFailed(-2);
    containerColor_ = {parameters->color_primaries, parameters->color_trc, parameters->color_space,
                       parameters->color_range};
    // The output depth is settled once here. A picture of another depth later in the stream is
    // converted to it and does not change it.
    use10Bit_ = wantsTenBit(*parameters);
    softwareDecoderLog("[SWDecoder] Opened: " + std::to_string(parameters->width) + "x" +
                       std::to_string(parameters->height) + ", codec=" + codec->name + ", threads=" +
                       std::to_string(codecContext_->thread_count) + ", " + (use10Bit_ ? "10-bit" : "8-bit"));
}

// A caller that queues packets passes the feedEpoch() it saw when queuing. Example: a packet
// queued at epoch 4 is dropped once flush() has moved the epoch to 5. The comparison and the first
// send share one hold of the lock, so no flush can fall between them. Without an epoch the packet
// is accepted unconditionally.
void SoftwareVideoDecoder::decode(const AVPacket& packet, std::optional<std::uint64_t> epoch) {
    std::unique_lock guard(lock_);
    if (epoch && *epoch != feedEpoch_.load()) return;
    if (!codecContext_) return;
    int result = avcodec_send_packet(codecContext_.get(), &packet);
    guard.unlock();
    // EAGAIN means the codec takes no input until its finished pictures are fetched. The packet
    // was not consumed, so the output is drained and the same packet is sent again; without the
    // second send its data would be lost.
    if (result == AVERROR(EAGAIN)) {
        guard.lock();
        receiveLoop(guard);
        // receiveLoop() gives up the lock between pictures, so close() may have removed the
        // context by now. It must be tested again before use.
        result = codecContext_ ? avcodec_send_packet(codecContext_.get(), &packet) : AVERROR(EINVAL);
        guard.unlock();
    }
    guard.lock();
    if (result < 0 && result != AVERROR(EAGAIN) && !loggedSendFailure_) {
        loggedSendFailure_ = true;
        softwareDecoderLog("[SWDecoder] send_packet returned " + std::to_string(result) +
                           "; packet dropped (logged once)");
    }
    // Runs after a failed send as well, because pictures from earlier packets may still be
    // waiting. One packet can yield no picture, one or several.
    receiveLoop(guard);
}

// The epoch moves under the same lock decode() compares it under, which separates packets from
// before and after the flush. The codec and the deinterlacer can both hold earlier pictures, so
// both are emptied. The codec context stays open for the next packet.
void SoftwareVideoDecoder::flush() {
    std::lock_guard guard(lock_);
    feedEpoch_.fetch_add(1);
    deinterlacer_.close();
    if (codecContext_) avcodec_flush_buffers(codecContext_.get());
}

// Waits for lock_, so no frame callback is running when the handles go away. receiveLoop() may be
// paused between two pictures and finds the context null when it resumes. The frame callback is
// cleared, while the caption and HDR10+ callbacks stay set.
void SoftwareVideoDecoder::close() {
    std::lock_guard guard(lock_);
    deinterlacer_.close();
    codecContext_.reset();
    swsContext_.reset();
    pixelBufferPool_.reset();
    poolWidth_ = 0;
    poolHeight_ = 0;
    chromaPool_.reset();
    chromaPoolBytes_ = 0;
    if (transferSession_) {
        transferSession_->invalidate();
        transferSession_.reset();
    }
    onFrame_ = nullptr;
}

// The guard must arrive locked and is locked again on return. A failed frame allocation returns at
// once and leaves the pictures in the codec for the next call.
void SoftwareVideoDecoder::receiveLoop(std::unique_lock<std::mutex>& guard) {
    platform::ffmpeg::Frame picture(av_frame_alloc());
    if (!picture) return;
    // The context is tested on every turn because close() can reset it while the lock is released
    // below. Needing more input, end of stream and a decoding error all end the loop alike.
    while (codecContext_ && avcodec_receive_frame(codecContext_.get(), picture.get()) >= 0) {
        handlePicture(*picture);
        // The picture's buffers are given back before the lock is released, so they are not held
        // while a control path has its turn.
        av_frame_unref(picture.get());
        // Control paths (flush, close, setters) get their turn between two pictures.
        guard.unlock();
        guard.lock();
    }
}

// The colour fields are filled first because the deinterlacer receives this same picture and the
// tags are later read from it. A value set in the picture itself wins over the container's.
void SoftwareVideoDecoder::handlePicture(AVFrame& picture) {
    if (picture.color_range == AVCOL_RANGE_UNSPECIFIED)
        picture.color_range = static_cast<AVColorRange>(containerColor_.range);
    if (picture.color_primaries == AVCOL_PRI_UNSPECIFIED) {
        picture.color_primaries = static_cast<AVColorPrimaries>(containerColor_.primaries);
    }
    if (picture.color_trc == AVCOL_TRC_UNSPECIFIED) {
        picture.color_trc = static_cast<AVColorTransferCharacteristic>(containerColor_.transfer);
    }
    if (picture.colorspace == AVCOL_SPC_UNSPECIFIED)
        picture.colorspace = static_cast<AVColorSpace>(containerColor_.matrix);

    // With both timestamps missing the picture stays untimed: its captions are skipped, and if it
    // is not deinterlaced it is delivered with an invalid time. Repairs are logged at the 1st,
    // 250th, 500th and so on, to keep a long stream from flooding the log.
    if (picture.pts == AV_NOPTS_VALUE && picture.best_effort_timestamp != AV_NOPTS_VALUE) {
        picture.pts = picture.best_effort_timestamp;
        ++repairedTimestamps_;
        if (repairedTimestamps_ == 1 || repairedTimestamps_ % 250 == 0) {
            softwareDecoderLog("[SWDecoder] repaired " + std::to_string(repairedTimestamps_) +
                               " frame timestamp(s) from best_effort_timestamp");
        }
    }

    // Captions are taken before deinterlacing, so they go out once per decoded picture however
    // many the filter returns, and also for pictures that the skip time later drops. Example:
    // timestamp 180000 in a 1/90000 time base gives 2.0 seconds. The denominator test guards that
    // division.
    if (onA53Captions_ && picture.pts != AV_NOPTS_VALUE && timeBaseDen_ >= 1) {
        if (const AVFrameSideData* side = av_frame_get_side_data(&picture, AV_FRAME_DATA_A53_CC);
            side && side->size >= 3) {
            auto triplets = CCDataParser::parse(side->data, side->size);
            if (!triplets.empty()) {
                onA53Captions_(std::move(triplets),
                               static_cast<double>(picture.pts) * timeBaseNum_ / static_cast<double>(timeBaseDen_));
            }
        }
    }

    // Once a graph exists, progressive pictures pass through it as well. Sending them around it
    // could deliver them ahead of earlier pictures still inside the filter.
    if (picture.interlaced_frame || deinterlacer_.hasGraph()) {
        const AVRational timeBase{timeBaseNum_, timeBaseDen_};
        // KEEP_REF leaves the picture's own reference intact, so when the filter cannot be
        // prepared or refuses the picture, it can still be delivered below as it was decoded.
        if (deinterlacer_.prepare(picture, timeBase) &&
            av_buffersrc_add_frame_flags(deinterlacer_.sourceContext(), &picture, AV_BUFFERSRC_FLAG_KEEP_REF) >= 0) {
            // One input can give no output, one or several, so the sink is read until it has
            // nothing more. Output without a timestamp is counted and dropped, not delivered
            // untimed.
            while (filtered_ && av_buffersink_get_frame(deinterlacer_.sinkContext(), filtered_.get()) >= 0) {
                if (filtered_->pts == AV_NOPTS_VALUE) {
                    ++droppedUntimestampedFields_;
                    if (droppedUntimestampedFields_ == 1 || droppedUntimestampedFields_ % 250 == 0) {
                        softwareDecoderLog("[SWDecoder] dropped " + std::to_string(droppedUntimestampedFields_) +
                                           " untimestamped deinterlaced frame(s)");
                    }
                } else {
                    // Filtered timestamps count in the filter's output time base, which need not
                    // be the stream's, so deliver() takes the time base as arguments.
                    deliver(*filtered_, deinterlacer_.outputTimeBase().num, deinterlacer_.outputTimeBase().den);
                }
                av_frame_unref(filtered_.get());
            }
            // Returns even when the sink gave nothing: the filter has the picture now, and
            // delivering it here too would show it twice.
            return;
        }
    }
    deliver(picture, timeBaseNum_, timeBaseDen_);
}

// The time is built as timestamp times numerator over denominator: timestamp 100 in a 1001/30000
// time base becomes 100100/30000, about 3.34 seconds.
void SoftwareVideoDecoder::deliver(AVFrame& picture, int timeBaseNum, int timeBaseDen) {
    const bool timed = picture.pts != AV_NOPTS_VALUE;
    const CMTime presentation = timed ? CMTimeMake(videopicture::scaledTimestamp(picture.pts, timeBaseNum), timeBaseDen)
                                      : kCMTimeInvalid;
    // The test comes before conversion, so skipped pictures cost decoding only. With a target of
    // 10.0 s a picture at 9.96 s is dropped; one at 10.0 s passes and clears the target, after
    // which later pictures are no longer compared. Comparing and clearing under one lock keeps a
    // target set meanwhile from being erased. Untimed pictures pass and leave the target in place.
    if (timed) {
        std::lock_guard guard(skipLock_);
        if (skipUntilPTS_) {
            if (CMTimeCompare(presentation, *skipUntilPTS_) < 0) return;
            skipUntilPTS_.reset();
        }
    }
    CVPixelBufferRef buffer = picture.format == AV_PIX_FMT_VIDEOTOOLBOX ? transferSurface(picture) : convert(picture);
    if (!buffer) return;

    std::optional<std::vector<std::uint8_t>> payload;
    // The first HDR10+ entry that holds data decides. If it cannot be serialised, the picture goes
    // out without metadata and no further entry is tried.
    for (int i = 0; i < picture.nb_side_data; ++i) {
        const AVFrameSideData* side = picture.side_data[i];
        if (side->type != AV_FRAME_DATA_DYNAMIC_HDR_PLUS || !side->data || side->size == 0) continue;
        if (auto serialised = hdr10plus::serialiseT35(*reinterpret_cast<const AVDynamicHDRPlus*>(side->data));
            serialised && !serialised->empty()) {
            payload = std::move(serialised);
        }
        break;
    }
    // Announced once in the decoder's life and ahead of the frame that carries the metadata. The
    // flag is raised even with no callback set, so the callback has to be installed before the
    // first such picture.
    if (payload && !seenHDR10Plus_) {
        seenHDR10Plus_ = true;
        if (onFirstHDR10PlusDetected_) onFirstHDR10PlusDetected_();
    }
    if (onFrame_) onFrame_(std::move(buffer), presentation, std::move(payload));
}

// Tries the cheapest way first: borrowing the luma plane, then repacking planar 4:2:0 into a pool
// buffer, then swscale for other layouts. Null means that the picture is not delivered.
CVPixelBufferRef SoftwareVideoDecoder::convert(AVFrame& picture) {
    if (picture.width < 1 || picture.height < 1) return nullptr;
    const OSType format = use10Bit_ ? kCVPixelFormatType_420YpCbCr10BiPlanarVideoRange
                                    : kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange;
    const auto layout = platform::ffmpeg::planar420Layout(picture.format);
    const bool repack = layout && canRepackPlanar420(*layout, format);
    if (!repack) {
        // sws_getCachedContext() either reuses the context it is given or frees it and makes
        // another, so ownership is released to it and the result taken back. Keeping the old
        // pointer as well would risk freeing it twice.
        swsContext_.reset(sws_getCachedContext(swsContext_.release(), picture.width, picture.height,
                                               static_cast<AVPixelFormat>(picture.format), picture.width,
                                               picture.height, use10Bit_ ? AV_PIX_FMT_P010LE : AV_PIX_FMT_NV12,
                                               SWS_BILINEAR, nullptr, nullptr, nullptr));
        if (!swsContext_) return nullptr;
    }
    // Limited to eight-bit 4:2:0, where the luma bytes are already what NV12 needs. A null result
    // is no error and falls through to the full copy.
    if (repack && *layout == Planar420Layout::yuv420p8) {
        if (CVPixelBufferRef borrowed = withPictureLuma(picture, *layout, format)) return borrowed;
    }
    CVPixelBufferRef buffer = poolBuffer(picture.width, picture.height);
    if (!buffer) return nullptr;
    attachColourTags(*buffer, picture);
    attachPixelAspect(*buffer, picture);
    // The plane addresses are used only between this lock and the unlock below, which is reached
    // whether or not the write succeeded.
    buffer->lockBaseAddress();
    bool written = false;
    if (repack) {
        Planar420Source source{*layout,
                               {picture.data[0], picture.data[1], picture.data[2]},
                               {picture.linesize[0], picture.linesize[1], picture.linesize[2]},
                               static_cast<std::size_t>(picture.width),
                               static_cast<std::size_t>(picture.height)};
        written = repackPlanar420(source, *buffer);
    } else {
        std::uint8_t* planes[4] = {buffer->baseAddressOfPlane(0), buffer->baseAddressOfPlane(1), nullptr, nullptr};
        int strides[4] = {static_cast<int>(buffer->bytesPerRowOfPlane(0)),
                          static_cast<int>(buffer->bytesPerRowOfPlane(1)), 0, 0};
        // sws_scale() returns the number of rows written, so zero or a negative value counts as
        // failure and the buffer is discarded.
        written = sws_scale(swsContext_.get(), picture.data, picture.linesize, 0, picture.height, planes, strides) > 0;
    }
    buffer->unlockBaseAddress();
    return written ? buffer : nullptr;
}

// An 8-bit picture's luma plane is laid out in NV12 as the decoder wrote it: the pixel buffer takes
// that plane itself (holding the picture's buffer of it, which the decoder never writes again once
// the picture is out: later pictures only read it) and only the chroma is interleaved, into a plane
// of a pool of our own. Null when the luma plane shares its allocation with the chroma planes
// (holding it would hold them too) or runs bottom-up: the picture is then copied whole.
CVPixelBufferRef SoftwareVideoDecoder::withPictureLuma(const AVFrame& picture, platform::Planar420Layout layout,
                                                       OSType format) {
    AVBufferRef* luma = av_frame_get_plane_buffer(const_cast<AVFrame*>(&picture), 0);
    // The stride test rejects rows shorter than the picture and also negative strides, which mark
    // a bottom-up plane.
    if (!luma || picture.linesize[0] < picture.width || !picture.data[1] || !picture.data[2]) return nullptr;
    for (int plane = 1; plane <= 2; ++plane) {
        if (av_frame_get_plane_buffer(const_cast<AVFrame*>(&picture), plane) == luma) return nullptr;
    }
    const auto width = static_cast<std::size_t>(picture.width);
    const auto height = static_cast<std::size_t>(picture.height);
    // A chroma row holds a Cb and a Cr byte for every two luma columns, rounded up for odd widths
    // and then to a multiple of 64. Width 1918 gives 959 pairs, 1918 bytes, stride 1920. At height
    // 1080 there are 540 rows, so 1036800 bytes.
    const std::size_t chromaStride = (((width + 1) / 2) * 2 + 63) / 64 * 64;
    const std::size_t chromaBytes = chromaStride * ((height + 1) / 2);
    // An AVBufferPool hands out buffers of one size, so a new chroma size needs a new pool. If
    // creating it fails, the null pool makes the next picture try again.
    if (!chromaPool_ || chromaPoolBytes_ != chromaBytes) {
        chromaPool_.reset(av_buffer_pool_init(chromaBytes, nullptr));
        chromaPoolBytes_ = chromaBytes;
    }
    if (!chromaPool_) return nullptr;
    // Owns one reference to each plane. The pixel buffer shares this object, so both planes stay
    // valid until their last user lets go, even after the decoder is closed. On the early returns
    // below the destructor gives back whatever was already taken.
    struct Planes {
        AVBufferRef* luma = nullptr;
        AVBufferRef* chroma = nullptr;
        ~Planes() {
            av_buffer_unref(&luma);
            av_buffer_unref(&chroma);
        }
    };
    auto planes = std::make_shared<Planes>();
    planes->luma = av_buffer_ref(luma);
    planes->chroma = av_buffer_pool_get(chromaPool_.get());
    if (!planes->luma || !planes->chroma) return nullptr;
    CVPixelBufferRef buffer;
    const std::array<CVPlaneDescription, 3> described{CVPlaneDescription{picture.data[0],
                                                                         static_cast<std::size_t>(picture.linesize[0])},
                                                      CVPlaneDescription{planes->chroma->data, chromaStride},
                                                      CVPlaneDescription{}};
    if (CVPixelBufferCreateWithPlanarBytes(width, height, format, described, planes, buffer) != kCVReturnSuccess ||
        !buffer) {
        return nullptr;
    }
    const Planar420Source source{layout,
                                 {picture.data[0], picture.data[1], picture.data[2]},
                                 {picture.linesize[0], picture.linesize[1], picture.linesize[2]},
                                 width,
                                 height};
    // Only chroma is written, because the luma plane still belongs to the decoder, which may be
    // reading it to predict later pictures. A failure here sends the picture to the full copy in
    // convert().
    if (!repackPlanar420Chroma(source, *buffer)) return nullptr;
    attachColourTags(*buffer, picture);
    attachPixelAspect(*buffer, picture);
    return buffer;
}

void SoftwareVideoDecoder::ChromaPoolDeleter::operator()(AVBufferPool* pool) const noexcept {
    // Buffers still out keep the pool until the last comes back.
    av_buffer_pool_uninit(&pool);
}

// convert() and transferSurface() share this one pool. The size is recorded even when creation
// fails, but the null pool makes the next call try again.
CVPixelBufferRef SoftwareVideoDecoder::poolBuffer(int width, int height) {
    if (!pixelBufferPool_ || width != poolWidth_ || height != poolHeight_) {
        pixelBufferPool_.reset();
        poolWidth_ = width;
        poolHeight_ = height;
        CVPixelBufferAttributes attributes;
        attributes.pixelFormatType = use10Bit_ ? kCVPixelFormatType_420YpCbCr10BiPlanarVideoRange
                                               : kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange;
        attributes.width = static_cast<std::size_t>(width);
        attributes.height = static_cast<std::size_t>(height);
        attributes.metalCompatibility = true;
        attributes.ioSurfaceBacked = true;
        if (CVPixelBufferPool::create(CVPixelBufferPoolAttributes{6}, attributes, pixelBufferPool_) !=
            kCVReturnSuccess) {
            pixelBufferPool_.reset();
        }
    }
    if (!pixelBufferPool_) return nullptr;
    CVPixelBufferRef buffer;
    if (pixelBufferPool_->createPixelBuffer(buffer) != kCVReturnSuccess || !buffer) return nullptr;
    return buffer;
}

// A surface picture carries its pixel buffer behind its fourth data pointer: there, the stand-in
// keeps a CVPixelBufferRef that the picture's first buffer reference holds alive.
CVPixelBufferRef SoftwareVideoDecoder::transferSurface(const AVFrame& picture) {
    const auto* held = reinterpret_cast<const CVPixelBufferRef*>(picture.data[3]);
    if (!held || !*held) return nullptr;
    const CVPixelBufferRef& surface = *held;
    CVPixelBufferRef buffer;
    // If creation fails the session stays null, this picture takes the fallback below, and the
    // next surface tries again.
    if (!transferSession_) VTPixelTransferSession::create(transferSession_);
    if (transferSession_ && surface->width() >= 1 && surface->height() >= 1) {
        buffer = poolBuffer(static_cast<int>(surface->width()), static_cast<int>(surface->height()));
        if (buffer && transferSession_->transferImage(*surface, *buffer) != noErr) buffer.reset();
    }
    if (!buffer) {
        if (!loggedTransferFailure_) {
            loggedTransferFailure_ = true;
            softwareDecoderLog("[SWDecoder] VT pixel transfer failed; passing filter pool buffer through");
        }
        // The fallback delivers the filter's own surface, so the receiver then holds a buffer of
        // the filter's pool for as long as it keeps the frame.
        buffer = surface;
    }
    attachColourTags(*buffer, picture);
    attachPixelAspect(*buffer, picture);
    return buffer;
}

// A property without a matching tag gets no attachment here. The propagate mode lets the tags
// follow into buffers derived from this one.
void SoftwareVideoDecoder::attachColourTags(CVPixelBuffer& buffer, const AVFrame& picture) {
    if (auto tag = videopicture::primariesTag(picture.color_primaries)) {
        buffer.setAttachment(kCVImageBufferColorPrimariesKey, *tag, kCVAttachmentMode_ShouldPropagate);
    }
    if (auto tag = videopicture::transferTag(picture.color_trc)) {
        buffer.setAttachment(kCVImageBufferTransferFunctionKey, *tag, kCVAttachmentMode_ShouldPropagate);
    }
    if (auto tag = videopicture::matrixTag(picture.colorspace)) {
        buffer.setAttachment(kCVImageBufferYCbCrMatrixKey, *tag, kCVAttachmentMode_ShouldPropagate);
    }
}

// Tries the picture's ratio, then the codec context's, then the stream's, and takes the first
// plausible one. The first that is not square is latched and used for all later pictures, so the
// shown shape does not change in mid-stream. While nothing is latched, each picture is examined
// afresh.
void SoftwareVideoDecoder::attachPixelAspect(CVPixelBuffer& buffer, const AVFrame& picture) {
    const Rational frameSAR{picture.sample_aspect_ratio.num, picture.sample_aspect_ratio.den};
    const Rational contextSAR = codecContext_ ? Rational{codecContext_->sample_aspect_ratio.num,
                                                         codecContext_->sample_aspect_ratio.den}
                                              : Rational{0, 1};
    const Rational candidates[] = {frameSAR, contextSAR, streamSAR_};
    const std::string context = "(frame=" + terms(frameSAR) + " ctx=" + terms(contextSAR) +
                                " stream=" + terms(streamSAR_) + ")";
    if (!latchedSAR_) {
        std::optional<Rational> chosen;
        for (const Rational& candidate : candidates) {
            if (videopicture::plausibleAspect(candidate.num, candidate.den, picture.width, picture.height)) {
                chosen = candidate;
                break;
            }
        }
        if (!chosen) {
            // Logs once, for the first well-formed ratio that was refused. When every candidate is
            // merely unset nothing is logged, and the flag stays down for a later picture.
            // Example: 200:1 on 720x576 gives a display aspect of 250.00, far above 3.00.
            if (!loggedSARReject_) {
                for (const Rational& candidate : candidates) {
                    if (!videopicture::wellFormedAspect(candidate.num, candidate.den) || picture.width < 1 ||
                        picture.height < 1) {
                        continue;
                    }
                    loggedSARReject_ = true;
                    char aspect[96];
                    std::snprintf(aspect, sizeof aspect, "display aspect %.2f outside %.2f...%.2f",
                                  videopicture::displayAspect(candidate.num, candidate.den, picture.width,
                                                              picture.height),
                                  1.0 / 3.0, 3.0);
                    softwareDecoderLog("[SWDecoder] SAR " + terms(candidate) + " rejected on " +
                                       std::to_string(picture.width) + "x" + std::to_string(picture.height) + ": " +
                                       aspect + ", using square pixels " + context);
                    break;
                }
            }
        } else if (chosen->num != chosen->den) {
            latchedSAR_ = chosen;
        }
    }
    // The ratio is removed, not just left unset, because the buffer may be a recycled one or a
    // filter surface that already carries a ratio.
    if (!latchedSAR_) {
        buffer.removeAttachment(kCVImageBufferPixelAspectRatioKey);
        return;
    }
    if (!loggedSARLatch_) {
        loggedSARLatch_ = true;
        softwareDecoderLog("[SWDecoder] SAR latched " + terms(*latchedSAR_) + " " + context);
    }
    videopicture::attachPixelAspect(buffer, latchedSAR_->num, latchedSAR_->den);
}

}  // namespace halvex
