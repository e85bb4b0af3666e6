// Peak resident memory of halvex-play against mpv playing the same file, in one run.
//
// Sources, made with ffmpeg on the first run: 30 s of 1920x1080 at 24 fps with grain (about
// 8 Mbit/s, so the packets read ahead weigh what a film's do), HEVC Main10 + AAC in Matroska and
// H.264 + AAC in MP4. Per source, alternating rounds of:
//   halvex-play  - `halvex-play FILE`: the engine's loopback route on the headless player, played
//                  to its end in real time;
//   mpv          - `mpv --no-config --vo=null --ao=null --vd-lavc-threads=2 FILE`: the same file
//                  decoded with the same two decoder threads, to its end.
// Each figure is the process's peak resident set (the kernel's high-water mark, from wait4), with
// the processor time it used (user and system, from the same wait4), so that a cut in memory that
// costs decoding work shows. Prints the medians and the ratio halvex-play/mpv per source. Goal: at most 1.1x. Without mpv on
// the PATH (`apt-get install mpv`) only halvex-play's figures are printed.
//
// Usage: PlayMemoryBench [rounds (default 3)]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bench/support/BenchMedian.h"
#include "tests/support/core/Process.h"
#include "tests/support/media/MediaFixtures.h"

namespace {

struct Usage {
    double peakMiB = 0;
    double cpuSeconds = 0;
};

// Runs argv to its end with its output discarded; its peak resident set in MiB and its processor
// time, nothing when it could not start or did not exit 0.
std::optional<Usage> peakResident(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    std::fflush(stdout);  // the child would write what is still buffered again
    const pid_t child = fork();
    if (child < 0) return std::nullopt;
    if (child == 0) {
        if (std::freopen("/dev/null", "w", stdout) == nullptr || std::freopen("/dev/null", "w", stderr) == nullptr) {
            _exit(126);
        }
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) != child) return std::nullopt;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return Usage{static_cast<double>(usage.ru_maxrss) / 1024.0,  // ru_maxrss is in KiB
                 seconds(usage.ru_utime) + seconds(usage.ru_stime)};
}

struct Source {
    std::string label;
    std::filesystem::path path;
};

std::vector<Source> sources() {
    const std::vector<std::string> picture = {
        "-f",   "lavfi", "-i",   "testsrc2=size=1920x1080:rate=24,noise=alls=12:allf=t",
        "-f",   "lavfi", "-i",   "sine=frequency=440:sample_rate=48000",
        "-t",   "30",    "-map", "0:v",
        "-map", "1:a",   "-b:v", "8M"};
    auto with = [&](std::vector<std::string> codec) {
        auto arguments = picture;
        arguments.insert(arguments.end(), codec.begin(), codec.end());
        return arguments;
    };
    return {
        {"HEVC Main10 1080p MKV", varnu::testing::MediaFixtures::make(
                                      "bench-memory-hevc-main10-1080p-30s.mkv",
                                      with({"-c:v", "libx265", "-preset", "ultrafast", "-x265-params",
                                            "log-level=error", "-pix_fmt", "yuv420p10le", "-c:a", "aac", "-ac", "2"}))},
        {"H.264 1080p MP4",
         varnu::testing::MediaFixtures::make("bench-memory-h264-1080p-30s.mp4",
                                             with({"-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p",
                                                   "-c:a", "aac", "-ac", "2"}))},
    };
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const bool withPeer = varnu::testing::programAvailable("mpv");
    if (!withPeer) std::printf("mpv is not on the PATH (apt-get install mpv): halvex-play's figures only\n");
    std::printf("%-24s %14s %14s %8s %20s\n", "source", "halvex-play", "mpv", "ratio", "cpu s (halvex/mpv)");
    for (const auto& source : sources()) {
        std::vector<double> ours, theirs, ourCPU, theirCPU;
        bool failed = false;
        for (int round = 0; round < rounds && !failed; ++round) {
            const auto engine = peakResident({HALVEX_PLAY_PATH, source.path.string()});
            if (!engine) {
                std::printf("%-24s halvex-play failed\n", source.label.c_str());
                failed = true;
                break;
            }
            ours.push_back(engine->peakMiB);
            ourCPU.push_back(engine->cpuSeconds);
            if (!withPeer) continue;
            const auto peer = peakResident({"mpv", "--no-config", "--vo=null", "--ao=null", "--really-quiet",
                                            "--vd-lavc-threads=2", source.path.string()});
            if (!peer) {
                std::printf("%-24s mpv failed\n", source.label.c_str());
                failed = true;
                break;
            }
            theirs.push_back(peer->peakMiB);
            theirCPU.push_back(peer->cpuSeconds);
        }
        if (failed) continue;
        const double a = varnu::bench::median(ours);
        if (!withPeer) {
            std::printf("%-24s %10.1f MiB %14s %8s %9.1f\n", source.label.c_str(), a, "", "",
                        varnu::bench::median(ourCPU));
            continue;
        }
        const double b = varnu::bench::median(theirs);
        std::printf("%-24s %10.1f MiB %10.1f MiB %7.2fx %9.1f / %.1f\n", source.label.c_str(), a, b,
                    b > 0 ? a / b : 0.0, varnu::bench::median(ourCPU), varnu::bench::median(theirCPU));
    }
    return 0;
}
