/*
 * Takes packets in under a lock and hands them one by one to the drain action, outside that lock.
 * A packet that finds no pass active schedules one on the serial queue, and that pass runs until
 * nothing is pending. Finishing first refuses new packets, then waits for the scheduled pass.
 */
#include "HalvexEngine/recording/LiveRecordingQueue.h"

#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Dispatch/NamedThread.h"

namespace halvex {

std::shared_ptr<LiveRecordingQueue> LiveRecordingQueue::make(std::int64_t ceilingBytes, Drain drain) {
    return std::shared_ptr<LiveRecordingQueue>(new LiveRecordingQueue(ceilingBytes, std::move(drain)));
}

LiveRecordingQueue::LiveRecordingQueue(std::int64_t ceilingBytes, Drain drain)
    : ceilingBytes_(ceilingBytes),
      drain_(std::move(drain)),
      queue_(std::make_unique<platform::DispatchQueue>(kQueueLabel, platform::QualityOfService::utility)) {}

LiveRecordingQueue::~LiveRecordingQueue() {
    // The last reference may go inside a drain pass on the write queue itself: its thread cannot
    // join itself, so the queue is handed to a thread of its own to wind down.
    if (queue_ && queue_->isCurrent()) {
        platform::startDetachedThread("com.halvexengine.recording.wind-down",
                                      [queue = std::move(queue_)]() mutable { queue.reset(); });
    }
}

bool LiveRecordingQueue::enqueue(QueuedPacket packet) {
    const auto size = static_cast<std::int64_t>(packet.bytes.size());
    std::lock_guard guard(lock_);
    if (finished_) return false;
    // With a ceiling of 100 and 80 bytes pending, 20 more still fit, while 21 are refused.
    if (pendingBytes_ + size > ceilingBytes_) {
        droppedBytes_ += size;
        return false;
    }
    pending_.push_back(std::move(packet));
    pendingBytes_ += size;
    if (!draining_) {
        draining_ = true;
        std::weak_ptr<LiveRecordingQueue> weak = weak_from_this();
        queue_->async([weak] {
            if (auto self = weak.lock()) self->drainPass();
        });
    }
    return true;
}

void LiveRecordingQueue::drainPass() {
    for (;;) {
        QueuedPacket packet;
        {
            std::lock_guard guard(lock_);
            if (pending_.empty()) {
                // Cleared under the lock that saw the queue empty, so a packet arriving next
                // schedules a new pass instead of being stranded.
                draining_ = false;
                return;
            }
            packet = std::move(pending_.front());
            pending_.pop_front();
            // The packet in hand no longer counts towards the ceiling while it is being drained.
            pendingBytes_ -= static_cast<std::int64_t>(packet.bytes.size());
        }
        drain_(std::move(packet));
    }
}

void LiveRecordingQueue::finish() {
    {
        std::lock_guard guard(lock_);
        finished_ = true;
    }
    // Waits out a pass already scheduled; otherwise the direct call below could run the drain
    // action on two threads at once.
    queue_->sync([] {});
    drainPass();
    queue_->sync([] {});
}

std::int64_t LiveRecordingQueue::droppedBytes() const {
    std::lock_guard guard(lock_);
    return droppedBytes_;
}

std::int64_t LiveRecordingQueue::pendingBytes() const {
    std::lock_guard guard(lock_);
    return pendingBytes_;
}

}  // namespace halvex
