/*
 * Feeds HEVC packets to a VideoToolbox session and hands the decoded pictures, tagged with colour
 * and pixel aspect, to a frame callback. open() turns the stream's parameters into a format
 * description and a session; until it has succeeded, decode() returns without doing anything.
 * decode() wraps a packet as a sample and submits it, and the session answers through
 * outputCallback(), which finds the decoder through a small shared box and passes the picture to
 * deliver(). flush() advances the epoch so that packets stamped earlier are refused, and close()
 * drains and drops the session before the box it points to.
 */
#include "HalvexEngine/decode/HardwareVideoDecoder.h"

#include <cstring>
#include <string>

#include "HalvexEngine/decode/VideoDecoderError.h"
#include "HalvexEngine/decode/private/VideoPictureTags.h"
#include "HalvexEngine/log/EngineLog.h"
#include "Platform/Media/CMSampleBuffer.h"
#include "Platform/VideoToolbox/VideoToolbox.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
}

namespace halvex {

using namespace platform;

// The context the session's output callback gets: it reaches the decoder only while the decoder
// still holds the box (until close()), and drops the picture otherwise.
struct HardwareVideoDecoder::RefConBox {
    // Guards the pointer below, which close() clears and outputCallback() reads, possibly on
    // different threads.
    std::mutex lock;
    HardwareVideoDecoder* decoder = nullptr;
};

HardwareVideoDecoder::HardwareVideoDecoder() = default;

HardwareVideoDecoder::~HardwareVideoDecoder() {
    // The session goes first: it drains here, while the callbacks and locks that deliver() uses
    // still exist.
    close();
    std::lock_guard guard(skipLock_);
    onFrame_ = nullptr;
    onFirstHDR10PlusDetected_ = nullptr;
    onA53Captions_ = nullptr;
}

VideoDecodingPipeline::FrameCallback HardwareVideoDecoder::onFrame() const {
    // Returns a copy taken under the lock, so the caller can invoke it later even if setOnFrame()
    // has replaced the stored one.
    std::lock_guard guard(skipLock_);
    return onFrame_;
}

void HardwareVideoDecoder::setOnFrame(FrameCallback callback) {
    std::lock_guard guard(skipLock_);
    onFrame_ = std::move(callback);
}

std::optional<CMTime> HardwareVideoDecoder::skipUntilPTS() const {
    std::lock_guard guard(skipLock_);
    return skipUntilPTS_;
}

void HardwareVideoDecoder::setSkipUntilPTS(std::optional<CMTime> time) {
    std::lock_guard guard(skipLock_);
    skipUntilPTS_ = time;
}

// Read without `lock_`, so a feeder can stamp packets with the current epoch while a decode() or
// flush() is holding it.
std::uint64_t HardwareVideoDecoder::feedEpoch() const { return feedEpoch_.load(); }

void HardwareVideoDecoder::open(const AVStream& stream, FrameCallback onFrame) {
    setOnFrame(std::move(onFrame));
    const AVCodecParameters* parameters = stream.codecpar;
    if (!parameters) throw VideoDecoderError::noCodecParameters();
    timeBaseNum_ = stream.time_base.num;
    timeBaseDen_ = stream.time_base.den;
    width_ = parameters->width;
    height_ = parameters->height;

    // The container's aspect unless it is unset or square; then the bitstream's when it has one.
    AVRational candidate = stream.sample_aspect_ratio;
    const AVRational bitstream = parameters->sample_aspect_ratio;
    // A container aspect of 1:1 with a bitstream aspect of 4:3 gives 4:3, while a container aspect
    // of 16:15 stays whatever the bitstream says. If both are unset the candidate stays unset and
    // goes to the plausibility check as it is.
    if (candidate.num < 1 || candidate.den < 1 || candidate.num == candidate.den) {
        if (bitstream.num >= 1 && bitstream.den >= 1) candidate = bitstream;
    }
    // A candidate that is turned down leaves the optional as it was; while it is empty, deliver()
    // strips the aspect attachment from pictures instead of setting one.
    if (videopicture::plausibleAspect(candidate.num, candidate.den, width_, height_)) {
        pixelAspectRatio_ = PixelAspect{candidate.num, candidate.den};
        EngineLog::emit("[HWDecoder] SAR " + std::to_string(candidate.num) + ":" + std::to_string(candidate.den) +
                            " on " + std::to_string(width_) + "x" + std::to_string(height_) +
                            " (bitstream=" + std::to_string(bitstream.num) + ":" + std::to_string(bitstream.den) +
                            " container=" + std::to_string(stream.sample_aspect_ratio.num) + ":" +
                            std::to_string(stream.sample_aspect_ratio.den) + ")",
                        EngineLog::Category::swPlayback);
    }
    if (parameters->codec_id != AV_CODEC_ID_HEVC) {
        throw VideoDecoderError::unsupportedCodec(static_cast<std::uint32_t>(parameters->codec_id));
    }
    // The extradata becomes the hvcC atom below, which is where the session gets the parameter
    // sets, so without it no description can be built.
    if (!parameters->extradata || parameters->extradata_size < 1) throw VideoDecoderError::noExtradata();

    MediaDictionary atoms;
    atoms.set("hvcC", MediaValue(std::vector<std::uint8_t>(parameters->extradata,
                                                           parameters->extradata + parameters->extradata_size)));
    MediaDictionary extensions;
    extensions.set(kCMFormatDescriptionExtension_SampleDescriptionExtensionAtoms, std::move(atoms));
    CMFormatDescriptionRef description;
    const OSStatus described = CMVideoFormatDescriptionCreate(kCMVideoCodecType_HEVC, width_, height_,
                                                              std::move(extensions), description);
    if (described != noErr || !description) throw VideoDecoderError::formatDescriptionFailed(described);
    {
        // decode() reads the description under the same lock, possibly on another thread.
        std::lock_guard guard(lock_);
        formatDescription_ = description;
    }

    // Ten-bit output for PQ or HLG, or a stream of nine or more bits per sample (declared, or, when
    // the container leaves the depth unset, by its pixel format: Main 10 must not come out 8-bit).
    const AVPixFmtDescriptor* pixelFormat = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(parameters->format));
    // The depth tests start at nine, so a 10-bit stream passes by its declared depth, or by
    // yuv420p10's first component when the declared depth is 0. A null descriptor, as for an
    // unknown format, counts as not ten-bit.
    const bool tenBit = parameters->color_trc == AVCOL_TRC_SMPTE2084 ||
                        parameters->color_trc == AVCOL_TRC_ARIB_STD_B67 || parameters->bits_per_raw_sample >= 9 ||
                        (pixelFormat && pixelFormat->nb_components > 0 && pixelFormat->comp[0].depth >= 9);
    // Set before the session exists, because deliver() reads these tags without a lock once
    // pictures start to arrive. An empty tag means that deliver() leaves that attachment alone.
    colorPrimaries_ = videopicture::primariesTag(parameters->color_primaries);
    colorTransfer_ = videopicture::transferTag(parameters->color_trc);
    colorMatrix_ = videopicture::matrixTag(parameters->color_space);

    VTDestinationImageBufferAttributes destination;
    destination.pixelFormatType = tenBit ? kCVPixelFormatType_420YpCbCr10BiPlanarVideoRange
                                         : kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange;
    destination.ioSurfaceBacked = true;
    destination.metalCompatibility = true;
    // The session is given the box's raw address, so the box has to outlive it. Until the move
    // into the member this local pointer owns the box; moving a shared_ptr does not change the
    // address, and if creation throws, session and box both go with this scope.
    auto box = std::make_shared<RefConBox>();
    box->decoder = this;
    std::unique_ptr<VTDecompressionSession> session;
    const OSStatus created = VTDecompressionSessionCreate(
        *description, true, destination, VTDecompressionOutputCallbackRecord{&outputCallback, box.get()}, session);
    if (created != noErr || !session) throw VideoDecoderError::sessionCreationFailed(created);
    session->setPropagatePerFrameHDRDisplayMetadata(true);
    {
        // Box and session are published together under the lock, so decode() and close() see
        // either both or neither.
        std::lock_guard guard(lock_);
        refConBox_ = std::move(box);
        session_ = std::move(session);
    }
    EngineLog::emit("[HardwareVideoDecoder] opened HEVC " + std::to_string(width_) + "x" + std::to_string(height_) +
                        (tenBit ? " 10-bit" : " 8-bit") + " transfer=" + std::to_string(parameters->color_trc),
                    EngineLog::Category::swPlayback);
}

void HardwareVideoDecoder::decode(const AVPacket& packet, std::optional<std::uint64_t> epoch) {
    std::unique_lock guard(lock_);
    // Checked under `lock_`, so flush() cannot advance the epoch between this test and the
    // submission. A packet stamped 3 that arrives after a flush has moved the epoch to 4 is
    // dropped here; a packet without a stamp skips the test.
    if (epoch && *epoch != feedEpoch_) return;
    if (!session_ || !formatDescription_) return;
    const CMFormatDescriptionRef description = formatDescription_;
    // The session is only ever replaced or invalidated by close(), which also takes `lock_`; the
    // decode itself runs with the lock held so a concurrent close waits for it.
    if (!packet.data || packet.size < 1) return;
    CMBlockBufferRef block;
    // The vector copies the packet's bytes, so the caller may release the packet as soon as
    // decode() returns, even though decoding goes on asynchronously.
    if (CMBlockBufferCreateWithMemoryBlock(std::vector<std::uint8_t>(packet.data, packet.data + packet.size), block) !=
        noErr) {
        return;
    }
    const auto time = [&](std::int64_t t) {
        // A missing timestamp stays invalid instead of turning into a huge negative time.
        if (t == AV_NOPTS_VALUE) return kCMTimeInvalid;
        // The time base's denominator becomes the timescale, raised to at least 1 because a
        // timescale of zero makes no valid time.
        return CMTimeMake(videopicture::scaledTimestamp(t, timeBaseNum_), std::max(timeBaseDen_, 1));
    };
    CMSampleTimingInfo timing;
    timing.duration = packet.duration > 0 ? time(packet.duration) : kCMTimeInvalid;
    timing.presentationTimeStamp = time(packet.pts);
    timing.decodeTimeStamp = time(packet.dts);
    CMSampleBufferRef sample;
    if (CMSampleBufferCreate(block, true, description, 1, {timing}, {static_cast<std::size_t>(packet.size)}, sample) !=
        noErr) {
        return;
    }
    // A packet without the key flag is marked as depending on other pictures; a key packet is sent
    // without the mark.
    if ((packet.flags & AV_PKT_FLAG_KEY) == 0) {
        sample->withSampleAttachmentsArray(true, [](std::vector<MediaDictionary>* array) {
            if (array && !array->empty()) array->front().set(kCMSampleAttachmentKey_DependsOnOthers, true);
        });
    }
    // With asynchronous decompression this status covers the submission; an error met later while
    // decoding reaches outputCallback(), which drops that picture.
    const OSStatus status = VTDecompressionSessionDecodeFrame(*session_, *sample,
                                                              kVTDecodeFrame_EnableAsynchronousDecompression |
                                                                  kVTDecodeFrame_EnableTemporalProcessing);
    // The logging below uses the local status and the caller's packet, so it need not hold up a
    // flush() or close().
    guard.unlock();
    if (status != noErr) {
        EngineLog::emit("[HardwareVideoDecoder] decode error " + std::to_string(status) +
                            " at pts=" + std::to_string(packet.pts),
                        EngineLog::Category::swPlayback);
    }
}

void HardwareVideoDecoder::flush() {
    std::lock_guard guard(lock_);
    // Advanced before the wait and under `lock_`, so a decode() that was blocked meanwhile sees
    // the new epoch once it gets the lock and refuses its old packet.
    ++feedEpoch_;
    if (session_) {
        VTDecompressionSessionWaitForAsynchronousFrames(*session_);
        VTDecompressionSessionFinishDelayedFrames(*session_);
    }
}

void HardwareVideoDecoder::close() {
    {
        std::lock_guard guard(lock_);
        // The order matters: wait for pictures in flight, invalidate, free the session, and after
        // that let go of the box whose raw address the session held. The null checks make a second
        // close(), such as the destructor's, harmless.
        if (session_) {
            VTDecompressionSessionWaitForAsynchronousFrames(*session_);
            session_->invalidate();
            session_.reset();
        }
        formatDescription_.reset();
        if (refConBox_) {
            // The inner scope unlocks this mutex before the reset below, which may destroy the box
            // and the mutex with it.
            std::lock_guard boxGuard(refConBox_->lock);
            refConBox_->decoder = nullptr;
        }
        refConBox_.reset();
    }
    std::lock_guard guard(skipLock_);
    // Cleared after the session is gone, so pictures that came out during the wait above could
    // still reach the callback.
    onFrame_ = nullptr;
}

void HardwareVideoDecoder::outputCallback(void* refCon, void*, OSStatus status, std::uint32_t, CVImageBufferRef image,
                                          CMTime presentation, CMTime) {
    if (status != noErr || !image || !refCon) return;
    auto* box = static_cast<RefConBox*>(refCon);
    HardwareVideoDecoder* decoder = nullptr;
    {
        // The lock covers just the pointer read, so deliver() and the frame callback run without
        // it. close() waits for pictures in flight before it clears the pointer.
        std::lock_guard guard(box->lock);
        decoder = box->decoder;
    }
    if (decoder) decoder->deliver(std::move(image), presentation);
}

void HardwareVideoDecoder::deliver(CVPixelBufferRef image, CMTime presentation) {
    std::optional<CMTime> skip;
    {
        std::lock_guard guard(skipLock_);
        skip = skipUntilPTS_;
    }
    if (skip) {
        // With a skip time of 10 s, a picture at 9.96 s is dropped, and one at exactly 10 s is
        // delivered and ends the skipping.
        if (CMTimeCompare(presentation, *skip) < 0) return;
        std::lock_guard guard(skipLock_);
        // The lock was released since the copy was taken, so the stored time is compared again: a
        // new target set in between must not be wiped by a picture that met the old one.
        if (skipUntilPTS_ && *skipUntilPTS_ == *skip) skipUntilPTS_.reset();
    }
    if (colorPrimaries_)
        image->setAttachment(kCVImageBufferColorPrimariesKey, *colorPrimaries_, kCVAttachmentMode_ShouldPropagate);
    if (colorTransfer_)
        image->setAttachment(kCVImageBufferTransferFunctionKey, *colorTransfer_, kCVAttachmentMode_ShouldPropagate);
    if (colorMatrix_)
        image->setAttachment(kCVImageBufferYCbCrMatrixKey, *colorMatrix_, kCVAttachmentMode_ShouldPropagate);
    if (!pixelAspectRatio_) {
        image->removeAttachment(kCVImageBufferPixelAspectRatioKey);
    } else {
        videopicture::attachPixelAspect(*image, pixelAspectRatio_->num, pixelAspectRatio_->den);
    }
    FrameCallback callback;
    {
        std::lock_guard guard(skipLock_);
        // Copied so that the callback runs unlocked and may itself call setOnFrame() or
        // setSkipUntilPTS() without a deadlock.
        callback = onFrame_;
    }
    if (callback) callback(std::move(image), presentation, std::nullopt);
}

}  // namespace halvex
