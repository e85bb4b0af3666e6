#pragma once
// Sources for the remux pipeline's suites and benchmarks, made by the ffmpeg tool through
// MediaFixtures (cached in the build tree): testsrc2 video at 25 fps with a fixed GOP (every GOP
// closed, one IDR each, no scene cuts), B-frame pyramids for H.264, and one audio track of a chosen
// codec. Each call returns the file's path; a failed ffmpeg run throws std::runtime_error.
#include <filesystem>
#include <string>

namespace varnu::testing {

// H.264 High, 3 B-frames with pyramids, an IDR every `gopFrames` pictures, `width`x`height` at 25 fps,
// `seconds` long, with stereo AAC at 48 kHz; `extension` picks the container ("mkv", "mp4").
std::filesystem::path h264GOPSource(int seconds, int gopFrames, const std::string& extension, int width = 320,
                                    int height = 240);

// H.264 as above (320x240, GOP 25) with one audio track of `codec` at 48 kHz: "aac" (stereo), "ac3"
// (5.1), "eac3" (5.1), "truehd" (5.1), "mp2" (stereo), "flac" (stereo); in Matroska.
std::filesystem::path h264WithAudio(const std::string& codec, int seconds);

// HEVC Main10 tagged BT.2020 / PQ, 320x240 at 25 fps, a closed GOP of 25 pictures, with stereo AAC;
// in Matroska.
std::filesystem::path hevc10PQSource(int seconds);

}  // namespace varnu::testing
