#pragma once
// The two ends of a video filter graph that pictures go through one by one: a buffer source named
// "in" made for frames like a given one, and a buffersink named "out", and the chain parsed between
// them. The source takes the frame's size, pixel format, pixel aspect (square where the frame has
// none) and time base, and its colour space and range where the linked buffer source knows those
// options (FFmpeg 5.1's does not, and fails a source given them: its filters read both from each
// frame instead).
//
// Not thread-safe beyond FFmpeg's graph; the graph owns what is made in it.
#include <string>

struct AVFilterContext;
struct AVFilterGraph;
struct AVFrame;

namespace halvex {

struct VideoFilterEnds {
    AVFilterContext* source = nullptr;
    AVFilterContext* sink = nullptr;
    std::string arguments;  // what the source was made with
    int sourceResult = 0;   // FFmpeg's results of making each (negative on failure)
    int sinkResult = 0;

    explicit operator bool() const { return source && sink && sourceResult >= 0 && sinkResult >= 0; }
};

// The ends in `graph` for frames like `frame` whose times count in timeBaseNum/timeBaseDen; false
// (with the results) when either could not be made.
VideoFilterEnds makeVideoFilterEnds(AVFilterGraph& graph, const AVFrame& frame, int timeBaseNum, int timeBaseDen);

// Parses `chain` (filters as text) between the ends' "in" and "out": FFmpeg's result, negative on
// failure (out of memory included).
int parseVideoFilterChain(AVFilterGraph& graph, const VideoFilterEnds& ends, const std::string& chain);

}  // namespace halvex
