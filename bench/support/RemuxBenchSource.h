#pragma once
// The source the remux benchmarks share: a 1080p H.264 (High, 3 B-frames, GOP 48, about 6 Mb/s) +
// stereo AAC Matroska file of 120 s at 24 fps, made once with the ffmpeg tool in `directory` and
// reused by later runs. Exits the process with a message when ffmpeg cannot make it.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace varnu::bench {

std::filesystem::path remuxBenchSource(const std::filesystem::path& directory);

// Starts argv[0] (looked up in PATH) with the rest as its arguments in a child process; its pid, or
// -1 when the fork failed. The caller waits for it (waitpid).
pid_t spawnTool(const std::vector<std::string>& argv);

}  // namespace varnu::bench
