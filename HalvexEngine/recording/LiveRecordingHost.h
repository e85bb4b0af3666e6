#pragma once
// A playing route that can feed a recording of its live source: it describes the streams a
// recording would contain and takes the sink to feed. The engine's recording control calls both
// from its own thread; the host feeds the sink from its reading thread (LiveRecordingSink::offer).
#include <memory>
#include <vector>

#include "HalvexEngine/recording/LiveRecordingSink.h"
#include "HalvexEngine/recording/RecordingStreamDescriptor.h"

namespace halvex {

class LiveRecordingHost {
public:
    virtual ~LiveRecordingHost() = default;
    // The streams a recording would contain, video first; empty when the host cannot record.
    virtual std::vector<RecordingStreamDescriptor> recordingStreamDescriptors() = 0;
    // Starts feeding `sink` (replacing any earlier one); null stops the feed.
    virtual void setRecordingSink(std::shared_ptr<LiveRecordingSink> sink) = 0;
};

}  // namespace halvex
