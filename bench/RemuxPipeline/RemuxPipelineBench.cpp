// Remux of a 1080p H.264 + AAC Matroska file of about 120 s to fragmented-MP4 segments through the
// pipeline (source opened and planned as the session does, the producer's pump writing every segment
// into the segment cache while a consumer follows it), against
// `ffmpeg -c copy -f hls -hls_segment_type fmp4` on the same file. Each run is its own process
// (forked for the pipeline, executed for ffmpeg), so wall time and peak resident memory are each
// process's own; runs alternate, and the median wall time and the largest peak are compared.
// Goals: wall time at most 1.0x ffmpeg's, peak RSS at most 1.5x.
//
// Usage: RemuxPipelineBench [runs (default 3)] [source file (default: made next to the tool)]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "HalvexEngine/remux/produce/HLSSegmentProducer.h"
#include "HalvexEngine/remux/produce/SegmentCache.h"
#include "bench/support/BenchMedian.h"
#include "bench/support/RemuxBenchSource.h"
#include "tests/HalvexEngine/remux/produce/support/PipelineRun.h"

namespace fs = std::filesystem;

namespace {

struct Measured {
    int exitCode = -1;
    double wallSeconds = 0;
    long peakKiB = 0;
};

// Runs `child` in a forked process (which ends with its result) and measures that process alone.
Measured measure(const std::function<int()>& child) {
    std::fflush(nullptr);
    const auto started = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) _exit(child());
    Measured result;
    if (pid < 0) return result;
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) return result;
    result.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.peakKiB = usage.ru_maxrss;
    return result;
}

int execute(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    return 127;
}

struct Output {
    std::size_t segments = 0;
    std::uintmax_t bytes = 0;
};

Output outputOf(const fs::path& directory) {
    Output output;
    for (const auto& entry : fs::recursive_directory_iterator(directory)) {
        if (!entry.is_regular_file()) continue;
        const auto name = entry.path().filename().string();
        if (name.size() > 4 && name.substr(name.size() - 4) == ".m4s") ++output.segments;
        output.bytes += entry.file_size();
    }
    return output;
}

int runPipeline(const fs::path& source, const fs::path& directory) {
    auto opened = varnu::testing::openPipelineSource(source);
    auto cache = std::make_shared<halvex::SegmentCache>(100000, 100000, 0, directory);
    auto producer = halvex::HLSSegmentProducer::make(varnu::testing::producerInputs(opened, cache, 0));
    const auto reason = varnu::testing::runToEnd(*producer, *cache, 600);
    // The cache's files stay for the count; the parent removes the directory.
    return reason.kind == halvex::HLSSegmentProducer::PumpExitReason::Kind::eof ? 0 : 2;
}

int runFFmpeg(const fs::path& source, const fs::path& directory) {
    fs::create_directories(directory);
    return execute({"ffmpeg",
                    "-v",
                    "error",
                    "-y",
                    "-i",
                    source.string(),
                    "-map",
                    "0:v:0",
                    "-map",
                    "0:a:0",
                    "-c",
                    "copy",
                    "-f",
                    "hls",
                    "-hls_segment_type",
                    "fmp4",
                    "-hls_time",
                    "4",
                    "-hls_playlist_type",
                    "vod",
                    "-hls_fmp4_init_filename",
                    "init.mp4",
                    "-hls_segment_filename",
                    (directory / "seg%d.m4s").string(),
                    (directory / "index.m3u8").string()});
}

using varnu::bench::median;

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const fs::path toolDirectory = fs::read_symlink("/proc/self/exe").parent_path();
    const fs::path source = argc > 2 ? fs::path(argv[2]) : varnu::bench::remuxBenchSource(toolDirectory / "media");
    const fs::path work = toolDirectory / "work";

    std::vector<double> ours, theirs;
    long oursPeak = 0, theirsPeak = 0;
    Output oursOut, theirsOut;
    for (int run = 0; run < runs; ++run) {
        for (const bool pipeline : {true, false}) {
            const auto directory = work / (pipeline ? "pipeline" : "ffmpeg");
            fs::remove_all(directory);
            const auto result = measure(
                [&] { return pipeline ? runPipeline(source, directory) : runFFmpeg(source, directory); });
            if (result.exitCode != 0) {
                std::fprintf(stderr, "%s run failed (exit %d)\n", pipeline ? "pipeline" : "ffmpeg", result.exitCode);
                return 1;
            }
            (pipeline ? ours : theirs).push_back(result.wallSeconds);
            auto& peak = pipeline ? oursPeak : theirsPeak;
            peak = std::max(peak, result.peakKiB);
            (pipeline ? oursOut : theirsOut) = outputOf(directory);
            std::printf("run %d %-8s wall %.3f s  peak RSS %.1f MiB\n", run + 1, pipeline ? "pipeline" : "ffmpeg",
                        result.wallSeconds, result.peakKiB / 1024.0);
            fs::remove_all(directory);
        }
    }
    const double wallRatio = median(ours) / median(theirs);
    const double rssRatio = static_cast<double>(oursPeak) / static_cast<double>(theirsPeak);
    std::printf("\nsource %s (%.1f MiB)\n", source.c_str(), fs::file_size(source) / 1048576.0);
    std::printf("pipeline: %zu segments, %.1f MiB; ffmpeg: %zu segments, %.1f MiB\n", oursOut.segments,
                oursOut.bytes / 1048576.0, theirsOut.segments, theirsOut.bytes / 1048576.0);
    std::printf("median wall: pipeline %.3f s, ffmpeg %.3f s -> %.2fx (goal <= 1.0x: %s)\n", median(ours),
                median(theirs), wallRatio, wallRatio <= 1.0 ? "met" : "MISSED");
    std::printf("peak RSS: pipeline %.1f MiB, ffmpeg %.1f MiB -> %.2fx (goal <= 1.5x: %s)\n", oursPeak / 1024.0,
                theirsPeak / 1024.0, rssRatio, rssRatio <= 1.5 ? "met" : "MISSED");
    return 0;
}
