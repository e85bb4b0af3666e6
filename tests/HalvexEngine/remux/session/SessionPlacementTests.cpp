// The presentation axis of a running session on a source whose timestamps start at 10 s: a player
// that jumps ahead fetches a segment whose run is not composed yet; the restart there composes the
// run's axis, places the segment at once and publishes the shift to the host, and the facade's
// read-out of where the player holds it confirms the placement.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "HalvexEngine/remux/session/HLSVideoEngine.h"
#include "tests/HalvexEngine/log/LogCapture.h"
#include "tests/support/core/Eventually.h"
#include "tests/support/core/Process.h"
#include "tests/support/core/TestEnvironment.h"
#include "tests/support/media/MediaFixtures.h"

namespace halvex {
namespace {

using namespace std::chrono_literals;

std::filesystem::path offsetSource() {
    return varnu::testing::MediaFixtures::make("session-offset10-40s.mkv",
                                               {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=40",
                                                "-c:v", "libx264", "-preset", "veryfast", "-g", "25", "-bf", "3",
                                                "-sc_threshold", "0", "-output_ts_offset", "10"});
}

std::string fixed3(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", value);
    return text;
}

TEST(SessionPlacement, AJumpAheadPlacesTheNewRunAndPublishesItsShift) {
    testing::LogCapture capture;
    varnu::testing::ScratchDirectory scratch("session-placement");
    HLSVideoEngine::Configuration config;
    config.url = offsetSource().string();
    config.segmentRoot = scratch.path() / "segments";
    config.forwardBufferSegments = 4;
    std::mutex lock;
    std::vector<std::pair<double, double>> shifts;
    config.onPlaylistShiftChanged = [&](double shift, double item) {
        std::lock_guard guard(lock);
        shifts.emplace_back(shift, item);
    };
    auto session = HLSVideoEngine::make(config);
    session->start();
    const auto plan = session->segmentPlan();
    ASSERT_GE(plan.size(), 9u);
    const double anchor = session->playlistShiftSeconds();
    EXPECT_NEAR(anchor, 10.0, 0.5);

    const std::int64_t target = 8;
    const double advertised = plan[target].startSeconds;
    const auto media = session->mediaPlaylistURL()->absoluteString();
    const auto segmentURL = media.substr(0, media.rfind('/') + 1) + "seg" + std::to_string(target) + ".mp4";
    const auto fetched = varnu::testing::runProcess({"ffmpeg", "-nostdin", "-v", "error", "-protocol_whitelist",
                                                     "http,tcp", "-f", "data", "-i", segmentURL, "-map", "0", "-c",
                                                     "copy", "-f", "data", "-"});
    ASSERT_EQ(fetched.exitCode, 0) << fetched.output;
    {
        std::lock_guard guard(lock);
        EXPECT_TRUE(shifts.empty());  // the segment's run is not composed: nothing is placed yet
    }
    // The re-cut the jump asks for composes the segment's run: it is placed at once.
    session->restartProducer(target, true);

    ASSERT_TRUE(varnu::testing::eventually(
        [&] {
            std::lock_guard guard(lock);
            return !shifts.empty();
        },
        20s))
        <<
        [&] {
            std::string text;
            for (const auto& line : capture.handled()) {
                if (line.find("gate open") != std::string::npos || line.find("HLSVideoEngine") != std::string::npos ||
                    line.find("restart") != std::string::npos || line.find("serve") != std::string::npos)
                    text += line + "\n";
            }
            return text;
        }();
    std::pair<double, double> published;
    {
        std::lock_guard guard(lock);
        ASSERT_EQ(shifts.size(), 1u);
        published = shifts[0];
    }
    EXPECT_DOUBLE_EQ(published.second, advertised);
    EXPECT_NEAR(published.first, anchor, 0.5);
    EXPECT_EQ(session->playlistShiftSeconds(), published.first);
    bool placedLine = false;
    for (const auto& line : capture.handled()) {
        if (line.rfind("[HLSVideoEngine] #418 seg8 placed (advertised " + fixed3(advertised) + "s", 0) == 0) {
            placedLine = true;
        }
    }
    EXPECT_TRUE(placedLine);

    // The player holds the segment where it was published: the read-out confirms it and consumes it.
    session->confirmPlacement(false, advertised, 0);
    const auto lines = capture.handled();
    const std::string confirmed = "[HLSVideoEngine] #418 seg8 placement confirmed: AVPlayer holds it from item " +
                                  fixed3(advertised) +
                                  "s, base 0.000s as published; taught the standing distance 0.000s again";
    EXPECT_NE(std::find(lines.begin(), lines.end(), confirmed), lines.end()) << confirmed;
    EXPECT_EQ(session->hasPublishedPlacement(), std::nullopt);

    session->stop();
    session->waitForTeardown();
}

}  // namespace
}  // namespace halvex
