#pragma once
// Reads produced fragmented MP4 back with the ffprobe tool: an init segment and its media segments
// are joined into one file (as an HLS client plays them) and decoded; the frames and packets of each
// stream come back with their timestamps in seconds.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace varnu::testing {

struct ProbedFrame {
    double pts = 0;
    bool keyframe = false;
};

struct ProbedStream {
    std::string codecType;  // "video", "audio"
    std::string codecName;
    std::string codecTag;   // the sample entry, "avc1", "hvc1", ...
    std::vector<ProbedFrame> frames;  // decoded, in output order
    std::vector<double> packetDts;    // in file order
    bool dtsStrictlyIncreasing() const;
};

struct ProbedMedia {
    std::map<int, ProbedStream> streams;  // by stream index
    double durationSeconds = 0;
    const ProbedStream* firstOfType(const std::string& type) const;
};

// Joins `initSegment` and `segments` into `joined` and decodes it. Throws std::runtime_error when
// ffprobe fails.
ProbedMedia probeJoined(const std::vector<std::uint8_t>& initSegment, const std::vector<std::filesystem::path>& segments,
                        const std::filesystem::path& joined);
// Decodes one file.
ProbedMedia probeFile(const std::filesystem::path& file);
// Joins as probeJoined and decodes the first video stream only: its frames, in output order (one
// ffprobe run, no audio decoded: for checks made segment by segment).
std::vector<ProbedFrame> joinedVideoFrames(const std::vector<std::uint8_t>& initSegment,
                                           const std::vector<std::filesystem::path>& segments,
                                           const std::filesystem::path& joined);

// The packets of each stream without decoding them: (pts, dts) in seconds, in file order. For
// streams whose payloads are not real media.
std::map<int, std::vector<std::pair<double, double>>> packetTimes(const std::vector<std::uint8_t>& initSegment,
                                                                  const std::vector<std::filesystem::path>& segments,
                                                                  const std::filesystem::path& joined);

// Empty when `media` holds a video and an audio stream, every video frame of `source` and strictly
// increasing decode times on both; otherwise what is wrong.
std::string wholeAndMonotonic(const ProbedMedia& media, const std::filesystem::path& source);

// The video frame count of a source file (decoded).
std::int64_t decodedVideoFrames(const std::filesystem::path& file);

}  // namespace varnu::testing
