/*
 * Carries libavformat's read and seek calls through to an app-side reader. Opening builds the IO
 * context first, then settles whether the source can seek, usually by trying one. From then on the
 * read callback consults two atomics before it touches the reader: the closed flag, set by
 * cancelling or closing, and the armed deadline, kept as a raw steady-clock tick count. Cancelling
 * only stops traffic and unblocks the reader, while closing frees the context, so both can run, in
 * that order.
 */
#include "HalvexEngine/decode/CustomIOReaderBridge.h"

#include <cmath>
#include <string>

#include "HalvexEngine/ingest/TimeSeekableIOReader.h"
#include "HalvexEngine/io/AVIOReaderError.h"
#include "HalvexEngine/io/IOReader.h"
#include "HalvexEngine/log/EngineLog.h"

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
}

namespace halvex {

// The seek callback hands whence on untranslated, so a size query from libavformat reaches the
// reader correctly only while these two constants agree.
static_assert(IOReader::seekSize == AVSEEK_SIZE);

CustomIOReaderBridge::CustomIOReaderBridge(std::shared_ptr<IOReader> reader, bool preservesSourcePosition)
    : reader_(std::move(reader)), preservesSourcePosition_(preservesSourcePosition) {}

CustomIOReaderBridge::~CustomIOReaderBridge() { close(); }

void CustomIOReaderBridge::open() {
    context_ = platform::ffmpeg::makeIOContext(bufferSize, false, this, &readCallback, nullptr, &seekCallback);
    if (!context_) throw AVIOReaderError::allocationFailed();
    if (timeSeekableReader()) {
        isSeekable_ = true;
        return;
    }
    // Without position keeping, or when the reader can't report its position, before is -1 and the
    // clamp below turns it into a rewind to 0. A live reader standing at byte 4096 is asked to
    // seek to 4096 instead.
    const std::int64_t before = preservesSourcePosition_ ? reader_->seek(0, IOReader::seekCur) : -1;
    const std::int64_t landed = reader_->seek(std::max<std::int64_t>(before, 0), IOReader::seekSet);
    isSeekable_ = landed >= 0;
    // A mismatch is only logged; the source still counts as seekable.
    if (preservesSourcePosition_ && before > 0 && landed >= 0 && before != landed) {
        EngineLog::emit("[Demuxer] custom source: the reader reported byte " + std::to_string(before) +
                            " and answered a seek back to it with " + std::to_string(landed) +
                            ", so its position report and its SEEK_SET argument are not on the same axis; the "
                            "source has been repositioned by the seekability probe",
                        EngineLog::Category::demux);
    }
}

void CustomIOReaderBridge::cancel() {
    // The exchange lets one caller through, so the reader is cancelled at most once, and not at
    // all after close() has set the flag.
    if (isClosed_.exchange(true)) return;
    reader_->cancel();
}

void CustomIOReaderBridge::armReadDeadline(double seconds) {
    // Reset for each arming, so the flag speaks for the newest deadline. clearReadDeadline()
    // leaves it alone, and the result can still be read after disarming.
    readDeadlineFired_.store(false);
    auto deadline = SteadyClock::time_point::max();
    if (std::isfinite(seconds)) {
        const auto now = SteadyClock::now();
        // A negative span becomes 0, which makes the very next read fail. An infinite or NaN value
        // never gets here and means no deadline.
        const double span = std::max(seconds, 0.0);
        // A span beyond what the clock holds is the distant future.
        if (span < std::chrono::duration<double>(SteadyClock::time_point::max() - now).count()) {
            deadline = now + std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(span));
        }
    }
    readDeadline_.store(deadline.time_since_epoch().count());
}

void CustomIOReaderBridge::clearReadDeadline() {
    readDeadline_.store(SteadyClock::time_point::max().time_since_epoch().count());
}

std::optional<std::int64_t> CustomIOReaderBridge::knownSize() const {
    const std::int64_t size = reader_->seek(0, IOReader::seekSize);
    if (size >= 1) return size;
    return std::nullopt;
}

std::optional<std::int64_t> CustomIOReaderBridge::readerPosition() const {
    const std::int64_t position = reader_->seek(0, IOReader::seekCur);
    if (position >= 0) return position;
    return std::nullopt;
}

void CustomIOReaderBridge::close() {
    // Needs its own flag: cancel() has usually set isClosed_ already, and testing that one would
    // leave the context unfreed.
    if (isFullyClosed_) return;
    isClosed_.store(true);
    isFullyClosed_ = true;
    context_.reset();  // frees the context's current buffer too (FFmpeg may have replaced ours)
}

TimeSeekableIOReader* CustomIOReaderBridge::timeSeekableReader() const {
    return dynamic_cast<TimeSeekableIOReader*>(reader_.get());
}

int CustomIOReaderBridge::readCallback(void* opaque, std::uint8_t* buffer, int size) {
    auto* bridge = static_cast<CustomIOReaderBridge*>(opaque);
    if (!bridge || !buffer) return -1;
    if (bridge->isClosed_.load()) return -1;
    // Checked before the reader is entered, so a read already blocking inside it is not cut short
    // by the deadline.
    if (SteadyClock::now().time_since_epoch().count() >= bridge->readDeadline_.load()) {
        bridge->readDeadlineFired_.store(true);
        return -1;
    }
    const std::int32_t n = bridge->reader_->read(buffer, size);
    // The reader signals the end with 0, whereas libavformat expects AVERROR_EOF from a read
    // callback. Negative results pass through unchanged.
    if (n == 0) return AVERROR_EOF;
    return n;
}

std::int64_t CustomIOReaderBridge::seekCallback(void* opaque, std::int64_t offset, int whence) {
    auto* bridge = static_cast<CustomIOReaderBridge*>(opaque);
    if (!bridge || bridge->isClosed_.load()) return -1;
    return bridge->reader_->seek(offset, whence);
}

}  // namespace halvex
