/*
 * Creates picture buffers, either in memory it allocates or over planes the caller lends, and
 * answers questions about their geometry and attachments. A table maps each supported pixel format
 * to a plane layout, and plane sizes, allocation and validation all derive from that layout. Both
 * creation functions clear the output, check format and size, fill a new buffer and hand it out
 * only once it is complete. Attachments have their own lock, separate from the base address lock
 * count.
 */
#include "Platform/Media/CVPixelBuffer.h"

#include <cstdlib>
#include <cstring>

#include "Platform/Media/detail/PixelBufferAllocation.h"

namespace platform {
namespace {

constexpr std::size_t kRowAlignment = 64;
constexpr std::size_t kMaximumSide = 16384;

// Rounds up to a multiple of the alignment: 100 becomes 128 at 64, while 128 stays.
std::size_t alignUp(std::size_t value, std::size_t alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

}  // namespace

std::optional<CVPixelFormatLayout> CVPixelFormatLayoutOf(OSType format) {
    // Planes, bits, full range; per plane the bytes of one sample position and the subsampling.
    struct Known {
        // Shifts are powers of two, so 1 halves a plane in that direction. Interleaved chroma
        // counts both components in one position: 2 bytes at 8 bits, 4 at 10 bits.
        OSType format;
        CVPixelFormatLayout layout;
    };
    static constexpr Known known[] = {
        {kCVPixelFormatType_420YpCbCr8Planar, {3, 8, false, {1, 1, 1}, {0, 1, 1}, {0, 1, 1}}},
        {kCVPixelFormatType_420YpCbCr8PlanarFullRange, {3, 8, true, {1, 1, 1}, {0, 1, 1}, {0, 1, 1}}},
        {kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange, {2, 8, false, {1, 2, 0}, {0, 1, 0}, {0, 1, 0}}},
        {kCVPixelFormatType_420YpCbCr8BiPlanarFullRange, {2, 8, true, {1, 2, 0}, {0, 1, 0}, {0, 1, 0}}},
        {kCVPixelFormatType_420YpCbCr10BiPlanarVideoRange, {2, 10, false, {2, 4, 0}, {0, 1, 0}, {0, 1, 0}}},
        {kCVPixelFormatType_420YpCbCr10BiPlanarFullRange, {2, 10, true, {2, 4, 0}, {0, 1, 0}, {0, 1, 0}}},
        {kCVPixelFormatType_420YpCbCr10PlanarVideoRange, {3, 10, false, {2, 2, 2}, {0, 1, 1}, {0, 1, 1}}},
        {kCVPixelFormatType_32BGRA, {1, 8, true, {4, 0, 0}, {0, 0, 0}, {0, 0, 0}}},
    };
    for (const Known& entry : known) {
        if (entry.format == format) return entry.layout;
    }
    return std::nullopt;
}

CVPixelBuffer::CVPixelBuffer(OSType format, std::size_t width, std::size_t height, const CVPixelFormatLayout& layout)
    : format_(format), width_(width), height_(height), layout_(layout) {}

// Releases the block from allocatePlanes, which comes from aligned_alloc and so pairs with free.
// Lent planes are not freed here; their owner reference is simply dropped.
CVPixelBuffer::~CVPixelBuffer() { std::free(ownedMemory_); }

// A packed format reports 0 planes, yet the per-plane accessors still accept plane 0 for it,
// because they check against the layout's own count.
std::size_t CVPixelBuffer::planeCount() const { return layout_.planeCount > 1 ? layout_.planeCount : 0; }

std::size_t CVPixelBuffer::widthOfPlane(std::size_t plane) const {
    if (plane >= static_cast<std::size_t>(layout_.planeCount)) return 0;
    const int shift = layout_.shiftX[plane];
    // Rounds up so an odd edge keeps its chroma: width 5 at shift 1 gives 3 samples.
    return (width_ + (std::size_t{1} << shift) - 1) >> shift;
}

std::size_t CVPixelBuffer::heightOfPlane(std::size_t plane) const {
    if (plane >= static_cast<std::size_t>(layout_.planeCount)) return 0;
    const int shift = layout_.shiftY[plane];
    return (height_ + (std::size_t{1} << shift) - 1) >> shift;
}

std::size_t CVPixelBuffer::bytesPerRowOfPlane(std::size_t plane) const {
    // This is the stride, padding included, and may exceed the visible row; step between rows with
    // it rather than with the width.
    return plane < static_cast<std::size_t>(layout_.planeCount) ? bytesPerRow_[plane] : 0;
}

std::uint8_t* CVPixelBuffer::baseAddressOfPlane(std::size_t plane) {
    return plane < static_cast<std::size_t>(layout_.planeCount) ? planes_[plane] : nullptr;
}

const std::uint8_t* CVPixelBuffer::baseAddressOfPlane(std::size_t plane) const {
    return plane < static_cast<std::size_t>(layout_.planeCount) ? planes_[plane] : nullptr;
}

std::size_t CVPixelBuffer::dataSize() const {
    std::size_t total = 0;
    for (std::size_t p = 0; p < static_cast<std::size_t>(layout_.planeCount); ++p) {
        // Counts whole strides, so row padding is part of the size.
        total += bytesPerRow_[p] * heightOfPlane(p);
    }
    return total;
}

// Only counts: the flags are ignored and the plane addresses are available without a lock.
CVReturn CVPixelBuffer::lockBaseAddress(CVPixelBufferLockFlags) {
    ++lockCount_;
    return kCVReturnSuccess;
}

CVReturn CVPixelBuffer::unlockBaseAddress(CVPixelBufferLockFlags) {
    // An unlock without a matching lock is refused, so the count never drops below zero.
    if (lockCount_ == 0) return kCVReturnInvalidArgument;
    --lockCount_;
    return kCVReturnSuccess;
}

std::optional<MediaValue> CVPixelBuffer::attachment(std::string_view key, CVAttachmentMode* mode) const {
    std::lock_guard guard(attachmentsLock_);
    // The pointer leads into the guarded set, so the value is copied out before the lock is
    // released. The mode is written only when the key is found.
    const CMAttachment* found = attachments_.find(key);
    if (!found) return std::nullopt;
    if (mode) *mode = found->mode;
    return found->value;
}

std::optional<std::string> CVPixelBuffer::stringAttachment(std::string_view key) const {
    std::lock_guard guard(attachmentsLock_);
    const CMAttachment* found = attachments_.find(key);
    // A value of another type is reported as absent, just like a missing key.
    if (!found || !found->value.asString()) return std::nullopt;
    return *found->value.asString();
}

void CVPixelBuffer::setAttachment(std::string_view key, MediaValue value, CVAttachmentMode mode) {
    std::lock_guard guard(attachmentsLock_);
    attachments_.set(key, std::move(value), mode);
}

void CVPixelBuffer::removeAttachment(std::string_view key) {
    std::lock_guard guard(attachmentsLock_);
    attachments_.remove(key);
}

void CVPixelBuffer::removeAllAttachments() {
    std::lock_guard guard(attachmentsLock_);
    attachments_.clear();
}

MediaDictionary CVPixelBuffer::attachments(CVAttachmentMode mode) const {
    std::lock_guard guard(attachmentsLock_);
    return attachments_.values(mode);
}

namespace detail {

// Allocates the planes of a new buffer: rows padded to 64 bytes, each plane 64-byte aligned, zeroed.
CVReturn allocatePlanes(CVPixelBuffer& buffer, std::uint8_t*& memory, std::array<std::uint8_t*, 3>& planes,
                        std::array<std::size_t, 3>& bytesPerRow) {
    // Offsets are collected first, so that one block can hold all the planes. A 100x50 8-bit
    // biplanar picture has 128-byte rows in both planes: 6400 bytes of luma, then 3200 of chroma
    // at offset 6400, 9600 in total.
    std::size_t total = 0;
    std::array<std::size_t, 3> offsets{};
    for (std::size_t p = 0; p < static_cast<std::size_t>(buffer.layout().planeCount); ++p) {
        bytesPerRow[p] = alignUp(buffer.widthOfPlane(p) * static_cast<std::size_t>(buffer.layout().bytesPerPixel[p]),
                                 kRowAlignment);
        offsets[p] = total;
        total += alignUp(bytesPerRow[p] * buffer.heightOfPlane(p), kRowAlignment);
    }
    // aligned_alloc expects a size that is a multiple of the alignment, which the rounded plane
    // sizes add up to. The memory reference is the buffer's own member, so the destructor frees
    // the block.
    memory = static_cast<std::uint8_t*>(std::aligned_alloc(kRowAlignment, total));
    if (!memory) return kCVReturnAllocationFailed;
    std::memset(memory, 0, total);
    for (std::size_t p = 0; p < static_cast<std::size_t>(buffer.layout().planeCount); ++p)
        planes[p] = memory + offsets[p];
    return kCVReturnSuccess;
}

CVReturn checkGeometry(std::size_t width, std::size_t height, OSType format,
                       std::optional<CVPixelFormatLayout>& layout) {
    // The format is checked before the size, so an unknown format with a zero width reports the
    // format error.
    layout = CVPixelFormatLayoutOf(format);
    if (!layout) return kCVReturnInvalidPixelFormat;
    // Capping the sides also bounds the allocation: the largest case, 16384x16384 at 4 bytes per
    // pixel, is 1 GiB.
    if (width == 0 || height == 0 || width > kMaximumSide || height > kMaximumSide) return kCVReturnInvalidSize;
    return kCVReturnSuccess;
}

}  // namespace detail

CVReturn CVPixelBufferCreate(std::size_t width, std::size_t height, OSType format, CVPixelBufferRef& pixelBuffer) {
    // Cleared first, so a failure leaves the caller with null rather than an earlier buffer.
    pixelBuffer.reset();
    std::optional<CVPixelFormatLayout> layout;
    if (CVReturn status = detail::checkGeometry(width, height, format, layout); status != kCVReturnSuccess)
        return status;
    CVPixelBufferRef made(new CVPixelBuffer(format, width, height, *layout));
    if (CVReturn status = detail::allocatePlanes(*made, made->ownedMemory_, made->planes_, made->bytesPerRow_);
        status != kCVReturnSuccess) {
        return status;
    }
    pixelBuffer = std::move(made);
    return kCVReturnSuccess;
}

// Wraps the caller's planes without copying, so writes through the buffer land in the caller's
// memory. Plane entries beyond the format's count are ignored.
CVReturn CVPixelBufferCreateWithPlanarBytes(std::size_t width, std::size_t height, OSType format,
                                            const std::array<CVPlaneDescription, 3>& planes,
                                            std::shared_ptr<void> owner, CVPixelBufferRef& pixelBuffer) {
    pixelBuffer.reset();
    std::optional<CVPixelFormatLayout> layout;
    if (CVReturn status = detail::checkGeometry(width, height, format, layout); status != kCVReturnSuccess)
        return status;
    CVPixelBufferRef made(new CVPixelBuffer(format, width, height, *layout));
    for (std::size_t p = 0; p < static_cast<std::size_t>(layout->planeCount); ++p) {
        const std::size_t rowBytes = made->widthOfPlane(p) * static_cast<std::size_t>(layout->bytesPerPixel[p]);
        // A stride may be longer than the row but not shorter: a 1280-wide 32BGRA picture needs at
        // least 5120 bytes.
        if (!planes[p].baseAddress || planes[p].bytesPerRow < rowBytes) return kCVReturnInvalidArgument;
        made->planes_[p] = planes[p].baseAddress;
        made->bytesPerRow_[p] = planes[p].bytesPerRow;
    }
    // The buffer holds the owner for its whole life, which keeps the lent planes valid if the
    // owner controls their memory. On an earlier failure this function's reference is dropped on
    // return.
    made->borrowedOwner_ = std::move(owner);
    pixelBuffer = std::move(made);
    return kCVReturnSuccess;
}

void CVBufferPropagateAttachments(const CVPixelBuffer& source, CVPixelBuffer& destination) {
    // Iterates over a dictionary returned by value, so the source's lock is already released when
    // the destination's is taken and the two are never held together. Destination attachments
    // under other keys stay.
    for (auto& [key, value] : source.attachments(CVAttachmentMode::shouldPropagate)) {
        destination.setAttachment(key, value, CVAttachmentMode::shouldPropagate);
    }
}

}  // namespace platform
