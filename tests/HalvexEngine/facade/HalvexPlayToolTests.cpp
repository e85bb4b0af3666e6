// End to end through halvex-play: ffmpeg-made files loaded through the facade on the headless
// player (loopback remux for H.264/AAC MP4 and HEVC Main 10 with E-AC-3 in Matroska, the software
// route for MPEG-2, the decoding audio host for Opus), played to their end with a seek, and a
// source that cannot open; and in process, a second load that supersedes the first.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "HalvexEngine/HalvexEngine.h"
#include "Platform/Concurrency/CancellationError.h"
#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/TaskHandle.h"
#include "tests/support/core/Eventually.h"
#include "tests/support/core/Process.h"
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

}  // namespace
}  // namespace halvex_play_tool_tests
}  // namespace halvex
