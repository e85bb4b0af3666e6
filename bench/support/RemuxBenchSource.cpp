/*
 * Makes the input file on demand: a path already present is handed back at once, otherwise ffmpeg
 * runs as a child process, is waited for, and its finished output is moved to the final name. That
 * name is the only sign of a complete file, so nothing may write to it directly.
 */
#include "bench/support/RemuxBenchSource.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace varnu::bench {

pid_t spawnTool(const std::vector<std::string>& argv) {
    // Pushes out what stdio still buffers, such as the "making" line, so that it comes ahead of
    // anything the child prints.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> args;
        // The pointers borrow from `argv`, which outlives them because the child either becomes
        // the tool or exits. `argv` must not be empty: `args[0]` names the program.
        for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        // Reached only when execvp failed. `_exit` skips the exit handlers and stdio buffers
        // inherited from the parent, and the non-zero code tells the waiting parent that nothing
        // ran.
        _exit(127);
    }
    return pid;
}

std::filesystem::path remuxBenchSource(const std::filesystem::path& directory) {
    namespace fs = std::filesystem;
    const auto file = directory / "remux-bench-1080p-h264-aac-120s.mkv";
    if (fs::exists(file)) return file;
    fs::create_directories(directory);
    // An interrupted run leaves only this name, which the check above ignores and `-y` lets the
    // next run overwrite. It still ends in .mkv, from which ffmpeg picks the container.
    const auto partial = directory / "remux-bench-1080p-h264-aac-120s.partial.mkv";
    std::printf("making %s with ffmpeg (once)...\n", file.c_str());
    // 24 frames a second for 120 s make 2880 frames, and `-g 48` allows at most 2 s between key
    // frames.
    const std::vector<std::string> argv{"ffmpeg",
                                        "-v",
                                        "error",
                                        "-y",
                                        "-f",
                                        "lavfi",
                                        "-i",
                                        "testsrc2=size=1920x1080:rate=24:duration=120",
                                        "-f",
                                        "lavfi",
                                        "-i",
                                        "sine=frequency=440:sample_rate=48000:duration=120",
                                        "-map",
                                        "0:v",
                                        "-map",
                                        "1:a",
                                        "-c:v",
                                        "libx264",
                                        "-preset",
                                        "veryfast",
                                        "-b:v",
                                        "6M",
                                        "-maxrate",
                                        "8M",
                                        "-bufsize",
                                        "8M",
                                        "-pix_fmt",
                                        "yuv420p",
                                        "-bf",
                                        "3",
                                        "-g",
                                        "48",
                                        "-threads",
                                        "3",
                                        "-c:a",
                                        "aac",
                                        "-b:a",
                                        "160k",
                                        "-ac",
                                        "2",
                                        partial.string()};
    const pid_t pid = spawnTool(argv);
    int status = 0;
    // A failed fork is caught first, since waitpid with -1 would wait for any child. A tool killed
    // by a signal fails WIFEXITED, and one that could not start shows up as status 127.
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "ffmpeg could not make the benchmark source\n");
        std::exit(1);
    }
    fs::rename(partial, file);
    return file;
}

}  // namespace varnu::bench
