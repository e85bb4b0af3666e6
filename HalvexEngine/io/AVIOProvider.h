#pragma once
// What the demuxer needs of the object that owns its custom libavformat I/O context. Two kinds
// implement it: AVIOReader, the HTTP(S) byte source, and the demuxer's bridge that presents an
// app-supplied IOReader as an AVIOContext. The demuxer keeps its provider (std::shared_ptr) for
// the life of one open: it calls open() once, hands context() to avformat_open_input, reads
// through the context on its own thread, and calls close() once after it has closed the format
// context. Every other call may come from any thread (engine control, watchdogs, telemetry).
//
// The contract of each call, in every state (built: before open(); open; cancelled: after
// cancel(); closed: after close()), is stated beside it.
#include <cstdint>
#include <optional>
#include <string>

#include "HalvexEngine/io/SourceContinuity.h"

struct AVIOContext;

namespace halvex {

class AVIOProvider {
public:
    virtual ~AVIOProvider() = default;

    // The context to hand libavformat as its I/O. nullptr when built (before open()), after a
    // failed open() and after close(); the same pointer from open() until close(). The provider
    // owns it (and its buffer); the demuxer never frees it.
    virtual AVIOContext* context() const = 0;

    // Body bytes received from the network so far (any state); 0 for a bridge over an IOReader.
    virtual std::int64_t cumulativeBytesFetched() const = 0;

    // Whether seeks can be served: the HTTP source is seekable when live or when its size is known
    // (meaningful once open() returned).
    virtual bool isSeekable() const = 0;

    // Builds the context and reaches the first byte. Called once, on the demuxer's thread, before
    // avformat_open_input. Throws the provider's typed error (AVIOReaderError for the HTTP source,
    // a probe's ProbeError or platform::CancellationError under a probe control); a failed open()
    // has already released everything it made: the demuxer only drops the provider.
    virtual void open() = 0;

    // Unblocks every pending read so that closing the format context cannot hang; later reads fail
    // at once (-1). Any thread, any number of times, in any state; frees nothing.
    virtual void cancel() = 0;

    // From now on, reads fail (-1) once `seconds` have passed, and readDeadlineFired() turns true
    // when one did. Clears readDeadlineFired(). The HTTP source also wakes waiting reads so they
    // see the new deadline. Any thread.
    virtual void armReadDeadline(double seconds) = 0;
    // The deadline goes back to the distant future. Any thread.
    virtual void clearReadDeadline() = 0;
    // A read failed because the armed deadline had passed.
    virtual bool readDeadlineFired() const = 0;

    // The total size when known (open returned and the size is above 0); nothing otherwise.
    virtual std::optional<std::int64_t> knownSize() const = 0;

    // A defect of the source that no retry mends, in words for the person watching ("the origin sends
    // nothing from byte 3129534 of the 3195070 it declared"); nothing while none is known. Any thread.
    virtual std::optional<std::string> sourceDefect() const { return std::nullopt; }
    // What a reader opened afterwards on the same source takes over (its version, size and where
    // its bytes stopped once); nothing for a provider that learns none of it. Any thread.
    virtual std::optional<SourceContinuity> sourceContinuity() const { return std::nullopt; }

    // True only for the bridge over an app-supplied IOReader.
    virtual bool isCustomReader() const = 0;
    // The wrapped reader's own position (bridge only, nothing when negative); nothing for HTTP.
    virtual std::optional<std::int64_t> readerPosition() const = 0;

    // Frees the context, its buffer and every byte held; implies cancel(). Idempotent. Called on
    // the demuxer's thread after the format context is closed (or by a failing open()).
    virtual void close() = 0;

    // The demuxer's open phase is over (stream probing finished): the HTTP source stops keeping
    // its retained file head for returns to the start. Any thread.
    virtual void endOpenPhase() = 0;
};

}  // namespace halvex
