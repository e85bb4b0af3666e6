// The system-player audio host over the scriptable playback backend: the asset's headers, the start
// position sought once on readiness, cover-art tracks disabled, rate while paused, rebuffering,
// the end, failures and stop, and the item's error log read through the item diagnostics pool.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "HalvexEngine/audio/AudioAVPlayerHost.h"
#include "HalvexEngine/log/EngineLog.h"
#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/TaskHandle.h"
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

// Both seeks are exact: on a player that lands tolerant seeks on the sync point before the target
// (every 10 s here), the start position and a later seek still land on their targets.
TEST(AudioAVPlayerHost, SeeksExactlyOnReadinessAndOnRequest) {
    varnu::testing::AVFoundationTestEnvironment environment;
    auto host = AudioAVPlayerHost::make();
    host->load(*URL::parse("https://media.invalid/a.mp3"), {}, 12.5);
    auto backend = environment.fakes->last();
    ASSERT_TRUE(backend);
    backend->setSyncPointInterval(10);
    backend->becomeReady(CMTimeMake(180, 1));
    ASSERT_TRUE(mainExecutor().runUntil([&] { return backend->pendingSeekCount() == 1; }));
    backend->completeSeek();
    mainExecutor().runUntilIdle();
    EXPECT_DOUBLE_EQ(CMTimeGetSeconds(host->avPlayer->currentTime()), 12.5);
    EXPECT_EQ(host->currentTime.get(), 12.5);

    auto seek = spawn(mainExecutor(), [&] { return host->seek(33.3); });
    ASSERT_TRUE(mainExecutor().runUntil([&] { return backend->pendingSeekCount() == 1; }));
    backend->completeSeek();
    ASSERT_TRUE(mainExecutor().runUntil([&] { return seek.isFinished(); }));
    EXPECT_NEAR(CMTimeGetSeconds(host->avPlayer->currentTime()), 33.3, 1.0 / 600);
    EXPECT_EQ(host->currentTime.get(), 33.3);
}

// A seek that does not finish (a newer one took over) publishes where the item stands, not its target.
TEST(AudioAVPlayerHost, ASeekThatDoesNotFinishPublishesTheRealPosition) {
    varnu::testing::AVFoundationTestEnvironment environment;
    auto host = AudioAVPlayerHost::make();
    host->load(*URL::parse("https://media.invalid/a.mp3"), {}, std::nullopt);
    auto backend = environment.fakes->last();
    backend->becomeReady(CMTimeMake(180, 1));
    mainExecutor().runUntilIdle();
    auto landed = spawn(mainExecutor(), [&] { return host->seek(20); });
    ASSERT_TRUE(mainExecutor().runUntil([&] { return backend->pendingSeekCount() == 1; }));
    backend->completeSeek();
    ASSERT_TRUE(mainExecutor().runUntil([&] { return landed.isFinished(); }));
    EXPECT_EQ(host->currentTime.get(), 20.0);

    auto interrupted = spawn(mainExecutor(), [&] { return host->seek(90); });
    ASSERT_TRUE(mainExecutor().runUntil([&] { return backend->pendingSeekCount() == 1; }));
    backend->completeSeek(false);
    ASSERT_TRUE(mainExecutor().runUntil([&] { return interrupted.isFinished(); }));
    EXPECT_EQ(host->currentTime.get(), 20.0);
    EXPECT_DOUBLE_EQ(CMTimeGetSeconds(host->avPlayer->currentTime()), 20.0);
}

// An item whose duration is indefinite takes its asset's; an asset that reports none, or fails to
// load, leaves it 0. Readiness comes either way.
TEST(AudioAVPlayerHost, FallsBackToTheAssetDurationWhenTheItemHasNone) {
    struct Case {
        std::string name;
        std::optional<CMTime> assetDuration;  // none: the asset load fails
        double duration;
    };
    const std::vector<Case> cases{
        {"asset knows it", CMTimeMake(240, 1), 240.0},
        {"asset indefinite too", kCMTimeIndefinite, 0.0},
        {"asset load fails", std::nullopt, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        varnu::testing::AVFoundationTestEnvironment environment;
        const std::string url = "https://media.invalid/live.aac";
        if (c.assetDuration) {
            AVAssetProperties properties;
            properties.isPlayable = true;
            properties.duration = *c.assetDuration;
            environment.fakes->setAssetProperties(url, properties);
        } else {
            environment.fakes->setAssetError(url, NSError{"NSURLErrorDomain", -1100, "The file does not exist."});
        }
        auto host = AudioAVPlayerHost::make();
        host->load(*URL::parse(url), {}, std::nullopt);
        environment.fakes->last()->becomeReady(kCMTimeIndefinite);
        ASSERT_TRUE(mainExecutor().runUntil([&] { return host->isReady.get(); }));
        EXPECT_EQ(host->duration.get(), c.duration);
        EXPECT_EQ(environment.fakes->assetLoadCount(), 1);
    }
}

TEST(AudioAVPlayerHost, PublishesFailures) {
    varnu::testing::AVFoundationTestEnvironment environment;
    auto host = AudioAVPlayerHost::make();
    host->load(*URL::parse("https://media.invalid/b.flac"), {}, std::nullopt);
    EXPECT_TRUE(host->playerItem()->asset()->httpHeaderFields().empty());
    auto backend = environment.fakes->last();
    backend->fail(NSError{"NSURLErrorDomain", -1004, "无法连接到服务器。"});
    mainExecutor().runUntilIdle();
    ASSERT_TRUE(host->failure.get());
    EXPECT_EQ(host->failure.get()->message, "无法连接到服务器。");
    EXPECT_EQ(host->failure.get()->underlyingCode, -1004);
}

AVPlayerItemErrorLogEvent errorEvent(long code, std::string uri) {
    AVPlayerItemErrorLogEvent event;
    event.errorStatusCode = code;
    event.errorDomain = "CoreMediaErrorDomain";
    event.uri = std::move(uri);
    return event;
}

// The error log is read off the main executor by the pool: each event is logged once, in order,
// across reads; a read that ends after its item was replaced logs nothing, and the next item counts
// its own events from the first.
TEST(AudioAVPlayerHost, ReadsTheErrorLogThroughTheItemDiagnosticsPool) {
    varnu::testing::AVFoundationTestEnvironment environment;
    std::vector<std::string> lines;
    const auto previous = EngineLog::handler();
    EngineLog::setHandler([&](const std::string& line) { lines.push_back(line); });
    const auto count = [&](const std::string& part) {
        return std::count_if(lines.begin(), lines.end(),
                             [&](const std::string& line) { return line.find(part) != std::string::npos; });
    };

    const auto mainThread = std::this_thread::get_id();
    std::mutex lock;
    std::condition_variable opened;
    bool gateClosed = false;
    std::atomic<int> reads{0};
    std::atomic<int> readsOnMain{0};
    auto pool = ItemDiagnosticReadPool::make();
    auto host = AudioAVPlayerHost::make(pool,
                                        [&](const std::shared_ptr<AVPlayerItem>& item, ItemDiagnosticRequest request) {
                                            if (std::this_thread::get_id() == mainThread) ++readsOnMain;
                                            {
                                                std::unique_lock guard(lock);
                                                opened.wait(guard, [&] { return !gateClosed; });
                                            }
                                            ++reads;
                                            return readItemDiagnostics(item, request);
                                        });
    EXPECT_EQ(host->diagnosticPool, pool);

    host->load(*URL::parse("https://media.invalid/a.mp3"), {}, std::nullopt);
    auto backend = environment.fakes->last();
    ASSERT_TRUE(backend);
    const auto first = host->itemDiagnostics();
    ASSERT_TRUE(first);
    for (long code : {-1, -2, -3}) backend->reporter().appendErrorLogEvent(errorEvent(code, "https://media.invalid/a"));
    ASSERT_TRUE(mainExecutor().runUntil([&] { return count("item error log:") == 3 && pool->runningCount() == 0; }));
    for (long code : {-4, -5}) backend->reporter().appendErrorLogEvent(errorEvent(code, "https://media.invalid/a"));
    ASSERT_TRUE(mainExecutor().runUntil([&] { return count("item error log:") == 5 && pool->runningCount() == 0; }));
    for (long code : {-1, -2, -3, -4, -5}) {
        EXPECT_EQ(count("[AudioAVPlayerHost] item error log: domain=CoreMediaErrorDomain status=" +
                        std::to_string(code) + " comment=- uri=https://media.invalid/a"),
                  1)
            << code;
    }
    EXPECT_GE(reads.load(), 2);
    EXPECT_EQ(readsOnMain.load(), 0);

    // A read held up until its item is replaced: its answer is dropped.
    {
        std::lock_guard guard(lock);
        gateClosed = true;
    }
    backend->reporter().appendErrorLogEvent(errorEvent(-6, "https://media.invalid/a"));
    mainExecutor().runUntilIdle();
    ASSERT_TRUE(mainExecutor().runUntil([&] { return pool->runningCount() == 1; }));
    host->load(*URL::parse("https://media.invalid/b.mp3"), {}, std::nullopt);
    EXPECT_FALSE(first->active);
    EXPECT_NE(host->itemDiagnostics(), first);
    {
        std::lock_guard guard(lock);
        gateClosed = false;
    }
    opened.notify_all();
    ASSERT_TRUE(mainExecutor().runUntil([&] { return pool->runningCount() == 0; }));
    mainExecutor().runUntilIdle();
    EXPECT_EQ(count("status=-6"), 0);

    auto second = environment.fakes->last();
    ASSERT_NE(second, backend);
    second->reporter().appendErrorLogEvent(errorEvent(-7, "https://media.invalid/b"));
    ASSERT_TRUE(mainExecutor().runUntil([&] { return count("status=-7") == 1 && pool->runningCount() == 0; }));
    EXPECT_EQ(count("item error log:"), 6);

    // After stop() nothing is read any more.
    host->stop();
    const int before = reads.load();
    second->reporter().appendErrorLogEvent(errorEvent(-8, "https://media.invalid/b"));
    mainExecutor().runUntilIdle();
    EXPECT_EQ(reads.load(), before);
    EXPECT_EQ(pool->waitingCount(), 0u);
    EngineLog::setHandler(previous);
}

}  // namespace
}  // namespace halvex
