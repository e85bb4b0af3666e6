#pragma once
// The source the remux benchmarks share: a 1080p H.264 (High, 3 B-frames, GOP 48, about 6 Mb/s) +
// stereo AAC Matroska file of 120 s at 24 fps, made once with the ffmpeg tool in `directory` and
// reused by later runs. Exits the process with a message when ffmpeg cannot make it.
#include <filesystem>

namespace varnu::bench {

std::filesystem::path remuxBenchSource(const std::filesystem::path& directory);

}  // namespace varnu::bench
