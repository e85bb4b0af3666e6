#pragma once
// Presents an IOReader (an app-supplied reader, a memory buffer, an HLS ingest reader, a probe
// reader, the concatenated extents of a disc title) to libavformat as a custom AVIOContext, and to
// the demuxer as its AVIOProvider. Besides translating calls it decides whether the source can seek
// (by trying), fails reads once an armed read deadline has passed (bounded seeks), and, for a live
// reader, keeps the reader where it stands instead of rewinding it.
//
// Owned by one Demuxer for one open (std::shared_ptr). The reader is shared, not owned: the bridge
// never closes it. The read and seek callbacks run on the thread driving libavformat; cancel() and
// the deadline calls may come from any thread. The demuxer closes its format context between
// cancel() and close(), so libavformat never calls into a freed context.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "HalvexEngine/io/AVIOProvider.h"
#include "Platform/FFmpeg/FFmpegHandles.h"

namespace halvex {

class IOReader;
class TimeSeekableIOReader;

class CustomIOReaderBridge final : public AVIOProvider {
public:
    static constexpr int bufferSize = 262144;

    CustomIOReaderBridge(std::shared_ptr<IOReader> reader, bool preservesSourcePosition);
    ~CustomIOReaderBridge() override;
    CustomIOReaderBridge(const CustomIOReaderBridge&) = delete;
    CustomIOReaderBridge& operator=(const CustomIOReaderBridge&) = delete;

    // ---- AVIOProvider ----
    AVIOContext* context() const override { return context_.get(); }
    std::int64_t cumulativeBytesFetched() const override { return 0; }
    bool isSeekable() const override { return isSeekable_; }
    // Allocates the 256 KiB buffer and the context (AVIOReaderError::allocationFailed when either
    // fails, nothing kept), then probes seekability: a time-seekable reader is seekable without a
    // try; any other reader is asked to seek to 0 (or, preserving its position, to where it
    // stands) and is seekable when that succeeds.
    void open() override;
    // Later callbacks fail (-1) and the reader is told to unblock. Idempotent; any thread.
    void cancel() override;
    void armReadDeadline(double seconds) override;
    void clearReadDeadline() override;
    bool readDeadlineFired() const override { return readDeadlineFired_.load(); }
    // The reader's answer to a size query when it is at least 1.
    std::optional<std::int64_t> knownSize() const override;
    bool isCustomReader() const override { return true; }
    // The reader's own position (SEEK_CUR by 0) when not negative.
    std::optional<std::int64_t> readerPosition() const override;
    // Frees the context and its current buffer; the reader stays open. Idempotent.
    void close() override;
    void endOpenPhase() override {}

    const std::shared_ptr<IOReader>& reader() const { return reader_; }
    // The reader as a TimeSeekableIOReader, null when it is not one.
    TimeSeekableIOReader* timeSeekableReader() const;
    bool preservesSourcePosition() const { return preservesSourcePosition_; }

    // The two libavformat callbacks (opaque = the bridge).
    static int readCallback(void* opaque, std::uint8_t* buffer, int size);
    static std::int64_t seekCallback(void* opaque, std::int64_t offset, int whence);

private:
    using SteadyClock = std::chrono::steady_clock;

    const std::shared_ptr<IOReader> reader_;
    const bool preservesSourcePosition_;
    platform::ffmpeg::IOContext context_;
    std::atomic<bool> isClosed_{false};
    bool isFullyClosed_ = false;
    bool isSeekable_ = true;
    std::atomic<SteadyClock::rep> readDeadline_{SteadyClock::time_point::max().time_since_epoch().count()};
    std::atomic<bool> readDeadlineFired_{false};
};

}  // namespace halvex
