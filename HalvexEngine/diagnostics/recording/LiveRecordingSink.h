#pragma once
// What a recording host is given to feed: the host offers every packet it demuxes to its sink, on
// its own reading thread, by the hand-off of LiveRecordingWriter::offer. The writer is the one sink.
struct AVPacket;

namespace halvex {

class LiveRecordingSink {
public:
    virtual ~LiveRecordingSink() = default;
    // Takes a copy of the packet's payload when it belongs to the recording; never blocks on the
    // disk. Called on the host's reading thread with no host lock held.
    virtual void offer(const AVPacket& packet) = 0;
};

}  // namespace halvex
