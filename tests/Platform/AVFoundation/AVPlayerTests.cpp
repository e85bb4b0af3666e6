// The player stand-in over the scriptable backend: what a host of the engine sees when the item
// becomes ready, plays on the clock, stalls, ends, fails, reports ranges and logs, seeks, and
// changes selection or route.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Platform/AVFoundation/AVAudioSession.h"
#include "Platform/AVFoundation/AVNotifications.h"
#include "Platform/AVFoundation/AVPlayer.h"
#include "Platform/AVFoundation/AVPlayerLayer.h"
#include "Platform/Concurrency/BlockingWait.h"
#include "Platform/Concurrency/MainExecutor.h"
#include "tests/support/avfoundation/FakePlaybackBackend.h"
#include "tests/support/core/Eventually.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
using varnu::testing::AVFoundationTestEnvironment;

// The result of URL::parse is dereferenced without a check, so a caller has to pass a string that
// parses. The header goes in through the asset's options, and the first test reads it back from
// the backend's context.
std::shared_ptr<AVPlayerItem> makeItem(const char* url = "http://127.0.0.1:1/master.m3u8") {
    return AVPlayerItem::make(AVURLAsset::make(*URL::parse(url), {{{"X-Emby-Token", "secret"}}}));
}

// Each test gets its own environment, whose manual clock moves when the test advances it. A player
// made with an item while the environment lives gets a backend that env.fakes hands out, and a
// test drives the player by reporting through that backend.
class AVPlayerTest : public ::testing::Test {
protected:
    // Runs what is still queued while env exists, since members are destroyed after TearDown. The
    // locals of the test body are gone by then, so a test whose queued callbacks write to its
    // locals drains the executor itself before it ends.
    void TearDown() override { mainExecutor().runUntilIdle(); }
    AVFoundationTestEnvironment env;
};

TEST_F(AVPlayerTest, ItemStatusDurationAndTracksFollowTheBackend) {
    auto item = makeItem();
    auto player = AVPlayer::make(item);
    // last() gives the backend made most recently, so it is taken right after the player it
    // belongs to, before another player or item replacement makes a new one.
    auto fake = env.fakes->last();
    ASSERT_TRUE(fake);
    // Making the player with an item is enough to start the backend; no call to play comes before
    // this check.
    EXPECT_EQ(fake->commands().front(), "start");
    EXPECT_EQ(fake->context().asset->httpHeaderFields().at("X-Emby-Token"), "secret");

    std::vector<AVPlayerItemStatus> seen;
    // With initial set, the observer is called once while it is registered, which puts unknown at
    // the front of the list. The readiness report then adds the second entry, and the exact
    // comparison also rules out a repeated one.
    auto observation = item->status.observe({.initial = true},
                                            [&](const auto& change) { seen.push_back(*change.newValue); });
    fake->becomeReady(CMTimeMake(90, 1), {1280, 720});
    EXPECT_EQ(seen, (std::vector{AVPlayerItemStatus::unknown, AVPlayerItemStatus::readyToPlay}));
    EXPECT_EQ(item->duration(), CMTimeMake(90, 1));
    EXPECT_EQ(item->presentationSize(), (CGSize{1280, 720}));
    ASSERT_EQ(item->tracks().size(), 2u);
    EXPECT_EQ(item->tracks()[0]->assetTrack()->mediaType(), AVMediaTypeVideo);
    EXPECT_FALSE(item->error());

    // The failure comes after readiness on purpose: an item that was already playable can still
    // move to failed, and its error, absent until here, is then set.
    fake->fail(NSError(std::string(AVFoundationErrorDomain), AVErrorUnknown, "gone"));
    EXPECT_EQ(item->status(), AVPlayerItemStatus::failed);
    ASSERT_TRUE(item->error());
    EXPECT_EQ(item->error()->code, AVErrorUnknown);
    // A failed item stays failed.
    fake->reporter().readyToPlay();
    EXPECT_EQ(item->status(), AVPlayerItemStatus::failed);
}

// Item time is clock time multiplied by the rate. 2 s at 1.5 give 3.0, the 5 s spent paused add
// nothing, and one more second after the second play gives 3.0 + 1.5 = 4.5.
TEST_F(AVPlayerTest, TimeAdvancesAtTheRateOnTheClockAndStopsOnPause) {
    auto player = AVPlayer::make(makeItem());
    auto fake = env.fakes->last();
    fake->becomeReady();
    // Setting the default rate leaves the player as it is; play() picks it up. The command list at
    // the end shows this, with no command between start and the first setRate.
    player->setDefaultRate(1.5f);
    player->play();
    EXPECT_EQ(player->rate(), 1.5f);
    EXPECT_EQ(player->timeControlStatus(), AVPlayerTimeControlStatus::playing);
    env.clock.advance(2s);
    EXPECT_NEAR(CMTimeGetSeconds(player->currentTime()), 3.0, 1e-6);
    player->pause();
    EXPECT_EQ(player->timeControlStatus(), AVPlayerTimeControlStatus::paused);
    env.clock.advance(5s);
    EXPECT_NEAR(CMTimeGetSeconds(player->currentTime()), 3.0, 1e-6);
    // A later play resumes at the default rate.
    player->play();
    env.clock.advance(1s);
    EXPECT_NEAR(CMTimeGetSeconds(player->currentTime()), 4.5, 1e-6);
    // The whole list is compared, so a rate sent twice or an extra command fails the test too.
    // Pausing reaches the backend as rate zero.
    EXPECT_EQ(fake->commands(), (std::vector<std::string>{"start", "setRate(1.50)", "setRate(0.00)", "setRate(1.50)"}));
}

TEST_F(AVPlayerTest, WaitsWhileTheBackendHoldsAndPublishesTheReason) {
    auto player = AVPlayer::make(makeItem());
    auto fake = env.fakes->last();
    // Has to be set before play(): the backend then accepts the rate but holds back, so the player
    // stays between paused and playing until startPlaying() is called.
    fake->setPlaysWhenAsked(false);
    fake->becomeReady();
    player->play();
    EXPECT_EQ(player->timeControlStatus(), AVPlayerTimeControlStatus::waitingToPlayAtSpecifiedRate);
    EXPECT_EQ(player->reasonForWaitingToPlay(), std::string(AVPlayerWaitingToMinimizeStallsReason));
    // The requested rate alone must not move the timeline. If the player counted from the call to
    // play(), the time would read 1 s here.
    env.clock.advance(1s);
    EXPECT_NEAR(CMTimeGetSeconds(player->currentTime()), 0.0, 1e-9);
    fake->startPlaying();
    EXPECT_EQ(player->timeControlStatus(), AVPlayerTimeControlStatus::playing);
    EXPECT_FALSE(player->reasonForWaitingToPlay());

    // Without an item, asking to play waits for one.
    auto empty = AVPlayer::make();
    empty->play();
    EXPECT_EQ(empty->reasonForWaitingToPlay(), std::string(AVPlayerWaitingWithNoItemToPlayReason));
}

TEST_F(AVPlayerTest, ItemNotificationsReachOnlyTheirItemsObservers) {
    auto item = makeItem();
    auto other = makeItem("http://127.0.0.1:1/other.m3u8");
    auto player = AVPlayer::make(item);
    auto otherPlayer = AVPlayer::make(other);
    // all() lists the backends in the order they were made, so index 0 belongs to item and index 1
    // to other. Swapping the two AVPlayer::make calls above would swap them as well.
    auto fake = env.fakes->all()[0];
    auto otherFake = env.fakes->all()[1];
    int stalls = 0, ends = 0, errors = 0;
    std::optional<NSError> endError;
    std::vector<AnyCancellable> observations;
    // With a null executor the handler runs inside the report itself, which is why the counter can
    // be checked on the next line. The end observer below goes through the main executor instead,
    // so the test covers both ways of delivery.
    observations.push_back(observeMediaNotification(AVPlayerItemPlaybackStalledNotification, item.get(), nullptr,
                                                    [&](const Notification&) { ++stalls; }));
    observations.push_back(observeMediaNotification(AVPlayerItemDidPlayToEndTimeNotification, item.get(),
                                                    &mainExecutor(), [&](const Notification&) { ++ends; }));
    observations.push_back(
        observeMediaNotification(AVPlayerItemFailedToPlayToEndTimeNotification, item.get(), nullptr,
                                 [&](const Notification& n) {
                                     endError = errorInUserInfo(n.userInfo, AVPlayerItemFailedToPlayToEndTimeErrorKey);
                                 }));
    observations.push_back(observeMediaNotification(AVPlayerItemNewErrorLogEntryNotification, item.get(), nullptr,
                                                    [&](const Notification&) { ++errors; }));
    fake->becomeReady();
    player->play();
    // The other item is driven first, while all the observers are bound to item. The zero stall
    // count shows its stall went elsewhere. Its end would show later: had it leaked through, ends
    // would be 2 and not 1 once the executor is drained.
    otherFake->becomeReady();
    otherFake->stall();
    otherFake->playToEnd();
    EXPECT_EQ(stalls, 0);
    fake->stall();
    EXPECT_EQ(stalls, 1);
    EXPECT_EQ(player->timeControlStatus(), AVPlayerTimeControlStatus::waitingToPlayAtSpecifiedRate);
    EXPECT_TRUE(item->isPlaybackBufferEmpty());
    fake->playToEnd();
    EXPECT_EQ(ends, 0);  // queued on the main executor
    mainExecutor().runUntilIdle();
    EXPECT_EQ(ends, 1);
    // Reaching the end takes the rate back to zero without a call to pause().
    EXPECT_EQ(player->rate(), 0.0f);
    // The error carries a second one inside it. Both codes are checked after the trip through the
    // notification's user info, so losing the underlying error on the way fails the test.
    fake->failToPlayToEnd(NSError(CoreMediaErrorDomain.data(), CoreMediaErrorHTTPNotFound, "HTTP 404: File Not Found",
                                  std::make_shared<const NSError>(NSURLErrorDomain, -1100, "inner")));
    ASSERT_TRUE(endError);
    EXPECT_EQ(endError->code, CoreMediaErrorHTTPNotFound);
    ASSERT_TRUE(endError->underlyingError);
    EXPECT_EQ(endError->underlyingError->code, -1100);

    AVPlayerItemErrorLogEvent event;
    event.errorStatusCode = CoreMediaErrorHTTPNotFound;
    event.errorDomain = std::string(CoreMediaErrorDomain);
    event.errorComment = "HTTP 404: File Not Found";
    // The same event is appended twice to show that equal entries are not merged: two
    // notifications and two events in the log. The other item has no error log at all, which is
    // not the same as an empty one.
    fake->reporter().appendErrorLogEvent(event);
    fake->reporter().appendErrorLogEvent(event);
    EXPECT_EQ(errors, 2);
    ASSERT_TRUE(item->errorLog());
    EXPECT_EQ(item->errorLog()->events.size(), 2u);
    EXPECT_FALSE(other->errorLog());
}

TEST_F(AVPlayerTest, RangesAndAccessLogArePublished) {
    auto item = makeItem();
    auto player = AVPlayer::make(item);
    auto fake = env.fakes->last();
    std::vector<CMTimeRanges> loaded;
    // Without the initial option the list holds changes alone, so the two loaded range reports
    // make exactly two entries. The seekable report that follows must not add a third.
    auto observation = item->loadedTimeRanges.observe({},
                                                      [&](const auto& change) { loaded.push_back(*change.newValue); });
    fake->setLoadedRanges({{0, 12.5}});
    fake->setLoadedRanges({{0, 12.5}, {30, 40}});
    fake->setSeekableRanges({{0, 120}});
    ASSERT_EQ(loaded.size(), 2u);
    // The backend takes its ranges as start and end, not start and duration: {30, 40} ends at 40,
    // where a start and duration reading would give 70.
    EXPECT_DOUBLE_EQ(CMTimeRangeEndSeconds(loaded[1][1]), 40);
    EXPECT_DOUBLE_EQ(CMTimeRangeEndSeconds(item->seekableTimeRanges()[0]), 120);

    fake->setBufferState(true, false, true);
    EXPECT_TRUE(item->isPlaybackLikelyToKeepUp());
    EXPECT_TRUE(item->isPlaybackBufferFull());

    int accessEntries = 0;
    auto access = observeMediaNotification(AVPlayerItemNewAccessLogEntryNotification, item.get(), nullptr,
                                           [&](const Notification&) { ++accessEntries; });
    AVPlayerItemAccessLogEvent event;
    event.uri = "http://127.0.0.1:1/v.m3u8";
    event.indicatedBitrate = 5e6;
    fake->reporter().appendAccessLogEvent(event);
    // An update edits the newest entry in place. It raises no new-entry notification, so the count
    // stays at 1 while the byte count read from the log is already 4096.
    fake->reporter().updateAccessLogEvent([](AVPlayerItemAccessLogEvent& e) { e.numberOfBytesTransferred = 4096; });
    EXPECT_EQ(accessEntries, 1);
    EXPECT_EQ(item->accessLog()->events.back().numberOfBytesTransferred, 4096);
}

TEST_F(AVPlayerTest, ReplacingTheItemStopsItsBackendAndDropsItsLateReports) {
    auto first = makeItem();
    auto player = AVPlayer::make(first);
    auto oldFake = env.fakes->last();
    oldFake->becomeReady();
    auto second = makeItem("http://127.0.0.1:1/second.m3u8");
    // The result tells whether the item was taken. On success the old backend is stopped at once
    // and the item it served is released, which lets the other player at the end of this test take
    // it.
    ASSERT_TRUE(player->replaceCurrentItem(second));
    EXPECT_TRUE(oldFake->isStopped());
    EXPECT_EQ(player->currentItem(), second);
    // A report of the replaced backend reaches nobody.
    oldFake->reporter().setDuration(CMTimeMake(5, 1));
    oldFake->fail(NSError("late", 1, "late"));
    EXPECT_EQ(first->status(), AVPlayerItemStatus::readyToPlay);
    EXPECT_FALSE(second->error());
    // An item that is current in another player is refused.
    auto thief = AVPlayer::make();
    EXPECT_FALSE(thief->replaceCurrentItem(second));
    // The first item is free again.
    EXPECT_TRUE(thief->replaceCurrentItem(first));
}

TEST_F(AVPlayerTest, SeeksCompleteOnceOnTheirQueue) {
    // Two seeks are pending together and are answered in the order they were asked, so false goes
    // to the seek to 10 s and true to the one to 20 s.
    auto player = AVPlayer::make(makeItem());
    auto fake = env.fakes->last();
    fake->becomeReady();
    std::vector<bool> results;
    player->seek(
        CMTimeMake(10, 1), kCMTimeZero, kCMTimeZero, [&](bool finished) { results.push_back(finished); },
        &mainExecutor());
    player->seek(
        CMTimeMake(20, 1), kCMTimeZero, kCMTimeZero, [&](bool finished) { results.push_back(finished); },
        &mainExecutor());
    fake->completeSeek(false);  // the first was overtaken
    fake->completeSeek(true);
    // A completion with no seek pending must not call a handler again; the comparison with exactly
    // two results would show a third.
    fake->completeSeek(true);  // nothing left
    // The handlers were given the main executor, so although the backend has answered, they wait
    // there until it is drained.
    EXPECT_TRUE(results.empty());
    mainExecutor().runUntilIdle();
    EXPECT_EQ(results, (std::vector<bool>{false, true}));
    EXPECT_NEAR(CMTimeGetSeconds(player->currentTime()), 20, 1e-6);
    // Without an item the seek answers false at once.
    auto empty = AVPlayer::make();
    // Starts as true so that false can come from the handler alone. No executor is passed, and the
    // handler has run by the time seek returns.
    bool answered = true;
    empty->seek(CMTimeMake(1, 1), [&](bool finished) { answered = finished; });
    EXPECT_FALSE(answered);
}

TEST_F(AVPlayerTest, TheCurrentItemCancelsThePlayersPendingSeeksAndAnOldItemNone) {
    std::vector<bool> results;  // outlives the player, which answers its last pending seek as it goes
    auto item = makeItem();
    auto player = AVPlayer::make(item);
    auto fake = env.fakes->last();
    fake->becomeReady();
    player->seek(CMTimeMake(10, 1), kCMTimeZero, kCMTimeZero, [&](bool finished) { results.push_back(finished); });
    ASSERT_EQ(fake->pendingSeekCount(), 1u);
    // The cancel is asked of the item but acts on the seeks of the player that holds it. Each
    // cancelled seek is still answered, with false, and here at once because no executor was
    // given.
    item->cancelPendingSeeks();
    EXPECT_EQ(fake->pendingSeekCount(), 0u);
    EXPECT_EQ(results, (std::vector<bool>{false}));

    // An item the player no longer holds reaches nothing of the player.
    player->replaceCurrentItem(makeItem("http://127.0.0.1:1/other.m3u8"));
    auto second = env.fakes->last();
    second->becomeReady();
    player->seek(CMTimeMake(5, 1), kCMTimeZero, kCMTimeZero, [&](bool finished) { results.push_back(finished); });
    // The first item was replaced, so its cancel must not touch the seek now pending on the second
    // backend: one seek stays pending and the results stay at the single earlier answer.
    item->cancelPendingSeeks();
    EXPECT_EQ(second->pendingSeekCount(), 1u);
    EXPECT_EQ(results.size(), 1u);
}

TEST_F(AVPlayerTest, PeriodicObserversTickOnItemTimeAndOnStartsAndStops) {
    auto player = AVPlayer::make(makeItem());
    auto fake = env.fakes->last();
    fake->becomeReady();
    std::vector<double> ticks;
    auto token = player->addPeriodicTimeObserver(CMTimeMake(1, 4), &mainExecutor(),
                                                 [&](CMTime t) { ticks.push_back(CMTimeGetSeconds(t)); });
    // Drained before play() so that the tick given on adding is counted by itself; the next one is
    // then the tick for the start.
    mainExecutor().runUntilIdle();
    ASSERT_EQ(ticks.size(), 1u);  // once when added
    player->play();
    // Ten steps of 100 ms bring the item to 1.0 s at rate 1. The steps end at 0.2 and 0.3, yet the
    // tick between them reads 0.25, so a tick carries the time it was due and not the end of the
    // step. Index 2 is the first of these, after the ticks for adding and starting.
    for (int i = 0; i < 10; ++i) env.clock.advance(100ms);
    mainExecutor().runUntilIdle();
    // The start, then 0.25, 0.5, 0.75, 1.0.
    ASSERT_GE(ticks.size(), 6u);
    EXPECT_NEAR(ticks[2], 0.25, 1e-6);
    EXPECT_NEAR(ticks.back(), 1.0, 1e-6);
    const auto before = ticks.size();
    player->pause();
    env.clock.advance(2s);
    mainExecutor().runUntilIdle();
    EXPECT_EQ(ticks.size(), before + 1);  // the stop, nothing while paused
    // Removal has to hold across a new start: the player plays for 2 s more, which would otherwise
    // give the start tick and eight quarter-second ticks.
    player->removeTimeObserver(token);
    player->play();
    env.clock.advance(2s);
    mainExecutor().runUntilIdle();
    EXPECT_EQ(ticks.size(), before + 1);
}

// The test's clock with a pause of the reading thread in it: the `nth` reading from the moment it
// is armed finds the time moved on by `by` at once (a thread preempted under load between two
// readings), and keeps it. Timers keep their place on the base clock.
class PreemptedClock : public Clock {
public:
    explicit PreemptedClock(ManualClock& base) : base_(base) {}
    // Counts from this call, and counts readings of continuous() alone: with nth 1 the very next
    // one jumps. Arming again replaces a count that has not run out, while a shift already taken
    // stays.
    void preemptAt(int nth, Duration by) {
        std::lock_guard guard(lock_);
        readsLeft_ = nth;
        by_ = by;
    }
    std::chrono::system_clock::time_point now() const override { return base_.now(); }
    Duration uptime() const override { return base_.uptime(); }
    // The count drops by one per reading and the shift is added on the reading that brings it to
    // zero. With nth 3 it goes 3, 2, 1, 0 and the third reading jumps; the test for a positive
    // count then keeps later readings from jumping again. The members are mutable because reading
    // the clock is a const call.
    Duration continuous() const override {
        std::lock_guard guard(lock_);
        if (readsLeft_ > 0 && --readsLeft_ == 0) shift_ += by_;
        return base_.continuous() + shift_;
    }
    // The caller's deadline is on the shifted time, while the base clock runs behind it by the
    // shift. With a shift of 0.15 s, a deadline of 10.25 s goes to the base clock as 10.10 s.
    // Without the subtraction, timers armed after the jump would fire 0.15 s late. The shift is
    // copied under the lock and the lock let go before the base clock is called.
    TimerID schedule(Duration deadline, std::function<void()> fire) override {
        Duration shift;
        {
            std::lock_guard guard(lock_);
            shift = shift_;
        }
        return base_.schedule(deadline - shift, std::move(fire));
    }
    bool cancelTimer(TimerID id) override { return base_.cancelTimer(id); }

private:
    ManualClock& base_;
    mutable std::mutex lock_;
    mutable int readsLeft_ = 0;
    mutable Duration shift_{0};
    Duration by_{0};
};

TEST_F(AVPlayerTest, APeriodicObserverTicksOnWhenItsNextTimePassesWhileItIsScheduled) {
    // Whichever reading of the clock the pause falls on (between the observer's reading of the
    // time and its asking when the next tick is due, among others), the ticks go on.
    for (int nth = 1; nth <= 8; ++nth) {
        SCOPED_TRACE("preempted at reading " + std::to_string(nth));
        PreemptedClock clock(env.clock);
        // Installed before the player is made, so that the player and its observer run on this
        // clock. The scope is declared after the clock and the player after both, so on leaving
        // the loop body they go in the reverse order and the clock outlives its users.
        auto scope = AVFoundationEnvironment::install({.clock = &clock});
        auto player = AVPlayer::make(makeItem());
        env.fakes->last()->becomeReady();
        std::vector<double> ticks;
        auto token = player->addPeriodicTimeObserver(CMTimeMake(1, 10), &mainExecutor(),
                                                     [&](CMTime t) { ticks.push_back(CMTimeGetSeconds(t)); });
        player->play();
        for (int i = 0; i < 5; ++i) env.clock.advance(50ms);
        mainExecutor().runUntilIdle();
        // Armed after 0.25 s of steady ticking, so the jump meets an observer already running and
        // not one being added. The timeline can then come to 0.25 + 0.15 + 1.0 = 1.4 s, while a
        // chain of ticks broken by the jump would stop near 0.4 s, well short of the 1.1 asked for
        // below.
        clock.preemptAt(nth, 150ms);
        for (int i = 0; i < 20; ++i) env.clock.advance(50ms);
        mainExecutor().runUntilIdle();
        // A second after the pause the timeline stands past 1.2 s: its ticks reach 1.1 at least.
        ASSERT_FALSE(ticks.empty());
        EXPECT_GE(ticks.back(), 1.1 - 1e-6);
        // The observer is removed and the executor drained inside the loop body, because the
        // callback writes to a vector that goes out of scope with it.
        player->removeTimeObserver(token);
        player->pause();
        mainExecutor().runUntilIdle();
    }
}

// The test's clock with a change of the timeline racing a timer's firing: the next timer that
// fires runs the armed action first, after the base clock took it off its list (so cancelling it
// fails), as a timer thread that has begun to call it while another thread changes the rate. It
// counts the timers armed on it that have neither fired nor been cancelled.
class RacingClock : public Clock {
public:
    explicit RacingClock(ManualClock& base) : base_(base) {}
    // The action is kept for one firing: the timer that takes it also clears it, so a test that
    // wants every firing raced arms it again before each one.
    void raceNextFiring(std::function<void()> action) {
        std::lock_guard guard(lock_);
        race_ = std::move(action);
    }
    std::size_t liveTimers() const {
        std::lock_guard guard(lock_);
        return live_.size();
    }
    std::chrono::system_clock::time_point now() const override { return base_.now(); }
    Duration uptime() const override { return base_.uptime(); }
    Duration continuous() const override { return base_.continuous(); }
    TimerID schedule(Duration deadline, std::function<void()> fire) override {
        // The base clock gives the timer's id only when schedule returns, yet the callback passed
        // to it needs that id to strike itself off. The shared holder is captured first and filled
        // in below; the count relies on the timer not firing before that.
        auto id = std::make_shared<TimerID>(0);
        const TimerID baseID = base_.schedule(deadline, [this, id, fire = std::move(fire)] {
            std::function<void()> race;
            {
                std::lock_guard guard(lock_);
                // The timer leaves the live set before the action runs, so a timer that the action
                // arms is counted alone.
                live_.erase(*id);
                race = std::exchange(race_, nullptr);
            }
            // Called after the lock is released, because the action changes the rate and so comes
            // back into schedule and cancelTimer, which take the same non-recursive mutex. The
            // timer's own callback runs afterwards, by now out of date, and the observer has to
            // notice that.
            if (race) race();
            fire();
        });
        std::lock_guard guard(lock_);
        *id = baseID;
        live_.insert(baseID);
        return baseID;
    }
    bool cancelTimer(TimerID id) override {
        const bool cancelled = base_.cancelTimer(id);
        std::lock_guard guard(lock_);
        // When the base clock refuses the cancel the id is left alone: such a timer has fired or
        // is firing, and its own callback strikes it off.
        if (cancelled) live_.erase(id);
        return cancelled;
    }

private:
    ManualClock& base_;
    mutable std::mutex lock_;
    std::function<void()> race_;
    std::set<TimerID> live_;
};

// A rate written as an observer's timer fires: again the same (the host does that on every
// readiness and stall report), or a new one. Either way the observer keeps one timer and one
// chain of times: each tick and boundary once.
TEST_F(AVPlayerTest, ARateWrittenWhileAnObserverFiresLeavesOneTimerAndEachTimeOnce) {
    struct Case {
        const char* name;
        bool periodic;
        float rate;  // written as the first timer fires, and as each one fires when it is 1
        int steps;   // of 250 ms
        std::vector<double> seen;
    };
    // At rate 1, eight steps of 0.25 s end at 2. At rate 2 the first step reaches 0.25, where the
    // rate changes, and the three left cover 0.5 each: 0.25 + 1.5 = 1.75. The periodic lists begin
    // with two zeros, for adding and for the start; boundary observers have no such ticks.
    const std::vector<Case> cases{
        {"periodic, the rate written again", true, 1, 8, {0, 0, 0.25, 0.5, 0.75, 1, 1.25, 1.5, 1.75, 2}},
        {"boundary, the rate written again", false, 1, 8, {0.25, 0.5, 0.75, 1, 1.25, 1.5, 1.75, 2}},
        // The change is a tick of its own, at the time it happened; the racing firing is not.
        {"periodic, a new rate", true, 2, 4, {0, 0, 0.25, 0.5, 0.75, 1, 1.25, 1.5, 1.75}},
        // The boundary being crossed as the rate changes is crossed once.
        {"boundary, a new rate", false, 2, 4, {0.25, 0.5, 0.75, 1, 1.25, 1.5, 1.75}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RacingClock clock(env.clock);
        auto scope = AVFoundationEnvironment::install({.clock = &clock});
        auto player = AVPlayer::make(makeItem());
        env.fakes->last()->becomeReady();
        std::vector<double> seen;
        std::vector<CMTime> boundaries;
        // Boundaries go up to 3 s, past the furthest time a case reaches, which is 2 s. One is
        // therefore still ahead after the last step, and the check for one live timer holds there
        // too.
        for (int k = 1; k <= 12; ++k) boundaries.push_back(CMTimeMake(k, 4));
        auto token = c.periodic
                         ? player->addPeriodicTimeObserver(CMTimeMake(1, 4), nullptr,
                                                           [&](CMTime t) { seen.push_back(CMTimeGetSeconds(t)); })
                         : player->addBoundaryTimeObserver(boundaries, nullptr, [&] {
                               seen.push_back(CMTimeGetSeconds(player->currentTime()));
                           });
        player->play();
        for (int step = 0; step < c.steps; ++step) {
            // At rate 1 a step holds one firing, so arming before each step races them all. With a
            // new rate the action is armed for the first step alone, since the change is meant to
            // happen once; later steps hold two firings each.
            if (step == 0 || c.rate == 1) clock.raceNextFiring([&] { player->setRate(c.rate); });
            env.clock.advance(250ms);
            // Two timers would mean that the rate change and the outdated firing each armed one,
            // and times would start to come twice. None would mean that each left it to the other,
            // and the observer would fall silent.
            EXPECT_EQ(clock.liveTimers(), 1u) << "after step " << step;
        }
        ASSERT_EQ(seen.size(), c.seen.size()) << ::testing::PrintToString(seen);
        for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_NEAR(seen[i], c.seen[i], 1e-6) << "time " << i;
        player->removeTimeObserver(token);
        EXPECT_EQ(clock.liveTimers(), 0u);
        player->pause();
    }
}

// Rates written again on the test's thread while another thread moves the clock and the
// observers' timers fire there: every tick and boundary exactly once, and none of them twice.
TEST_F(AVPlayerTest, RatesWrittenWhileTheClockFiresOnAnotherThreadKeepOneTickPerInterval) {
    auto player = AVPlayer::make(makeItem());
    env.fakes->last()->becomeReady();
    // With a null executor the callback runs where the tick arises: on the test's thread for the
    // ticks on adding and starting, and on the mover's thread when a timer fires there. The vector
    // therefore needs a lock and the crossing counter is atomic.
    std::mutex lock;
    std::vector<double> ticks;
    std::atomic<int> crossed{0};
    auto periodic = player->addPeriodicTimeObserver(CMTimeMake(1, 4), nullptr, [&](CMTime t) {
        std::lock_guard guard(lock);
        ticks.push_back(CMTimeGetSeconds(t));
    });
    std::vector<CMTime> boundaries;
    for (int k = 1; k <= 8; ++k) boundaries.push_back(CMTimeMake(k, 2));
    auto boundary = player->addBoundaryTimeObserver(boundaries, nullptr, [&] { ++crossed; });
    player->play();
    std::atomic<bool> done{false};
    std::atomic<int> writes{0};
    // The mover waits for the first rate write so that the clock does not run through before the
    // writing has begun. It then covers 2000 steps of 2 ms, which is 4 s of item time at rate 1.
    std::thread mover([&] {
        while (writes == 0) std::this_thread::yield();
        for (int i = 0; i < 2000; ++i) env.clock.advance(2ms);
        done = true;
    });
    while (!done) {
        player->setRate(1);
        ++writes;
    }
    mover.join();
    // A rate write near the end may have armed a timer for a time the clock had already reached,
    // and no advance follows to fire it. This fires what is due, so that the last tick and
    // boundary, both at 4 s, are not missed.
    env.clock.fireDueTimers();
    std::vector<double> expected{0, 0};  // when added, and the start
    // Sixteen quarter seconds make the 4 s, so with the two zeros there are 18 ticks. The
    // boundaries stand half a second apart up to the same 4 s, which gives the 8 crossings checked
    // below.
    for (int k = 1; k <= 16; ++k) expected.push_back(0.25 * k);
    {
        std::lock_guard guard(lock);
        ASSERT_EQ(ticks.size(), expected.size())
            << writes.load() << " rate writes; " << ::testing::PrintToString(ticks);
        for (std::size_t i = 0; i < ticks.size(); ++i) EXPECT_NEAR(ticks[i], expected[i], 1e-6) << "tick " << i;
    }
    EXPECT_EQ(crossed.load(), 8);
    player->removeTimeObserver(periodic);
    player->removeTimeObserver(boundary);
    player->pause();
}

TEST_F(AVPlayerTest, BoundaryObserversFireWhenPlaybackCrossesThemNotWhenASeekJumps) {
    auto player = AVPlayer::make(makeItem());
    auto fake = env.fakes->last();
    fake->becomeReady();
    int fired = 0;
    auto token = player->addBoundaryTimeObserver({CMTimeMake(2, 1), CMTimeMake(10, 1)}, nullptr, [&] { ++fired; });
    player->play();
    env.clock.advance(1500ms);
    EXPECT_EQ(fired, 0);
    // Brings the item from 1.5 to 2.5 s, over the boundary at 2 s. The seek then lands on 20 s,
    // and playing on to 25 s meets no boundary.
    env.clock.advance(1s);
    EXPECT_EQ(fired, 1);
    player->seek(CMTimeMake(20, 1));
    fake->completeSeek();
    env.clock.advance(5s);
    EXPECT_EQ(fired, 1);  // 10 s was jumped over
    player->removeTimeObserver(token);
}

TEST_F(AVPlayerTest, SelectionVolumeAndSettingsReachTheBackend) {
    auto item = makeItem();
    auto player = AVPlayer::make(item);
    auto fake = env.fakes->last();
    AVMediaSelectionOption english{"audio/aac/English",
                                   "English",
                                   "en",
                                   std::string(AVMediaTypeAudio),
                                   {std::string(AVMediaCharacteristicAudible)},
                                   {},
                                   true,
                                   std::nullopt};
    AVMediaSelectionOption german = english;
    german.identifier = "audio/aac/Deutsch";
    german.displayName = "Deutsch";
    german.extendedLanguageTag = "de";
    // The final false forbids an empty selection, which is why the std::nullopt choice further
    // down is ignored. English is the group's default option and, through the selection built
    // below, also the one reported as selected.
    AVMediaSelectionGroup audible{std::string(AVMediaCharacteristicAudible), {english, german}, english, false};
    AVMediaSelection selection;
    selection.select(audible, english);
    int changes = 0;
    auto observation = observeMediaNotification(AVPlayerItemMediaSelectionDidChangeNotification, item.get(), nullptr,
                                                [&](const Notification&) { ++changes; });
    // Groups and selection are reported together and raise a single change notification. The
    // observer has to be registered before this line to count it.
    fake->setMediaSelectionGroups({audible}, selection);
    EXPECT_EQ(changes, 1);
    ASSERT_TRUE(item->mediaSelectionGroup(AVMediaCharacteristicAudible));
    EXPECT_EQ(item->currentMediaSelection().selectedMediaOptionInMediaSelectionGroup(audible), english);

    item->selectMediaOption(german, audible);
    EXPECT_EQ(fake->lastSelectedOption(), german);
    // Not an option of the group, or an empty selection where none is allowed: ignored.
    AVMediaSelectionOption stranger = german;
    stranger.identifier = "audio/x/y";
    item->selectMediaOption(stranger, audible);
    item->selectMediaOption(std::nullopt, audible);
    EXPECT_EQ(fake->lastSelectedOption(), german);

    player->setVolume(0.3f);
    EXPECT_FLOAT_EQ(player->volume(), 0.3f);
    EXPECT_FLOAT_EQ(fake->volume(), 0.3f);
    player->setMuted(true);
    EXPECT_TRUE(fake->isMuted());
    item->setPreferredForwardBufferDuration(4);
    EXPECT_DOUBLE_EQ(fake->preferredForwardBufferDuration(), 4);
}

// Four changes are expected: on with the AirPlay route, off when external playback is disallowed,
// on again when it is allowed with the route still in place, and off when the route returns to the
// speaker. The session is a shared instance, so the last step also ends the test on the built-in
// speaker.
TEST_F(AVPlayerTest, ExternalPlaybackFollowsAnAirPlayRouteWhenAllowed) {
    auto player = AVPlayer::make(makeItem());
    std::vector<bool> seen;
    auto observation = player->isExternalPlaybackActive.observe({},
                                                                [&](const auto& c) { seen.push_back(*c.newValue); });
    AVAudioSessionRouteDescription airPlay;
    airPlay.outputs.push_back({std::string(AVAudioSessionPortAirPlay), "Living Room", "AA:BB", {{"L", 1}, {"R", 2}}});
    AVAudioSession::sharedInstance().changeRoute(airPlay, AVAudioSessionRouteChangeReason::newDeviceAvailable);
    EXPECT_TRUE(player->isExternalPlaybackActive());
    player->setAllowsExternalPlayback(false);
    EXPECT_FALSE(player->isExternalPlaybackActive());
    player->setAllowsExternalPlayback(true);
    AVAudioSession::sharedInstance().changeRoute(AVAudioSessionRouteDescription::builtInSpeaker(),
                                                 AVAudioSessionRouteChangeReason::oldDeviceUnavailable);
    EXPECT_EQ(seen, (std::vector<bool>{true, false, true, false}));
}

TEST_F(AVPlayerTest, LayerReadinessAndVideoRect) {
    auto item = makeItem();
    auto player = AVPlayer::make(item);
    auto layer = AVPlayerLayer::make(player);
    layer->setFrame(CGRectMake(0, 0, 400, 400));
    auto fake = env.fakes->last();
    fake->becomeReady(CMTimeMake(60, 1), {1920, 1080});
    // A ready item is not enough for the layer; it waits for the first picture to be shown.
    EXPECT_FALSE(layer->isReadyForDisplay());
    fake->showFirstFrame();
    EXPECT_TRUE(layer->isReadyForDisplay());
    // A 16:9 picture fitted into 400 by 400 takes the full width and 400 * 9 / 16 = 225 of the
    // height, centred at (400 - 225) / 2 = 87.5. Filling takes the full height instead, so the
    // width grows past the frame to 400 * 16 / 9 = 711.11.
    EXPECT_EQ(layer->videoRect(), CGRectMake(0, 87.5, 400, 225));
    layer->setVideoGravity(AVLayerVideoGravityResizeAspectFill);
    EXPECT_NEAR(layer->videoRect().size.width, 711.11, 0.01);
    // The cast is not checked at run time, so it holds only as long as the layer's sink in this
    // environment is a HeadlessVideoSink.
    EXPECT_EQ(std::static_pointer_cast<HeadlessVideoSink>(layer->videoSink())->videoGravity(),
              AVLayerVideoGravityResizeAspectFill);
    // The readiness stays across an item change until a picture is removed.
    player->replaceCurrentItem(makeItem("http://127.0.0.1:1/next.m3u8"));
    EXPECT_TRUE(layer->isReadyForDisplay());
}

TEST_F(AVPlayerTest, AssetLoadsAskTheFactoryOnceAndThrowItsError) {
    AVAssetProperties properties;
    properties.isPlayable = true;
    properties.duration = CMTimeMake(42, 1);
    properties.mediaSelectionGroups.push_back(
        AVMediaSelectionGroup{std::string(AVMediaCharacteristicLegible), {}, std::nullopt, true});
    // The answers are keyed by URL and have to be in place before an asset with that URL first
    // loads.
    env.fakes->setAssetProperties("http://127.0.0.1:1/a.m3u8", properties);
    env.fakes->setAssetError("http://127.0.0.1:1/b.m3u8", NSError(NSURLErrorDomain, -1004, "无法连接到服务器。"));
    auto asset = AVURLAsset::make(*URL::parse("http://127.0.0.1:1/a.m3u8"));
    EXPECT_EQ(blockingWait(asset->loadDuration()), CMTimeMake(42, 1));
    EXPECT_TRUE(blockingWait(asset->loadIsPlayable()));
    EXPECT_TRUE(
        blockingWait(asset->loadMediaSelectionGroupForMediaCharacteristic(std::string(AVMediaCharacteristicLegible))));
    // A characteristic without a group answers with an empty result and not an error. The legible
    // group above is found even though it has no options.
    EXPECT_FALSE(
        blockingWait(asset->loadMediaSelectionGroupForMediaCharacteristic(std::string(AVMediaCharacteristicAudible))));
    // Four loads on one asset led to a single fetch, the later ones being served from its result.
    // The count is taken before the second asset is loaded, which would add its own.
    EXPECT_EQ(env.fakes->assetLoadCount(), 1);

    auto broken = AVURLAsset::make(*URL::parse("http://127.0.0.1:1/b.m3u8"));
    try {
        // The error set for the URL surfaces as a thrown AVError, with code and message unchanged.
        // A load that returns normally reaches FAIL, so a swallowed error cannot pass.
        blockingWait(broken->loadTracks());
        FAIL() << "expected the load to throw";
    } catch (const AVError& error) {
        EXPECT_EQ(error.error().code, -1004);
        EXPECT_EQ(error.localizedDescription(), "无法连接到服务器。");
    }
}

// Loads of one asset on several threads at once (by key, and a property by itself) wait for the
// one fetch that is running, and each gets its values.
TEST_F(AVPlayerTest, AssetLoadsAtOnceShareTheFetchInFlight) {
    // Holding the fetch keeps it running while the other loads arrive; without it the first could
    // finish before the second asks, and nothing would be shared.
    env.fakes->holdAssetLoads(true);
    auto asset = AVURLAsset::make(*URL::parse("http://127.0.0.1:1/a.m3u8"));
    std::atomic<int> byKey{0};
    asset->loadValuesAsynchronously({"duration"}, [&] { ++byKey; });
    asset->loadValuesAsynchronously({"playable", "tracks"}, [&] { ++byKey; });
    CMTime duration = kCMTimeZero;
    // This load blocks until the fetch is released, and the test's thread is the one that releases
    // it, so the wait needs a thread of its own.
    std::thread task([&] { duration = blockingWait(asset->loadDuration()); });
    const bool allIn = varnu::testing::eventually(
        [&] { return asset->loadsInFlight() == 3 && env.fakes->assetLoadCount() == 1; }, 20s);
    // The hold is lifted and the thread joined before allIn is asserted. A failed ASSERT_TRUE
    // returns from the test, and destroying a thread that is still joinable ends the process.
    // After the join, duration can also be read without a lock.
    env.fakes->holdAssetLoads(false);
    task.join();
    ASSERT_TRUE(allIn);
    EXPECT_EQ(duration, CMTimeMake(60, 1));
    // The join covers the blocking load alone; the two completion handlers may still be on their
    // way, so their count is polled.
    EXPECT_TRUE(varnu::testing::eventually([&] { return byKey == 2; }, 20s));
    EXPECT_EQ(asset->statusOfValue("tracks"), AVKeyValueStatus::loaded);
    EXPECT_EQ(env.fakes->assetLoadCount(), 1);
}

}  // namespace
}  // namespace platform
