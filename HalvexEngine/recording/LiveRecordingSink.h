#pragma once
// What a live recording host hands its packets to: the recording's writer (LiveRecordingWriter is
// the one implementation). The host calls offer() on its own reading thread for every packet it
// reads from its sources while it holds the sink; the sink copies what it records and never blocks
// the host (a recording that cannot keep up fails instead).
struct AVPacket;

namespace halvex {

class LiveRecordingSink {
public:
    virtual ~LiveRecordingSink() = default;
    // The packet hand-off: the packet is borrowed for the call, its timestamps in its source
    // stream's time base. Any thread; one host thread at a time.
    virtual void offer(const AVPacket& packet) = 0;
};

}  // namespace halvex
