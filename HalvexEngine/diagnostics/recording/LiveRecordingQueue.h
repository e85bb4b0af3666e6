#pragma once
// The bounded buffer between a recording host's reading thread and the recording file: the host
// enqueues owned copies of packet payloads (never waiting for the disk), a serial queue of its own
// drains them one at a time through the writer's write step. Bounded by payload bytes; a packet
// that does not fit is refused and counted, never skipped silently (the writer then fails the
// recording). Shared by its writer and the drain jobs (which hold it weakly).
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace platform {
class DispatchQueue;
}

namespace halvex {

class LiveRecordingQueue : public std::enable_shared_from_this<LiveRecordingQueue> {
public:
    struct QueuedPacket {
        std::vector<std::uint8_t> bytes;  // an owned copy of the payload
        std::int32_t sourceStreamIndex = 0;
        std::int64_t pts = 0;  // source stream time base; FFmpeg's unknown value passes unchanged
        std::int64_t dts = 0;
        std::int64_t duration = 0;
        bool isKeyframe = false;
    };

    // `drain` runs on the queue's thread (and, from finish(), on the caller's), one packet at a time.
    static std::shared_ptr<LiveRecordingQueue> make(std::int64_t ceilingBytes, std::function<void(QueuedPacket&)> drain);
    ~LiveRecordingQueue();

    // Any thread. False when finished, or when the payload would take the waiting bytes past the
    // ceiling (its size is then added to droppedBytes()).
    bool enqueue(QueuedPacket packet);
    // Stops accepting and returns once every accepted packet was drained. Never on the queue's own
    // thread (it would wait for itself).
    void finish();

    std::int64_t droppedBytes() const;
    std::int64_t pendingBytes() const;

private:
    LiveRecordingQueue(std::int64_t ceilingBytes, std::function<void(QueuedPacket&)> drain);
    void drainPass();

    mutable std::mutex lock_;
    std::deque<QueuedPacket> pending_;
    std::int64_t pendingBytes_ = 0;
    std::int64_t droppedBytes_ = 0;
    bool draining_ = false;
    bool finished_ = false;
    const std::int64_t ceilingBytes_;
    const std::function<void(QueuedPacket&)> drain_;
    std::unique_ptr<platform::DispatchQueue> queue_;
};

}  // namespace halvex
