// The native route's stall ladder end to end: a real loopback remux load of an ffmpeg-made file,
// read from a loopback origin that stops sending bytes past a point of the file. The producer runs
// dry, the player drains what it holds and stalls, and the ladder runs on the injected clock: no
// fetch for 6 s gives the nudge seek (stage 1), a nudge that moves nothing for another 6 s gives
// the item reload at the frozen place (stage 2). Once the origin sends again the same session
// plays on past the place it froze, with no error.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "HalvexEngine/HalvexEngine.h"
#include "HalvexEngine/ingest/HLSLiveIngestReader.h"
#include "HalvexEngine/remux/session/HLSVideoEngine.h"
#include "Platform/AVFoundation/AVAsset.h"
#include "Platform/AVFoundation/AVPlayer.h"
#include "Platform/AVFoundation/AVPlayerItem.h"
#include "Platform/AVFoundation/HeadlessMediaSinks.h"
#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/TaskHandle.h"
#include "tests/HalvexEngine/facade/HalvexEngineTestAccess.h"
#include "tests/support/core/Eventually.h"
#include "tests/support/core/Process.h"
#include "tests/support/engine/HeadlessEngine.h"
#include "tests/support/hls/LiveHLSFixtures.h"
#include "tests/support/hls/LiveHLSOrigin.h"
#include "tests/support/http/LoopbackHTTPServer.h"
#include "tests/support/media/MediaFixtures.h"

namespace halvex {
namespace native_stall_ladder_tests {
namespace {

using namespace std::chrono_literals;
using varnu::testing::eventually;
using varnu::testing::LoopbackContent;
using varnu::testing::LoopbackHTTPServer;
using varnu::testing::LoopbackRequest;
using varnu::testing::LoopbackResponse;
using K = PlaybackState::Kind;

// 40 s of H.264 and AAC at a steady rate, so a byte offset stands for a place in the film.
std::filesystem::path steadyRateFilm() {
    return varnu::testing::MediaFixtures::make(
        "stall-ladder-h264-aac-40s.mp4", {"-f",        "lavfi",     "-i",       "testsrc2=size=320x180:rate=25",
                                          "-f",        "lavfi",     "-i",       "sine=frequency=440:sample_rate=48000",
                                          "-t",        "40",        "-map",     "0:v",
                                          "-map",      "1:a",       "-c:v",     "libx264",
                                          "-preset",   "veryfast",  "-g",       "25",
                                          "-b:v",      "600k",      "-minrate", "600k",
                                          "-maxrate",  "600k",      "-bufsize", "300k",
                                          "-c:a",      "aac",       "-ac",      "2",
                                          "-movflags", "+faststart"});
}

// A file whose bytes past `holdFrom` are not sent while the hold is on: a read that reaches there
// waits (real time, at most a minute) until the hold is lifted.
class HeldTailContent final : public LoopbackContent {
public:
    HeldTailContent(std::shared_ptr<const LoopbackContent> inner, std::uint64_t holdFrom)
        : inner_(std::move(inner)), holdFrom_(holdFrom) {}
    std::uint64_t size() const override { return inner_->size(); }
    void copy(std::uint64_t offset, char* into, std::size_t count) const override {
        if (offset + count > holdFrom_) {
            std::unique_lock guard(lock_);
            if (held_) heldReads_ = true;
            changed_.wait_for(guard, 60s, [this] { return !held_; });
        }
        inner_->copy(offset, into, count);
    }
    void release() {
        {
            std::lock_guard guard(lock_);
            held_ = false;
        }
        changed_.notify_all();
    }
    bool readsHeld() const {
        std::lock_guard guard(lock_);
        return heldReads_;
    }

private:
    std::shared_ptr<const LoopbackContent> inner_;
    const std::uint64_t holdFrom_;
    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    bool held_ = true;
    mutable bool heldReads_ = false;
};

class NativeStallLadderTest : public varnu::testing::HeadlessEngineTest {
protected:
    explicit NativeStallLadderTest(bool scriptedPlayer = false)
        : HeadlessEngineTest(Options().withStarvedPace(100ms).withPlayLimit(180s).withScriptedPlayer(scriptedPlayer)) {}
    ~NativeStallLadderTest() override {
        if (content) content->release();
        releaseEngine();
        if (origin) origin->stop();
    }

    // Moves the injected clock on by `seconds` in small steps, letting the main executor run.
    void advance(double seconds) {
        for (double done = 0; done < seconds; done += 0.05) {
            platform::mainExecutor().runUntilIdle();
            env.clock.advance(50ms);
        }
        platform::mainExecutor().runUntilIdle();
    }
    // The same for a live session, a second at a time, each second waiting (real time, briefly) for
    // the live reader to have fetched what the origin released in it and to wait out its pause on the
    // clock again, with the producer holding every byte it fetched, so the injected clock never
    // outruns the live read. (The reader's refreshes are not in step with the releases: a second may
    // bring no new segment, so the finalized count is no measure of a caught-up read.)
    void advanceLive(double seconds) {
        for (double done = 0; done < seconds; done += 1.0) {
            advance(std::min(1.0, seconds - done));
            eventually(
                [&] {
                    const auto* ingest = dynamic_cast<const HLSLiveIngestReader*>(
                        HalvexEngineTestAccess(*engine).customReader().get());
                    if (!ingest) return true;
                    const auto pauseEnds = ingest->pauseDeadline();
                    return pauseEnds && *pauseEnds > env.clock.continuous() && ingest->queuedBytes() == 0;
                },
                3s, [] { platform::mainExecutor().runUntilIdle(); });
        }
    }
    std::string logTail(std::size_t count = 120) { return HeadlessEngineTest::logTail(count); }

    // Serves `content` at /film.mp4. The fixture owns the origin so that its held reads are
    // released before it stops.
    void serveHeld() {
        origin = std::make_unique<LoopbackHTTPServer>();
        origin->route("/film.mp4", [held = content](const LoopbackRequest& request) {
            varnu::testing::LoopbackRangeOptions pieces;
            pieces.pieceSize = 64 * 1024;
            return LoopbackResponse::rangedContent(request, held, pieces);
        });
    }

    std::shared_ptr<HeldTailContent> content;
    std::unique_ptr<LoopbackHTTPServer> origin;
    bool readied = false;
};

TEST_F(NativeStallLadderTest, AStarvedRemuxSessionIsNudgedThenRevivedAndPlaysOnOnceTheOriginSendsAgain) {
    const auto file = steadyRateFilm();
    auto inner = LoopbackContent::file(file.string());
    content = std::make_shared<HeldTailContent>(inner, inner->size() * 3 / 10);
    serveHeld();

    LoadOptions options;
    options.autoplay = true;
    auto load = platform::spawn(platform::mainExecutor(),
                                engine->load(MediaSource::url(*platform::URL::parse(origin->url("/film.mp4"))),
                                             std::nullopt, options));
    ASSERT_TRUE(playUntil([&] { return load.isFinished(); })) << logTail();
    load.result();
    ASSERT_TRUE(playUntil([&] { return engine->state.get().kind() == K::playing && engine->currentTime() > 1; }))
        << logTail();
    ASSERT_EQ(engine->playbackBackend.get(), PlaybackBackend::native);

    // The player drains its runway and stalls; a starved player does not hold the clock for long:
    // the ladder's times and the session's waits (the segment the player asks for, the wedged
    // producer's stop) all run on it, and the held origin answers nothing meanwhile.
    starvedPace = 1ms;
    const std::string reloadLine = "[HalvexEngine] #65 nudge did not revive the consumer; reloading item at ";
    ASSERT_TRUE(playUntil([&] { return lineIndex(reloadLine) >= 0 || engine->errorInfo.get(); }, 240s)) << logTail();
    ASSERT_FALSE(engine->errorInfo.get()) << logTail();
    EXPECT_TRUE(content->readsHeld());
    const double frozenAt = engine->currentTime();

    content->release();
    starvedPace = 100ms;
    ASSERT_TRUE(playUntil([&] {
        return engine->state.get().kind() == K::playing && engine->currentTime() > frozenAt + 3;
    })) << logTail();
    EXPECT_FALSE(engine->errorInfo.get()) << logTail();

    // The ladder in its order: the stall, the nudge at the frozen place, then the item reload there.
    // The headless player refetches the segments around the place it seeks to, which counts as the
    // producer feeding it: the watch ends before stage 2, and the reload comes from the item death
    // that follows when the player gives up its request for the starved segment (#93).
    const long stalled = lineIndex("playbackStalled");
    const long nudge = lineIndex(
        "[HalvexEngine] #65 re-engaging stalled AVPlayer (stall + 6s without fetches): nudge seek to ");
    const long reload = lineIndex(reloadLine);
    ASSERT_GE(stalled, 0) << logTail();
    EXPECT_GT(nudge, stalled) << logTail();
    EXPECT_GT(reload, nudge) << logTail();
    EXPECT_LT(lineIndex("[HalvexEngine] #93 item death (failedToPlayToEndTime) at "), reload) << logTail();
    // A film (not live) never hands the session back to the host.
    EXPECT_LT(lineIndex("liveSourceReset"), 0) << logTail();
}

// The same ladder with a scripted player in front of a real remux session fed by the held origin:
// the scripted player fetches nothing after the nudge (the headless one refetches the segments
// around the place it seeks to, which counts as the producer feeding it and ends the watch before
// stage 2), so the ladder's second stage shows: the item is reloaded at the frozen place, once per
// stall, and a film never hands the session back to the host.
class ScriptedPlayerStallLadderTest : public NativeStallLadderTest {
protected:
    ScriptedPlayerStallLadderTest() : NativeStallLadderTest(true) {}
};

TEST_F(ScriptedPlayerStallLadderTest, AStallThatNoNudgeRevivesReloadsTheItemAtTheFrozenPlace) {
    const auto file = steadyRateFilm();
    auto inner = LoopbackContent::file(file.string());
    content = std::make_shared<HeldTailContent>(inner, inner->size() * 3 / 10);
    serveHeld();

    LoadOptions options;
    options.autoplay = true;
    auto load = platform::spawn(platform::mainExecutor(),
                                engine->load(MediaSource::url(*platform::URL::parse(origin->url("/film.mp4"))),
                                             std::nullopt, options));
    // The scripted player becomes ready and shows its first frame as soon as it has an item.
    ASSERT_TRUE(eventually(
        [&] {
            if (auto fake = env.fakes->last(); fake && fake->commands().size() > 0 && !readied) {
                fake->becomeReady(platform::CMTimeMake(40, 1), {320, 180});
                fake->showFirstFrame();
                readied = true;
            }
            return load.isFinished();
        },
        60s, [&] { advance(0.05); }))
        << logTail();
    load.result();
    ASSERT_TRUE(eventually([&] { return engine->state.get().kind() == K::playing; }, 10s, [&] { advance(0.1); }))
        << logTail();
    advance(7.5);  // plays on to about where the producer ran dry

    const auto first = env.fakes->last();
    first->setPlaysWhenAsked(false);
    first->stall();
    advance(0.5);
    const std::string nudgeLine =
        "[HalvexEngine] #65 re-engaging stalled AVPlayer (stall + 6s without fetches): nudge seek to ";
    const std::string reloadLine = "[HalvexEngine] #65 nudge did not revive the consumer; reloading item at ";
    // Stage 1 comes 6 s after the stall, not before.
    advance(5.0);
    EXPECT_LT(lineIndex(nudgeLine), 0) << logTail();
    advance(1.0);
    const long nudge = lineIndex(nudgeLine);
    ASSERT_GE(nudge, 0) << logTail();
    EXPECT_EQ(env.fakes->all().size(), 1u);
    // Stage 2 another 6 s on: a fresh item of the same URL, at the frozen place, on the same host.
    advance(5.0);
    EXPECT_LT(lineIndex(reloadLine), 0) << logTail();
    advance(1.5);
    const long reload = lineIndex(reloadLine);
    ASSERT_GT(reload, nudge) << logTail();
    EXPECT_EQ(env.fakes->all().size(), 2u);
    EXPECT_LT(lineIndex("liveSourceReset"), 0) << logTail();
    EXPECT_FALSE(engine->errorInfo.get()) << logTail();
}

// A live session behind the scripted player, fed by a loopback origin that goes on releasing one
// segment a second of the injected clock: the producer keeps finalizing, the frozen player fetches
// nothing, so every stall reaches stage 2. The player fell well behind the edge while it still
// moved, so the first reload puts the fresh item back where it held (not at the edge); further
// stalls at one frozen place spend the stage-2 budget (two reloads), and the third hands the session
// back to the host on liveSourceReset.
TEST_F(ScriptedPlayerStallLadderTest, ALiveStallReloadsWhereItHeldAndHandsBackOnceTheBudgetIsSpent) {
    varnu::testing::LiveHLSOrigin::Options originOptions;
    originOptions.windowSize = 6;
    originOptions.initiallyReleased = 4;
    originOptions.targetDuration = 1;
    originOptions.clock = &env.clock;
    originOptions.releaseInterval = 1000ms;
    originOptions.programDateTime = true;
    varnu::testing::LiveHLSOrigin live({varnu::testing::LiveHLSOrigin::Rendition("main",
                                                                                 varnu::testing::liveMuxedSegments())},
                                       originOptions);

    LoadOptions options;
    options.autoplay = true;
    options.isLive = true;
    options.nativeRemoteHLS = false;
    options.dvrWindowSeconds = 30.0;
    options.liveJoinProfile = LiveJoinProfile::fastZap;
    auto load = platform::spawn(platform::mainExecutor(),
                                engine->load(MediaSource::url(*platform::URL::parse(live.mediaPlaylistURL("main"))),
                                             std::nullopt, options));
    std::shared_ptr<varnu::testing::FakePlaybackBackend> readiedFake;
    auto readyNewest = [&] {
        auto fake = env.fakes->last();
        if (!fake || fake == readiedFake || fake->commands().empty()) return;
        fake->becomeReady(platform::CMTimeMake(0, 1), {320, 180});
        fake->setSeekableRanges({{0.0, 6.0}});
        fake->showFirstFrame();
        readiedFake = fake;
    };
    ASSERT_TRUE(eventually(
        [&] {
            readyNewest();
            return load.isFinished();
        },
        60s, [&] { advance(0.05); }))
        << logTail();
    load.result();
    ASSERT_TRUE(eventually([&] { return engine->state.get().kind() == K::playing; }, 10s, [&] { advance(0.1); }))
        << logTail();
    ASSERT_TRUE(engine->isLive.get());
    // The scripted player reads no playlist: the test reads the served one as a player would, which
    // seals the session's target duration. The first live playlist waits on the session's clock for
    // the window it starts with, so the clock moves on while the request waits (on a busy machine the
    // producer had not cut those segments yet, and a clock held still kept the answer back).
    const auto item = engine->currentAVPlayerItem.get();
    ASSERT_TRUE(item && item->asset());
    auto fetched = std::async(std::launch::async, [url = item->asset()->url().absoluteString()] {
        return varnu::testing::runProcess({"curl", "-sf", "--max-time", "60", url});
    });
    ASSERT_TRUE(eventually([&] { return fetched.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 90s,
                           [&] { advance(0.05); }));
    const auto playlist = fetched.get();
    ASSERT_EQ(playlist.exitCode, 0);
    ASSERT_NE(playlist.output.find("#EXT-X-TARGETDURATION:"), std::string::npos) << playlist.output;
    // The picture moves while the edge runs far ahead of it: 20 s behind live when it last moved.
    for (int second = 0; second < 4; ++second) {
        const double now = platform::CMTimeGetSeconds(engine->currentAVPlayer.get()->currentTime());
        readiedFake->setSeekableRanges({{0.0, now + 20.0}});
        advanceLive(1.0);
    }
    ASSERT_GT(HalvexEngineTestAccess(*engine).liveBehindWhenLastAdvancing(), 5.0) << logTail();

    int resets = 0;
    auto subscription = engine->liveSourceReset.publisher().sink([&](std::monostate) { ++resets; });
    const std::string reloadLine = "[HalvexEngine] #65 nudge did not revive the consumer; reloading item at ";
    const std::string exhausted = "[HalvexEngine] #65 stage-2 reload budget exhausted at frozen ";
    std::vector<double> frozen;
    std::vector<long> reloads;
    for (int round = 0; round < 5 && resets == 0; ++round) {
        readyNewest();
        auto fake = env.fakes->last();
        fake->setPlaysWhenAsked(false);
        advance(0.3);
        frozen.push_back(platform::CMTimeGetSeconds(engine->currentAVPlayer.get()->currentTime()));
        const long mark = static_cast<long>(lineCount());
        fake->stall();
        advanceLive(12.5);
        reloads.push_back(lineIndex(reloadLine, mark));
        if (resets == 0) {
            ASSERT_GE(reloads.back(), 0) << "round " << round << "\n" << logTail();
        }
    }
    ASSERT_EQ(resets, 1) << logTail();
    ASSERT_GE(lineIndex(exhausted), 0) << logTail();
    // The first reload put the item back where it held, well behind the edge.
    const long first = reloads.front();
    ASSERT_GE(first, 0);
    EXPECT_NE(lineText(first).find("behind live when the picture last moved, still resident)"), std::string::npos)
        << lineText(first);
    EXPECT_GE(lineIndex("[HalvexEngine] #454 ", first), 0) << logTail();
    // The budget: the refused round and the two reloads before it froze at one place.
    const std::size_t rounds = frozen.size();
    ASSERT_GE(rounds, 3u);
    EXPECT_LT(reloads.back(), 0);
    EXPECT_NEAR(frozen[rounds - 1], frozen[rounds - 2], 0.5);
    EXPECT_NEAR(frozen[rounds - 2], frozen[rounds - 3], 0.5);
    if (rounds > 3) {
        EXPECT_GT(std::fabs(frozen[rounds - 3] - frozen[rounds - 4]), 0.5);
    }
    EXPECT_FALSE(engine->errorInfo.get()) << logTail();
}

}  // namespace
}  // namespace native_stall_ladder_tests
}  // namespace halvex
