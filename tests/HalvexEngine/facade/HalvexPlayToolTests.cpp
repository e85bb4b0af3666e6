// End to end through halvex-play: ffmpeg-made files loaded through the facade on the headless
// player (loopback remux for H.264/AAC MP4 and HEVC Main 10 with E-AC-3 in Matroska, the software
// route for MPEG-2, the decoding audio host for Opus), played to their end with a seek, a source
// that cannot open, and loopback origins that break the file (cut short, replaced on reconnect,
// failing for a while at the start); and in process, a second load that supersedes the first.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iterator>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "HalvexEngine/HalvexEngine.h"
#include "HalvexEngine/model/EngineTestHooks.h"
#include "Platform/Concurrency/CancellationError.h"
#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/TaskHandle.h"
#include "tests/support/core/Eventually.h"
#include "tests/support/core/Process.h"
#include "tests/support/http/LoopbackHTTPServer.h"
#include "tests/support/media/MediaFixtures.h"

namespace halvex {
namespace halvex_play_tool_tests {
namespace {

using namespace std::chrono_literals;
using varnu::testing::MediaFixtures;

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("com.varnu.", 0) == 0) continue;  // the engine's own log
        out.push_back(line);
    }
    return out;
}

bool has(const std::vector<std::string>& out, const std::string& line) {
    return std::find(out.begin(), out.end(), line) != out.end();
}

std::filesystem::path mpeg2() {
    return MediaFixtures::make("play-mpeg2.mpg", {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-f", "lavfi",
                                                  "-i", "sine=frequency=440:sample_rate=48000", "-t", "3", "-c:v",
                                                  "mpeg2video", "-c:a", "mp2"});
}

std::filesystem::path hevcEAC3() {
    return MediaFixtures::make("play-hevc10-eac3.mkv",
                               {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-f", "lavfi", "-i",
                                "sine=frequency=440:sample_rate=48000", "-t", "3", "-pix_fmt", "yuv420p10le", "-c:v",
                                "libx265", "-x265-params", "log-level=error", "-c:a", "eac3"});
}

std::filesystem::path opus() {
    return MediaFixtures::make("play-audio.ogg", {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t",
                                                  "3", "-c:a", "libopus"});
}

TEST(HalvexPlayToolTest, PlaysEachRouteToItsEndAndSeeks) {
    struct Case {
        std::string name;
        std::filesystem::path file;
        std::string route;
        bool seeks;
    };
    const std::vector<Case> cases = {
        {"H.264/AAC MP4", MediaFixtures::mp4MoovAtStart(), "loopback", false},
        {"HEVC Main 10 / E-AC-3 MKV", hevcEAC3(), "loopback", false},
        {"MPEG-2", mpeg2(), "software", true},
        {"Opus audio", opus(), "audio", false},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv = {HALVEX_PLAY_PATH, c.file.string()};
        if (c.seeks) argv.insert(argv.end(), {"--seek", "1.5"});
        const auto result = varnu::testing::runProcess(argv);
        const auto out = lines(result.output);
        EXPECT_EQ(result.exitCode, 0) << c.name << "\n" << result.output;
        EXPECT_TRUE(has(out, "route " + c.route)) << c.name;
        EXPECT_TRUE(has(out, "state playing")) << c.name;
        EXPECT_TRUE(has(out, "end")) << c.name;
        EXPECT_TRUE(has(out, "position 2")) << c.name;
        if (c.seeks) {
            EXPECT_TRUE(has(out, "seek seek#1 programmatic began target=1.50")) << c.name;
            EXPECT_TRUE(has(out, "seek seek#1 programmatic landed rendered=1.50 target=1.50")) << c.name;
        }
    }
}

TEST(HalvexPlayToolTest, ASourceThatCannotOpenEndsWithItsErrorAndExitCodeOne) {
    const auto result = varnu::testing::runProcess({HALVEX_PLAY_PATH, "/nonexistent/film.mp4"});
    const auto out = lines(result.output);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(has(out, "state error"));
    EXPECT_TRUE(std::any_of(out.begin(), out.end(), [](const std::string& line) {
        return line.rfind("error Failed to load: ", 0) == 0 &&
               line.find("No such file or directory") != std::string::npos;
    })) << result.output;
    EXPECT_EQ(varnu::testing::runProcess({HALVEX_PLAY_PATH}).exitCode, 2);
}

// 8 s of H.264/AAC in MP4, index first, about 1 MB: an origin can break it well inside the film.
std::filesystem::path brokenOriginFilm() {
    return MediaFixtures::make("play-broken-origin.mp4",
                               {"-f",        "lavfi",     "-i",   "testsrc2=size=320x240:rate=25",
                                "-f",        "lavfi",     "-i",   "sine=frequency=440:sample_rate=48000",
                                "-t",        "8",         "-c:v", "libx264",
                                "-preset",   "veryfast",  "-b:v", "1M",
                                "-g",        "25",        "-c:a", "aac",
                                "-movflags", "+faststart"});
}

// An origin whose first connection from the file's start hangs up after `hangUpAfter` bytes of
// `film`: from then on every request but the tail's is answered with `other`, under another entity tag.
varnu::testing::LoopbackResponse replacedOnReconnect(
    const varnu::testing::LoopbackRequest& request, const std::shared_ptr<const varnu::testing::LoopbackContent>& film,
    const std::shared_ptr<const varnu::testing::LoopbackContent>& other, std::uint64_t hangUpAfter,
    std::atomic<bool>& firstConnection) {
    varnu::testing::LoopbackRangeOptions options;
    options.entityTag = "\"film-1\"";
    const std::string range = request.header("Range").value_or("");
    if (range.rfind("bytes=0-", 0) == 0 && firstConnection.exchange(false)) {
        options.hangUpAfterBodyBytes = hangUpAfter;
    } else if (range != "bytes=-65536") {
        options.entityTag = "\"film-2\"";
        return varnu::testing::LoopbackResponse::rangedContent(request, other, options);
    }
    return varnu::testing::LoopbackResponse::rangedContent(request, film, options);
}

TEST(HalvexPlayToolTest, AnOriginThatBreaksTheFileEndsWithWhatBrokeOrPlaysThroughARecoveredStart) {
    using varnu::testing::LoopbackContent;
    using varnu::testing::LoopbackRangeOptions;
    using varnu::testing::LoopbackRequest;
    using varnu::testing::LoopbackResponse;
    const auto film = LoopbackContent::file(brokenOriginFilm().string());
    const auto other = LoopbackContent::file(mpeg2().string());  // what replaces the film on the origin
    const std::uint64_t cut = film->size() * 6 / 10;
    enum class Break { cutHangingUp, replacedOnReconnect, failingFor5s };
    struct Case {
        std::string name;
        Break kind;
        int exitCode;
        std::string line;  // the defect its one error line names, or "end", its last line
        std::chrono::seconds within;
    };
    const std::string cutShort = "the origin sends nothing from byte " + std::to_string(cut) + " of the " +
                                 std::to_string(film->size()) + " it declared";
    const std::string replaced = "the origin's file changed while it was read (it is no longer the version opened)";
    const Case cases[] = {
        // (An origin that holds its connection open at the cut is a silent one, not a short one: the
        // reader waits it out through its reconnects, minutes on the reader's clock, see
        // AVIOReaderBrokenOriginTest.AnOriginSilentForMinutesPlaysOnWhenItSendsAgainAndFailsAsSilentWhenItNeverDoes.)
        {"cut, hanging up", Break::cutHangingUp, 1, cutShort, 20s},
        // The open reads most of a film this short: the break may meet the load or the playback.
        {"replaced on reconnect", Break::replacedOnReconnect, 1, replaced, 20s},
        {"500 for 5 s at the start", Break::failingFor5s, 0, "end", 60s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto gate = std::make_shared<varnu::testing::LoopbackGate>();
        std::atomic<bool> firstConnection{true};
        std::optional<std::chrono::steady_clock::time_point> firstRequest;
        std::mutex firstRequestLock;
        // After what its route reads: it stops before those go, also when an assertion ends the
        // case early.
        varnu::testing::LoopbackHTTPServer origin;
        origin.route("/film.mp4", [&](const LoopbackRequest& request) {
            LoopbackRangeOptions options;
            options.entityTag = "\"film-1\"";
            switch (c.kind) {
                case Break::cutHangingUp: options.cutAt = cut; break;
                case Break::replacedOnReconnect:
                    // The first connection stops at 40 %; from then on the origin has another file.
                    return replacedOnReconnect(request, film, other, film->size() * 4 / 10, firstConnection);
                case Break::failingFor5s: {
                    std::lock_guard guard(firstRequestLock);
                    const auto now = std::chrono::steady_clock::now();
                    if (!firstRequest) firstRequest = now;
                    if (now - *firstRequest < 5s) return LoopbackResponse::text(500, "starting up");
                    break;
                }
            }
            return LoopbackResponse::rangedContent(request, film, options);
        });
        const auto started = std::chrono::steady_clock::now();
        const auto result = varnu::testing::runProcess({"timeout", "200", HALVEX_PLAY_PATH, origin.url("/film.mp4")});
        const auto took = std::chrono::steady_clock::now() - started;
        const auto out = lines(result.output);
        EXPECT_EQ(result.exitCode, c.exitCode) << result.output;
        ASSERT_FALSE(out.empty());
        if (c.exitCode == 0) {
            EXPECT_EQ(out.back(), c.line) << result.output;
            EXPECT_TRUE(has(out, "route loopback")) << result.output;
            EXPECT_TRUE(has(out, "position 7")) << result.output;  // the whole film, not a part of it
        } else {
            // Said as it is (never the player's time-out), and never the end of the film.
            std::vector<std::string> errors;
            std::copy_if(out.begin(), out.end(), std::back_inserter(errors),
                         [](const std::string& line) { return line.rfind("error ", 0) == 0; });
            ASSERT_EQ(errors.size(), 1u) << result.output;
            EXPECT_NE(errors.front().find(c.line), std::string::npos) << result.output;
            EXPECT_FALSE(has(out, "end")) << result.output;
        }
        EXPECT_LT(took, c.within);
        gate->open();
        origin.stop();
    }
}

TEST(HalvexEngineSupersessionTest, ASecondLoadUnwindsTheFirstWithoutPublishingForIt) {
    auto engine = HalvexEngine::make();
    LoadOptions options;
    options.autoplay = false;
    auto first = platform::spawn(platform::mainExecutor(),
                                 engine->load(MediaSource::url(platform::URL::fileURL(hevcEAC3())), std::nullopt,
                                              options));
    platform::mainExecutor().runUntilIdle();  // the first load is inside its probe now
    auto second = platform::spawn(platform::mainExecutor(), engine->load(MediaSource::url(platform::URL::fileURL(
                                                                             MediaFixtures::mp4MoovAtStart())),
                                                                         std::nullopt, options));
    ASSERT_TRUE(varnu::testing::eventually([&] { return first.isFinished() && second.isFinished(); }, 60s,
                                           [] { platform::mainExecutor().runUntil([] { return false; }, 5ms); }));
    EXPECT_THROW(first.result(), platform::CancellationError);
    const auto probe = second.result();
    ASSERT_TRUE(probe);
    EXPECT_EQ(probe->videoCodecName, "h264");
    EXPECT_EQ(engine->errorInfo.get(), std::nullopt);
    EXPECT_EQ(engine->sourceVideoCodecName.get(), "h264");
    engine->stop();
    platform::mainExecutor().runUntilIdle();
}

// A machine too busy to resume a loopback load before its session's producer meets a defect (held
// so by the test switch): the load fails with what broke, and never hands the player a session that
// serves nothing (it would end, about a minute later, on its own time-out).
TEST(HalvexEngineEarlySessionFailureTest, ASessionThatFailsBeforeItsLoadTakesItInFailsTheLoadWithWhatBroke) {
    const auto film = varnu::testing::LoopbackContent::file(brokenOriginFilm().string());
    const auto other = varnu::testing::LoopbackContent::file(mpeg2().string());
    std::atomic<bool> firstConnection{true};
    // After what its route reads: it stops before that goes, also when an assertion ends the body
    // early with the engine still reading.
    varnu::testing::LoopbackHTTPServer origin;
    origin.route("/film.mp4", [&](const varnu::testing::LoopbackRequest& request) {
        // Past everything the open reads (the index at the start, the plan's keyframes), before the
        // tail prefetch: the break meets the producer, never the open.
        return replacedOnReconnect(request, film, other, film->size() * 9 / 10, firstConnection);
    });
    EngineTestHooks::setHoldLoopbackLoadUntilSessionFails(true);
    auto engine = HalvexEngine::make();
    auto load = platform::spawn(platform::mainExecutor(),
                                engine->load(MediaSource::url(*platform::URL::parse(origin.url("/film.mp4"))),
                                             std::nullopt, LoadOptions{}));
    const bool finished = varnu::testing::eventually([&] { return load.isFinished(); }, 60s,
                                                     [] {
                                                         platform::mainExecutor().runUntil([] { return false; }, 5ms);
                                                     });
    EngineTestHooks::setHoldLoopbackLoadUntilSessionFails(false);
    ASSERT_TRUE(finished);
    EXPECT_ANY_THROW(load.result());
    EXPECT_EQ(engine->state.get().kind(), PlaybackState::Kind::error);
    const auto info = engine->errorInfo.get();
    ASSERT_TRUE(info);
    EXPECT_NE(info->message.find("the origin's file changed while it was read (it is no longer the version opened)"),
              std::string::npos)
        << info->message;
    engine->stop();
    platform::mainExecutor().runUntilIdle();
    origin.stop();
}

}  // namespace
}  // namespace halvex_play_tool_tests
}  // namespace halvex
