#pragma once
// Fragmented-MP4 HLS made by the ffmpeg tool (`-f hls -hls_segment_type fmp4`) at test time and
// cached in the build tree: an init segment, media segments and ffmpeg's own playlist, read back
// into what a segment provider serves.
#include <filesystem>
#include <string>
#include <vector>

namespace varnu::testing {

struct FMP4HLSFixture {
    std::filesystem::path directory;
    std::filesystem::path playlist;              // ffmpeg's media playlist
    std::filesystem::path initSegment;           // "init.mp4"
    std::vector<std::filesystem::path> segments;  // "seg<n>.m4s" in order
    std::vector<double> durations;               // their #EXTINF values
    double totalSeconds = 0;
};

// `seconds` of testsrc2 video (H.264, `width`x`height` at 25 fps, a keyframe every second) with a
// stereo AAC track, cut into segments of about `segmentSeconds`.
FMP4HLSFixture fmp4HLS(const std::string& name, int seconds, int width, int height, int segmentSeconds);

// The small default: 6 s of 320x240 in 1 s segments.
FMP4HLSFixture smallFMP4HLS();

}  // namespace varnu::testing
