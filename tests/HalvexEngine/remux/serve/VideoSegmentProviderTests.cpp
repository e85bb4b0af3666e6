// The remux session's segment provider: which media segment requests are served at once, wait for
// the producer or reposition it (on a real segment cache whose waits run on a ManualClock), the
// #358 fold rules and backward jumps, the requests of a session whose production failed, event
// playlists of sequential sources, the master figures and
// rendition names, native subtitle renditions as WebVTT; and, on a real source, a request far ahead
// of a running producer that repositions it and is served from the new run.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <limits>
#include <mutex>

#include "HalvexEngine/remux/produce/SegmentCache.h"
#include "HalvexEngine/remux/serve/VideoSegmentProvider.h"
#include "HalvexEngine/subtitles/NativeSubtitleCueStore.h"
#include "Platform/Concurrency/ManualClock.h"
#include "tests/HalvexEngine/remux/produce/support/FMP4Probe.h"
#include "tests/HalvexEngine/remux/produce/support/PipelineRun.h"
#include "tests/support/core/AtScopeEnd.h"
#include "tests/support/core/Eventually.h"
#include "tests/support/core/TestEnvironment.h"
#include "tests/support/engine/EngineLogCapture.h"
#include "tests/support/media/RemuxSources.h"

namespace halvex {
namespace {

using namespace std::chrono_literals;
using varnu::testing::AtScopeEnd;
using varnu::testing::EngineLogCapture;
using varnu::testing::eventually;
using varnu::testing::ScratchDirectory;

// The plan is built from whole milliseconds, so a fractional `seconds` is scaled before it is
// truncated. For example, uniformPlan(3, 6) gives starts 0, 6000 and 12000 with an end of 18000,
// which makes the last segment as long as the others.
std::vector<HLSVideoEngine::Segment> uniformPlan(int count, double seconds = 4) {
    std::vector<std::int64_t> starts;
    for (int i = 0; i < count; ++i) starts.push_back(static_cast<std::int64_t>(i * seconds * 1000));
    return varnu::testing::millisecondPlan(starts, static_cast<std::int64_t>(count * seconds * 1000));
}

// The callbacks handed to the provider read and write these members. A test therefore steers the
// provider by setting a field such as `restarting` before it asks for a segment, and learns what
// the provider did from `restarts`, `gaps` and the log.
class ProviderTest : public ::testing::Test {
protected:
    ScratchDirectory scratch{"provider"};
    platform::ManualClock clock;
    // This initialiser uses `scratch` and `clock`, and members are built in declaration order, so
    // both must stay declared above it.
    std::shared_ptr<SegmentCache> cache = std::make_shared<SegmentCache>(5000, 5000, 0, scratch.path() / "segments",
                                                                         nullptr, clock);
    EngineLogCapture logs;
    // Guards `restarts`, because the restart handler can run inside a request on another thread
    // while the test thread polls the list.
    std::mutex restartsLock;
    std::vector<std::int64_t> restarts;
    std::vector<std::int64_t> gaps;
    bool finished = false;
    bool restarting = false;
    std::optional<std::int64_t> activeBase;

    // Closes whichever cache the fixture holds at the end. The table tests close their own cache
    // after each case, so the last one is closed a second time here.
    void TearDown() override { cache->close(); }

    // The default of 40 segments of 4 s covers 160 s. The configuration takes the cache pointer
    // held at this moment, so a test that swaps the cache must call freshCache() first. The
    // callbacks capture `this`, so a provider must not outlive the fixture.
    VideoSegmentProvider::Configuration configuration(int segments = 40) {
        VideoSegmentProvider::Configuration config;
        config.cache = cache;
        config.segments = uniformPlan(segments);
        config.codecsString = "avc1.64001f,mp4a.40.2";
        config.displayLocale = "en";
        config.restartHandler = [this](std::int64_t n) {
            std::lock_guard guard(restartsLock);
            restarts.push_back(n);
        };
        config.unrecoverableGapHandler = [this](std::int64_t n) { gaps.push_back(n); };
        config.producerFinished = [this] { return finished; };
        config.restartActivity = [this] { return restarting; };
        config.activeProducerBase = [this] { return activeBase; };
        return config;
    }

    // Writes a file of the given size outside the cache's own directory and hands it over under
    // `index`, as a finished segment would be. The default size is what the tests later read back
    // as "served 100 B".
    void store(std::int64_t index, std::size_t bytes = 100) {
        const auto staging = scratch / ("staging-" + std::to_string(index));
        std::ofstream(staging, std::ios::binary) << std::string(bytes, 'x');
        cache->adopt(index, staging, static_cast<std::int64_t>(bytes), std::nullopt);
    }

    // A new cache for one case of a table, holding `resident`; the directory lives as long as the result.
    std::unique_ptr<ScratchDirectory> freshCache(const std::vector<std::int64_t>& resident) {
        // The caller has to keep the result in a named variable, or the directory is removed while
        // the cache still uses it. `restarts` is cleared without its lock, which holds because the
        // requests of the previous case have been answered by then.
        auto directory = std::make_unique<ScratchDirectory>("provider-case");
        cache = std::make_shared<SegmentCache>(5000, 5000, 0, directory->path() / "segments", nullptr, clock);
        restarts.clear();
        for (auto index : resident) store(index);
        return directory;
    }

    // Returns a copy made under the lock, so a polling test compares a list that cannot change
    // during the comparison.
    std::vector<std::int64_t> restartCalls() {
        std::lock_guard guard(restartsLock);
        return restarts;
    }

    // Moves the clock to the next deadline someone waits for (never past it, so the waits measure
    // exactly their own length).
    void advanceToNextDeadline() {
        // Without a deadline this does nothing, so it can be called repeatedly before a request
        // has even started to wait. With timers at 2 s and 30 s, the first call stops at 2 s and a
        // later one goes on to 30 s.
        if (const auto deadline = clock.nextDeadline()) clock.advanceTo(*deadline);
    }

    // Asks for a segment on another thread and lets its waits run out until it answers.
    std::optional<SegmentData> request(VideoSegmentProvider& provider, std::int64_t index) {
        // The request needs its own thread because it blocks on a clock that moves only when this
        // thread moves it. Each poll that finds no answer advances to the next deadline, so a 30 s
        // wait passes without 30 real seconds.
        auto answer = std::async(std::launch::async, [&] { return provider.segmentData(index, nullptr); });
        EXPECT_TRUE(eventually([&] { return answer.wait_for(0s) == std::future_status::ready; }, 20s,
                               [&] { advanceToNextDeadline(); }));
        return answer.get();
    }
};

// The handler here only records the index and stores nothing, so a request that repositions still
// ends as a miss. That is why `served` is false even in the cases that expect a restart.
TEST_F(ProviderTest, EachRequestIsServedWaitedForOrRepositionedByWhereItLies) {
    struct Case {
        std::string name;
        std::vector<std::int64_t> resident;
        std::int64_t firstRestart;
        std::int64_t request;
        bool served;
        std::vector<std::int64_t> restarts;
        std::string line;
    };
    // The two limits are tested from both sides. With 5 as the newest resident segment, 13 is 8
    // ahead and waits, while 14 is 9 ahead and restarts. With an empty cache the distance counts
    // from the first restart index: from 10, segment 12 waits and 13 restarts.
    const std::vector<Case> cases{
        {"resident far behind the producer",
         {2, 3, 20, 21},
         20,
         2,
         true,
         {},
         "seg2: served 100 B (wait=0.0ms cache=4 restarted=false)"},
        {"eight past the newest resident waits",
         {3, 4, 5},
         3,
         13,
         false,
         {},
         "seg13: cache miss after 30000ms (cache=3 restarted=false)"},
        {"nine past the newest resident rides",
         {3, 4, 5},
         3,
         14,
         false,
         {14},
         "seg14: out-of-range fetch (cache.range=3..5 highWater=5 attempt=1/3), restarting producer"},
        {"empty cache, two after the restart waits",
         {},
         10,
         12,
         false,
         {},
         "seg12: cache miss after 30000ms (cache=0 restarted=false)"},
        {"empty cache, three after the restart rides",
         {},
         10,
         13,
         false,
         {13},
         "seg13: out-of-range fetch (cache.range=empty highWater=-1 attempt=1/3), restarting producer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EngineLogCapture caseLogs;
        // This comes before configuration(), which copies the cache pointer. In the opposite order
        // the provider would work on the cache of the previous case.
        const auto caseScratch = freshCache(c.resident);
        auto config = configuration();
        config.firstRestartIndex = c.firstRestart;
        VideoSegmentProvider provider(config);
        EXPECT_EQ(request(provider, c.request).has_value(), c.served);
        EXPECT_EQ(restartCalls(), c.restarts);
        EXPECT_EQ(caseLogs.count("[HLSVideoEngine] " + c.line), 1) << c.line;
        cache->close();
    }
}

// The first miss leaves a record of where the newest segment stood. If that front has not moved
// when the same segment is asked for again, another full wait would be pointless, so the provider
// restarts the producer instead.
TEST_F(ProviderTest, AForwardWaitThatFoundProductionFrozenEscalatesTheSecondTime) {
    for (auto index : {3, 4, 5}) store(index);
    auto config = configuration();
    config.firstRestartIndex = 3;
    VideoSegmentProvider provider(config);
    EXPECT_FALSE(request(provider, 6));
    EXPECT_TRUE(restartCalls().empty());
    // The front is 5 and the request is 6, well inside the forward-wait distance, so the first
    // attempt waits to its end without a restart.
    EXPECT_EQ(logs.count("[HLSVideoEngine] seg6: cache miss after "), 1);

    // The same segment with an unchanged front rides at once and the restart brings it.
    auto answer = std::async(std::launch::async, [&] { return provider.segmentData(6, nullptr); });
    // It must be declared after `answer`. Locals are destroyed in reverse order, and the
    // destructor of a future from std::async blocks until its task ends, so the failure has to be
    // signalled before that destructor runs.
    const AtScopeEnd ending([&] { provider.markProductionFailed(); });  // a failed assertion ends the wait
    // The segment may be stored only after the restart was seen. Stored earlier, it could be found
    // resident at once, and the line below would not say restarted=true.
    ASSERT_TRUE(eventually([&] { return restartCalls() == std::vector<std::int64_t>{6}; }));
    store(6);
    ASSERT_TRUE(answer.get());
    EXPECT_TRUE(
        logs.contains("[HLSVideoEngine] seg6: #169 forward-wait march dead (front=5 frozen across a full "
                      "wait); escalating to restart"));
    // The wait reads 0.0 ms because the clock did not move during the second request. The four
    // cached segments are 3, 4 and 5 plus the 6 just stored.
    EXPECT_EQ(logs.count("[HLSVideoEngine] seg6: served 100 B (wait=0.0ms cache=4 restarted=true)"), 1);
}

// The handler is not called while another restart is in progress, yet the log line says
// restarted=true. That flag marks a request that took the restart path, not one that called the
// handler itself.
TEST_F(ProviderTest, ARideWhileAnotherRestartRunsEndsAfterNinetySecondsAsAMiss) {
    restarting = true;
    VideoSegmentProvider provider(configuration());
    const auto started = clock.continuous();
    EXPECT_FALSE(request(provider, 30));
    // The miss is logged at 96 s, so the answer comes somewhat after the ninety seconds rather
    // than exactly on them. The upper bound of 110 s leaves room for that.
    EXPECT_GE(clock.continuous() - started, 90s);
    EXPECT_LT(clock.continuous() - started, 110s);
    EXPECT_TRUE(restartCalls().empty());
    EXPECT_EQ(logs.count("[HLSVideoEngine] seg30: cache miss after 96000ms (cache=0 restarted=true)"), 1);
}

TEST_F(ProviderTest, AClosedCacheEndsARideAtOnce) {
    VideoSegmentProvider provider(configuration());
    cache->close();
    // Called directly on the test thread, where nothing moves the clock. If the closed cache did
    // not end the request, this call would hang instead of failing an expectation.
    EXPECT_FALSE(provider.segmentData(30, nullptr));
    EXPECT_EQ(logs.count("[HLSVideoEngine] seg30: cache miss after 0ms (cache=0 restarted=true)"), 1);
}

TEST_F(ProviderTest, OnceProductionFailedEveryWaitingOrNewRequestEndsAtOnceAndOnlyResidentSegmentsServe) {
    struct Case {
        std::string name;
        std::vector<std::int64_t> resident;
        std::int64_t firstRestart;
        std::int64_t request;
        bool anotherRestartRuns;
        std::vector<std::int64_t> restarts;  // made before the failure
        std::string line;
    };
    // Each case parks the request in a different way: 13 is 8 past the newest segment and waits
    // forward, 14 is 9 past it and restarts, and 30 rides behind a restart that is already running
    // and so adds none of its own.
    const std::vector<Case> cases{
        {"a forward wait", {3, 4, 5}, 3, 13, false, {}, "seg13: cache miss after 0ms (cache=3 restarted=false)"},
        {"a ride that restarted",
         {3, 4, 5},
         3,
         14,
         false,
         {14},
         "seg14: cache miss after 0ms (cache=3 restarted=true)"},
        {"a ride behind another restart",
         {3, 4, 5},
         3,
         30,
         true,
         {},
         "seg30: cache miss after 0ms (cache=3 restarted=true)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EngineLogCapture caseLogs;
        const auto caseScratch = freshCache(c.resident);
        restarting = c.anotherRestartRuns;
        auto config = configuration();
        config.firstRestartIndex = c.firstRestart;
        VideoSegmentProvider provider(config);
        // The clock never moves: an answer comes from the failure, never from a wait that ran out.
        auto answered = [](const std::future<std::optional<SegmentData>>& answer) {
            return answer.wait_for(0s) == std::future_status::ready;
        };
        auto waiting = std::async(std::launch::async, [&] { return provider.segmentData(c.request, nullptr); });
        const AtScopeEnd ending([&] { provider.markProductionFailed(); });
        // The failure must come after the request has parked. If it came first, the request would
        // be refused on entry with the "nothing more is produced" line, and the expected miss line
        // would not appear.
        ASSERT_TRUE(eventually([&] { return clock.nextDeadline().has_value(); }));  // parked for the producer
        EXPECT_FALSE(answered(waiting));
        // `ending` calls this again when the scope closes, so the test relies on a repeated call
        // doing no harm.
        provider.markProductionFailed();
        ASSERT_TRUE(eventually([&] { return answered(waiting); }));
        EXPECT_FALSE(waiting.get());
        EXPECT_EQ(caseLogs.count("[HLSVideoEngine] " + c.line), 1) << c.line;

        // A request that arrives after the failure takes a different path from the parked one: it
        // is turned away before it waits and logs its own line.
        auto again = std::async(std::launch::async, [&] { return provider.segmentData(c.request, nullptr); });
        ASSERT_TRUE(eventually([&] { return answered(again); }));
        EXPECT_FALSE(again.get());
        EXPECT_EQ(caseLogs.count("[HLSVideoEngine] seg" + std::to_string(c.request) +
                                 ": the session failed, nothing more is produced"),
                  1);
        EXPECT_EQ(restartCalls(), c.restarts);  // nothing is repositioned once it failed
        // Segments made before the failure stay playable. This runs on the test thread because a
        // resident segment needs no wait.
        const auto made = provider.segmentData(c.resident.front(), nullptr);
        ASSERT_TRUE(made);
        EXPECT_EQ(made->size(), 100u);
        cache->close();
    }
    restarting = false;
}

// The folds are counted per segment. One fold earns a restart at that segment, and a second fold
// means the restart did not help, so the gap handler is called instead.
TEST_F(ProviderTest, FoldedSegmentsAreReAnchoredOnceAndFailTheSourceTheSecondTime) {
    auto config = configuration();
    config.firstRestartIndex = 4;
    VideoSegmentProvider provider(config);
    // The upper bound is exclusive, so this marks 4 and 5 and leaves 6 alone.
    cache->noteFolded(4, 6);  // 4 and 5 folded once
    EXPECT_TRUE(provider.segmentFileURL(4) == std::nullopt);
    EXPECT_TRUE(restartCalls().empty());  // 4 is where the last restart went

    // Segment 5 is folded like 4, but the last restart went to 4, so anchoring the producer at 5
    // is still a new attempt.
    EXPECT_TRUE(provider.segmentFileURL(5) == std::nullopt);
    EXPECT_EQ(restartCalls(), (std::vector<std::int64_t>{5}));
    EXPECT_TRUE(
        logs.contains("[VideoSegmentProvider] #358 seg5 was folded away by the cutter; re-anchoring the "
                      "producer there so its boundary can open"));

    // Raises the count of segment 5 to two, which is the "2 pumps" in the log line below.
    cache->noteFolded(5, 6);
    EXPECT_TRUE(provider.segmentFileURL(5) == std::nullopt);
    EXPECT_EQ(gaps, (std::vector<std::int64_t>{5}));
    EXPECT_TRUE(
        logs.contains("[VideoSegmentProvider] #358 seg5 folded by 2 pumps and requested again; no re-anchor "
                      "can open it, failing the source"));
}

TEST_F(ProviderTest, BackwardJumpsRestartOnlyWhenTheBandBehindEndsInAGap) {
    struct Case {
        std::string name;
        std::vector<std::int64_t> resident;
        std::int64_t to;
        std::vector<std::int64_t> restarts;
        std::string line;
    };
    // A step of two back is tolerated, and from three back the resident band decides. With 7 to 10
    // resident, playback can run from 7 up to the front at 10. With 9 missing, the band from 7
    // stops at 8 and a restart is needed. One message has a real arrow character and the others
    // "->", and the text must match exactly.
    const std::vector<Case> cases{
        {"two back", {10}, 8, {}, ""},
        {"three back, not resident",
         {10},
         7,
         {7},
         "declareTarget backward jump 10 \u2192 7, proactively restarting producer"},
        {"resident to the front",
         {7, 8, 9, 10},
         7,
         {},
         "declareTarget backward jump 10 -> 7: resident through seg10 (march front 10), no restart"},
        {"resident band ends in a gap",
         {7, 8, 10},
         7,
         {7},
         "declareTarget backward jump 10 -> 7: resident only through seg8, which is below the march front 10, so "
         "the band ends in a gap nothing is producing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EngineLogCapture caseLogs;
        const auto caseScratch = freshCache(c.resident);
        VideoSegmentProvider provider(configuration());
        // The first call sets the target to 10, which gives the second call something to jump back
        // from. Without it, the request for `c.to` would not count as a backward jump.
        provider.segmentFileURL(10);
        provider.segmentFileURL(c.to);
        EXPECT_EQ(restartCalls(), c.restarts);
        if (!c.line.empty()) {
            EXPECT_TRUE(caseLogs.contains("[HLSVideoEngine] " + c.line)) << c.line;
        }
        cache->close();
    }
}

TEST_F(ProviderTest, ASlowAnswerCallsTheSlowServeCallbackOnceAndALiveSessionNever) {
    for (const bool live : {false, true}) {
        SCOPED_TRACE(live ? "live" : "vod");
        auto config = configuration();
        config.isLive = live;
        // With an empty cache, segment 1 is within two of this index, so the request waits forward
        // instead of restarting the producer.
        config.firstRestartIndex = 0;
        VideoSegmentProvider provider(config);
        std::atomic<int> slow{0};
        auto answer = std::async(std::launch::async, [&] { return provider.segmentData(1, [&] { ++slow; }); });
        const AtScopeEnd ending([&] { provider.markProductionFailed(); });
        // Both timers must be registered before the clock moves. If just the 30 s wait were
        // pending, the next deadline would be that one, and the request could end before the
        // signal had been set up.
        if (!live) {
            // The signal's 2 s and the forward wait's 30 s: the first fires while the wait goes on.
            ASSERT_TRUE(clock.waitForPendingTimers(2));
            advanceToNextDeadline();
            ASSERT_TRUE(eventually([&] { return slow.load() == 1; }));
        }
        // Runs the remaining wait to its end. In the live round this loop is what moves the clock,
        // past 2 s as well, so a signal wrongly set there would show up in `slow`.
        ASSERT_TRUE(eventually([&] { return answer.wait_for(0s) == std::future_status::ready; }, 20s,
                               [&] { advanceToNextDeadline(); }));
        EXPECT_FALSE(answer.get());
        EXPECT_EQ(slow.load(), live ? 0 : 1);
    }
}

TEST_F(ProviderTest, EventPlaylistsGrowWithTheSequentialSegmentsInOrder) {
    auto config = configuration(10);
    config.sequentialAppendPlaylist = true;
    VideoSegmentProvider provider(config);
    EXPECT_EQ(provider.playlistKind(), HLSPlaylistKind::event);

    auto start = std::async(std::launch::async, [&] { return provider.waitForSequentialStart(60); });
    const AtScopeEnd ending([&] { provider.markSequentialStartupAborted(); });
    // Four segments of 5.5 s make 22 s of playlist, which is enough for the start wait to return
    // true without the clock moving.
    for (int i = 0; i < 4; ++i) provider.appendSequentialSegment(i, 5.5);
    ASSERT_TRUE(eventually([&] { return start.wait_for(0s) == std::future_status::ready; }));
    EXPECT_TRUE(start.get());
    // Index 5 arrives while 4 is next. It is dropped, so the window below still counts four
    // segments, because a playlist that grows by appending cannot leave a hole to be filled later.
    provider.appendSequentialSegment(5, 4);
    EXPECT_TRUE(
        logs.contains("[HLSVideoEngine] sequential segment append out of order: got index=5, expected 4; ignoring"));
    EXPECT_EQ(provider.mediaPlaylistWindow(), (MediaPlaylistWindow{4, 0, 1, 0}));
    EXPECT_DOUBLE_EQ(provider.segmentDuration(3), 5.5);
    EXPECT_DOUBLE_EQ(provider.segmentDuration(4), 4);  // the plan's until it is cut
    provider.markSequentialEnded();
    // Once the sequence has ended, the third value is absent instead of a number.
    EXPECT_EQ(provider.mediaPlaylistWindow(), (MediaPlaylistWindow{4, 0, std::nullopt, 0}));

    // A start wait gives up on a failed session, and at its deadline on the clock.
    VideoSegmentProvider aborted(config);
    auto waiting = std::async(std::launch::async, [&] { return aborted.waitForSequentialStart(60); });
    // The abort may arrive before or after the other thread starts to wait. The result must be
    // false either way, so the test does not synchronise the two.
    aborted.markSequentialStartupAborted();
    EXPECT_FALSE(waiting.get());
    VideoSegmentProvider silent(config);
    auto timing = std::async(std::launch::async, [&] { return silent.waitForSequentialStart(5); });
    const AtScopeEnd endingSilent([&] { silent.markSequentialStartupAborted(); });
    // Nothing is appended and nothing is aborted, so the wait can end only when the clock is
    // advanced to its 5 s deadline.
    ASSERT_TRUE(eventually([&] { return timing.wait_for(0s) == std::future_status::ready; }, 10s,
                           [&] { advanceToNextDeadline(); }));
    EXPECT_FALSE(timing.get());
}

TEST_F(ProviderTest, ListAnswersOutsideTheListAreAbsentZeroOrFalse) {
    VideoSegmentProvider provider(configuration(3));
    // The list holds the index just below the range, the first one past 0..2, and the largest
    // value, which would overflow if the code added one before comparing. The L suffix gives the
    // literals the same type as the limit, which a braced list in a range-for needs.
    for (const std::int64_t index : {-1L, 3L, std::numeric_limits<std::int64_t>::max()}) {
        EXPECT_EQ(provider.segmentDuration(index), 0);
        EXPECT_FALSE(provider.isDiscontinuity(index));
        EXPECT_FALSE(provider.segmentFileURL(index));
        // Runs on the test thread with a clock that stands still, so an index outside the list has
        // to be refused without any wait.
        EXPECT_FALSE(provider.segmentData(index, nullptr));
        EXPECT_FALSE(provider.subtitleSegment(0, index));
    }
    EXPECT_EQ(provider.segmentCount(), 3);
    EXPECT_EQ(provider.mediaPlaylistWindow(), (MediaPlaylistWindow{3, 0, 1, 0}));
    // This is the second call on this provider. The counter was 1 in the call above and is 2 now,
    // so an extra call before either line would break the expectations.
    EXPECT_EQ(provider.mediaPlaylistWindow().refreshCounter, 2);
}

TEST_F(ProviderTest, MasterFiguresFollowTheSourceBitrate) {
    // A bitrate of 0 gets fixed figures. At 1 Mbit/s the peak is held at 5 Mbit/s, above twice the
    // bitrate, while at 10 Mbit/s it is exactly twice. The average equals the source bitrate
    // whenever that is given.
    const std::vector<std::tuple<std::int64_t, std::int64_t, std::int64_t>> cases{{0, 50'000'000, 25'000'000},
                                                                                  {1'000'000, 5'000'000, 1'000'000},
                                                                                  {10'000'000, 20'000'000, 10'000'000}};
    for (const auto& [bitrate, peak, average] : cases) {
        auto config = configuration();
        config.sourceBitrate = bitrate;
        VideoSegmentProvider provider(config);
        EXPECT_EQ(provider.bandwidth(), peak);
        EXPECT_EQ(provider.averageBandwidth(), average);
        EXPECT_EQ(provider.closedCaptions(), "NONE");
        EXPECT_EQ(provider.codecs(), "avc1.64001f,mp4a.40.2");
        EXPECT_FALSE(provider.staticMasterPlaylistBody());
    }
}

TEST_F(ProviderTest, TimesMapToSegmentsOverThePlanDurations) {
    auto config = configuration();
    config.segments = uniformPlan(2, 6);
    // Takes the third segment of a longer plan so that it starts at 12 s, then shortens it to 4 s.
    // The plan covers 0 to 6, 6 to 12 and 12 to 16 s, so the lookup cannot simply divide by a
    // fixed length.
    config.segments.push_back(uniformPlan(3, 6).back());
    config.segments.back().durationSeconds = 4;
    VideoSegmentProvider provider(config);
    // A start belongs to its own segment, so 6.0 gives 1 while 5.9 gives 0. Times beyond the end
    // at 16 s fall to the last segment, and negative times fall to the first.
    const std::vector<std::pair<double, std::int64_t>> cases{{5.9, 0}, {6.0, 1}, {20, 2}, {0, 0}, {-1, 0}};
    for (const auto& [seconds, index] : cases) EXPECT_EQ(provider.segmentIndex(seconds), index) << seconds;
    EXPECT_EQ(segmentIndex(3, {}), 0);

    store(1);
    // 7 s lies in segment 1, and the result reports the start of that segment, 6 s, not the time
    // asked for.
    const auto cached = provider.cachedSegmentFile(7);
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached->index, 1);
    EXPECT_DOUBLE_EQ(cached->startSeconds, 6);
    EXPECT_FALSE(provider.cachedSegmentFile(1));  // segment 0 is not resident
    EXPECT_FALSE(provider.cachedSegmentFile(30));
}

TEST_F(ProviderTest, RenditionsAreNamedByTheirInfoTheLocaleOrTheirOrdinal) {
    auto config = configuration();
    config.audioLanguage = "en";
    config.nativeSubStores = {std::make_shared<NativeSubtitleCueStore>(), std::make_shared<NativeSubtitleCueStore>(),
                              std::make_shared<NativeSubtitleCueStore>(), std::make_shared<NativeSubtitleCueStore>()};
    // There is one info for four stores, so the later renditions need a fallback. "fr" is named
    // through the display locale, a missing language is named by its ordinal plus one, and so is
    // "qqq", which has no display name.
    config.nativeSubRenditionInfos = {{"en", "English", true}};
    config.nativeSubLanguages = {"en", "fr", std::nullopt, "qqq"};
    VideoSegmentProvider provider(config);
    EXPECT_EQ(provider.subtitleRenditions(),
              (std::vector<SubtitleRenditionEntry>{{0, "en", "English", true},
                                                   {1, "fr", "French", false},
                                                   {2, std::nullopt, "Subtitle 3", false},
                                                   {3, "qqq", "Subtitle 4", false}}));
    EXPECT_EQ(provider.audioRendition(), (AudioRenditionEntry{"en", "English"}));
    config.audioLanguage = "qqq";
    // The audio rendition falls back differently from subtitles: a language without a display name
    // is shown as its own code.
    EXPECT_EQ(VideoSegmentProvider(config).audioRendition(), (AudioRenditionEntry{"qqq", "qqq"}));
}

class SubtitleSegmentTest : public ProviderTest {
protected:
    // The trailing underscore keeps this member from hiding the inherited store() method.
    std::shared_ptr<NativeSubtitleCueStore> store_ = std::make_shared<NativeSubtitleCueStore>();

    // The store leaves locking to its user. The lock is taken here, and again wherever a test sets
    // `finished`, because a request on another thread may be reading the cues.
    void add(double start, double end, std::string text) {
        SubtitleCue cue;
        cue.startTime = start;
        cue.endTime = end;
        cue.body = SubtitleCue::Body::text(std::move(text));
        std::lock_guard guard(store_->lock);
        store_->append({cue});
    }

    // The shift is fixed at zero, so the times written into the documents equal the cue times
    // given to add().
    VideoSegmentProvider::Configuration subtitles(bool wholeProgram, bool stripASS = false) {
        auto config = configuration(30);
        config.nativeSubStores = {store_};
        config.nativeSubtitleWholeProgram = wholeProgram;
        config.stripASSMarkupInVTT = stripASS;
        config.currentShiftSeconds = [] { return 0.0; };
        return config;
    }

    // The document and how long (on the clock) the request waited.
    std::pair<std::string, std::chrono::nanoseconds> fetch(VideoSegmentProvider& provider, std::int64_t index) {
        // The waiting time is exact, because only the polling below moves this clock. "<absent>"
        // keeps a missing document distinguishable from one that holds no cues.
        const auto started = clock.continuous();
        auto answer = std::async(std::launch::async, [&] { return provider.subtitleSegment(0, index); });
        EXPECT_TRUE(eventually([&] { return answer.wait_for(0s) == std::future_status::ready; }, 20s,
                               [&] { advanceToNextDeadline(); }));
        return {answer.get().value_or("<absent>"), clock.continuous() - started};
    }
};

TEST_F(SubtitleSegmentTest, ASegmentWaitsBrieflyOnlyForAReaderThatIsClose) {
    // The end of this cue, 10 s, becomes the read front against which the distances below are
    // measured.
    add(1, 10, "early");
    VideoSegmentProvider provider(subtitles(false));
    // Segment 12 ends at 52 s, 42 s past the read front of 10 s: served at once.
    const auto [far, farWait] = fetch(provider, 12);
    // A segment without cues still gets a valid document with just its header, not an absent one.
    // The cue ends at 10 s, long before segment 12 starts at 48 s.
    EXPECT_EQ(far, "WEBVTT\nX-TIMESTAMP-MAP=MPEGTS:0,LOCAL:00:00:00.000\n\n");
    EXPECT_EQ(farWait, 0s);
    // Segment 3 ends at 16 s, 6 s past the front: waits its 3 s for the reader.
    const auto [near, nearWait] = fetch(provider, 3);
    EXPECT_GE(nearWait, 3s);
    EXPECT_LE(nearWait, 3100ms);
    // Segment 0 [0, 4) holds the cue at its own time.
    const auto [first, firstWait] = fetch(provider, 0);
    // The cue runs past the end of the segment at 4 s, but its end time is written in full and not
    // cut to the segment.
    EXPECT_EQ(first, "WEBVTT\nX-TIMESTAMP-MAP=MPEGTS:0,LOCAL:00:00:00.000\n\n00:00:01.000 --> 00:00:10.000\nearly\n\n");
}

TEST_F(SubtitleSegmentTest, TheWholeProgramWaitsForTheReaderThenServesWhatItHas) {
    add(3661.25, 3662.5, "late");
    VideoSegmentProvider provider(subtitles(true));
    // Index 99 lies beyond the 30 planned segments and is still answered, since in this mode the
    // document does not depend on the index. It also carries no timestamp map header.
    const auto [document, waited] = fetch(provider, 99);
    EXPECT_GE(waited, 30s);
    EXPECT_LE(waited, 30100ms);
    EXPECT_EQ(document, "WEBVTT\n\n01:01:01.250 --> 01:01:02.500\nlate\n\n");
    // The log rounds to one decimal. 3661.25 is exactly halfway and is printed as 3661.2, while
    // the document keeps its milliseconds: 3661.25 s is 1 h, 1 min and 1.25 s, written as
    // 01:01:01.250.
    EXPECT_TRUE(
        logs.contains("[HLSVideoEngine] whole-program subtitle .vtt ord=0 cues=1 finished=false shift=0.00 "
                      "first=3661.2 last=3662.5"));
    {
        std::lock_guard guard(store_->lock);
        store_->finished = true;
    }
    // With the reader finished, no further cues can come, so the document is served without the 30
    // s wait.
    EXPECT_EQ(fetch(provider, 0).second, 0s);
    EXPECT_FALSE(provider.subtitleSegment(1, 0));
}

TEST_F(SubtitleSegmentTest, ASSEventsAreReducedToTheirTextOnlyWhenAsked) {
    // The text begins after the eighth comma. The braces and their override tag are removed, and
    // \N becomes a line break, which leaves "one" and "two" on separate lines.
    add(1, 2, "Dialogue: 3,0,Default,,0,0,0,,{\\i1}one\\Ntwo");
    // Nothing is left of this event once its tag is removed, so the cue from 2 to 3 s is missing
    // from the expected document instead of appearing empty.
    add(2, 3, "Dialogue: 4,0,Default,,0,0,0,,{\\an8}");
    // This text has a comma but is not an event, so stripping must leave it whole.
    add(3, 4, "plain, with a comma");
    {
        std::lock_guard guard(store_->lock);
        store_->finished = true;
    }
    VideoSegmentProvider stripping(subtitles(true, true));
    EXPECT_EQ(
        fetch(stripping, 0).first,
        "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\none\ntwo\n\n00:00:03.000 --> 00:00:04.000\nplain, with a comma\n\n");
    VideoSegmentProvider passing(subtitles(true, false));
    EXPECT_NE(fetch(passing, 0).first.find("Dialogue: 3,0,Default"), std::string::npos);
}

// On a real source: the provider in front of a running producer, whose restart handler starts a new
// run at the requested segment as the session does.
TEST(VideoSegmentProviderPipeline, ARequestFarAheadRepositionsTheProducerAndIsServedFromTheNewRun) {
    ScratchDirectory scratch("provider-pipeline");
    EngineLogCapture logs;
    auto source = varnu::testing::openPipelineSource(varnu::testing::h264WithAudio("aac", 80));
    // With at least 16 segments the target below is 14 or higher, far enough ahead of the first
    // segments to force a restart.
    ASSERT_GE(source.plan.size(), 16u);
    auto cache = std::make_shared<SegmentCache>(3, 3, 0, scratch.path() / "segments");
    std::mutex producerLock;
    auto inputs = varnu::testing::producerInputs(source, cache, 0);
    inputs.bufferAheadSegments = 2;  // the first run parks two segments ahead of its consumer
    std::shared_ptr<HLSSegmentProducer> producer = HLSSegmentProducer::make(inputs);
    producer->start();

    VideoSegmentProvider::Configuration config;
    config.cache = cache;
    config.segments = source.plan;
    // The old run must be stopped and waited for before the next one is built, or two producers
    // could write into the same cache. The lock is held throughout, so activeProducerBase cannot
    // see a run that is being replaced.
    config.restartHandler = [&](std::int64_t n) {
        std::lock_guard guard(producerLock);
        producer->requestStop();
        producer->waitUntilFinished(10);
        auto next = varnu::testing::producerInputs(source, cache, n);
        next.bufferAheadSegments = 2;
        producer = HLSSegmentProducer::make(next);
        producer->start();
    };
    // A finished producer reports no base, because it will not bring any further segments.
    config.activeProducerBase = [&]() -> std::optional<std::int64_t> {
        std::lock_guard guard(producerLock);
        return producer->didFinish() ? std::nullopt : std::optional<std::int64_t>(producer->baseIndex());
    };
    VideoSegmentProvider provider(config);
    ASSERT_TRUE(provider.initSegmentData());
    ASSERT_TRUE(provider.segmentData(0, nullptr));
    ASSERT_TRUE(provider.segmentData(1, nullptr));

    // More than 8 past both the newest resident segment and the running producer's start.
    const auto far = static_cast<std::int64_t>(source.plan.size()) - 2;
    const auto data = provider.segmentData(far, nullptr);
    ASSERT_TRUE(data);
    // The count must be exactly one: a second line would mean that the request had to restart the
    // producer again before it was served.
    EXPECT_EQ(logs.count("[HLSVideoEngine] seg" + std::to_string(far) + ": out-of-range fetch (cache.range="), 1);
    auto file = cache->fileURL(far);
    ASSERT_TRUE(file);
    // A media segment cannot be read without its initialisation data, so the two are joined into
    // one file before probing.
    const auto media = varnu::testing::probeJoined(provider.initSegmentData()->copy(), {*file}, scratch / "far.mp4");
    const auto* video = media.firstOfType("video");
    ASSERT_TRUE(video && !video->frames.empty());
    EXPECT_TRUE(video->frames.front().keyframe);
    // The new run has to keep the time of the source. A run that started again from zero would
    // fail here, although its first frame would still be a keyframe.
    EXPECT_NEAR(video->frames.front().pts, source.plan[static_cast<std::size_t>(far)].startSeconds, 0.05);
    {
        // By now the handler has replaced the producer, so this stops the second run. It must end
        // before the cache is closed, as it may still be writing segments into it.
        std::lock_guard guard(producerLock);
        producer->requestStop();
        producer->waitUntilFinished(10);
    }
    cache->close();
}

}  // namespace
}  // namespace halvex
