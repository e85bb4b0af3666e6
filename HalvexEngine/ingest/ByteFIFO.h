#pragma once
// The bounded, blocking byte queue between the live ingest task (the one writer: downloaded and
// decrypted segment bytes) and the demuxer's read path (the one reader). Shared by both for the
// life of one live ingest reader; finish() and cancel() may come from any thread.
//
// The bound is tested before a write: a write let in appends its whole chunk, so the queue holds
// at most `capacity` plus one write. Finished and cancelled never return to false; a new stream
// needs a new queue.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <span>

namespace halvex {

class ByteFIFO {
public:
    static constexpr std::int64_t defaultCapacity = 16 * 1024 * 1024;

    explicit ByteFIFO(std::int64_t capacity = defaultCapacity) : capacity_(capacity) {}

    std::int64_t capacity() const { return capacity_; }

    // Blocks while `capacity` bytes or more are queued and the queue is open. Then: false (bytes
    // dropped) when finished or cancelled; otherwise appends all of `bytes`, wakes every waiter,
    // returns true.
    bool write(std::span<const std::uint8_t> bytes);

    // Blocks while the queue is empty and open. Then: -1 when cancelled (even with bytes queued);
    // 0 when finished and drained; otherwise copies min(queued, maxLength) bytes from the front,
    // wakes every waiter and returns that count. `maxLength` is at least 1.
    std::int64_t read(std::uint8_t* destination, std::int64_t maxLength);

    // Declares the end of the stream: queued bytes stay readable, writes fail. Wakes every waiter.
    void finish();
    // Tears the queue down: reads return -1, writes fail. Wakes every waiter.
    void cancel();

    // Bytes queued now (for tests and diagnostics).
    std::int64_t count() const;

private:
    const std::int64_t capacity_;
    mutable std::mutex mutex_;
    std::condition_variable condition_;
    std::deque<std::uint8_t> storage_;
    bool finished_ = false;
    bool cancelled_ = false;
};

}  // namespace halvex
