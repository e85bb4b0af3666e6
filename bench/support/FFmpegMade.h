#pragma once
// What the timed tools that make their own media share: a shell command that must succeed (the
// tool ends when it fails), and a file made once by the ffmpeg tool.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace varnu::bench {

// Runs `command` through the shell; the tool ends (status 1) when it fails.
inline void runOrExit(const std::string& command) {
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "failed: %s\n", command.c_str());
        std::exit(1);
    }
}

// The file `name` in `directory`, made by the ffmpeg tool from `arguments` when it is not there:
// written under a temporary name of the same extension and then moved, so a file there is whole.
inline std::filesystem::path madeByFFmpeg(const std::filesystem::path& directory, const std::string& name,
                                          const std::string& arguments) {
    const std::filesystem::path path = directory / name;
    if (!std::filesystem::exists(path)) {
        std::printf("making %s ...\n", name.c_str());
        std::fflush(stdout);
        const std::string temporary = path.string() + ".tmp" + path.extension().string();
        runOrExit("ffmpeg -nostdin -v error " + arguments + " -y '" + temporary + "'");
        std::filesystem::rename(temporary, path);
    }
    return path;
}

}  // namespace varnu::bench
