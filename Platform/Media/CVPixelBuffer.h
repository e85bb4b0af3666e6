#pragma once
// A decoded picture as Core Video keeps it: planes of one pixel format in memory, with keyed
// attachments (colour tags, pixel aspect ratio, ...). Shared by reference (CVPixelBufferRef);
// the planes are writable by whoever makes the picture and read by everyone after it is handed
// on. Attachments are guarded by the buffer's own lock, so any thread may read or set them.
//
// Formats: 8-bit 4:2:0 as I420 (three planes) or NV12 (luma and interleaved chroma), 10-bit 4:2:0
// as P010 (two planes, the ten bits at the top of 16-bit little-endian samples) or as libavcodec's
// planar yuv420p10 (three planes, the ten bits at the bottom), and 32-bit BGRA for composited
// pictures. Rows are padded to 64 bytes.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "Platform/Media/FourCharCode.h"
#include "Platform/Media/MediaValue.h"

namespace platform {

// Pixel formats (CVPixelBuffer::pixelFormatType()).
constexpr OSType kCVPixelFormatType_420YpCbCr8Planar = fourCharCode("y420");              // I420, video range
constexpr OSType kCVPixelFormatType_420YpCbCr8PlanarFullRange = fourCharCode("f420");     // I420, full range
constexpr OSType kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange = fourCharCode("420v");  // NV12
constexpr OSType kCVPixelFormatType_420YpCbCr8BiPlanarFullRange = fourCharCode("420f");
constexpr OSType kCVPixelFormatType_420YpCbCr10BiPlanarVideoRange = fourCharCode("x420");  // P010
constexpr OSType kCVPixelFormatType_420YpCbCr10BiPlanarFullRange = fourCharCode("xf20");
// libavcodec's yuv420p10le as it decodes it; the platform has no counterpart.
constexpr OSType kCVPixelFormatType_420YpCbCr10PlanarVideoRange = fourCharCode("y10v");
constexpr OSType kCVPixelFormatType_32BGRA = fourCharCode("BGRA");

// What a pixel format looks like in memory.
struct CVPixelFormatLayout {
    int planeCount = 0;        // 1 for BGRA (chunky), 2 or 3 for the 4:2:0 formats
    int bitsPerComponent = 8;  // 8 or 10
    bool fullRange = false;
    // Per plane: bytes per sample position, and the horizontal/vertical subsampling shift.
    std::array<int, 3> bytesPerPixel{};
    std::array<int, 3> shiftX{};
    std::array<int, 3> shiftY{};
};
// Nothing for a format this layer does not know.
std::optional<CVPixelFormatLayout> CVPixelFormatLayoutOf(OSType pixelFormat);

// Attachment keys and values (also the extension keys of image-buffer format descriptions).
inline constexpr std::string_view kCVImageBufferColorPrimariesKey = "CVImageBufferColorPrimaries";
inline constexpr std::string_view kCVImageBufferColorPrimaries_ITU_R_709_2 = "ITU_R_709_2";
inline constexpr std::string_view kCVImageBufferColorPrimaries_ITU_R_2020 = "ITU_R_2020";
inline constexpr std::string_view kCVImageBufferColorPrimaries_P3_D65 = "P3_D65";
inline constexpr std::string_view kCVImageBufferTransferFunctionKey = "CVImageBufferTransferFunction";
inline constexpr std::string_view kCVImageBufferTransferFunction_ITU_R_709_2 = "ITU_R_709_2";
inline constexpr std::string_view kCVImageBufferTransferFunction_SMPTE_ST_2084_PQ = "SMPTE_ST_2084_PQ";
inline constexpr std::string_view kCVImageBufferTransferFunction_ITU_R_2100_HLG = "ITU_R_2100_HLG";
inline constexpr std::string_view kCVImageBufferYCbCrMatrixKey = "CVImageBufferYCbCrMatrix";
inline constexpr std::string_view kCVImageBufferYCbCrMatrix_ITU_R_709_2 = "ITU_R_709_2";
inline constexpr std::string_view kCVImageBufferYCbCrMatrix_ITU_R_601_4 = "ITU_R_601_4";
inline constexpr std::string_view kCVImageBufferYCbCrMatrix_ITU_R_2020 = "ITU_R_2020";
// A dictionary of two integers (the keys below).
inline constexpr std::string_view kCVImageBufferPixelAspectRatioKey = "CVPixelAspectRatio";
inline constexpr std::string_view kCVImageBufferPixelAspectRatioHorizontalSpacingKey = "HorizontalSpacing";
inline constexpr std::string_view kCVImageBufferPixelAspectRatioVerticalSpacingKey = "VerticalSpacing";
// A dictionary of Width, Height, HorizontalOffset, VerticalOffset (numbers, pixels; offsets from
// the centre).
inline constexpr std::string_view kCVImageBufferCleanApertureKey = "CVCleanAperture";
inline constexpr std::string_view kCVImageBufferCleanApertureWidthKey = "Width";
inline constexpr std::string_view kCVImageBufferCleanApertureHeightKey = "Height";
inline constexpr std::string_view kCVImageBufferCleanApertureHorizontalOffsetKey = "HorizontalOffset";
inline constexpr std::string_view kCVImageBufferCleanApertureVerticalOffsetKey = "VerticalOffset";
inline constexpr std::string_view kCVImageBufferMasteringDisplayColorVolumeKey = "MasteringDisplayColorVolume";
inline constexpr std::string_view kCVImageBufferContentLightLevelInfoKey = "ContentLightLevelInfo";

// How a buffer is made (the platform's attribute dictionary, as a record).
struct CVPixelBufferAttributes {
    OSType pixelFormatType = kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange;
    std::size_t width = 0;
    std::size_t height = 0;
    bool metalCompatibility = false;  // recorded only
    bool ioSurfaceBacked = false;     // recorded only
    bool operator==(const CVPixelBufferAttributes&) const = default;
};

enum class CVPixelBufferLockFlags { none = 0, readOnly = 1 };
constexpr CVPixelBufferLockFlags kCVPixelBufferLock_ReadOnly = CVPixelBufferLockFlags::readOnly;

class CVPixelBuffer;
using CVPixelBufferRef = std::shared_ptr<CVPixelBuffer>;
using CVImageBufferRef = CVPixelBufferRef;

// One plane of memory that someone else owns (CVPixelBufferCreateWithPlanarBytes).
struct CVPlaneDescription {
    std::uint8_t* baseAddress = nullptr;
    std::size_t bytesPerRow = 0;
};

class CVPixelBuffer {
public:
    ~CVPixelBuffer();
    CVPixelBuffer(const CVPixelBuffer&) = delete;
    CVPixelBuffer& operator=(const CVPixelBuffer&) = delete;

    OSType pixelFormatType() const { return format_; }
    std::size_t width() const { return width_; }
    std::size_t height() const { return height_; }
    const CVPixelFormatLayout& layout() const { return layout_; }
    // 0 for a chunky format (BGRA), as the platform counts; the plane accessors then take 0.
    std::size_t planeCount() const;
    bool isPlanar() const { return layout_.planeCount > 1; }
    std::size_t widthOfPlane(std::size_t plane) const;
    std::size_t heightOfPlane(std::size_t plane) const;
    std::size_t bytesPerRowOfPlane(std::size_t plane) const;
    std::uint8_t* baseAddressOfPlane(std::size_t plane);
    const std::uint8_t* baseAddressOfPlane(std::size_t plane) const;
    // Bytes the planes take (rows × bytes per row, summed).
    std::size_t dataSize() const;

    // Present for the platform's calling pattern; the memory is always mapped, so these only count.
    CVReturn lockBaseAddress(CVPixelBufferLockFlags flags = CVPixelBufferLockFlags::none);
    CVReturn unlockBaseAddress(CVPixelBufferLockFlags flags = CVPixelBufferLockFlags::none);

    // Attachments (CVBufferGetAttachment, CVBufferSetAttachment, ...). Any thread.
    std::optional<MediaValue> attachment(std::string_view key, CVAttachmentMode* mode = nullptr) const;
    void setAttachment(std::string_view key, MediaValue value, CVAttachmentMode mode);
    void removeAttachment(std::string_view key);
    void removeAllAttachments();
    MediaDictionary attachments(CVAttachmentMode mode) const;
    // Text attachments compare this often.
    std::optional<std::string> stringAttachment(std::string_view key) const;

private:
    friend CVReturn CVPixelBufferCreate(std::size_t, std::size_t, OSType, CVPixelBufferRef&);
    friend CVReturn CVPixelBufferCreateWithPlanarBytes(std::size_t, std::size_t, OSType,
                                                       const std::array<CVPlaneDescription, 3>&, std::shared_ptr<void>,
                                                       CVPixelBufferRef&);
    friend class CVPixelBufferPool;
    CVPixelBuffer(OSType format, std::size_t width, std::size_t height, const CVPixelFormatLayout& layout);

    OSType format_;
    std::size_t width_;
    std::size_t height_;
    CVPixelFormatLayout layout_;
    std::array<std::uint8_t*, 3> planes_{};
    std::array<std::size_t, 3> bytesPerRow_{};
    std::uint8_t* ownedMemory_ = nullptr;  // our aligned allocation, or null for borrowed planes
    std::shared_ptr<void> borrowedOwner_;  // keeps borrowed planes alive
    int lockCount_ = 0;
    mutable std::mutex attachmentsLock_;
    CMAttachmentSet attachments_;
};

// A new buffer with its own zeroed planes. kCVReturnInvalidPixelFormat for an unknown format,
// kCVReturnInvalidSize for a zero or absurd size (above 16384 on a side).
CVReturn CVPixelBufferCreate(std::size_t width, std::size_t height, OSType pixelFormatType,
                             CVPixelBufferRef& pixelBuffer);
// A buffer over planes another owner keeps (a decoder's frame): `owner` is held until the buffer
// goes and the planes are not copied. Planes beyond the format's count are ignored.
CVReturn CVPixelBufferCreateWithPlanarBytes(std::size_t width, std::size_t height, OSType pixelFormatType,
                                            const std::array<CVPlaneDescription, 3>& planes,
                                            std::shared_ptr<void> owner, CVPixelBufferRef& pixelBuffer);
// Copies the propagating attachments of `source` onto `destination` (existing keys replaced).
void CVBufferPropagateAttachments(const CVPixelBuffer& source, CVPixelBuffer& destination);

}  // namespace platform
