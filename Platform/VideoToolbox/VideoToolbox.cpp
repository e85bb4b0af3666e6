/*
 * Gives VideoToolbox's decoding and pixel transfer sessions on top of libavcodec and libswscale.
 * Creating a session checks the codec against a process-wide capability table, proves the codec
 * record by opening a decoder with it, then opens the decoder that will do the work. decodeFrame
 * copies a sample into a packet, and drain() copies finished pictures into pooled pixel buffers
 * and passes them to the output callback on the calling thread. Pictures can come out later than
 * their samples, so a stream's last ones need finishDelayedFrames before invalidate. The table is
 * shared under one lock; a session has no lock of its own.
 */
#include "Platform/VideoToolbox/VideoToolbox.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>

#include "Platform/FFmpeg/FFmpegHandles.h"
#include "Platform/FFmpeg/FFmpegPictureLayout.h"
#include "Platform/Media/CVPixelBufferPool.h"
#include "Platform/Media/PixelRepack.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace platform {
namespace {

// Function statics are made on first use, so the lock and the table also work for code that runs
// during static initialisation.
std::mutex& capabilitiesLock() {
    static std::mutex lock;
    return lock;
}

// Hands out a reference to the shared table: hold capabilitiesLock() for as long as it is used.
VTHardwareDecodeCapabilities& capabilities() {
    static VTHardwareDecodeCapabilities table;
    return table;
}

// Whether libavcodec's decoder opens with the record as its extradata (it parses the record there).
bool recordOpensDecoder(AVCodecID codecID, const std::vector<std::uint8_t>& record) {
    const AVCodec* codec = avcodec_find_decoder(codecID);
    if (!codec || record.empty()) return false;
    ffmpeg::CodecContext context(avcodec_alloc_context3(codec));
    if (!context) return false;
    // libavcodec's parsers may read past the end of the record, so it needs this padding, zeroed.
    // It must come from libavutil's allocator because the context frees it.
    context->extradata = static_cast<std::uint8_t*>(av_mallocz(record.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!context->extradata) return false;
    std::memcpy(context->extradata, record.data(), record.size());
    context->extradata_size = static_cast<int>(record.size());
    // A hardware decoder refuses a record it cannot parse; libavcodec only warns unless told to fail.
    context->err_recognition |= AV_EF_EXPLODE;
    // Opening is the whole test. This context ends with the function, and the session's decoder is
    // opened separately, without the strict flag set above.
    return avcodec_open2(context.get(), codec, nullptr) >= 0;
}

}  // namespace

// The libavcodec decoder behind a session, with the pool its pictures come from.
struct VTDecompressionSession::Decoder {
    ffmpeg::CodecContext context;
    // One frame and one packet serve the whole session. Either can be null when its allocation
    // fails, which create() checks before the decoder is used.
    ffmpeg::Frame frame{av_frame_alloc()};
    ffmpeg::Packet packet{av_packet_alloc()};
    ffmpeg::ScaleContext scaler;
    VTDecompressionOutputCallbackRecord output;
    OSType pixelFormat = kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange;
    std::shared_ptr<CVPixelBufferPool> pool;
    std::int32_t timescale = 0;  // of the first timed sample; every time is carried in it

    // Converts a time to the session's timescale, rounding to the nearest tick: 1001/30000 s
    // becomes 3003 at 90000, and 20 at 600. `timescale` must be set first, as decodeFrame does,
    // since it is the divisor here. A time that is not numeric becomes AV_NOPTS_VALUE.
    std::int64_t ticks(const CMTime& time) const {
        if (!time.isNumeric() || time.timescale <= 0) return AV_NOPTS_VALUE;
        return av_rescale_q(time.value, AVRational{1, time.timescale}, AVRational{1, timescale});
    }

    CVPixelBufferRef picture(const AVFrame& decoded) {
        const auto width = static_cast<std::size_t>(decoded.width);
        const auto height = static_cast<std::size_t>(decoded.height);
        if (width < 1 || height < 1) return nullptr;
        // The stream may change its picture size midway, and a pool makes buffers of one size, so
        // a new size needs a new pool. The pixel format is fixed when the session is created and
        // needs no check.
        if (!pool || pool->pixelBufferAttributes().width != width || pool->pixelBufferAttributes().height != height) {
            pool.reset();
            CVPixelBufferAttributes attributes;
            attributes.pixelFormatType = pixelFormat;
            attributes.width = width;
            attributes.height = height;
            if (CVPixelBufferPool::create(CVPixelBufferPoolAttributes{6}, attributes, pool) != kCVReturnSuccess) {
                return nullptr;
            }
        }
        CVPixelBufferRef buffer;
        if (pool->createPixelBuffer(buffer) != kCVReturnSuccess) return nullptr;
        buffer->lockBaseAddress();
        bool written = false;
        // Planar 4:2:0 pictures that the repacker can take go straight into the buffer's planes;
        // other formats are converted by libswscale at the same size.
        if (auto layout = ffmpeg::planar420Layout(decoded.format); layout && canRepackPlanar420(*layout, pixelFormat)) {
            Planar420Source source{*layout,
                                   {decoded.data[0], decoded.data[1], decoded.data[2]},
                                   {decoded.linesize[0], decoded.linesize[1], decoded.linesize[2]},
                                   width,
                                   height};
            written = repackPlanar420(source, *buffer);
        } else {
            const bool tenBit = pixelFormat == kCVPixelFormatType_420YpCbCr10BiPlanarVideoRange ||
                                pixelFormat == kCVPixelFormatType_420YpCbCr10BiPlanarFullRange;
            // sws_getCachedContext either returns the context it is given or frees it and makes
            // another. The holder must therefore release it first, or reset() would free it a
            // second time.
            scaler.reset(sws_getCachedContext(scaler.release(), decoded.width, decoded.height,
                                              static_cast<AVPixelFormat>(decoded.format), decoded.width, decoded.height,
                                              tenBit ? AV_PIX_FMT_P010LE : AV_PIX_FMT_NV12, SWS_BILINEAR, nullptr,
                                              nullptr, nullptr));
            if (scaler) {
                std::uint8_t* planes[4] = {buffer->baseAddressOfPlane(0), buffer->baseAddressOfPlane(1), nullptr,
                                           nullptr};
                int strides[4] = {static_cast<int>(buffer->bytesPerRowOfPlane(0)),
                                  static_cast<int>(buffer->bytesPerRowOfPlane(1)), 0, 0};
                // sws_scale returns the number of rows written; zero or a negative error counts as
                // no picture.
                written = sws_scale(scaler.get(), decoded.data, decoded.linesize, 0, decoded.height, planes, strides) >
                          0;
            }
        }
        buffer->unlockBaseAddress();
        // Null tells drain() to report this picture as dropped.
        return written ? buffer : nullptr;
    }

    // Hands every picture the decoder has ready to the output callback.
    void drain() {
        // The loop ends on any negative result: more input needed, end of stream or an error.
        while (avcodec_receive_frame(context.get(), frame.get()) >= 0) {
            // The decoder's best estimate comes first because a packet may have had no usable
            // time. With neither value, the callback gets kCMTimeInvalid.
            const std::int64_t pts = frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp
                                                                                    : frame->pts;
            const CMTime presentation = pts == AV_NOPTS_VALUE || timescale <= 0 ? kCMTimeInvalid
                                                                                : CMTimeMake(pts, timescale);
            const CMTime duration = frame->pkt_duration > 0 && timescale > 0
                                        ? CMTimeMake(frame->pkt_duration, timescale)
                                        : kCMTimeInvalid;
            CVPixelBufferRef image = picture(*frame);
            const OSStatus status = image ? noErr : kVTVideoDecoderMalfunctionErr;
            const VTDecodeInfoFlags info = image ? 0 : kVTDecodeInfo_FrameDropped;
            // The pixels are already copied and the times read, so the decoder gets its frame
            // memory back before the callback runs.
            av_frame_unref(frame.get());
            // A picture that could not be copied is still reported, with a null image and an error
            // status, so the receiver can account for it. The null second argument is the
            // per-frame reference, which decodeFrame does not take.
            if (output.decompressionOutputCallback) {
                output.decompressionOutputCallback(output.decompressionOutputRefCon, nullptr, status, info, image,
                                                   presentation, duration);
            }
        }
    }
};

// Defaulted here, below the definition of Decoder, so that the type is complete where sessions are
// made and destroyed.
VTDecompressionSession::VTDecompressionSession() = default;
VTDecompressionSession::~VTDecompressionSession() = default;

VTHardwareDecodeCapabilities VTHardwareDecodeCapabilitiesOfDevice() {
    // The copy is made while the lock is held, so a caller works on one consistent table even if
    // it is replaced meanwhile.
    std::lock_guard guard(capabilitiesLock());
    return capabilities();
}

void VTSetHardwareDecodeCapabilities(VTHardwareDecodeCapabilities table) {
    std::lock_guard guard(capabilitiesLock());
    capabilities() = std::move(table);
}

// Looks at the codec type alone. An HEVC stream can pass here and still be refused by create() for
// its profile.
bool VTIsHardwareDecodeSupported(FourCharCode codecType) {
    std::lock_guard guard(capabilitiesLock());
    return capabilities().codecTypes.count(codecType) > 0;
}

OSStatus CMVideoFormatDescriptionCreate(FourCharCode codecType, std::int32_t width, std::int32_t height,
                                        std::map<std::string, std::vector<std::uint8_t>> extensionAtoms,
                                        std::shared_ptr<const CMVideoFormatDescription>& description) {
    MediaDictionary atoms;
    // The map was taken by value, so its records can be moved out. They are nested under the
    // sample description extension, by atom name.
    for (auto& [name, record] : extensionAtoms) atoms.set(name, MediaValue(std::move(record)));
    MediaDictionary extensions;
    extensions.set(kCMFormatDescriptionExtension_SampleDescriptionExtensionAtoms, std::move(atoms));
    return CMVideoFormatDescriptionCreate(codecType, width, height, std::move(extensions), description);
}

OSStatus VTDecompressionSession::create(const CMVideoFormatDescription& description, bool requireHardware,
                                        std::unique_ptr<VTDecompressionSession>& session) {
    // Cleared first, so a refused call does not leave the caller with an earlier session.
    session.reset();
    const auto table = VTHardwareDecodeCapabilitiesOfDevice();
    const FourCharCode codecType = description.mediaSubType();
    const bool hardware = table.codecTypes.count(codecType) > 0;
    // Without requireHardware, a codec missing from the table is still accepted if its record
    // opens a decoder.
    if (requireHardware && !hardware) return kVTCouldNotFindVideoDecoderErr;

    AVCodecID codecID = AV_CODEC_ID_NONE;
    const char* recordName = nullptr;
    if (codecType == kCMVideoCodecType_H264) {
        codecID = AV_CODEC_ID_H264;
        recordName = "avcC";
    } else if (codecType == kCMVideoCodecType_HEVC) {
        codecID = AV_CODEC_ID_HEVC;
        recordName = "hvcC";
    }
    // Codec types other than H.264 and HEVC have no record to check and pass this overload. The
    // one with a callback then refuses them, as it finds no decoder for AV_CODEC_ID_NONE.
    if (recordName) {
        const std::vector<std::uint8_t>* found = description.sampleDescriptionExtensionAtom(recordName);
        if (!found) return kVTVideoDecoderBadDataErr;
        const auto& record = *found;
        // general_profile_idc: the low five bits of the hvcC record's second byte.
        if (codecID == AV_CODEC_ID_HEVC && requireHardware &&
            (record.size() < 2 || table.hevcProfiles.count(record[1] & 0x1F) == 0)) {
            // A second byte of 0x22 gives 0x22 & 0x1F = 2, so 2 must be among the table's HEVC
            // profiles. A record too short to hold that byte is refused in the same way.
            return kVTCouldNotFindVideoDecoderErr;
        }
        if (!recordOpensDecoder(codecID, record)) return kVTVideoDecoderBadDataErr;
    }
    // This session has no decoder yet: decodeFrame answers kVTInvalidSessionErr until the other
    // overload supplies one.
    session.reset(new VTDecompressionSession());
    return noErr;
}

OSStatus VTDecompressionSession::create(const CMVideoFormatDescription& description, bool requireHardware,
                                        const VTDestinationImageBufferAttributes& destination,
                                        VTDecompressionOutputCallbackRecord output,
                                        std::unique_ptr<VTDecompressionSession>& session) {
    // The checks above also create the session object, so each later failure has to reset it
    // before returning an error.
    if (const OSStatus checked = create(description, requireHardware, session); checked != noErr) return checked;
    AVCodecID codecID = AV_CODEC_ID_NONE;
    const char* recordName = nullptr;
    if (description.mediaSubType() == kCMVideoCodecType_H264) {
        codecID = AV_CODEC_ID_H264;
        recordName = "avcC";
    } else if (description.mediaSubType() == kCMVideoCodecType_HEVC) {
        codecID = AV_CODEC_ID_HEVC;
        recordName = "hvcC";
    }
    const AVCodec* codec = avcodec_find_decoder(codecID);
    const std::vector<std::uint8_t>* record = recordName ? description.sampleDescriptionExtensionAtom(recordName)
                                                         : nullptr;
    auto decoder = std::make_unique<Decoder>();
    decoder->context.reset(codec ? avcodec_alloc_context3(codec) : nullptr);
    if (!codec || !record || !decoder->context || !decoder->frame || !decoder->packet) {
        session.reset();
        return kVTCouldNotFindVideoDecoderErr;
    }
    AVCodecContext& context = *decoder->context;
    context.extradata = static_cast<std::uint8_t*>(av_mallocz(record->size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!context.extradata) {
        session.reset();
        return kVTVideoDecoderMalfunctionErr;
    }
    std::memcpy(context.extradata, record->data(), record->size());
    context.extradata_size = static_cast<int>(record->size());
    // The size from the description is a starting value; picture() goes by the size of each
    // decoded frame.
    context.width = description.dimensions().width;
    context.height = description.dimensions().height;
    context.thread_count = 0;  // one per processor, as a hardware block decodes at full speed
    // Frame threads work on several pictures at once, so a picture comes out some samples after
    // its own went in. Both thread settings must be in place before avcodec_open2.
    context.thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    if (avcodec_open2(&context, codec, nullptr) < 0) {
        session.reset();
        return kVTVideoDecoderBadDataErr;
    }
    decoder->output = output;
    const OSType wanted = destination.pixelFormatType;
    // A wanted format outside these three falls back to 8-bit video range: a request for 32BGRA
    // gets 420YpCbCr8BiPlanarVideoRange buffers.
    decoder->pixelFormat = wanted == kCVPixelFormatType_420YpCbCr10BiPlanarVideoRange ||
                                   wanted == kCVPixelFormatType_420YpCbCr10BiPlanarFullRange ||
                                   wanted == kCVPixelFormatType_420YpCbCr8BiPlanarFullRange
                               ? wanted
                               : kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange;
    session->decoder_ = std::move(decoder);
    return noErr;
}

OSStatus VTDecompressionSession::decodeFrame(const CMSampleBuffer& sampleBuffer, VTDecodeFrameFlags flags,
                                             VTDecodeInfoFlags* infoFlagsOut) {
    // Filled before the checks, so it is set even when the call is refused. It repeats the
    // caller's request; the callbacks still run inside this call.
    if (infoFlagsOut)
        *infoFlagsOut = (flags & kVTDecodeFrame_EnableAsynchronousDecompression) ? kVTDecodeInfo_Asynchronous : 0;
    if (!valid_ || !decoder_) return kVTInvalidSessionErr;
    const CMBlockBufferRef& data = sampleBuffer.dataBuffer();
    // The upper bound keeps the length, and the padding av_new_packet adds to it, within an int.
    if (!data || data->dataLength() == 0 || data->dataLength() > static_cast<std::size_t>(INT32_MAX / 2)) {
        return kVTParameterErr;
    }
    Decoder& decoder = *decoder_;
    const CMTime pts = sampleBuffer.presentationTimeStamp();
    const CMTime dts = sampleBuffer.decodeTimeStamp();
    const CMTime duration = sampleBuffer.sampleTimingInfoArray().empty()
                                ? kCMTimeInvalid
                                : sampleBuffer.sampleTimingInfoArray().front().duration;
    // Settled once, on the first sample: the first usable timescale of its presentation time,
    // decode time and duration, or 90000 if none has one. Later samples with another timescale are
    // converted, so the packets and pictures of a session share one unit.
    if (decoder.timescale == 0) {
        for (const CMTime& time : {pts, dts, duration}) {
            if (time.isNumeric() && time.timescale > 0) {
                decoder.timescale = time.timescale;
                break;
            }
        }
        if (decoder.timescale == 0) decoder.timescale = 90000;
        decoder.context->pkt_timebase = AVRational{1, decoder.timescale};
    }
    AVPacket& packet = *decoder.packet;
    // The packet owns a padded copy of the sample, so the caller's buffer is not needed after this
    // call.
    if (av_new_packet(&packet, static_cast<int>(data->dataLength())) < 0) return kVTVideoDecoderMalfunctionErr;
    std::memcpy(packet.data, data->data(), data->dataLength());
    packet.pts = decoder.ticks(pts);
    packet.dts = decoder.ticks(dts);
    // ticks() gives AV_NOPTS_VALUE, a large negative number, for a timescale of zero or less; the
    // maximum turns that into 0, which libavcodec takes as an unknown duration.
    packet.duration = duration.isNumeric() ? std::max<std::int64_t>(decoder.ticks(duration), 0) : 0;
    if (sampleBuffer.isSyncSample(0)) packet.flags |= AV_PKT_FLAG_KEY;
    int sent = avcodec_send_packet(decoder.context.get(), &packet);
    // EAGAIN means the decoder takes no input until its finished pictures are read. drain()
    // delivers them, then the same packet is offered again.
    if (sent == AVERROR(EAGAIN)) {
        decoder.drain();
        sent = avcodec_send_packet(decoder.context.get(), &packet);
    }
    // The decoder keeps its own reference to the data. Ours has to go on success and failure
    // alike, because the next call fills the same packet again.
    av_packet_unref(&packet);
    if (sent < 0 && sent != AVERROR(EAGAIN)) {
        // A refused sample is reported both ways, by callback and by return value. The callback
        // gets the sample's own times, not converted to the session's timescale.
        if (decoder.output.decompressionOutputCallback) {
            decoder.output.decompressionOutputCallback(decoder.output.decompressionOutputRefCon, nullptr,
                                                       kVTVideoDecoderBadDataErr, kVTDecodeInfo_FrameDropped, nullptr,
                                                       pts, duration);
        }
        return kVTVideoDecoderBadDataErr;
    }
    if ((flags & kVTDecodeFrame_DoNotOutputFrame) == 0) decoder.drain();
    return noErr;
}

// There is nothing to wait for, since callbacks run within decodeFrame and finishDelayedFrames.
// Pictures the decoder still holds are not pushed out here.
OSStatus VTDecompressionSession::waitForAsynchronousFrames() {
    if (!valid_) return kVTInvalidSessionErr;
    return noErr;
}

OSStatus VTDecompressionSession::finishDelayedFrames() {
    if (!valid_) return kVTInvalidSessionErr;
    if (!decoder_) return noErr;
    // A null packet marks the end of the stream, which makes the decoder give up the pictures it
    // holds for reordering or in its frame threads.
    avcodec_send_packet(decoder_->context.get(), nullptr);
    decoder_->drain();
    // The decoder takes new samples after its end-of-stream once flushed.
    avcodec_flush_buffers(decoder_->context.get());
    return noErr;
}

// Pictures still inside the decoder are discarded without a callback. The session cannot be used
// again: later calls answer kVTInvalidSessionErr.
void VTDecompressionSession::invalidate() {
    valid_ = false;
    decoder_.reset();
}

// ---- pixel transfer --------------------------------------------------------------------------

namespace {

std::optional<AVPixelFormat> transferPixelFormat(OSType format) {
    switch (format) {
        case kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange:
        case kCVPixelFormatType_420YpCbCr8BiPlanarFullRange: return AV_PIX_FMT_NV12;
        case kCVPixelFormatType_420YpCbCr10BiPlanarVideoRange:
        case kCVPixelFormatType_420YpCbCr10BiPlanarFullRange: return AV_PIX_FMT_P010LE;
        case kCVPixelFormatType_420YpCbCr8Planar:
        case kCVPixelFormatType_420YpCbCr8PlanarFullRange: return AV_PIX_FMT_YUV420P;
        case kCVPixelFormatType_420YpCbCr10PlanarVideoRange: return AV_PIX_FMT_YUV420P10LE;
        case kCVPixelFormatType_32BGRA: return AV_PIX_FMT_BGRA;
        // A format not listed makes transferImage refuse the pair before it touches a plane.
        default: return std::nullopt;
    }
}

// The plane pointers and strides of a buffer as swscale takes them (a chunky buffer has one plane).
template <typename Byte, typename Buffer>
void transferPlanes(Buffer& buffer, Byte* (&planes)[4], int (&strides)[4]) {
    // Byte is const for the source and plain for the destination, so one template serves both. A
    // bi-planar buffer fills two entries and leaves the other two null with stride 0; a plane
    // count of 0 is raised to 1 for a chunky buffer such as 32BGRA.
    const std::size_t count = std::max<std::size_t>(buffer.planeCount(), 1);
    for (std::size_t i = 0; i < 4; ++i) {
        planes[i] = i < count ? buffer.baseAddressOfPlane(i) : nullptr;
        strides[i] = i < count ? static_cast<int>(buffer.bytesPerRowOfPlane(i)) : 0;
    }
}

}  // namespace

struct VTPixelTransferSession::Scaler {
    ffmpeg::ScaleContext context;
};

VTPixelTransferSession::VTPixelTransferSession() : scaler_(std::make_unique<Scaler>()) {}
VTPixelTransferSession::~VTPixelTransferSession() = default;

OSStatus VTPixelTransferSession::create(std::unique_ptr<VTPixelTransferSession>& session) {
    session.reset(new VTPixelTransferSession());
    return noErr;
}

void VTPixelTransferSession::invalidate() {
    valid_ = false;
    // Frees the scaling context but keeps its holder, so invalidating twice does no harm.
    scaler_->context.reset();
}

OSStatus VTPixelTransferSession::transferImage(const CVPixelBuffer& source, CVPixelBuffer& destination) {
    if (!valid_) return kVTInvalidSessionErr;
    const auto from = transferPixelFormat(source.pixelFormatType());
    const auto to = transferPixelFormat(destination.pixelFormatType());
    // Both sizes must be at least one pixel, but they may differ: the transfer scales as well as
    // converts.
    if (!from || !to || source.width() < 1 || source.height() < 1 || destination.width() < 1 ||
        destination.height() < 1) {
        return kVTParameterErr;
    }
    // The context carries over from one transfer to the next and is rebuilt when a size or format
    // changes, so a run of like pictures pays for its setup once. The release() hands the old
    // context over, as in the decoder's picture().
    scaler_->context.reset(
        sws_getCachedContext(scaler_->context.release(), static_cast<int>(source.width()),
                             static_cast<int>(source.height()), *from, static_cast<int>(destination.width()),
                             static_cast<int>(destination.height()), *to, SWS_BILINEAR, nullptr, nullptr, nullptr));
    if (!scaler_->context) return kVTParameterErr;
    const std::uint8_t* sourcePlanes[4];
    int sourceStrides[4];
    transferPlanes(source, sourcePlanes, sourceStrides);
    std::uint8_t* destinationPlanes[4];
    int destinationStrides[4];
    transferPlanes(destination, destinationPlanes, destinationStrides);
    destination.lockBaseAddress();
    const int rows = sws_scale(scaler_->context.get(), sourcePlanes, sourceStrides, 0,
                               static_cast<int>(source.height()), destinationPlanes, destinationStrides);
    destination.unlockBaseAddress();
    // No rows written counts as a failed transfer, just like a negative error.
    return rows > 0 ? noErr : kVTParameterErr;
}

}  // namespace platform
