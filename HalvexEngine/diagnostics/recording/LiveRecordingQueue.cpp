#include "HalvexEngine/diagnostics/recording/LiveRecordingQueue.h"

#include <thread>

#include "Platform/Dispatch/DispatchQueue.h"

namespace halvex {

std::shared_ptr<LiveRecordingQueue> LiveRecordingQueue::make(std::int64_t ceilingBytes,
                                                             std::function<void(QueuedPacket&)> drain) {
    return std::shared_ptr<LiveRecordingQueue>(new LiveRecordingQueue(ceilingBytes, std::move(drain)));
}

LiveRecordingQueue::LiveRecordingQueue(std::int64_t ceilingBytes, std::function<void(QueuedPacket&)> drain)
    : ceilingBytes_(ceilingBytes),
      drain_(std::move(drain)),
      queue_(std::make_unique<platform::DispatchQueue>("com.varnu.halvexengine.recording.write",
                                                       platform::QualityOfService::utility)) {}

LiveRecordingQueue::~LiveRecordingQueue() {
    // The last reference can go in a drain job on the queue's own thread, which cannot join itself:
    // the queue is then let go from another thread once that job has returned.
    if (queue_ && queue_->isCurrent()) std::thread([queue = std::move(queue_)] {}).detach();
}

bool LiveRecordingQueue::enqueue(QueuedPacket packet) {
    const auto size = static_cast<std::int64_t>(packet.bytes.size());
    bool schedule = false;
    {
        std::lock_guard guard(lock_);
        if (finished_) return false;
        if (pendingBytes_ + size > ceilingBytes_) {
            droppedBytes_ += size;
            return false;
        }
        pending_.push_back(std::move(packet));
        pendingBytes_ += size;
        if (!draining_) {
            draining_ = true;
            schedule = true;
        }
    }
    if (schedule) {
        queue_->async([weak = weak_from_this()] {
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
                draining_ = false;
                return;
            }
            packet = std::move(pending_.front());
            pending_.pop_front();
            pendingBytes_ -= static_cast<std::int64_t>(packet.bytes.size());
        }
        drain_(packet);
    }
}

void LiveRecordingQueue::finish() {
    {
        std::lock_guard guard(lock_);
        finished_ = true;
    }
    // What is still pending is drained on the queue too, so the drain action never runs on two
    // threads at once (a job scheduled just before the finish may still be on its way).
    queue_->sync([] {});
    queue_->sync([this] { drainPass(); });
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
