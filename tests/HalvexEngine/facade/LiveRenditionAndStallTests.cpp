// Live HLS through the whole engine against a loopback origin that releases one segment per second
// of the injected clock: the engine makes the live ingest reader itself (so the reader's pauses,
// retries and cadence run on that clock), the upstream master's WebVTT rendition becomes a
// subtitle track whose cues arrive in order, once each, across the poll's playlist reloads, and the
// stall ladder of a live item whose origin stops delivering and comes back.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "HalvexEngine/HalvexEngine.h"
#include "HalvexEngine/ingest/HLSLiveIngestReader.h"
#include "HalvexEngine/ingest/LiveIngestSourceInfo.h"
#include "Platform/AVFoundation/HeadlessMediaSinks.h"
#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/TaskHandle.h"
#include "tests/HalvexEngine/facade/HalvexEngineTestAccess.h"
#include "tests/support/core/Eventually.h"
#include "tests/support/engine/HeadlessEngine.h"
#include "tests/support/hls/LiveHLSFixtures.h"
#include "tests/support/hls/LiveHLSOrigin.h"

namespace halvex {
namespace live_rendition_and_stall_tests {
namespace {

using namespace std::chrono_literals;
using varnu::testing::eventually;
using varnu::testing::LiveHLSOrigin;
using K = PlaybackState::Kind;

// One WebVTT segment a second, lined up with the video's: segment k holds the cue "line k" from
// 0.2 s to 0.8 s into it (cue times on the segment's own running clock, as packagers write them).
std::vector<varnu::testing::LiveHLSSegment> webVTTSegments(std::size_t count) {
    std::vector<varnu::testing::LiveHLSSegment> segments;
    for (std::size_t k = 0; k < count; ++k) {
        char cue[160];
        std::snprintf(cue, sizeof cue,
                      "WEBVTT\nX-TIMESTAMP-MAP=MPEGTS:900000,LOCAL:00:00:00.000\n\n00:00:%02zu.200 --> "
                      "00:00:%02zu.800\nline %zu\n",
                      k % 60, k % 60, k);
        segments.push_back({cue, 1.0});
    }
    return segments;
}

class LiveRenditionAndStallTest : public varnu::testing::HeadlessEngineTest {
protected:
    // A starved player holds the clock 20 ms: the origin releases its segments on that clock, and the
    // session's live start (its holdback, its grace for a short window) waits on it too.
    LiveRenditionAndStallTest() : HeadlessEngineTest(Options().withStarvedPace(20ms).withPlayLimit(180s)) {}

    std::string logTail(std::size_t count = 80) { return HeadlessEngineTest::logTail(count); }

    // The engine's own live path for a playlist URL: not handed to the system player, so the raw
    // live read finds a playlist and the engine makes the live ingest reader for it.
    void loadAndPlay(const std::string& url) {
        LoadOptions options;
        options.isLive = true;
        options.nativeRemoteHLS = false;
        options.dvrWindowSeconds = 30.0;
        options.liveJoinProfile = LiveJoinProfile::fastZap;
        auto load = platform::spawn(platform::mainExecutor(),
                                    engine->load(MediaSource::url(*platform::URL::parse(url)), std::nullopt, options));
        ASSERT_TRUE(playUntil([&] { return load.isFinished(); })) << logTail();
        load.result();
        ASSERT_TRUE(playUntil([&] {
            return engine->state.get().kind() == K::playing && engine->currentTime() > 2 && engine->liveEdgeTime() > 0;
        })) << logTail();
    }

    std::unique_ptr<LiveHLSOrigin> liveOrigin(bool withSubtitles) {
        LiveHLSOrigin::Options options;
        options.windowSize = 6;
        options.initiallyReleased = 4;
        options.targetDuration = 1;
        options.clock = &env.clock;
        options.releaseInterval = 1000ms;
        options.programDateTime = true;
        std::vector<LiveHLSOrigin::Rendition> renditions{
            LiveHLSOrigin::Rendition("main", varnu::testing::liveMuxedSegments())};
        if (withSubtitles) {
            renditions.emplace_back("subs", webVTTSegments(varnu::testing::liveMuxedSegments().size()), "vtt");
        }
        auto origin = std::make_unique<LiveHLSOrigin>(std::move(renditions), options);
        std::string master = "#EXTM3U\n";
        if (withSubtitles) {
            master +=
                "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"subs\",NAME=\"English\",LANGUAGE=\"en\",DEFAULT=YES,"
                "URI=\"subs/index.m3u8\"\n";
        }
        master += std::string("#EXT-X-STREAM-INF:BANDWIDTH=300000,CODECS=\"avc1.42c00d,mp4a.40.2\"") +
                  (withSubtitles ? ",SUBTITLES=\"subs\"" : "") + "\nmain/index.m3u8\n";
        origin->setMaster(master);
        return origin;
    }
};

// The number k of a cue "line k"; -1 for anything else.
long cueNumber(const SubtitleCue& cue) {
    const auto* text = cue.body.asText();
    if (!text || text->rfind("line ", 0) != 0) return -1;
    return std::stol(text->substr(5));
}

TEST_F(LiveRenditionAndStallTest, ALiveWebVTTRenditionShowsItsCuesInOrderOnceEachAcrossPlaylistReloads) {
    auto origin = liveOrigin(true);
    ASSERT_NO_FATAL_FAILURE(loadAndPlay(origin->url("/master.m3u8")));
    EXPECT_TRUE(logged("[HLSIngest] subtitle renditions in group \"subs\": 1 (en)")) << logTail();
    EXPECT_TRUE(logged("[HalvexEngine] surfaced 1 live subtitle rendition(s) from id 300000")) << logTail();
    const auto tracks = engine->subtitleTracks.get();
    const auto track = std::find_if(tracks.begin(), tracks.end(), [](const TrackInfo& t) {
        return t.id == HalvexEngine::liveSubtitleRenditionTrackIDBase;
    });
    ASSERT_NE(track, tracks.end()) << logTail();
    EXPECT_EQ(track->name, "English");
    EXPECT_EQ(track->codec, "webvtt");
    EXPECT_EQ(track->language, std::optional<std::string>("en"));

    // Every published cue list, as the host sees it.
    std::map<long, double> firstStart;  // cue number -> its start when first published
    bool startMoved = false;
    bool outOfOrder = false;
    auto subscription = engine->subtitleCues.publisher().sink([&](const std::vector<SubtitleCue>& cues) {
        long previous = -1;
        for (const auto& cue : cues) {
            const long k = cueNumber(cue);
            if (k <= previous) outOfOrder = true;
            previous = k;
            const auto [at, fresh] = firstStart.emplace(k, cue.startTime);
            if (!fresh && std::abs(at->second - cue.startTime) > 1e-6) startMoved = true;
        }
    });
    engine->selectSubtitleTrack(HalvexEngine::liveSubtitleRenditionTrackIDBase);
    EXPECT_TRUE(logged("[LiveSubs] selected rendition en -> index.m3u8"));
    EXPECT_EQ(engine->activeSubtitleTrackIndex.get(), HalvexEngine::liveSubtitleRenditionTrackIDBase);
    // Twelve seconds of the origin: the rendition's playlist is read a dozen times and its window
    // slides past every segment it listed at the start.
    const std::int64_t releasedAtSelection = origin->released();
    ASSERT_TRUE(playUntil([&] { return engine->subtitleCues.get().size() >= 12; })) << logTail();
    EXPECT_GE(origin->released(), releasedAtSelection + 6);
    ASSERT_TRUE(playFor(2)) << logTail();

    const auto cues = engine->subtitleCues.get();
    ASSERT_GE(cues.size(), 12u) << logTail();
    EXPECT_FALSE(outOfOrder) << logTail();
    EXPECT_FALSE(startMoved);
    // None twice, none lost: consecutive numbers, one second apart on the playback axis, each
    // 0.6 s long, 0.2 s into its segment.
    for (std::size_t i = 0; i < cues.size(); ++i) {
        EXPECT_NEAR(cues[i].endTime - cues[i].startTime, 0.6, 1e-3);
        if (i == 0) continue;
        EXPECT_EQ(cueNumber(cues[i]), cueNumber(cues[i - 1]) + 1) << i;
        EXPECT_NEAR(cues[i].startTime - cues[i - 1].startTime, 1.0, 1e-3) << i;
    }
    // Each WebVTT segment crossed the network once.
    for (long k = cueNumber(cues.front()); k <= cueNumber(cues.back()); ++k) {
        EXPECT_EQ(origin->requestsFor("/subs/seg" + std::to_string(k) + ".vtt"), 1u) << k;
    }
    // The newest cue is about where the picture is: the placement follows the join's wall clock.
    EXPECT_NEAR(cues.back().startTime, engine->currentTime(), 6.0) << logTail();
    EXPECT_TRUE(logged("[LiveSubs] anchored at wall "));
    EXPECT_FALSE(logged("[LiveSubs] rendition poll failed"));
}

TEST_F(LiveRenditionAndStallTest, TheIngestReaderTheEngineMakesMeasuresCadenceOnTheInjectedClock) {
    auto origin = liveOrigin(false);
    // The reader fetches in real time: a clock moved on while a fetch is on its way would put that
    // real time into the arrivals it measures. From its first arrival on, the clock moves only while
    // the reader waits out a pause on it.
    auto gated = std::make_shared<bool>(true);
    whileTicking = [this, gated] {
        if (!*gated || !engine) return;
        const auto* ingest = dynamic_cast<const HLSLiveIngestReader*>(
            HalvexEngineTestAccess(*engine).customReader().get());
        if (!ingest || !ingest->observedLiveCadenceSeconds()) return;
        const bool paused = eventually(
            [&] {
                const auto deadline = ingest->pauseDeadline();
                return deadline && *deadline > env.clock.continuous();
            },
            20s);
        if (!paused) {
            *gated = false;
            ADD_FAILURE() << "the reader never paused on the clock at " << env.clock.continuous().count() << " ns";
        }
    };
    ASSERT_NO_FATAL_FAILURE(loadAndPlay(origin->url("/master.m3u8")));
    EXPECT_TRUE(logged("[HalvexEngine] HV#363")) << logTail();
    ASSERT_TRUE(playFor(6)) << logTail();
    ASSERT_TRUE(*gated);
    *gated = false;  // the rest moves the clock itself
    // The origin releases a segment per injected second: on that clock the reader's arrivals are one
    // to two seconds apart (its refreshes are not in step with the releases), however the machine's
    // load draws out its fetches.
    const auto* reader = dynamic_cast<const LiveIngestSourceInfo*>(
        HalvexEngineTestAccess(*engine).customReader().get());
    ASSERT_TRUE(reader);
    const auto cadence = reader->closedLiveCadenceSeconds();
    ASSERT_TRUE(cadence) << logTail();
    EXPECT_GE(*cadence, 0.9);
    EXPECT_LE(*cadence, 2.1);
    // A silence of the origin counts in the injected clock's time at once, with no real time passing.
    // A segment already on its way when the origin froze may still land while the clock moves on (the
    // clock stops at each timer it fires on the way), and the silence then counts from that arrival:
    // the clock is moved on again, a few times at most, since nothing new is listed after the freeze.
    origin->freeze(true);
    std::optional<double> observed;
    for (int advance = 0; advance < 4 && !(observed && *observed >= 18.0); ++advance) {
        env.clock.advance(20s);
        observed = reader->observedLiveCadenceSeconds();
        ASSERT_TRUE(observed);
    }
    EXPECT_GE(*observed, 18.0);
}

// The origin stops answering segment requests for 30 s of its clock while its playlist grows on,
// then answers them all: an outage the session rides out (past 35 s without a cut its producer's
// watchdog gives the source read up and hands the session back to the host). The player runs dry;
// which recovery takes it from there depends on whether it held any runway when the source counted
// as late:
// - none: the stall ladder (stall, then with no fetch for 6 s a nudge seek at the frozen place);
// - some: the producer closes the window (ENDLIST), the player plays the window to its end, the
//   session is held live, and once the source cuts again the item is swapped at the place it held,
//   placed in its own playlist.
// Either way the same session plays on once the origin is back, with no error and no end.
TEST_F(LiveRenditionAndStallTest, ALiveOriginThatStopsDeliveringSegmentsAndComesBackIsPlayedThroughTheStall) {
    auto origin = liveOrigin(false);
    ASSERT_NO_FATAL_FAILURE(loadAndPlay(origin->mediaPlaylistURL("main")));
    int resets = 0;
    auto subscription = engine->liveSourceReset.publisher().sink([&](std::monostate) { ++resets; });
    ASSERT_TRUE(playFor(4)) << logTail();
    const long mark = lineCount();
    origin->holdSegments(true);
    // The outage counts on the injected clock, but a held segment request waits in real time: the
    // ingest reader gives a segment up after three 10 s silences of its connection, and a read that
    // gives up ends the live session (the host's to retune). So the 30 s pass in a few seconds of
    // real time however loaded the machine is: coarse steps, and a starved player holds the clock
    // only briefly (10 ms steps took at least 20 s, and past 30 s on two busy cores).
    step = 100ms;
    starvedPace = 5ms;
    const auto holdStart = std::chrono::steady_clock::now();
    ASSERT_TRUE(playFor(30)) << linesFrom(mark);
    const auto heldFor = std::chrono::steady_clock::now() - holdStart;
    const double frozenAt = engine->currentTime();
    origin->holdSegments(false);
    step = harnessOptions.step;
    starvedPace = harnessOptions.starvedPace;
    const std::string holdNote = "the origin held its segments for " +
                                 std::to_string(
                                     std::chrono::duration_cast<std::chrono::milliseconds>(heldFor).count()) +
                                 " ms of real time\n";
    ASSERT_TRUE(playUntil([&] {
        return engine->state.get().kind() == K::playing && engine->currentTime() > frozenAt + 3;
    })) << holdNote
        << linesFrom(mark);
    EXPECT_FALSE(engine->errorInfo.get()) << linesFrom(mark);

    const long nudge =
        lineIndex("[HalvexEngine] #65 re-engaging stalled AVPlayer (stall + 6s without fetches): nudge seek to ", mark);
    const long closed = lineIndex("[VideoSegmentProvider] #446 the source stopped delivering with the consumer at ",
                                  mark);
    ASSERT_TRUE(nudge >= 0 || closed >= 0) << linesFrom(mark);
    if (closed < 0 || (nudge >= 0 && nudge < closed)) {
        const long stalled = lineIndex("playbackStalled", mark);
        ASSERT_GE(stalled, 0) << linesFrom(mark);
        EXPECT_GT(nudge, stalled) << linesFrom(mark);
    } else {
        // The player plays the closed window to its end (no stall: the list ended), and the session
        // is held live from there.
        const long ranOut = lineIndex("didPlayToEndTime", closed);
        const long held = lineIndex(
            "[HalvexEngine] #446 the window ran out with the source still down; holding the session live", closed);
        ASSERT_GE(ranOut, 0) << linesFrom(mark);
        EXPECT_GT(held, ranOut) << linesFrom(mark);
        const long back = lineIndex(
            "[HalvexEngine] #446 the window ran out and the source is delivering again; swapping the item", held);
        const long reload = lineIndex("[HalvexEngine] #65 nudge did not revive the consumer; reloading item at ", back);
        const long placed = std::max(lineIndex("[HalvexEngine] #454 placing the fresh item at ", reload),
                                     lineIndex("[HalvexEngine] #454 the place it held is not in a segment", reload));
        EXPECT_GT(held, closed) << linesFrom(mark);
        EXPECT_GT(back, held) << linesFrom(mark);
        EXPECT_GT(reload, back) << linesFrom(mark);
        EXPECT_GT(placed, reload) << linesFrom(mark);
        EXPECT_EQ(resets, 0);
    }
    // The same ingest read carried the session through: it never gave up.
    const auto* reader = dynamic_cast<const HLSLiveIngestReader*>(HalvexEngineTestAccess(*engine).customReader().get());
    ASSERT_TRUE(reader);
    EXPECT_FALSE(reader->terminalError()) << linesFrom(mark);
}

}  // namespace
}  // namespace live_rendition_and_stall_tests
}  // namespace halvex
