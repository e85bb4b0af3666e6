#pragma once
// The bounded first-in first-out buffer between a live route's reading thread and a recording's
// file: the reading thread copies a packet in and goes on, a serial write queue of utility priority
// drains the packets one at a time through the drain action (the writer's write step). The bound is
// in payload bytes; a packet that would pass it is refused and counted, never waited for, so the
// reading thread never waits for the disk.
//
// Owned through std::shared_ptr by its writer (the scheduled drain passes hold it weakly). enqueue()
// from the reading thread, finish() from any thread but the write queue; the counters from any
// thread. `lock` guards the packets and counters; the drain action runs outside it.
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform {
class DispatchQueue;
}

namespace halvex {

class LiveRecordingQueue : public std::enable_shared_from_this<LiveRecordingQueue> {
public:
    // One packet waiting: an owned copy of the payload, its source stream index and its timestamps
    // in the source stream's time base (FFmpeg's unset value passes through unchanged).
    struct QueuedPacket {
        std::vector<std::uint8_t> bytes;
        std::int32_t sourceStreamIndex = 0;
        std::int64_t pts = 0;
        std::int64_t dts = 0;
        std::int64_t duration = 0;
        bool isKeyframe = false;
        bool operator==(const QueuedPacket&) const = default;
    };
    using Drain = std::function<void(QueuedPacket)>;

    static constexpr const char* kQueueLabel = "com.halvexengine.recording.write";

    static std::shared_ptr<LiveRecordingQueue> make(std::int64_t ceilingBytes, Drain drain);
    ~LiveRecordingQueue();
    LiveRecordingQueue(const LiveRecordingQueue&) = delete;
    LiveRecordingQueue& operator=(const LiveRecordingQueue&) = delete;

    // True when the packet was accepted (and a drain pass is scheduled); false when the queue is
    // finished (nothing counted) or the packet would pass the ceiling (its size counted as dropped).
    bool enqueue(QueuedPacket packet);
    // Stops accepting and returns once every accepted packet has been drained. Never on the write
    // queue itself (it would wait for itself).
    void finish();

    std::int64_t droppedBytes() const;
    std::int64_t pendingBytes() const;
    std::int64_t ceilingBytes() const { return ceilingBytes_; }

private:
    LiveRecordingQueue(std::int64_t ceilingBytes, Drain drain);
    void drainPass();

    mutable std::mutex lock_;
    std::deque<QueuedPacket> pending_;
    std::int64_t pendingBytes_ = 0;
    std::int64_t droppedBytes_ = 0;
    bool draining_ = false;
    bool finished_ = false;
    const std::int64_t ceilingBytes_;
    const Drain drain_;
    std::unique_ptr<platform::DispatchQueue> queue_;
};

}  // namespace halvex
