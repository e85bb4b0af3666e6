// The system-player audio host over the scriptable playback backend: the asset's headers, the start
// position sought once on readiness, cover-art tracks disabled, rate while paused, rebuffering,
// the end, failures and stop.
#include <gtest/gtest.h>

#include "HalvexEngine/audio/AudioAVPlayerHost.h"
#include "HalvexEngine/diagnostics/EngineLog.h"
#include "Platform/Concurrency/MainExecutor.h"
#include "tests/support/avfoundation/FakePlaybackBackend.h"

namespace halvex {
namespace {

using namespace platform;

TEST(AudioAVPlayerHost, LoadsSeeksOnceAndMirrorsThePlayer) {
    varnu::testing::AVFoundationTestEnvironment environment;
    std::vector<std::string> lines;
    const auto previous = EngineLog::handler();
    EngineLog::setHandler([&](const std::string& line) { lines.push_back(line); });
    auto host = AudioAVPlayerHost::make();
    host->load(*URL::parse("https://media.invalid/a.mp3"), {{"X-Token", "t"}}, 12.5);
    EXPECT_EQ(host->playerItem()->asset()->httpHeaderFields().at("X-Token"), "t");
    EXPECT_EQ(host->currentTime.get(), 12.5);
    EXPECT_FALSE(host->isReady.get());
    auto backend = environment.fakes->last();
    ASSERT_TRUE(backend);
    backend->becomeReady(CMTimeMake(180, 1));
    mainExecutor().runUntilIdle();
    EXPECT_TRUE(host->isReady.get());
    EXPECT_EQ(host->duration.get(), 180.0);
    long seeks = 0;
    for (const auto& command : backend->commands()) seeks += command.rfind("seek(12.50", 0) == 0;
    EXPECT_EQ(seeks, 1);
    // The default tracks of the fake hold one video track: disabled as cover art.
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "[AudioAVPlayerHost] tracks=2 disabledImageTracks=1 autoPublish=on"),
              1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "[AudioAVPlayerHost] load url=https://media.invalid/a.mp3 startPos=12.50s headers=1"),
              1);

    // A rate set while paused waits for play().
    host->setRate(1.5f);
    EXPECT_EQ(host->rate.get(), 1.5f);
    EXPECT_EQ(host->avPlayer->timeControlStatus(), AVPlayerTimeControlStatus::paused);
    host->play();
    mainExecutor().runUntilIdle();
    EXPECT_EQ(host->rate.get(), 1.5f);
    backend->startPlaying();
    mainExecutor().runUntilIdle();
    EXPECT_EQ(host->timeControlStatus.get(), AVPlayerTimeControlStatus::playing);
    backend->stall();
    mainExecutor().runUntilIdle();
    EXPECT_TRUE(host->isRebuffering.get());
    host->pause();
    mainExecutor().runUntilIdle();
    EXPECT_EQ(host->rate.get(), 0.0f);
    EXPECT_FALSE(host->isRebuffering.get());
    backend->playToEnd();
    mainExecutor().runUntilIdle();
    EXPECT_TRUE(host->didReachEnd.get());

    host->stop();
    EXPECT_FALSE(host->isReady.get());
    EXPECT_FALSE(host->didReachEnd.get());
    EXPECT_EQ(host->duration.get(), 180.0);  // kept until the next load
    EngineLog::setHandler(previous);
}

TEST(AudioAVPlayerHost, PublishesFailures) {
    varnu::testing::AVFoundationTestEnvironment environment;
    auto host = AudioAVPlayerHost::make();
    host->load(*URL::parse("https://media.invalid/b.flac"), {}, std::nullopt);
    EXPECT_TRUE(host->playerItem()->asset()->httpHeaderFields().empty());
    auto backend = environment.fakes->last();
    backend->fail(NSError{"NSURLErrorDomain", -1004, "Could not connect to the server."});
    mainExecutor().runUntilIdle();
    ASSERT_TRUE(host->failure.get());
    EXPECT_EQ(host->failure.get()->message, "Could not connect to the server.");
    EXPECT_EQ(host->failure.get()->underlyingCode, -1004);
}

}  // namespace
}  // namespace halvex
