// The live half of the segment provider, on a real segment cache whose waits and silences run on a
// ManualClock: the window, seal, cadence and patience rules as tables; appends in order only; the
// sliding window with its discontinuity sequence and evictions; the sealed TARGETDURATION; the held
// first live playlist; blocking reload answered, withdrawn and released; the outage rule that serves
// a silent source's window as finished; and the rejoin and resident read-outs.
#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include "HalvexEngine/remux/produce/SegmentCache.h"
#include "HalvexEngine/remux/serve/LiveCadencePolicy.h"
#include "HalvexEngine/remux/serve/VideoSegmentProvider.h"
#include "Platform/Concurrency/ManualClock.h"
#include "tests/support/core/AtScopeEnd.h"
#include "tests/support/core/Eventually.h"
#include "tests/support/core/TestEnvironment.h"
#include "tests/support/engine/EngineLogCapture.h"

namespace halvex {
namespace {

using namespace std::chrono_literals;
using varnu::testing::AtScopeEnd;
using varnu::testing::EngineLogCapture;
using varnu::testing::eventually;
using varnu::testing::ScratchDirectory;

// The rows pin the sizing arithmetic. Without a DVR window the wanted count covers 60 seconds of
// segments (60 / 4 = 15), and with one it covers that window, rounded up (10 / 4 gives 3). The
// count served is then held between 8 and 900, so `count` can lie above `wanted` as well as below
// it.
TEST(LiveSegmentRules, WindowSizeFollowsTheDVRWindowTheRhythmAndTheBudget) {
    struct Case {
        std::string name;
        double target;
        std::optional<double> dvr;
        std::int64_t budget;
        std::optional<double> mean;
        std::optional<std::int64_t> averageBytes;
        std::int64_t count;
        std::int64_t wanted;
        bool budgetClipped;
    };
    constexpr std::int64_t MiB = 1048576;
    // The budget row divides 100 MiB by an average of 20 MiB, which gives 5 segments; the minimum
    // of 8 wins, yet `budgetClipped` still reports that fewer than the 15 wanted are served. A
    // measured mean counts only when it exceeds the cut target: 6.0 gives 60 / 6 = 10, while 2.0
    // leaves the 15 alone.
    const std::vector<Case> cases{
        {"no DVR window, 4 s cut", 4, std::nullopt, 0, std::nullopt, std::nullopt, 15, 15, false},
        {"0.2 s cut is taken as 0.5 s", 0.2, std::nullopt, 0, std::nullopt, std::nullopt, 120, 120, false},
        {"two hours at 2 s is capped", 2, 7200, 0, std::nullopt, std::nullopt, 900, 3600, false},
        {"budget of 5 segments is raised to 8", 4, std::nullopt, 100 * MiB, std::nullopt, 20 * MiB, 8, 15, true},
        {"longer measured segments", 4, std::nullopt, 0, 6.0, std::nullopt, 10, 10, false},
        {"shorter measured segments are ignored", 4, std::nullopt, 0, 2.0, std::nullopt, 15, 15, false},
        {"a short DVR window gets the minimum", 4, 10, 0, std::nullopt, std::nullopt, 8, 3, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LiveWindowSizing sizing{c.target, c.dvr, c.budget};
        const auto size = sizing.windowSize(c.mean, c.averageBytes);
        EXPECT_EQ(size.count, c.count);
        EXPECT_EQ(size.wanted, c.wanted);
        EXPECT_EQ(size.budgetClipped, c.budgetClipped);
    }
    // The start count is asked for without any measurement. The short DVR window still gets the
    // minimum of 8, and the 100 MiB budget does not reduce the 15 because no average segment size
    // is given to divide it by.
    EXPECT_EQ((LiveWindowSizing{4, 10, 0}.startWindowCount()), 8);
    EXPECT_EQ((LiveWindowSizing{4, std::nullopt, 100 * MiB}.startWindowCount()), 15);
}

TEST(LiveSegmentRules, SealCadenceAndPatience) {
    // The candidate is the largest of three values, each rounded up to whole seconds: the longest
    // segment, 1.5 times the cut target, and the measured floor divided by 1.5. With a longest
    // segment of 5.97 and a cut of 4, the first two both give 6; a floor of 12.0 then gives 8 and
    // wins.
    struct SealCase {
        double longest;
        double cut;
        std::optional<double> floor;
        std::int64_t candidate;
    };
    // The 4.0004 and 4.0006 rows bracket the rounding tolerance: an excess of 0.4 ms over a whole
    // second is dropped, but 0.6 ms already costs a full extra second. The cut of 2 contributes
    // only 3 there, so the longest segment decides.
    for (const auto& c : std::vector<SealCase>{{5.97, 4, std::nullopt, 6},
                                               {5.97, 4, 12.0, 8},
                                               {0.4, 0.5, std::nullopt, 1},
                                               {4.0004, 2, std::nullopt, 4},
                                               {4.0006, 2, std::nullopt, 5},
                                               {7, 4, std::nullopt, 7}}) {
        SCOPED_TRACE(c.longest);
        EXPECT_EQ(LiveTargetDurationSeal::candidate(c.longest, c.cut, c.floor), c.candidate);
    }

    SourceDeliveryCadenceMeter meter;
    // The 0.2 and the infinite interval are rejected, so neither a burst of segments nor a missing
    // measurement can distort the rhythm; the accepted intervals keep their order of arrival.
    for (double interval : {4.0, 0.2, 6.0, std::numeric_limits<double>::infinity(), 5.0}) meter.record(interval);
    EXPECT_EQ(meter.intervals, (std::vector<double>{4.0, 6.0, 5.0}));
    EXPECT_EQ(meter.cadence(std::nullopt), std::nullopt);  // fewer than 4: the floor only
    EXPECT_EQ(meter.cadence(3.0), 3.0);
    meter.record(4.5);
    EXPECT_EQ(meter.cadence(std::nullopt), 5.0);  // second largest
    EXPECT_EQ(meter.cadence(5.5), 5.5);           // raised to the floor
    // The meter keeps the latest 12 intervals. Recording 1.0 to 20.0 pushes out everything older,
    // including the four from above, and leaves 9.0 to 20.0.
    for (int i = 0; i < 20; ++i) meter.record(1.0 + i);
    EXPECT_EQ(meter.intervals.size(), 12u);
    EXPECT_EQ(meter.intervals.front(), 9.0);

    // Give-up is 1.5 times the sealed duration, but at least 26 seconds. Patience is the larger of
    // 1.5 times the seal and 1.25 times the cadence, capped at give-up: seal 6 with cadence 10
    // gives max(9, 12.5) = 12.5, and cadence 30 would give 37.5 but stops at 26. Without a seal
    // both are 0.
    struct PatienceCase {
        std::optional<std::int64_t> sealed;
        std::optional<double> cadence;
        double patience;
        double giveUp;
    };
    for (const auto& c : std::vector<PatienceCase>{{6, std::nullopt, 9, 26},
                                                   {6, 30.0, 26, 26},
                                                   {6, 10.0, 12.5, 26},
                                                   {30, std::nullopt, 45, 45},
                                                   {std::nullopt, std::nullopt, 0, 0}}) {
        SCOPED_TRACE(c.sealed.value_or(0));
        const auto patience = LiveOutagePatience::of(c.sealed, c.cadence);
        EXPECT_DOUBLE_EQ(patience.patience, c.patience);
        EXPECT_DOUBLE_EQ(patience.giveUp, c.giveUp);
    }
}

class LiveProviderTest : public ::testing::Test {
protected:
    ScratchDirectory scratch{"live-provider"};
    platform::ManualClock clock;
    // The initializer reads `scratch` and `clock`, so both must stay declared above this member:
    // members are initialized in declaration order. Sharing the clock lets `advance` drive the
    // cache's waits as well.
    std::shared_ptr<SegmentCache> cache = std::make_shared<SegmentCache>(10, 20, 0, scratch.path() / "segments",
                                                                         nullptr, clock);
    EngineLogCapture logs;

    void TearDown() override { cache->close(); }

    // Builds a live provider on whatever `cache` holds at the time of the call, so a test that
    // wants another cache must assign it first. `edit` runs after the defaults are set and can
    // therefore replace any of them.
    std::shared_ptr<VideoSegmentProvider> make(LiveWindowSizing sizing = {4, std::nullopt, 0},
                                               std::function<void(VideoSegmentProvider::Configuration&)> edit = {}) {
        VideoSegmentProvider::Configuration config;
        config.cache = cache;
        config.isLive = true;
        config.liveWindowSizing = sizing;
        config.codecsString = "avc1.64001f";
        if (edit) edit(config);
        return std::make_shared<VideoSegmentProvider>(config);
    }

    // Appends segments [from, to) of `seconds` each, `gap` seconds of the clock apart.
    static void append(VideoSegmentProvider& provider, std::int64_t from, std::int64_t to, double seconds,
                       std::set<std::int64_t> discontinuous = {}) {
        // The loop never moves the clock, so all segments of one call arrive at the same instant
        // and yield no usable delivery interval. Tests that rely on an unmeasured cadence depend
        // on this.
        for (auto i = from; i < to; ++i) {
            // The start time is the index times this call's duration, so the timeline has no gaps
            // or overlaps only while a test uses one duration for all segments of a provider.
            provider.appendLiveSegment(i, discontinuous.count(i) > 0, static_cast<double>(i) * seconds, seconds);
        }
    }

    // Puts a 100-byte segment into the cache without listing it; `append` lists a segment without
    // storing it. Tests combine the two to separate what the playlist shows from what is resident.
    void store(std::int64_t index) {
        const auto staging = scratch / ("staging-" + std::to_string(index));
        // The stream is a temporary that is destroyed at the end of this statement, so the bytes
        // are flushed and the file is closed before the cache adopts it.
        std::ofstream(staging, std::ios::binary) << std::string(100, 'x');
        cache->adopt(index, staging, 100, std::nullopt);
    }

    void advance(double seconds) {
        clock.advance(std::chrono::duration_cast<platform::Clock::Duration>(std::chrono::duration<double>(seconds)));
    }

    // A test that parks a wait on a thread of its own releases the provider's waiters at the scope's
    // end (AtScopeEnd, declared after the wait's future; a cancel holds for every later wait too):
    // after a failed ASSERT the future of a wait held on the manual clock would otherwise block that
    // exit for good, and the test would hang until CTest's time-out instead of failing.
};

TEST_F(LiveProviderTest, AppendsTakeOnlyTheNextIndex) {
    auto provider = make();
    append(*provider, 0, 12, 4);
    provider->appendLiveSegment(13, false, 52, 4);
    // Index 14 follows the refused 13, and the message still expects 12: a refused append does not
    // advance the expected index, so one skipped segment keeps later ones out until the missing
    // index arrives.
    provider->appendLiveSegment(14, false, 56, 4);
    EXPECT_TRUE(
        logs.contains("[HLSVideoEngine] live segment append out of order: got index=13, expected 12; ignoring"));
    EXPECT_TRUE(
        logs.contains("[HLSVideoEngine] live segment append out of order: got index=14, expected 12; ignoring"));
    EXPECT_EQ(provider->mediaPlaylistWindow().endIndex, 12);
    EXPECT_EQ(provider->playlistKind(), HLSPlaylistKind::live);
    // Twelve segments of 4 seconds end at 48.0; the refused appends at 52 and 56 seconds add
    // nothing to the end time.
    EXPECT_EQ(provider->liveListEnd(), (std::pair<std::int64_t, double>{12, 48.0}));
}

TEST_F(LiveProviderTest, TheWindowSlidesCountsDiscontinuitiesAndEvictsWhatSlidOut) {
    auto provider = make({4, 10, 0});  // a window of 8 segments
    for (std::int64_t i = 0; i < 18; ++i) store(i);
    // With 18 segments listed and room for 8, the window starts at 18 - 8 = 10. The discontinuity
    // at 11 is still inside it, so the sequence stays 0 until that segment leaves.
    append(*provider, 0, 18, 4, {11});
    auto window = provider->mediaPlaylistWindow();
    EXPECT_EQ(window.firstIndex, 10);
    EXPECT_EQ(window.endIndex, 18);
    EXPECT_EQ(window.discontinuitySequence, 0);
    EXPECT_EQ(window.refreshCounter, 1);
    // Eviction is polled for rather than expected at once. The first resident range must begin at
    // 10, which shows that segments 0 to 9 left the cache together with the window.
    ASSERT_TRUE(eventually([&] { return cache->residentRanges().front().first == 10; }));

    // Two more segments move the start to 20 - 8 = 12, which takes segment 11 and its
    // discontinuity out of the list. The sequence has to rise at that moment, or a player would
    // lose count of the discontinuities it can no longer see.
    append(*provider, 18, 20, 4);
    window = provider->mediaPlaylistWindow();
    EXPECT_EQ(window.firstIndex, 12);
    EXPECT_EQ(window.discontinuitySequence, 1);  // segment 11 slid out
    EXPECT_EQ(window.refreshCounter, 2);
    EXPECT_EQ(provider->liveResidentCap(), 8 + 24);

    // A request below the window is answered at once with nothing.
    EXPECT_EQ(provider->segmentData(5, nullptr), std::nullopt);
    EXPECT_TRUE(logs.contains("[HLSVideoEngine] seg5: below live window (firstVisible=12), fast 404"));
}

TEST_F(LiveProviderTest, AWindowCutByTheBudgetIsLoggedOnce) {
    // The 1000-byte budget divided by the 100-byte average holds 10 segments. That lies above the
    // minimum of 8 and below the 15 wanted, so the budget alone sets the window.
    auto provider = make({4, std::nullopt, 1000});
    for (std::int64_t i = 0; i < 3; ++i) store(i);  // 100 bytes each: the budget holds 10
    append(*provider, 0, 3, 4);
    provider->mediaPlaylistWindow();
    provider->mediaPlaylistWindow();
    EXPECT_EQ(logs.count("#443 live window served at"), 1);
    // The message shows 0 MiB and 0 KiB because 1000 and 100 bytes are below one whole unit. The
    // two spans are the counts times the 4-second target: 10 gives 40 and 15 gives 60.
    EXPECT_TRUE(logs.contains(
        "[HLSVideoEngine] #443 live window served at 10 segments (~40s) of the 15 asked for (~60s): 0 MiB of retention "
        "holds 10 segments of 0 KiB. The window slides here instead of the producer parking against a resident cap it "
        "cannot pass"));
}

TEST_F(LiveProviderTest, TheTargetDurationIsSealedOnceAndKept) {
    auto provider = make();
    // The time-out is already 18 before anything is sealed: three times the 6 seconds that 1.5
    // times the cut target of 4 gives. Sealing at 6 therefore leaves it unchanged.
    EXPECT_EQ(provider->blockingReloadTimeoutSeconds(), 18);
    EXPECT_EQ(provider->targetDuration(5.97), 6);
    EXPECT_TRUE(logs.contains(
        "[HLSVideoEngine] live TARGETDURATION sealed at 6s (holdback 18s): max EXTINF 5.97s, 1.5 x cut target 6.00s, "
        "no measured floor (segments are cut here, not ingested)"));
    // Later and longer segments no longer change the answer. The 7 is reported once as a refused
    // candidate, and the 7.5 after it returns 6 without a second line.
    EXPECT_EQ(provider->targetDuration(7), 6);
    EXPECT_EQ(provider->targetDuration(7.5), 6);
    EXPECT_EQ(logs.count("remains sealed"), 1);
    EXPECT_TRUE(logs.contains(
        "[HLSVideoEngine] live TARGETDURATION remains sealed at 6s, later candidate 7s (max segment 7.00s, no measured "
        "floor (segments are cut here, not ingested))"));
    EXPECT_EQ(provider->blockingReloadTimeoutSeconds(), 18);

    // The configuration is built in a lambda that is called on the spot, so the policy receives it
    // complete. The floor of 12.0 needs 12 / 1.5 = 8 seconds, more than the 6 from the segments
    // and the cut target, and the holdback follows as 3 x 8 = 24. The self-reported 10 appears
    // only in the log line.
    auto measured = std::make_shared<LiveCadencePolicy>([&] {
        auto config = LiveCadencePolicy::configuration(clock, 6);
        config.observeSealEvidence = [] { return LiveCadenceEvidence{12.0, 4.0}; };
        config.selfReportedTargetDurationSeconds = 10;
        return config;
    }());
    auto floored = make({4, std::nullopt, 0}, [&](auto& c) { c.liveCadencePolicy = measured; });
    EXPECT_EQ(floored->targetDuration(5.97), 8);
    EXPECT_EQ(floored->blockingReloadTimeoutSeconds(), 24);
    EXPECT_TRUE(logs.contains(
        "[HLSVideoEngine] live TARGETDURATION sealed at 8s (holdback 24s): max EXTINF 5.97s, 1.5 x cut target 6.00s, "
        "measured 12.00s needs 8s of patience; upstream advertises 10.00s (reported, not used)"));
}

TEST_F(LiveProviderTest, BlockingReloadIsWithdrawnOnceTheSourceFallsSilent) {
    auto provider = make();
    append(*provider, 0, 3, 4);
    provider->targetDuration(4);  // seal 6
    EXPECT_TRUE(provider->supportsBlockingReload());
    // With a seal of 6 and no measured cadence, the patience is 1.5 x 6 = 9 seconds. Silence of
    // exactly 9.0 is still tolerated, and the 0.1 added next crosses the limit.
    advance(9.0);
    EXPECT_TRUE(provider->supportsBlockingReload());
    advance(0.1);
    EXPECT_FALSE(provider->supportsBlockingReload());
    EXPECT_FALSE(provider->supportsBlockingReload());
    EXPECT_EQ(logs.count("#446 source stopped delivering"), 1);
    EXPECT_TRUE(logs.contains(
        "[HLSVideoEngine] #446 source stopped delivering (no segment finalized for 9.1s, TARGETDURATION 6s); "
        "withdrawing CAN-BLOCK-RELOAD so a held poll cannot starve a client the cache could still feed"));
    // The withdrawal is for good, and a held reload gives up at its next slice.
    append(*provider, 3, 4, 4);
    EXPECT_FALSE(provider->supportsBlockingReload());
    // Sequence 10 is far beyond the list, which ends at 4, so no append can answer this wait.
    auto held = std::async(std::launch::async, [&] { return provider->waitForMediaSequence(10, 18); });
    const AtScopeEnd heldRelease([&] { provider->cancelWaiters(); });
    // Each poll also moves the manual clock by one second. Without that the held wait would never
    // reach its next slice, since real time does not drive it.
    ASSERT_TRUE(eventually([&] { return held.wait_for(0s) == std::future_status::ready; }, 10s, [&] { advance(1.0); }));
    EXPECT_FALSE(held.get());

    auto overridden = make({4, std::nullopt, 0}, [](auto& c) { c.blockingReloadOverride = false; });
    EXPECT_FALSE(overridden->supportsBlockingReload());
    // The policy sees intervals of 4.0, below its threshold of 6, so time alone decides. Blocking
    // reload stays off while the policy observes and comes on after 12 seconds on the clock. This
    // provider has listed no segment, and those 12 seconds do not withdraw its reload.
    auto bursty = std::make_shared<LiveCadencePolicy>([&] {
        auto config = LiveCadencePolicy::configuration(clock, 6);
        config.observe = [] { return std::optional<double>(4.0); };
        return config;
    }());
    auto gated = make({4, std::nullopt, 0}, [&](auto& c) { c.liveCadencePolicy = bursty; });
    EXPECT_FALSE(gated->supportsBlockingReload());  // still observing
    advance(12);
    EXPECT_TRUE(gated->supportsBlockingReload());  // disciplined
}

TEST_F(LiveProviderTest, BlockingReloadAnswersWhenTheSequenceExists) {
    auto provider = make();
    append(*provider, 0, 3, 4);
    EXPECT_TRUE(provider->waitForMediaSequence(2, 18));
    auto held = std::async(std::launch::async, [&] { return provider->waitForMediaSequence(4, 18); });
    const AtScopeEnd heldRelease([&] { provider->cancelWaiters(); });
    // Waiting for the pending timer proves that the request is parked before the append. Otherwise
    // the segments could already be listed when the wait begins, and the wake-up would go
    // untested. The clock stands still here, so only the append can produce the answer.
    ASSERT_TRUE(clock.waitForPendingTimers(1));
    append(*provider, 3, 5, 4);
    EXPECT_TRUE(held.get());

    auto halted = std::async(std::launch::async, [&] { return provider->waitForMediaSequence(9, 18); });
    const AtScopeEnd haltedRelease([&] { provider->cancelWaiters(); });
    ASSERT_TRUE(clock.waitForPendingTimers(1));
    // Halting ends the parked wait with false although its time-out has not passed, and it also
    // turns blocking reload off for later playlists.
    provider->haltLiveProduction();
    EXPECT_FALSE(halted.get());
    EXPECT_FALSE(provider->supportsBlockingReload());
    // The five listed segments make 20 seconds, more than the 18-second holdback, yet the start is
    // refused because production is halted. The call runs on the test's own thread with nobody
    // moving the clock, so it must return without waiting.
    EXPECT_FALSE(provider->waitForLiveStart(30));
}

TEST_F(LiveProviderTest, TheFirstLivePlaylistWaitsForAStartCushion) {
    struct Case {
        std::string name;
        LiveWindowSizing sizing;
        bool bounded;
        double seconds;
        int releasingCount;  // the append that releases the request
        std::string line;
    };
    // Each row reaches a different release rule. In the first, 3 x 6 = 18 seconds meet the
    // holdback. In the second, 8 segments fill the start window with only 8 of the 18 seconds. In
    // the third, the target duration is max(1, 0.75 rounded up) = 1, and two segments fall short
    // of the 3-second holdback, so the grace period decides.
    const std::vector<Case> cases{
        {"holdback of 3 target durations",
         {4, std::nullopt, 0},
         false,
         6,
         3,
         "[HLSVideoEngine] first live manifest served after 0.00s: 3 segments / 18.0s >= 18s holdback "
         "(TARGETDURATION 6s)"},
        {"the start window count",
         {4, 10, 0},
         false,
         1,
         8,
         "[HLSVideoEngine] first live manifest served after 0.00s: 8 segments / 8.0s < 18s holdback "
         "(TARGETDURATION 6s)"},
        {"fastZap bounded start",
         {0.5, std::nullopt, 0},
         true,
         1,
         2,
         "[HLSVideoEngine] first live manifest served after 1.00s: 2 segments / 2.0s < 3s holdback "
         "(TARGETDURATION 1s), fastZap bounded start after 1.000s grace"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto provider = make(c.sizing, [&](auto& config) { config.allowsBoundedDegradedStart = c.bounded; });
        auto held = std::async(std::launch::async, [&] { return provider->waitForLiveStart(30); });
        const AtScopeEnd release([&] { provider->cancelWaiters(); });
        // A bounded start needs all its segments listed before the grace can run. The other rows
        // stop one short, so that the final append is seen to release the request.
        const int before = c.bounded ? c.releasingCount : c.releasingCount - 1;
        for (int i = 0; i < before; ++i) {
            // The request must be parked again before each append, so that every segment is judged
            // by a waiting request and not by one that has yet to begin.
            ASSERT_TRUE(clock.waitForPendingTimers(1));
            append(*provider, i, i + 1, c.seconds);
        }
        if (c.bounded) {
            // The grace (1 s) is armed once two segments are listed; only then does time move.
            const auto grace = clock.continuous() + 1s;
            // The deadline is compared rather than the number of timers, because a parked request
            // also holds a timer for its 30-second time-out. Moving the clock before the shorter
            // deadline is in place could miss the grace.
            ASSERT_TRUE(eventually([&] { return clock.nextDeadline() == grace; }))
                << "next deadline at "
                << (clock.nextDeadline() ? std::to_string(std::chrono::duration<double>(*clock.nextDeadline()).count())
                                         : std::string("none"))
                << " s, " << clock.pendingTimerCount() << " timer(s), the grace at "
                << std::chrono::duration<double>(grace).count() << " s";
            clock.advanceTo(grace);
        } else {
            // This is a short wait in real time while the manual clock stands still; it shows that
            // one segment too few keeps the request held.
            EXPECT_EQ(held.wait_for(50ms), std::future_status::timeout);
            append(*provider, c.releasingCount - 1, c.releasingCount, c.seconds);
        }
        EXPECT_TRUE(held.get());
        EXPECT_TRUE(logs.contains(c.line));
    }
}

TEST_F(LiveProviderTest, AStartWithoutAnySegmentGivesUpAtItsTimeout) {
    auto provider = make();
    auto held = std::async(std::launch::async, [&] { return provider->waitForLiveStart(30); });
    const AtScopeEnd heldRelease([&] { provider->cancelWaiters(); });
    ASSERT_TRUE(clock.waitForPendingTimers(1));
    // At the time-out the outcome depends on the list: with no segment the wait returns false, as
    // there is nothing to play, while a single segment is enough to return true with a warning, as
    // the next part shows.
    advance(30);
    EXPECT_FALSE(held.get());
    EXPECT_TRUE(
        logs.contains("[HLSVideoEngine] WARNING: first live manifest not served after 30.00s: no segment was cut"));

    // The second provider shares the clock, which already reads 30 seconds later. The reported
    // 30.00s shows that the wait is measured from its own beginning.
    auto undersized = make();
    append(*undersized, 0, 1, 4);
    auto cushion = std::async(std::launch::async, [&] { return undersized->waitForLiveStart(30); });
    const AtScopeEnd cushionRelease([&] { undersized->cancelWaiters(); });
    ASSERT_TRUE(clock.waitForPendingTimers(1));
    advance(30);
    EXPECT_TRUE(cushion.get());
    EXPECT_TRUE(logs.contains(
        "[HLSVideoEngine] WARNING: first live manifest served after 30.00s: 1 segments / 4.0s < 18s holdback "
        "(TARGETDURATION 6s), 30s timeout (undersized startup cushion)"));

    // A stop releases a parked start at once.
    auto parked = make();
    auto stopped = std::async(std::launch::async, [&] { return parked->waitForLiveStart(30); });
    const AtScopeEnd stoppedRelease([&] { parked->cancelWaiters(); });
    ASSERT_TRUE(clock.waitForPendingTimers(1));
    parked->cancelWaiters();
    EXPECT_FALSE(stopped.get());
}

TEST_F(LiveProviderTest, ASilentSourceEndsTheWindowWhenThePlayerWouldRunDry) {
    struct Case {
        std::string name;
        std::int64_t consumer;  // the segment the player fetched last
        double buffered;        // seconds the player holds
        double silence;         // how long the source stays quiet
        bool latched;
        std::string reason;
    };
    // The provider latches only when the source is late (silent for more than 1.5 x 6 = 9 seconds)
    // and the runway has shrunk to 6 seconds or the silence has passed 26. Consumer 8 has one
    // segment left, 4 seconds, and latches at 9.5; consumer 6 has three, 12 seconds, and holds out
    // until 26.5. With nothing left, at consumer 9, there is no window to finish and it never
    // latches.
    const std::vector<Case> cases{
        {"runway down to the close", 8, 0, 9.5, true, ", at or under the 6s the close itself needs"},
        {"runway left, not yet late", 6, 0, 9.0, false, ""},
        {"runway left, late but deep", 6, 0, 12, false, ""},
        {"past give-up with runway left", 6, 0, 26.5, true, ", past the 26.0s at which the producer gives up"},
        {"nothing left to play", 9, 0, 30, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A capture of its own for each row lets the counts below start from zero; the fixture's
        // `logs` lives across all rows.
        EngineLogCapture capture;
        auto directory = std::make_unique<ScratchDirectory>("live-outage");
        // The new cache must be in place before `make`, which copies the member into the
        // configuration. Fresh segments and a fresh consumer position keep one row's outcome out
        // of the next.
        cache = std::make_shared<SegmentCache>(10, 20, 0, directory->path() / "segments", nullptr, clock);
        auto provider = make({4, std::nullopt, 0}, [&](auto& config) {
            config.consumerBufferedSecondsProvider = [&] { return std::optional<double>(c.buffered); };
        });
        for (std::int64_t i = 0; i < 10; ++i) store(i);
        append(*provider, 0, 10, 4);
        provider->targetDuration(4);  // seal 6
        cache->declareTarget(c.consumer);
        EXPECT_FALSE(provider->blockingReloadWithdrawn());
        advance(c.silence);
        EXPECT_EQ(provider->blockingReloadWithdrawn(), c.latched);
        EXPECT_EQ(provider->liveReadout().outageEndlistLatched, c.latched);
        EXPECT_EQ(provider->hasOutageRunway(), c.latched && c.consumer < 9);
        if (c.latched) {
            EXPECT_EQ(capture.count("serving the rest of the window as a finished asset (ENDLIST)"), 1);
            EXPECT_EQ(capture.count(c.reason), 1);
            EXPECT_TRUE(provider->blockingReloadWithdrawn());  // stays latched
            EXPECT_FALSE(provider->liveDeliveryRecoveredAfterOutage());
            // A new segment reports recovery but does not lift the latch by itself. Clearing is a
            // separate step that returns true only when there was a latch to clear, hence true and
            // then false.
            append(*provider, 10, 11, 4);
            EXPECT_TRUE(provider->liveDeliveryRecoveredAfterOutage());
            EXPECT_TRUE(provider->clearLiveOutageLatch());
            EXPECT_FALSE(provider->clearLiveOutageLatch());
        }
        // The member outlives this iteration but its directory does not, so the cache is closed
        // while its files still exist.
        cache->close();
    }
}

TEST_F(LiveProviderTest, AnOutageEpisodeThatEndsInTimeIsReportedAndLeavesTheWindowLive) {
    auto provider = make();
    for (std::int64_t i = 0; i < 10; ++i) store(i);
    append(*provider, 0, 10, 4);
    provider->targetDuration(4);
    // The consumer at 5 still has segments 6 to 9 ahead, 4 x 4 = 16 seconds. That exceeds the 6 a
    // close needs, so 10 seconds of silence is late but does not end the window.
    cache->declareTarget(5);
    advance(10);
    EXPECT_FALSE(provider->blockingReloadWithdrawn());
    EXPECT_TRUE(logs.contains(
        "[VideoSegmentProvider] #446 the source has missed its cadence (quiet 10.00s, no rhythm measured yet, "
        "TARGETDURATION 6s); the consumer is at 5 of 10 and can play for 16.0s without being handed anything (16.0s "
        "listed, 0.0s already in hand), and the window stays live while more than 6s of that is left to tell it in, "
        "and in any case no longer than 26.0s of silence"));
    // The same outage continues at 12 seconds and is not announced again; its longest silence is
    // what the recovery message reports as 12.00s.
    advance(2);
    EXPECT_FALSE(provider->blockingReloadWithdrawn());
    EXPECT_EQ(logs.count("missed its cadence"), 1);
    append(*provider, 10, 11, 4);
    EXPECT_FALSE(provider->blockingReloadWithdrawn());
    EXPECT_TRUE(logs.contains(
        "[VideoSegmentProvider] #446 the source is cutting again and the window was never closed (it was quiet for "
        "12.00s at the widest, and the consumer never fell below 16.0s of playable depth against the 6s a close would "
        "have needed); no ENDLIST and no item swap. A source that hands its backlog over at once on the way back can "
        "still step the picture, which is not this decision's to give"));
}

TEST_F(LiveProviderTest, RejoinAndResidentReadOuts) {
    auto provider = make();
    append(*provider, 0, 6, 4);
    EXPECT_EQ(provider->oldestResidentStartSeconds(), std::nullopt);
    // Segment 2 is missing, so the resident segments form two runs. The oldest start is taken from
    // the run that reaches the newest segment: 3 x 4 = 12.0, not the 4.0 of segment 1, from which
    // playback would hit the gap. The newest end is 5 x 4 = 20.0.
    for (std::int64_t i : {1, 3, 4}) store(i);
    EXPECT_EQ(provider->oldestResidentStartSeconds(), 12.0);
    EXPECT_EQ(provider->newestResidentSegmentEndSeconds(), 20.0);

    // The time 13.5 falls into segment 3, which starts at 12, and leaves an offset of 1.5. The
    // time 99 lies past the list's end at 24 and gives no start.
    EXPECT_EQ(provider->armLiveRejoin(13.5), (LiveRejoinStart{3, 1.5}));
    EXPECT_EQ(provider->liveRejoinStart(), (LiveRejoinStart{3, 1.5}));
    EXPECT_EQ(provider->armLiveRejoin(99), std::nullopt);
    // The first recorded value wins in both read-outs. The placement keeps the 9.5 with segment
    // 2's start of 8.0 and ignores the later call for segment 3; the item axis keeps segment 1's
    // start of 4.0 and ignores segment 2.
    provider->noteStartOffsetServed(2, 9.5);
    provider->noteStartOffsetServed(3, 1.0);
    provider->noteLiveItemAxisServed(9);  // outside the list: not recorded
    provider->noteLiveItemAxisServed(1);
    provider->noteLiveItemAxisServed(2);
    const auto readout = provider->liveReadout();
    EXPECT_EQ(readout.servedRejoinPlacement, (VideoSegmentProvider::ServedRejoinPlacement{9.5, 8.0}));
    EXPECT_EQ(readout.servedLiveItemAxisOutputSeconds, 4.0);
    // Readiness clears the rejoin's start; the placement it served stays for the placement check.
    provider->clearLiveRejoinStart();
    EXPECT_EQ(provider->liveRejoinStart(), std::nullopt);
    EXPECT_EQ(provider->liveReadout().servedRejoinPlacement, (VideoSegmentProvider::ServedRejoinPlacement{9.5, 8.0}));
    EXPECT_EQ(readout.deliveryCadence.intervals.size(), 0u);  // appended at one instant
}

}  // namespace
}  // namespace halvex
