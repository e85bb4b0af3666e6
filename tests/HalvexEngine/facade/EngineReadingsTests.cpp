// The engine's readings of its own playback on real loads of ffmpeg-made media: the memory probe's
// line on the loopback and software routes (and its end at the stop), the native item readings and
// the software presentation timebase per route, the task memory figures, and the placement check
// that confirms where the system player holds the placed segment or corrects the axis when the
// player holds it elsewhere.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>

#include "HalvexEngine/io/MediaSource.h"
#include "HalvexEngine/subtitles/session/SubtitleSession.h"
#include "Platform/Media/CMTimebase.h"
#include "tests/HalvexEngine/facade/EngineMediaFixtures.h"
#include "tests/HalvexEngine/facade/EnginePlaybackHarness.h"
#include "tests/support/http/LoopbackHTTPServer.h"

namespace halvex::testing {
namespace engine_readings_tests {
namespace {

// 150 s of 160x120 H.264 at 25 fps and silent AAC with an SRT track (stream 2, a cue a second) in
// Matroska: long enough that the subtitle forward prefetch, 75 s ahead of the playhead, waits for it.
std::filesystem::path longSubtitledMatroska() {
    std::string srt;
    for (int k = 0; k < 150; ++k) {
        char cue[96];
        std::snprintf(cue, sizeof cue, "%d\n00:%02d:%02d,000 --> 00:%02d:%02d,800\ncue %d\n\n", k + 1, k / 60, k % 60,
                      k / 60, k % 60, k);
        srt += cue;
    }
    const auto subtitles = varnu::testing::MediaFixtures::text("engine-readings-long-v1.srt", srt);
    return varnu::testing::MediaFixtures::make("engine-readings-long-subtitled-v2.mkv",
                                               {"-f",       "lavfi",
                                                "-i",       "testsrc=size=160x120:rate=25",
                                                "-f",       "lavfi",
                                                "-i",       "anullsrc=r=48000:cl=stereo",
                                                "-i",       subtitles.string(),
                                                "-t",       "150",
                                                "-map",     "0:v",
                                                "-map",     "1:a",
                                                "-map",     "2",
                                                "-c:v",     "libx264",
                                                "-preset",  "ultrafast",
                                                "-g",       "25",
                                                "-pix_fmt", "yuv420p",
                                                "-c:a",     "aac",
                                                "-b:a",     "32k",
                                                "-c:s",     "srt"});
}

class EngineReadingsTest : public EnginePlaybackTest {
protected:
    void loadOn(DecodePath path, VideoRoute route) {
        LoadOptions options;
        options.preferredDecodePath = path;
        run(engine->load(MediaSource::url(platform::URL::fileURL(secondNumberedMP4())), std::nullopt, options));
        ASSERT_EQ(engine->videoRoute.get(), route);
        ASSERT_TRUE(playUntil([&] { return playing() && engine->currentTime() >= 2; }, 60s));
    }
    // The integer after `key` in `line`; -1 when the key is missing.
    static long long figure(const std::string& line, const std::string& key) {
        const std::regex pattern(key + "(-?[0-9]+)");
        std::smatch match;
        return std::regex_search(line, match, pattern) ? std::stoll(match[1]) : -1;
    }
};

TEST_F(EngineReadingsTest, MemoryProbeWritesALineEveryThirtySecondsOnEachRouteUntilTheStop) {
    for (const PlaybackRoute& c : bothPlaybackRoutes) {
        SCOPED_TRACE(c.name);
        clearLog();
        loadOn(c.path, c.route);
        ASSERT_TRUE(access->memoryProbeRunning());
        engine->pause();
        // Nothing before 30 s of the probe's clock have passed since the load finished.
        EXPECT_FALSE(logged("memprobe"));
        env.clock.advance(31s);
        ASSERT_TRUE(playUntil([&] { return logged("[HalvexEngine] memprobe t="); }, 30s));
        const std::string line = linesContaining("[HalvexEngine] memprobe t=").front();
        SCOPED_TRACE(line);
        EXPECT_GE(figure(line, "memprobe t="), 30);
        EXPECT_LE(figure(line, "memprobe t="), 40);
        EXPECT_GT(figure(line, "rss="), 0);
        EXPECT_LT(figure(line, "rss="), 1 << 16);
        EXPECT_GE(figure(line, "vmInt="), 0);
        EXPECT_GE(figure(line, "mallocBlocks="), 0);
#if defined(__SANITIZE_ADDRESS__)
        // AddressSanitizer's allocator serves malloc there: glibc's heap holds next to nothing.
        EXPECT_GE(figure(line, "mallocMB="), 0);
#else
        EXPECT_GT(figure(line, "mallocMB="), 0);
#endif
        EXPECT_NE(line.find(" avioFetchedMB="), std::string::npos);
        EXPECT_EQ(line.find("peakMB="), std::string::npos);  // the census switch is off
        EXPECT_EQ(figure(line, "audioTracks="), static_cast<long long>(engine->audioTracks.get().size()));
        EXPECT_NE(line.find("subActive=false "), std::string::npos);
        EXPECT_TRUE(std::regex_search(line, std::regex("avBufAhead=[0-9]+\\.[0-9]s avBufBehind=[0-9]+\\.[0-9]s ")));
        EXPECT_TRUE(std::regex_search(line, std::regex("seams=[0-9]+$")));
        if (c.route == VideoRoute::loopback) {
            EXPECT_GT(figure(line, "cacheCount="), 0);
            EXPECT_GT(figure(line, "srvConns="), 0);
            EXPECT_GT(figure(line, "packetsWritten="), 0);
            EXPECT_EQ(figure(line, "swFrames="), 0);
            EXPECT_EQ(line.find("swDropped="), std::string::npos);
        } else {
            EXPECT_EQ(figure(line, "cacheCount="), 0);
            EXPECT_EQ(figure(line, "srvConns="), 0);
            EXPECT_GT(figure(line, "swFrames="), 0);
            EXPECT_NE(line.find("swDropped="), std::string::npos);
            EXPECT_NE(line.find("prodShift=0.00s"), std::string::npos);
        }
        // The stop cancels the probe: no further line however long the clock runs.
        engine->stop();
        platform::mainExecutor().runUntilIdle();
        EXPECT_FALSE(access->memoryProbeRunning());
        const auto before = linesContaining("memprobe").size();
        env.clock.advance(61s);
        for (int i = 0; i < 20; ++i) tick();
        EXPECT_EQ(linesContaining("memprobe").size(), before);
    }
}

// A source read over HTTP: the main reader is the software host's demuxer's on the software route
// and the remux session's demuxer's on the loopback route, in the facade's readout and in the
// memory probe's "pump" segment alike.
TEST_F(EngineReadingsTest, TheMainReaderIsTheRoutesHTTPReader) {
    varnu::testing::LoopbackHTTPServer origin;
    const auto content = varnu::testing::LoopbackContent::file(secondNumberedMP4().string());
    origin.route("/film.mp4", [content](const varnu::testing::LoopbackRequest& request) {
        return varnu::testing::LoopbackResponse::rangedContent(request, content);
    });
    for (const PlaybackRoute& c : bothPlaybackRoutes) {
        SCOPED_TRACE(c.name);
        clearLog();
        EXPECT_FALSE(engine->mainReaderWindowState());
        LoadOptions options;
        options.preferredDecodePath = c.path;
        run(engine->load(MediaSource::url(platform::URL::parse(origin.url("/film.mp4")).value()), std::nullopt,
                         options));
        ASSERT_EQ(engine->videoRoute.get(), c.route);
        ASSERT_TRUE(playUntil([&] { return playing() && engine->currentTime() >= 1; }, 60s));
        const auto state = engine->mainReaderWindowState();
        ASSERT_TRUE(state);
        EXPECT_GT(state->windowBytes, 0);
        EXPECT_GT(engine->demuxerBytesFetched(), 0);
        engine->pause();
        env.clock.advance(31s);
        ASSERT_TRUE(playUntil([&] { return logged("[HalvexEngine] memprobe t="); }, 30s));
        const std::string line = linesContaining("[HalvexEngine] memprobe t=").front();
        SCOPED_TRACE(line);
        EXPECT_TRUE(std::regex_search(line, std::regex(" pumpWinMB=[0-9]+ pumpAheadMB=[0-9]+ pumpParked=[01] "
                                                       "pumpFetchedMB=[0-9]+ ")));
        engine->stop();
        platform::mainExecutor().runUntilIdle();
        EXPECT_FALSE(engine->mainReaderWindowState());
    }
    origin.stop();
}

// While the subtitle forward prefetch reads ahead of the playhead on a reader of its own, the
// memory probe's "pref" segment shows that reader's window.
TEST_F(EngineReadingsTest, TheMemoryProbeShowsTheSubtitlePrefetchReader) {
    varnu::testing::LoopbackHTTPServer origin;
    const auto content = varnu::testing::LoopbackContent::file(longSubtitledMatroska().string());
    origin.route("/film.mkv", [content](const varnu::testing::LoopbackRequest& request) {
        return varnu::testing::LoopbackResponse::rangedContent(request, content);
    });
    run(engine->load(MediaSource::url(platform::URL::parse(origin.url("/film.mkv")).value())));
    ASSERT_EQ(engine->videoRoute.get(), VideoRoute::loopback);
    ASSERT_TRUE(playUntil([&] { return playing() && engine->currentTime() >= 1; }, 60s));
    ASSERT_EQ(engine->subtitleTracks.get().size(), 1u);
    engine->selectSubtitleTrack(engine->subtitleTracks.get().front().id);
    ASSERT_TRUE(playUntil([&] { return logged("#151 forward prefetch started"); }, 30s));
    engine->pause();
    env.clock.advance(31s);
    ASSERT_TRUE(playUntil([&] { return logged("[HalvexEngine] memprobe t="); }, 30s));
    const std::string line = linesContaining("[HalvexEngine] memprobe t=").front();
    SCOPED_TRACE(line);
    ASSERT_TRUE(engine->subtitleSession().isSubtitleForwardPrefetchRunning());
    EXPECT_TRUE(std::regex_search(line, std::regex(" prefWinMB=[0-9]+ prefAheadMB=[0-9]+ prefParked=[01] "
                                                   "prefFetchedMB=[0-9]+ ")));
    engine->stop();
    platform::mainExecutor().runUntilIdle();
    origin.stop();
}

TEST_F(EngineReadingsTest, NativeItemReadingsAndTimebaseFollowTheRoute) {
    // Nothing loaded: no reading, nothing buffered, no timebase.
    EXPECT_FALSE(run(engine->nativeItemReading()).has_value());
    EXPECT_EQ(run(engine->nativeForwardBufferSeconds()), 0.0);
    EXPECT_FALSE(engine->softwarePresentationTimebase());

    loadOn(DecodePath::automatic, VideoRoute::loopback);
    const auto reading = run(engine->nativeItemReading());
    ASSERT_TRUE(reading.has_value());
    EXPECT_EQ(reading->status, 1);
    EXPECT_GE(reading->loadedRangeCount, 1);
    EXPECT_GT(reading->playhead, 1.0);
    EXPECT_LT(reading->playhead, 12.5);
    const double ahead = run(engine->nativeForwardBufferSeconds());
    EXPECT_GT(ahead, 0.0);
    EXPECT_LE(ahead, 12.5);
    EXPECT_FALSE(engine->softwarePresentationTimebase());
    engine->stop();

    loadOn(DecodePath::software, VideoRoute::software);
    EXPECT_FALSE(run(engine->nativeItemReading()).has_value());
    EXPECT_EQ(run(engine->nativeForwardBufferSeconds()), 0.0);
    const auto timebase = engine->softwarePresentationTimebase();
    ASSERT_TRUE(timebase);
    const double now = platform::CMTimeGetSeconds(timebase->time());
    EXPECT_NEAR(now, engine->sourceTime(), 1.0);
}

TEST_F(EngineReadingsTest, TaskMemoryFiguresAreSane) {
    const auto vm = HalvexEngine::vmInfoMegabytes();
    ASSERT_TRUE(vm.has_value());  // /proc/self/smaps_rollup is readable on every kernel we run on
    EXPECT_GT(vm->internal, 0);
    EXPECT_GE(vm->footprint, vm->internal);
    EXPECT_EQ(vm->device, 0);
    const auto resident = HalvexEngine::residentMegabytes();
    EXPECT_GT(resident, 0);
    EXPECT_LE(vm->internal, resident + vm->compressed);
}

TEST_F(EngineReadingsTest, SoftwareRenderSegmentPrintsOnlyWhatIsKnown) {
    struct Case {
        std::optional<double> ahead;
        std::optional<HalvexEngine::SoftwareRenderMetrics> metrics;
        const char* text;
    };
    const HalvexEngine::SoftwareRenderMetrics clean{100, 3, 0, 0.25};
    const HalvexEngine::SoftwareRenderMetrics corrupt{100, 3, 2, 0.25};
    for (const auto& c :
         {Case{std::nullopt, std::nullopt, ""}, Case{std::nullopt, clean, "swDropped=3/100 swDelay=0.25s "},
          Case{1.5, corrupt, "swAhead=1.50s swDropped=3/100 swCorrupt=2 swDelay=0.25s "},
          Case{0.004, std::nullopt, "swAhead=0.00s "}}) {
        EXPECT_EQ(HalvexEngine::softwareRenderSegment(c.ahead, c.metrics), c.text);
    }
}

// The loopback session's first producer run is placed when the player fetches its first segment;
// the placement check then finds where the player holds that segment.
TEST_F(EngineReadingsTest, PlacementCheckConfirmsTheComposedPlacement) {
    loadOn(DecodePath::automatic, VideoRoute::loopback);
    ASSERT_TRUE(playUntil([&] { return logged("placement confirmed"); }, 30s));
    EXPECT_FALSE(logged("] #418 seg0 placed on base"));
}

TEST_F(EngineReadingsTest, PlacementCheckCatchesAPlayerThatHoldsTheSegmentElsewhere) {
    // A player that holds the placed segment 0.3 s later than the session composed it.
    access->checkedRangeSkewForTesting() = 0.3;
    LoadOptions options;
    run(engine->load(MediaSource::url(platform::URL::fileURL(secondNumberedMP4())), std::nullopt, options));
    ASSERT_EQ(engine->videoRoute.get(), VideoRoute::loopback);
    ASSERT_TRUE(playUntil([&] { return logged("placed on base"); }, 30s));
    const std::string line = linesContaining("placed on base").front();
    EXPECT_NE(line.find("base -0.300s"), std::string::npos) << line;
    EXPECT_NE(line.find("residual -0.300s"), std::string::npos) << line;
    EXPECT_FALSE(logged("placement confirmed"));
    // The corrected axis reaches the published shift.
    EXPECT_TRUE(playUntil([&] { return std::fabs(engine->playlistShiftSeconds.get() + 0.3) < 0.05; }, 10s))
        << engine->playlistShiftSeconds.get();
}

}  // namespace
}  // namespace engine_readings_tests
}  // namespace halvex::testing
