#pragma once
// Segments for live HLS tests, made by the ffmpeg tool at test time and cached in the build tree: a
// continuous low-resolution H.264 + AAC stream cut into one-second MPEG-TS segments, and a stream
// whose audio is a separate rendition, both as transport-stream segments and as packed audio
// (ADTS behind an ID3 tag carrying the program-clock timestamp, as HLS packed audio does).
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace varnu::testing {

struct LiveHLSSegment {
    std::string bytes;
    double duration = 0;  // seconds, as the packager listed it
};

// 30 s of 160x120 H.264 (a keyframe every second) with 48 kHz stereo AAC, 1 s segments.
const std::vector<LiveHLSSegment>& liveMuxedSegments();

struct LiveDemuxedSegments {
    std::vector<LiveHLSSegment> video;              // video-only transport-stream segments
    std::vector<LiveHLSSegment> audio;              // the audio rendition's transport-stream segments
    std::vector<LiveHLSSegment> packedAudio;        // the same audio as ID3-tagged ADTS segments
    std::vector<std::int64_t> packedTimestamps90k;  // each packed segment's PRIV timestamp
};
// 12 s of the same content with the audio packaged apart, 1 s segments.
const LiveDemuxedSegments& liveDemuxedSegments();

// A finite HLS stream: 6 s of 160x120 HEVC (a keyframe every second) with AAC in 1-s MPEG-TS
// segments, "index.m3u8" in the returned directory.
std::filesystem::path vodHEVCDirectory();

// An ID3v2.4 tag holding one PRIV frame "com.apple.streaming.transportStreamTimestamp" with the
// 33-bit timestamp as an 8-byte big-endian value.
std::string packedAudioTimestampTag(std::int64_t timestamp90k);

}  // namespace varnu::testing
