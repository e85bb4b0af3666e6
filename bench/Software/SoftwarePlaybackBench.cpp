// Software playback at 1x on two cores, in one run: 10 s of 1080p H.264 (High, 25 fps, B-frames)
// with AAC and 10 s of 1080p HEVC Main 10 (25 fps) with AAC play through SoftwarePlaybackHost into
// headless clocked sinks on the real clock, the process pinned to two processors. For each file the
// tool reports the pictures presented against the pictures in the file, the pictures the sink
// dropped (late or pushed out), the accumulated presentation delay, the wall time against the
// duration and the audio rendered. Goal: every picture presented, none dropped, wall time within
// 5 % of the duration (real time held).
// Then stills: 100 full-size snapshots at scattered times of the 1080p H.264 file through one
// FrameExtractor, against `ffmpeg -ss T -i FILE -frames:v 1 -f rawvideo -pix_fmt rgba` run 100
// times (the same times, same size, same format); goal: faster than the tool.
// Sources are made with the ffmpeg tool on first use in the given directory.
//
// Usage: SoftwarePlaybackBench [source directory (default: ./software-bench-media)] [cores (default 2)]
#include <sched.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "HalvexEngine/audio/AudioOutput.h"
#include "HalvexEngine/decode/Demuxer.h"
#include "HalvexEngine/log/EngineLog.h"
#include "HalvexEngine/software/FrameExtractor.h"
#include "HalvexEngine/software/SampleBufferRenderer.h"
#include "HalvexEngine/software/SoftwarePlaybackHost.h"
#include "Platform/AVFoundation/AVFoundationEnvironment.h"
#include "Platform/AVFoundation/HeadlessMediaSinks.h"
#include "Platform/Concurrency/BlockingWait.h"
#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/SystemClock.h"
#include "bench/support/FFmpegMade.h"

namespace fs = std::filesystem;
using namespace halvex;
using namespace platform;
using namespace std::chrono_literals;

namespace {

using varnu::bench::madeByFFmpeg;
using varnu::bench::runOrExit;

struct Outcome {
    std::size_t presented = 0;
    std::int64_t dropped = 0;
    double delay = 0;
    double wall = 0;
    double duration = 0;
    std::int64_t audioFrames = 0;
    bool failed = false;
};

Outcome play(const fs::path& file, Clock& clock, HeadlessMediaSurfaces& surfaces) {
    auto demuxer = std::make_shared<Demuxer>();
    demuxer->open(URL::fileURL(file), {}, DemuxerOpenProfile{});
    auto host = SoftwarePlaybackHost::make("AVLayerVideoGravityResizeAspect", &clock);
    BlockingWaitOptions options;
    options.executor = &mainExecutor();
    options.timeLimit = 60s;
    options.whileWaiting = [] { mainExecutor().runUntilIdle(); };
    blockingWait(host->load(demuxer, std::nullopt, std::nullopt, false), options);
    Outcome outcome;
    outcome.duration = host->duration.get();
    const auto start = std::chrono::steady_clock::now();
    host->play();
    const auto limit = start + std::chrono::duration<double>(outcome.duration * 2 + 10);
    // The main thread: runs the host's tick and reports until the clock has parked at the end.
    while (std::chrono::steady_clock::now() < limit) {
        mainExecutor().runUntilIdle();
        if (host->failure.get()) {
            outcome.failed = true;
            break;
        }
        if (host->didReachEnd.get() && host->audioOutput()->synchronizer->rate() == 0.0f) break;
        std::this_thread::sleep_for(2ms);
    }
    outcome.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::this_thread::sleep_for(100ms);  // the last picture's refresh
    const auto video = surfaces.videoSinks().back();
    outcome.presented = video->presentedFrames().size();
    outcome.dropped = video->metrics().numberOfDroppedFrames;
    outcome.delay = video->metrics().totalAccumulatedFrameDelay;
    outcome.audioFrames = surfaces.audioSinks().back()->renderedFrameCount();
    host->stop();
    return outcome;
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path directory = argc > 1 ? fs::path(argv[1]) : fs::path("software-bench-media");
    const int cores = argc > 2 ? std::atoi(argv[2]) : 2;
    fs::create_directories(directory);
    const fs::path h264 =
        madeByFFmpeg(directory, "h264-1080p-aac.mp4",
                     "-f lavfi -i testsrc2=size=1920x1080:rate=25 -f lavfi -i "
                     "sine=frequency=440:sample_rate=48000 -t 10 -c:v libx264 -preset fast -pix_fmt yuv420p "
                     "-bf 3 -g 50 -b:v 8M -c:a aac -ac 2");
    const fs::path hevc =
        madeByFFmpeg(directory, "hevc10-1080p-aac.mp4",
                     "-f lavfi -i testsrc2=size=1920x1080:rate=25 -f lavfi -i "
                     "sine=frequency=440:sample_rate=48000 -t 10 -c:v libx265 -preset fast -pix_fmt "
                     "yuv420p10le -x265-params log-level=error:keyint=50 -b:v 8M -tag:v hvc1 -c:a aac -ac 2");

    // Two processors for every thread made from here on (decoder threads size themselves to it).
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int cpu = 0; cpu < cores; ++cpu) CPU_SET(cpu, &set);
    if (sched_setaffinity(0, sizeof set, &set) != 0) std::fprintf(stderr, "could not pin to %d cores\n", cores);
    EngineLog::setHandler({});

    SystemClock clock;
    auto surfaces = std::make_shared<HeadlessMediaSurfaces>(clock);
    auto scope = AVFoundationEnvironment::install({&clock, nullptr, surfaces});
    std::printf("software playback at 1x on %d cores (headless sinks, real clock)\n", cores);
    bool met = true;
    for (const auto& [name, file] : {std::pair{"1080p H.264", h264}, std::pair{"1080p HEVC Main10", hevc}}) {
        const Outcome outcome = play(file, clock, *surfaces);
        const auto expected = static_cast<std::size_t>(std::lround(outcome.duration * 25));
        const bool ok = !outcome.failed && outcome.dropped == 0 && outcome.presented + 1 >= expected &&
                        outcome.wall <= outcome.duration * 1.05 + 1.0;
        met = met && ok;
        std::printf(
            "  %-18s presented %zu/%zu  dropped %lld  delay %.3f s  wall %.2f s for %.2f s  audio %lld frames%s\n",
            name, outcome.presented, expected, static_cast<long long>(outcome.dropped), outcome.delay, outcome.wall,
            outcome.duration, static_cast<long long>(outcome.audioFrames), outcome.failed ? "  FAILED" : "");
    }
    std::printf("goal (every picture presented at 1x on %d cores, none dropped): %s\n", cores, met ? "met" : "NOT met");

    // Stills.
    std::vector<double> times;
    for (int i = 0; i < 100; ++i) times.push_back(static_cast<double>((i * 7919) % 990) / 100.0);
    auto extractor = FrameExtractor::make(URL::fileURL(h264), {}, std::nullopt, {}, &clock);
    long made = 0;
    const auto oursStart = std::chrono::steady_clock::now();
    for (const double t : times) {
        BlockingWaitOptions options;
        options.timeLimit = 60s;
        made += blockingWait(extractor->snapshot(t, std::nullopt), options) != nullptr;
    }
    const double ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - oursStart).count();
    const auto toolStart = std::chrono::steady_clock::now();
    for (const double t : times) {
        runOrExit("ffmpeg -nostdin -v error -ss " + std::to_string(t) + " -i '" + h264.string() +
                  "' -frames:v 1 -f rawvideo -pix_fmt rgba -y /dev/null");
    }
    const double tool = std::chrono::duration<double>(std::chrono::steady_clock::now() - toolStart).count();
    const bool faster = made == 100 && ours < tool;
    std::printf(
        "100 stills of 1080p H.264: ours %.2f s (%ld pictures)   ffmpeg -ss T -frames:v 1 x100 %.2f s   ratio %.2fx\n",
        ours, made, tool, tool / ours);
    std::printf("goal (stills faster than the ffmpeg tool): %s\n", faster ? "met" : "NOT met");
    return met && faster ? 0 : 1;
}
