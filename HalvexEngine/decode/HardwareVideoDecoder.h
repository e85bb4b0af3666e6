#pragma once
// The hardware implementation of VideoDecodingPipeline: a VideoToolbox decompression session for
// HEVC streams (Platform/VideoToolbox: the capability table decides what the device decodes in
// "hardware", libavcodec does the decoding). Pictures come out as NV12, or P010 for ten-bit
// content, tagged with the stream's colour and pixel aspect.
//
// Owned by the software playback host. decode() runs on the host's demux thread; flush(), close()
// and the setters come from its control paths. `lock_` guards the session, its description and the
// epoch; `skipLock_` the frame callback and the skip time. The two are never held together, and
// neither is held while the session is called, except that close() invalidates the session under
// `lock_` so a concurrent decode() then finds none. Callbacks run with no lock held.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "HalvexEngine/decode/VideoDecodingPipeline.h"
#include "Platform/Media/CMFormatDescription.h"

namespace platform {
class VTDecompressionSession;
}

namespace halvex {

class HardwareVideoDecoder final : public VideoDecodingPipeline {
public:
    HardwareVideoDecoder();
    ~HardwareVideoDecoder() override;
    HardwareVideoDecoder(const HardwareVideoDecoder&) = delete;
    HardwareVideoDecoder& operator=(const HardwareVideoDecoder&) = delete;

    FrameCallback onFrame() const override;
    void setOnFrame(FrameCallback callback) override;
    // Stored only: this decoder finds neither HDR10+ nor captions.
    void setOnFirstHDR10PlusDetected(std::function<void()> callback) override {
        onFirstHDR10PlusDetected_ = std::move(callback);
    }
    void setOnA53Captions(CaptionsCallback callback) override { onA53Captions_ = std::move(callback); }
    std::optional<platform::CMTime> skipUntilPTS() const override;
    void setSkipUntilPTS(std::optional<platform::CMTime> time) override;
    std::uint64_t feedEpoch() const override;

    void open(const AVStream& stream, FrameCallback onFrame) override;
    void decode(const AVPacket& packet, std::optional<std::uint64_t> epoch = std::nullopt) override;
    // Blocks until the session's queued pictures were delivered.
    void flush() override;
    void close() override;

    // What open() chose (tests and diagnostics).
    struct PixelAspect {
        int num = 0;
        int den = 0;
        bool operator==(const PixelAspect&) const = default;
    };
    std::optional<PixelAspect> pixelAspectRatio() const { return pixelAspectRatio_; }

private:
    struct RefConBox;
    static void outputCallback(void* refCon, void* frameRefCon, platform::OSStatus status, std::uint32_t infoFlags,
                               platform::CVImageBufferRef image, platform::CMTime presentation,
                               platform::CMTime duration);
    void deliver(platform::CVPixelBufferRef image, platform::CMTime presentation);

    FrameCallback onFrame_;
    std::function<void()> onFirstHDR10PlusDetected_;
    CaptionsCallback onA53Captions_;
    std::optional<platform::CMTime> skipUntilPTS_;
    mutable std::mutex skipLock_;
    std::unique_ptr<platform::VTDecompressionSession> session_;
    platform::CMFormatDescriptionRef formatDescription_;
    int timeBaseNum_ = 1;
    int timeBaseDen_ = 90000;
    int width_ = 0;
    int height_ = 0;
    std::optional<std::string_view> colorPrimaries_;
    std::optional<std::string_view> colorTransfer_;
    std::optional<std::string_view> colorMatrix_;
    std::optional<PixelAspect> pixelAspectRatio_;
    mutable std::mutex lock_;
    std::atomic<std::uint64_t> feedEpoch_{0};  // written under lock_, read without it
    std::shared_ptr<RefConBox> refConBox_;
};

}  // namespace halvex
