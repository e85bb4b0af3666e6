/*
 * Makes one RGBA picture for a wanted time out of compressed packets kept in a ring buffer. A
 * still takes a bounded run of packets, decodes it from a flushed codec, lets a collector choose
 * among the pictures that come out, and scales the winner to the requested width. All stills share
 * one decoder and its frame callback, so two of them must not overlap. The decoder has to be
 * opened first; before that, and after closing, a request yields null.
 */
#include "HalvexEngine/software/SoftwareStillExtractor.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "HalvexEngine/decode/SoftwareVideoDecoder.h"
#include "HalvexEngine/ffmpeg/PacketHandle.h"
#include "HalvexEngine/remux/produce/PacketRingBuffer.h"
#include "HalvexEngine/software/private/SoftwareHostText.h"
#include "Platform/FFmpeg/FFmpegHandles.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

namespace halvex {

using namespace platform;

// Keeps two candidates in one pass, because pictures may come in any time order: the latest one
// not after the target, and the earliest of all as a fallback. With target 10.0 and pictures at
// 9.96, 10.04 and 10.0, the first candidate ends at 10.0. On equal times the picture offered first
// stays.
void SoftwareStillExtractor::FrameCollector::offer(CVPixelBufferRef pixelBuffer, double seconds) {
    if (!pixelBuffer || !std::isfinite(seconds)) return;
    std::lock_guard guard(lock_);
    if (!earliest_ || seconds < earliest_->seconds) earliest_ = Frame{pixelBuffer, seconds};
    if (seconds <= target_ && (!atOrBefore_ || seconds > atOrBefore_->seconds))
        atOrBefore_ = Frame{pixelBuffer, seconds};
}

std::optional<SoftwareStillExtractor::FrameCollector::Frame> SoftwareStillExtractor::FrameCollector::best() const {
    std::lock_guard guard(lock_);
    return atOrBefore_ ? atOrBefore_ : earliest_;
}

SoftwareStillExtractor::SoftwareStillExtractor(DeinterlaceConfig deinterlace, std::int32_t videoStreamIndex,
                                               double timeBaseSeconds, Limits limits)
    : decoder_(std::make_shared<SoftwareVideoDecoder>()),
      videoStreamIndex_(videoStreamIndex),
      timeBaseSeconds_(timeBaseSeconds),
      limits_(limits) {
    decoder_->deinterlaceConfig = deinterlace;
    decoder_->decodesSingleThreaded = true;
}

// Closes the decoder directly instead of through close(), so this happens even if open() was never
// called or threw. The decoder may therefore be closed a second time here.
SoftwareStillExtractor::~SoftwareStillExtractor() { decoder_->close(); }

void SoftwareStillExtractor::open(const AVStream& videoStream) {
    // Pictures are discarded until still() installs its collector. If this call throws, the flag
    // below stays false and still() keeps returning null.
    decoder_->open(videoStream, [](CVPixelBufferRef, CMTime, std::optional<std::vector<std::uint8_t>>) {});
    std::lock_guard guard(openLock_);
    isOpen_ = true;
}

void SoftwareStillExtractor::close() {
    {
        // The flag is cleared before the decoder closes, so later requests are turned away first,
        // and a repeated close() returns early. The lock guards just the flag, not the decoder's
        // work.
        std::lock_guard guard(openLock_);
        if (!isOpen_) return;
        isOpen_ = false;
    }
    decoder_->close();
}

bool SoftwareStillExtractor::isOpen() const {
    std::lock_guard guard(openLock_);
    return isOpen_;
}

std::shared_ptr<const CGImage> SoftwareStillExtractor::still(double seconds, int maxWidth,
                                                             const PacketRingBuffer& ring) {
    // Written as a negated comparison so that a NaN time base is refused along with zero and
    // negative ones; it is the divisor for the packet times below.
    if (!isOpen() || !(timeBaseSeconds_ > 0) || maxWidth < 1) return nullptr;
    const std::optional<std::vector<PacketRingBuffer::Packet>> packets = ring.videoPackets(limits_.maxPackets,
                                                                                           limits_.reorderTail, seconds,
                                                                                           limits_.maxSpanSeconds);
    if (!packets || packets->empty()) return nullptr;

    auto collector = std::make_shared<FrameCollector>(seconds);
    // The callback shares ownership of the collector, which therefore lives as long as the
    // callback is installed.
    decoder_->setOnFrame([collector](CVPixelBufferRef picture, CMTime pts, std::optional<std::vector<std::uint8_t>>) {
        collector->offer(std::move(picture), CMTimeGetSeconds(pts));
    });
    // The codec carries nothing of the previous still into this one.
    decoder_->flush();
    for (const PacketRingBuffer::Packet& entry : *packets) {
        const std::span<const std::uint8_t> payload = entry.bytes.bytes();
        if (payload.empty()) continue;
        // Ring times are in seconds, packet times in stream ticks: with a time base of 1/90000,
        // 2.0 s becomes 180000. A packet whose time has no tick value is skipped, not the whole
        // still.
        const std::optional<std::int64_t> ticks = software_text::ticks(entry.pts / timeBaseSeconds_);
        if (!ticks) continue;
        PacketHandle packet = makePacket();
        // The payload is copied because libavcodec needs zeroed padding behind the data, which
        // av_new_packet allocates and a plain view of the ring's bytes does not promise.
        if (!packet || av_new_packet(packet.get(), static_cast<int>(payload.size())) < 0) continue;
        std::memcpy(packet->data, payload.data(), payload.size());
        packet->pts = *ticks;
        packet->dts = *ticks;
        if (entry.isKeyframe) packet->flags |= AV_PKT_FLAG_KEY;
        packet->stream_index = videoStreamIndex_;
        decoder_->decode(*packet);
    }
    // Nothing is drained after the last packet, so only pictures already delivered by the decode
    // calls compete.
    const std::optional<FrameCollector::Frame> frame = collector->best();
    // Drops the callback's hold on the collector and its pictures, so they don't stay in memory
    // until the next still.
    decoder_->setOnFrame([](CVPixelBufferRef, CMTime, std::optional<std::vector<std::uint8_t>>) {});
    if (!frame) return nullptr;
    return image(*frame->pixelBuffer, maxWidth);
}

namespace {

// Video-range and full-range variants share a memory layout and so map to the same format; the
// range is passed to the scaler separately. Types not listed give no still.
std::optional<AVPixelFormat> pixelFormat(OSType type) {
    switch (type) {
        case kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange:
        case kCVPixelFormatType_420YpCbCr8BiPlanarFullRange: return AV_PIX_FMT_NV12;
        case kCVPixelFormatType_420YpCbCr10BiPlanarVideoRange:
        case kCVPixelFormatType_420YpCbCr10BiPlanarFullRange: return AV_PIX_FMT_P010LE;
        case kCVPixelFormatType_420YpCbCr8Planar:
        case kCVPixelFormatType_420YpCbCr8PlanarFullRange: return AV_PIX_FMT_YUV420P;
        case kCVPixelFormatType_32BGRA: return AV_PIX_FMT_BGRA;
        default: return std::nullopt;
    }
}

bool isFullRange(OSType type) {
    return type == kCVPixelFormatType_420YpCbCr8BiPlanarFullRange ||
           type == kCVPixelFormatType_420YpCbCr10BiPlanarFullRange ||
           type == kCVPixelFormatType_420YpCbCr8PlanarFullRange;
}

// A missing or unlisted matrix tag is treated as BT.601.
int matrix(const CVPixelBuffer& buffer) {
    const std::optional<std::string> tag = buffer.stringAttachment(kCVImageBufferYCbCrMatrixKey);
    if (tag == kCVImageBufferYCbCrMatrix_ITU_R_709_2) return SWS_CS_ITU709;
    if (tag == kCVImageBufferYCbCrMatrix_ITU_R_2020) return SWS_CS_BT2020;
    return SWS_CS_ITU601;
}

}  // namespace

std::shared_ptr<const CGImage> SoftwareStillExtractor::image(const CVPixelBuffer& buffer, int maxWidth) {
    const std::optional<AVPixelFormat> format = pixelFormat(buffer.pixelFormatType());
    const auto width = static_cast<int>(buffer.width());
    const auto height = static_cast<int>(buffer.height());
    if (!format || width == 0 || height == 0 || maxWidth < 1) return nullptr;

    std::int64_t h = 1;
    std::int64_t v = 1;
    if (const std::optional<MediaValue> aspect = buffer.attachment(kCVImageBufferPixelAspectRatioKey)) {
        if (const MediaDictionary* spacing = aspect->asDictionary()) {
            const std::optional<std::int64_t> hs = spacing->integer(kCVImageBufferPixelAspectRatioHorizontalSpacingKey);
            const std::optional<std::int64_t> vs = spacing->integer(kCVImageBufferPixelAspectRatioVerticalSpacingKey);
            // Both spacings must be positive, since one becomes a divisor; otherwise the pixels
            // count as square.
            if (hs && vs && *hs > 0 && *vs > 0) {
                h = *hs;
                v = *vs;
            }
        }
    }
    // Pictures are only ever shrunk, and the pixel aspect is put into the height. A 1440x1080
    // picture with 4:3 pixels and maxWidth 320 gives 320 * 1080 * 3 / (4 * 1440) = 180 rows, a
    // 16:9 still.
    const int outputWidth = std::min(width, maxWidth);
    const double exactHeight = static_cast<double>(outputWidth) * height * static_cast<double>(v) /
                               (static_cast<double>(h) * width);
    // At least one row, even when an extremely wide picture rounds to zero.
    const int outputHeight = std::max(1, static_cast<int>(std::lround(exactHeight)));

    platform::ffmpeg::ScaleContext scaler(sws_getContext(width, height, *format, outputWidth, outputHeight,
                                                         AV_PIX_FMT_RGBA, SWS_BICUBIC, nullptr, nullptr, nullptr));
    if (!scaler) return nullptr;
    const int* coefficients = sws_getCoefficients(matrix(buffer));
    // The source keeps its own matrix and range while the RGB output is full range. Brightness 0
    // and 1 << 16 for contrast and saturation are neutral, the latter being 1.0 in 16.16 fixed
    // point.
    sws_setColorspaceDetails(scaler.get(), coefficients, isFullRange(buffer.pixelFormatType()) ? 1 : 0,
                             sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);

    const uint8_t* planes[4] = {};
    int strides[4] = {};
    // A buffer reporting no planes is still read as one, through plane 0; the upper bound keeps
    // the index inside the four-entry arrays.
    const std::size_t planeCount = std::clamp<std::size_t>(static_cast<std::size_t>(buffer.layout().planeCount), 1, 3);
    for (std::size_t plane = 0; plane < planeCount; ++plane) {
        planes[plane] = buffer.baseAddressOfPlane(plane);
        strides[plane] = static_cast<int>(buffer.bytesPerRowOfPlane(plane));
        if (!planes[plane]) return nullptr;
    }
    const std::size_t rowBytes = static_cast<std::size_t>(outputWidth) * 4;
    std::vector<std::uint8_t> pixels(rowBytes * static_cast<std::size_t>(outputHeight));
    std::uint8_t* out[4] = {pixels.data(), nullptr, nullptr, nullptr};
    const int outStrides[4] = {static_cast<int>(rowBytes), 0, 0, 0};
    if (sws_scale(scaler.get(), planes, strides, 0, height, out, outStrides) <= 0) return nullptr;
    // Opaque: the alpha byte is not part of the picture.
    for (std::size_t i = 3; i < pixels.size(); i += 4) pixels[i] = 255;
    return CGImage::make(static_cast<std::size_t>(outputWidth), static_cast<std::size_t>(outputHeight), rowBytes,
                         std::move(pixels));
}

}  // namespace halvex
