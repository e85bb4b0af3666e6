// The engine's load and seek against the ffmpeg tool on the same file and origin, in one run.
//
// Sources, made with ffmpeg on the first run: 60 s of 1280x720 H.264 + AAC in MP4, and 60 s of
// 1280x720 HEVC Main10 + AAC in Matroska; each read from its file path and from a loopback HTTP
// origin that honours ranges. Per source and origin, alternating rounds of:
//   engine load  - HalvexEngine::load() (autoplay, headless player) to the first frame presented
//                  (`hasFirstFrameReadyForDisplay`); the engine is made before the clock starts.
//   engine seek  - seek() to 30 s, once the first frame is up, to its `landed` seek event (the
//                  player's rendered time reached the target: the first frame after the seek).
//   ffmpeg load  - `ffmpeg -i SRC -frames:v 1 -f null -`: to its exit once its first frame is
//                  decoded.
//   ffmpeg seek  - `ffmpeg -ss 30 -i SRC -frames:v 1 -f null -`: its first frame at the target.
// ffmpeg's time without its process start runs from the first byte it writes to standard error
// (its banner, written once the process is loaded, its libraries linked and set up, before it
// reads its options) to its exit; the engine's figure is compared with the median of those. The
// ratio of the whole ffmpeg runs is printed beside it. Goal: at most 1.2x without the process start.
//
// A remote origin, met by the engine and ffmpeg alike: HALVEX_LOAD_ORIGIN_DELAY_MS=N holds every
// answer of the HTTP origin N ms before its head (a round trip), HALVEX_LOAD_ORIGIN_MBITS=N sends
// each answer's body at N megabits a second; neither by default.
//
// HALVEX_LOAD_TRACE=1 writes every engine log line (debug lines too) to standard error with the
// milliseconds since the round's load or seek began and the thread that wrote it.
//
// Usage: HalvexLoadBench [rounds (default 5)]
#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "HalvexEngine/HalvexEngine.h"
#include "HalvexEngine/log/SystemLogger.h"
#include "Platform/Concurrency/Blocking.h"
#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/Sleep.h"
#include "Platform/Concurrency/SystemClock.h"
#include "Platform/Concurrency/TaskHandle.h"
#include "Platform/Foundation/URL.h"
#include "bench/support/BenchMedian.h"
#include "tests/support/http/LoopbackHTTPServer.h"
#include "tests/support/media/MediaFixtures.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using varnu::testing::LoopbackContent;
using varnu::testing::LoopbackHTTPServer;
using varnu::testing::LoopbackRequest;
using varnu::testing::LoopbackResponse;

constexpr double kLoadBenchSeekTarget = 30.0;

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// HALVEX_LOAD_TRACE=1 (see the top): for finding what stands on the way to the first frame.
std::atomic<Clock::rep> traceOrigin{0};

void markTraceOrigin(const char* what) {
    traceOrigin = Clock::now().time_since_epoch().count();
    std::fprintf(stderr, "---- %s\n", what);
}

class TraceSink final : public halvex::SystemLogSink {
public:
    bool isEnabled(std::string_view, std::string_view, halvex::SystemLogType) override { return true; }
    void write(std::string_view, std::string_view category, halvex::SystemLogType, std::string_view text) override {
        const double ms = std::chrono::duration<double, std::milli>(Clock::now().time_since_epoch() -
                                                                    Clock::duration(traceOrigin.load()))
                              .count();
        char thread[32] = {};
        pthread_getname_np(pthread_self(), thread, sizeof thread);
        std::lock_guard<std::mutex> guard(lock_);
        std::fprintf(stderr, "%8.2f %-16s [%.*s] %.*s\n", ms, thread, static_cast<int>(category.size()),
                     category.data(), static_cast<int>(text.size()), text.data());
    }

private:
    std::mutex lock_;
};

bool tracing() {
    const char* flag = std::getenv("HALVEX_LOAD_TRACE");
    return flag && std::string_view(flag) == "1";
}

struct EngineRound {
    std::optional<double> loadMs;
    std::optional<double> seekMs;
    std::string failure;
};

// One load and one seek on a fresh engine, on the main executor. Timestamps are taken in the sinks
// of the published values; the driver only polls for them.
platform::Task<EngineRound> engineRound(std::string source) {
    EngineRound round;
    auto engine = halvex::HalvexEngine::make();
    struct Marks {
        std::optional<Clock::time_point> firstFrame;
        std::optional<Clock::time_point> seekAsked;
        std::optional<Clock::time_point> seekLanded;
        bool failed = false;
        bool seekFailed = false;
    };
    auto marks = std::make_shared<Marks>();
    std::vector<platform::AnyCancellable> observers;
    observers.push_back(engine->hasFirstFrameReadyForDisplay.sink([marks](bool ready) {
        if (ready && !marks->firstFrame) {
            marks->firstFrame = Clock::now();
            if (tracing()) std::fprintf(stderr, "---- first frame presented\n");
        }
    }));
    // The seek engine moves the clock to the target at once; the programmatic ticket lands only once
    // the player's rendered time reached the target, which is the first frame after the seek.
    observers.push_back(engine->seekEvents().sink([marks](const halvex::SeekEvent& event) {
        if (!marks->seekAsked || marks->seekLanded) return;
        if (event.origin != halvex::SeekEvent::Origin::programmatic) return;
        if (event.outcome.kind() == halvex::SeekEvent::Outcome::Kind::landed) {
            marks->seekLanded = Clock::now();
            if (tracing()) std::fprintf(stderr, "---- seek landed\n");
        } else if (event.isTerminal()) {
            marks->seekFailed = true;
        }
    }));
    observers.push_back(engine->state.sink([marks](const halvex::PlaybackState& state) {
        if (state.kind() == halvex::PlaybackState::Kind::error) marks->failed = true;
    }));

    const auto url = platform::URL::parse(source);
    halvex::LoadOptions options;
    options.autoplay = true;
    if (tracing()) markTraceOrigin("load");
    const auto start = Clock::now();
    auto load = platform::spawn(platform::mainExecutor(), engine->load(halvex::MediaSource::url(*url), std::nullopt,
                                                                       options, std::nullopt, std::nullopt));
    // Waits (polling the marks every 2 ms) for a condition, at most `limit`.
    auto waitFor = [&marks](auto condition, std::chrono::seconds limit) -> platform::Task<bool> {
        const auto deadline = Clock::now() + limit;
        while (!condition() && !marks->failed && Clock::now() < deadline) {
            co_await platform::sleepFor(platform::systemClock(), 2ms);
        }
        co_return condition();
    };
    const bool presented = co_await waitFor([&marks] { return marks->firstFrame.has_value(); }, 60s);
    if (!presented) {
        round.failure = marks->failed ? "the load failed" : "no first frame in 60 s";
    } else {
        round.loadMs = std::chrono::duration<double, std::milli>(*marks->firstFrame - start).count();
        if (tracing()) markTraceOrigin("seek");
        marks->seekAsked = Clock::now();
        auto seek = platform::spawn(platform::mainExecutor(), engine->seek(kLoadBenchSeekTarget));
        const bool landed = co_await waitFor([&marks] { return marks->seekLanded.has_value() || marks->seekFailed; },
                                             60s) &&
                            marks->seekLanded.has_value();
        if (landed) {
            round.seekMs = std::chrono::duration<double, std::milli>(*marks->seekLanded - *marks->seekAsked).count();
        } else {
            round.failure = marks->seekFailed ? "the seek did not land" : "the seek did not land in 60 s";
        }
        seek.cancel();
    }
    load.cancel();
    observers.clear();
    engine->stop();
    co_await platform::sleepFor(platform::systemClock(), 200ms);  // let the stop wind down
    co_return round;
}

struct FFmpegRun {
    double wholeMs = 0;  // process start to exit
    double workMs = 0;   // its banner (written once its libraries are loaded and set up) to exit
};

// Runs ffmpeg to its first frame: standard output to /dev/null, standard error read as it comes,
// the time of its first byte taken.
std::optional<FFmpegRun> ffmpegFirstFrame(const std::string& source, std::optional<double> seek) {
    std::vector<std::string> arguments{"ffmpeg", "-nostdin", "-nostats", "-loglevel", "info"};
    if (seek) {
        arguments.push_back("-ss");
        arguments.push_back(std::to_string(*seek));
    }
    for (const char* arg : {"-i", source.c_str(), "-frames:v", "1", "-an", "-f", "null", "-"}) {
        arguments.emplace_back(arg);
    }
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    int errors[2];
    if (::pipe2(errors, O_CLOEXEC) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, errors[1], STDERR_FILENO);
    const auto start = Clock::now();
    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, "ffmpeg", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(errors[1]);
    if (spawned != 0) {
        ::close(errors[0]);
        return std::nullopt;
    }
    std::optional<Clock::time_point> banner;
    char buffer[4096];
    for (;;) {
        const auto n = ::read(errors[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (!banner) banner = Clock::now();
    }
    ::close(errors[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    const auto end = Clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !banner) return std::nullopt;
    return FFmpegRun{std::chrono::duration<double, std::milli>(end - start).count(),
                     std::chrono::duration<double, std::milli>(end - *banner).count()};
}

struct Row {
    std::string name;
    std::vector<double> engine;
    std::vector<double> ffmpeg;     // whole runs
    std::vector<double> ffmpegNet;  // from its banner on
};

constexpr double kLoadBenchGoal = 1.2;

void printRow(const Row& row) {
    const double engine = varnu::bench::median(row.engine);
    const double ffmpeg = varnu::bench::median(row.ffmpeg);
    const double net = varnu::bench::median(row.ffmpegNet);
    const double ratio = net > 0 ? engine / net : 0;
    std::printf(
        "%-30s engine %7.1f ms (n=%zu)   ffmpeg %7.1f ms, %7.1f ms without its start (n=%zu)   ratio %5.2fx "
        "(%4.2fx of the whole run) %s\n",
        row.name.c_str(), engine, row.engine.size(), ffmpeg, net, row.ffmpegNet.size(), ratio,
        ffmpeg > 0 ? engine / ffmpeg : 0, ratio <= kLoadBenchGoal ? "ok" : "OVER 1.2x");
}

struct Case {
    std::string name;
    std::string source;
};

// A file's bytes handed out at a bounded rate: each piece a connection copies waits for its share
// of time, so that every connection's body goes at that rate.
class PacedContent final : public LoopbackContent {
public:
    PacedContent(std::shared_ptr<const LoopbackContent> bytes, double bytesPerSecond)
        : bytes_(std::move(bytes)), bytesPerSecond_(bytesPerSecond) {}
    std::uint64_t size() const override { return bytes_->size(); }
    void copy(std::uint64_t offset, char* into, std::size_t count) const override {
        std::this_thread::sleep_for(std::chrono::duration<double>(static_cast<double>(count) / bytesPerSecond_));
        bytes_->copy(offset, into, count);
    }

private:
    std::shared_ptr<const LoopbackContent> bytes_;
    double bytesPerSecond_;
};

platform::Task<int> runAll(std::vector<Case> cases, int rounds) {
    int failures = 0;
    std::vector<double> startOnly;
    for (const auto& c : cases) {
        Row load{c.name + " load", {}, {}, {}};
        Row seek{c.name + " seek " + std::to_string(static_cast<int>(kLoadBenchSeekTarget)) + "s", {}, {}, {}};
        for (int round = 0; round < rounds; ++round) {
            const EngineRound engine = co_await engineRound(c.source);
            if (engine.loadMs) load.engine.push_back(*engine.loadMs);
            if (engine.seekMs) seek.engine.push_back(*engine.seekMs);
            if (!engine.failure.empty()) {
                ++failures;
                std::fprintf(stderr, "%s round %d: %s\n", c.name.c_str(), round, engine.failure.c_str());
            }
            // The peer runs off the main executor: the engine's winding-down work keeps running.
            const std::string source = c.source;
            const auto firstFrame = co_await platform::blocking([&source] { return ffmpegFirstFrame(source, {}); });
            const auto seeked = co_await platform::blocking(
                [&source] { return ffmpegFirstFrame(source, kLoadBenchSeekTarget); });
            if (firstFrame) {
                load.ffmpeg.push_back(firstFrame->wholeMs);
                load.ffmpegNet.push_back(firstFrame->workMs);
                startOnly.push_back(firstFrame->wholeMs - firstFrame->workMs);
            }
            if (seeked) {
                seek.ffmpeg.push_back(seeked->wholeMs);
                seek.ffmpegNet.push_back(seeked->workMs);
                startOnly.push_back(seeked->wholeMs - seeked->workMs);
            }
        }
        printRow(load);
        printRow(seek);
        std::fflush(stdout);
    }
    std::printf("%-30s ffmpeg %7.1f ms (n=%zu)   (from the process start to its banner, taken off its figures)\n",
                "ffmpeg process start", varnu::bench::median(startOnly), startOnly.size());
    co_return failures;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    if (tracing()) halvex::SystemLogger::setSink(std::make_shared<TraceSink>());
    const auto h264 = varnu::testing::MediaFixtures::make(
        "bench-load-h264-aac-60s.mp4", {"-f",        "lavfi",     "-i",       "testsrc2=size=1280x720:rate=25",
                                        "-f",        "lavfi",     "-i",       "sine=frequency=440:sample_rate=48000",
                                        "-t",        "60",        "-map",     "0:v",
                                        "-map",      "1:a",       "-c:v",     "libx264",
                                        "-preset",   "veryfast",  "-g",       "50",
                                        "-b:v",      "3000k",     "-pix_fmt", "yuv420p",
                                        "-c:a",      "aac",       "-ac",      "2",
                                        "-movflags", "+faststart"});
    const auto hevc = varnu::testing::MediaFixtures::make("bench-load-hevc-main10-60s.mkv",
                                                          {"-f",           "lavfi",
                                                           "-i",           "testsrc2=size=1280x720:rate=25",
                                                           "-f",           "lavfi",
                                                           "-i",           "sine=frequency=330:sample_rate=48000",
                                                           "-t",           "60",
                                                           "-map",         "0:v",
                                                           "-map",         "1:a",
                                                           "-c:v",         "libx265",
                                                           "-preset",      "ultrafast",
                                                           "-pix_fmt",     "yuv420p10le",
                                                           "-x265-params", "keyint=50:log-level=error",
                                                           "-b:v",         "3000k",
                                                           "-c:a",         "aac",
                                                           "-ac",          "2"});

    LoopbackHTTPServer origin;
    varnu::testing::LoopbackRangeOptions answers;
    if (const char* delay = std::getenv("HALVEX_LOAD_ORIGIN_DELAY_MS"))
        answers.delayBeforeHead = std::chrono::milliseconds(std::max(0, std::atoi(delay)));
    const char* rate = std::getenv("HALVEX_LOAD_ORIGIN_MBITS");
    const double megabits = rate ? std::max(0.0, std::atof(rate)) : 0.0;
    if (megabits > 0) answers.pieceSize = 64 * 1024;
    for (const auto& [path, file] :
         {std::pair{std::string("/h264.mp4"), h264}, std::pair{std::string("/hevc.mkv"), hevc}}) {
        std::shared_ptr<const LoopbackContent> content = LoopbackContent::file(file.string());
        if (megabits > 0) content = std::make_shared<PacedContent>(content, megabits * 1e6 / 8);
        origin.route(path, [content, answers](const LoopbackRequest& request) {
            return LoopbackResponse::rangedContent(request, content, answers);
        });
    }
    if (answers.delayBeforeHead.count() > 0 || megabits > 0)
        std::printf("the HTTP origin answers %lld ms after each request, its bodies at %.0f Mbit/s (0: unpaced)\n",
                    static_cast<long long>(answers.delayBeforeHead.count()), megabits);
    std::vector<Case> cases{
        {"H.264/AAC MP4 file", platform::URL::fileURL(h264).absoluteString()},
        {"H.264/AAC MP4 http", origin.url("/h264.mp4")},
        {"HEVC Main10 MKV file", platform::URL::fileURL(hevc).absoluteString()},
        {"HEVC Main10 MKV http", origin.url("/hevc.mkv")},
    };
    std::printf(
        "HalvexLoadBench: %d rounds per row; seek target %.0f s; medians; goal: at most %.1fx of ffmpeg without its "
        "process start\n",
        rounds, kLoadBenchSeekTarget, kLoadBenchGoal);

    int failures = 0;
    platform::mainExecutor().enqueue([&] {
        platform::spawn(platform::mainExecutor(), [&]() -> platform::Task<void> {
            failures = co_await runAll(cases, rounds);
            platform::mainExecutor().stop();
        });
    });
    platform::mainExecutor().run();
    platform::mainExecutor().runUntilIdle();
    origin.stop();
    return failures == 0 ? 0 : 1;
}
