// Live playback through the whole engine against a live HLS origin on loopback, on the headless
// system player and an injected clock (the origin releases one segment per second of that clock):
// the jump to the live edge, the resume clamp, a source outage that ends and one that is waited out,
// the stall ladder, and the HLS routes that are not live (the relay of a remote VOD playlist and the
// seekable ingest of a finite HEVC-in-MPEG-TS playlist).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iomanip>
#include <optional>
#include <set>
#include <sstream>
#include <string>

#include "HalvexEngine/HalvexEngine.h"
#include "HalvexEngine/ingest/HLSLiveIngestReader.h"
#include "HalvexEngine/io/EngineTLS.h"
#include "HalvexEngine/log/EngineLog.h"
#include "Platform/AVFoundation/AVAsset.h"
#include "Platform/AVFoundation/AVPlayer.h"
#include "Platform/AVFoundation/AVPlayerItem.h"
#include "Platform/AVFoundation/HeadlessMediaSinks.h"
#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/TaskHandle.h"
#include "tests/support/core/Eventually.h"
#include "tests/support/engine/HeadlessEngine.h"
#include "tests/support/hls/LiveHLSFixtures.h"
#include "tests/support/hls/LiveHLSOrigin.h"
#include "tests/support/http/LoopbackHTTPServer.h"
#include "tests/support/http/TestCertificate.h"
#include "tests/support/media/FFmpegArguments.h"
#include "tests/support/media/MediaFixtures.h"

namespace halvex {
namespace live_playback_tests {
namespace {

using namespace std::chrono_literals;
using varnu::testing::eventually;
using varnu::testing::LiveHLSOrigin;
using K = PlaybackState::Kind;

class LivePlaybackTest : public varnu::testing::HeadlessEngineTest {
protected:
    // A starved player holds the clock 20 ms: the origin releases its segments on that clock, and the
    // session's live start (its holdback, its grace for a short window) waits on it too.
    LivePlaybackTest() : HeadlessEngineTest(Options().withStarvedPace(20ms).withPlayLimit(180s)) {}

    std::string logTail(std::size_t count = 60) { return HeadlessEngineTest::logTail(count); }

    // Loads the live playlist at `url` as the engine's live path does (the live ingest reader as an
    // MPEG-TS source), with the reader's pauses on the injected clock, and plays until the picture
    // moves.
    void loadAndPlay(const std::string& url, LoadOptions options) {
        auto reader = HLSLiveIngestReader::make(*platform::URL::parse(url), {}, HLSLiveIngestReader::Role::mainVideo,
                                                std::nullopt, &env.clock);
        auto load = platform::spawn(platform::mainExecutor(),
                                    engine->load(MediaSource::custom(reader, std::string("mpegts")), std::nullopt,
                                                 options));
        ASSERT_TRUE(playUntil([&] { return load.isFinished(); })) << logTail();
        load.result();
        ASSERT_TRUE(playUntil([&] {
            return engine->state.get().kind() == K::playing && engine->currentTime() > 2 && engine->liveEdgeTime() > 0;
        })) << logTail();
    }

    // Loads `path` of `server` on the remote player (the ingest as its fallback or not) and plays
    // until the load has finished and `alsoUntil` (when given) holds.
    void loadOnTheRemotePlayer(const varnu::testing::LoopbackHTTPServer& server, const std::string& path,
                               std::optional<double> start, bool ingestFallback,
                               const std::function<bool()>& alsoUntil = {}) {
        LoadOptions options;
        options.nativeRemoteHLS = true;
        options.nativeRemoteHLSIngestFallback = ingestFallback;
        auto task = platform::spawn(platform::mainExecutor(),
                                    engine->load(MediaSource::url(*platform::URL::parse(server.url(path))), start,
                                                 options));
        ASSERT_TRUE(playUntil([&] { return task.isFinished() && (!alsoUntil || alsoUntil()); })) << logTail();
        task.result();
    }

    // A seek to `target`: the picture lands before `landsBefore` and plays on past `playsPast`.
    void expectSeekTo(double target, double landsBefore, double playsPast) {
        auto seek = platform::spawn(platform::mainExecutor(), engine->seek(target));
        ASSERT_TRUE(playUntil([&] { return seek.isFinished() && !engine->isSeeking.get(); })) << logTail();
        EXPECT_LT(engine->currentTime(), landsBefore) << logTail();
        ASSERT_TRUE(playUntil([&] { return engine->currentTime() > playsPast || engine->errorInfo.get(); }))
            << logTail();
        EXPECT_FALSE(engine->errorInfo.get()) << logTail();
    }
    void stopUntilIdle() {
        engine->stop();
        playUntil([&] { return engine->state.get().kind() == K::idle; });
    }

    // A live origin on the injected clock: 1 s segments, one more each second.
    std::unique_ptr<LiveHLSOrigin> liveOrigin(std::size_t windowSize = 10) {
        LiveHLSOrigin::Options options;
        options.windowSize = windowSize;
        options.initiallyReleased = 4;
        options.targetDuration = 1;
        options.clock = &env.clock;
        options.releaseInterval = 1000ms;
        return std::make_unique<LiveHLSOrigin>(std::vector<LiveHLSOrigin::Rendition>{LiveHLSOrigin::Rendition(
                                                   "main", varnu::testing::liveMuxedSegments())},
                                               options);
    }
    static LoadOptions liveOptions(std::optional<double> window) {
        LoadOptions options;
        options.isLive = true;
        options.dvrWindowSeconds = window;
        // Short segments: the player's holdback (three target durations) stays small, so the window
        // has room behind its edge long before the origin's 30 s of content wraps around.
        options.liveJoinProfile = LiveJoinProfile::fastZap;
        return options;
    }
};

TEST_F(LivePlaybackTest, TheJumpToTheLiveEdgeLandsWithinTheEdgeTolerance) {
    auto origin = liveOrigin();
    loadAndPlay(origin->mediaPlaylistURL("main"), liveOptions(60.0));
    // The player keeps three target durations back from the newest segment: play until the window
    // has room behind its edge.
    ASSERT_TRUE(playUntil([&] {
        const auto range = engine->seekableLiveRange();
        return range && range->upperBound - range->lowerBound > 10;
    })) << logTail();
    EXPECT_TRUE(engine->isAtLiveEdge()) << logTail();
    // Back into the window, then to the edge again.
    const double back = engine->liveEdgeTime() - 8;
    auto seekBack = platform::spawn(platform::mainExecutor(), engine->seek(back));
    ASSERT_TRUE(playUntil([&] { return seekBack.isFinished() && !engine->isSeeking.get(); })) << logTail();
    playFor(1);
    EXPECT_FALSE(engine->isAtLiveEdge()) << logTail();
    EXPECT_GT(engine->behindLiveSeconds(), 5);

    auto jump = platform::spawn(platform::mainExecutor(), engine->seekToLiveEdge());
    ASSERT_TRUE(playUntil([&] { return jump.isFinished() && !engine->isSeeking.get(); })) << logTail();
    // Where the jump landed, read when it lands: afterwards the origin's edge moves on with the
    // clock, which the test moves on also while a busy machine's decoder leaves the player unfed,
    // so a later reading adds that stall to the landing.
    const double landedBehind = engine->behindLiveSeconds();
    const auto window = engine->liveWindowSnapshot();
    ASSERT_TRUE(window);
    const double tolerance = window->targetDurationSeconds.value_or(window->lastEdgeStepSeconds) + 2;
    EXPECT_LE(landedBehind, tolerance) << logTail();
    playFor(2);
    EXPECT_TRUE(engine->isAtLiveEdge()) << logTail();
    EXPECT_EQ(engine->state.get().kind(), K::playing);
}

TEST_F(LivePlaybackTest, AResumeOlderThanTheWindowIsClampedBackIntoIt) {
    auto origin = liveOrigin();
    loadAndPlay(origin->mediaPlaylistURL("main"), liveOptions(8.0));
    ASSERT_TRUE(playUntil([&] { return engine->seekableLiveRange() && engine->seekableLiveRange()->upperBound > 5; }))
        << logTail();
    std::vector<LiveResumeClamp> clamps;
    auto subscription = engine->liveResumeClamped.publisher().sink(
        [&](const LiveResumeClamp& c) { clamps.push_back(c); });
    engine->pause();
    const double pausedAt = engine->currentTime();
    // The window moves on while the picture holds, until the held place has left it.
    ASSERT_TRUE(playUntil([&] {
        const auto range = engine->seekableLiveRange();
        return range && range->lowerBound > pausedAt + 2;
    })) << logTail();
    engine->play();
    ASSERT_TRUE(playUntil([&] { return !clamps.empty() && !engine->isSeeking.get(); })) << logTail();
    EXPECT_GT(clamps[0].skippedSeconds, 0);
    EXPECT_TRUE(logged("[HalvexEngine] live resume clamp: behind="));
    playFor(2);
    EXPECT_GE(engine->currentTime(), engine->seekableLiveRange()->lowerBound) << logTail();
    EXPECT_EQ(engine->state.get().kind(), K::playing);
}

TEST_F(LivePlaybackTest, AnOutageThatOutlastsTheSourceReadHoldsTheLastFrameForTheHost) {
    auto origin = liveOrigin();
    loadAndPlay(origin->mediaPlaylistURL("main"), liveOptions(30.0));
    int resets = 0;
    auto subscription = engine->liveSourceReset.publisher().sink([&](std::monostate) { ++resets; });
    playFor(2);
    origin->freeze(true);
    // A starved player does not hold the clock for long: the read's reloads of the unchanging list
    // and the player's window run on the injected clock, so their waits pass in a few seconds of
    // real time.
    starvedPace = 5ms;
    // The source read gives up (the host hears liveSourceReset) and the window the player holds runs
    // out, in either order: the end is an outage held on the last frame, never the end of the stream.
    // Window first: the session is held live and watched until the read is given up. Read first: the
    // window's end finds it given up.
    ASSERT_TRUE(playUntil([&] {
        const bool readFirst = logged(
            "[HalvexEngine] #446 the window ran out and the source read is already given up; holding the last "
            "frame, and the session is the host's to retune");
        const bool windowFirst =
            logged("[HalvexEngine] #446 the window ran out with the source still down; holding the session live") &&
            logged("[HalvexEngine] #446 the outage wait ends here: the source read was given up");
        return readFirst || windowFirst;
    })) << logTail();
    EXPECT_GE(resets, 1);
    EXPECT_TRUE(logged("[HalvexEngine] onLiveSourceReset"));
    playFor(2);
    EXPECT_NE(engine->state.get().kind(), K::ended);
    EXPECT_FALSE(engine->errorInfo.get());
    EXPECT_TRUE(engine->hasFirstFrameReadyForDisplay.get());
}

// A looping origin: twelve seconds of content that start over after a discontinuity, so the
// source's clock goes back at every wrap, the producer rebases its timeline and the presentation
// axis gains a seam there. The seconds just before the wrap are shown on the timeline, and the
// seam after it would also explain them, but only with pictures that do not exist yet: a seek to
// them must land on the picture the timeline showed there, not run to the live edge.
TEST_F(LivePlaybackTest, ASeekToTheSecondsBeforeTheWrapOfALoopingOriginLandsOnTheirPicture) {
    const auto& all = varnu::testing::liveMuxedSegments();
    LiveHLSOrigin::Options originOptions;
    originOptions.windowSize = 18;
    originOptions.initiallyReleased = 4;
    originOptions.targetDuration = 1;
    originOptions.clock = &env.clock;
    originOptions.releaseInterval = 1000ms;
    LiveHLSOrigin origin({LiveHLSOrigin::Rendition("main", {all.begin(), all.begin() + 12})}, originOptions);
    loadAndPlay(origin.mediaPlaylistURL("main"), liveOptions(30.0));
    auto itemTime = [&] { return platform::CMTimeGetSeconds(engine->currentAVPlayer.get()->currentTime()); };
    PresentationAxisMap axis;
    ASSERT_TRUE(playUntil([&] {
        axis = engine->presentationAxisMap();
        return axis.seams().size() >= 2;
    })) << logTail();
    ASSERT_TRUE(logged("[HLSSegmentProducer] video timeline rebase (live)")) << logTail();
    const auto before = axis.seams()[axis.seams().size() - 2];
    const auto wrap = axis.seams().back();
    ASSERT_LT(wrap.shiftSeconds, before.shiftSeconds - 5);  // the source clock went back
    ASSERT_TRUE(playUntil([&] { return itemTime() > wrap.itemSeconds + 1; })) << logTail();

    // Half a second before the wrap as the timeline showed it then, or less where the window's
    // end is lower (the edge does not move back with the source clock).
    const auto range = engine->seekableLiveRange();
    ASSERT_TRUE(range);
    const double target = std::min(wrap.itemSeconds - 0.5 + before.shiftSeconds, range->upperBound - 0.25);
    ASSERT_LT(target - before.shiftSeconds, wrap.itemSeconds);
    ASSERT_GE(target, range->lowerBound);
    auto seek = platform::spawn(platform::mainExecutor(), engine->seek(target));
    ASSERT_TRUE(playUntil([&] { return seek.isFinished() && !engine->isSeeking.get(); })) << logTail();
    const double landed = itemTime();
    EXPECT_LT(landed, wrap.itemSeconds) << logTail();
    EXPECT_NEAR(landed, target - before.shiftSeconds, 0.75) << logTail();
    EXPECT_NEAR(engine->currentTime(), target, 0.5);
    EXPECT_EQ(engine->state.get().kind(), K::playing);

    // Past the wrap again, a step back on the timeline as it reads now stays after the wrap.
    ASSERT_TRUE(playUntil([&] { return itemTime() > wrap.itemSeconds + 1.5; })) << logTail();
    const double shownAt = itemTime();
    auto back = platform::spawn(platform::mainExecutor(), engine->seek(engine->currentTime() - 1));
    ASSERT_TRUE(playUntil([&] { return back.isFinished() && !engine->isSeeking.get(); })) << logTail();
    EXPECT_GE(itemTime(), wrap.itemSeconds) << logTail();
    EXPECT_NEAR(itemTime(), shownAt - 1, 0.75) << logTail();
}

std::string readWholeFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// 4 s of 160x120 H.264 and AAC in one-second MPEG-TS segments, listed whole ("relay-vod.m3u8").
std::filesystem::path h264VODPlaylist() {
    return varnu::testing::MediaFixtures::make(
        "relay-vod.m3u8", {"-f",   "lavfi",     "-i",        "testsrc=size=160x120:rate=25:duration=4",
                           "-f",   "lavfi",     "-i",        "sine=frequency=440:duration=4",
                           "-c:v", "libx264",   "-g",        "25",
                           "-c:a", "aac",       "-shortest", "-f",
                           "hls",  "-hls_time", "1",         "-hls_playlist_type",
                           "vod"});
}

// What an origin answers before its files: an answer of its own, or nothing (the file is served).
using OriginRule =
    std::function<std::optional<varnu::testing::LoopbackResponse>(const varnu::testing::LoopbackRequest&)>;

// Serves the files of `directory` under "/" (ranges honoured; 404 for anything else), after `rule`.
void serveFiles(varnu::testing::LoopbackHTTPServer& server, const std::filesystem::path& directory,
                OriginRule rule = {}) {
    server.setFallback([directory, rule](const varnu::testing::LoopbackRequest& request) {
        if (rule) {
            if (auto answer = rule(request)) return std::move(*answer);
        }
        const auto file = directory / request.path.substr(1);
        if (request.path.find("..") != std::string::npos || !std::filesystem::is_regular_file(file)) {
            return varnu::testing::LoopbackResponse::text(404, "not found");
        }
        return varnu::testing::LoopbackResponse::ranged(request, readWholeFile(file));
    });
}

TEST_F(LivePlaybackTest, AFiniteH264PlaylistIsNotTakenByTheIngestAndPlaysThroughTheOriginRelay) {
    // A remote VOD presentation on an HTTPS origin the system does not trust but the app does.
    const auto playlist = h264VODPlaylist();
    varnu::testing::LoopbackHTTPServer origin(varnu::testing::TestCertificate::selfSigned());
    serveFiles(origin, playlist.parent_path());
    EngineTLS::setServerTrustEvaluator([](const platform::URLProtectionSpace& space) {
        return space.serverTrust && !space.serverTrust->certificateChain.empty();
    });
    struct TrustReset {
        ~TrustReset() { EngineTLS::setServerTrustEvaluator(nullptr); }
    } trustReset;
    const std::string url = "https://127.0.0.1:" + std::to_string(origin.port()) + "/relay-vod.m3u8";
    auto task = platform::spawn(platform::mainExecutor(), engine->load(MediaSource::url(*platform::URL::parse(url))));
    ASSERT_TRUE(playUntil([&] { return task.isFinished(); })) << logTail();
    task.result();
    // H.264 in MPEG-TS is not the ingest's: the playlist goes to the system player, through the relay.
    EXPECT_FALSE(logged("HV#268"));
    EXPECT_TRUE(logged("[HalvexEngine] HV#154"));
    EXPECT_TRUE(engine->loadedOptions().nativeRemoteHLS);
    ASSERT_TRUE(playUntil([&] { return engine->state.get().kind() == K::ended || engine->errorInfo.get(); }))
        << logTail();
    EXPECT_FALSE(engine->errorInfo.get()) << logTail();
    EXPECT_EQ(engine->playbackBackend.get(), PlaybackBackend::native);
    EXPECT_GT(engine->currentTime(), 3.5);
    // The player's item is the relay on loopback, not the origin; the origin served every segment.
    const auto player = engine->currentAVPlayer.get();
    ASSERT_TRUE(player && player->currentItem() && player->currentItem()->asset());
    const std::string itemURL = player->currentItem()->asset()->url().absoluteString();
    EXPECT_EQ(itemURL.rfind("http://127.0.0.1:", 0), 0u) << itemURL;
    EXPECT_NE(itemURL.find("/halvex-origin-relay?origin="), std::string::npos) << itemURL;
    std::string lastSegment;
    std::istringstream lines(readWholeFile(playlist));
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line[0] != '#') lastSegment = line;
    }
    EXPECT_GE(origin.requestsFor("/" + lastSegment).size(), 1u) << lastSegment;
}

TEST_F(LivePlaybackTest, AFiniteHEVCTransportStreamPlaylistIsReadThroughTheSeekableIngest) {
    const auto directory = varnu::testing::vodHEVCDirectory();
    varnu::testing::LoopbackHTTPServer server;
    serveFiles(server, directory);
    auto task = platform::spawn(platform::mainExecutor(),
                                engine->load(MediaSource::url(*platform::URL::parse(server.url("/index.m3u8")))));
    ASSERT_TRUE(playUntil([&] { return task.isFinished(); })) << logTail();
    const auto probe = task.result();
    EXPECT_TRUE(probe);
    EXPECT_TRUE(
        logged("[HalvexEngine] HV#268: finite HEVC-in-MPEG-TS HLS; routing through the seekable TS -> fMP4 "
               "ingest"));
    EXPECT_FALSE(logged("[HalvexEngine] HV#154"));
    EXPECT_FALSE(engine->loadedOptions().nativeRemoteHLS);
    // The nested load continued the outer load's startup and remuxed the custom MPEG-TS source.
    EXPECT_EQ(engine->startupProgress.get()->generation, 1u);
    EXPECT_EQ(engine->playbackBackend.get(), PlaybackBackend::native);
    ASSERT_TRUE(playUntil([&] {
        return engine->startupProgress.get()->checkpoint == StartupCheckpoint::presenting || engine->errorInfo.get();
    })) << logTail();
    // The first frame can be up before the item tells its duration: wait for that too.
    EXPECT_TRUE(playUntil([&] { return engine->duration.get() > 0 || engine->errorInfo.get(); })) << logTail();
    EXPECT_NEAR(engine->duration.get(), 6.0, 0.3);
    EXPECT_FALSE(engine->errorInfo.get()) << logTail();
    EXPECT_TRUE(engine->hasFirstFrameReadyForDisplay.get());
}

// The ingest reads the playlist segment by segment and is positioned by time: it has no index for
// a prewarm seek to load, so the session does not seek it to the middle (a segment fetched for
// nothing before the start fetches the first one again); a seek into the middle still plays on.
TEST_F(LivePlaybackTest, TheSeekableIngestIsNotSeekedToItsMiddleBeforeItStarts) {
    const auto directory = varnu::testing::vodHEVCDirectory();
    varnu::testing::LoopbackHTTPServer server;
    serveFiles(server, directory);
    auto task = platform::spawn(platform::mainExecutor(),
                                engine->load(MediaSource::url(*platform::URL::parse(server.url("/index.m3u8")))));
    ASSERT_TRUE(playUntil([&] { return task.isFinished(); })) << logTail();
    ASSERT_TRUE(task.result());
    ASSERT_TRUE(logged("[HalvexEngine] HV#268"));
    EXPECT_TRUE(
        logged("[HLSVideoEngine] cue prewarm: skipped for a segmented source (no index to load, every "
               "reposition refetches a segment)"));
    EXPECT_FALSE(logged("cue prewarm: seek to"));
    // The middle of the film (3 s from the container's start) is in the reader's second segment.
    EXPECT_FALSE(logged("[HLSVODIngest] seek elapsed=1.")) << "the reader was sent to the middle of the film";

    ASSERT_TRUE(playUntil([&] { return engine->currentTime() > 0.5 || engine->errorInfo.get(); })) << logTail();
    run(engine->seek(3.5));
    ASSERT_TRUE(playUntil([&] {
        return engine->currentTime() > 4.5 || engine->state.get().kind() == K::ended || engine->errorInfo.get();
    })) << logTail();
    EXPECT_FALSE(engine->errorInfo.get()) << logTail();
    EXPECT_GE(engine->currentTime(), 3.4);
}

// What the reroute of a refused remote HLS load does: the finite HEVC playlist read by the
// live-ingest reader, loaded as a custom MPEG-TS source with the load's own options (not live).
TEST_F(LivePlaybackTest, AFiniteHEVCPlaylistReroutedOntoTheLiveIngestRollsOn) {
    const auto directory = varnu::testing::vodHEVCDirectory();
    varnu::testing::LoopbackHTTPServer server;
    serveFiles(server, directory);
    auto reader = HLSLiveIngestReader::make(*platform::URL::parse(server.url("/index.m3u8")), {},
                                            HLSLiveIngestReader::Role::mainVideo, std::nullopt, nullptr);
    auto task = platform::spawn(platform::mainExecutor(),
                                engine->load(MediaSource::custom(reader, std::string("mpegts")), std::nullopt,
                                             LoadOptions{}));
    ASSERT_TRUE(playUntil([&] { return task.isFinished(); })) << logTail();
    ASSERT_TRUE(playUntil([&] { return engine->currentTime() > 4.5 || engine->errorInfo.get(); })) << logTail();
    EXPECT_FALSE(engine->errorInfo.get()) << logTail();
}

// 12 s of pictures with a keyframe every second over an AAC tone, made once: in HEVC as a finished
// HLS playlist of 1 s MPEG-TS segments (what the seekable ingest reads), and in H.264 as a Matroska
// file with its index (whose keyframes give the keyframe-aligned plan, 4 s segments; the loopback
// route takes no HEVC this small).
std::filesystem::path twelveSecondFilm(const std::string& name, bool hevc, const std::vector<std::string>& output) {
    namespace ff = varnu::testing::ffmpeg_fixture;
    const ff::Arguments video = hevc ? ff::Arguments{"-c:v",         "libx265",
                                                     "-preset",      "ultrafast",
                                                     "-x265-params", "keyint=25:min-keyint=25:log-level=error"}
                                     : ff::h264KeyframeEvery25Frames("yuv420p");
    return varnu::testing::MediaFixtures::make(name, ff::joined(ff::patternAndTone("testsrc", "160x120", 12), video,
                                                                ff::aac("64k"), output));
}

// A start or a seek that lands inside a segment, less than half a second past its first picture:
// the clock shows where it landed and holds there while paused, on the plan of the ingest's own
// 1 s segments as on the keyframe-aligned plan of a like film in Matroska. The player's run
// opens the range it holds at its landing, so that range cannot tell where the segment begins: read
// as the segment's place it moved the clock back to the segment's start.
TEST_F(LivePlaybackTest, APausedLoadAndASeekInsideASegmentShowWhereTheyLanded) {
    namespace ff = varnu::testing::ffmpeg_fixture;
    struct Case {
        std::string name;
        std::filesystem::path file;
        std::string plan;
        double start;
        double seek;
    };
    const std::vector<Case> cases{
        {"the ingest's declared segments", twelveSecondFilm("declared-vod-12s.m3u8", true, ff::hlsVOD(1)),
         "[HLSVideoEngine] segment plan: source-declared boundaries, 11 segments", 5.4, 1.3},
        {"the keyframe-aligned plan of a Matroska file", twelveSecondFilm("keyframe-aligned-12s.mkv", false, {}),
         "[HLSVideoEngine] segment plan: keyframe-aligned, 12 IRAPs \u2192 3 segments", 8.4, 4.3},
    };
    const auto readOut = [&] {
        for (const char* outcome : {" placement confirmed", " placed on base", " holds the player's landing",
                                    " never reached", " opened no run", " is still being served"}) {
            for (const auto& line : linesContaining(outcome)) {
                if (line.find("[HLSVideoEngine] #418 seg") != std::string::npos) return true;
            }
        }
        return false;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        varnu::testing::LoopbackHTTPServer server;
        serveFiles(server, c.file.parent_path());
        clearLog();
        LoadOptions options;
        options.autoplay = false;
        auto task = platform::spawn(platform::mainExecutor(),
                                    engine->load(MediaSource::url(*platform::URL::parse(
                                                     server.url("/" + c.file.filename().string()))),
                                                 c.start, options));
        ASSERT_TRUE(playUntil([&] { return task.isFinished(); })) << logTail();
        ASSERT_TRUE(task.result());
        EXPECT_TRUE(logged(c.plan)) << logTail();
        EXPECT_EQ(engine->videoRoute.get(), VideoRoute::loopback);
        // Where the player holds the first segment has been read.
        ASSERT_TRUE(playUntil([&] { return readOut() || engine->errorInfo.get(); })) << logTail();
        ASSERT_FALSE(engine->errorInfo.get()) << logTail();
        EXPECT_FALSE(logged(" placed on base ")) << logTail();
        playFor(1.0);
        EXPECT_EQ(engine->state.get().kind(), K::paused) << engine->state.get().description();
        EXPECT_NEAR(engine->currentTime(), c.start, 0.1) << logTail();

        // Back into a segment the first run did not make: the run made for it is placed and read too.
        clearLog();
        auto seek = platform::spawn(platform::mainExecutor(), engine->seek(c.seek));
        ASSERT_TRUE(playUntil([&] { return seek.isFinished() && !engine->isSeeking.get(); })) << logTail();
        ASSERT_TRUE(playUntil([&] { return readOut() || engine->errorInfo.get(); })) << logTail();
        playFor(1.0);
        EXPECT_FALSE(engine->errorInfo.get()) << logTail();
        EXPECT_FALSE(logged(" placed on base ")) << logTail();
        EXPECT_EQ(engine->state.get().kind(), K::paused) << engine->state.get().description();
        EXPECT_NEAR(engine->currentTime(), c.seek, 0.1) << logTail();
        stopUntilIdle();
    }
}

// An Emby transcode's master: one variant that names its codecs, the segments in MPEG-TS.
std::optional<varnu::testing::LoopbackResponse> transcodeMaster(const varnu::testing::LoopbackRequest& request) {
    if (request.path != "/master.m3u8") return std::nullopt;
    return varnu::testing::LoopbackResponse::text(
        200,
        "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=900000,CODECS=\"hvc1.1.6.L63.90,"
        "mp4a.40.2\",RESOLUTION=160x120\nindex.m3u8\n",
        "application/vnd.apple.mpegurl");
}

// A finished playlist handed to the system player as it stands (the app asks for that with an Emby
// transcode address, which ends in ".m3u8"): HEVC carried in MPEG-TS is a carriage the system
// player builds no video track for, so the engine reads it again through its seekable ingest, from
// where the load started (or where the player got to), and it stays seekable there. H.264 in
// MPEG-TS stays with the player, and so does everything when the load asks for no fallback.
TEST_F(LivePlaybackTest, AFinishedHEVCTransportStreamPlaylistOnTheRemotePlayerGoesOnThroughTheSeekableIngest) {
    const auto hevc = varnu::testing::vodHEVCDirectory();
    const auto h264 = h264VODPlaylist().parent_path();
    struct Case {
        std::string name;
        std::filesystem::path directory;
        std::string path;  // what the load is given
        std::optional<double> start;
        bool fallback;
        bool rerouted;
    };
    const std::vector<Case> cases{
        {"a master declaring HEVC, from the start", hevc, "/master.m3u8", std::nullopt, true, true},
        {"the media playlist alone, resumed at 3 s", hevc, "/index.m3u8", 3.0, true, true},
        {"HEVC without the fallback", hevc, "/master.m3u8", std::nullopt, false, false},
        {"H.264 in MPEG-TS", h264, "/relay-vod.m3u8", std::nullopt, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        varnu::testing::LoopbackHTTPServer server;
        serveFiles(server, c.directory, transcodeMaster);
        clearLog();
        ASSERT_NO_FATAL_FAILURE(loadOnTheRemotePlayer(server, c.path, c.start, c.fallback));
        if (!c.rerouted) {
            ASSERT_TRUE(playUntil([&] { return engine->state.get().kind() == K::ended || engine->errorInfo.get(); }))
                << logTail();
            EXPECT_FALSE(engine->errorInfo.get()) << logTail();
            EXPECT_FALSE(logged("rerouting onto the seekable ingest")) << logTail();
            EXPECT_EQ(engine->videoRoute.get(), VideoRoute::remoteBypass);
            EXPECT_TRUE(engine->loadedOptions().nativeRemoteHLS);
            continue;
        }
        ASSERT_TRUE(playUntil([&] {
            return (logged("rerouting onto the seekable ingest") && !engine->loadedOptions().nativeRemoteHLS &&
                    engine->state.get().kind() == K::playing && engine->currentTime() > c.start.value_or(0) + 1) ||
                   engine->errorInfo.get();
        })) << logTail();
        EXPECT_FALSE(engine->errorInfo.get()) << logTail();
        EXPECT_TRUE(
            logged("[HalvexEngine] #168: the remote player cannot carry this finished playlist's video; rerouting "
                   "onto the seekable ingest at "))
            << logTail();
        EXPECT_FALSE(logged("rerouting onto the live-ingest loopback path")) << logTail();
        EXPECT_EQ(engine->videoRoute.get(), VideoRoute::loopback);
        EXPECT_NEAR(engine->duration.get(), 6.0, 0.3);
        // Seekable there: back to the first second, and on again.
        ASSERT_NO_FATAL_FAILURE(expectSeekTo(1.0, 2.0, 2.5));
        stopUntilIdle();
    }
}

// An origin that refuses the system player the segments of a finished playlist (HTTP 401 or 403:
// the player's item fails with "authentication required" or "no permission") while it serves the
// engine's own requests: the engine reads the playlist again through its ingest, from where the load
// started, and the film stays seekable there. An origin that refuses the engine as well ends the
// load in its refusal, which the member sees; a segment that is not there (404) is no refusal, and
// the player's failure is the load's.
TEST_F(LivePlaybackTest, AFinishedPlaylistWhoseOriginRefusesThePlayerGoesOnThroughTheIngestOrFailsOnce) {
    const auto hevc = varnu::testing::vodHEVCDirectory();
    const auto h264 = h264VODPlaylist().parent_path();
    struct Case {
        std::string name;
        std::filesystem::path directory;
        std::string path;
        int status;                // what the origin answers for a refused segment
        bool refusesTheEngineToo;  // else only until the player's refusal has reached the host
        std::optional<double> start;
        std::optional<PlaybackErrorInfo> failure;  // else it plays
    };
    const std::vector<Case> cases{
        {"403 to the player, H.264", h264, "/relay-vod.m3u8", 403, false, 1.5, std::nullopt},
        {"401 to the player, HEVC", hevc, "/index.m3u8", 401, false, 3.0, std::nullopt},
        {"403 to the engine too", h264, "/relay-vod.m3u8", 403, true, std::nullopt,
         PlaybackErrorInfo::make(PlaybackErrorKind::sourceRefused(), "Failed to load: 你没有访问所请求资源的权限。",
                                 std::nullopt, 403)},
        {"401 to the engine too", h264, "/relay-vod.m3u8", 401, true, std::nullopt,
         PlaybackErrorInfo::make(PlaybackErrorKind::sourceRefused(), "Failed to load: 服务器要求进行身份验证。",
                                 std::nullopt, 401)},
        {"404 for every segment", h264, "/relay-vod.m3u8", 404, true, std::nullopt,
         PlaybackErrorInfo::make(PlaybackErrorKind::nativeItemFailed(), "无法完成操作。", "AVFoundationErrorDomain",
                                 -11800)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clearLog();
        auto refusing = std::make_shared<std::atomic<bool>>(true);
        const auto previousHandler = EngineLog::handler();
        EngineLog::setHandler([refusing, previousHandler, engineToo = c.refusesTheEngineToo](const std::string& line) {
            if (!engineToo && line.find("origin refused the native mount") != std::string::npos) *refusing = false;
            if (previousHandler) previousHandler(line);
        });
        struct HandlerReset {
            EngineLog::Handler previous;
            ~HandlerReset() { EngineLog::setHandler(previous); }
        } handlerReset{previousHandler};
        auto refused = std::make_shared<std::atomic<int>>(0);
        varnu::testing::LoopbackHTTPServer server;
        serveFiles(server, c.directory,
                   [refusing, refused, status = c.status](const varnu::testing::LoopbackRequest& request)
                       -> std::optional<varnu::testing::LoopbackResponse> {
                       if (auto master = transcodeMaster(request)) return master;
                       if (!request.path.ends_with(".ts") || !*refusing) return std::nullopt;
                       ++*refused;
                       return varnu::testing::LoopbackResponse::text(status, "refused");
                   });
        ASSERT_NO_FATAL_FAILURE(loadOnTheRemotePlayer(server, c.path, c.start, true));
        if (c.failure) {
            ASSERT_TRUE(playUntil([&] { return engine->errorInfo.get().has_value(); })) << logTail();
            EXPECT_EQ(engine->errorInfo.get(), c.failure) << logTail();
            EXPECT_EQ(engine->state.get().kind(), K::error) << logTail();
            // Settled: nothing asks the origin any more, and the failure stands. The ingest's
            // window of downloads was on the wire when the first refusal ended its run: a busy
            // machine's origin may read those requests only after the failure, each on the
            // connection it came on. Once the origin has been quiet for a while, nothing more
            // comes; and no connection carried a second request after the failure.
            const std::size_t heard = server.requestCount();
            std::size_t seen = heard;
            auto quietSince = std::chrono::steady_clock::now();
            ASSERT_TRUE(playUntil(
                [&] {
                    if (const std::size_t n = server.requestCount(); n != seen) {
                        seen = n;
                        quietSince = std::chrono::steady_clock::now();
                    }
                    return std::chrono::steady_clock::now() - quietSince >= 3s;
                },
                60s))
                << logTail();
            const std::size_t settled = server.requestCount();
            playUntil([] { return false; }, 10s);
            const auto log = server.requests();
            std::set<int> late;
            std::string after;
            bool askedTwice = false;
            for (std::size_t i = heard; i < log.size(); ++i) {
                after += " " + log[i].path + "@" + std::to_string(log[i].connectionId);
                if (!late.insert(log[i].connectionId).second) askedTwice = true;
            }
            EXPECT_EQ(log.size(), settled) << "after the failure:" << after << "\n" << logTail();
            EXPECT_FALSE(askedTwice) << "after the failure:" << after << "\n" << logTail();
            EXPECT_EQ(engine->errorInfo.get(), c.failure) << logTail();
            EXPECT_EQ(logged("origin refused the native mount"), c.status != 404) << logTail();
            stopUntilIdle();
            continue;
        }
        ASSERT_TRUE(playUntil([&] {
            return (!engine->loadedOptions().nativeRemoteHLS && engine->state.get().kind() == K::playing &&
                    engine->currentTime() > c.start.value_or(0) + 0.5) ||
                   engine->errorInfo.get();
        })) << logTail();
        EXPECT_FALSE(engine->errorInfo.get()) << logTail();
        EXPECT_GE(refused->load(), 1) << logTail();
        EXPECT_TRUE(
            logged("HV#363: origin refusal of a finished playlist; rerouting onto the seekable ingest at " +
                   std::string(c.start ? (std::ostringstream() << std::fixed << std::setprecision(1) << *c.start).str()
                                       : "its start")))
            << logTail();
        EXPECT_FALSE(logged("rerouting onto the live-ingest loopback path")) << logTail();
        EXPECT_EQ(engine->videoRoute.get(), VideoRoute::loopback);
        EXPECT_GE(engine->currentTime(), c.start.value_or(0)) << logTail();
        // Seekable there: back to the first half second, and on again.
        ASSERT_NO_FATAL_FAILURE(expectSeekTo(0.5, 1.5, 2));
        stopUntilIdle();
    }
}

// The member's last word before the engine switches a finished playlist from the remote player to
// its ingest by itself holds across the switch: a film paused once its load had completed stays
// paused where it was (the load's start), one paused and played again plays on. The origin holds
// the player's segments until the member has asked, then refuses them (the switch of a refusal) or
// serves HEVC the player cannot carry (the switch of a rejected carriage).
TEST_F(LivePlaybackTest, APlayOrPauseAfterTheLoadHoldsWhenTheEngineSwitchesToTheIngest) {
    const auto hevc = varnu::testing::vodHEVCDirectory();
    const auto h264 = h264VODPlaylist().parent_path();
    struct Case {
        std::string name;
        std::filesystem::path directory;
        std::string path;
        int refusal;  // what the origin answers the player's segments, 0: it serves them
        std::optional<double> start;
        std::vector<bool> asked;  // play (true) or pause (false), in order, after the load
        bool plays;
    };
    const std::vector<Case> cases{
        {"a pause, then a 403 to the player", h264, "/relay-vod.m3u8", 403, std::nullopt, {false}, false},
        {"a pause at 3 s, then a 401 to the player", hevc, "/index.m3u8", 401, 3.0, {false}, false},
        {"a pause, then a carriage the player cannot build", hevc, "/master.m3u8", 0, 1.5, {false}, false},
        {"a pause and a play, then a 403", h264, "/relay-vod.m3u8", 403, 1.5, {false, true}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clearLog();
        auto refusing = std::make_shared<std::atomic<bool>>(c.refusal != 0);
        const auto previousHandler = EngineLog::handler();
        EngineLog::setHandler([refusing, previousHandler](const std::string& line) {
            if (line.find("origin refused the native mount") != std::string::npos) *refusing = false;
            if (previousHandler) previousHandler(line);
        });
        struct HandlerReset {
            EngineLog::Handler previous;
            ~HandlerReset() { EngineLog::setHandler(previous); }
        } handlerReset{previousHandler};
        auto held = std::make_shared<varnu::testing::LoopbackGate>();
        auto heldRequests = std::make_shared<std::atomic<int>>(0);
        varnu::testing::LoopbackHTTPServer server;
        // Opened before the server goes, whichever way the case ends: its handlers wait on it.
        struct Release {
            std::shared_ptr<varnu::testing::LoopbackGate> gate;
            ~Release() { gate->open(); }
        } release{held};
        serveFiles(server, c.directory,
                   [held, heldRequests, refusing, status = c.refusal](const varnu::testing::LoopbackRequest& request)
                       -> std::optional<varnu::testing::LoopbackResponse> {
                       if (auto master = transcodeMaster(request)) return master;
                       if (!request.path.ends_with(".ts")) return std::nullopt;
                       if (!held->isOpen()) {
                           ++*heldRequests;
                           held->waitOpen(60s);
                       }
                       if (!*refusing) return std::nullopt;
                       return varnu::testing::LoopbackResponse::text(status, "refused");
                   });
        ASSERT_NO_FATAL_FAILURE(
            loadOnTheRemotePlayer(server, c.path, c.start, true, [&] { return *heldRequests > 0; }));
        ASSERT_TRUE(engine->loadedOptions().nativeRemoteHLS) << logTail();
        for (const bool play : c.asked) {
            if (play) {
                engine->play();
            } else {
                engine->pause();
            }
        }
        held->open();
        ASSERT_TRUE(playUntil([&] {
            return (logged("rerouting onto the seekable ingest") && !engine->loadedOptions().nativeRemoteHLS &&
                    engine->isSessionReady.get()) ||
                   engine->errorInfo.get();
        })) << logTail();
        ASSERT_FALSE(engine->errorInfo.get()) << logTail();
        EXPECT_EQ(engine->videoRoute.get(), VideoRoute::loopback);
        const double at = c.start.value_or(0);
        if (c.plays) {
            EXPECT_TRUE(playUntil([&] {
                return engine->state.get().kind() == K::playing && engine->currentTime() > at + 1;
            })) << engine->state.get().description()
                << " at " << engine->currentTime() << " s\n"
                << logTail();
        } else {
            // Settled where the member left it: paused, and the clock holds while time passes.
            playFor(1.5);
            EXPECT_EQ(engine->state.get().kind(), K::paused) << engine->state.get().description() << "\n" << logTail();
            const auto player = engine->currentAVPlayer.get();
            ASSERT_TRUE(player);
            EXPECT_EQ(player->timeControlStatus.value(), platform::AVPlayerTimeControlStatus::paused);
            EXPECT_NEAR(engine->currentTime(), at, 0.3) << logTail();
            EXPECT_FALSE(engine->loadedOptions().autoplay);
        }
        stopUntilIdle();
    }
}

}  // namespace
}  // namespace live_playback_tests
}  // namespace halvex
