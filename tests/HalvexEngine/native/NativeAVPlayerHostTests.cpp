// The native host over the scriptable playback backend on a ManualClock: the load and its contract,
// readiness and its deadline, failures (held, handed over, rejected, escalated, deferred), end of
// media and premature-end recovery, stalls and the error log, the exact seek, the live join, the
// carriage guards, and teardown while a seek or a readiness wait is pending.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "HalvexEngine/io/TrustRefusal.h"
#include "HalvexEngine/native/NativeAVPlayerHost.h"
#include "Platform/AVFoundation/AVNotifications.h"
#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "tests/HalvexEngine/log/LogCapture.h"
#include "tests/support/avfoundation/FakePlaybackBackend.h"
#include "tests/support/core/Eventually.h"

namespace halvex {
namespace {

using namespace platform;
using namespace std::chrono_literals;
using varnu::testing::FakePlaybackBackend;

// Gives each test its own host, a fake playback environment with a hand-moved clock, and a capture
// of the log. Work posted to the main executor runs only when a test drains it, so after poking
// the backend a test has to call runUntilIdle, advance or settle before it reads the host's
// published values. An expectation placed before the drain sees the old state.
class NativeHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        host = NativeAVPlayerHost::make(false, ItemDiagnosticReadPool::make());
        // No network here: a test that wants carriage evidence scripts it (ScriptedCarriage).
        host->carriageProbing = nullptr;
    }
    // The host goes first and the drain follows, so jobs that its destruction posts or cancels
    // still run while the environment and the log capture are alive.
    void TearDown() override {
        host.reset();
        mainExecutor().runUntilIdle();
    }

    // Loads, drains the main executor and hands back the newest fake backend; a test that loads
    // twice takes the returned pointer again. With skipMountSeek false the host issues a seek of
    // its own, even to 0.00 s, so tests that complete or count seeks pass true: otherwise that
    // seek would be pending ahead of theirs.
    std::shared_ptr<FakePlaybackBackend> load(SessionLoadContract contract = {}, std::optional<double> start = 0,
                                              bool skipMountSeek = false,
                                              const std::string& url = "https://origin.invalid/live/master.m3u8") {
        host->load(*URL::parse(url), start, true, skipMountSeek, false, contract);
        mainExecutor().runUntilIdle();
        return env.fakes->last();
    }
    // Moves virtual time in small steps, running what each step wakes on the main executor.
    void advance(Clock::Duration by, Clock::Duration step = 50ms) {
        // Small steps matter for tasks that sleep again after each wake: their next sleep is
        // registered only when the executor runs, so a single jump of 5 s would wake such a task
        // once instead of many times. A span that is no multiple of the step is rounded up: 120 ms
        // in 50 ms steps moves the clock by 150 ms.
        for (Clock::Duration done{}; done < by; done += step) {
            env.clock.advance(step);
            mainExecutor().runUntilIdle();
        }
    }
    // Runs the main executor until no reading is on its way and what the readings woke has run.
    // Buffer readings hop to the serial read queue and answer on the main executor (a job queued on
    // the read queue after them runs once they have answered); the item's diagnostic reads run on
    // the pool's threads, which counts them on the main executor until their answers are applied.
    void settle() {
        // The order inside the predicate counts: the drain lets pending work submit its readings,
        // the sync waits until the read queue has performed them, and only then do the three
        // counts show whether an answer came back or a pool read is left. One non-zero count means
        // another round. The ASSERT leaves only this helper, so the calling test goes on after a
        // timeout, marked as failed.
        ASSERT_TRUE(varnu::testing::eventually([&] {
            mainExecutor().runUntilIdle();
            NativeAVPlayerHost::readQueue().sync([] {});
            return mainExecutor().pendingJobCount() == 0 && host->diagnosticPool->runningCount() == 0 &&
                   host->diagnosticPool->waitingCount() == 0;
        }));
    }
    // Compares whole lines, so a caller has to spell the line in full, prefix included. Used where
    // a line must appear exactly once for a session.
    long count(const std::string& line) {
        const auto lines = capture.handled();
        return std::count(lines.begin(), lines.end(), line);
    }
    // Matches any part of a line, for texts whose tail varies, such as measured values, or whose
    // session number no longer matters.
    bool logged(const std::string& fragment) {
        for (const auto& line : capture.handled()) {
            if (line.find(fragment) != std::string::npos) return true;
        }
        return false;
    }
    // Reads the session number at the moment of the call. After another load, or after a teardown
    // has set it to 0, the same expression no longer matches lines of the earlier session, so it
    // has to be evaluated while the session under test is current.
    std::string prefix() const { return "[NativeAVPlayerHost] #" + std::to_string(host->sessionID) + " "; }

    varnu::testing::AVFoundationTestEnvironment env;
    testing::LogCapture capture;
    // Declared last and therefore destroyed first, should TearDown not have released it already;
    // the host must not outlive the environment it plays in.
    std::shared_ptr<NativeAVPlayerHost> host;
};

TEST_F(NativeHostTest, LoadCopiesTheContractBuildsTheAssetAndMountSeeks) {
    SessionLoadContract contract;
    contract.liveJoinStartsImmediately = true;  // without isLive: never armed
    // No start position is given, yet a mount seek is still expected: the nil start becomes item
    // time 0.00 s, as the log line and the command list below both show.
    auto backend = load(contract, std::nullopt);
    const int first = host->sessionID;
    EXPECT_GT(first, 0);
    EXPECT_FALSE(host->liveJoinStartsImmediately);
    EXPECT_TRUE(host->playerItem->asset()->httpHeaderFields().empty());
    EXPECT_EQ(host->playerItem->audioTimePitchAlgorithm(), std::string(AVAudioTimePitchAlgorithmTimeDomain));
    EXPECT_EQ(host->playerItem->preferredForwardBufferDuration(), 4.0);
    EXPECT_TRUE(host->playerItem->appliesPerFrameHDRDisplayMetadata());
    EXPECT_EQ(count(prefix() + "load url=https://origin.invalid/live/master.m3u8 startPos=nil headers=none"), 1);
    EXPECT_EQ(count(prefix() + "mount seek: item axis 0.00s (startPosition=nil, live=false)"), 1);
    // The log line alone would not prove that the player was asked, so the seek is looked up among
    // the commands the backend received too.
    const auto commands = backend->commands();
    EXPECT_NE(std::find(commands.begin(), commands.end(), "seek(0.00)"), commands.end());

    // The same contract with isLive set now arms the immediate join, which the first load ignored.
    // This load also skips the mount seek although a start of 12.5 s is given.
    contract.isLive = true;
    contract.httpHeaders = {{"Authorization", "Bearer x"}, {"X-A", "1"}};
    int attached = 0;
    host->onWillAttachItem = [&] { ++attached; };
    backend = load(contract, 12.5, true);
    EXPECT_EQ(attached, 1);
    // Session numbers rise by one per load on the same host, which is what lets log lines of two
    // loads be told apart.
    EXPECT_EQ(host->sessionID, first + 1);
    EXPECT_TRUE(host->liveJoinStartsImmediately);
    EXPECT_EQ(host->playerItem->asset()->httpHeaderFields().at("X-A"), "1");
    // Only the number of headers is written, 2 here; since the whole line is compared, header
    // names or values in it would make this fail.
    EXPECT_EQ(count(prefix() + "load url=https://origin.invalid/live/master.m3u8 startPos=12.50s headers=2"), 1);
    // The prefix now names the second session, so the mount seek logged by the first load does not
    // match.
    EXPECT_FALSE(logged(prefix() + "mount seek"));
}

TEST_F(NativeHostTest, ReadinessPublishesDurationAndReissuesASwallowedPlay) {
    auto backend = load();
    // Keeps the backend from entering the playing state when asked, which leaves the player parked
    // while the intent to play is already set.
    backend->setPlaysWhenAsked(false);
    host->playIntent = true;  // the play command was swallowed by the item swap
    backend->becomeReady(kCMTimeIndefinite);
    mainExecutor().runUntilIdle();
    EXPECT_TRUE(host->isReady.get());
    EXPECT_EQ(host->duration.get(), 0.0);  // live: indefinite
    EXPECT_EQ(count(prefix() + "readyToPlay with play intent but player parked (swallowed play() during item swap); "
                               "re-issuing play()"),
              1);
    // The pairs are start and end. The published window runs from the start of the first range to
    // the end of the last, 2 to 30, and the hole between 10 and 12 does not show in it.
    backend->setSeekableRanges({{2, 10}, {12, 30}});
    mainExecutor().runUntilIdle();
    EXPECT_EQ(host->seekableStart.get(), 2.0);
    EXPECT_EQ(host->seekableEnd.get(), 30.0);

    host->synthesizeEndOfMedia();
    // The second call must do nothing: the end is already reached, and the line below may be
    // logged only once.
    host->synthesizeEndOfMedia();
    EXPECT_TRUE(host->didReachEnd.get());
    EXPECT_EQ(count(prefix() + "synthesized end-of-media (tail park, #169)"), 1);
}

TEST_F(NativeHostTest, AwaitPlayableAnswersByWhatTheItemShows) {
    auto backend = load();
    auto poll = spawn(mainExecutor(), host->awaitPlayable(0.05));  // under 0.1 s: one poll, one sleep
    mainExecutor().runUntilIdle();
    // The first poll found nothing decisive and the wait now sleeps on the virtual clock, so it
    // cannot finish before the clock moves.
    EXPECT_FALSE(poll.isFinished());
    advance(100ms);
    ASSERT_TRUE(poll.isFinished());
    EXPECT_EQ(poll.result(), StartupReadiness::awaitingData);

    // With 3 s loaded but no readiness, a wait that runs out answers timedOut; the wait above ran
    // out with nothing loaded and answered awaitingData.
    backend->setLoadedRanges({{0, 3}});
    auto timedOut = spawn(mainExecutor(), host->awaitPlayable(0.3));
    advance(400ms);
    ASSERT_TRUE(timedOut.isFinished());
    EXPECT_EQ(timedOut.result(), StartupReadiness::timedOut);

    backend->becomeReady();
    // A ready item is recognised by the first poll, so this wait finishes without the clock
    // moving.
    auto ready = spawn(mainExecutor(), host->awaitPlayable(1));
    mainExecutor().runUntilIdle();
    ASSERT_TRUE(ready.isFinished());
    EXPECT_EQ(ready.result(), StartupReadiness::ready);

    backend->fail(NSError("CoreMediaErrorDomain", -12938, "not found"));
    // The wait begins only after the item is gone, so it must answer dead at its first look and
    // not use up its second.
    host->tearDownItem();
    auto dead = spawn(mainExecutor(), host->awaitPlayable(1));
    mainExecutor().runUntilIdle();
    EXPECT_EQ(dead.result(), StartupReadiness::dead);
}

TEST_F(NativeHostTest, ReadinessDeadlineSurfacesATerminalFailureOnceAndOnlyWhenNothingHappened) {
    // A row holds the contract's deadline, the virtual time at which the failure is due, and the
    // seconds as the message prints them.
    struct Case {
        double seconds;
        Clock::Duration fires;
        std::string n;
    };
    // The deadline is noticed on a 500 ms grid: 2.25 s is passed only at the look at 2.5 s, 0.2 s
    // at the first look at 0.5 s, and 45 s falls on the grid itself. The text shows whole seconds,
    // so 2.25 prints as 2 and 0.2 as 0.
    for (const Case& c : {Case{45, 45s, "45"}, Case{0.2, 500ms, "0"}, Case{2.25, 2500ms, "2"}}) {
        SCOPED_TRACE(c.seconds);
        SessionLoadContract contract;
        contract.readinessDeadline = c.seconds;
        load(contract);
        // Stops one 50 ms step short of the due time, so the two checks around the next step pin
        // the firing to that step: for the 0.2 s row, nothing at 450 ms and a failure at 500 ms.
        advance(c.fires - 50ms);
        EXPECT_FALSE(host->failure.get());
        advance(50ms);
        ASSERT_TRUE(host->failure.get());
        EXPECT_EQ(host->failure.get()->kind, PlaybackErrorKind::noPlayableTrackWithinBudget());
        EXPECT_EQ(host->failure.get()->message,
                  "The stream never became playable: AVFoundation built no track for it "
                  "within " +
                      c.n + "s and the source's carriage could not be identified.");
        // No player error stands behind this failure, so the record must not carry an error
        // domain.
        EXPECT_FALSE(host->failure.get()->underlyingDomain);
        EXPECT_EQ(count(prefix() + "readiness deadline: no track, no readiness and no failure in " + c.n +
                        "s; surfacing a terminal state (#334)"),
                  1);
    }
    // Ready in time: nothing.
    SessionLoadContract contract;
    contract.readinessDeadline = 45;
    auto backend = load(contract);
    advance(10s, 500ms);
    backend->becomeReady();
    // Together with the 10 s before readiness this reaches 50 s, past the 45 s deadline, so a
    // deadline that ignored readiness would show here.
    advance(40s, 500ms);
    EXPECT_FALSE(host->failure.get());
    // No deadline in the contract: no task.
    load();
    // The previous load had a deadline, so this also shows that a new load drops the old one
    // instead of inheriting it.
    EXPECT_FALSE(host->readinessDeadlineTask);
    EXPECT_FALSE(host->readinessDeadlineSeconds);
}

// Fails an item that never became ready, once per row, and compares all five possible outcomes
// with the expected name. An error that took two routes at once would therefore fail the row too,
// not just one that took the wrong route.
TEST_F(NativeHostTest, StartupFailuresFollowTheirFixedOrder) {
    struct Case {
        std::string name;
        NSError error;
        bool gate = false;
        bool armed = false;
        std::optional<SoftwarePathEscalation::Availability> availability;
        std::string expect;  // held, refused, rejected, escalated, failure
    };
    // The default value lets the host escalate to the software path; the value below says that it
    // has already done so, and the same error must then end as a plain failure.
    const SoftwarePathEscalation::Availability automatic{};
    const SoftwarePathEscalation::Availability escalated{true, DecodePath::automatic, false};
    // The first row sets everything at once: with the gate up, the load armed and escalation
    // possible, holding the failure still wins. The following rows lower one condition at a time.
    // Error -1013 counts as an origin refusal only on an armed load and is an ordinary failure
    // otherwise, while -1002 is a rejection even under the made-up domain "Other".
    const std::vector<Case> cases{
        {"held by the gate", NSError("CoreMediaErrorDomain", -12938, "not found"), true, true, automatic, "held"},
        {"origin refusal on an armed load", NSError(NSURLErrorDomain, -1013, "auth"), false, true, {}, "refused"},
        {"-1013 without the fallback", NSError(NSURLErrorDomain, -1013, "auth"), false, false, {}, "failure"},
        {"-1102 on an armed load", NSError(NSURLErrorDomain, -1102, "no permission"), false, true, {}, "refused"},
        {"master rejection -11868",
         NSError("AVFoundationErrorDomain", -11868, "rejected"),
         false,
         false,
         {},
         "rejected"},
        {"master rejection -1002 any domain", NSError("Other", -1002, "不支持的网址。"), false, false, {}, "rejected"},
        {"refused media escalates", NSError("CoreMediaErrorDomain", -12645, "bad segment"), false, false, automatic,
         "escalated"},
        {"already escalated", NSError("CoreMediaErrorDomain", -12645, "bad segment"), false, false, escalated,
         "failure"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SessionLoadContract contract;
        contract.armIngestFallback = c.armed;
        auto backend = load(contract);
        // Gate and availability are in place before the backend fails, because the host consults
        // them while it handles the error.
        host->startupReadinessGateActive = c.gate;
        host->softwarePathAvailability = [&]() { return c.availability; };
        backend->fail(c.error);
        mainExecutor().runUntilIdle();
        EXPECT_EQ(host->lastSuppressedStartupFailure.has_value(), c.expect == "held");
        EXPECT_EQ(host->remoteHLSOriginRefused.get(), c.expect == "refused");
        EXPECT_EQ(host->pendingDisplayRejection.get().has_value(), c.expect == "rejected");
        EXPECT_EQ(host->pendingSoftwarePathEscalation.get().has_value(), c.expect == "escalated");
        EXPECT_EQ(host->failure.get().has_value(), c.expect == "failure");
        // A plain failure keeps the player's own description and code, so callers can still see
        // the original error behind the general kind.
        if (c.expect == "failure") {
            EXPECT_EQ(host->failure.get()->kind, PlaybackErrorKind::nativeItemFailed());
            EXPECT_EQ(host->failure.get()->message, c.error.localizedDescription);
            EXPECT_EQ(host->failure.get()->underlyingCode, c.error.code);
        }
        if (c.expect == "rejected") {
            EXPECT_EQ(*host->pendingDisplayRejection.get(),
                      (DisplayRejection{c.error.code, c.error.localizedDescription, c.error.domain}));
        }
        // All rows share one host, so the gate is lowered before the next row loads.
        host->startupReadinessGateActive = false;
    }
}

TEST_F(NativeHostTest, AFailureAfterPlaybackIsReportedOnceAfterFiveSecondsWithoutRecovery) {
    for (const bool recovers : {false, true}) {
        SCOPED_TRACE(recovers);
        auto backend = load();
        backend->becomeReady();
        host->play();
        mainExecutor().runUntilIdle();
        // This is what separates the case from a startup failure: once something has played, an
        // error is put off and judged later. Without the ASSERT the test could pass through the
        // wrong path.
        ASSERT_TRUE(host->hasEverPlayed);
        advance(1s);
        backend->fail(NSError("CoreMediaErrorDomain", -12938, "segment gone"));
        mainExecutor().runUntilIdle();
        EXPECT_FALSE(host->failure.get());
        EXPECT_TRUE(logged("deferring possibly-spurious failure: segment gone"));
        // Pausing stands for a player that really stopped. In the other round nothing is done, so
        // the player is still playing when the delay ends and the error is dropped.
        if (!recovers) host->pause();
        advance(5s);
        // The log shows the player's time control status as a number: tcs=2 is playing, tcs=0 is
        // paused, and this status decides between the two outcomes.
        if (recovers) {
            EXPECT_FALSE(host->failure.get());
            EXPECT_TRUE(logged(prefix() + "deferred failure cleared: player recovered (tcs=2"));
        } else {
            ASSERT_TRUE(host->failure.get());
            EXPECT_EQ(host->failure.get()->message, "segment gone");
            EXPECT_TRUE(logged(prefix() + "deferred failure confirmed: player stopped (tcs=0"));
            // Once: more time publishes nothing new.
            int changes = 0;
            // Subscribing delivers the current value first; dropFirst removes it, so the counter
            // sees only what is published from here on.
            auto watch = host->failure.publisher().dropFirst().sink([&](const auto&) { ++changes; });
            // Longer than one whole 5 s delay, so a check that had been armed twice would report
            // within it.
            advance(6s);
            EXPECT_EQ(changes, 0);
        }
    }
}

TEST_F(NativeHostTest, EndFailuresAreSurfacedOnTheRemoteRouteAndCountedOnTheLoopbackRoute) {
    SessionLoadContract remote;
    remote.surfaceEndFailures = true;
    auto backend = load(remote);
    // The item has neither become ready nor played, and the failure is still published without
    // delay, because the contract asks for end failures to be surfaced.
    backend->failToPlayToEnd(NSError("CoreMediaErrorDomain", -12938, "HTTP 404: File Not Found"));
    mainExecutor().runUntilIdle();
    ASSERT_TRUE(host->failure.get());
    EXPECT_EQ(host->failure.get()->message, "HTTP 404: File Not Found");

    backend = load();  // loopback: counted once playing, nothing before
    backend->failToPlayToEnd(NSError("CoreMediaErrorDomain", -12938, "x"));
    mainExecutor().runUntilIdle();
    EXPECT_EQ(host->endFailureCount.get(), 0);
    backend->becomeReady();
    host->play();
    mainExecutor().runUntilIdle();
    // The same error as before playback is now counted, and it still does not become a failure,
    // since this contract leaves surfaceEndFailures off. The check below also shows that the
    // failure of the remote load did not carry over.
    backend->failToPlayToEnd(NSError("CoreMediaErrorDomain", -12938, "x"));
    mainExecutor().runUntilIdle();
    EXPECT_EQ(host->endFailureCount.get(), 1);
    EXPECT_FALSE(host->failure.get());
}

TEST_F(NativeHostTest, PrematureEndIsRecoveredOnlyWhenPresentationLiesAhead) {
    // The item's duration is 100 s in each row; what varies is where playback stands, how far the
    // seekable range reaches, and whether the stream is live.
    struct Case {
        double playhead;
        std::optional<double> seekableEnd;
        bool live;
        bool recovered;
    };
    // The gap is measured to the seekable end and has to exceed one second: from 98.5 to 100 is
    // 1.5 s and recovers, from 99.0 it is 1.0 s and does not. At 90 with a seekable end of 90.5
    // only 0.5 s is left, although the duration says 10. Without a seekable range there is nothing
    // to recover to, and a live stream is left alone even with 50 s ahead.
    const std::vector<Case> cases{
        {98.5, 100, false, true},         {99.0, 100, false, false}, {90, 90.5, false, false},
        {90, std::nullopt, false, false}, {50, 100, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.playhead);
        SessionLoadContract contract;
        contract.isLive = c.live;
        auto backend = load(contract, std::nullopt, true);
        backend->becomeReady(CMTimeMake(100, 1));
        host->play();
        mainExecutor().runUntilIdle();
        if (c.seekableEnd) backend->setSeekableRanges({{0, *c.seekableEnd}});
        // Puts the playhead where the row wants it. The seek has to be completed before the end is
        // announced, because the single pending seek looked for afterwards must be the host's own
        // recovery.
        auto seek = spawn(mainExecutor(), host->seek(c.playhead, std::nullopt));
        mainExecutor().runUntilIdle();
        backend->completeSeek();
        mainExecutor().runUntilIdle();
        ASSERT_TRUE(seek.isFinished());
        postMediaNotification(AVPlayerItemDidPlayToEndTimeNotification, host->playerItem.get());
        // The verdict reads the item on the read queue first: wait for what it decides, not a time.
        ASSERT_TRUE(mainExecutor().runUntil(
            [&] { return c.recovered ? backend->pendingSeekCount() == 1u : host->didReachEnd.get(); }, 10s));
        settle();
        if (c.recovered) {
            // The recovery has asked for its seek but the fake holds it until told, so the resume
            // line can appear only after the completion below.
            ASSERT_EQ(backend->pendingSeekCount(), 1u);
            backend->completeSeek();
            ASSERT_TRUE(mainExecutor().runUntil([&] { return logged("HV#287 resumed: "); }, 10s));
            settle();
            EXPECT_FALSE(host->didReachEnd.get());
            EXPECT_EQ(host->prematureEndRecoveryAttempts, 1);
            // No loaded range was set for this row, which the line reports as loadedEnd=-1.000s;
            // the verdict rests on the seekable end alone.
            EXPECT_TRUE(
                logged("HV#287 premature end: playhead=98.500s duration=100.000s seekableEnd=100.000s "
                       "loadedEnd=-1.000s; 1.5s of the presentation lies past the end AVPlayer reported, "
                       "re-seeking in place (attempt 1)"));
            EXPECT_TRUE(logged("HV#287 resumed: rate=1.0 t=98.500s"));
            // A second end without 0.5 s of progress is the real end.
            postMediaNotification(AVPlayerItemDidPlayToEndTimeNotification, host->playerItem.get());
            mainExecutor().runUntil([&] { return host->didReachEnd.get(); }, 10s);
        }
        // Checked for recovered rows as well: after the second end the attempt has been used up
        // without progress, so each row finishes at the end of media.
        EXPECT_TRUE(host->didReachEnd.get());
    }
}

TEST_F(NativeHostTest, StallsAndLoaderPoisonCountAndErrorLinesAreWrittenOnce) {
    auto backend = load();
    // A plain stall counts one. The two error log entries that follow differ in effect: -15628 is
    // also taken as a stall and raises the count to 2, while -12938 is only written to the log.
    backend->stall();
    mainExecutor().runUntilIdle();
    EXPECT_EQ(host->stallCount.get(), 1);
    AVPlayerItemErrorLogEvent poison;
    poison.errorStatusCode = -15628;
    poison.errorDomain = "CoreMediaErrorDomain";
    backend->reporter().appendErrorLogEvent(poison);
    AVPlayerItemErrorLogEvent notFound;
    notFound.errorStatusCode = -12938;
    notFound.errorDomain = "CoreMediaErrorDomain";
    notFound.uri = "https://origin.invalid/seg3.ts";
    notFound.errorComment = "HTTP 404: File Not Found";
    backend->reporter().appendErrorLogEvent(notFound);
    // Error log entries are read away from the main executor, so the test keeps draining it until
    // both effects have arrived.
    ASSERT_TRUE(varnu::testing::eventually([&] { return host->stallCount.get() == 2 && logged("seg3.ts"); }, 5s,
                                           [] { mainExecutor().runUntilIdle(); }));
    settle();  // no read left that could write a line twice
    // An entry without a URI or comment is written with "-" and "no comment", so the line keeps
    // its shape.
    EXPECT_EQ(count(prefix() + "errorLog code=-15628 domain=CoreMediaErrorDomain uri=- 'no comment'"), 1);
    EXPECT_EQ(count(prefix() + "-15628 loader poison: surfacing as stall signal"), 1);
    EXPECT_EQ(count(prefix() + "errorLog code=-12938 domain=CoreMediaErrorDomain uri=https://origin.invalid/seg3.ts "
                               "'HTTP 404: File Not Found'"),
              1);
    EXPECT_EQ(host->stallCount.get(), 2);
}

TEST_F(NativeHostTest, SeekAnswersOnceByItsDeadlineOrItsCompletion) {
    auto backend = load({}, std::nullopt, true);
    backend->becomeReady();
    mainExecutor().runUntilIdle();
    // The deadline fires first: false, and the in-flight flag clears.
    auto late = spawn(mainExecutor(), host->seek(30, 4.0));
    mainExecutor().runUntilIdle();
    EXPECT_TRUE(host->seekInFlight);
    // Exactly the deadline of 4 s. The backend has not completed the seek, so only the timer can
    // have answered the caller.
    advance(4s);
    ASSERT_TRUE(late.isFinished());
    EXPECT_FALSE(late.result());
    EXPECT_FALSE(host->seekInFlight);
    backend->completeSeek();  // the late completion changes nothing for that caller
    mainExecutor().runUntilIdle();

    // Two seeks: each caller gets its answer; only the newer one clears the flag.
    auto first = spawn(mainExecutor(), host->seek(10, std::nullopt));
    auto second = spawn(mainExecutor(), host->seek(20, 0.0));  // a zero deadline arms no timer
    mainExecutor().runUntilIdle();
    // The fake completes pending seeks oldest first, so this finishes the seek to 10 while the one
    // to 20 is still under way.
    backend->completeSeek();
    mainExecutor().runUntilIdle();
    ASSERT_TRUE(first.isFinished());
    EXPECT_TRUE(first.result());
    // The flag belongs to the newest seek. If the older completion cleared it, the host would look
    // idle while the seek to 20 is still running.
    EXPECT_TRUE(host->seekInFlight);
    backend->completeSeek();
    mainExecutor().runUntilIdle();
    ASSERT_TRUE(second.isFinished());
    EXPECT_TRUE(second.result());
    EXPECT_FALSE(host->seekInFlight);
    EXPECT_EQ(host->currentTime.get(), 20.0);
    EXPECT_TRUE(host->latestSeekRenderedTimePublished);

    // A settle wait: forward within 0.75 s of the target.
    host->renderedTime = 98.0;
    // The rendered time is 98.0, that is 2 s short of the target, so the wait must go on. At 99.25
    // the distance is exactly 0.75 s, which already counts as settled.
    auto settle = spawn(mainExecutor(), host->awaitSeekSettled(100, true, 4));
    advance(200ms);
    EXPECT_FALSE(settle.isFinished());
    host->renderedTime = 99.25;
    // The wait polls, so a changed rendered time is noticed only once the clock has moved on to
    // its next look.
    advance(100ms);
    ASSERT_TRUE(settle.isFinished());
    EXPECT_TRUE(settle.result());
    // With a budget of zero the wait answers false right away: the clock is not moved here.
    auto zero = spawn(mainExecutor(), host->awaitSeekSettled(100, false, 0));
    mainExecutor().runUntilIdle();
    EXPECT_FALSE(zero.result());
    EXPECT_FALSE(host->seekInFlight);
}

// Leaves two callers waiting, one on a seek and one on readiness, with a deadline timer armed, and
// tears the item down under them. Both callers have to get an answer, and nothing may stay behind
// that could act on the host later.
TEST_F(NativeHostTest, TeardownDuringAPendingSeekAndReadinessWaitLeavesNothingBehind) {
    SessionLoadContract contract;
    contract.readinessDeadline = 45;
    contract.armIngestFallback = true;
    auto backend = load(contract, std::nullopt, true);
    auto seek = spawn(mainExecutor(), host->seek(12, std::nullopt));
    auto playable = spawn(mainExecutor(), host->awaitPlayable(10));
    mainExecutor().runUntilIdle();
    EXPECT_EQ(backend->pendingSeekCount(), 1u);
    host->tearDownItem();
    mainExecutor().runUntilIdle();
    // The player's completion (false: overtaken) still answers the caller once.
    ASSERT_TRUE(seek.isFinished());
    EXPECT_TRUE(seek.result());
    EXPECT_TRUE(backend->isStopped());
    // Either form will do: a handle that was cancelled or one that was cleared.
    EXPECT_TRUE(host->readinessDeadlineTask.isCancelled() || !host->readinessDeadlineTask);
    // The readiness wait is asleep between two polls when the item goes, so it learns of the
    // teardown only when the clock reaches its next one.
    advance(200ms);
    ASSERT_TRUE(playable.isFinished());
    EXPECT_EQ(playable.result(), StartupReadiness::dead);
    // Runs past the 45 s readiness deadline of the torn-down session, which must not publish a
    // failure any more.
    advance(50s, 1s);
    EXPECT_FALSE(host->failure.get());
    EXPECT_EQ(host->sessionID, 0);
    EXPECT_FALSE(host->avPlayer->currentItem());
    // The clock knows of no sleeper at all, which covers timers whose firing would have had no
    // visible effect.
    EXPECT_FALSE(env.clock.nextDeadline()) << "a timer of the torn-down session is still armed";
}

// The settled-route sample waits 2.5 s after the first playing status for a host it holds weakly: a
// host that goes before then ends it at once (it would find the host gone), so no sleeping task of
// a closed player keeps the main executor's work from ending, as at the app's exit.
TEST_F(NativeHostTest, AHostThatGoesEndsItsWaitingSettledRouteSample) {
    auto backend = load();
    backend->becomeReady();
    host->play();
    mainExecutor().runUntilIdle();
    ASSERT_EQ(host->timeControlStatus.get(), AVPlayerTimeControlStatus::playing);
    // Shows that a task really is waiting before the host goes; without this the last check would
    // also pass if no sample had been started.
    ASSERT_FALSE(mainExecutor().runUntilTasksEnd(0ms)) << "no settled-route sample waits";
    host.reset();
    mainExecutor().runUntilIdle();
    // The virtual clock has not moved since the sample began, so the task cannot have slept
    // through its wait: it ended because the host went.
    EXPECT_TRUE(mainExecutor().runUntilTasksEnd(10s)) << "a task of the gone host still runs";
}

TEST_F(NativeHostTest, TearingTheItemDownLeavesThePlayerPausedInWhatItPublishes) {
    auto backend = load();
    backend->becomeReady();
    host->play();
    mainExecutor().runUntilIdle();
    ASSERT_EQ(host->timeControlStatus.get(), AVPlayerTimeControlStatus::playing);
    host->tearDownItem();
    mainExecutor().runUntilIdle();
    // The player's own status and the value the host publishes are checked apart, because
    // observers see only the second and it must not stay at playing once the item is gone.
    EXPECT_EQ(host->avPlayer->timeControlStatus(), AVPlayerTimeControlStatus::paused);
    EXPECT_EQ(host->timeControlStatus.get(), AVPlayerTimeControlStatus::paused);
}

TEST_F(NativeHostTest, StopKeepsTheItemButEndsTheSession) {
    auto backend = load();
    backend->becomeReady();
    backend->setSeekableRanges({{3, 50}});
    host->play();
    mainExecutor().runUntilIdle();
    // Unlike tearDownItem, this leaves the item in the player and the backend running, while the
    // session number still goes to 0.
    host->stop();
    EXPECT_EQ(host->sessionID, 0);
    EXPECT_TRUE(host->avPlayer->currentItem());
    EXPECT_EQ(host->timeControlStatus.get(), AVPlayerTimeControlStatus::paused);
    // Only the end of the seekable window is reset; the start keeps the 3 s it had.
    EXPECT_EQ(host->seekableStart.get(), 3.0);
    EXPECT_EQ(host->seekableEnd.get(), 0.0);
    EXPECT_FALSE(backend->isStopped());
}

TEST_F(NativeHostTest, AnInPlaceHandoverKeepsThePictureAndFoldsTheOutgoingCounters) {
    auto backend = load();
    backend->becomeReady();
    backend->showFirstFrame();
    host->play();
    mainExecutor().runUntilIdle();
    EXPECT_TRUE(host->isVideoReadyForDisplay.get());
    host->recordObservedCounters(800, 3, host->playerItem);
    // A reading can only raise the counters: 500 bytes after 800 leaves 800, and a missing
    // dropped-frame value leaves the 3 in place.
    host->recordObservedCounters(500, std::nullopt, host->playerItem);
    EXPECT_EQ(host->itemDiagnostics->counters.transferredBytes, 800);
    EXPECT_EQ(host->itemDiagnostics->counters.droppedFrames, 3);
    const auto outgoing = host->playerItem;
    // The in-place form keeps the item and the play intent so that the picture stays up until the
    // next load, but readiness is withdrawn at once.
    host->tearDownItem(true);
    EXPECT_EQ(host->playerItem, outgoing);
    EXPECT_TRUE(host->playIntent);
    EXPECT_FALSE(host->isReady.get());

    // Calls the host directly because the fixture's load passes false for the fifth argument, and
    // this handover needs it to be true.
    host->load(*URL::parse("https://origin.invalid/next.m3u8"), std::nullopt, true, true, true, {});
    EXPECT_EQ(count(prefix() + "layer.isReadyForDisplay=true t+0.00s (carried in from the previous item when true)"),
              1);
    // The counters of the outgoing item are in the totals as soon as the next load returns, before
    // its final read has answered.
    EXPECT_EQ(host->retiredItemTransferredBytes, 800);
    EXPECT_EQ(host->retiredItemDroppedFrames, 3);
    EXPECT_EQ(host->retiringDiagnostics.size(), 1u);
    // The final read of the outgoing item settles the totals (no access event beyond what was seen).
    ASSERT_TRUE(varnu::testing::eventually([&] { return host->retiringDiagnostics.empty(); }, 5s,
                                           [] { mainExecutor().runUntilIdle(); }));
    // The final read covers the same item again; it has to settle the total at 800, not add a
    // second 800 to it.
    EXPECT_EQ(host->retiredItemTransferredBytes, 800);
    host->resetItemDiagnostics();
    EXPECT_EQ(host->retiredItemTransferredBytes, 0);
}

// A reload at the current position (another sound track) loads a new item under a layer that still
// shows the last one's picture: the layer stays ready and never tells of a change, so the new item
// is ready for display once it is ready to play; a first load waits for the layer's own picture.
TEST_F(NativeHostTest, AnItemLoadedUnderACarriedPictureIsReadyForDisplayAtReadiness) {
    auto backend = load();
    backend->becomeReady();
    mainExecutor().runUntilIdle();
    // Readiness to play is not enough on a first load, since the layer has not shown any frame
    // yet.
    EXPECT_FALSE(host->isVideoReadyForDisplay.get());
    backend->showFirstFrame();
    host->play();
    mainExecutor().runUntilIdle();
    EXPECT_TRUE(host->isVideoReadyForDisplay.get());

    backend = load({}, 14.1);
    EXPECT_EQ(count(prefix() + "layer.isReadyForDisplay=true t+0.00s (carried in from the previous item when true)"),
              1);
    // The layer already reports a picture, but it belongs to the previous item, so the published
    // flag waits for the new item.
    EXPECT_FALSE(host->isVideoReadyForDisplay.get());
    // showFirstFrame is not called again after the second load, so the flag can turn true only
    // through readiness and the carried picture.
    backend->becomeReady();
    mainExecutor().runUntilIdle();
    EXPECT_TRUE(host->isVideoReadyForDisplay.get());
    EXPECT_EQ(count(prefix() + "layer carried a picture in: ready for display at readyToPlay"), 1);
}

TEST_F(NativeHostTest, TransportRemembersTheRateAndThePlayIntent) {
    load();
    // A rate outlives pausing: after pause and play the default rate is still 1.5.
    host->setRate(1.5f);
    host->pause();
    host->play();
    EXPECT_TRUE(host->playIntent);
    EXPECT_EQ(host->avPlayer->defaultRate(), 1.5f);
    // A rate of zero withdraws the play intent but is not remembered as the default, so a later
    // play would resume at 1.5 and not at a standstill.
    host->setRate(0);
    EXPECT_FALSE(host->playIntent);
    EXPECT_EQ(host->avPlayer->defaultRate(), 1.5f);
    host->setVolume(0.3f);
    EXPECT_FLOAT_EQ(host->volume(), 0.3f);
}

TEST_F(NativeHostTest, LiveJoinCutsTheWaitAtTheFloorAndWitnessesAThinOne) {
    // The floor of 1.5 s is inclusive: exactly 1.50 s ahead cuts the wait short, 1.49 s leaves it
    // standing.
    for (const double ahead : {1.5, 1.49}) {
        SCOPED_TRACE(ahead);
        SessionLoadContract contract;
        contract.isLive = true;
        contract.liveJoinStartsImmediately = true;
        auto backend = load(contract, std::nullopt, true);
        // The backend must not start playing by itself, since then there would be no wait to cut
        // short or to watch.
        backend->setPlaysWhenAsked(false);
        backend->becomeReady(kCMTimeIndefinite);
        backend->setBufferState(false, false, false);
        backend->setLoadedRanges({{0, ahead}});
        host->play();
        ASSERT_TRUE(varnu::testing::eventually(
            [&] {
                // The buffer reading is answered from another queue. The decision is made once the
                // probe is no longer in flight and either the immediate start has been spent or
                // the witness has begun; checking the probe flag alone would also be true before
                // it started.
                return !host->liveJoinImmediateStartProbeInFlight &&
                       (host->liveJoinImmediateStartSpent || host->liveJoinHoldWitnessStarted);
            },
            5s, [] { mainExecutor().runUntilIdle(); }));
        if (ahead >= 1.5) {
            EXPECT_TRUE(host->liveJoinImmediateStartCutShort);
            EXPECT_TRUE(logged(prefix() + "HV#440 live join: cutting the stall-avoidance wait short at rate 1.0 "
                                          "(buffer ahead 1.50s)"));
            // The log line states the decision; the command list proves that the player received
            // it.
            const auto commands = backend->commands();
            EXPECT_NE(std::find(commands.begin(), commands.end(), "playImmediately(1.00)"), commands.end());
        } else {
            EXPECT_TRUE(logged(prefix() + "HV#440 live join: leaving the stall-avoidance wait alone (buffer ahead "
                                          "1.49s, empty=false, floor 1.50s)"));
            // The witness samples every 250 ms; 20 samples under the floor exhaust it.
            for (int i = 0; i < 30 && !logged("sampling and the buffer had not reached the floor"); ++i) {
                // Thirty rounds leave room over the 20 samples needed, and the loop ends as soon
                // as the line is written.
                advance(250ms, 250ms);
                settle();  // the sample's reading has answered
            }
            EXPECT_TRUE(logged("HV#440 live join: the wait was still standing after "));
        }
    }
}

// A reading taken for an item the next load replaced speaks for that item alone: its full buffer
// never cuts the wait of the new item, whose own buffer is thin.
TEST_F(NativeHostTest, ALiveJoinReadingOfAReplacedItemLeavesTheNextItemsWaitAlone) {
    SessionLoadContract contract;
    contract.isLive = true;
    contract.liveJoinStartsImmediately = true;
    // Builds an item that is ready and waiting with the given seconds ahead, so the two loads
    // differ only in their buffer: 4.0 s is above the 1.5 s floor, 0.2 s below it.
    auto waitingItem = [&](double ahead) {
        auto backend = load(contract, std::nullopt, true);
        backend->setPlaysWhenAsked(false);
        backend->becomeReady(kCMTimeIndefinite);
        backend->setBufferState(false, false, false);
        backend->setLoadedRanges({{0, ahead}});
        return backend;
    };
    auto first = waitingItem(4.0);
    // The read queue is held, so the join's reading of the first item is still on its way when the
    // second load replaces it.
    std::mutex lock;
    std::condition_variable changed;
    bool holding = false, released = false;
    // Occupies the serial read queue until released is set, so readings requested in the meantime
    // line up behind this job.
    NativeAVPlayerHost::readQueue().async([&] {
        std::unique_lock guard(lock);
        holding = true;
        changed.notify_all();
        changed.wait(guard, [&] { return released; });
    });
    {
        std::unique_lock guard(lock);
        // Waits until the job really holds the queue, so the reading requested by the play below
        // cannot slip through ahead of it.
        changed.wait(guard, [&] { return holding; });
    }
    host->play();
    mainExecutor().runUntilIdle();
    // The test means something only if the first item's reading is still unanswered when the
    // second load arrives.
    ASSERT_TRUE(host->liveJoinImmediateStartProbeInFlight);
    auto second = waitingItem(0.2);
    host->play();
    mainExecutor().runUntilIdle();
    {
        // Set under the same mutex that the waiting job checks it with, so the notification below
        // cannot fall between its check and its sleep.
        std::lock_guard guard(lock);
        released = true;
    }
    changed.notify_all();
    // Lets the held reading of the first item and whatever the second play asked for both answer
    // before the absence of a command is checked.
    settle();
    // Read from the second backend: an immediate start there could only come from the first item's
    // 4.0 s, as its own 0.2 s is under the floor.
    const auto commands = second->commands();
    EXPECT_EQ(std::find(commands.begin(), commands.end(), "playImmediately(1.00)"), commands.end());
    EXPECT_FALSE(host->liveJoinImmediateStartCutShort);
    EXPECT_FALSE(logged("cutting the stall-avoidance wait short"));
}

// Replaces the carriage probe with fixed answers and no network. The fields are read when a probe
// runs, so a test sets them before the load that should see them; the call count and the headers
// are kept for checking.
class ScriptedCarriage : public RemoteHLSCarriageProbing {
public:
    using Verdict = MPEGTransportStreamCodecProbe::Verdict;
    HLSCarriageProbe::PlaylistEvidence answer = HLSCarriageProbe::PlaylistEvidence::settled(Verdict::inconclusive);
    Verdict head = Verdict::inconclusive;
    int probes = 0;
    std::map<std::string, std::string> headers;
    Task<HLSCarriageProbe::PlaylistEvidence> probe(URL, HTTPHeaderMap h, bool, platform::Clock&) override {
        ++probes;
        headers = h;
        // Returned by copy, so a test can change the answer between loads.
        co_return answer;
    }
    // The second stage, asked when the playlists could not settle the matter and named a segment
    // to look at instead.
    Task<Verdict> probeSegmentHead(URL, HTTPHeaderMap, URL, platform::Clock&) override { co_return head; }
};

// Describes a playable master with a single 1080p variant. The codecs passed in are what the host
// takes as its advertisement: with hvc1 the tests expect a probe, with avc1 none. The single
// variant is also the "1 variant(s)" in the log line checked further down.
AVAssetProperties masterAdvertising(std::vector<FourCharCode> codecs) {
    AVAssetProperties properties;
    properties.isPlayable = true;
    AVAssetVariant variant;
    variant.videoAttributes = AVAssetVariant::VideoAttributes{codecs, {1920, 1080}, 24.0, "SDR"};
    properties.variants = {variant};
    return properties;
}

TEST_F(NativeHostTest, CarriageGuardsRerouteAStreamWithoutAVideoTrack) {
    const std::string url = "https://origin.invalid/tv/master.m3u8";
    auto carriage = std::make_shared<ScriptedCarriage>();
    // SetUp leaves the host without a prober, so it has to be put in before the first load.
    host->carriageProbing = carriage;
    SessionLoadContract contract;
    contract.armIngestFallback = true;
    contract.httpHeaders = {{"Cookie", "a=b"}};

    // The playlists say HEVC in TS and no video track exists: rerouted at once.
    env.fakes->setAssetProperties(url, masterAdvertising({fourCharCode("hvc1")}));
    // The item is never made ready in this part, so the reroute can rest only on what the
    // playlists say.
    carriage->answer = HLSCarriageProbe::PlaylistEvidence::settled(ScriptedCarriage::Verdict::hevcInMPEGTS);
    load(contract, std::nullopt, true, url);
    ASSERT_TRUE(varnu::testing::eventually([&] { return host->remoteHLSVideoCarriageRejected.get(); }, 5s,
                                           [] { mainExecutor().runUntilIdle(); }));
    // The contract's headers must travel with the probe, since an origin that wants the cookie for
    // playback may refuse a request without it.
    EXPECT_EQ(carriage->headers.at("Cookie"), "a=b");
    EXPECT_TRUE(
        logged("carriage probe: hevcInMPEGTS from playlist evidence; rerouting without waiting for "
               "readyToPlay (#334)"));

    // 'avc1' only: no probe; the watchdog disarms once the video track exists.
    carriage->probes = 0;
    env.fakes->setAssetProperties(url, masterAdvertising({fourCharCode("avc1")}));
    auto backend = load(contract, std::nullopt, true, url);
    // The fake's normal readiness brings a video track along, which the watchdog reports as
    // videoTracks=1 before it stands down.
    backend->becomeReady();
    ASSERT_TRUE(varnu::testing::eventually(
        [&] {
            return logged(prefix() +
                          "carriage watchdog disarmed (videoTracks=1 "
                          "advertised=true)");
        },
        5s, [] { mainExecutor().runUntilIdle(); }));
    EXPECT_EQ(carriage->probes, 0);
    // This also shows that the rejection from the first load was cleared by loading again.
    EXPECT_FALSE(host->remoteHLSVideoCarriageRejected.get());

    // Video advertised, the probe unsure, no video track after the grace: rerouted (#168).
    carriage->answer = HLSCarriageProbe::PlaylistEvidence::settled(ScriptedCarriage::Verdict::otherCarriage);
    env.fakes->setAssetProperties(url, masterAdvertising({fourCharCode("hvc1")}));
    backend = load(contract, std::nullopt, true, url);
    // Readiness is reported by hand here, with the track list emptied first, because becomeReady
    // would supply a video track and disarm the watchdog.
    backend->reporter().setTracks({});
    backend->reporter().readyToPlay();
    ASSERT_TRUE(varnu::testing::eventually([&] { return static_cast<bool>(host->carriageWatchdogTask); }, 5s,
                                           [] { mainExecutor().runUntilIdle(); }));
    // The watchdog reads the master's variants on the blocking pool, then rests 500 ms at a time:
    // its grace is counted from its first rest, so the clock moves once that rest stands.
    const auto firstRest = env.clock.continuous() + 500ms;
    ASSERT_TRUE(varnu::testing::eventually(
        [&] { return mainExecutor().pendingJobCount() == 0 && env.clock.nextDeadline() == firstRest; }, 5s,
        [] { mainExecutor().runUntilIdle(); }));
    // Steps as long as the watchdog's rests give it one look per step. After six rests, at 3 s,
    // the grace still holds; the seventh, at 3.5 s, ends it.
    advance(3s, 500ms);
    EXPECT_FALSE(host->remoteHLSVideoCarriageRejected.get());
    advance(500ms, 500ms);
    ASSERT_TRUE(mainExecutor().runUntil([&] { return host->remoteHLSVideoCarriageRejected.get(); }, 5s));
    EXPECT_TRUE(logged(prefix() + "master advertises video (1 variant(s)) but AVPlayer built no video track after "
                                  "grace; HEVC-in-MPEG-TS carriage suspected (#168)"));
    // Teardown clears every guard.
    host->tearDownItem();
    EXPECT_FALSE(host->remoteHLSVideoCarriageRejected.get());
    EXPECT_EQ(host->carriageProbeEvidence, RemoteHLSIngestFallback::CarriageEvidence::pending);
}

TEST_F(NativeHostTest, TheSegmentHeadIsReadAfterReadinessOrAfterTwentySecondsWithout) {
    const std::string url = "https://origin.invalid/tv/media.m3u8";
    auto carriage = std::make_shared<ScriptedCarriage>();
    host->carriageProbing = carriage;
    // The playlists leave the carriage open and point to a segment, so the verdict has to come
    // from the second stage.
    carriage->answer = HLSCarriageProbe::PlaylistEvidence::needsSegmentHead(
        *URL::parse("https://origin.invalid/tv/seg1.ts"));
    carriage->head = ScriptedCarriage::Verdict::hevcInMPEGTS;
    SessionLoadContract contract;
    contract.armIngestFallback = true;
    load(contract, std::nullopt, true, url);  // a media playlist: no variants, advertisement unknown
    ASSERT_TRUE(varnu::testing::eventually([&] { return logged("the segment head waits for readyToPlay"); }, 5s,
                                           [] { mainExecutor().runUntilIdle(); }));
    // The item never becomes ready. At 19.9 s the head must still be unread; the next 200 ms carry
    // the clock over 20 s to 20.1 s.
    advance(19900ms, 50ms);
    EXPECT_FALSE(host->remoteHLSVideoCarriageRejected.get());
    advance(200ms, 50ms);
    ASSERT_TRUE(varnu::testing::eventually([&] { return host->remoteHLSVideoCarriageRejected.get(); }, 5s,
                                           [] { mainExecutor().runUntilIdle(); }));
    // Two lines are expected: the decision to stop waiting for readiness, then the verdict taken
    // from the segment.
    EXPECT_TRUE(logged(prefix() + "carriage probe: readyToPlay never arrived, reading the segment head anyway rather "
                                  "than leaving the source unjudged (#334)"));
    EXPECT_TRUE(logged(prefix() + "carriage probe: hevcInMPEGTS from segment PMT evidence; rerouting without "
                                  "waiting for readyToPlay (#334)"));
    EXPECT_EQ(host->carriageProbeEvidence, RemoteHLSIngestFallback::CarriageEvidence::transportStreamHEVC);
}

TEST_F(NativeHostTest, FailureRecordTellsATLSRefusalApart) {
    // The refusal is hidden one level down, under a general player error. The record must take its
    // code and domain from this inner error, and its message from the refusal text, not from the
    // one passed in.
    auto nested = std::make_shared<const NSError>(NSURLErrorDomain, -1202, "untrusted");
    const NSError playerError("CoreMediaErrorDomain", -12660, "wrapped", nested);
    auto record = nativeFailureRecord("ignored", playerError, std::nullopt);
    EXPECT_EQ(record.kind, PlaybackErrorKind::sourceCertificateRejected());
    EXPECT_EQ(record.underlyingCode, -1202);
    EXPECT_EQ(record.underlyingDomain, std::string(NSURLErrorDomain));
    EXPECT_EQ(record.message, trustRefusalMessage(-1202));
    // Here the player error says nothing about a certificate; the code passed separately, -1203,
    // is enough to make it a refusal and takes the place of -12660.
    record = nativeFailureRecord("m", NSError("CoreMediaErrorDomain", -12660, "forbidden"), -1203);
    EXPECT_EQ(record.kind, PlaybackErrorKind::sourceCertificateRejected());
    EXPECT_EQ(record.underlyingCode, -1203);
    record = nativeFailureRecord("plain", std::nullopt, std::nullopt);
    EXPECT_EQ(record, PlaybackErrorInfo::make(PlaybackErrorKind::nativeItemFailed(), "plain"));
    // An error that is no refusal keeps its domain and code, while the message is the caller's
    // "other" and not the error's own "x".
    record = nativeFailureRecord("other", NSError("AVFoundationErrorDomain", -11800, "x"), std::nullopt);
    EXPECT_EQ(record, PlaybackErrorInfo::make(PlaybackErrorKind::nativeItemFailed(), "other",
                                              std::string("AVFoundationErrorDomain"), -11800));
}

}  // namespace
}  // namespace halvex
