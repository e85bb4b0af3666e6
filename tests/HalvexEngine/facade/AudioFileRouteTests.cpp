// AAC (.m4a) and FLAC files through the whole engine on the system player's audio route: the headless
// player plays a whole media file (a local file, or a progressive http URL on loopback) to its end.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "HalvexEngine/HalvexEngine.h"
#include "Platform/AVFoundation/HeadlessMediaSinks.h"
#include "Platform/AVFoundation/ProgressiveAudioPlayer.h"
#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/TaskHandle.h"
#include "tests/support/core/Eventually.h"
#include "tests/support/engine/HeadlessEngine.h"
#include "tests/support/http/LoopbackHTTPServer.h"
#include "tests/support/media/MediaFixtures.h"

namespace halvex {
namespace audio_file_route_tests {
namespace {

using namespace std::chrono_literals;
using varnu::testing::eventually;
using varnu::testing::MediaFixtures;
using K = PlaybackState::Kind;

// The audio route: only the audio sink paces the clock.
class AudioFileRouteTest : public varnu::testing::HeadlessEngineTest {
protected:
    AudioFileRouteTest() : HeadlessEngineTest(Options().withStarvedPace(100ms).withFeed(Feed::audio)) {}

    void playToEnd(const std::string& url) {
        auto load = platform::spawn(platform::mainExecutor(),
                                    engine->load(MediaSource::url(*platform::URL::parse(url))));
        ASSERT_TRUE(playUntil([&] { return load.isFinished(); }));
        load.result();
        EXPECT_EQ(engine->playbackBackend.get(), PlaybackBackend::audio);
        ASSERT_TRUE(playUntil([&] { return engine->state.get().kind() == K::ended || engine->errorInfo.get(); }))
            << logText();
        ASSERT_FALSE(engine->errorInfo.get()) << engine->errorInfo.get()->message << "\n" << logText();
        EXPECT_NEAR(engine->duration.get(), 3.0, 0.2);
        EXPECT_GT(engine->currentTime(), 2.8);
        ASSERT_FALSE(env.surfaces->audioSinks().empty());
        EXPECT_GT(env.surfaces->audioSinks().back()->renderedFrameCount(), 120000);  // ~3 s at 44.1 kHz
    }
};

std::filesystem::path sineFile(const std::string& name, const std::vector<std::string>& codec) {
    std::vector<std::string> args = {"-f", "lavfi", "-i", "sine=frequency=440:duration=3"};
    args.insert(args.end(), codec.begin(), codec.end());
    return MediaFixtures::make(name, args);
}

TEST_F(AudioFileRouteTest, AnAACFilePlaysToItsEndOnTheSystemPlayer) {
    playToEnd(platform::URL::fileURL(sineFile("route-sine.m4a", {"-c:a", "aac", "-b:a", "96k"})).absoluteString());
}

TEST_F(AudioFileRouteTest, AFLACFilePlaysToItsEndOnTheSystemPlayer) {
    playToEnd(platform::URL::fileURL(sineFile("route-sine.flac", {"-c:a", "flac"})).absoluteString());
}

TEST_F(AudioFileRouteTest, AProgressiveAACURLPlaysToItsEndOnTheSystemPlayer) {
    const auto file = sineFile("route-sine.m4a", {"-c:a", "aac", "-b:a", "96k"});
    std::ifstream in(file, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    const std::string content = bytes.str();
    varnu::testing::LoopbackHTTPServer origin;
    origin.route("/music/sine.m4a", [content](const varnu::testing::LoopbackRequest& request) {
        return varnu::testing::LoopbackResponse::ranged(request, content);
    });
    playToEnd(origin.url("/music/sine.m4a"));
    EXPECT_GE(origin.requestsFor("/music/sine.m4a").size(), 1u);
}

// The system-player audio host outlives its title into the next one: the next title's duration and
// position start from nothing, never from what the host last said about the title before.
TEST_F(AudioFileRouteTest, TheNextTitleOnTheKeptAudioHostDoesNotStartWithThePreviousTitlesValues) {
    playToEnd(platform::URL::fileURL(sineFile("route-sine.m4a", {"-c:a", "aac", "-b:a", "96k"})).absoluteString());
    std::vector<double> durations;
    std::vector<double> times;
    bool loading = false;
    auto durationWatch = engine->duration.sink([&](double d) {
        if (loading) durations.push_back(d);
    });
    auto timeWatch = engine->clock().currentTime().sink([&](double t) {
        if (loading) times.push_back(t);
    });
    loading = true;
    const auto next = MediaFixtures::make("route-sine-5s.m4a",
                                          {"-f", "lavfi", "-i", "sine=frequency=660:duration=5", "-c:a", "aac"});
    auto load = platform::spawn(platform::mainExecutor(), engine->load(MediaSource::url(platform::URL::fileURL(next))));
    ASSERT_TRUE(playUntil([&] { return load.isFinished(); }));
    load.result();
    ASSERT_TRUE(playUntil([&] { return engine->duration.get() > 4.5 || engine->errorInfo.get(); })) << logText();
    for (const double d : durations) EXPECT_FALSE(d > 2.5 && d < 3.5) << "the previous title's duration came back";
    for (const double t : times) EXPECT_LT(t, 2.5) << "the previous title's position came back";
}

// Which URLs the headless player plays as a whole file: anything else stays HLS.
TEST(ProgressiveAudioPlayerURLs, WholeFilesAreToldFromPlaylists) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"file:///music/a.m4a", true},
        {"file:///music/a.flac", true},
        {"file:///music/list.m3u8", false},
        {"http://127.0.0.1:9/music/a.m4a", true},
        {"https://cdn.example.com/a.FLAC?token=x", true},
        {"http://127.0.0.1:9/abc/master.m3u8", false},
        {"http://127.0.0.1:9/media/0123abcd", false},  // a gateway path without a file name stays HLS
        {"https://cdn.example.com/live/index.m3u", false},
        {"ftp://example.com/a.m4a", false},
    };
    for (const auto& [text, progressive] : cases) {
        SCOPED_TRACE(text);
        const auto url = platform::URL::parse(text);
        ASSERT_TRUE(url);
        EXPECT_EQ(platform::ProgressiveAudioPlayer::isProgressiveURL(*url), progressive);
    }
}

}  // namespace
}  // namespace audio_file_route_tests
}  // namespace halvex
