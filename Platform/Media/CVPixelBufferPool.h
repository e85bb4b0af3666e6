#pragma once
// A recycling pool of pixel buffers of one format and size, as Core Video's pool: a buffer whose
// last reference goes returns to the pool (attachments and all, as the platform leaves them) and
// is handed out again. Owned through std::shared_ptr; buffers outliving their pool are simply
// freed. Thread-safe.
//
// The allocation threshold bounds memory: a request made while that many buffers are out fails
// with kCVReturnWouldExceedAllocationThreshold instead of allocating, which is how a producer
// learns that its consumer stopped taking pictures.
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "Platform/Media/CVPixelBuffer.h"

namespace platform {

struct CVPixelBufferPoolAttributes {
    std::size_t minimumBufferCount = 0;  // idle buffers a flush keeps
    bool operator==(const CVPixelBufferPoolAttributes&) const = default;
};

class CVPixelBufferPool : public std::enable_shared_from_this<CVPixelBufferPool> {
public:
    ~CVPixelBufferPool();

    // kCVReturnInvalidPixelBufferAttributes for an unknown format or a zero or absurd size.
    static CVReturn create(const CVPixelBufferPoolAttributes& poolAttributes,
                           const CVPixelBufferAttributes& pixelBufferAttributes,
                           std::shared_ptr<CVPixelBufferPool>& pool);

    const CVPixelBufferAttributes& pixelBufferAttributes() const { return bufferAttributes_; }
    const CVPixelBufferPoolAttributes& attributes() const { return poolAttributes_; }

    // An idle buffer, or a new one.
    CVReturn createPixelBuffer(CVPixelBufferRef& pixelBuffer);
    // The same, but refused with kCVReturnWouldExceedAllocationThreshold while `allocationThreshold`
    // buffers of this pool are out.
    CVReturn createPixelBuffer(std::optional<std::size_t> allocationThreshold, CVPixelBufferRef& pixelBuffer);

    // Frees idle buffers beyond the minimum count.
    void flush();

    std::size_t outstandingBufferCount() const;
    std::size_t idleBufferCount() const;
    std::size_t allocatedBufferCount() const;  // every buffer made and not yet freed

private:
    struct Shared;
    CVPixelBufferPool(CVPixelBufferPoolAttributes poolAttributes, CVPixelBufferAttributes bufferAttributes);

    CVPixelBufferPoolAttributes poolAttributes_;
    CVPixelBufferAttributes bufferAttributes_;
    std::shared_ptr<Shared> shared_;
};

using CVPixelBufferPoolRef = std::shared_ptr<CVPixelBufferPool>;

}  // namespace platform
