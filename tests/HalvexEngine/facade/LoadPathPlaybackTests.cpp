// The engine's route loads end to end on the headless player and sinks: ffmpeg-made files played to
// their end on the loopback remux route, the software route and both audio-only routes, and an
// audio-track switch mid-play that is heard in the audio sink (each track has its own loudness).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <functional>

#include "HalvexEngine/HalvexEngine.h"
#include "HalvexEngine/audio/AudioAVPlayerHost.h"
#include "HalvexEngine/audio/AudioOutput.h"
#include "HalvexEngine/audio/AudioPlaybackHost.h"
#include "HalvexEngine/model/SoftwarePiPSource.h"
#include "HalvexEngine/native/NativeAVPlayerHost.h"
#include "HalvexEngine/remux/serve/VideoSegmentProvider.h"
#include "HalvexEngine/remux/session/HLSVideoEngine.h"
#include "HalvexEngine/software/SampleBufferRenderer.h"
#include "HalvexEngine/software/SoftwarePlaybackHost.h"
#include "HalvexEngine/subtitles/SideReaderLinkGate.h"
#include "HalvexEngine/subtitles/session/SubtitleSession.h"
#include "Platform/AVFoundation/AVMetadataItem.h"
#include "Platform/AVFoundation/HeadlessMediaSinks.h"
#include "Platform/Concurrency/MainExecutor.h"
#include "tests/support/core/Eventually.h"
#include "tests/support/core/LoopbackPort.h"
#include "tests/support/engine/HeadlessEngine.h"
#include "tests/support/http/LoopbackHTTPServer.h"
#include "tests/support/media/MediaFixtures.h"
#include "tests/support/media/RemuxSources.h"
#include "tests/support/subtitles/SubtitleTools.h"

namespace halvex {

// Reaches the engine's stored fields the way the facade's own load does before it dispatches.
class HalvexEngineLoadPathTestAccess {
public:
    // Does by hand what a load needs in place first: the URL and options are stored, the state is
    // loading and the startup progress has begun. The wrappers below that read loadedOptions_
    // depend on it, so a test calls this before any of them.
    static std::uint64_t beginLoad(HalvexEngine& engine, const platform::URL& url, const LoadOptions& options) {
        engine.source_.loadedURL = url;
        engine.setLoadedOptions(options);
        engine.setState(PlaybackState::loading());
        engine.beginStartup();
        // The bump makes an earlier load stale, and the new number comes back so that the test can
        // hand it to the route's load. If the counter stood at 4, the caller gets 5, and a load
        // still carrying 4 is superseded.
        return ++engine.loadGeneration_;
    }
    // Bumps the counter without beginning another load, so a task that was given the earlier
    // number finds itself out of date while the engine's URL and options stay as they were.
    static std::uint64_t supersede(HalvexEngine& engine) { return ++engine.loadGeneration_; }
    static void stop(HalvexEngine& engine) { engine.stopInternal(false, false, false, true); }
    static void publishTracks(HalvexEngine& engine, const std::vector<TrackInfo>& tracks, int active) {
        engine.publishAudioTracks(tracks, active);
    }
    // The tests that call a route's load directly set the backend themselves afterwards; the ones
    // that go through engine->load do not need this.
    static void setBackend(HalvexEngine& engine, PlaybackBackend backend) { engine.setPlaybackBackend(backend); }
    static void publishSubtitleTracks(HalvexEngine& engine, const std::vector<TrackInfo>& tracks) {
        engine.subtitleSession_->subtitleTracks = tracks;  // mirrored onto the engine
    }
    static void setState(HalvexEngine& engine, PlaybackState state) { engine.setState(std::move(state)); }
    static std::shared_ptr<NativeAVPlayerHost> nativeHost(HalvexEngine& engine) { return engine.nativeHost_; }
    static std::shared_ptr<HLSVideoEngine> session(HalvexEngine& engine) { return engine.nativeVideoSession_; }
    static std::shared_ptr<SideReaderLinkGate> sideReaderGate(HalvexEngine& engine) {
        return engine.subtitles_.sideReaderLinkGate;
    }
    static std::shared_ptr<SoftwarePlaybackHost> softwareHost(HalvexEngine& engine) { return engine.softwareHost_; }
    static std::shared_ptr<AudioPlaybackHost> audioHost(HalvexEngine& engine) { return engine.audioRoute_.audioHost; }
    static std::shared_ptr<AudioAVPlayerHost> audioPlayerHost(HalvexEngine& engine) {
        return engine.audioRoute_.audioAVPlayerHost;
    }
    // An empty rate clears the wish, so that a later load or rebuild does not pick up the one a
    // test set.
    static void setDesiredRate(HalvexEngine& engine, std::optional<float> rate) {
        engine.transport_.desiredRate = rate;
    }
    // Arms a recovery seek whose deadline has already run out, so that settle can be asked at once
    // and its answer depends on the positions and on force rather than on time passing.
    static void setPendingRecoverySeek(HalvexEngine& engine, double target, double initialRendered) {
        engine.setPendingRecoverySeekTarget(target);
        engine.seek_.pendingRecoverySeekDeadlineExpired = true;
        engine.seek_.pendingSeekInitialRenderedPosition = initialRendered;
    }
    static bool settle(HalvexEngine& engine, double rendered, bool force) {
        return engine.settlePendingRecoverySeek(rendered, 0, force);
    }
    static void durationSink(HalvexEngine& engine, double seconds) { engine.hostDurationSink(seconds); }
    static void readinessSink(HalvexEngine& engine, bool ready) { engine.hostReadinessSink(ready, true); }
    // Rebuilds under the engine's current generation, so the reload is not stale when it starts.
    // The result holds an exception when the reload failed and is empty when it worked, which is
    // why the callers assert that it is false.
    static platform::Task<std::optional<std::exception_ptr>> reload(HalvexEngine& engine, const platform::URL& url,
                                                                    double resumeAt) {
        return engine.reload(url, std::nullopt, engine.loadGeneration_, std::nullopt, resumeAt);
    }
    // Takes its options from what beginLoad stored, and no generation: the remote tests therefore
    // drop the number beginLoad returns.
    static platform::Task<void> loadRemote(HalvexEngine& engine, const platform::URL& url) {
        return engine.loadNativeRemoteHLS(url, std::nullopt, engine.loadedOptions_);
    }
    // A handle that was never set and one whose task has finished both count as not running.
    static bool memoryProbeRunning(HalvexEngine& engine) {
        return engine.telemetry_.memoryProbeTask && !engine.telemetry_.memoryProbeTask.isFinished();
    }
    // Hands out the task's handle, so that a test can still ask whether the probe has ended once
    // the engine is destroyed.
    static platform::TaskHandle<> memoryProbe(HalvexEngine& engine) { return engine.telemetry_.memoryProbeTask; }
    // The code is the part a test varies; the message and the domain are fixed, so the two
    // rejections a test sends can be identical and differ solely in what the session was serving.
    static void rejectMaster(HalvexEngine& engine, long code) {
        engine.handleMasterPlaylistRejection(DisplayRejection{code, "refused", std::string("AVFoundationErrorDomain")});
    }
    static platform::AnyCancellable watchFirstFrame(HalvexEngine& engine, platform::Publisher<bool> signal) {
        return engine.watchFirstFrame(std::move(signal));
    }

    // Runs the loopback route's load with the stored options spread over its parameters, so
    // beginLoad must have run with the options a test wants. The audio argument is a stream index
    // of the file; left empty, the test names no track. The display capabilities are default ones,
    // so the outcome does not depend on a real display.
    static platform::Task<void> loadNative(HalvexEngine& engine, const platform::URL& url, std::uint64_t generation,
                                           std::optional<std::int32_t> audio = std::nullopt) {
        const LoadOptions& o = engine.loadedOptions_;
        return engine.loadNative(url, o.httpHeaders, std::nullopt, audio, o.keepDvh1TagWithoutDV,
                                 o.forceDolbyVisionOnNonDVDisplay, o.dolbyVisionHandling, std::nullopt,
                                 o.matchContentEnabled, false, DisplayCapabilities{}, o.audioBridgeMode, o.isLive,
                                 o.dvrWindowSeconds, false, nullptr, generation);
    }
    // Passes the session the engine holds at the time of the call, so it belongs after loadNative
    // has finished; before that there is no session to wait on.
    static platform::Task<void> gate(HalvexEngine& engine, std::uint64_t generation) {
        return engine.awaitReadinessGate(engine.nativeVideoSession_, 0, generation);
    }
    // No option travels as an argument here. A setting such as the deinterlace mode reaches this
    // route through the options that beginLoad stored on the engine.
    static platform::Task<void> loadSoftware(HalvexEngine& engine, const platform::URL& url, std::uint64_t generation) {
        return engine.loadSoftware(url, {}, std::nullopt, std::nullopt, false, std::nullopt, nullptr, generation);
    }
    static platform::Task<void> loadAudio(HalvexEngine& engine, const platform::URL& url, std::uint64_t generation) {
        return engine.loadAudioPlaybackHost(url, {}, std::nullopt, std::nullopt, nullptr, generation);
    }
    static platform::Task<void> loadAudioPlayer(HalvexEngine& engine, const platform::URL& url,
                                                std::uint64_t generation) {
        return engine.loadAudioAVPlayerHost(url, std::nullopt, {}, generation);
    }
};

namespace {

using namespace std::chrono_literals;
using Access = HalvexEngineLoadPathTestAccess;
using varnu::testing::eventually;
using varnu::testing::MediaFixtures;

// Two seconds of picture and sound, the sound marked English: the session serves a master with an
// audio rendition for it. Each test names a file of its own (the process's stores know a source by
// its address).
platform::URL twoSecondsWithAnEnglishTrack(const std::string& name) {
    // Both generated inputs are endless, so the -t 2 that stands after them is what ends the file.
    // At 25 frames a second, -g 25 allows at most one second between keyframes, and two seconds
    // make 50 frames.
    return platform::URL::fileURL(MediaFixtures::make(name, {"-f",
                                                             "lavfi",
                                                             "-i",
                                                             "testsrc2=size=320x240:rate=25",
                                                             "-f",
                                                             "lavfi",
                                                             "-i",
                                                             "sine=frequency=440:sample_rate=48000",
                                                             "-t",
                                                             "2",
                                                             "-c:v",
                                                             "libx264",
                                                             "-g",
                                                             "25",
                                                             "-c:a",
                                                             "aac",
                                                             "-pix_fmt",
                                                             "yuv420p",
                                                             "-metadata:s:a:0",
                                                             "language=eng"}));
}

// The engine, the sinks in env and the helpers that run tasks and advance playback come from the
// base fixture. What this class adds is the order of teardown and a short test for the end of
// playback.
class LoadPathPlaybackTest : public varnu::testing::HeadlessEngineTest {
protected:
    // The route's own teardown, as the load's dispatch leaves it.
    ~LoadPathPlaybackTest() override {
        // The stop comes before the release, and the main executor is drained last so that work
        // queued by the teardown runs inside this test and not in the next one. The check for null
        // is needed because a test may have let its engine go already.
        if (engine) Access::stop(*engine);
        engine.reset();
        platform::mainExecutor().runUntilIdle();
    }

    // Compares the kind alone, so whatever else the state carries does not matter.
    bool ended() const { return engine->state.get().kind() == PlaybackState::Kind::ended; }
};

// Each film goes through the whole route: load, readiness gate, play to the end. The checks after
// the load look at what was built, those after playback at what was published and shown.
TEST_F(LoadPathPlaybackTest, TheLoopbackRoutePlaysAFileToItsEndThroughTheFacade) {
    struct FilmCase {
        std::string name;
        // A function and not a path, so that a film is made when its turn comes and a failure to
        // make it falls under that film's trace.
        std::function<std::filesystem::path()> make;
        double seconds;
    };
    const std::vector<FilmCase> films{
        {"a 4 s film", [] { return varnu::testing::h264WithAudio("aac", 4); }, 4.0},
        // The whole film is one keyframe-aligned segment, held in one fragment whose video lies
        // ahead of its audio, and longer than the player's forward buffer.
        {"a 5 s film in one segment",
         [] {
             return MediaFixtures::make("short-film-5s.mp4",
                                        {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-f", "lavfi", "-i",
                                         "sine=frequency=440:sample_rate=48000", "-t", "5", "-c:v", "libx264", "-g",
                                         "25", "-c:a", "aac", "-pix_fmt", "yuv420p"});
         },
         5.0},
    };
    for (const auto& film : films) {
        SCOPED_TRACE(film.name);
        // Every film gets an engine of its own, the first one included, since the checks below
        // read values that an earlier film would already have set, such as the first frame flag
        // and the startup checkpoint.
        if (engine) Access::stop(*engine);
        engine.reset();
        platform::mainExecutor().runUntilIdle();
        engine = HalvexEngine::make();

        const auto url = platform::URL::fileURL(film.make());
        LoadOptions options;
        const auto generation = Access::beginLoad(*engine, url, options);
        run(Access::loadNative(*engine, url, generation));
        ASSERT_TRUE(Access::session(*engine));
        ASSERT_TRUE(Access::nativeHost(*engine));
        // The player that the engine publishes must be the host's own, or a view bound to it would
        // show nothing of this session.
        EXPECT_EQ(engine->currentAVPlayer.get(), Access::nativeHost(*engine)->avPlayer);
        ASSERT_EQ(engine->startupProgress.get().has_value(), true);
        // At least this checkpoint and not exactly it: the load may already be further along when
        // it returns.
        EXPECT_GE(engine->startupProgress.get()->checkpoint, StartupCheckpoint::sessionConstructed);

        run(Access::gate(*engine, generation));
        // Calling the route directly leaves the backend and the playing state to the test. They
        // are set once the gate has opened, before time is advanced.
        Access::setBackend(*engine, PlaybackBackend::native);
        Access::setState(*engine, PlaybackState::playing());
        // An error ends the wait as well as the end of the film does, so a failed load shows its
        // message on the next line and does not run into the 60 s limit.
        ASSERT_TRUE(playUntil([&] { return ended() || engine->errorInfo.get(); }, 60s));
        ASSERT_FALSE(engine->errorInfo.get()) << engine->errorInfo.get()->message;
        EXPECT_TRUE(engine->isSessionReady.get());
        EXPECT_TRUE(engine->hasFirstFrameReadyForDisplay.get());
        EXPECT_NEAR(engine->duration.get(), film.seconds, 0.2);
        EXPECT_EQ(engine->startupProgress.get()->checkpoint, StartupCheckpoint::presenting);
        // The films have 25 frames a second and 20 are asked for: at least 80 of 100 for the 4 s
        // film and 100 of 125 for the 5 s one. Some frames may be skipped, but a picture that
        // stands still for a good part of the film fails.
        EXPECT_GE(env.surfaces->videoSinks().back()->presentedFrames().size(),
                  static_cast<std::size_t>(film.seconds * 20));
        EXPECT_GT(engine->currentTime(), film.seconds - 0.5);
    }
}

// Loads one file twice on the same engine, with and without the held connection, and compares the
// profile the session opened with against the options. The stop at the end of each pass keeps the
// first session from being mistaken for the second.
TEST_F(LoadPathPlaybackTest, TheLoopbackSessionOpensWithTheLoadsConnectionSettingsAndSharesTheSideReaderGate) {
    const auto url = platform::URL::fileURL(varnu::testing::h264WithAudio("aac", 2));
    for (const bool held : {false, true}) {
        SCOPED_TRACE(held ? "held connection" : "no held connection");
        LoadOptions options;
        options.heldSourceConnection = held;
        options.probesize = 1048576;
        const auto generation = Access::beginLoad(*engine, url, options);
        run(Access::loadNative(*engine, url, generation));
        const auto session = Access::session(*engine);
        ASSERT_TRUE(session);
        EXPECT_EQ(session->openProfile().avioHeldConnection, held);
        EXPECT_EQ(session->openProfile().probesize, 1048576);
        // The test sets no analyze duration, so this is the value that the load itself supplies
        // next to the probe size it was given.
        EXPECT_EQ(session->openProfile().maxAnalyzeDuration, 60000000);
        EXPECT_EQ(session->sideReaderLinkGate(), Access::sideReaderGate(*engine))
            << "the facade and its session share one gate";
        Access::stop(*engine);
    }
}

// A session whose segments open on H.264 recovery points (x264's open GOPs) says so, and the player's
// asset carries it (the window then plays it through the app's decoder); a closed GOP's does not.
TEST_F(LoadPathPlaybackTest, ThePlayersAssetSaysWhenTheSegmentsOpenOnRecoveryPoints) {
    for (const bool open : {false, true}) {
        SCOPED_TRACE(open ? "open GOPs" : "closed GOPs");
        // With keyint and min-keyint both 50 and scene cuts off, keyframes fall every 50 frames,
        // which is 2 s at 25 frames a second. The two films thus differ in their open-gop setting
        // alone. B-frames are asked for because the leading pictures of an open GOP are such
        // frames. Each variant has its own file name, so one cannot be taken for the other.
        const auto film = MediaFixtures::make(
            std::string("recovery-point-cuts-") + (open ? "open" : "closed") + "-v1.mkv",
            {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=10", "-c:v", "libx264", "-bf", "3",
             "-x264-params", std::string("keyint=50:min-keyint=50:scenecut=0:open-gop=") + (open ? "1" : "0"),
             "-pix_fmt", "yuv420p"});
        const auto url = platform::URL::fileURL(film);
        const auto generation = Access::beginLoad(*engine, url, LoadOptions{});
        run(Access::loadNative(*engine, url, generation));
        const auto session = Access::session(*engine);
        ASSERT_TRUE(session);
        // The loop variable is the expected value in both passes, so a flag stuck at either value
        // fails one of them.
        EXPECT_EQ(session->segmentsStartAtRecoveryPoints(), open);
        const auto item = engine->currentAVPlayerItem.get();
        ASSERT_TRUE(item && item->asset());
        // Reads the flag through the published item, the way a consumer of the player would, and
        // so also checks that it was handed on from the session.
        EXPECT_EQ(item->asset()->options().segmentsStartAtRecoveryPoints, open);
        Access::stop(*engine);
    }
}

// Arms a rejoin start on the session's provider and then feeds the readiness sink both values in
// turn, to show that it is cleared by readiness arriving and not by any report at all.
TEST_F(LoadPathPlaybackTest, ReadinessClearsTheRejoinStartOfTheSessionsPlaylists) {
    const auto url = platform::URL::fileURL(varnu::testing::h264WithAudio("aac", 4));
    const auto generation = Access::beginLoad(*engine, url, LoadOptions{});
    run(Access::loadNative(*engine, url, generation));
    const auto provider = Access::session(*engine)->segmentProvider();
    ASSERT_TRUE(provider);
    // Arming has to succeed here; otherwise the empty rejoin start at the end would hold without
    // anything having cleared it.
    ASSERT_TRUE(provider->armLiveRejoin(0.5));
    Access::readinessSink(*engine, false);
    EXPECT_TRUE(provider->liveRejoinStart()) << "a readiness that falls keeps it";
    Access::readinessSink(*engine, true);
    EXPECT_EQ(provider->liveRejoinStart(), std::nullopt);
}

// Sends the same rejection twice. What differs is the playlist the session serves when it arrives:
// the first takes the master away, the second finds the media playlist in use and becomes the
// load's error.
TEST_F(LoadPathPlaybackTest, ARefusedMasterFallsBackToTheMediaPlaylistOnceAndTheSessionStopsServingIt) {
    const auto url = twoSecondsWithAnEnglishTrack("master-refusal-2s.mp4");
    const auto generation = Access::beginLoad(*engine, url, LoadOptions{});
    run(Access::loadNative(*engine, url, generation));
    run(Access::gate(*engine, generation));
    const auto session = Access::session(*engine);
    // The starting point of the test: were the media playlist already served, the first rejection
    // would count as the failure and not as the fallback.
    ASSERT_TRUE(session->servingMasterPlaylist());
    EXPECT_TRUE(playUntil([&] { return session->productionFinished(); }, 60s)) << "a 2 s source is produced whole";

    // -1002 falls back without touching the process-wide panel flag.
    Access::rejectMaster(*engine, -1002);
    EXPECT_FALSE(session->servingMasterPlaylist());
    // With the master gone the subtitle renditions it listed are no longer offered, and the
    // engine's published flag has to follow.
    EXPECT_FALSE(engine->nativeSubtitleRenditionsServed.get());
    EXPECT_FALSE(engine->errorInfo.get());
    EXPECT_TRUE(logged("AVPlayer rejected the master (code=-1002); falling back to media playlist"));
    // A rejection while the media playlist is served is the published failure.
    Access::rejectMaster(*engine, -1002);
    ASSERT_TRUE(engine->errorInfo.get());
    EXPECT_EQ(engine->errorInfo.get()->kind, PlaybackErrorKind("masterPlaylistRejected"));
}

// The host outlives its item into the next load, and with it the rejection its item drew: the next
// load's master is not refused by it (the fallback belongs to the item that was refused).
TEST_F(LoadPathPlaybackTest, ARejectionOfThePreviousItemDoesNotRefuseTheNextLoadsMaster) {
    const auto url = twoSecondsWithAnEnglishTrack("master-refusal-kept-host-2s.mp4");
    // Goes through the facade's full load, since the point is what the engine does with a host it
    // already has when the next load begins.
    ASSERT_TRUE(run(engine->load(MediaSource::url(url))));
    const auto host = Access::nativeHost(*engine);
    ASSERT_TRUE(host);
    ASSERT_TRUE(Access::session(*engine)->servingMasterPlaylist());
    // The master is refused, then the media playlist too: that is the load's error, and the host
    // keeps the last rejection.
    const DisplayRejection refusal{-1002, "refused", std::string("AVFoundationErrorDomain")};
    // Sets the host's published value as a refused item would. The engine reacts through its
    // subscription, so the test advances playback until the session has changed.
    host->pendingDisplayRejection = refusal;
    ASSERT_TRUE(playUntil([&] { return !Access::session(*engine)->servingMasterPlaylist(); }));
    ASSERT_EQ(linesContaining("AVPlayer rejected the master").size(), 1u);
    // The same refusal again, but now the media playlist is the one served, so it ends as the
    // load's error and adds no second fallback line to the log.
    host->pendingDisplayRejection = refusal;
    ASSERT_TRUE(playUntil([&] { return engine->errorInfo.get().has_value(); }));
    // Makes sure that the old rejection is still on the host before the next load. Without it the
    // second half of the test would pass with nothing there to be mistaken for a new one.
    ASSERT_EQ(host->pendingDisplayRejection.get(), refusal);

    ASSERT_TRUE(run(engine->load(MediaSource::url(url))));
    ASSERT_EQ(Access::nativeHost(*engine), host) << "the host is kept across the loads";
    // Gives a leftover rejection time to be delivered. Checked straight after the load, the
    // expectations below could hold simply because nothing had arrived yet.
    playFor(0.5);
    EXPECT_TRUE(Access::session(*engine)->servingMasterPlaylist());
    // The one line is from the first load. A second would mean that the new load's master was
    // refused by the old item's rejection.
    EXPECT_EQ(linesContaining("AVPlayer rejected the master").size(), 1u);
    EXPECT_FALSE(engine->errorInfo.get());
}

// A host kept from a loopback load into a remote one forgets the loopback route's escalation to the
// engine's own decoders: on the remote route nothing would take the request, and the failure it
// stands for would go unreported.
TEST_F(LoadPathPlaybackTest, ARemoteLoadOnAHostKeptFromTheLoopbackRouteDoesNotEscalate) {
    ASSERT_TRUE(run(engine->load(MediaSource::url(platform::URL::fileURL(varnu::testing::h264WithAudio("aac", 2))))));
    const auto host = Access::nativeHost(*engine);
    ASSERT_TRUE(host);
    ASSERT_TRUE(host->softwarePathAvailability) << "the loopback route offers the escalation";
    LoadOptions options;
    // Sends the second load down the remote route while the engine still has the host from the
    // first.
    options.nativeRemoteHLS = true;
    // The result is left unchecked: no playlist is expected from this address, and the test looks
    // at how the host was set up, not at whether the stream opens.
    run(engine->load(MediaSource::url(*platform::URL::parse("http://127.0.0.1:9/remote/master.m3u8")), std::nullopt,
                     options));
    ASSERT_EQ(Access::nativeHost(*engine), host) << "the host is kept across the loads";
    EXPECT_FALSE(host->softwarePathAvailability);
}

// The load is made with one generation and the counter moves on before the load is run to its end.
// It must then end as cancelled and leave neither a session nor a host on the engine.
TEST_F(LoadPathPlaybackTest, ASupersededLoopbackLoadStopsItsSessionAndTouchesNothing) {
    const auto url = platform::URL::fileURL(varnu::testing::h264WithAudio("aac", 2));
    const auto generation = Access::beginLoad(*engine, url, LoadOptions{});
    auto load = Access::loadNative(*engine, url, generation);
    Access::supersede(*engine);
    // The task is moved into run and is spent afterwards. Cancellation is the expected way out,
    // distinct from a load error, which would be published.
    EXPECT_THROW(run(std::move(load)), platform::CancellationError);
    EXPECT_FALSE(Access::session(*engine));
    EXPECT_FALSE(Access::nativeHost(*engine));
    EXPECT_TRUE(logged("load superseded (gen "));
}

// Plays the file through the software host. The test starts it at normal speed by hand, because
// the direct call ends with the host built and not yet playing.
TEST_F(LoadPathPlaybackTest, TheSoftwareRoutePlaysAFileToItsEnd) {
    const auto url = platform::URL::fileURL(MediaFixtures::mp4MoovAtStart());
    LoadOptions options;
    options.deinterlaceMode = DeinterlaceMode::software;
    const auto generation = Access::beginLoad(*engine, url, options);
    // A rate wished for before the load, above normal speed, so the load runs with one pending. It
    // is cleared again below and the host put back to 1 before play.
    Access::setDesiredRate(*engine, 3.0f);
    run(Access::loadSoftware(*engine, url, generation));
    auto host = Access::softwareHost(*engine);
    ASSERT_TRUE(host);
    EXPECT_TRUE(engine->softwarePiPSource.get());
    Access::setBackend(*engine, PlaybackBackend::software);
    Access::setDesiredRate(*engine, std::nullopt);
    host->setRate(1.0f);
    host->play();
    ASSERT_TRUE(playUntil([&] { return ended() || engine->errorInfo.get(); }));
    ASSERT_FALSE(engine->errorInfo.get()) << engine->errorInfo.get()->message;
    EXPECT_TRUE(engine->hasFirstFrameReadyForDisplay.get());
    EXPECT_NEAR(engine->duration.get(), 4.0, 0.2);
    // What is buffered cannot lie behind the playhead, even at the end of the file, where the two
    // may meet.
    EXPECT_GE(engine->clock().bufferedPosition().get(), engine->clock().currentTime().get());
    // The options ask for software deinterlacing, so the preparation of the hardware one must not
    // have been started.
    EXPECT_FALSE(logged("hardware deinterlace warm-up"));
}

// Drives the engine through the picture in picture source alone: play, pause and skip are asked of
// it, and the results are read from the engine's state and clock.
TEST_F(LoadPathPlaybackTest, ThePictureInPictureSourceOfTheSoftwareRouteDrivesTheEngine) {
    const auto url = platform::URL::fileURL(MediaFixtures::mp4MoovAtStart());
    const auto generation = Access::beginLoad(*engine, url, LoadOptions{});
    run(Access::loadSoftware(*engine, url, generation));
    const auto pip = engine->softwarePiPSource.get();
    ASSERT_TRUE(pip);
    Access::setBackend(*engine, PlaybackBackend::software);
    // The duration is not taken for granted when the load returns. Comparing the time range before
    // it is known would compare against 0.
    ASSERT_TRUE(playUntil([&] { return engine->duration.get() > 0; }));
    const auto range = pip->timeRange();
    EXPECT_NEAR(platform::CMTimeGetSeconds(range.duration), engine->duration.get(), 0.01)
        << "a finite source shows its whole duration";

    pip->setPlaying(true);
    ASSERT_TRUE(playUntil([&] { return engine->state.get().kind() == PlaybackState::Kind::playing; }));
    EXPECT_FALSE(pip->isPaused());
    // Lets the clock move before the pause, so the test pauses something that was really playing.
    ASSERT_TRUE(playUntil([&] { return engine->currentTime() > 0.3; }));
    pip->setPlaying(false);
    ASSERT_TRUE(playUntil([&] { return engine->state.get().kind() == PlaybackState::Kind::paused; }));
    EXPECT_TRUE(pip->isPaused());

    const double before = engine->currentTime();
    // The skip is relative and is made while paused. From 0.4 s it has to land between 2.1 and 2.7
    // s, well inside the file of about 4 s.
    pip->skip(2.0);
    ASSERT_TRUE(playUntil([&] { return std::fabs(engine->currentTime() - (before + 2.0)) < 0.3; }, 30s))
        << "at " << engine->currentTime() << " from " << before;
}

// Covers the audio host fed by the engine's own decoding: the cap on the rate at load, the end as
// the engine reports it, and then the exact number of frames the sink has played.
TEST_F(LoadPathPlaybackTest, TheFFmpegAudioRoutePlaysFLACToItsEnd) {
    const auto url = platform::URL::fileURL(MediaFixtures::audioOnly());
    const auto generation = Access::beginLoad(*engine, url, LoadOptions{});
    // Above the cap on purpose. The load applies the wished rate to the new host, where 3.5 has to
    // come out as 3.
    Access::setDesiredRate(*engine, 3.5f);
    run(Access::loadAudio(*engine, url, generation));
    auto host = Access::audioHost(*engine);
    ASSERT_TRUE(host);
    EXPECT_EQ(host->rate.get(), 3.0f) << "an audio-only host caps the rate at 3";
    Access::setBackend(*engine, PlaybackBackend::audio);
    host->setRate(1.0f);
    host->play();
    ASSERT_TRUE(playUntil([&] { return ended() || engine->errorInfo.get(); }));
    ASSERT_FALSE(engine->errorInfo.get()) << engine->errorInfo.get()->message;
    // On this route the buffered position is published as the clock's own time, unlike the
    // software route, where it may run ahead.
    EXPECT_EQ(engine->clock().bufferedPosition().get(), engine->clock().currentTime().get());
    // The end comes once the clock is within a quarter second of what the host queued: the sink
    // plays that rest after it. The host read to the end and handed everything over before it
    // reported the end, so the clock need not wait for more. The source's second at 48 kHz is then
    // heard whole: each frame once, none late or dropped.
    const auto sink = env.surfaces->audioSinks().back();
    starvedPace = 0ms;
    ASSERT_TRUE(playUntil([&] { return sink->renderedFrameCount() >= 48000; }, 30s))
        << "rendered " << sink->renderedFrameCount() << " frames";
    // The wait above ends at 48000 or more, so this exact check is what catches a frame that was
    // rendered twice.
    EXPECT_EQ(sink->renderedFrameCount(), 48000);
    EXPECT_EQ(sink->lateBufferCount(), 0);
    EXPECT_EQ(sink->droppedBufferCount(), 0);
}

// Loads the same presentation twice on one engine. The first load is played to its end, the second
// shows that the host is reused and not built again.
TEST_F(LoadPathPlaybackTest, TheSystemPlayerAudioRoutePlaysToItsEndAndKeepsItsHost) {
    // The headless system player plays HLS: an AAC-only presentation made by ffmpeg.
    const auto playlist = MediaFixtures::make("audio-route.m3u8", {"-f", "lavfi", "-i", "sine=frequency=440:duration=3",
                                                                   "-c:a", "aac", "-b:a", "96k", "-f", "hls",
                                                                   "-hls_time", "1", "-hls_playlist_type", "vod"});
    // Served from a loopback origin: the headless player reads HLS over HTTP.
    varnu::testing::LoopbackHTTPServer origin;
    const auto directory = playlist.parent_path();
    // The directory is captured by copy. It is declared after the origin and so destroyed before
    // it, and a reference would dangle for a request that comes in while the origin is still being
    // torn down.
    origin.setFallback([directory](const varnu::testing::LoopbackRequest& request) {
        // The leading slash has to go: joining a directory with a path that starts with one gives
        // that path alone and drops the directory.
        const auto file = directory / request.path.substr(1);
        // Names that climb out of the directory are answered like missing files, so that nothing
        // beside the presentation is served.
        if (request.path.find("..") != std::string::npos || !std::filesystem::exists(file)) {
            return varnu::testing::LoopbackResponse::text(404, "not found");
        }
        return varnu::testing::LoopbackResponse::rangedContent(request,
                                                               varnu::testing::LoopbackContent::file(file.string()));
    });
    const auto url = *platform::URL::parse(origin.url("/" + playlist.filename().string()));
    auto generation = Access::beginLoad(*engine, url, LoadOptions{});
    run(Access::loadAudioPlayer(*engine, url, generation));
    auto host = Access::audioPlayerHost(*engine);
    ASSERT_TRUE(host);
    Access::setBackend(*engine, PlaybackBackend::audio);
    host->play();
    ASSERT_TRUE(playUntil([&] { return ended() || engine->errorInfo.get(); }));
    ASSERT_FALSE(engine->errorInfo.get()) << engine->errorInfo.get()->message;
    EXPECT_NEAR(engine->duration.get(), 3.0, 0.2);

    // A second system-player audio load reuses the host.
    generation = Access::beginLoad(*engine, url, LoadOptions{});
    run(Access::loadAudioPlayer(*engine, url, generation));
    // A comparison of pointers. The local variable still holds the first host, so a new one could
    // not have come to lie at the same address.
    EXPECT_EQ(Access::audioPlayerHost(*engine), host);
}

// Tells the tracks apart by what reaches the sink and not by what the engine says it selected. The
// quiet track has to be heard first with no loud buffer at all, then a loud one after the switch.
TEST_F(LoadPathPlaybackTest, AnAudioSwitchMidPlayIsHeardInTheSink) {
    // Two audio tracks of different loudness: a quiet 440 Hz and a loud 880 Hz tone (the sine
    // source's own amplitude is 1/8).
    const auto source = MediaFixtures::make("two-loudness-tones.mkv", {"-f",
                                                                       "lavfi",
                                                                       "-i",
                                                                       "testsrc2=size=320x240:rate=25:duration=8",
                                                                       "-f",
                                                                       "lavfi",
                                                                       "-i",
                                                                       "sine=frequency=440:duration=8",
                                                                       "-f",
                                                                       "lavfi",
                                                                       "-i",
                                                                       "sine=frequency=880:duration=8",
                                                                       "-filter:a:0",
                                                                       "volume=0.1",
                                                                       "-filter:a:1",
                                                                       "volume=6",
                                                                       "-map",
                                                                       "0:v",
                                                                       "-map",
                                                                       "1:a",
                                                                       "-map",
                                                                       "2:a",
                                                                       "-c:v",
                                                                       "libx264",
                                                                       "-preset",
                                                                       "ultrafast",
                                                                       "-g",
                                                                       "25",
                                                                       "-c:a",
                                                                       "aac",
                                                                       "-metadata:s:a:0",
                                                                       "language=eng",
                                                                       "-metadata:s:a:1",
                                                                       "language=fra"});
    const auto url = platform::URL::fileURL(source);
    const auto generation = Access::beginLoad(*engine, url, LoadOptions{});
    // The maps put the video at stream 0, the quiet tone at 1 and the loud one at 2, so this load
    // starts on the quiet track.
    run(Access::loadNative(*engine, url, generation, 1));
    run(Access::gate(*engine, generation));
    Access::setBackend(*engine, PlaybackBackend::native);
    Access::setState(*engine, PlaybackState::playing());
    // Whether any sink rendered a loud buffer past the given counts (a sink made later: all of it).
    auto renderedCounts = [&] {
        // One count for each sink, in the order the sinks were made, so that loudSince can use the
        // same index for both.
        std::vector<std::size_t> counts;
        for (const auto& sink : env.surfaces->audioSinks()) counts.push_back(sink->renderedAudio().size());
        return counts;
    };
    // Scans each sink from its earlier count on. With counts of {40} and two sinks now, the first
    // is read from buffer 40 and the second from 0, as it did not exist before. An empty list
    // therefore searches everything rendered so far.
    auto loudSince = [&](const std::vector<std::size_t>& from) {
        const auto sinks = env.surfaces->audioSinks();
        for (std::size_t s = 0; s < sinks.size(); ++s) {
            const auto rendered = sinks[s]->renderedAudio();
            for (std::size_t i = s < from.size() ? from[s] : 0; i < rendered.size(); ++i) {
                // The tones lie far on either side of the limit: 1/8 times 0.1 is 0.0125 for the
                // quiet one and 1/8 times 6 is 0.75 for the loud one. The small changes AAC makes
                // to the peaks do not blur the two.
                if (rendered[i].peak > 0.5f) return true;
            }
        }
        return false;
    };
    ASSERT_TRUE(playUntil([&] { return engine->currentTime() > 1.5; }));
    EXPECT_FALSE(loudSince({})) << "the first track is the quiet one";
    // Without this, the check before it would also pass for a sink that had rendered nothing.
    EXPECT_GT(env.surfaces->audioSinks().back()->renderedFrameCount(), 0);

    // The facade's load publishes the probe's tracks; here the file's own.
    const SourceProbe probe = HalvexEngine::probe(url);
    ASSERT_EQ(probe.audioTracks.size(), 2u);
    Access::publishTracks(*engine, probe.audioTracks, 1);
    const auto host = Access::nativeHost(*engine);
    // Taken right before the switch, so that a loud buffer found later must have been rendered
    // after it.
    const auto before = renderedCounts();
    engine->selectAudioTrack(2, engine->currentTime());
    // Waits for both, as the new index alone does not show that the rebuilt session is playing
    // again.
    ASSERT_TRUE(playUntil([&] {
        return engine->activeAudioTrackIndex.get() == 2 && engine->state.get().kind() == PlaybackState::Kind::playing;
    }));
    EXPECT_EQ(Access::nativeHost(*engine), host) << "a native rebuild keeps its host";
    ASSERT_TRUE(playUntil([&] { return loudSince(before); }, 60s)) << "the loud track is heard after the switch";
    EXPECT_GT(engine->currentTime(), 1.0) << "the switch resumed where playback was";
    EXPECT_TRUE(logged("reload begin: audioStream=2"));
}

// Reloads twice at the playhead, first with an embedded picture subtitle showing and then with a
// sidecar text. The picture must be there the moment the reload returns, while the text may take a
// little while to come back.
TEST_F(LoadPathPlaybackTest, AReloadKeepsTheCueOnScreenAndRestartsTheSessionsProbes) {
    // One long cue from 0.5 s to 30 s: embedded as a picture (what a reload keeps on screen; a text
    // cue is decoded again within a tick), and the same text as a sidecar file.
    const std::string script = "1\n00:00:00,500 --> 00:00:30,000\nSTILL HERE\n\n";
    const auto srt = MediaFixtures::text("reload-cue-kept.srt", script);
    const auto sup = MediaFixtures::text("reload-picture-kept.sup", varnu::testing::pgsStream(0.5, 30, 40, 150, 240, 60));
    // The picture and sound inputs have no end of their own, so -t 30 closes the film. The
    // subtitle input is mapped whole and copied, which keeps its cue as a picture in the file.
    const auto film = MediaFixtures::make("reload-picture-kept.mkv",
                                          {"-f",       "lavfi",      "-i",   "testsrc2=size=320x240:rate=25",
                                           "-f",       "lavfi",      "-i",   "sine=frequency=440:sample_rate=48000",
                                           "-i",       sup.string(), "-t",   "30",
                                           "-map",     "0:v",        "-map", "1:a",
                                           "-map",     "2",          "-c:v", "libx264",
                                           "-preset",  "ultrafast",  "-g",   "25",
                                           "-c:a",     "aac",        "-c:s", "copy",
                                           "-pix_fmt", "yuv420p"});
    const auto url = platform::URL::fileURL(film);
    const SourceProbe probe = HalvexEngine::probe(url);
    ASSERT_EQ(probe.subtitleTracks.size(), 1u);
    // Read from the probe and not assumed, since the selection and the log line below both go by
    // this number.
    const long subtitleID = probe.subtitleTracks[0].id;
    const auto generation = Access::beginLoad(*engine, url, LoadOptions{});
    // Publishes the probe's tracks by hand, because the direct route load is not the part that
    // does it. The subtitle selection further down refers to this list.
    Access::publishTracks(*engine, probe.audioTracks, probe.audioTracks[0].id);
    Access::publishSubtitleTracks(*engine, probe.subtitleTracks);
    run(Access::loadNative(*engine, url, generation));
    run(Access::gate(*engine, generation));
    Access::setBackend(*engine, PlaybackBackend::native);
    Access::setState(*engine, PlaybackState::playing());
    engine->selectSubtitleTrack(subtitleID);
    // Recognises the film's one cue by its kind and its times. It runs from 0.5 to 30 s, and the
    // wide limits of 1 and 20 s leave room for small shifts in the timestamps.
    const auto pictureShowing = [&] {
        const auto cues = engine->subtitleCues.get();
        return std::any_of(cues.begin(), cues.end(), [](const SubtitleCue& c) {
            return c.body.asImage() && c.startTime <= 1.0 && c.endTime > 20.0;
        });
    };
    const auto textShowing = [&] {
        const auto cues = engine->subtitleCues.get();
        return std::any_of(cues.begin(), cues.end(), [](const SubtitleCue& c) { return c.text() == "STILL HERE"; });
    };
    // The playhead also has to be past the start of the cue at 0.5 s, so the reload happens while
    // the picture is due on screen.
    ASSERT_TRUE(playUntil([&] { return pictureShowing() && engine->currentTime() > 1.5; }));

    const double at = engine->currentTime();
    ASSERT_FALSE(run(Access::reload(*engine, url, at)));
    // Checked at once, with no waiting in between. A wait would let a freshly decoded cue hide
    // that the old one had been dropped.
    EXPECT_TRUE(pictureShowing()) << "the picture on screen is kept while the rebuilt session's cues arrive";
    EXPECT_EQ(engine->state.get().kind(), PlaybackState::Kind::playing);
    EXPECT_TRUE(logged("embeddedSub=" + std::to_string(subtitleID) + " sidecar=nil"));
    EXPECT_TRUE(engine->liveTelemetrySampler()) << "the teardown stopped it; the rebuilt session has its own";
    EXPECT_TRUE(Access::memoryProbeRunning(*engine));

    // A sidecar on screen is named by its file in the reload's first line, and its cue comes back.
    engine->selectSidecarSubtitle(platform::URL::fileURL(srt));
    // Loading has to be over too, so that the reload starts with the sidecar fully in place and
    // not halfway through being read.
    ASSERT_TRUE(playUntil([&] { return textShowing() && !engine->isLoadingSubtitles.get(); }));
    ASSERT_FALSE(run(Access::reload(*engine, url, engine->currentTime())));
    // The embedded number is -1 now, as choosing the sidecar took the place of the picture track.
    EXPECT_TRUE(logged("embeddedSub=-1 sidecar=reload-cue-kept.srt"));
    EXPECT_TRUE(playUntil([&] { return textShowing(); }));
}

// The metadata is set before there is a host to take it. The load has to hand it to the host it
// makes, where it waits as pending.
TEST_F(LoadPathPlaybackTest, TheRemoteHLSRouteHandsThePendingMetadataToItsHostAndStartsTheMemoryProbe) {
    // Nothing answers there: the load only builds and wires the host and hands it the URL.
    const auto url = *platform::URL::parse("http://127.0.0.1:9/remote/master.m3u8");
    LoadOptions options;
    options.nativeRemoteHLS = true;
    // The generation is not kept, as the remote load takes none. The call is still needed for the
    // stored options.
    Access::beginLoad(*engine, url, options);
    platform::AVMetadataItem title;
    title.identifier = "common/title";
    title.value = platform::MediaValue(std::string("A title"));
    engine->setExternalMetadata({title});
    run(Access::loadRemote(*engine, url));
    const auto host = Access::nativeHost(*engine);
    ASSERT_TRUE(host);
    ASSERT_EQ(host->pendingExternalMetadata.size(), 1u);
    EXPECT_EQ(host->pendingExternalMetadata[0].stringValue(), "A title");
    EXPECT_TRUE(Access::memoryProbeRunning(*engine));
}

// An engine let go without a stop (a switch's candidate that is discarded) ends its memory probe at
// once: asleep on the clock it would find the engine gone only after its interval, and meanwhile
// kept the main executor's work from ending. Its native host goes with it, with the player and the
// player's loading thread, though the host's probe of the asset still waits for an origin that
// never answers. The clock stands, so nothing here waits for time.
TEST_F(LoadPathPlaybackTest, AnEngineLetGoWithoutAStopEndsItsMemoryProbeAndItsHost) {
    const varnu::testing::SilentListener silent;  // an origin that takes the connection, never answering
    struct OriginCase {
        std::string name, origin;
    };
    for (const OriginCase& c : {OriginCase{"a refused connection", "http://127.0.0.1:9"},
                                OriginCase{"an origin that never answers", silent.url()}}) {
        SCOPED_TRACE(c.name);
        // The first pass uses the fixture's engine and lets it go, so the second has to make its
        // own.
        if (!engine) engine = HalvexEngine::make();
        const auto url = *platform::URL::parse(c.origin + "/remote/master.m3u8");
        LoadOptions options;
        options.nativeRemoteHLS = true;
        Access::beginLoad(*engine, url, options);
        run(Access::loadRemote(*engine, url));
        // A handle of the test's own, which stays valid after the engine and its telemetry are
        // gone.
        const auto probe = Access::memoryProbe(*engine);
        ASSERT_TRUE(probe && !probe.isFinished());
        // Weak, like the reference to the engine below, so that the test is not itself what keeps
        // them alive. The shared pointer returned here ends with the statement.
        std::weak_ptr<NativeAVPlayerHost> host = Access::nativeHost(*engine);
        ASSERT_FALSE(host.expired());
        std::weak_ptr<HalvexEngine> gone = engine;
        engine.reset();
        // Expected straight after the reset, before the executor has run: no queued task or
        // callback may own the engine. If one did, the waits below would measure the wrong thing.
        ASSERT_TRUE(gone.expired()) << "something else still holds the engine";
        // Each try drains the main executor, because the cancelled probe needs it to run to its
        // end. The 10 s are an upper limit in real time.
        EXPECT_TRUE(
            eventually([&] { return probe.isFinished(); }, 10s, [] { platform::mainExecutor().runUntilIdle(); }))
            << "the memory probe of a gone engine still waits";
        // The host may go a little later than the engine, so this is waited for as well. The
        // message names the holders left, which helps to find what kept it.
        EXPECT_TRUE(eventually([&] { return host.expired(); }, 10s, [] { platform::mainExecutor().runUntilIdle(); }))
            << "the native host outlived its engine (" << host.use_count() << " holders)";
    }
}

// Checks two rules straight on the engine, without a host or a session: which duration is
// published, and when a recovery seek counts as arrived.
TEST_F(LoadPathPlaybackTest, DurationAndRecoverySeekRules) {
    // A declared duration above 0 wins over the host's: 5400 stays against 120. A declared 0
    // counts as none, so the host's 120 is published.
    struct DurationCase {
        std::optional<double> declared;
        double host;
        double published;
    };
    // A host duration of 0 is never published: the value stays what it was (0 at first).
    for (const DurationCase& c :
         {DurationCase{std::nullopt, 0, 0}, DurationCase{0.0, 120, 120}, DurationCase{5400.0, 120, 5400}}) {
        LoadOptions options;
        options.declaredDurationSeconds = c.declared;
        // The file need not exist. Its address is merely stored, and no route is started after it.
        Access::beginLoad(*engine, platform::URL::fileURL("/x.mkv"), options);
        // Reports 0 ahead of the case's own value, so every case also passes through the report
        // that must be ignored.
        Access::durationSink(*engine, 0);
        Access::durationSink(*engine, c.host);
        EXPECT_EQ(engine->duration.get(), c.published);
    }
    struct SettleCase {
        double initial;
        double rendered;
        bool force;
        bool settles;
    };
    // The target is 100. Unforced, 99.7 and 104.9 settle, while 99.0 is too early and 105.0 too
    // late, so the upper edge lies at the target plus 5 and is not part of the window. A start at
    // 97 shows that moving 2 s forward is not enough by itself. Forced, the seek settles even at
    // 100 from 100, with no movement at all.
    for (const SettleCase& c :
         {SettleCase{90, 90.05, false, false}, SettleCase{90, 99.7, false, true}, SettleCase{90, 104.9, false, true},
          SettleCase{90, 105.0, false, false}, SettleCase{97, 99.0, false, false}, SettleCase{97, 99.7, false, true},
          SettleCase{100, 100.0, true, true}, SettleCase{100, 104.0, true, true}}) {
        // Armed afresh for each case, so that a seek settled by the one before does not decide
        // this one.
        Access::setPendingRecoverySeek(*engine, 100, c.initial);
        EXPECT_EQ(Access::settle(*engine, c.rendered, c.force), c.settles)
            << "initial " << c.initial << " rendered " << c.rendered;
    }
}

// A film's loopback session lists its whole plan, and the film ends where it ends. The player's item
// can read otherwise: a window element that ended its stream at what it had buffered when a
// segment would not decode gives that end, and a damaged stretch that stands later on the item's
// axis than on the film's makes the item longer (26 s for a 20 s film); the timeline ran to that
// reading. The duration stays at the plan's end; the player's reading of the whole film, within
// rounding, is taken as it comes.
TEST_F(LoadPathPlaybackTest, APlayersDurationOffTheSessionsPlanKeepsThePlansEnd) {
    const auto url = platform::URL::fileURL(varnu::testing::h264WithAudio("aac", 4));
    const auto generation = Access::beginLoad(*engine, url, LoadOptions{});
    run(Access::loadNative(*engine, url, generation));
    const auto session = Access::session(*engine);
    const auto host = Access::nativeHost(*engine);
    ASSERT_TRUE(session && host);
    const auto plan = session->segmentPlan();
    ASSERT_FALSE(plan.empty());
    // The end of the last segment. If it starts at 3 s and lasts 1 s, the plan ends at 4 s.
    const double planEnd = plan.back().startSeconds + plan.back().durationSeconds;
    ASSERT_NEAR(planEnd, 4.0, 0.2);
    struct Reported {
        double host;
        double published;
    };
    // With a plan of 4 s, reports of 2.5, 3.8, 0.5, 4.3 and 10 s are published as 4, 3.8, 4, 4.3
    // and 4. The order matters: 0.5 comes after 3.8 was taken, so it shows that a refused report
    // puts back the plan's end and does not keep the last value.
    for (const Reported& r :
         {Reported{planEnd - 1.5, planEnd}, Reported{planEnd - 0.2, planEnd - 0.2}, Reported{0.5, planEnd},
          Reported{planEnd + 0.3, planEnd + 0.3}, Reported{planEnd + 6, planEnd}}) {
        host->duration = r.host;  // through the host's own subscription
        // The report travels through the main executor, so it is drained before the duration is
        // read.
        platform::mainExecutor().runUntilIdle();
        // The tolerance is tiny on purpose: the result is either the report itself or the plan's
        // end, not something between them.
        EXPECT_NEAR(engine->duration.get(), r.published, 1e-9) << "the player reported " << r.host << " s";
    }
}

TEST_F(LoadPathPlaybackTest, TheFirstFrameWatchCountsOnlyALaterTrueValueOnce) {
    // Starts out true, like a player layer that still has the previous item's frame ready when the
    // watch begins.
    platform::Published<bool> signal{true};
    // The handle is kept to the end of the test, so the subscription is still there when the later
    // values come.
    auto watch = Access::watchFirstFrame(*engine, signal.publisher());
    // Draining first gives a wrongly counted starting value the chance to arrive. Otherwise the
    // check could pass too early.
    platform::mainExecutor().runUntilIdle();
    EXPECT_FALSE(engine->hasFirstFrameReadyForDisplay.get()) << "the current value does not count";
    signal = false;
    signal = true;
    // Read with no drain in between, so the flag has to be set as part of the change to true.
    EXPECT_TRUE(engine->hasFirstFrameReadyForDisplay.get());
}

}  // namespace
}  // namespace halvex
