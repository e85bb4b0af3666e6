// HLSClientPlayer end to end: ffmpeg-made presentations served by a loopback origin, played by an
// AVPlayer into headless sinks on a ManualClock. The test moves the clock in small steps and, before
// each, waits (in real time) until the decoders have fed the sinks ahead of the timeline.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

#include "Platform/AVFoundation/AVNotifications.h"
#include "Platform/AVFoundation/AVPlayer.h"
#include "Platform/AVFoundation/AVPlayerLayer.h"
#include "Platform/AVFoundation/HLSClientPlayer.h"
#include "Platform/Concurrency/BlockingWait.h"
#include "Platform/Concurrency/CancellationError.h"
#include "Platform/Concurrency/MainExecutor.h"
#include "tests/support/avfoundation/FakePlaybackBackend.h"
#include "tests/support/avfoundation/HLSPlaybackFixtures.h"
#include "tests/support/avfoundation/RecordingPlayerFactory.h"
#include "tests/support/core/AtScopeEnd.h"
#include "tests/support/core/Eventually.h"
#include "tests/support/core/TestEnvironment.h"
#include "tests/support/http/HLSFileAnswer.h"
#include "tests/support/http/LoopbackHTTPServer.h"
#include "tests/support/media/MediaFixtures.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
using varnu::testing::AVFoundationTestEnvironment;
using varnu::testing::eventually;
using varnu::testing::HLSPresentation;
using varnu::testing::LoopbackHTTPServer;
using varnu::testing::LoopbackRequest;
using varnu::testing::LoopbackResponse;

using varnu::testing::readTextFile;

// Serves the presentation's files under "/hls/"; `override` may answer a path itself.
void serve(LoopbackHTTPServer& server, const HLSPresentation& presentation,
           std::function<std::optional<LoopbackResponse>(const LoopbackRequest&)> override = {}) {
    const auto dir = presentation.directory;
    server.setFallback([dir, override](const LoopbackRequest& request) {
        if (override) {
            if (auto answer = override(request)) return *answer;
        }
        return varnu::testing::hlsFileAnswer(request, dir);
    });
}

// Holds the player's control queue inside an observer of the item's timebase, the first time
// `when` holds on a thread other than the test's, until released (at the latest as the hold goes):
// the moment a test puts the member's press into.
class ControlQueueHold {
public:
    ControlQueueHold(CMTimebase& timebase, std::function<bool()> when)
        : testThread_(std::this_thread::get_id()), when_(std::move(when)) {
        observation_ = timebase.addObserver([this] {
            if (std::this_thread::get_id() == testThread_ || !when_()) return;
            std::unique_lock guard(lock_);
            if (held_) return;
            held_ = true;
            changed_.notify_all();
            changed_.wait(guard, [&] { return released_; });
        });
    }
    ~ControlQueueHold() { release(); }
    ControlQueueHold(const ControlQueueHold&) = delete;
    ControlQueueHold& operator=(const ControlQueueHold&) = delete;

    // Waits for the hold, moving the clock with `step` between looks of 25 ms (400 looks at most).
    bool waitHeld(const std::function<void()>& step) {
        for (int i = 0; i < 400; ++i) {
            {
                std::unique_lock guard(lock_);
                if (changed_.wait_for(guard, 25ms, [&] { return held_; })) return true;
            }
            step();
        }
        return false;
    }
    void release() {
        std::lock_guard guard(lock_);
        released_ = true;
        changed_.notify_all();
    }

private:
    const std::thread::id testThread_;
    const std::function<bool()> when_;
    std::mutex lock_;
    std::condition_variable changed_;
    bool held_ = false;
    bool released_ = false;
    std::shared_ptr<void> observation_;  // last: it goes first, the queue released before
};

// Each "playing" a player says while its item's timeline does not run at the player's rate, from
// its making on.
class UntruePlaying {
public:
    UntruePlaying(AVPlayer& player, AVPlayerItem& item)
        : observation_(player.timeControlStatus.observe({}, [this, &player, &item](const auto& change) {
              if (change.newValue != AVPlayerTimeControlStatus::playing) return;
              const float rate = player.rate();
              const double running = item.timebase()->rate();
              if (rate != 0 && running == rate) return;
              std::lock_guard guard(lock_);
              said_.push_back("playing at rate " + std::to_string(rate) + ", the timeline at " +
                              std::to_string(running));
          })) {}
    // What was said so far; nothing is watched after.
    std::vector<std::string> said() {
        observation_.cancel();
        std::lock_guard guard(lock_);
        return said_;
    }

private:
    std::mutex lock_;
    std::vector<std::string> said_;
    NSKeyValueObservation observation_;
};

class HLSClientPlayerTest : public ::testing::Test {
protected:
    explicit HLSClientPlayerTest(int decoderThreads = 2)
        : factory(std::make_shared<varnu::testing::RecordingPlayerFactory>(
              HLSClientPlayerOptions{.decoderThreads = decoderThreads, .stallTimeout = 10s})),
          env(factory) {}
    void TearDown() override {
        if (player) player->replaceCurrentItem(nullptr);
        player.reset();
        layer.reset();
        server.stop();
        mainExecutor().runUntilIdle();
    }

    void open(const std::string& path, std::map<std::string, std::string> headers = {},
              double forwardBufferSeconds = 0) {
        item = AVPlayerItem::make(AVURLAsset::make(*URL::parse(server.url(path)), {headers}));
        if (forwardBufferSeconds > 0) item->setPreferredForwardBufferDuration(forwardBufferSeconds);
        player = AVPlayer::make(item);
        layer = AVPlayerLayer::make(player);
        video = std::static_pointer_cast<HeadlessVideoSink>(layer->videoSink());
        audio = std::static_pointer_cast<HeadlessAudioSink>(player->audioOutput());
    }

    // Serves a sine of `seconds` made into the whole audio file `name` (AAC in MPEG-4) and opens it.
    bool openWholeAudioFile(const std::string& name, int seconds) {
        const std::string file = readTextFile(varnu::testing::MediaFixtures::make(
            name, {"-f", "lavfi", "-i", "sine=frequency=440:duration=" + std::to_string(seconds), "-c:a", "aac"}));
        if (file.empty()) return false;
        server.route("/song.m4a",
                     [file](const LoopbackRequest& r) { return LoopbackResponse::ranged(r, file, "audio/mp4"); });
        open("/song.m4a");
        return true;
    }

    bool waitReady() {
        return eventually([&] { return item->status() != AVPlayerItemStatus::unknown; }, 20s) &&
               item->status() == AVPlayerItemStatus::readyToPlay;
    }

    double now() const { return CMTimeGetSeconds(player->currentTime()); }
    double loadedEnd() const {
        auto ranges = item->loadedTimeRanges();
        return ranges.empty() ? 0 : CMTimeRangeEndSeconds(ranges.back());
    }

    // Moves the clock by `total` in `step`s, each once the player plays and the sinks hold what the
    // step will play (or the item failed, or the player paused: the caller checks which). A step
    // whose wait runs out fails, saying what the player held, and the clock moves no further.
    ::testing::AssertionResult advance(std::chrono::milliseconds total, std::chrono::milliseconds step = 20ms) {
        for (auto done = 0ms; done < total; done += step) {
            const double duration = CMTimeGetSeconds(item->duration());
            const bool ready = eventually(
                [&] {
                    if (item->status() == AVPlayerItemStatus::failed) return true;
                    const auto status = player->timeControlStatus();
                    if (status == AVPlayerTimeControlStatus::paused) return true;
                    // A buffer that ran dry on a busy machine (the fetches and decodes run in real
                    // time) is no time of the film: wait until the player plays on.
                    if (status != AVPlayerTimeControlStatus::playing) return false;
                    // Near the end the sinks run out of what is left to play.
                    const bool nearEnd = std::isfinite(duration) && now() >= duration - 0.4;
                    return nearEnd || (audio->queuedSecondsAhead() >= 0.12 && video->queuedFrameCount() >= 2);
                },
                10s);
            if (!ready) {
                return ::testing::AssertionFailure()
                       << "after " << done.count() << " of " << total.count()
                       << " ms the player held no step ahead: at " << now() << " s, " << statusText() << ", "
                       << audio->queuedSecondsAhead() << " s of sound and " << video->queuedFrameCount()
                       << " pictures queued, " << loadedEnd() << " s loaded";
            }
            env.clock.advance(step);
        }
        return ::testing::AssertionSuccess();
    }

    std::string statusText() const {
        switch (player->timeControlStatus()) {
            case AVPlayerTimeControlStatus::paused: return "paused";
            case AVPlayerTimeControlStatus::waitingToPlayAtSpecifiedRate:
                return "waiting (" + player->reasonForWaitingToPlay().value_or("no reason") + ")";
            case AVPlayerTimeControlStatus::playing: return "playing";
        }
        return "?";
    }

    // Serves `presentation`, opens its master playlist and plays half a second of it.
    ::testing::AssertionResult playHalfASecond(const HLSPresentation& presentation) {
        serve(server, presentation);
        open("/hls/master.m3u8");
        if (!waitReady()) return ::testing::AssertionFailure() << "the item did not become ready";
        player->play();
        if (!waitPlaying()) return ::testing::AssertionFailure() << "the player did not play";
        return advance(500ms);
    }

    // Waits until `condition` holds, moving the clock by `step` before each look.
    bool tickUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit,
                   std::chrono::milliseconds step = 20ms) {
        return eventually(
            [&] {
                env.clock.advance(step);
                return condition();
            },
            limit);
    }

    // Waits until the player reports playing (moving the clock a little while it waits).
    bool waitPlaying() {
        for (int i = 0; i < 400; ++i) {
            if (eventually([&] { return player->timeControlStatus() == AVPlayerTimeControlStatus::playing; }, 25ms)) {
                return true;
            }
            env.clock.advance(10ms);
        }
        return false;
    }

    std::shared_ptr<varnu::testing::RecordingPlayerFactory> factory;
    AVFoundationTestEnvironment env;
    LoopbackHTTPServer server;
    std::shared_ptr<AVPlayerItem> item;
    std::shared_ptr<AVPlayer> player;
    std::shared_ptr<AVPlayerLayer> layer;
    std::shared_ptr<HeadlessVideoSink> video;
    std::shared_ptr<HeadlessAudioSink> audio;
};

TEST_F(HLSClientPlayerTest, PlaysH264AndAACAtTheRateWithPauseSeekRateAndOneEnd) {
    const auto presentation = varnu::testing::hlsH264AAC();
    serve(server, presentation);
    open("/hls/master.m3u8");
    ASSERT_TRUE(waitReady()) << (item->error() ? item->error()->localizedDescription : "");
    EXPECT_NEAR(CMTimeGetSeconds(item->duration()), 6.0, 0.1);
    EXPECT_EQ(item->presentationSize(), (CGSize{320, 240}));
    ASSERT_EQ(item->tracks().size(), 2u);
    EXPECT_EQ(item->tracks()[0]->assetTrack()->formatDescriptions().front()->mediaSubType(), kCMVideoCodecType_H264);
    EXPECT_EQ(item->tracks()[1]->assetTrack()->formatDescriptions().front()->mediaSubType(), kAudioFormatMPEG4AAC);
    ASSERT_EQ(item->seekableTimeRanges().size(), 1u);
    EXPECT_NEAR(CMTimeRangeEndSeconds(item->seekableTimeRanges()[0]), 6.0, 0.1);
    ASSERT_TRUE(item->accessLog());
    EXPECT_EQ(item->accessLog()->events.front().indicatedBitrate, 2000000);

    std::atomic<int> ends{0};
    auto endObservation = observeMediaNotification(AVPlayerItemDidPlayToEndTimeNotification, item.get(), nullptr,
                                                   [&](const Notification&) { ++ends; });
    player->play();
    ASSERT_TRUE(waitPlaying());
    ASSERT_TRUE(advance(2000ms));
    EXPECT_NEAR(now(), 2.0, 0.06);
    const auto frames = video->presentedFrames();
    ASSERT_GE(frames.size(), 45u);
    for (std::size_t i = 1; i < frames.size(); ++i) {
        EXPECT_LT(CMTimeCompare(frames[i - 1].presentationTime, frames[i].presentationTime), 0);
    }
    EXPECT_NEAR(static_cast<double>(audio->renderedFrameCount()) / 48000, 2.0, 0.15);

    // Pause: the timeline and the pictures stand still.
    player->pause();
    const double paused = now();
    // A picture due at the very instant of the pause (the pictures sit on the media's own times,
    // 40 ms apart) is still shown, at the sink's next refresh; nothing after it.
    env.clock.advance(20ms);
    const auto shown = video->presentedFrames().size();
    env.clock.advance(1s);
    EXPECT_DOUBLE_EQ(now(), paused);
    EXPECT_EQ(video->presentedFrames().size(), shown);

    // Rate 2: two seconds of media per second of clock.
    player->setRate(2.0f);
    ASSERT_TRUE(waitPlaying());
    const double before = now();
    ASSERT_TRUE(advance(500ms, 10ms));
    EXPECT_NEAR(now() - before, 1.0, 0.06);
    player->pause();

    // Seek: lands, and the first picture shown afterwards is the target's.
    std::atomic<int> landed{-1};
    player->seek(CMTimeMake(4, 1), kCMTimeZero, kCMTimeZero, [&](bool finished) { landed = finished ? 1 : 0; });
    ASSERT_TRUE(eventually([&] { return landed != -1; }, 20s));
    EXPECT_EQ(landed, 1);
    EXPECT_NEAR(now(), 4.0, 0.01);
    ASSERT_TRUE(eventually(
        [&] {
            env.clock.advance(10ms);
            auto last = video->lastPresentedFrame();
            return last && CMTimeGetSeconds(last->presentationTime) >= 3.95;
        },
        10s));
    EXPECT_NEAR(CMTimeGetSeconds(video->lastPresentedFrame()->presentationTime), 4.0, 0.05);

    // To the end: one end notification, the player paused at the end.
    player->play();
    ASSERT_TRUE(waitPlaying());
    ASSERT_TRUE(advance(2100ms));
    ASSERT_TRUE(tickUntil([&] { return ends > 0; }, 10s));
    env.clock.advance(2s);
    mainExecutor().runUntilIdle();
    EXPECT_EQ(ends, 1);
    EXPECT_EQ(player->rate(), 0.0f);
    EXPECT_EQ(player->timeControlStatus(), AVPlayerTimeControlStatus::paused);
    EXPECT_NEAR(now(), 6.0, 0.1);
}

// A start the player's control queue decided on before a pause, and said after it: the player read
// "playing" while its timeline stood, and a rate asked for then (2) ran only once the control queue
// came to the change, the status saying "playing" all along (under load: half a second of clock at
// rate 2 moved the media 0.38 s). Here the control queue is held where it has set the timeline going,
// before it says so, while the member pauses and asks for rate 2.
TEST_F(HLSClientPlayerTest, AStartDecidedBeforeAPauseSaysNothingAfterIt) {
    serve(server, varnu::testing::hlsH264AACFragmented());
    open("/hls/master.m3u8");
    ASSERT_TRUE(waitReady()) << (item->error() ? item->error()->localizedDescription : "");
    ASSERT_TRUE(eventually([&] { return video->queuedFrameCount() >= 6 && loadedEnd() - now() >= 1.2; }, 20s));

    UntruePlaying untrue(*player, *item);
    ControlQueueHold hold(*item->timebase(), [&] { return item->timebase()->rate() != 0; });

    player->play();
    ASSERT_TRUE(hold.waitHeld([&] { env.clock.advance(10ms); })) << "the control queue never set the timeline going";
    player->pause();
    player->setRate(2.0f);
    EXPECT_NE(player->timeControlStatus(), AVPlayerTimeControlStatus::playing);
    hold.release();
    // The timeline runs at 2 once the control queue has come to the changes, past the held start.
    ASSERT_TRUE(eventually([&] { return item->timebase()->rate() == 2.0; }, 20s));
    ASSERT_TRUE(waitPlaying());
    const double before = now();
    ASSERT_TRUE(advance(500ms, 10ms));
    EXPECT_NEAR(now() - before, 1.0, 0.06);
    const auto said = untrue.said();
    EXPECT_TRUE(said.empty()) << said.front();
}

// The control queue pauses the player itself at the end of the presentation. A replay pressed at that
// very moment (a seek to the start, then play) was overwritten by that pause and lost: the player sat
// paused at the start. Here the control queue is held where it has stopped the timeline at the end,
// before it pauses the player, while the member seeks to the start and plays.
TEST_F(HLSClientPlayerTest, APlayPressedAsThePresentationEndsIsNotLost) {
    serve(server, varnu::testing::hlsH264AAC());
    open("/hls/master.m3u8");
    ASSERT_TRUE(waitReady()) << (item->error() ? item->error()->localizedDescription : "");
    std::atomic<int> landed{-1};
    player->seek(CMTimeMakeWithSeconds(5.5, 600), kCMTimeZero, kCMTimeZero,
                 [&](bool finished) { landed = finished ? 1 : 0; });
    ASSERT_TRUE(eventually([&] { return landed != -1; }, 20s));
    player->play();
    ASSERT_TRUE(waitPlaying());

    ControlQueueHold hold(*item->timebase(), [&] {
        return item->timebase()->rate() == 0 && CMTimeGetSeconds(item->timebase()->time()) >= 5.9;
    });
    ASSERT_TRUE(hold.waitHeld([&] { env.clock.advance(10ms); }))
        << "the control queue never stopped the timeline at the end";
    landed = -1;
    player->seek(kCMTimeZero, kCMTimeZero, kCMTimeZero, [&](bool finished) { landed = finished ? 1 : 0; });
    player->play();
    hold.release();
    ASSERT_TRUE(eventually([&] { return landed != -1; }, 20s));
    ASSERT_TRUE(waitPlaying()) << "at " << now() << " s, " << statusText() << ", rate " << player->rate();
    EXPECT_EQ(player->rate(), 1.0f);
    const double before = now();
    ASSERT_TRUE(advance(500ms, 10ms));
    EXPECT_LT(before, 1.0);
    EXPECT_NEAR(now() - before, 0.5, 0.06);
}

// The same press on a whole audio file, which the progressive player plays: its watcher's pause at
// the end, decided before the member's replay (a seek to the start, then play), set the player's
// rate to 0 after it, and the sound played on at the start under a player that said it stood.
TEST_F(HLSClientPlayerTest, AReplayPressedAsAWholeAudioFileEndsKeepsItsRate) {
    ASSERT_TRUE(openWholeAudioFile("progressive-replay-sine.m4a", 1));
    ASSERT_TRUE(waitReady()) << (item->error() ? item->error()->localizedDescription : "");
    player->play();
    ASSERT_TRUE(waitPlaying()) << statusText();

    ControlQueueHold hold(*item->timebase(), [&] {
        return item->timebase()->rate() == 0 && CMTimeGetSeconds(item->timebase()->time()) >= 0.9;
    });
    // (The clock moves while the sink holds sound ahead of it, or the rest is all there: no stall.)
    ASSERT_TRUE(hold.waitHeld([&] {
        if (audio->queuedSecondsAhead() >= 0.1 || now() >= 0.9) env.clock.advance(10ms);
    })) << "the watcher never stopped the timeline at the end, at "
        << now() << " s, " << statusText();
    std::atomic<int> landed{-1};
    player->seek(kCMTimeZero, kCMTimeZero, kCMTimeZero, [&](bool finished) { landed = finished ? 1 : 0; });
    player->play();
    hold.release();
    ASSERT_TRUE(eventually([&] { return landed != -1; }, 20s));
    EXPECT_EQ(landed.load(), 1);
    ASSERT_TRUE(waitPlaying()) << "at " << now() << " s, " << statusText() << ", rate " << player->rate();
    EXPECT_EQ(player->rate(), 1.0f) << "the end's pause, decided before the replay, stood";
    const double before = now();
    EXPECT_LT(before, 0.5);
    ASSERT_TRUE(tickUntil([&] { return now() >= before + 0.3; }, 20s, 10ms))
        << "at " << now() << " s, " << statusText();
    EXPECT_EQ(player->rate(), 1.0f);
}

// The same press on a whole audio file: the progressive player's watcher, held where it has set
// the timeline going, said "playing" after the member's pause (the timeline standing, the rate asked
// for since, 2, not running), and came to the change only at its next look.
TEST_F(HLSClientPlayerTest, AStartOfAWholeAudioFileDecidedBeforeAPauseSaysNothingAfterIt) {
    ASSERT_TRUE(openWholeAudioFile("progressive-start-sine.m4a", 3));
    ASSERT_TRUE(waitReady()) << (item->error() ? item->error()->localizedDescription : "");

    UntruePlaying untrue(*player, *item);
    ControlQueueHold hold(*item->timebase(), [&] { return item->timebase()->rate() != 0; });

    player->play();
    ASSERT_TRUE(hold.waitHeld([&] {
        if (audio->queuedSecondsAhead() >= 0.1) env.clock.advance(10ms);
    })) << "the watcher never set the timeline going, "
        << statusText();
    player->pause();
    player->setRate(2.0f);
    hold.release();
    // The watcher comes to the changes at once, the clock standing.
    ASSERT_TRUE(eventually([&] { return item->timebase()->rate() == 2.0; }, 10s))
        << "the timeline at " << item->timebase()->rate() << ", " << statusText();
    ASSERT_TRUE(waitPlaying()) << statusText();
    const auto said = untrue.said();
    EXPECT_TRUE(said.empty()) << said.front();
}

// A whole audio file whose connection ended before the length it stated was taken for the file's
// end: the song stopped a third of the way in as if played through. The read goes on from where it
// stopped with a ranged request; an origin that keeps ending there fails the item where the sound
// that came ends, never with an end.
TEST_F(HLSClientPlayerTest, AWholeAudioFileCutShortReadsOnFromTheCutOrFails) {
    const std::string file = readTextFile(
        varnu::testing::MediaFixtures::make("progressive-cut-sine.m4a",
                                            {"-f", "lavfi", "-i", "sine=frequency=440:duration=3", "-c:a", "aac",
                                             "-movflags", "+faststart"}));
    ASSERT_FALSE(file.empty());
    const auto content = varnu::testing::LoopbackContent::bytes(file);
    const std::uint64_t cut = file.size() / 3;
    struct Case {
        const char* path;
        bool cutsEveryAnswer;
        bool acceptsRanges;
        bool playsWhole;
    };
    // An origin that takes no ranges could only send the file again from its start: it fails too.
    for (const Case c : {Case{"/once/song.m4a", false, true, true}, Case{"/always/song.m4a", true, true, false},
                         Case{"/unranged/song.m4a", false, false, false}}) {
        SCOPED_TRACE(c.path);
        auto answered = std::make_shared<std::atomic<int>>(0);
        server.route(c.path, [c, content, cut, answered](const LoopbackRequest& r) {
            varnu::testing::LoopbackRangeOptions options;
            if (answered->fetch_add(1) == 0 || c.cutsEveryAnswer) options.cutAt = cut;
            options.ignoreRange = !c.acceptsRanges;
            return LoopbackResponse::rangedContent(r, content, options);
        });
        open(c.path);
        std::atomic<int> ends{0}, failures{0};
        auto endObservation = observeMediaNotification(AVPlayerItemDidPlayToEndTimeNotification, item.get(), nullptr,
                                                       [&](const Notification&) { ++ends; });
        auto failObservation = observeMediaNotification(AVPlayerItemFailedToPlayToEndTimeNotification, item.get(),
                                                        nullptr, [&](const Notification&) { ++failures; });
        ASSERT_TRUE(waitReady()) << (item->error() ? item->error()->localizedDescription : "");
        player->play();
        ASSERT_TRUE(waitPlaying()) << statusText();
        // The clock moves on at each look: a player with nothing to play stands waiting.
        ASSERT_TRUE(eventually(
            [&] {
                if (ends > 0 || item->status() == AVPlayerItemStatus::failed) return true;
                env.clock.advance(10ms);
                return false;
            },
            30s))
            << "at " << now() << " s, " << statusText() << ", " << loadedEnd() << " s loaded";
        const auto requests = server.requestsFor(c.path);
        if (c.playsWhole) {
            EXPECT_EQ(item->status(), AVPlayerItemStatus::readyToPlay)
                << (item->error() ? item->error()->localizedDescription : "");
            EXPECT_GT(now(), 2.9) << "the end came at the cut";
            EXPECT_GT(loadedEnd(), 2.9);
            EXPECT_EQ(ends.load(), 1);
            EXPECT_EQ(failures.load(), 0);
            ASSERT_GE(requests.size(), 2u);
            EXPECT_EQ(requests[1].header("Range"), std::optional<std::string>("bytes=" + std::to_string(cut) + "-"));
        } else {
            EXPECT_EQ(item->status(), AVPlayerItemStatus::failed);
            EXPECT_EQ(failures.load(), 1);
            EXPECT_EQ(ends.load(), 0) << "an end at " << now() << " s";
            // What arrived before the cut was played, and nothing past it.
            EXPECT_GT(now(), 0.5);
            EXPECT_LT(now(), 2.0);
            EXPECT_EQ(player->timeControlStatus(), AVPlayerTimeControlStatus::paused);
        }
        player->replaceCurrentItem(nullptr);
    }
}

// A timeline that started on the first picture alone held it (and the next ones) while the decoder,
// starting cold, filled its pipeline: the start, and a resume after a seek, wait for pictures decoded
// ahead (a quarter of a second) or for a sink that holds all it takes.
TEST_F(HLSClientPlayerTest, TheTimelineStartsWithPicturesDecodedAheadOfIt) {
    const auto presentation = varnu::testing::hlsH264AACFragmented();
    serve(server, presentation);
    open("/hls/master.m3u8");
    ASSERT_TRUE(waitReady()) << (item->error() ? item->error()->localizedDescription : "");
    struct Start {
        double time = -1;
        std::size_t delivered = 0;
        bool sinkFull = false;
    };
    std::mutex lock;
    std::vector<Start> starts;
    double lastRate = 0;
    auto observation = item->timebase()->addObserver([&] {
        const double rate = item->timebase()->rate();
        std::lock_guard guard(lock);
        if (rate > 0 && lastRate == 0) {
            // The pictures the sink got for this start: those it holds and those it showed from it on.
            const double at = item->timebase()->seconds();
            std::size_t delivered = video->queuedFrameCount();
            for (const auto& frame : video->presentedFrames())
                if (CMTimeGetSeconds(frame.presentationTime) >= at - 0.001) ++delivered;
            starts.push_back({at, delivered, !video->isReadyForMoreMediaData()});
        }
        lastRate = rate;
    });
    player->play();
    ASSERT_TRUE(waitPlaying());
    ASSERT_TRUE(advance(500ms));
    player->pause();
    std::atomic<bool> sought{false};
    player->seek(CMTimeMakeWithSeconds(3.5, 600), kCMTimeZero, kCMTimeZero, [&](bool) { sought = true; });
    ASSERT_TRUE(eventually([&] { return sought.load(); }, 20s));
    player->play();
    ASSERT_TRUE(waitPlaying());
    std::lock_guard guard(lock);
    ASSERT_EQ(starts.size(), 2u);
    for (const Start& start : starts) {
        // 25 pictures a second: six pictures past the first one's start are a quarter of a second.
        EXPECT_TRUE(start.sinkFull || start.delivered >= 6)
            << "started at " << start.time << " s with " << start.delivered << " pictures delivered";
    }
    EXPECT_NEAR(starts[1].time, 3.5, 0.05);
}

// A sink whose consumer makes its pictures ready before it can show them (a page converting them):
// the timeline starts once a quarter of a second of them is ready there, and where none ever is, a
// second after they were decoded (on the test's clock), at the start and after a seek.
TEST_F(HLSClientPlayerTest, TheTimelineStartsOnPicturesTheSinkHasReadyOrAfterAWait) {
    const auto presentation = varnu::testing::hlsH264AACFragmented();
    serve(server, presentation);
    open("/hls/master.m3u8");
    ASSERT_TRUE(waitReady()) << (item->error() ? item->error()->localizedDescription : "");
    std::mutex lock;
    std::vector<Clock::Duration> starts;
    double lastRate = 0;
    auto observation = item->timebase()->addObserver([&] {
        const double rate = item->timebase()->rate();
        std::lock_guard guard(lock);
        if (rate > 0 && lastRate == 0) starts.push_back(env.clock.continuous());
        lastRate = rate;
    });
    const auto started = [&] {
        std::lock_guard guard(lock);
        return starts.size();
    };
    // Plays once the paused player holds pictures and media decoded ahead; the test's time it took.
    const auto timeToStart = [&](std::size_t start) {
        EXPECT_TRUE(eventually([&] { return video->queuedFrameCount() >= 6 && loadedEnd() - now() >= 1.2; }, 20s));
        const auto from = env.clock.continuous();
        player->play();
        for (int i = 0; i < 300 && started() < start; ++i) {
            eventually([&] { return started() >= start; }, 20ms);
            if (started() < start) env.clock.advance(10ms);
        }
        std::lock_guard guard(lock);
        return starts.size() >= start ? std::chrono::duration_cast<std::chrono::milliseconds>(starts[start - 1] - from)
                                      : std::chrono::milliseconds::max();
    };
    struct Case {
        std::optional<double> prepared;  // ahead of the start position; none: nothing ever ready
        std::chrono::milliseconds least, most;
    };
    const Case cases[] = {{std::nullopt, 950ms, 1200ms}, {0.3, 0ms, 150ms}};
    double at = 0;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        video->setPreparedEnd(c.prepared ? at + *c.prepared : -std::numeric_limits<double>::infinity());
        const auto waited = timeToStart(i + 1);
        EXPECT_GE(waited, c.least) << "start " << i + 1;
        EXPECT_LE(waited, c.most) << "start " << i + 1;
        player->pause();
        at = 3.5;
        std::atomic<bool> sought{false};
        player->seek(CMTimeMakeWithSeconds(at, 600), kCMTimeZero, kCMTimeZero, [&](bool) { sought = true; });
        ASSERT_TRUE(eventually([&] { return sought.load(); }, 20s));
    }
}

// A sink a start takes a while to reach (a page at the other end of a channel): the timeline set
// going from standing stands at its time that long on the clock, then runs; a pause and a new start
// go ahead again.
TEST_F(HLSClientPlayerTest, AStandingTimelineGoesAsFarAheadAsTheSinkAsks) {
    serve(server, varnu::testing::hlsH264AACFragmented());
    open("/hls/master.m3u8");
    ASSERT_TRUE(waitReady()) << (item->error() ? item->error()->localizedDescription : "");
    video->setStartLead(0.2);
    struct Setting {
        Clock::Duration from;  // the source time the timeline runs from
        Clock::Duration seen;  // the clock when the setting was heard (at or after the player took it)
    };
    std::mutex lock;
    std::vector<Setting> settings;
    double lastRate = 0;
    auto observation = item->timebase()->addObserver([&] {
        const auto anchor = item->timebase()->anchor();
        const auto seen = env.clock.continuous();
        std::lock_guard guard(lock);
        if (anchor.rate > 0 && lastRate == 0) settings.push_back({anchor.sourceTime, seen});
        lastRate = anchor.rate;
    });
    const auto starts = [&] {
        std::lock_guard guard(lock);
        return settings.size();
    };
    const auto running = [&] { return item->timebase()->rate() > 0; };
    for (std::size_t start = 1; start <= 2; ++start) {
        SCOPED_TRACE(start);
        ASSERT_TRUE(eventually([&] { return video->queuedFrameCount() >= 6 && loadedEnd() - now() >= 1.2; }, 20s));
        // The loop steps the clock while the timeline stands. A start that overlaps a step reads the
        // clock anywhere within it (a sink's refresh due inside the step has the clock at its time),
        // so the timeline is checked against where its setting put it, and the setting against the
        // readings the player can have taken: from the last step's beginning to when it was heard.
        auto earliest = env.clock.continuous();
        player->play();
        for (int i = 0; i < 300 && !running(); ++i) {
            eventually(running, 20ms);
            if (running()) break;
            earliest = env.clock.continuous();
            env.clock.advance(10ms);
        }
        ASSERT_TRUE(eventually([&] { return starts() >= start; }, 20s));
        ASSERT_EQ(starts(), start);
        Setting setting;
        {
            std::lock_guard guard(lock);
            setting = settings.back();
        }
        // 200 ms ahead of the clock at the setting (exactly the reading heard when no step overlapped it).
        const auto setAt = setting.from - std::chrono::duration_cast<Clock::Duration>(200ms);
        EXPECT_GE(setAt, earliest);
        EXPECT_LE(setAt, setting.seen);
        ASSERT_LT(env.clock.continuous(), setting.from - std::chrono::duration_cast<Clock::Duration>(10ms));
        const double from = now();
        env.clock.advanceTo(setting.from - std::chrono::duration_cast<Clock::Duration>(10ms));
        EXPECT_EQ(now(), from);
        env.clock.advanceTo(setting.from + std::chrono::duration_cast<Clock::Duration>(40ms));
        EXPECT_NEAR(now(), from + 0.04, 0.001);
        player->pause();
    }
}

// The AAC encoder's priming samples come before the first picture: they stand before the item's
// start, so the pictures keep the media's own times, and a seek inside a segment, decoded from the
// sync sample before its target, shows the target's own picture first.
TEST_F(HLSClientPlayerTest, PicturesKeepTheMediasTimesWhenPrimingAudioLeadsThem) {
    const auto presentation = varnu::testing::hlsH264AACUnevenFragments();  // sync samples at 0 and 1 s only
    serve(server, presentation);
    open("/hls/master.m3u8");
    ASSERT_TRUE(waitReady()) << (item->error() ? item->error()->localizedDescription : "");
    player->play();
    ASSERT_TRUE(waitPlaying());
    ASSERT_TRUE(advance(400ms));
    const auto frames = video->presentedFrames();
    ASSERT_FALSE(frames.empty());
    for (const auto& frame : frames) {
        const double time = CMTimeGetSeconds(frame.presentationTime);
        EXPECT_NEAR(time - 0.04 * std::round(time / 0.04), 0.0, 0.001) << "a picture off its 25 fps grid at " << time;
    }
    EXPECT_NEAR(CMTimeGetSeconds(frames.front().presentationTime), 0.0, 0.001);
    player->pause();

    for (const double target : {2.52, 4.0}) {
        SCOPED_TRACE(target);
        std::atomic<int> landed{-1};
        const auto before = video->presentedFrames().size();
        player->seek(CMTimeMakeWithSeconds(target, 600), kCMTimeZero, kCMTimeZero,
                     [&](bool finished) { landed = finished ? 1 : 0; });
        ASSERT_TRUE(eventually([&] { return landed != -1; }, 20s));
        EXPECT_EQ(landed, 1);
        ASSERT_TRUE(tickUntil([&] { return video->presentedFrames().size() > before; }, 10s, 10ms));
        EXPECT_NEAR(CMTimeGetSeconds(video->presentedFrames()[before].presentationTime), target, 0.001);
    }
}

TEST_F(HLSClientPlayerTest, PlaysTenBitHEVCWithEAC3FromFragmentedMP4) {
    const auto presentation = varnu::testing::hlsHEVC10EAC3();
    serve(server, presentation);
    open("/hls/master.m3u8");
    ASSERT_TRUE(waitReady()) << (item->error() ? item->error()->localizedDescription : "");
    ASSERT_EQ(item->tracks().size(), 2u);
    const auto& videoFormat = *item->tracks()[0]->assetTrack()->formatDescriptions().front();
    EXPECT_EQ(videoFormat.mediaSubType(), kCMVideoCodecType_HEVC);
    ASSERT_TRUE(videoFormat.extensions().string(kCMFormatDescriptionExtension_TransferFunction));
    EXPECT_EQ(*videoFormat.extensions().string(kCMFormatDescriptionExtension_TransferFunction),
              kCVImageBufferTransferFunction_SMPTE_ST_2084_PQ);
    EXPECT_EQ(item->tracks()[1]->assetTrack()->formatDescriptions().front()->mediaSubType(), kAudioFormatEnhancedAC3);

    player->play();
    ASSERT_TRUE(waitPlaying());
    ASSERT_TRUE(advance(1000ms));
    EXPECT_NEAR(now(), 1.0, 0.06);
    auto last = video->lastPresentedFrame();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->pixelFormat, kCVPixelFormatType_420YpCbCr10PlanarVideoRange);
    EXPECT_EQ(video->displayedImage()->stringAttachment(kCVImageBufferTransferFunctionKey),
              std::string(kCVImageBufferTransferFunction_SMPTE_ST_2084_PQ));
    EXPECT_GE(video->presentedFrames().size(), 20u);
    EXPECT_NEAR(static_cast<double>(audio->renderedFrameCount()) / 48000, 1.0, 0.1);
}

// A fragmented MP4 run is described from its initialization section (no stream-info pass): its
// tracks read as those of the same content probed from MPEG-TS segments, and a ten-bit PQ track
// keeps its colour. A container whose streams its header does not describe is still probed.
TEST_F(HLSClientPlayerTest, TracksReadTheSameWhetherProbedOrDescribedByTheirHeader) {
    struct Case {
        const char* name;
        HLSPresentation (*make)();
        FourCharCode video;
        FourCharCode audio;
        std::string_view transfer;  // empty when the content names none
    };
    const std::vector<Case> cases{
        {"MPEG-TS, probed", &varnu::testing::hlsH264AAC, kCMVideoCodecType_H264, kAudioFormatMPEG4AAC, {}},
        {"fragmented MP4", &varnu::testing::hlsH264AACFragmented, kCMVideoCodecType_H264, kAudioFormatMPEG4AAC, {}},
        {"fragmented MP4, ten-bit PQ", &varnu::testing::hlsHEVC10EAC3, kCMVideoCodecType_HEVC, kAudioFormatEnhancedAC3,
         kCVImageBufferTransferFunction_SMPTE_ST_2084_PQ},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto presentation = c.make();
        serve(server, presentation);
        open("/hls/master.m3u8");
        ASSERT_TRUE(waitReady()) << (item->error() ? item->error()->localizedDescription : "");
        ASSERT_EQ(item->tracks().size(), 2u);
        const auto& videoTrack = *item->tracks()[0]->assetTrack();
        const auto& videoFormat = *videoTrack.formatDescriptions().front();
        EXPECT_EQ(videoFormat.mediaSubType(), c.video);
        EXPECT_EQ(videoFormat.dimensions().width, 320);
        EXPECT_EQ(videoFormat.dimensions().height, 240);
        EXPECT_EQ(videoTrack.naturalSize().width, 320);
        EXPECT_FLOAT_EQ(videoTrack.nominalFrameRate(), static_cast<float>(presentation.frameRate));
        const auto* transfer = videoFormat.extensions().string(kCMFormatDescriptionExtension_TransferFunction);
        EXPECT_EQ(transfer ? std::string_view(*transfer) : std::string_view(), c.transfer);
        const auto& audioFormat = *item->tracks()[1]->assetTrack()->formatDescriptions().front();
        EXPECT_EQ(audioFormat.mediaSubType(), c.audio);
        ASSERT_NE(audioFormat.streamBasicDescription(), nullptr);
        EXPECT_EQ(audioFormat.streamBasicDescription()->mSampleRate, 48000);
        EXPECT_EQ(audioFormat.streamBasicDescription()->mChannelsPerFrame, 2u);
        player->replaceCurrentItem(nullptr);
        mainExecutor().runUntilIdle();
    }
}

TEST_F(HLSClientPlayerTest, AudioFollowsItsFrameWithinTheBroadcastTolerance) {
    const auto presentation = varnu::testing::hlsFlashAndBeep();
    serve(server, presentation);
    open("/hls/master.m3u8");
    ASSERT_TRUE(waitReady());
    player->play();
    ASSERT_TRUE(waitPlaying());
    ASSERT_TRUE(advance(5200ms, 10ms));

    std::vector<Clock::Duration> flashes, beeps;
    bool wasBright = false;
    for (const auto& frame : video->presentedFrames()) {
        const bool bright = frame.luma > 0.5;
        if (bright && !wasBright) flashes.push_back(frame.hostTime);
        wasBright = bright;
    }
    Clock::Duration lastBeep{-1'000'000'000'000};
    for (const auto& played : audio->renderedAudio()) {
        if (auto onset = played.onsetHostTime(); onset && *onset - lastBeep > 500ms) {
            beeps.push_back(*onset);
            lastBeep = *onset;
        }
    }
    ASSERT_GE(flashes.size(), 4u);
    ASSERT_GE(beeps.size(), 4u);
    for (const auto flash : flashes) {
        const auto nearest = *std::min_element(beeps.begin(), beeps.end(), [&](auto a, auto b) {
            return std::llabs((a - flash).count()) < std::llabs((b - flash).count());
        });
        const double audioAfterVideoMs = std::chrono::duration<double, std::milli>(nearest - flash).count();
        // Audio may lead its picture by at most 45 ms and trail it by at most 125 ms.
        EXPECT_GE(audioAfterVideoMs, -45.0);
        EXPECT_LE(audioAfterVideoMs, 125.0);
    }
}

TEST_F(HLSClientPlayerTest, AMissingSegmentIsLoggedAndFailsThePlayback) {
    const auto presentation = varnu::testing::hlsH264AAC();
    serve(server, presentation, [](const LoopbackRequest& r) -> std::optional<LoopbackResponse> {
        if (r.path == "/hls/seg002.ts") return LoopbackResponse::text(404, "gone");
        return std::nullopt;
    });
    open("/hls/master.m3u8");
    ASSERT_TRUE(waitReady());
    std::optional<NSError> endError;
    auto observation = observeMediaNotification(
        AVPlayerItemFailedToPlayToEndTimeNotification, item.get(), nullptr, [&](const Notification& n) {
            endError = errorInUserInfo(n.userInfo, AVPlayerItemFailedToPlayToEndTimeErrorKey);
        });
    player->play();
    ASSERT_TRUE(waitPlaying());
    ASSERT_TRUE(advance(1500ms));
    ASSERT_TRUE(tickUntil([&] { return item->status() == AVPlayerItemStatus::failed; }, 20s));
    ASSERT_TRUE(item->errorLog());
    const auto event = item->errorLog()->events.front();
    EXPECT_EQ(event.errorStatusCode, CoreMediaErrorHTTPNotFound);
    EXPECT_EQ(event.errorDomain, CoreMediaErrorDomain);
    EXPECT_EQ(event.errorComment, std::string("HTTP 404: File Not Found"));
    EXPECT_EQ(event.uri, server.url("/hls/seg002.ts"));
    ASSERT_TRUE(item->error());
    ASSERT_TRUE(item->error()->underlyingError);
    EXPECT_EQ(item->error()->underlyingError->code, CoreMediaErrorHTTPNotFound);
    ASSERT_TRUE(endError);
    EXPECT_EQ(player->timeControlStatus(), AVPlayerTimeControlStatus::paused);
    // Playback got as far as what was there.
    EXPECT_NEAR(now(), 2.0, 0.3);
}

TEST_F(HLSClientPlayerTest, AStalledOriginReportsTheStallAndThenTheTimeOut) {
    const auto presentation = varnu::testing::hlsH264AAC();
    auto gate = std::make_shared<varnu::testing::LoopbackGate>();
    const auto segment = readTextFile(presentation.directory / "seg002.ts");
    serve(server, presentation, [gate, segment](const LoopbackRequest& r) -> std::optional<LoopbackResponse> {
        if (r.path != "/hls/seg002.ts") return std::nullopt;
        LoopbackResponse response;
        response.framing = LoopbackResponse::Framing::chunked;
        response.stream = [gate, segment](varnu::testing::LoopbackBodyWriter& writer) {
            writer.write(std::string_view(segment).substr(0, 1000));
            gate->waitOpen(60s);
        };
        return response;
    });
    open("/hls/master.m3u8");
    ASSERT_TRUE(waitReady());
    std::atomic<int> stalls{0};
    auto observation = observeMediaNotification(AVPlayerItemPlaybackStalledNotification, item.get(), nullptr,
                                                [&](const Notification&) { ++stalls; });
    player->play();
    ASSERT_TRUE(waitPlaying());
    ASSERT_TRUE(advance(1500ms));
    ASSERT_TRUE(tickUntil([&] { return stalls > 0; }, 20s));
    EXPECT_EQ(player->timeControlStatus(), AVPlayerTimeControlStatus::waitingToPlayAtSpecifiedRate);
    EXPECT_EQ(player->reasonForWaitingToPlay(), std::string(AVPlayerWaitingToMinimizeStallsReason));
    EXPECT_TRUE(item->isPlaybackBufferEmpty());
    EXPECT_NEAR(now(), 2.0, 0.1);
    // No byte for the stall time-out on the clock: the read fails as timed out and is retried.
    ASSERT_TRUE(eventually(
        [&] {
            env.clock.advance(200ms);
            auto log = item->errorLog();
            return log && std::any_of(log->events.begin(), log->events.end(), [](const auto& e) {
                       return e.errorStatusCode == -1001 && e.errorDomain == NSURLErrorDomain;
                   });
        },
        20s));
    gate->open();
}

TEST_F(HLSClientPlayerTest, HeaderFieldsGoOnlyToTheAssetsOrigin) {
    const auto presentation = varnu::testing::hlsH264AAC();
    LoopbackHTTPServer segments;
    serve(segments, presentation);
    // The master and the media playlist come from the asset's origin, the segments from another.
    std::string media = readTextFile(presentation.directory / "video.m3u8");
    std::string rewritten;
    std::istringstream lines(media);
    for (std::string line; std::getline(lines, line);) {
        rewritten += (!line.empty() && line[0] != '#') ? segments.url("/hls/" + line) : line;
        rewritten += "\n";
    }
    // The fixture's player reads on after the test's body: the handlers hold what they read.
    server.route("/hls/master.m3u8", [directory = presentation.directory](const LoopbackRequest&) {
        return LoopbackResponse::text(200, readTextFile(directory / "master.m3u8"));
    });
    server.route("/hls/video.m3u8",
                 [rewritten](const LoopbackRequest&) { return LoopbackResponse::text(200, rewritten); });
    open("/hls/master.m3u8", {{"X-Emby-Token", "secret-token"}});
    ASSERT_TRUE(waitReady());
    for (const auto& request : server.requests())
        EXPECT_EQ(request.header("X-Emby-Token"), "secret-token") << request.path;
    ASSERT_FALSE(segments.requests().empty());
    for (const auto& request : segments.requests()) EXPECT_FALSE(request.header("X-Emby-Token")) << request.path;
    for (const auto& request : segments.requests()) EXPECT_FALSE(request.header("Cookie")) << request.path;
    segments.stop();
}

// A whole media file (not a playlist) is read by the progressive player: a redirect keeps the
// asset's header fields within its origin and drops them on the way to another one.
TEST_F(HLSClientPlayerTest, AWholeFileRedirectedToAnotherOriginGetsNoHeaderFields) {
    const auto presentation = varnu::testing::hlsH264AAC();
    std::string firstSegment;
    std::istringstream lines(readTextFile(presentation.directory / "video.m3u8"));
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line[0] != '#') {
            firstSegment = line;
            break;
        }
    }
    const std::string file = readTextFile(presentation.directory / firstSegment);
    ASSERT_FALSE(file.empty());
    auto serveFile = [file](const LoopbackRequest& r) { return LoopbackResponse::ranged(r, file, "video/mp4"); };
    LoopbackHTTPServer elsewhere;
    elsewhere.route("/film.mp4", serveFile);
    server.route("/film.mp4", [serveFile](const LoopbackRequest& r) {
        if (r.header("X-Emby-Token") != std::optional<std::string>("secret-token"))
            return LoopbackResponse::text(401, "no");
        return serveFile(r);
    });
    server.route("/moved/film.mp4",
                 [](const LoopbackRequest&) { return LoopbackResponse::redirect(302, "/film.mp4"); });
    // The fixture's player reads on after the test's body, when `elsewhere` is gone: the handlers
    // hold its address, not the server.
    const std::string elsewhereFilm = elsewhere.url("/film.mp4");
    server.route("/away/film.mp4",
                 [elsewhereFilm](const LoopbackRequest&) { return LoopbackResponse::redirect(302, elsewhereFilm); });

    // Within the origin the fields go along (the file there wants them).
    open("/moved/film.mp4", {{"X-Emby-Token", "secret-token"}});
    ASSERT_TRUE(waitReady()) << (item->error() ? item->error()->localizedDescription : "");
    EXPECT_FALSE(server.requestsFor("/film.mp4").empty());

    open("/away/film.mp4", {{"X-Emby-Token", "secret-token"}});
    ASSERT_TRUE(waitReady()) << (item->error() ? item->error()->localizedDescription : "");
    ASSERT_FALSE(elsewhere.requests().empty());
    for (const auto& request : elsewhere.requests()) EXPECT_FALSE(request.header("X-Emby-Token")) << request.path;

    // An origin that answers the first request and sends the later ones elsewhere gets no field
    // taken there either: the file fails instead.
    auto answered = std::make_shared<std::atomic<int>>(0);
    server.route("/flip/film.mp4", [elsewhereFilm, answered, serveFile](const LoopbackRequest& r) {
        if (answered->fetch_add(1) == 0) return serveFile(r);
        return LoopbackResponse::redirect(302, elsewhereFilm);
    });
    elsewhere.clearLog();
    open("/flip/film.mp4", {{"X-Emby-Token", "secret-token"}});
    waitReady();
    for (const auto& request : elsewhere.requests()) EXPECT_FALSE(request.header("X-Emby-Token")) << request.path;
    elsewhere.stop();
}

// An audio file's address answered with a playlist whose segments lie on another origin: FFmpeg
// would take the answer for HLS and fetch the segments there with the asset's header fields. A whole
// file opens nothing but its own address, so the item fails and the other origin hears nothing.
TEST_F(HLSClientPlayerTest, AWholeFileThatReadsAsAPlaylistOpensNothingElse) {
    const auto presentation = varnu::testing::hlsH264AAC();
    LoopbackHTTPServer elsewhere;
    serve(elsewhere, presentation);
    std::string playlist;
    std::istringstream lines(readTextFile(presentation.directory / "video.m3u8"));
    for (std::string line; std::getline(lines, line);) {
        playlist += (!line.empty() && line[0] != '#') ? elsewhere.url("/hls/" + line) : line;
        playlist += "\n";
    }
    server.route("/song.m4a",
                 [playlist](const LoopbackRequest&) { return LoopbackResponse::text(200, playlist, "audio/mp4"); });
    open("/song.m4a", {{"X-Emby-Token", "secret-token"}});
    EXPECT_FALSE(waitReady());
    EXPECT_EQ(item->status(), AVPlayerItemStatus::failed);
    EXPECT_FALSE(server.requestsFor("/song.m4a").empty());
    for (const auto& request : elsewhere.requests()) EXPECT_FALSE(request.header("X-Emby-Token")) << request.path;
    EXPECT_TRUE(elsewhere.requests().empty());
    elsewhere.stop();
}

// The playlist of an encrypted presentation with its key URI replaced by `keyURI`.
std::string withKeyURI(const HLSPresentation& presentation, const std::string& keyURI) {
    std::string media = readTextFile(presentation.directory / "video.m3u8");
    const std::string from = "URI=\"key.bin\"";
    for (auto at = media.find(from); at != std::string::npos; at = media.find(from, at + 1)) {
        media.replace(at, from.size(), "URI=\"" + keyURI + "\"");
    }
    return media;
}

TEST_F(HLSClientPlayerTest, PlaysAES128SegmentsWithTheKeyOfTheAssetsOrigin) {
    const auto presentation = varnu::testing::hlsH264AACEncrypted();
    ASSERT_NE(readTextFile(presentation.directory / "video.m3u8").find("METHOD=AES-128"), std::string::npos);
    // The origin hands the key only to a request that carries the member's token.
    serve(server, presentation, [](const LoopbackRequest& r) -> std::optional<LoopbackResponse> {
        if (r.path == "/hls/key.bin" && r.header("X-Emby-Token") != std::optional<std::string>("secret-token"))
            return LoopbackResponse::text(403, "no");
        return std::nullopt;
    });
    open("/hls/master.m3u8", {{"X-Emby-Token", "secret-token"}});
    ASSERT_TRUE(waitReady()) << (item->error() ? item->error()->localizedDescription : "");
    ASSERT_EQ(item->tracks().size(), 2u);
    player->play();
    ASSERT_TRUE(waitPlaying());
    ASSERT_TRUE(advance(2500ms));
    EXPECT_NEAR(now(), 2.5, 0.15);
    EXPECT_EQ(item->status(), AVPlayerItemStatus::readyToPlay);
    EXPECT_FALSE(item->errorLog()) << item->errorLog()->events.front().errorComment.value_or("");
    int keyLoads = 0;
    for (const auto& request : server.requests()) keyLoads += request.path == "/hls/key.bin";
    EXPECT_EQ(keyLoads, 1) << "one key for every segment, fetched once";
}

TEST_F(HLSClientPlayerTest, AKeyOnAnotherOriginGetsNoHeaderFields) {
    const auto presentation = varnu::testing::hlsH264AACEncrypted();
    LoopbackHTTPServer keys;
    keys.route("/key.bin", [](const LoopbackRequest&) {
        return LoopbackResponse::text(200, std::string(varnu::testing::kHLSFixtureKey, 16));
    });
    const std::string media = withKeyURI(presentation, keys.url("/key.bin"));
    serve(server, presentation, [media](const LoopbackRequest& r) -> std::optional<LoopbackResponse> {
        if (r.path == "/hls/video.m3u8") return LoopbackResponse::text(200, media);
        return std::nullopt;
    });
    open("/hls/master.m3u8", {{"X-Emby-Token", "secret-token"}});
    ASSERT_TRUE(waitReady()) << (item->error() ? item->error()->localizedDescription : "");
    ASSERT_FALSE(keys.requests().empty());
    for (const auto& request : keys.requests()) EXPECT_FALSE(request.header("X-Emby-Token"));
    keys.stop();
}

TEST_F(HLSClientPlayerTest, AnUnusableKeyFailsTheItem) {
    const auto presentation = varnu::testing::hlsH264AACEncrypted();
    struct Case {
        const char* name;
        std::string key;       // served at /hls/key.bin
        std::string expected;  // the item's error, in the app's language
        std::string detail;    // the CoreMedia error under it, and the error log's comment
    };
    const std::vector<Case> cases{
        {"the wrong key", "fedcba9876543210", "无法解密片段。", "The segment could not be decrypted."},
        {"a key of 20 bytes", std::string(20, 'k'), "无法使用片段的密钥。", "The segment's key could not be used."},
        {"an empty key", "", "无法使用片段的密钥。", "The segment's key could not be used."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.clearLog();
        serve(server, presentation, [&c](const LoopbackRequest& r) -> std::optional<LoopbackResponse> {
            if (r.path == "/hls/key.bin") return LoopbackResponse::text(200, c.key);
            return std::nullopt;
        });
        open("/hls/master.m3u8");
        ASSERT_TRUE(eventually([&] { return item->status() == AVPlayerItemStatus::failed; }, 30s));
        ASSERT_TRUE(item->error());
        EXPECT_EQ(item->error()->localizedDescription, c.expected);
        EXPECT_EQ(item->error()->code, AVErrorContentIsUnavailable);
        ASSERT_TRUE(item->error()->underlyingError);
        EXPECT_EQ(item->error()->underlyingError->domain, CoreMediaErrorDomain);
        EXPECT_EQ(item->error()->underlyingError->localizedDescription, c.detail);
        player->replaceCurrentItem(nullptr);
    }
}

TEST_F(HLSClientPlayerTest, AssetValuesLoadByKeyAndACancelledLoadDropsItsFetch) {
    const auto presentation = varnu::testing::hlsH264AAC();
    auto gate = std::make_shared<varnu::testing::LoopbackGate>();
    serve(server, presentation, [gate](const LoopbackRequest& r) -> std::optional<LoopbackResponse> {
        if (r.path != "/hls/hanging.m3u8") return std::nullopt;
        LoopbackResponse response;
        response.framing = LoopbackResponse::Framing::chunked;
        response.stream = [gate](varnu::testing::LoopbackBodyWriter& writer) {
            writer.write("#EXTM3U\n");
            gate->waitOpen(60s);
        };
        return response;
    });
    // By key and value: every key asked for, one completion.
    auto asset = AVURLAsset::make(*URL::parse(server.url("/hls/master.m3u8")));
    std::atomic<int> completions{0};
    asset->loadValuesAsynchronously({"playable", "duration", "bogus"}, [&] { ++completions; });
    ASSERT_TRUE(eventually([&] { return completions == 1; }, 20s));
    EXPECT_EQ(asset->statusOfValue("playable"), AVKeyValueStatus::loaded);
    EXPECT_EQ(asset->statusOfValue("isPlayable"), AVKeyValueStatus::loaded);
    EXPECT_EQ(asset->statusOfValue("duration"), AVKeyValueStatus::loaded);
    std::optional<NSError> error;
    EXPECT_EQ(asset->statusOfValue("bogus", &error), AVKeyValueStatus::failed);
    EXPECT_TRUE(error);
    ASSERT_TRUE(asset->loadedProperties());
    EXPECT_NEAR(CMTimeGetSeconds(asset->loadedProperties()->duration), 6.0, 0.1);

    // A playlist that is not there: the key fails with the fetch's error.
    auto missing = AVURLAsset::make(*URL::parse(server.url("/hls/none.m3u8")));
    std::atomic<int> missingDone{0};
    missing->loadValuesAsynchronously({"tracks"}, [&] { ++missingDone; });
    ASSERT_TRUE(eventually([&] { return missingDone == 1; }, 20s));
    EXPECT_EQ(missing->statusOfValue("tracks", &error), AVKeyValueStatus::failed);
    EXPECT_TRUE(error);

    // A playlist that never ends: cancelLoading ends both kinds of load at once (the stall time-out
    // on the clock never comes: the clock does not move).
    auto hanging = AVURLAsset::make(*URL::parse(server.url("/hls/hanging.m3u8")));
    std::atomic<int> hangingDone{0};
    hanging->loadValuesAsynchronously({"playable"}, [&] { ++hangingDone; });
    std::atomic<bool> taskCancelled{false};
    std::string taskEnd = "still running";
    std::thread task([&] {
        try {
            blockingWait(hanging->loadIsPlayable());
            taskEnd = "loaded";
        } catch (const CancellationError&) {
            taskCancelled = true;
        } catch (const std::exception& error) {
            taskEnd = error.what();
        } catch (...) {
            taskEnd = "an unknown exception";
        }
    });
    // Also when an assertion ends the body early: the loads are let go, their handlers (which count
    // in the locals above) have run and the thread is joined (a thread left joinable ends the
    // program without the failure's message).
    const varnu::testing::AtScopeEnd ending([&] {
        hanging->cancelLoading();
        gate->open();
        if (task.joinable()) task.join();
        (void)eventually([&] { return hangingDone >= 1; }, 10s);
    });
    // (The two share the one fetch: the playlist is asked for once.)
    ASSERT_TRUE(
        eventually([&] { return hanging->loadsInFlight() == 2 && server.requestsFor("/hls/hanging.m3u8").size() == 1; },
                   20s));
    EXPECT_EQ(hanging->statusOfValue("playable"), AVKeyValueStatus::loading);
    hanging->cancelLoading();
    const bool ended = eventually([&] { return hangingDone == 1 && taskCancelled; }, 10s);
    const std::size_t loadsLeft = hanging->loadsInFlight();
    task.join();
    EXPECT_TRUE(ended) << "completions " << hangingDone << ", task cancelled " << taskCancelled << " (" << taskEnd
                       << "), loads in flight " << loadsLeft << ", requests "
                       << server.requestsFor("/hls/hanging.m3u8").size();
    EXPECT_EQ(hanging->statusOfValue("playable"), AVKeyValueStatus::cancelled);
    EXPECT_EQ(server.requestsFor("/hls/hanging.m3u8").size(), 1u);
    // A load after the cancellation fetches afresh.
    std::atomic<int> againDone{0};
    hanging->loadValuesAsynchronously({"duration"}, [&] { ++againDone; });
    EXPECT_TRUE(eventually([&] { return server.requestsFor("/hls/hanging.m3u8").size() == 2; }, 20s));
    gate->open();
    EXPECT_TRUE(eventually([&] { return againDone == 1; }, 20s));
}

// A start asks for several of the asset's values at once (by key, and each property by itself):
// however they fall, the playlists are read once for all of them, and each gets the same values.
TEST_F(HLSClientPlayerTest, LoadsOfAnAssetAtOnceReadItsPlaylistsOnce) {
    const auto presentation = varnu::testing::hlsH264AAC();
    auto gate = std::make_shared<varnu::testing::LoopbackGate>();
    const auto dir = presentation.directory;
    serve(server, presentation, [gate, dir](const LoopbackRequest& r) -> std::optional<LoopbackResponse> {
        if (r.path != "/hls/held.m3u8") return std::nullopt;
        gate->waitOpen(60s);
        return LoopbackResponse::text(200, readTextFile(dir / "master.m3u8"), "application/vnd.apple.mpegurl");
    });
    auto asset = AVURLAsset::make(*URL::parse(server.url("/hls/held.m3u8")));
    std::atomic<int> byKey{0};
    asset->loadValuesAsynchronously({"playable", "duration"}, [&] { ++byKey; });
    asset->loadValuesAsynchronously({"tracks"}, [&] { ++byKey; });
    std::optional<CMTime> duration;
    std::thread task([&] { duration = blockingWait(asset->loadDuration()); });
    // Also when an assertion ends the body early: the playlist is let go, the thread joined and the
    // loads by key completed (their handlers count in the local above).
    const varnu::testing::AtScopeEnd ending([&] {
        gate->open();
        if (task.joinable()) task.join();
        (void)eventually([&] { return byKey == 2; }, 20s);
    });
    ASSERT_TRUE(
        eventually([&] { return asset->loadsInFlight() == 3 && !server.requestsFor("/hls/held.m3u8").empty(); }, 20s));
    gate->open();
    ASSERT_TRUE(eventually([&] { return byKey == 2; }, 20s));
    task.join();
    ASSERT_TRUE(duration);
    EXPECT_NEAR(CMTimeGetSeconds(*duration), 6.0, 0.1);
    EXPECT_EQ(asset->statusOfValue("tracks"), AVKeyValueStatus::loaded);
    EXPECT_EQ(asset->statusOfValue("duration"), AVKeyValueStatus::loaded);
    EXPECT_EQ(server.requestsFor("/hls/held.m3u8").size(), 1u);
    EXPECT_EQ(server.requestsFor("/hls/" + presentation.media).size(), 1u);
    // Known now: a later load reads nothing.
    EXPECT_TRUE(blockingWait(asset->loadIsPlayable()));
    EXPECT_EQ(server.requestsFor("/hls/held.m3u8").size(), 1u);
}

TEST_F(HLSClientPlayerTest, AMasterLyingAboutItsCodecsPlaysWhatTheSegmentsHold) {
    const auto presentation = varnu::testing::hlsHEVC10EAC3();
    varnu::testing::writeMaster(presentation, "lying.m3u8", "avc1.64001e,mp4a.40.2");
    serve(server, presentation);
    open("/hls/lying.m3u8");
    ASSERT_TRUE(waitReady());
    EXPECT_EQ(item->tracks()[0]->assetTrack()->formatDescriptions().front()->mediaSubType(), kCMVideoCodecType_HEVC);
    EXPECT_EQ(item->tracks()[1]->assetTrack()->formatDescriptions().front()->mediaSubType(), kAudioFormatEnhancedAC3);
}

struct RefusalCase {
    const char* name;
    std::string master;  // served at /hls/hostile.m3u8; "" streams an endless playlist
    std::map<std::string, std::string> headers;
    long expectedCode;
    std::string expectedDomain;
};

TEST_F(HLSClientPlayerTest, HostilePresentationsFailWithoutHarm) {
    const auto presentation = varnu::testing::hlsH264AAC();
    const std::vector<RefusalCase> cases = {
        {"codecs nobody decodes",
         "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1000,CODECS=\"zzz9.1,qqq1\"\nvideo.m3u8\n",
         {},
         AVErrorDecodeFailed,
         std::string(AVFoundationErrorDomain)},
        {"a segment on the local disk",
         "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\nfile:///etc/passwd\n#EXT-X-ENDLIST\n",
         {},
         -1002,
         NSURLErrorDomain},
        {"an endless playlist", "", {}, AVErrorFileFormatNotRecognized, std::string(AVFoundationErrorDomain)},
        {"a header holding a line break",
         "#EXTM3U\n",
         {{"X-Emby-Token", "a\r\nX-Injected: 1"}},
         -1000,
         NSURLErrorDomain},
        {"not a playlist",
         "<html>hello</html>",
         {},
         AVErrorFileFormatNotRecognized,
         std::string(AVFoundationErrorDomain)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.clearLog();
        serve(server, presentation, [&c](const LoopbackRequest& r) -> std::optional<LoopbackResponse> {
            if (r.path != "/hls/hostile.m3u8") return std::nullopt;
            if (!c.master.empty()) return LoopbackResponse::text(200, c.master);
            LoopbackResponse endless;
            endless.framing = LoopbackResponse::Framing::chunked;
            endless.stream = [](varnu::testing::LoopbackBodyWriter& writer) {
                std::string block = "#EXTM3U\n";
                for (int i = 0; i < 4096; ++i) block += "#EXTINF:1,\nseg.ts\n";
                while (writer.write(block)) {
                }
            };
            return endless;
        });
        open("/hls/hostile.m3u8", c.headers);
        ASSERT_TRUE(eventually([&] { return item->status() == AVPlayerItemStatus::failed; }, 30s));
        ASSERT_TRUE(item->error());
        EXPECT_EQ(item->error()->code, c.expectedCode) << item->error()->localizedDescription;
        EXPECT_EQ(item->error()->domain, c.expectedDomain);
        for (const auto& request : server.requests()) EXPECT_FALSE(request.header("X-Injected"));
        player->replaceCurrentItem(nullptr);
    }
}

TEST_F(HLSClientPlayerTest, ASinkThatStopsReadingDropsPicturesAndNeverGrows) {
    ASSERT_TRUE(playHalfASecond(varnu::testing::hlsH264AAC()));
    const auto shownBefore = video->presentedFrames().size();
    video->setConsumerPaused(true);
    // The page stopped reading for two seconds of clock: sound goes on, pictures are dropped.
    const auto audioBefore = audio->renderedFrameCount();
    for (int i = 0; i < 200; ++i) {
        ASSERT_TRUE(
            eventually([&] { return audio->queuedSecondsAhead() >= 0.05 && loadedEnd() >= std::min(now() + 0.5, 5.9); },
                       10s))
            << "step " << i << " at " << now() << " s: " << audio->queuedSecondsAhead() << " s of sound queued, "
            << loadedEnd() << " s loaded";
        env.clock.advance(10ms);
    }
    EXPECT_LE(video->peakQueuedFrameCount(), 32u);
    EXPECT_EQ(video->presentedFrames().size(), shownBefore);
    EXPECT_GT(audio->renderedFrameCount() - audioBefore, 48000 * 3 / 2);
    EXPECT_NEAR(now(), 2.5, 0.1);
    video->setConsumerPaused(false);
    ASSERT_TRUE(advance(500ms));
    EXPECT_GT(video->presentedFrames().size(), shownBefore + 5);
    // The drops are accounted for in the access log.
    ASSERT_TRUE(eventually(
        [&] {
            env.clock.advance(10ms);
            auto log = item->accessLog();
            return log && log->events.back().numberOfDroppedVideoFrames + video->metrics().numberOfDroppedFrames > 20;
        },
        5s));
}

// The pictures' surface gone mid-play (the page showing them closed): the item stalls and waits,
// also when the sink says it is ready after the loss (a readiness it decided on before, or a flush's:
// either comes with no surface), and plays on from where it stood once a surface is back.
TEST_F(HLSClientPlayerTest, ALostSurfaceHoldsTheItemStalledUntilTheSinkHasOneAgain) {
    ASSERT_TRUE(playHalfASecond(varnu::testing::hlsH264AAC()));
    std::atomic<int> stalls{0};
    auto observation = observeMediaNotification(AVPlayerItemPlaybackStalledNotification, item.get(), nullptr,
                                                [&](const Notification&) { ++stalls; });
    const auto waiting = [&] {
        return player->timeControlStatus() == AVPlayerTimeControlStatus::waitingToPlayAtSpecifiedRate;
    };
    video->setSurfaceLost(true);
    ASSERT_TRUE(eventually([&] { return stalls == 1 && waiting(); }, 10s));
    const double heldAt = now();

    // Everything else the item needs to play on is there.
    video->flush(false);
    EXPECT_TRUE(varnu::testing::stillTrueAfter(
        [&] {
            env.clock.advance(20ms);
            return waiting() && now() == heldAt;
        },
        300ms))
        << "at " << now() << " s (held at " << heldAt << " s), " << statusText();

    video->setSurfaceLost(false);
    ASSERT_TRUE(waitPlaying());
    ASSERT_TRUE(advance(500ms));
    EXPECT_NEAR(now(), heldAt + 0.5, 0.1);
    EXPECT_EQ(stalls, 1);
}

TEST_F(HLSClientPlayerTest, ADecoderBehindItsTimelineLeavesOutThePicturesNothingRefersTo) {
    // H.264 with B-pictures, some of which nothing refers to, at 25 pictures a second.
    ASSERT_TRUE(playHalfASecond(varnu::testing::hlsH264AACFragmented()));
    // With the whole film read ahead of the decoder, the sink stops taking pictures for 0.6 s of
    // clock: the decoder, waiting for room, drops each picture whose time passed, and is behind.
    ASSERT_TRUE(eventually([&] { return loadedEnd() >= 5.9; }, 10s)) << loadedEnd() << " s loaded";
    video->setConsumerPaused(true);
    for (int i = 0; i < 60; ++i) {
        ASSERT_TRUE(eventually([&] { return audio->queuedSecondsAhead() >= 0.05; }, 10s)) << "step " << i;
        env.clock.advance(10ms);
    }
    const double resumed = now();
    video->setConsumerPaused(false);
    // Then the clock moves only while the sink holds all it takes: the decoder is ahead.
    for (int i = 0; i < 75; ++i) {
        ASSERT_TRUE(
            eventually([&] { return audio->queuedSecondsAhead() >= 0.12 && video->queuedFrameCount() >= 8; }, 10s))
            << "step " << i << " at " << now() << " s: " << video->queuedFrameCount() << " pictures queued";
        env.clock.advance(20ms);
    }
    const auto shownIn = [&](double from, double to) {
        int shown = 0;
        for (const auto& frame : video->presentedFrames()) {
            const double t = CMTimeGetSeconds(frame.presentationTime);
            shown += t >= from - 0.001 && t < to - 0.001;
        }
        return shown;
    };
    // Until the decoder was ahead again the pictures nothing refers to were not decoded, though in
    // time (of the 15 after the sink took pictures again some never came); from then on every
    // picture is.
    EXPECT_LT(shownIn(resumed + 0.02, resumed + 0.62), 15);
    EXPECT_EQ(shownIn(now() - 0.45, now() - 0.05), 10);
    // Each picture not shown is counted dropped, by the decoder or the sink.
    const auto log = item->accessLog();
    ASSERT_TRUE(log && !log->events.empty());
    const double first = CMTimeGetSeconds(video->presentedFrames().front().presentationTime);
    const auto expected = static_cast<std::int64_t>(std::lround((now() - first) * 25));
    const auto shown = static_cast<std::int64_t>(shownIn(first, now()));
    EXPECT_GE(log->events.back().numberOfDroppedVideoFrames + video->metrics().numberOfDroppedFrames,
              expected - shown - 2);
}

// One decoder thread: which pictures it has decoded when it hands one over does not hang on how
// its threads were scheduled.
class HLSClientPlayerOneDecoderThreadTest : public HLSClientPlayerTest {
protected:
    HLSClientPlayerOneDecoderThreadTest() : HLSClientPlayerTest(1) {}
};

TEST_F(HLSClientPlayerOneDecoderThreadTest, ADecoderWhoseLeadIsNearlySpentLeavesOutPicturesBeforeAnyIsLate) {
    // H.264 with B-pictures, some of which nothing refers to, at 25 pictures a second, the whole
    // film read ahead of the decoder (it never waits for packets).
    ASSERT_TRUE(playHalfASecond(varnu::testing::hlsH264AACFragmented()));
    ASSERT_TRUE(eventually([&] { return loadedEnd() >= 5.9; }, 10s)) << loadedEnd() << " s loaded";
    // A sink whose pictures take 0.15 s to reach where they are shown (a page at the other end of
    // a channel).
    video->setStartLead(0.15);
    // The sink stops taking pictures and fills up (the pictures after the one shown); the decoder
    // holds the next one, `held`, until there is room.
    video->setConsumerPaused(true);
    ASSERT_TRUE(eventually([&] { return !video->isReadyForMoreMediaData(); }, 10s));
    ASSERT_TRUE(video->newestQueuedTime());
    const double held = CMTimeGetSeconds(*video->newestQueuedTime()) + 0.04;
    // The clock moves on until `held` is 65 ms from its time, none of its pictures late yet.
    while (now() < held - 0.065) {
        ASSERT_TRUE(eventually([&] { return audio->queuedSecondsAhead() >= 0.05; }, 10s)) << "at " << now() << " s";
        env.clock.advance(5ms);
    }
    const auto droppedBefore = item->accessLog()->events.back().numberOfDroppedVideoFrames;
    // Room again (the sink shows what is due at its next refresh, within 20 ms): `held` goes some
    // 45 ms ahead of its time, the next pictures, taken at once, 85 ms and more: a decoder setting
    // the pace with its lead nearly spent, though every picture is in time. The clock stands
    // until the decoder filled the sink again.
    video->setConsumerPaused(false);
    env.clock.advance(20ms);
    for (int i = 0; i < 30; ++i) {
        ASSERT_TRUE(
            eventually([&] { return audio->queuedSecondsAhead() >= 0.12 && video->queuedFrameCount() >= 7; }, 10s))
            << "step " << i << " at " << now() << " s: " << video->queuedFrameCount() << " pictures queued";
        env.clock.advance(20ms);
    }
    int shown = 0;
    std::string times;
    for (const auto& frame : video->presentedFrames()) {
        const double t = CMTimeGetSeconds(frame.presentationTime);
        if (t < held - 0.001 || t >= held + 0.5) continue;
        ++shown;
        times += " " + std::to_string(t);
    }
    SCOPED_TRACE("shown from " + std::to_string(held) + ":" + times);
    // Of the 13 pictures of the half second from `held` on some that nothing refers to were left
    // out, counted as dropped by the decoder (none of them reached the sink late), until a picture
    // went a quarter of a second ahead; the rest were shown.
    EXPECT_LT(shown, 13);
    EXPECT_GT(shown, 8);
    EXPECT_TRUE(tickUntil(
        [&] { return item->accessLog()->events.back().numberOfDroppedVideoFrames - droppedBefore >= 13 - shown; }, 5s,
        10ms))
        << item->accessLog()->events.back().numberOfDroppedVideoFrames - droppedBefore << " dropped by the decoder, "
        << shown << " shown";
}

TEST_F(HLSClientPlayerTest, ALiveWindowStartsNearItsEdgeWithAnIndefiniteDuration) {
    const auto presentation = varnu::testing::hlsH264AAC();
    // A live window: the last four segments, no end.
    const std::string live =
        "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n#EXT-X-MEDIA-SEQUENCE:2\n"
        "#EXTINF:1.0,\nseg002.ts\n#EXTINF:1.0,\nseg003.ts\n#EXTINF:1.0,\nseg004.ts\n#EXTINF:1.0,\nseg005.ts\n";
    serve(server, presentation, [live](const LoopbackRequest& r) -> std::optional<LoopbackResponse> {
        if (r.path == "/hls/live.m3u8") return LoopbackResponse::text(200, live);
        return std::nullopt;
    });
    open("/hls/live.m3u8");
    ASSERT_TRUE(waitReady());
    EXPECT_TRUE(item->duration().flags & CMTime::indefinite);
    ASSERT_EQ(item->seekableTimeRanges().size(), 1u);
    EXPECT_NEAR(CMTimeRangeStartSeconds(item->seekableTimeRanges()[0]), 0.0, 0.01);
    EXPECT_NEAR(CMTimeRangeEndSeconds(item->seekableTimeRanges()[0]), 1.0, 0.01);  // three targets before the edge
    EXPECT_NEAR(now(), 1.0, 0.01);
    player->play();
    ASSERT_TRUE(waitPlaying());
    ASSERT_TRUE(advance(1000ms));
    EXPECT_NEAR(now(), 2.0, 0.1);
    // The playlist is reloaded on the clock.
    const auto reloads = server.requestsFor("/hls/live.m3u8").size();
    EXPECT_TRUE(tickUntil([&] { return server.requestsFor("/hls/live.m3u8").size() > reloads; }, 10s, 100ms));
}

// The finished media playlist `vod` as a growing EVENT playlist: its first `listed` segments, the
// end marker only when `ended`, and the target duration of the longest segment listed so far (what
// an origin still producing the rest knows to announce).
std::string growingPlaylist(const std::string& vod, std::size_t listed, bool ended) {
    std::vector<std::string> head, body;
    std::size_t segments = 0;
    double longest = 0;
    std::istringstream lines(vod);
    for (std::string line; std::getline(lines, line);) {
        if (line == "#EXT-X-ENDLIST" || line.rfind("#EXT-X-TARGETDURATION:", 0) == 0) continue;
        if (line.rfind("#EXT-X-PLAYLIST-TYPE:", 0) == 0) line = "#EXT-X-PLAYLIST-TYPE:EVENT";
        if (line.rfind("#EXTINF:", 0) == 0) {
            if (segments == listed) break;
            longest = std::max(longest, std::stod(line.substr(8)));
        }
        if (!line.empty() && line[0] != '#') ++segments;
        (segments == 0 && line.rfind("#EXTINF:", 0) != 0 ? head : body).push_back(line);
    }
    std::string out;
    for (const auto& line : head) out += line + "\n";
    out += "#EXT-X-TARGETDURATION:" + std::to_string(std::max(1, static_cast<int>(std::ceil(longest - 0.001)))) + "\n";
    for (const auto& line : body) out += line + "\n";
    if (ended) out += "#EXT-X-ENDLIST\n";
    return out;
}

// A presentation still being produced: each load of its media playlist lists one segment more than
// the one before (one at first), then the whole without the end marker, then with it. The item plays
// every segment's time, not only what the first load listed, and ends once at the end. With a
// forward buffer shorter than a fragment: a later, longer fragment (its whole video run ahead of its
// audio run) announced by a larger target duration than the first load's is read through.
// A film with a keyframe every 10 s, cut as the engine's muxer cuts it: each segment one fragment
// with all of its video ahead of its sound. The feed reads the two runs apart, so the video queue
// holds no more than the forward buffer (the sound's, a slice more at most), whether the origin answers byte ranges or sends
// every segment whole (as a server that ignores Range does); the film plays to its one end without
// a stall, and a seek into the middle of a fragment lands there.
TEST_F(HLSClientPlayerTest, TenSecondFragmentsAreReadTrackByTrackWithinTheForwardBuffer) {
    const auto presentation = varnu::testing::hlsH264AACTenSecondFragments();
    constexpr double kForward = 4.0;
    for (const bool ranges : {true, false}) {
        SCOPED_TRACE(ranges ? "an origin that answers byte ranges" : "an origin that sends every segment whole");
        server.clearLog();
        serve(server, presentation, [&](const LoopbackRequest& r) -> std::optional<LoopbackResponse> {
            if (ranges || r.path.find(".m4s") == std::string::npos) return std::nullopt;
            return LoopbackResponse::text(200, readTextFile(presentation.directory / r.path.substr(5)), "video/mp4");
        });
        open("/hls/master.m3u8", {}, kForward);
        ASSERT_TRUE(waitReady()) << (item->error() ? item->error()->localizedDescription : "");
        std::atomic<int> ends{0};
        auto endObservation = observeMediaNotification(AVPlayerItemDidPlayToEndTimeNotification, item.get(), nullptr,
                                                       [&](const Notification&) { ++ends; });
        player->play();
        ASSERT_TRUE(waitPlaying());
        ASSERT_TRUE(advance(12000ms));
        auto* backend = factory->last.load();
        ASSERT_NE(backend, nullptr);
        auto statistics = backend->statistics();
        EXPECT_GT(statistics.peakQueuedVideoSeconds, kForward - 1);
        EXPECT_LE(statistics.peakQueuedVideoSeconds, kForward + 0.5);
        EXPECT_LE(statistics.peakQueuedAudioSeconds, kForward + 1.5);
        // Each segment read so far: its own request and one for its sound's run.
        EXPECT_EQ(server.requestsFor("/hls/seg000.m4s").size(), 2u);

        std::atomic<int> landed{-1};
        player->seek(CMTimeMakeWithSeconds(15.3, 600), kCMTimeZero, kCMTimeZero,
                     [&](bool finished) { landed = finished; });
        ASSERT_TRUE(eventually([&] { return landed != -1; }, 20s, [&] { env.clock.advance(10ms); }));
        EXPECT_EQ(landed, 1);
        EXPECT_NEAR(now(), 15.3, 0.05);
        ASSERT_TRUE(waitPlaying());
        ASSERT_TRUE(advance(10000ms));
        ASSERT_TRUE(eventually([&] { return ends > 0; }, 20s, [&] { env.clock.advance(20ms); }));
        // (While the seek's pictures wait for one past the target, the sound, a few kB a second,
        // may queue a little further.)
        statistics = backend->statistics();
        EXPECT_LE(statistics.peakQueuedVideoSeconds, kForward + 0.5);
        EXPECT_EQ(statistics.stalls, 0);
        env.clock.advance(2s);
        mainExecutor().runUntilIdle();
        EXPECT_EQ(ends, 1);
        EXPECT_NEAR(now(), 24.0, 0.1);
        ASSERT_TRUE(video->lastPresentedFrame());
        EXPECT_GE(CMTimeGetSeconds(video->lastPresentedFrame()->presentationTime), 23.8);
        player->replaceCurrentItem(nullptr);
        mainExecutor().runUntilIdle();
    }
}

// A hostile origin answers the request for a fragment's sound run with a part of other bytes (206,
// its Content-Range naming the segment's first bytes). The part is refused, so the fragment goes
// on as it came (the video queue then holds its whole video run) and plays on.
TEST_F(HLSClientPlayerTest, OtherBytesAnsweredForARangeAreNotTakenForAFragmentsRun) {
    const auto presentation = varnu::testing::hlsH264AACTenSecondFragments();
    constexpr double kForward = 4.0;
    serve(server, presentation, [&](const LoopbackRequest& r) -> std::optional<LoopbackResponse> {
        if (r.path.find(".m4s") == std::string::npos || !r.header("Range")) return std::nullopt;
        const auto content = readTextFile(presentation.directory / r.path.substr(5));
        const auto asked = LoopbackResponse::ranged(r, content, "video/mp4");
        if (asked.status != 206) return asked;
        auto part = LoopbackResponse::text(206, content.substr(0, asked.body.size()), "video/mp4");
        return part.header("Content-Range",
                           "bytes 0-" + std::to_string(asked.body.size() - 1) + "/" + std::to_string(content.size()));
    });
    open("/hls/master.m3u8", {}, kForward);
    ASSERT_TRUE(waitReady()) << (item->error() ? item->error()->localizedDescription : "");
    player->play();
    ASSERT_TRUE(waitPlaying());
    ASSERT_TRUE(advance(12000ms));
    EXPECT_EQ(item->status(), AVPlayerItemStatus::readyToPlay);
    auto* backend = factory->last.load();
    ASSERT_NE(backend, nullptr);
    EXPECT_GT(backend->statistics().peakQueuedVideoSeconds, kForward + 3);
    EXPECT_EQ(backend->statistics().stalls, 0);
    EXPECT_EQ(server.requestsFor("/hls/seg000.m4s").size(), 2u);  // the run was asked for, and refused
    EXPECT_NEAR(now(), 12.0, 0.1);
}

TEST_F(HLSClientPlayerTest, AGrowingEventPlaylistPlaysEverySegmentToItsEnd) {
    struct Case {
        const char* name;
        HLSPresentation (*make)();
        std::size_t segments;
        std::size_t firstListed;  // by the first load
    };
    const std::vector<Case> cases{
        {"MPEG-TS segments, none listed at first", &varnu::testing::hlsH264AAC, 6, 0},
        {"fragmented MP4 segments with an init map", &varnu::testing::hlsH264AACFragmented, 6, 1},
        {"a fragment longer than the first load's target duration", &varnu::testing::hlsH264AACUnevenFragments, 2, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto presentation = c.make();
        const std::string vod = readTextFile(presentation.directory / "video.m3u8");
        std::vector<std::string> names;
        std::istringstream lines(vod);
        for (std::string line; std::getline(lines, line);) {
            if (!line.empty() && line[0] != '#') names.push_back(line);
        }
        ASSERT_EQ(names.size(), c.segments) << vod;
        const std::size_t total = names.size();
        auto loads = std::make_shared<std::atomic<std::size_t>>(0);
        server.clearLog();
        serve(server, presentation,
              [first = c.firstListed, vod, total, loads](const LoopbackRequest& r) -> std::optional<LoopbackResponse> {
                  if (r.path != "/hls/growing.m3u8") return std::nullopt;
                  const std::size_t listed = first + loads->fetch_add(1);
                  return LoopbackResponse::text(200, growingPlaylist(vod, std::min(listed, total), listed > total),
                                                "application/vnd.apple.mpegurl");
              });
        open("/hls/growing.m3u8", {}, 4.0);
        // Ready once media is there to open: with nothing listed yet, after a reload on the clock.
        ASSERT_TRUE(eventually([&] { return item->status() != AVPlayerItemStatus::unknown; }, 20s,
                               [&] { env.clock.advance(10ms); }) &&
                    item->status() == AVPlayerItemStatus::readyToPlay)
            << (item->error() ? item->error()->localizedDescription : "");
        EXPECT_TRUE(item->duration().flags & CMTime::indefinite) << "the first load has no end yet";
        EXPECT_NEAR(now(), 0.0, 0.01) << "a growing list this short starts at its beginning";
        std::atomic<int> ends{0};
        auto endObservation = observeMediaNotification(AVPlayerItemDidPlayToEndTimeNotification, item.get(), nullptr,
                                                       [&](const Notification&) { ++ends; });
        player->play();
        // The clock moves while the sinks hold what a step plays, and on through waits and stalls
        // (the reload that lists the next segment comes on the clock too); at the edge of what is
        // listed the sinks run short, so it also moves when nothing came for a while.
        auto lastAdvance = std::chrono::steady_clock::now();
        const bool ended = eventually(
            [&] {
                if (ends > 0 || item->status() == AVPlayerItemStatus::failed) return true;
                const bool fed = audio->queuedSecondsAhead() >= 0.12 && video->queuedFrameCount() >= 2;
                if (fed || player->timeControlStatus() != AVPlayerTimeControlStatus::playing ||
                    std::chrono::steady_clock::now() - lastAdvance > 200ms) {
                    env.clock.advance(20ms);
                    lastAdvance = std::chrono::steady_clock::now();
                }
                return false;
            },
            60s);
        ASSERT_TRUE(ended) << "stuck at " << now() << " with " << loadedEnd() << " loaded, after " << *loads
                           << " loads";
        ASSERT_EQ(item->status(), AVPlayerItemStatus::readyToPlay)
            << (item->error() ? item->error()->localizedDescription : "");
        env.clock.advance(2s);
        mainExecutor().runUntilIdle();
        EXPECT_EQ(ends, 1);
        EXPECT_GT(*loads, total) << "the list was reloaded until it ended";
        EXPECT_NEAR(CMTimeGetSeconds(item->duration()), 6.0, 0.1);
        EXPECT_NEAR(now(), 6.0, 0.1);
        EXPECT_EQ(player->timeControlStatus(), AVPlayerTimeControlStatus::paused);
        const auto ranges = item->loadedTimeRanges();
        ASSERT_EQ(ranges.size(), 1u);
        EXPECT_NEAR(CMTimeRangeStartSeconds(ranges[0]), 0.0, 0.05);
        EXPECT_NEAR(CMTimeRangeEndSeconds(ranges[0]), 6.0, 0.1);
        ASSERT_TRUE(video->lastPresentedFrame());
        EXPECT_GE(CMTimeGetSeconds(video->lastPresentedFrame()->presentationTime), 5.8);
        EXPECT_NEAR(static_cast<double>(audio->renderedFrameCount()) / 48000, 6.0, 0.2);
        for (const auto& name : names) EXPECT_EQ(server.requestsFor("/hls/" + name).size(), 1u) << name;
        player->replaceCurrentItem(nullptr);
    }
}

}  // namespace
}  // namespace platform
