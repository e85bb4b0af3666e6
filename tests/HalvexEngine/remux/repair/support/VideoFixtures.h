#pragma once
// The remux suites' own media, made by the ffmpeg tool through MediaFixtures (cached in the build tree).
#include <filesystem>

namespace varnu::testing {

// 2 s of 320x240 H.264 at 25 fps with B-frame pyramids (reorder delay 2), one IDR per second, and a
// stereo AAC track, in MP4.
std::filesystem::path h264BFramesMP4();
// The same streams copied into Matroska.
std::filesystem::path h264BFramesMatroska();
// 1 s of 320x240 HEVC Main10 at 24 fps without colour tags (a keyframe every 12 pictures), in Matroska.
std::filesystem::path untaggedHEVC10();

}  // namespace varnu::testing
