#pragma once
// The engine's byte-source interface: anything that hands the demuxer bytes on demand with
// libavformat's read and seek semantics. The app implements it for sources the engine cannot reach
// by URL; the engine's own readers (memory, file, disc images, HLS ingest, probe readers) implement
// it too. Conformers are shared by reference (std::shared_ptr); the one who creates a reader owns it
// and closes it: the demuxer's bridge never closes the reader it presents.
//
// Readers never throw: failures are negative return values, 0 is the end of the source.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>

namespace halvex {

class IOReader {
public:
    // Whence values: the three directions of <cstdio> and FFmpeg's size query.
    static constexpr std::int32_t seekSet = SEEK_SET;
    static constexpr std::int32_t seekCur = SEEK_CUR;
    static constexpr std::int32_t seekEnd = SEEK_END;
    static constexpr std::int32_t seekSize = 0x10000;  // AVSEEK_SIZE (checked against FFmpeg at build time)

    // Which file the bytes come from and which version of it: device, inode and modification
    // time (nanoseconds since the epoch).
    struct FileIdentity {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        std::int64_t modificationNanoseconds = 0;
        bool operator==(const FileIdentity&) const = default;
    };

    virtual ~IOReader() = default;

    // Copies up to `size` bytes at the current position into `buffer` and advances.
    // > 0: bytes copied; 0: end of data; < 0: failure (an FFmpeg error code or -1).
    // A null buffer or a size below 1 is a failure. Called from the demuxer's reading thread; the
    // reader's own lock makes it safe against a concurrent seek.
    virtual std::int32_t read(std::uint8_t* buffer, std::int32_t size) = 0;

    // seekSet / seekCur / seekEnd move the position and return the new absolute position; seekSize
    // returns the total size without moving. Negative: failure or unknown size. Any other whence
    // (AVSEEK_FORCE bits included) is refused by the engine's local readers.
    virtual std::int64_t seek(std::int64_t offset, std::int32_t whence) = 0;

    // Releases the underlying resource. Called once by the owner when it no longer needs the reader.
    virtual void close() = 0;

    // Unblocks a read in progress from another thread; later reads may fail. The only call meant
    // for another thread while a read blocks. Default: nothing (readers that never block long).
    virtual void cancel() {}

    // A second reader over the same bytes with its own position (for a side demuxer), owned by the
    // caller; nullptr when the reader cannot make one (the default).
    virtual std::shared_ptr<IOReader> makeIndependentReader() { return nullptr; }

    // Whether the demuxer may run disc-image recognition on this reader. Default: true.
    virtual bool discImageProbeEnabled() const { return true; }

    // The identity of the file behind the reader, read when asked (a file rewritten in place shows
    // a new modification time), for caches that must not take one image for another kept under
    // the same name. Nothing when the reader is not over a local file or cannot tell (the
    // default); such callers rely on the size alone. Any thread.
    virtual std::optional<FileIdentity> fileIdentity() const { return std::nullopt; }
};

}  // namespace halvex
