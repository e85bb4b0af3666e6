#pragma once
// A byte source that is positioned by media time rather than by byte offset (the HLS VOD ingest
// reader: a time names a segment, whose bytes the next read returns). The demuxer's seeks go
// through seek(toSeconds) when the reader behind its bridge is one of these; byte seeks on such a
// reader only serve libavformat's probing.
#include <vector>

#include "HalvexEngine/io/IOReader.h"

namespace halvex {

class TimeSeekableIOReader : public IOReader {
public:
    // Positions the reader at the segment that holds `seconds` from the start of the media (0 or
    // more). True when the next read returns that segment's first byte; false leaves the position
    // unchanged. Called on the demuxer's reading thread.
    virtual bool seekToSeconds(double seconds) = 0;
    // The media's total duration in seconds once the playlist is resolved, 0 until then. Read under
    // the reader's own lock; any thread.
    virtual double resolvedDurationSeconds() const = 0;
    // The start time (seconds) of each segment the media is made of, once resolved: entry i is the
    // sum of the durations before segment i (0 first). Empty until then, and for a reader whose
    // media has no segments to declare (the default). Any thread.
    virtual std::vector<double> resolvedSegmentStarts() const { return {}; }
};

}  // namespace halvex
