// The engine's AirPlay edge, now playing, the system's media controls and its frame extractors, on
// the scriptable playback backend (ManualClock): the external-playback edge in each state, the held
// edge and its replay, the route facts, the receiver's start check over a real remux session, the
// now-playing and metadata hand-over to the hosts, the remote commands reaching the transport.
#include <gtest/gtest.h>

#include "HalvexEngine/audio/AudioAVPlayerHost.h"
#include "HalvexEngine/remux/serve/HLSLocalServer.h"
#include "HalvexEngine/remux/session/HLSVideoEngine.h"
#include "HalvexEngine/software/FrameExtractor.h"
#include "Platform/AVFoundation/AVPlayer.h"
#include "Platform/AVFoundation/AVPlayerItem.h"
#include "Platform/AVFoundation/MPNowPlaying.h"
#include "Platform/AVFoundation/MPRemoteCommand.h"
#include "tests/HalvexEngine/facade/FacadeTestSupport.h"
#include "tests/support/core/TestEnvironment.h"
#include "tests/support/media/RemuxSources.h"

namespace halvex::testing {
namespace external_playback_tests {
namespace {

using namespace std::chrono_literals;
using platform::AVAudioSession;
using platform::AVAudioSessionPortDescription;
using platform::AVAudioSessionRouteChangeReason;
using platform::AVAudioSessionRouteDescription;

// Both leading fields of the port get the port type. The uid is what currentAirPlayReceiverUID()
// returns and what the set of refusing receivers is keyed by, so a test that checks either must
// use the same string in both places.
AVAudioSessionRouteDescription routeWith(std::string_view portType, std::string uid) {
    AVAudioSessionRouteDescription route;
    route.outputs.push_back(
        AVAudioSessionPortDescription{std::string(portType), std::string(portType), std::move(uid), {}});
    return route;
}

// The session is shared by the whole process, so a route set here stays until the next call. The
// reason given is newDeviceAvailable even when the route goes back to the speaker.
void changeRoute(const AVAudioSessionRouteDescription& route) {
    AVAudioSession::sharedInstance().changeRoute(route, AVAudioSessionRouteChangeReason::newDeviceAvailable);
}

class ExternalPlaybackTest : public FacadeTest {
protected:
    // Without this the next test in the process would start on this test's route; the first check
    // of the route test, which expects no receiver at all, depends on it.
    ~ExternalPlaybackTest() override { changeRoute(AVAudioSessionRouteDescription::builtInSpeaker()); }

    // Lines logged since the last resetLog().
    bool logged(const std::string& fragment) const {
        // Matches substrings in a copy of the log. A check that something was not logged only
        // covers what has run so far, so drain the main executor before relying on a false result.
        const auto all = log.lines();
        for (std::size_t i = logMark; i < all.size(); ++i) {
            if (all[i].find(fragment) != std::string::npos) return true;
        }
        return false;
    }
    // Moves the mark instead of emptying the log, so earlier lines remain but no longer count.
    void resetLog() { logMark = log.lines().size(); }

    // A native host with an item, as a loopback load leaves it (external playback needs an item).
    std::shared_ptr<NativeAVPlayerHost> installHostWithItem() {
        // Nothing has to answer at that URL, since readiness is scripted through the fakes.
        // becomeReady() goes to the last fake made, so it must follow this load directly.
        // Readiness reaches the host through queued work, hence the wait. It is an EXPECT because
        // a gtest ASSERT cannot be used in a function that returns a value.
        auto host = installNativeHost();
        host->load(*platform::URL::parse("http://127.0.0.1:9/master.m3u8"), std::nullopt, true, false, false, {});
        env.fakes->last()->becomeReady();
        EXPECT_TRUE(drainUntil([&] { return host->isReady.get(); })) << "the item never became ready";
        return host;
    }

    // Index of the first log line that counts; at 0 a test that never calls resetLog() sees
    // everything logged since the fixture started.
    std::size_t logMark = 0;
};

// ---- the external-playback edge ------------------------------------------------------------------

TEST_F(ExternalPlaybackTest, TheEdgeInEachStateStoresHoldsOrSkipsTheRebuild) {
    // The rows below fill these fields by position, so inserting or moving a field silently shifts
    // the bools of every row.
    struct Case {
        std::string name;
        std::string_view routePort;  // the audio route's output
        bool airPlayBefore;
        bool reloadInFlight;
        bool loaded;
        bool remoteHLS;
        bool active;
        // From here on the fields are expectations. In the first row AirPlay is off, a reload is
        // in flight and active is true; the result is airPlayAfter false and held true, so the
        // edge is kept for later and not applied.
        bool airPlayAfter;
        bool held;
        std::vector<std::string> lines;   // fragments logged
        std::vector<std::string> absent;  // fragments not logged
    };
    // An empty lines list asserts nothing about what was logged, so in those rows the absent list
    // and the two flags carry the check. No row expects a rebuild: each one has its own reason for
    // leaving the player alone.
    const std::vector<Case> cases = {
        {"held during a session-preserving reload",
         platform::AVAudioSessionPortAirPlay,
         false,
         true,
         true,
         false,
         true,
         false,
         true,
         {"[AirPlay] external playback true during a session-preserving reload; holding the edge"},
         {"LAN reload"}},
        {"wired HDMI while AirPlay is off changes nothing but the log",
         platform::AVAudioSessionPortHDMI,
         false,
         false,
         true,
         false,
         true,
         false,
         false,
         {"[AirPlay] external playback active on wired HDMI -> keep loopback + master (DV/HDR passthrough)"},
         {"LAN reload", "loopback reload"}},
        {"wireless without a loaded source only records the state",
         platform::AVAudioSessionPortAirPlay,
         false,
         false,
         false,
         false,
         true,
         true,
         false,
         {},
         {"LAN reload", "wired HDMI"}},
        {"a remote-HLS load without subtitle proxy is never rebuilt",
         platform::AVAudioSessionPortAirPlay,
         false,
         false,
         true,
         true,
         true,
         true,
         false,
         {},
         {"LAN reload"}},
        {"an end while AirPlay is off is nothing",
         platform::AVAudioSessionPortBuiltInSpeaker,
         false,
         false,
         true,
         false,
         false,
         false,
         false,
         {},
         {"[AirPlay]"}},
        {"an end of AirPlay without a loaded source",
         platform::AVAudioSessionPortBuiltInSpeaker,
         true,
         false,
         false,
         false,
         false,
         false,
         false,
         {},
         {"loopback reload"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetLog();
        // This host has no item, and external playback needs one, so the edge being tested is the
        // one passed in by hand further down, not one raised by the player.
        installNativeHost();
        changeRoute(routeWith(c.routePort, "receiver-1"));
        runQueuedJobs();  // the route's own edge is handled before the case's
        // Drops whatever the route change itself logged, which could otherwise match one of the
        // absent fragments.
        resetLog();
        // The inputs are written only after the route's jobs have run, so those jobs cannot
        // overwrite them. Each pass sets every input, because all rows share one engine.
        access->airPlayActive() = c.airPlayBefore;
        access->externalPlaybackEdgeHeld() = false;
        access->sessionPreservingReloadInFlight() = c.reloadInFlight;
        // The path merely stands for "something is loaded"; the rows turn on whether a URL is
        // present.
        if (c.loaded) access->loadedURL() = platform::URL::parse("file:///media/film.mkv");
        else access->loadedURL().reset();
        LoadOptions options;
        options.nativeRemoteHLS = c.remoteHLS;
        engine->setLoadedOptions(options);

        engine->externalPlaybackActiveChanged(c.active);
        runQueuedJobs();  // the edge hops to the main executor
        EXPECT_EQ(engine->airPlayActive(), c.airPlayAfter);
        EXPECT_EQ(access->externalPlaybackEdgeHeld(), c.held);
        for (const auto& line : c.lines) EXPECT_TRUE(logged(line)) << line;
        for (const auto& line : c.absent) EXPECT_FALSE(logged(line)) << line;
        // The next row changes the route and runs the queue before it writes its own inputs. If
        // these two were left set, that route change would be handled as if this row's reload were
        // still in flight or its film still loaded.
        access->sessionPreservingReloadInFlight() = false;
        access->loadedURL().reset();
    }
}

TEST_F(ExternalPlaybackTest, AMissingValueCountsAsTheEndOfExternalPlayback) {
    installNativeHost();
    // Starts from true so that the drop to false is visible; from false the wait below would
    // succeed at once and prove nothing.
    access->airPlayActive() = true;
    engine->externalPlaybackActiveChanged(std::nullopt);
    EXPECT_TRUE(drainUntil([&] { return !engine->airPlayActive(); }));
}

TEST_F(ExternalPlaybackTest, TheReloadsEndReplaysTheHeldEdgeWithTheRoutesCurrentState) {
    // The item is needed because this time the edge comes from the player itself, driven by the
    // route.
    auto host = installHostWithItem();
    // Must be set before the route changes, or the edge would be applied at once and there would
    // be nothing to replay.
    access->sessionPreservingReloadInFlight() = true;
    // The route gains a receiver mid-reload: the player plays externally, the edge is held.
    changeRoute(routeWith(platform::AVAudioSessionPortAirPlay, "receiver-7"));
    ASSERT_TRUE(drainUntil([&] { return access->externalPlaybackEdgeHeld(); }));
    // The player already plays externally while the engine still reports no AirPlay. That gap is
    // what the replay has to close.
    ASSERT_TRUE(host->avPlayer->isExternalPlaybackActive());
    EXPECT_FALSE(engine->airPlayActive());

    // The flag goes down before the replay, as at the end of a reload; an edge that arrives while
    // it is up is held, as the first row of the table above shows.
    access->sessionPreservingReloadInFlight() = false;
    engine->reconcileHeldExternalPlaybackEdge();
    ASSERT_TRUE(drainUntil([&] { return engine->airPlayActive(); }));
    EXPECT_FALSE(access->externalPlaybackEdgeHeld());
    EXPECT_TRUE(logged("[AirPlay] reconciling the held edge after the reload: active=true (player=true route=true)"));

    // Nothing held: the replay does nothing.
    resetLog();
    // The reset before this call matters: the line from the first replay is still in the log and
    // would match.
    engine->reconcileHeldExternalPlaybackEdge();
    EXPECT_FALSE(logged("reconciling"));
}

TEST_F(ExternalPlaybackTest, TheRouteDecidesTheReceiverAndWhetherAnExternalScreenHoldsThePicture) {
    // On the built-in speaker there is no receiver, and the answer is an empty optional, not an
    // empty string.
    EXPECT_EQ(HalvexEngine::currentAirPlayReceiverUID(), std::nullopt);
    changeRoute(routeWith(platform::AVAudioSessionPortAirPlay, "living-room"));
    EXPECT_EQ(HalvexEngine::currentAirPlayReceiverUID(), "living-room");
    EXPECT_TRUE(HalvexEngine::audioRouteHasOutput(platform::AVAudioSessionPortAirPlay));
    EXPECT_FALSE(HalvexEngine::audioRouteHasOutput(platform::AVAudioSessionPortHDMI));

    // AirPlay audio with the software backend: the picture is still local.
    engine->setPlaybackBackend(PlaybackBackend::software);
    EXPECT_FALSE(engine->externalScreenHoldsPicture());
    // The route has not changed since the previous check, so the backend alone turns the answer to
    // true. The speaker route below then turns it back with the backend unchanged: here the
    // picture counts as external only with both the native backend and the AirPlay route.
    engine->setPlaybackBackend(PlaybackBackend::native);
    EXPECT_TRUE(engine->externalScreenHoldsPicture());
    changeRoute(AVAudioSessionRouteDescription::builtInSpeaker());
    EXPECT_FALSE(engine->externalScreenHoldsPicture());
}

TEST_F(ExternalPlaybackTest, ThePlayersExternalPlaybackFollowsTheRouteIntoTheEngine) {
    // Covers the whole chain with nothing set by hand: the route moves the player, the player's
    // change reaches the engine through queued work. No URL is loaded, so the flag is all that has
    // to follow.
    auto host = installHostWithItem();
    changeRoute(routeWith(platform::AVAudioSessionPortAirPlay, "receiver-1"));
    EXPECT_TRUE(drainUntil([&] { return engine->airPlayActive(); }));
    changeRoute(AVAudioSessionRouteDescription::builtInSpeaker());
    EXPECT_TRUE(drainUntil([&] { return !engine->airPlayActive(); }));
    // The engine's flag went down because the player really left external playback, not because
    // the two got out of step.
    EXPECT_FALSE(host->avPlayer->isExternalPlaybackActive());
}

// ---- the serving choice and the receiver's start check on a real remux session --------------------

class AirPlayServingTest : public ExternalPlaybackTest {
protected:
    AirPlayServingTest() : scratch("airplay-serving") {}
    // The body runs before the members are destroyed, so the session is stopped and fully torn
    // down while its segment directory still exists. The pointer is null when a test never called
    // startSession().
    ~AirPlayServingTest() override {
        if (session) {
            session->stop();
            session->waitForTeardown();
        }
    }

    // An HEVC PQ source (HDR) remuxed on the loopback server, served through its master.
    platform::URL startSession(bool servesMaster) {
        HLSVideoEngine::Configuration config;
        config.url = varnu::testing::hevc10PQSource(6).string();
        config.segmentRoot = scratch.path();
        config.displaySupportsHDR = servesMaster;
        config.panelIsInHDRMode = servesMaster;
        session = HLSVideoEngine::make(config);
        return session->start();
    }

    // Declared before the session, so it is destroyed after it; the session writes its segments
    // here.
    varnu::testing::ScratchDirectory scratch;
    std::shared_ptr<HLSVideoEngine> session;
};

TEST_F(AirPlayServingTest, ServesLoopbackWithoutAirPlayAndTheLANAddressOrTheMediaPlaylistWithIt) {
    const platform::URL playlist = startSession(true);
    // The rest relies on an HDR source: the refusal memory concerns HDR masters, and the expected
    // log line contains sourceIsHDR=true.
    ASSERT_TRUE(session->servedSourceIsHDR());
    // Read from the session instead of assumed, because the expectations for a new receiver are
    // derived from it.
    const bool master = session->servingMasterPlaylist();
    // Depends on the machine running the test. Without a LAN address the loop below takes its own
    // branch, so the test still checks something there.
    const auto lan = HLSLocalServer::primaryLANIPv4Address();

    // AirPlay is off, so the address comes back unchanged. The receiver flag stays false even if
    // the session serves a master, since that master went to the local player.
    auto plain = engine->resolveAirPlayServing(playlist, *session);
    EXPECT_EQ(plain.url, playlist);
    EXPECT_EQ(plain.servesMaster, master);
    EXPECT_FALSE(engine->airPlayServedMasterToReceiver());

    changeRoute(routeWith(platform::AVAudioSessionPortAirPlay, "tv-1"));
    // Both are needed: this flag selects AirPlay serving, while the route supplies the uid that is
    // looked up among the refusing receivers.
    access->airPlayActive() = true;
    struct Case {
        bool refusedBefore;
        bool expectMedia;
    };
    // With a session that serves its master, the first case expects the master and the second,
    // with tv-1 remembered, the media playlist. If the session serves no master, both cases expect
    // the media playlist.
    for (const Case c : {Case{false, !master}, Case{true, true}}) {
        SCOPED_TRACE(c.refusedBefore ? "a receiver known to refuse HDR masters" : "a new receiver");
        resetLog();
        access->airPlayReceiversRefusingHDRMaster().clear();
        if (c.refusedBefore) access->airPlayReceiversRefusingHDRMaster().insert("tv-1");
        auto serving = engine->resolveAirPlayServing(playlist, *session);
        if (!lan) {
            EXPECT_EQ(serving.url, playlist);
            // The session's token leading the address's path is masked in the line.
            std::string keeping = playlist.absoluteString();
            // Finds the first path component: the search starts three characters past the scheme's
            // colon, so it skips the two slashes there and stops at the one that ends the host.
            // For a path /abc/master.m3u8, token is the index of the a and the next slash lies 3
            // further on, so exactly abc is replaced.
            const std::size_t token = keeping.find('/', keeping.find("://") + 3) + 1;
            keeping.replace(token, keeping.find('/', token) - token, "<redacted>");
            EXPECT_TRUE(logged("[AirPlay] no LAN IP; keeping " + keeping)) << keeping;
            continue;
        }
        // Only the host and the last path component are compared; the receiver needs an address it
        // can reach from outside this machine, which loopback is not.
        EXPECT_EQ(serving.url.host(), *lan);
        EXPECT_EQ(serving.url.lastPathComponent(), c.expectMedia ? "media.m3u8" : playlist.lastPathComponent());
        EXPECT_EQ(serving.servesMaster, !c.expectMedia);
        EXPECT_EQ(engine->airPlayServedMasterToReceiver(), !c.expectMedia);
        // Pins that the subtitle renditions go with the playlist: carried with the master, dropped
        // with the media playlist.
        EXPECT_TRUE(logged(std::string("(playlist=") + (c.expectMedia ? "media" : "master") +
                           " sourceIsHDR=true refusedBefore=" + (c.refusedBefore ? "true" : "false") +
                           " subtitle renditions " + (c.expectMedia ? "dropped" : "carried") + ")"));
    }
}

TEST_F(AirPlayServingTest, AReceiverThatDoesNotStartInFiveSecondsGetsTheMediaPlaylistAndIsRemembered) {
    const platform::URL playlist = startSession(true);
    changeRoute(routeWith(platform::AVAudioSessionPortAirPlay, "tv-2"));
    struct Case {
        double advanced;
        bool fallsBack;
    };
    // The playback clock starts at 10.0. Reaching 10.4 is an advance of 0.4 s and falls back,
    // reaching 10.5 is 0.5 s and counts as started, so the limit lies above 0.4 and not above 0.5.
    // The test itself fetches no segment, so the clock makes the difference between the cases.
    for (const Case c : {Case{0.4, true}, Case{0.5, false}}) {
        SCOPED_TRACE(c.advanced);
        resetLog();
        auto host = installNativeHost();
        access->nativeVideoSession() = session;
        access->airPlayReceiversRefusingHDRMaster().clear();
        access->airPlayActive() = true;
        // Set again for each pass, because the fallback clears it. The session is shared too and
        // no longer serves its master after the first pass, which is why the second pass looks
        // only at this flag.
        access->airPlayServedMasterToReceiver() = true;
        // The increment comes first, so the armed value is the current generation; a check armed
        // with an older one does nothing, as the next test shows.
        const std::uint64_t generation = ++access->loadGeneration();
        host->load(playlist, std::nullopt, true, false, false, SessionLoadContract{});
        // Counted after the load above, so that only a further load made by the check could raise
        // it.
        const auto loadsBefore = env.fakes->all().size();
        // The starting position is taken when the check is armed: 10.0 has to be set before that
        // call and the later position after it, or the logged advance would not be 0.40.
        engine->clock().setCurrentTime(10.0);
        engine->armAirPlayProgressWatchdog(generation, 3.0);
        engine->clock().setCurrentTime(10.0 + c.advanced);
        runQueuedJobs();  // the check, spawned on the main executor, is asleep on the clock now
        // The manual clock moves only here. If it moved before the check was asleep, the five
        // seconds would be counted from the later time and the check would not finish.
        env.clock.advance(5s);
        ASSERT_TRUE(drainUntil([&] { return access->airPlayProgressWatchdog().isFinished(); }));
        if (!c.fallsBack) {
            EXPECT_FALSE(logged("receiver did not start"));
            EXPECT_TRUE(engine->airPlayServedMasterToReceiver());
            EXPECT_EQ(env.fakes->all().size(), loadsBefore);
            continue;
        }
        EXPECT_TRUE(
            logged("[AirPlay] receiver did not start in 5s (clock advanced 0.40s, no segment fetched); the "
                   "playlist it was handed is refused, falling back to the LAN media playlist (subtitle "
                   "renditions dropped, and this receiver is remembered as refusing HDR masters)"));
        // The uid comes from the current route, so the next resolveAirPlayServing() for tv-2 would
        // choose the media playlist straight away.
        EXPECT_TRUE(access->airPlayReceiversRefusingHDRMaster().contains("tv-2"));
        EXPECT_FALSE(engine->airPlayServedMasterToReceiver());
        EXPECT_FALSE(session->servingMasterPlaylist());
        EXPECT_FALSE(engine->nativeSubtitleRenditionsServed.get());
        // Guards the dereference below. The same host object now holds an item for the media
        // playlist, so the fallback swaps the item and keeps the host.
        ASSERT_TRUE(host->playerItem);
        EXPECT_EQ(host->playerItem->asset()->url().lastPathComponent(), "media.m3u8");
        // The swap must leave the host wanting to play, or the receiver would sit on the new
        // playlist without starting.
        EXPECT_TRUE(host->playIntent);
    }
}

TEST_F(AirPlayServingTest, ANewLoadGenerationMakesTheArmedCheckDoNothing) {
    const platform::URL playlist = startSession(true);
    auto host = installNativeHost();
    access->nativeVideoSession() = session;
    access->airPlayActive() = true;
    access->airPlayServedMasterToReceiver() = true;
    const std::uint64_t generation = ++access->loadGeneration();
    engine->armAirPlayProgressWatchdog(generation, 0);
    // Makes the armed number one behind the current one. The clock does not move at all in this
    // test, less than the 0.4 s that leads to a fallback above, yet the check must leave the newer
    // load alone.
    ++access->loadGeneration();
    runQueuedJobs();  // the check, spawned on the main executor, is asleep on the clock now
    env.clock.advance(5s);
    // Waits for the check to end by itself; only then does the missing log line mean anything.
    ASSERT_TRUE(drainUntil([&] { return access->airPlayProgressWatchdog().isFinished(); }));
    EXPECT_FALSE(logged("receiver did not start"));
    EXPECT_TRUE(engine->airPlayServedMasterToReceiver());
}

// ---- now playing and metadata ----------------------------------------------------------------------

TEST_F(ExternalPlaybackTest, NowPlayingAndMetadataReachTheHostsAndWaitForLaterOnes) {
    platform::MediaDictionary info;
    info.set(platform::MPMediaItemPropertyTitle, std::string("The Film"));
    platform::AVMetadataItems metadata{platform::AVMetadataItem{}};
    metadata.front().identifier = "common/title";
    metadata.front().value = std::string("The Film");

    // No host yet: kept for the next one.
    engine->setVideoNowPlayingInfo(info);
    engine->setExternalMetadata(metadata);
    EXPECT_EQ(engine->pendingExternalMetadata(), metadata);
    EXPECT_EQ(engine->videoNowPlayingSession(), nullptr);

    // Made without an item, so what the engine hands over can be read back from the host's pending
    // fields.
    auto host = NativeAVPlayerHost::make(true, ItemDiagnosticReadPool::make());
    access->nativeHost() = host;
    EXPECT_EQ(engine->videoNowPlayingSession(), host->nowPlayingSession);
    // A different title from the one set earlier, so the comparison below cannot pass on the value
    // kept from before the host existed.
    platform::MediaDictionary later;
    later.set(platform::MPMediaItemPropertyTitle, std::string("Episode 2"));
    engine->setVideoNowPlayingInfo(later);
    engine->setExternalMetadata(metadata);
    EXPECT_EQ(host->pendingNowPlayingInfo, later);
    EXPECT_EQ(host->pendingExternalMetadata, metadata);

    // The audio player host's session shows only while its route is active.
    auto audio = AudioAVPlayerHost::make();
    access->audioAVPlayerHost() = audio;
    EXPECT_EQ(engine->audioNowPlayingSession(), nullptr);
    // The host is already installed, so this flag alone decides whether its session is reported.
    access->audioAVPlayerActive() = true;
    EXPECT_EQ(engine->audioNowPlayingSession(), audio->nowPlayingSession);
    engine->setExternalMetadata(metadata);
    EXPECT_EQ(audio->pendingExternalMetadata, metadata);
    // The flag goes down before its host goes away, so the engine is at no point marked as playing
    // through a missing audio host.
    access->audioAVPlayerActive() = false;
    access->audioAVPlayerHost().reset();
    access->nativeHost().reset();
}

// ---- the system's media controls -------------------------------------------------------------------

TEST_F(ExternalPlaybackTest, RemoteCommandsDriveTheTransportWhileRegistered) {
    // Declared before the token, so the command center outlives the handlers the token stands for.
    platform::MPRemoteCommandCenter commands;
    auto token = engine->attachRemoteCommands(commands);
    using Status = platform::MPRemoteCommandHandlerStatus;
    // The handler is attached but there is nothing to play, and it answers with that status
    // instead of claiming success.
    EXPECT_EQ(commands.playCommand.send(), Status::noActionableNowPlayingItem);

    auto host = installHostWithItem();
    // A duration of 60 places the seek to 12.0 below inside the film; the paused state gives the
    // first play command something to change.
    HalvexEngineTestAccess::write(engine->duration, 60.0);
    engine->setState(PlaybackState::paused());

    // send() returns its status at once, while the state follows through queued work, so each
    // command is checked twice: status first, then state.
    const auto inState = [&](PlaybackState::Kind kind) {
        return drainUntil([&] { return engine->state->kind() == kind; });
    };
    EXPECT_EQ(commands.playCommand.send(), Status::success);
    EXPECT_TRUE(inState(PlaybackState::Kind::playing));
    EXPECT_EQ(commands.pauseCommand.send(), Status::success);
    EXPECT_TRUE(inState(PlaybackState::Kind::paused));
    EXPECT_EQ(commands.togglePlayPauseCommand.send(), Status::success);
    EXPECT_TRUE(inState(PlaybackState::Kind::playing));

    // Declared before the subscription whose callback refers to it, so the subscription ends
    // first.
    std::vector<SeekEvent> seeks;
    auto subscription = engine->seekEvents().sink([&](const SeekEvent& event) { seeks.push_back(event); });
    EXPECT_EQ(commands.changePlaybackPositionCommand.send({.positionTime = 12.0, .interval = std::nullopt}),
              Status::success);
    // An ASSERT, because front() on an empty vector is undefined behavior.
    ASSERT_TRUE(drainUntil([&] { return !seeks.empty(); }));
    EXPECT_DOUBLE_EQ(seeks.front().target, 12.0);
    // NaN is no position on the timeline, and the command is refused in its status, without
    // waiting for a seek to fail.
    EXPECT_EQ(commands.changePlaybackPositionCommand.send({.positionTime = std::nan(""), .interval = std::nullopt}),
              Status::commandFailed);

    // Releasing the token is what unregisters: no command of the center may keep a target
    // afterwards.
    token.reset();
    for (auto* command : commands.commands()) EXPECT_FALSE(command->hasTargets()) << command->name();
}

// ---- frame extractors ------------------------------------------------------------------------------

TEST_F(ExternalPlaybackTest, FrameExtractorsFollowTheCurrentLoadAndYieldOnlyToAnAttachedSession) {
    EXPECT_EQ(engine->makeFrameExtractor(), nullptr);  // nothing loaded
    access->isCustomSource() = true;                   // a custom source without a reader
    EXPECT_EQ(engine->makeFrameExtractor(), nullptr);
    access->isCustomSource() = false;
    access->loadedURL() = platform::URL::fileURL(varnu::testing::h264GOPSource(2, 25, "mp4"));
    EXPECT_NE(engine->makeFrameExtractor(), nullptr);
    // This overload is handed its URL, whereas the one above takes it from the current load.
    EXPECT_NE(engine->makeFrameExtractor(*access->loadedURL(), {}), nullptr);
    access->loadedURL().reset();

    // With a session attached and no healthy samples, thumbnails step aside; the teardown detaches.
    auto session = std::make_shared<int>(0);
    // Any shared_ptr serves as the session, here one to an int, so only its identity and lifetime
    // matter. The callback reports whether samples are healthy; false makes extractors yield.
    engine->extractorYieldState()->attach(session, [] { return false; });
    EXPECT_TRUE(engine->extractorYieldState()->shouldYield());
    engine->stop();
    // The local session pointer is still alive and its callback would still say false, so the
    // answer changes because stop() detached it, not because it expired.
    EXPECT_FALSE(engine->extractorYieldState()->shouldYield());
}

}  // namespace
}  // namespace external_playback_tests
}  // namespace halvex::testing
