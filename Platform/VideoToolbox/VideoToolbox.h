#pragma once
// The hardware video decoder's questions as the engine asks them: which codec types the device
// decodes in hardware, video format descriptions carrying a configuration record, and decompression
// sessions that require the hardware decoder. There is no hardware decoder here: a capability table
// says what the device would decode (by default H.264, HEVC Main and Main 10; not AV1), and creating
// a session checks the configuration record by opening libavcodec's decoder with it, so a record the
// device's decoder would refuse is refused here too. A session made with an output callback
// decodes with libavcodec: each decoded picture, repacked into the destination pixel format (NV12
// or P010, from a pool of the session's own), goes to the callback in presentation order.
//
// The capability table is process-wide, guarded by a lock; any thread. A session is used by one
// thread at a time (its owner serialises decodeFrame, the waits and invalidate); the output callback
// runs on the thread that called decodeFrame or finishDelayedFrames, before that call returns.
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Platform/Media/CMFormatDescription.h"
#include "Platform/Media/CMSampleBuffer.h"
#include "Platform/Media/CMTime.h"
#include "Platform/Media/CVPixelBuffer.h"
#include "Platform/Media/FourCharCode.h"

namespace platform {

constexpr OSStatus kVTCouldNotFindVideoDecoderErr = -12906;
constexpr OSStatus kVTVideoDecoderBadDataErr = -12909;
constexpr OSStatus kVTParameterErr = -12902;
constexpr OSStatus kVTInvalidSessionErr = -12903;
constexpr OSStatus kVTVideoDecoderMalfunctionErr = -12911;

// decodeFrame flags.
using VTDecodeFrameFlags = std::uint32_t;
constexpr VTDecodeFrameFlags kVTDecodeFrame_EnableAsynchronousDecompression = 1u << 0;
constexpr VTDecodeFrameFlags kVTDecodeFrame_DoNotOutputFrame = 1u << 1;
constexpr VTDecodeFrameFlags kVTDecodeFrame_1xRealTimePlayback = 1u << 2;
constexpr VTDecodeFrameFlags kVTDecodeFrame_EnableTemporalProcessing = 1u << 3;
// What the output callback is told about a frame.
using VTDecodeInfoFlags = std::uint32_t;
constexpr VTDecodeInfoFlags kVTDecodeInfo_Asynchronous = 1u << 0;
constexpr VTDecodeInfoFlags kVTDecodeInfo_FrameDropped = 1u << 1;

// Called once per decoded (or failed) frame: the record's context, the frame's context given to
// decodeFrame (null here: pictures leave the decoder in presentation order, not tied to a packet),
// the status, info flags, the picture (null on failure) and its presentation time and duration.
using VTDecompressionOutputCallback = void (*)(void* decompressionOutputRefCon, void* sourceFrameRefCon,
                                               OSStatus status, VTDecodeInfoFlags infoFlags,
                                               CVImageBufferRef imageBuffer, CMTime presentationTimeStamp,
                                               CMTime presentationDuration);
struct VTDecompressionOutputCallbackRecord {
    VTDecompressionOutputCallback decompressionOutputCallback = nullptr;
    void* decompressionOutputRefCon = nullptr;
};

// The pictures a session hands out: the pixel format (NV12 or P010; other formats fall back to the
// one matching the stream's bit depth) and the recorded-only surface flags. The fields stand for
// the platform's attribute keys: kCVPixelBufferPixelFormatTypeKey, kCVPixelBufferIOSurfacePropertiesKey
// and kCVPixelBufferMetalCompatibilityKey.
struct VTDestinationImageBufferAttributes {
    OSType pixelFormatType = kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange;
    bool ioSurfaceBacked = false;
    bool metalCompatibility = false;
    bool operator==(const VTDestinationImageBufferAttributes&) const = default;
};

// What the device decodes in hardware: codec types, and for HEVC the general profile indications
// (1 Main, 2 Main 10, ...) of the configuration record.
struct VTHardwareDecodeCapabilities {
    std::set<FourCharCode> codecTypes{kCMVideoCodecType_H264, kCMVideoCodecType_HEVC};
    std::set<int> hevcProfiles{1, 2};

    bool operator==(const VTHardwareDecodeCapabilities&) const = default;
};

VTHardwareDecodeCapabilities VTHardwareDecodeCapabilitiesOfDevice();
// Replaces the device's table (tests); the default table comes back with a default-made value.
void VTSetHardwareDecodeCapabilities(VTHardwareDecodeCapabilities capabilities);

bool VTIsHardwareDecodeSupported(FourCharCode codecType);

// A video format description with only configuration records as extensions ("avcC", "hvcC", ...:
// the sample description extension atoms); the general form is in Platform/Media.
OSStatus CMVideoFormatDescriptionCreate(FourCharCode codecType, std::int32_t width, std::int32_t height,
                                        std::map<std::string, std::vector<std::uint8_t>> extensionAtoms,
                                        std::shared_ptr<const CMVideoFormatDescription>& description);

class VTDecompressionSession {
public:
    ~VTDecompressionSession();
    VTDecompressionSession(const VTDecompressionSession&) = delete;
    VTDecompressionSession& operator=(const VTDecompressionSession&) = delete;

    // noErr and a session when the device decodes the description's codec (and, for HEVC, its
    // profile) and its configuration record opens the decoder; kVTCouldNotFindVideoDecoderErr when
    // hardware is required and the table says no; kVTVideoDecoderBadDataErr when the record is
    // refused.
    static OSStatus create(const CMVideoFormatDescription& description, bool requireHardwareAcceleratedVideoDecoder,
                           std::unique_ptr<VTDecompressionSession>& session);
    // The same checks, then a session that decodes: pictures in `destination`'s format go to
    // `output`.
    static OSStatus create(const CMVideoFormatDescription& description, bool requireHardwareAcceleratedVideoDecoder,
                           const VTDestinationImageBufferAttributes& destination,
                           VTDecompressionOutputCallbackRecord output,
                           std::unique_ptr<VTDecompressionSession>& session);

    // Decodes one compressed sample (its bytes, timing and sync flag). Pictures that become ready
    // go to the output callback before this returns; a picture the decoder rejects reaches it
    // with kVTVideoDecoderBadDataErr and no image. kVTInvalidSessionErr after invalidate() or for a
    // session without an output callback; kVTParameterErr for a sample without bytes;
    // kVTVideoDecoderBadDataErr when the decoder refuses the bytes outright.
    OSStatus decodeFrame(const CMSampleBuffer& sampleBuffer, VTDecodeFrameFlags flags,
                         VTDecodeInfoFlags* infoFlagsOut = nullptr);
    // Every frame already submitted has been output (always true here once decodeFrame returned).
    OSStatus waitForAsynchronousFrames();
    // Emits the pictures the decoder holds back for reordering; the session then decodes on.
    OSStatus finishDelayedFrames();
    // kVTDecompressionPropertyKey_PropagatePerFrameHDRDisplayMetadata: recorded only.
    void setPropagatePerFrameHDRDisplayMetadata(bool propagate) { propagateHDRMetadata_ = propagate; }
    bool propagatesPerFrameHDRDisplayMetadata() const { return propagateHDRMetadata_; }

    void invalidate();
    bool isValid() const { return valid_; }

private:
    struct Decoder;
    VTDecompressionSession();
    bool valid_ = true;
    bool propagateHDRMetadata_ = false;
    std::unique_ptr<Decoder> decoder_;
};

// The session's operations under the platform's function names. The platform's decoder option
// kVTVideoDecoderSpecification_RequireHardwareAcceleratedVideoDecoder is the
// `requireHardwareAcceleratedVideoDecoder` flag.
inline OSStatus VTDecompressionSessionCreate(const CMVideoFormatDescription& description,
                                             bool requireHardwareAcceleratedVideoDecoder,
                                             const VTDestinationImageBufferAttributes& destination,
                                             VTDecompressionOutputCallbackRecord output,
                                             std::unique_ptr<VTDecompressionSession>& session) {
    return VTDecompressionSession::create(description, requireHardwareAcceleratedVideoDecoder, destination, output,
                                          session);
}
inline OSStatus VTDecompressionSessionDecodeFrame(VTDecompressionSession& session, const CMSampleBuffer& sampleBuffer,
                                                  VTDecodeFrameFlags flags, VTDecodeInfoFlags* infoFlagsOut = nullptr) {
    return session.decodeFrame(sampleBuffer, flags, infoFlagsOut);
}
inline OSStatus VTDecompressionSessionWaitForAsynchronousFrames(VTDecompressionSession& session) {
    return session.waitForAsynchronousFrames();
}
inline OSStatus VTDecompressionSessionFinishDelayedFrames(VTDecompressionSession& session) {
    return session.finishDelayedFrames();
}

// Copies a picture into another pixel buffer, converting between the 4:2:0 formats (bi-planar and
// planar, 8- and 10-bit) and BGRA, and scaling (bilinear) when the sizes differ. Attachments are
// not copied: the caller tags the destination. One thread at a time; the scaler is kept between
// transfers of the same shape.
class VTPixelTransferSession {
public:
    ~VTPixelTransferSession();
    VTPixelTransferSession(const VTPixelTransferSession&) = delete;
    VTPixelTransferSession& operator=(const VTPixelTransferSession&) = delete;

    static OSStatus create(std::unique_ptr<VTPixelTransferSession>& session);
    // noErr when `destination` holds the source's picture; kVTParameterErr when either format has
    // no converter here or a buffer is empty; kVTInvalidSessionErr after invalidate().
    OSStatus transferImage(const CVPixelBuffer& source, CVPixelBuffer& destination);
    void invalidate();

private:
    struct Scaler;
    VTPixelTransferSession();
    bool valid_ = true;
    std::unique_ptr<Scaler> scaler_;
};

}  // namespace platform
