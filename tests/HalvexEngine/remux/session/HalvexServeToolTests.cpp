// The halvex-serve tool as a person uses it: it prints the playlist line, an HLS client reads the
// stream from it (with the source's text subtitles as WebVTT renditions), SIGTERM ends it cleanly,
// also while it still waits on a silent origin; a source it cannot serve ends it at once, non-zero,
// with the error text.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Concurrency/SystemClock.h"
#include "tests/HalvexEngine/ingest/HLSTestOrigin.h"
#include "tests/support/core/Eventually.h"
#include "tests/support/core/Process.h"
#include "tests/support/core/TestEnvironment.h"
#include "tests/support/disc/HLSFixtures.h"
#include "tests/support/hls/LiveHLSFixtures.h"
#include "tests/support/hls/LiveHLSOrigin.h"
#include "tests/support/http/LoopbackHTTPServer.h"
#include "tests/support/media/FFmpegArguments.h"
#include "tests/support/media/MediaFixtures.h"
#include "tests/support/media/RemuxSources.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
namespace ff = varnu::testing::ffmpeg_fixture;

// The tool running on a source: its process, its standard output as a stream, its standard error in
// a file.
struct RunningTool {
    pid_t pid = 0;
    FILE* out = nullptr;
    std::filesystem::path errors;

    // The URL of its "playlist: " line; empty when the line is not that.
    std::string playlistURL() {
        char line[512] = {};
        if (!std::fgets(line, sizeof line, out)) return "";
        const std::string text(line);
        if (text.rfind("playlist: http://127.0.0.1:", 0) != 0) return "";
        return text.substr(10, text.find_last_not_of("\r\n") - 9);
    }
    std::string errorText() const { return varnu::testing::readTextFile(errors); }
    // Waits for the process's end (at most `limit`): its wait status, or nothing while it still runs.
    std::optional<int> waitForExit(std::chrono::milliseconds limit) {
        int status = 0;
        const bool ended = varnu::testing::eventually([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, limit);
        if (!ended) return std::nullopt;
        return status;
    }
    // Sends SIGTERM and waits (at most 30 s) for the process to end with 0; a process still running
    // then is killed.
    ::testing::AssertionResult endsCleanlyOnSIGTERM() {
        ::kill(pid, SIGTERM);
        const auto status = waitForExit(std::chrono::seconds(30));
        if (!status) {
            ::kill(pid, SIGKILL);
            return ::testing::AssertionFailure() << "still running 30 s after SIGTERM: " << errorText();
        }
        if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
            return ::testing::AssertionFailure() << "ended with wait status " << *status << ": " << errorText();
        }
        return ::testing::AssertionSuccess();
    }
    ~RunningTool() {
        if (out) std::fclose(out);
    }
};

// An HLS client of the tool: the ffmpeg tool copying the stream at `url` (its first `seconds`, or
// all of it) into `played`; its exit code.
int copyAsClient(const std::string& url, const std::filesystem::path& played, int seconds = 0) {
    std::vector<std::string> command{"ffmpeg", "-nostdin", "-v", "error", "-protocol_whitelist", "http,tcp", "-i", url};
    if (seconds > 0) command.insert(command.end(), {"-t", std::to_string(seconds)});
    command.insert(command.end(), {"-c", "copy", "-y", played.string()});
    return varnu::testing::runProcess(command).exitCode;
}

// What ffprobe shows of the `entries` ("stream=codec_type") of `file`, a line each.
std::string probed(const std::filesystem::path& file, const std::string& entries) {
    return varnu::testing::runProcess(
               {"ffprobe", "-v", "error", "-show_entries", entries, "-of", "csv=p=0", file.string()})
        .output;
}

std::unique_ptr<RunningTool> runTool(const std::string& source, const std::filesystem::path& errors) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return nullptr;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::string tool = HALVEX_SERVE_PATH;
    char* argv[] = {tool.data(), const_cast<char*>(source.c_str()), nullptr};
    auto running = std::make_unique<RunningTool>();
    running->errors = errors;
    const int spawned = posix_spawn(&running->pid, tool.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (spawned != 0) {
        ::close(pipeFds[0]);
        return nullptr;
    }
    running->out = ::fdopen(pipeFds[0], "r");
    return running;
}

TEST(HalvexServeTool, PrintsThePlaylistServesItAndStopsOnSIGTERM) {
    const std::string source = varnu::testing::h264GOPSource(12, 25, "mp4").string();
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    std::string tool = HALVEX_SERVE_PATH;
    char* argv[] = {tool.data(), const_cast<char*>(source.c_str()), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    FILE* out = ::fdopen(pipeFds[0], "r");
    char line[512] = {};
    ASSERT_NE(std::fgets(line, sizeof line, out), nullptr);
    std::string text(line);
    ASSERT_EQ(text.rfind("playlist: http://127.0.0.1:", 0), 0u) << text;
    const std::string url = text.substr(10, text.find_last_not_of("\r\n") - 9);

    varnu::testing::ScratchDirectory scratch("halvex-serve");
    const auto played = scratch.path() / "played.mp4";
    EXPECT_EQ(copyAsClient(url, played), 0);
    EXPECT_TRUE(std::filesystem::exists(played));

    ::kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::fclose(out);
}

TEST(HalvexServeTool, ASourceItCannotServeEndsItNonZeroWithTheError) {
    varnu::testing::ScratchDirectory scratch("halvex-serve-bad");
    const auto missing = scratch.path() / "missing.mp4";
    const auto log = scratch.path() / "out.log";
    varnu::testing::ProcessOptions options;
    options.outputLog = log;
    const auto result = varnu::testing::runProcess({HALVEX_SERVE_PATH, missing.string()}, options);
    EXPECT_EQ(result.exitCode, 1);
    const std::string text = varnu::testing::readTextFile(log);
    EXPECT_NE(text.find("halvex-serve: HLSVideoEngine: open failed ("), std::string::npos) << text;
}

TEST(HalvexServeTool, AnUnsupportedSchemeIsNamed) {
    varnu::testing::ScratchDirectory scratch("halvex-serve-scheme");
    varnu::testing::ProcessOptions options;
    options.outputLog = scratch.path() / "out.log";
    const auto result = varnu::testing::runProcess({HALVEX_SERVE_PATH, "ftp://127.0.0.1:1/film.mkv"}, options);
    EXPECT_EQ(result.exitCode, 1);
    const std::string text = varnu::testing::readTextFile(*options.outputLog);
    EXPECT_EQ(text, "halvex-serve: the URL scheme \"ftp\" is not supported (a file path or an http(s) URL)\n");
}

TEST(HalvexServeTool, TheSourcesTextSubtitlesAreListedAsWebVTTRenditions) {
    varnu::testing::ScratchDirectory scratch("halvex-serve-subtitles");
    auto tool = runTool(varnu::testing::MediaFixtures::matroskaMultiTrack().string(), scratch.path() / "err.log");
    ASSERT_TRUE(tool);
    const std::string url = tool->playlistURL();
    ASSERT_FALSE(url.empty()) << tool->errorText();
    const auto master = varnu::testing::runProcess({"curl", "-s", "-f", "--max-time", "30", url});
    EXPECT_EQ(master.exitCode, 0);
    EXPECT_NE(master.output.find("#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"subs\""), std::string::npos) << master.output;
    EXPECT_NE(master.output.find("SUBTITLES=\"subs\""), std::string::npos) << master.output;
    EXPECT_TRUE(tool->endsCleanlyOnSIGTERM());
}

// Serves `file` as an origin whose last 64 KiB never come: every answer declares the whole size
// (Content-Range) and stops where the bytes end, then hangs up or (`hold`) keeps the connection open
// without a byte more. An answer for a range that starts where the bytes end comes `lateAtTheEnd`
// late.
void serveShort(varnu::testing::LoopbackHTTPServer& origin, const std::filesystem::path& file, bool hold,
                const std::shared_ptr<varnu::testing::LoopbackGate>& gate,
                std::chrono::milliseconds lateAtTheEnd = std::chrono::milliseconds(0)) {
    auto content = varnu::testing::LoopbackContent::file(file.string());
    const std::uint64_t realEnd = content->size() - 65536;
    origin.route("/film", [content, realEnd, hold, gate, lateAtTheEnd](const varnu::testing::LoopbackRequest& request) {
        const std::string range = request.header("Range").value_or("bytes=0-");
        std::uint64_t from = 0;
        if (range.rfind("bytes=-", 0) == 0) {
            from = content->size() - std::min<std::uint64_t>(std::stoull(range.substr(7)), content->size());
        } else if (range.rfind("bytes=", 0) == 0) {
            from = std::stoull(range.substr(6));
        }
        varnu::testing::LoopbackRangeOptions options;
        const std::uint64_t available = from < realEnd ? realEnd - from : 0;
        if (from >= realEnd) options.delayBeforeHead = lateAtTheEnd;
        if (hold) {
            options.stallAfterBodyBytes = available;
            options.stallGate = gate;
            options.stallLimit = 600s;
        } else {
            options.hangUpAfterBodyBytes = available;
        }
        return varnu::testing::LoopbackResponse::rangedContent(request, content, options);
    });
}

TEST(HalvexServeTool, AnOriginShorterThanItsLengthEndsTheToolWithTheDefect) {
    varnu::testing::ScratchDirectory scratch("halvex-serve-short");
    // Matroska: the open reads the end (its index), which is missing.
    const auto matroska = varnu::testing::h264GOPSource(30, 50, "mkv", 640, 360);
    // Hanging up at the end. (An origin that holds its connection open there is a silent one, not a
    // short one: the byte source waits it out through its reconnects, minutes on its clock; see
    // AVIOReaderBrokenOriginTest.AnOriginSilentForMinutesPlaysOnWhenItSendsAgainAndFailsAsSilentWhenItNeverDoes.)
    {
        auto gate = std::make_shared<varnu::testing::LoopbackGate>();
        varnu::testing::LoopbackHTTPServer origin;
        serveShort(origin, matroska, false, gate);
        const auto started = std::chrono::steady_clock::now();
        auto tool = runTool(origin.url("/film"), scratch.path() / "err.log");
        ASSERT_TRUE(tool);
        const auto status = tool->waitForExit(30s);
        if (!status) ::kill(tool->pid, SIGKILL);
        ASSERT_TRUE(status) << tool->errorText();
        // The connection that stopped at the end, then one look there.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1);
        EXPECT_NE(tool->errorText().find("halvex-serve: HLSVideoEngine: open failed (the origin sends nothing from "
                                         "byte "),
                  std::string::npos)
            << tool->errorText();
        gate->open();
        origin.stop();
    }
}

TEST(HalvexServeTool, ASegmentBeyondAShortOriginsEndIsNeverAnEmptySuccess) {
    varnu::testing::ScratchDirectory scratch("halvex-serve-short-mp4");
    // MP4 with its index first: the open never reads the end; the pump meets the missing bytes.
    const auto mp4 = varnu::testing::MediaFixtures::make(
        "halvex-serve-faststart-30s.mp4",
        {"-f",        "lavfi",     "-i",      "testsrc2=size=640x360:rate=25:duration=30",
         "-f",        "lavfi",     "-i",      "sine=frequency=440:sample_rate=48000:duration=30",
         "-map",      "0:v",       "-map",    "1:a",
         "-c:v",      "libx264",   "-preset", "veryfast",
         "-pix_fmt",  "yuv420p",   "-g",      "50",
         "-c:a",      "aac",       "-ac",     "2",
         "-movflags", "+faststart"});
    auto gate = std::make_shared<varnu::testing::LoopbackGate>();
    varnu::testing::LoopbackHTTPServer origin;
    // The look at the end is answered 10 s late, so the session is still serving while the segments
    // are asked for: one look is all the byte source needs to find the origin short.
    serveShort(origin, mp4, false, gate, 10s);
    auto tool = runTool(origin.url("/film"), scratch.path() / "err.log");
    ASSERT_TRUE(tool);
    const std::string url = tool->playlistURL();
    ASSERT_FALSE(url.empty()) << tool->errorText();
    const std::string base = url.substr(0, url.rfind('/') + 1);
    const auto playlist = varnu::testing::runProcess({"curl", "-s", "-f", "--max-time", "30", base + "media.m3u8"});
    ASSERT_EQ(playlist.exitCode, 0);
    for (int n = 0; playlist.output.find("seg" + std::to_string(n) + ".mp4") != std::string::npos; ++n) {
        SCOPED_TRACE(n);
        const auto answer = varnu::testing::runProcess({"curl", "-s", "-o", "/dev/null", "--max-time", "60", "-w",
                                                        "%{http_code} %{size_download}",
                                                        base + "seg" + std::to_string(n) + ".mp4"});
        // Either the segment, or an answer that is no success: never 200 with an empty body.
        EXPECT_FALSE(answer.exitCode == 0 && answer.output == "200 0") << answer.output;
        if (answer.output.rfind("200 ", 0) != 0 || answer.exitCode != 0) break;
    }
    const auto status = tool->waitForExit(60s);
    if (!status) ::kill(tool->pid, SIGKILL);
    ASSERT_TRUE(status) << "the session did not report the short origin";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1);
    EXPECT_NE(tool->errorText().find("halvex-serve: Source read failed: the origin sends nothing from byte "),
              std::string::npos)
        << tool->errorText();
    gate->open();
    origin.stop();
}

TEST(HalvexServeTool, ASignalWhileTheOriginIsSilentEndsTheStartAtOnce) {
    varnu::testing::ScratchDirectory scratch("halvex-serve-silent");
    auto gate = std::make_shared<varnu::testing::LoopbackGate>();
    varnu::testing::LoopbackHTTPServer origin;
    origin.setFallback([gate](const varnu::testing::LoopbackRequest&) {
        gate->waitOpen(120s);  // an origin that takes the request and says nothing
        return varnu::testing::LoopbackResponse::text(503, "");
    });
    for (int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        origin.clearLog();
        // A path of its own: the tool before opens two connections, and its second request can reach
        // the log after it was cleared, before this tool has even blocked its signals.
        const std::string path = "/film-" + std::to_string(signal) + ".mkv";
        auto tool = runTool(origin.url(path), scratch.path() / "err.log");
        ASSERT_TRUE(tool);
        ASSERT_TRUE(varnu::testing::eventually([&] { return !origin.requestsFor(path).empty(); }, 30s));
        const auto signalled = std::chrono::steady_clock::now();
        ::kill(tool->pid, signal);
        const auto status = tool->waitForExit(10s);
        if (!status) ::kill(tool->pid, SIGKILL);
        ASSERT_TRUE(status) << "still starting 10 s after the signal";
        EXPECT_LT(std::chrono::steady_clock::now() - signalled, 5s);
        EXPECT_TRUE(WIFEXITED(*status));
        EXPECT_EQ(WEXITSTATUS(*status), 128 + signal);
        EXPECT_NE(tool->errorText().find(signal == SIGINT ? "halvex-serve: interrupted while starting"
                                                          : "halvex-serve: terminated while starting"),
                  std::string::npos)
            << tool->errorText();
    }
    gate->open();
    origin.stop();
}

}  // namespace

namespace {

// A process in the background (the live encoder), ended by SIGTERM when the test is done.
struct BackgroundProcess {
    pid_t pid = 0;
    explicit BackgroundProcess(std::vector<std::string> args, const std::filesystem::path& directory,
                               const std::filesystem::path& log) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = 0;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~BackgroundProcess() {
        if (pid <= 0) return;
        ::kill(pid, SIGTERM);
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
};

// The ffmpeg tool writing the test pattern and the tone in real time as live HLS into `directory`
// (its log there too): H.264 with a keyframe every second and AAC, in a sliding window of six
// one-second segments (older ones deleted); `maps` choose the streams, `outputs` end the command.
BackgroundProcess liveEncoder(const std::filesystem::path& directory, const ff::Arguments& maps,
                              const ff::Arguments& outputs) {
    return BackgroundProcess(ff::joined(ff::Arguments{"ffmpeg", "-nostdin", "-v", "error", "-re"},
                                        ff::patternAndTone("testsrc2", "320x240"), maps,
                                        ff::h264KeyframeEvery25Frames(), ff::aac("64k"), ff::hlsSegments(1, 6),
                                        ff::Arguments{"-hls_flags", "delete_segments"}, outputs),
                             directory, directory / "encoder.log");
}

}  // namespace

namespace {

// A live origin whose window moves on by itself, four segments a second: the ffmpeg-made one-second
// segments of the live fixtures, released on the system clock into a sliding window of 24 (older
// ones leave the list), never ended. The tool reads it as any live playlist: a refresh finds the
// segments released since the last one. (Faster than real time, so neither the tool's start nor its
// client waits on an encoder; a refresh may come six seconds late before the window slides past.)
varnu::testing::LiveHLSOrigin::Options movingLiveWindow() {
    varnu::testing::LiveHLSOrigin::Options options;
    options.windowSize = 24;
    options.initiallyReleased = 4;
    options.targetDuration = 1;
    options.clock = &platform::systemClock();
    options.releaseInterval = std::chrono::milliseconds(250);
    return options;
}

}  // namespace

// An endless live HLS stream in a sliding window, served from loopback: the tool ingests it (no
// EXT-X-ENDLIST, so live) and an HLS client reads video and audio from the tool's playlist.
TEST(HalvexServeTool, ServesAnEndlessLiveHLSStreamItIngests) {
    varnu::testing::LiveHLSOrigin origin({{"main", varnu::testing::liveMuxedSegments()}}, movingLiveWindow());
    EXPECT_EQ(origin.playlistText("main").find("#EXT-X-ENDLIST"), std::string::npos);

    varnu::testing::ScratchDirectory scratch("halvex-serve-live-out");
    auto tool = runTool(origin.mediaPlaylistURL("main"), scratch / "errors.txt");
    ASSERT_TRUE(tool);
    const auto url = tool->playlistURL();
    ASSERT_FALSE(url.empty()) << tool->errorText();

    const auto played = scratch / "played.ts";
    EXPECT_EQ(copyAsClient(url, played, 4), 0) << tool->errorText();
    const auto streams = probed(played, "stream=codec_type");
    EXPECT_NE(streams.find("video"), std::string::npos);
    EXPECT_NE(streams.find("audio"), std::string::npos);
    EXPECT_NE(tool->errorText().find("[HLSIngest] joined "), std::string::npos);

    EXPECT_TRUE(tool->endsCleanlyOnSIGTERM());
}

// An endless live master from the ffmpeg tool whose audio is a separate rendition (transport-stream
// segments of their own): the tool reads it through a companion reader and the HLS client gets
// video and audio.
TEST(HalvexServeTool, ServesALiveStreamWhoseAudioIsASeparateRendition) {
    varnu::testing::ScratchDirectory live("halvex-serve-demuxed");
    BackgroundProcess encoder = liveEncoder(live.path(), ff::videoThenAudio(),
                                            {"-master_pl_name", "master.m3u8", "-var_stream_map",
                                             "v:0,agroup:aud a:0,agroup:aud,default:yes", "-hls_segment_filename",
                                             "stream_%v_%d.ts", "stream_%v.m3u8"});
    ASSERT_GT(encoder.pid, 0);
    varnu::testing::LoopbackHTTPServer origin;
    halvex::testing::serveDirectory(origin, live.path());
    ASSERT_TRUE(varnu::testing::eventually(
        [&] { return varnu::testing::readTextFile(live / "stream_1.m3u8").find("stream_1_3.ts") != std::string::npos; },
        30s));

    varnu::testing::ScratchDirectory scratch("halvex-serve-demuxed-out");
    auto tool = runTool(origin.url("/master.m3u8"), scratch / "errors.txt");
    ASSERT_TRUE(tool);
    const auto url = tool->playlistURL();
    ASSERT_FALSE(url.empty()) << tool->errorText();
    const auto played = scratch / "played.ts";
    EXPECT_EQ(copyAsClient(url, played, 3), 0) << tool->errorText();
    const auto streams = probed(played, "stream=codec_type");
    EXPECT_NE(streams.find("video"), std::string::npos);
    EXPECT_NE(streams.find("audio"), std::string::npos) << tool->errorText();
    EXPECT_NE(tool->errorText().find("[HLSIngest] demuxed audio rendition (group \"group_aud\", default=true): "
                                     "starting companion reader on stream_1.m3u8"),
              std::string::npos)
        << tool->errorText();
    EXPECT_NE(tool->errorText().find("[HLSVideoEngine] demuxed-audio companion opened: format=mpegts"),
              std::string::npos);
    EXPECT_TRUE(tool->endsCleanlyOnSIGTERM());
}

// A finite HLS playlist: HEVC in MPEG-TS is read by the VOD ingest reader and the client gets the
// whole stream; any other finite playlist (H.264 here) is refused at once with the reason.
TEST(HalvexServeTool, ServesAFiniteHEVCPlaylistAndRefusesOthers) {
    varnu::testing::LoopbackHTTPServer hevc;
    halvex::testing::serveDirectory(hevc, varnu::testing::vodHEVCDirectory());
    varnu::testing::ScratchDirectory scratch("halvex-serve-vod");
    auto tool = runTool(hevc.url("/index.m3u8"), scratch / "errors.txt");
    ASSERT_TRUE(tool);
    const auto url = tool->playlistURL();
    ASSERT_FALSE(url.empty()) << tool->errorText();
    const auto played = scratch / "played.mp4";
    EXPECT_EQ(copyAsClient(url, played), 0) << tool->errorText();
    const auto streams = probed(played, "format=duration:stream=codec_name");
    EXPECT_NE(streams.find("hevc"), std::string::npos) << streams;
    EXPECT_NE(tool->errorText().find("[HLSVODIngest] resolved finite MPEG-TS VOD segments=6 duration=6.000s"),
              std::string::npos)
        << tool->errorText();
    EXPECT_TRUE(tool->endsCleanlyOnSIGTERM());

    varnu::testing::LoopbackHTTPServer h264;
    halvex::testing::serveDirectory(h264, varnu::testing::hlsClearVOD().directory);
    varnu::testing::ProcessOptions options;
    options.outputLog = scratch / "refused.txt";
    const auto refused = varnu::testing::runProcess({HALVEX_SERVE_PATH, h264.url("/index.m3u8")}, options);
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(varnu::testing::readTextFile(scratch / "refused.txt")
                  .find("halvex-serve: a finite HLS playlist is served only when its segments carry HEVC in MPEG-TS"),
              std::string::npos);
}
