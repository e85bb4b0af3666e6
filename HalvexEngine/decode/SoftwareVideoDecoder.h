#pragma once
// The libavcodec implementation of VideoDecodingPipeline: every codec FFmpeg knows, decoded in
// software into bi-planar 4:2:0 pixel buffers (8-bit NV12 or 10-bit P010) from a pool of its own,
// with the container's colour filling what pictures leave unset, colour and pixel-aspect tags,
// timestamp repair, deinterlacing (DeinterlaceFilter), A/53 captions and HDR10+ metadata.
//
// Owned by the software playback host (and, single-threaded, by its still extractor). decode() and
// the receive loop run on the host's demux thread and deliver synchronously; flush(), close() and
// the setters come from control paths. `lock_` guards the codec context, the epoch, the frame
// callback and the whole receive loop, so callbacks run under it and must not call decode(),
// flush() or close(); `skipLock_` guards the skip time and is taken after `lock_`, never before.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "HalvexEngine/decode/ColorDescription.h"
#include "HalvexEngine/decode/DeinterlaceFilter.h"
#include "HalvexEngine/decode/VideoDecodingPipeline.h"
#include "Platform/FFmpeg/FFmpegHandles.h"
#include "Platform/Media/CVPixelBufferPool.h"
#include "Platform/Media/PixelRepack.h"

struct AVBufferPool;

namespace platform {
class VTPixelTransferSession;
}

namespace halvex {

class SoftwareVideoDecoder final : public VideoDecodingPipeline {
public:
    struct Rational {
        int num = 0;
        int den = 1;
        bool operator==(const Rational&) const = default;
    };

    SoftwareVideoDecoder();
    ~SoftwareVideoDecoder() override;
    SoftwareVideoDecoder(const SoftwareVideoDecoder&) = delete;
    SoftwareVideoDecoder& operator=(const SoftwareVideoDecoder&) = delete;

    FrameCallback onFrame() const override;
    void setOnFrame(FrameCallback callback) override;
    void setOnFirstHDR10PlusDetected(std::function<void()> callback) override;
    void setOnA53Captions(CaptionsCallback callback) override;
    std::optional<platform::CMTime> skipUntilPTS() const override;
    void setSkipUntilPTS(std::optional<platform::CMTime> time) override;
    std::uint64_t feedEpoch() const override { return feedEpoch_.load(); }

    void open(const AVStream& stream, FrameCallback onFrame) override;
    void decode(const AVPacket& packet, std::optional<std::uint64_t> epoch = std::nullopt) override;
    void flush() override;
    void close() override;

    // Set before open(): copied into the deinterlace filter there.
    DeinterlaceConfig deinterlaceConfig;
    // Set before open(): one decoding thread instead of one per processor (the still extractor).
    bool decodesSingleThreaded = false;

    // The pixel aspect a stream shows before any picture: the bitstream's when the container's is
    // unset (denominator 0, numerator below 1) or square and the bitstream's has positive terms,
    // else the container's; none unless plausible (terms 1...256, unequal, display aspect 1/3...3
    // when the size is known).
    static std::optional<Rational> plausibleSampleAspectRatio(Rational bitstream, Rational container, int width,
                                                              int height);

    // Diagnostics and tests.
    bool uses10Bit() const { return use10Bit_; }
    std::optional<Rational> latchedSampleAspectRatio() const { return latchedSAR_; }
    long droppedUntimestampedFields() const { return droppedUntimestampedFields_; }
    long repairedTimestamps() const { return repairedTimestamps_; }
    const ColorDescription& containerColor() const { return containerColor_; }
    const DeinterlaceFilter& deinterlacer() const { return deinterlacer_; }

private:
    void receiveLoop(std::unique_lock<std::mutex>& guard);
    void handlePicture(AVFrame& picture);
    void deliver(AVFrame& picture, int timeBaseNum, int timeBaseDen);
    platform::CVPixelBufferRef convert(AVFrame& picture);
    // A hardware deinterlacer's surface copied into the decoder's pool (the surface itself when the
    // copy fails); null when the picture carries no surface.
    platform::CVPixelBufferRef transferSurface(const AVFrame& picture);
    // A buffer of the output pool for that size (the pool is remade when the size changes).
    platform::CVPixelBufferRef poolBuffer(int width, int height);
    // An NV12 buffer over the picture's own luma plane and an interleaved chroma plane (null: copy).
    platform::CVPixelBufferRef withPictureLuma(const AVFrame& picture, platform::Planar420Layout layout,
                                               platform::OSType format);
    void attachColourTags(platform::CVPixelBuffer& buffer, const AVFrame& picture);
    void attachPixelAspect(platform::CVPixelBuffer& buffer, const AVFrame& picture);

    platform::ffmpeg::CodecContext codecContext_;
    platform::ffmpeg::ScaleContext swsContext_;
    int timeBaseNum_ = 1;
    int timeBaseDen_ = 90000;
    FrameCallback onFrame_;
    bool seenHDR10Plus_ = false;
    std::function<void()> onFirstHDR10PlusDetected_;
    CaptionsCallback onA53Captions_;
    bool use10Bit_ = false;
    Rational streamSAR_{1, 1};
    std::optional<Rational> latchedSAR_;
    bool loggedSARLatch_ = false;
    bool loggedSARReject_ = false;
    platform::CVPixelBufferPoolRef pixelBufferPool_;
    int poolWidth_ = 0;
    int poolHeight_ = 0;
    // The interleaved chroma planes of buffers over a picture's own luma plane.
    struct ChromaPoolDeleter {
        void operator()(AVBufferPool* pool) const noexcept;
    };
    std::unique_ptr<AVBufferPool, ChromaPoolDeleter> chromaPool_;
    std::size_t chromaPoolBytes_ = 0;
    std::optional<platform::CMTime> skipUntilPTS_;
    std::atomic<std::uint64_t> feedEpoch_{0};  // written under lock_
    mutable std::mutex skipLock_;
    mutable std::mutex lock_;
    DeinterlaceFilter deinterlacer_;
    ColorDescription containerColor_;
    long droppedUntimestampedFields_ = 0;
    long repairedTimestamps_ = 0;
    // Made on the first hardware surface; only the hardware deinterlacer hands surfaces out.
    std::unique_ptr<platform::VTPixelTransferSession> transferSession_;
    bool loggedTransferFailure_ = false;
    bool loggedSendFailure_ = false;
    platform::ffmpeg::Frame filtered_;
};

}  // namespace halvex
