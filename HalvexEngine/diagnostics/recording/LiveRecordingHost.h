#pragma once
// The route that owns the packets of a playing live source, as the recording reaches it: the
// remux session's segment producer or the software playback host. The facade holds its host weakly.
#include <memory>
#include <vector>

#include "HalvexEngine/diagnostics/recording/RecordingStreamDescriptor.h"

namespace halvex {

class LiveRecordingSink;

class LiveRecordingHost {
public:
    virtual ~LiveRecordingHost() = default;
    // The best video stream, then the best audio stream; empty when the host cannot hand over any.
    // The descriptors' codec parameters stay valid while the host's demuxers do.
    virtual std::vector<RecordingStreamDescriptor> recordingStreamDescriptors() = 0;
    // Stores the sink under the host's own lock; from then on every demuxed packet is offered to it
    // on the host's reading thread. None: nothing more is offered.
    virtual void setRecordingSink(std::shared_ptr<LiveRecordingSink> sink) = 0;
};

}  // namespace halvex
