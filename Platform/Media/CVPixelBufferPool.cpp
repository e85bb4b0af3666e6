/*
 * Hands out pixel buffers of one format and size and takes them back through the deleter on each
 * reference it gives out. The idle list, the count of buffers out and the closed flag sit in a
 * record that the pool shares with those deleters, so a buffer can still come back after the pool
 * has gone. A mutex guards that record, while planes are allocated and buffers freed outside it.
 */
#include "Platform/Media/CVPixelBufferPool.h"

#include "Platform/Media/detail/PixelBufferAllocation.h"

namespace platform {

// What the pool and its buffers' deleters share: a buffer whose last reference goes comes back
// here while the pool lives, and is freed once the pool is gone.
struct CVPixelBufferPool::Shared {
    std::mutex lock;
    std::vector<std::unique_ptr<CVPixelBuffer>> idle;
    // Buffers handed out, plus those still being allocated for a request.
    std::size_t outstanding = 0;
    bool closed = false;

    void giveBack(CVPixelBuffer* buffer) {
        // Declared before the guard, so once the pool is closed the buffer is freed after the
        // mutex is released.
        std::unique_ptr<CVPixelBuffer> owned(buffer);
        std::lock_guard guard(lock);
        --outstanding;
        if (!closed) idle.push_back(std::move(owned));
    }
};

CVPixelBufferPool::CVPixelBufferPool(CVPixelBufferPoolAttributes poolAttributes,
                                     CVPixelBufferAttributes bufferAttributes)
    : poolAttributes_(poolAttributes), bufferAttributes_(bufferAttributes), shared_(std::make_shared<Shared>()) {}

CVPixelBufferPool::~CVPixelBufferPool() {
    std::vector<std::unique_ptr<CVPixelBuffer>> idle;
    {
        std::lock_guard guard(shared_->lock);
        shared_->closed = true;
        idle.swap(shared_->idle);
    }
}

CVReturn CVPixelBufferPool::create(const CVPixelBufferPoolAttributes& poolAttributes,
                                   const CVPixelBufferAttributes& pixelBufferAttributes,
                                   std::shared_ptr<CVPixelBufferPool>& pool) {
    pool.reset();
    std::optional<CVPixelFormatLayout> layout;
    if (detail::checkGeometry(pixelBufferAttributes.width, pixelBufferAttributes.height,
                              pixelBufferAttributes.pixelFormatType, layout) != kCVReturnSuccess) {
        return kCVReturnInvalidPixelBufferAttributes;
    }
    pool.reset(new CVPixelBufferPool(poolAttributes, pixelBufferAttributes));
    return kCVReturnSuccess;
}

CVReturn CVPixelBufferPool::createPixelBuffer(CVPixelBufferRef& pixelBuffer) {
    return createPixelBuffer(std::nullopt, pixelBuffer);
}

CVReturn CVPixelBufferPool::createPixelBuffer(std::optional<std::size_t> allocationThreshold,
                                              CVPixelBufferRef& pixelBuffer) {
    // Dropping the caller's old buffer may run giveBack, which takes the same non-recursive mutex,
    // so this has to come before the lock below.
    pixelBuffer.reset();
    std::unique_ptr<CVPixelBuffer> buffer;
    {
        std::lock_guard guard(shared_->lock);
        // Idle buffers don't count here: with a threshold of 3 and 3 buffers out, the request is
        // refused even if another sits idle.
        if (allocationThreshold && shared_->outstanding >= *allocationThreshold) {
            return kCVReturnWouldExceedAllocationThreshold;
        }
        if (!shared_->idle.empty()) {
            buffer = std::move(shared_->idle.back());
            shared_->idle.pop_back();
        }
        // Counted before the allocation, so that concurrent requests see it in their threshold
        // check; a failed allocation takes it back below.
        ++shared_->outstanding;
    }
    if (!buffer) {
        const auto& a = bufferAttributes_;
        // The dereference relies on create() having refused unknown formats.
        buffer.reset(
            new CVPixelBuffer(a.pixelFormatType, a.width, a.height, *CVPixelFormatLayoutOf(a.pixelFormatType)));
        if (detail::allocatePlanes(*buffer, buffer->ownedMemory_, buffer->planes_, buffer->bytesPerRow_) !=
            kCVReturnSuccess) {
            std::lock_guard guard(shared_->lock);
            --shared_->outstanding;
            return kCVReturnPoolAllocationFailed;
        }
    }
    std::shared_ptr<Shared> shared = shared_;
    pixelBuffer = CVPixelBufferRef(buffer.release(), [shared](CVPixelBuffer* b) { shared->giveBack(b); });
    return kCVReturnSuccess;
}

void CVPixelBufferPool::flush() {
    // Declared before the guard, so the surplus buffers are destroyed after the mutex is released.
    std::vector<std::unique_ptr<CVPixelBuffer>> freed;
    std::lock_guard guard(shared_->lock);
    while (shared_->idle.size() > poolAttributes_.minimumBufferCount) {
        freed.push_back(std::move(shared_->idle.back()));
        shared_->idle.pop_back();
    }
}

std::size_t CVPixelBufferPool::outstandingBufferCount() const {
    std::lock_guard guard(shared_->lock);
    return shared_->outstanding;
}

std::size_t CVPixelBufferPool::idleBufferCount() const {
    std::lock_guard guard(shared_->lock);
    return shared_->idle.size();
}

std::size_t CVPixelBufferPool::allocatedBufferCount() const {
    std::lock_guard guard(shared_->lock);
    return shared_->idle.size() + shared_->outstanding;
}

}  // namespace platform
