// The facade's public load end to end on the headless system player (HLSClientPlayer) over a
// ManualClock, on ffmpeg-made media: a remote HLS playlist from a loopback origin played to playing
// with an external subtitle served by the loopback subtitle proxy (whose server ends with the next
// load, with or without a proxy of its own, and with stop), seeks back and beyond the end on the
// loopback remux route, a title after a stop without the previous title's information, a seek
// asked for while a sequential origin loads, and a sequential origin's growing playlist played to
// its end.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "HalvexEngine/HalvexEngine.h"
#include "Platform/AVFoundation/AVAsset.h"
#include "Platform/AVFoundation/AVMetadataItem.h"
#include "Platform/AVFoundation/AVNotifications.h"
#include "Platform/AVFoundation/AVPlayer.h"
#include "Platform/AVFoundation/AVPlayerItem.h"
#include "Platform/AVFoundation/HeadlessMediaSinks.h"
#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/TaskHandle.h"
#include "tests/support/core/Eventually.h"
#include "tests/support/core/Process.h"
#include "tests/support/engine/HeadlessEngine.h"
#include "tests/support/http/LoopbackHTTPServer.h"
#include "tests/support/media/MediaFixtures.h"
#include "tests/support/media/RemuxSources.h"

namespace halvex {
namespace {

using namespace std::chrono_literals;
using K = PlaybackState::Kind;
using varnu::testing::eventually;
using varnu::testing::LoopbackHTTPServer;
using varnu::testing::LoopbackRequest;
using varnu::testing::LoopbackResponse;
using varnu::testing::MediaFixtures;

// 6 s of H.264 and AAC as a finished HLS media playlist in one-second MPEG-TS segments.
std::filesystem::path remotePlaylist() {
    return MediaFixtures::make("facade-remote-film.m3u8", {"-f",
                                                           "lavfi",
                                                           "-i",
                                                           "testsrc2=size=320x240:rate=25",
                                                           "-f",
                                                           "lavfi",
                                                           "-i",
                                                           "sine=frequency=440:sample_rate=48000",
                                                           "-t",
                                                           "6",
                                                           "-c:v",
                                                           "libx264",
                                                           "-preset",
                                                           "ultrafast",
                                                           "-g",
                                                           "25",
                                                           "-pix_fmt",
                                                           "yuv420p",
                                                           "-c:a",
                                                           "aac",
                                                           "-f",
                                                           "hls",
                                                           "-hls_time",
                                                           "1",
                                                           "-hls_playlist_type",
                                                           "vod"});
}

// Whether something accepts connections on 127.0.0.1:port.
bool answers(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

class FacadeEndToEndTest : public varnu::testing::HeadlessEngineTest {
protected:
    FacadeEndToEndTest() : HeadlessEngineTest(Options().withPlayLimit(60s)) {
        seekSubscription = engine->seekEvents().sink([this](const SeekEvent& event) { seekEvents.push_back(event); });
    }
    ~FacadeEndToEndTest() override {
        seekSubscription = {};
        releaseEngine();
    }

    std::vector<std::string> logged(const std::string& fragment) { return linesContaining(fragment); }
    std::optional<SourceProbe> load(const platform::URL& url, LoadOptions options = {}) {
        return run(engine->load(MediaSource::url(url), std::nullopt, std::move(options)));
    }
    K kind() const { return engine->state.get().kind(); }

    // The port of the loopback master the subtitle proxy of the n-th remote-HLS load served.
    std::optional<int> proxyPort(std::size_t n) {
        const std::string marker = "over a rewritten master at http://127.0.0.1:";
        const auto found = logged(marker);
        if (found.size() <= n) return std::nullopt;
        const auto& line = found[n];
        return std::atoi(line.c_str() + line.find(marker) + marker.size());
    }

    // A loopback origin serving the fixture's directory, and an SRT sidecar.
    void serveOrigin() {
        const auto directory = remotePlaylist().parent_path();
        origin.route("/side/film.srt", [](const LoopbackRequest&) {
            return LoopbackResponse::text(200, "1\n00:00:00,500 --> 00:00:02,000\nfrom the sidecar\n\n", "text/plain");
        });
        origin.setFallback([directory](const LoopbackRequest& request) {
            const auto file = directory / request.path.substr(1);
            if (request.path.find("..") != std::string::npos || request.path.find('/', 1) != std::string::npos ||
                !std::filesystem::exists(file)) {
                return LoopbackResponse::text(404, "not found");
            }
            std::ifstream in(file, std::ios::binary);
            std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
            const bool playlist = file.extension() == ".m3u8";
            return LoopbackResponse::ranged(request, std::move(bytes),
                                            playlist ? "application/vnd.apple.mpegurl" : "video/mp2t");
        });
    }
    LoadOptions remoteWithSidecar() {
        LoadOptions options;
        options.nativeRemoteHLS = true;
        options.externalSubtitles = {ExternalSubtitleTrack(*platform::URL::parse(origin.url("/side/film.srt")),
                                                           std::string("Sidecar"), std::string("en"))};
        return options;
    }

    LoopbackHTTPServer origin;
    platform::AnyCancellable seekSubscription;
    std::vector<SeekEvent> seekEvents;
};

TEST_F(FacadeEndToEndTest, ARemoteHLSPlaylistPlaysAndItsSubtitleProxyEndsWithItsLoadAndWithStop) {
    serveOrigin();
    const auto url = *platform::URL::parse(origin.url("/" + remotePlaylist().filename().string()));
    EXPECT_EQ(load(url, remoteWithSidecar()), std::nullopt) << "the bypass opens nothing itself";
    ASSERT_FALSE(engine->errorInfo.get()) << engine->errorInfo.get()->message;
    EXPECT_EQ(engine->videoRoute.get(), VideoRoute::remoteBypass);
    const auto first = proxyPort(0);
    ASSERT_TRUE(first) << "the sidecar is served as a rendition of a loopback master";
    EXPECT_TRUE(answers(*first));
    ASSERT_TRUE(playUntil([&] { return kind() == K::playing && engine->currentTime() > 1.5; }));
    EXPECT_NEAR(engine->duration.get(), 6.0, 0.3);
    EXPECT_TRUE(engine->hasFirstFrameReadyForDisplay.get());

    // A seek back on the remote route lands and plays on.
    run(engine->seek(0.5));
    ASSERT_FALSE(seekEvents.empty());
    EXPECT_EQ(seekEvents.back().outcome.kind(), SeekEvent::Outcome::Kind::landed);
    EXPECT_LT(engine->currentTime(), 1.5);
    ASSERT_TRUE(playUntil([&] { return kind() == K::playing && engine->currentTime() > 1.0; }));

    // The next load ends the first load's proxy, also when it needs none: its port no longer answers.
    LoadOptions plain;
    plain.nativeRemoteHLS = true;
    ASSERT_EQ(load(url, plain), std::nullopt);
    ASSERT_FALSE(engine->errorInfo.get()) << engine->errorInfo.get()->message;
    EXPECT_TRUE(eventually([&] { return !answers(*first); }, 5s, [this] { tick(); }))
        << "the first load's proxy outlived it";
    ASSERT_TRUE(playUntil([&] { return kind() == K::playing && engine->currentTime() > 0.5; }));

    // Stop ends the proxy of the load it stops.
    ASSERT_EQ(load(url, remoteWithSidecar()), std::nullopt);
    const auto third = proxyPort(1);
    ASSERT_TRUE(third);
    EXPECT_TRUE(answers(*third));
    engine->stop();
    EXPECT_TRUE(eventually([&] { return !answers(*third); }, 5s, [this] { tick(); })) << "the proxy outlived the stop";
}

// The player refuses a remote master whose variant it cannot fetch (a scheme it does not speak):
// on the remote route there is no loopback master to fall back from, so the refusal is the load's
// error instead of a load that stays loading.
TEST_F(FacadeEndToEndTest, ARemoteMasterThePlayerRefusesEndsTheLoadInAnError) {
    origin.route("/refused/master.m3u8", [](const LoopbackRequest&) {
        return LoopbackResponse::text(200,
                                      "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=800000,RESOLUTION=320x240\n"
                                      "ftp://127.0.0.1/refused/media.m3u8\n",
                                      "application/vnd.apple.mpegurl");
    });
    const auto url = *platform::URL::parse(origin.url("/refused/master.m3u8"));
    LoadOptions options;
    options.nativeRemoteHLS = true;
    EXPECT_EQ(load(url, options), std::nullopt);
    ASSERT_TRUE(playUntil([&] { return kind() == K::error; }, 20s))
        << "the refused master left the load " << engine->state.get().description();
    const auto error = engine->errorInfo.get();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind, PlaybackErrorKind("masterPlaylistRejected"));
    EXPECT_EQ(error->underlyingCode, -1002);

    // The host is kept for the next load, which plays: the refusal belonged to the item before.
    serveOrigin();
    const auto good = *platform::URL::parse(origin.url("/" + remotePlaylist().filename().string()));
    EXPECT_EQ(load(good, options), std::nullopt);
    ASSERT_TRUE(playUntil([&] { return (kind() == K::playing && engine->currentTime() > 1.0) || kind() == K::error; }))
        << engine->state.get().description();
    EXPECT_FALSE(engine->errorInfo.get()) << engine->errorInfo.get()->message;
}

// The next remote load keeps the host of the one that played: the player the host told was playing
// is emptied, and the new item, whose segments the origin holds, is loading, not playing.
TEST_F(FacadeEndToEndTest, TheNextRemoteLoadOnAKeptHostIsLoadingUntilItsItemRolls) {
    serveOrigin();
    const auto url = *platform::URL::parse(origin.url("/" + remotePlaylist().filename().string()));
    LoadOptions options;
    options.nativeRemoteHLS = true;
    ASSERT_EQ(load(url, options), std::nullopt);
    ASSERT_TRUE(playUntil([&] { return kind() == K::playing && engine->currentTime() > 1.0; }));

    const auto held = std::make_shared<varnu::testing::LoopbackGate>();
    struct Release {
        std::shared_ptr<varnu::testing::LoopbackGate> gate;
        ~Release() { gate->open(); }
    } release{held};
    const auto directory = remotePlaylist().parent_path();
    const std::string media = std::filesystem::path(remotePlaylist()).filename().string();
    origin.route("/held/" + media, [directory, media](const LoopbackRequest&) {
        std::ifstream in(directory / media, std::ios::binary);
        return LoopbackResponse::text(200, std::string{std::istreambuf_iterator<char>(in), {}},
                                      "application/vnd.apple.mpegurl");
    });
    origin.setFallback([directory, held](const LoopbackRequest& request) {
        std::string name = request.path.substr(request.path.rfind('/') + 1);
        if (request.path.starts_with("/held/")) held->waitOpen(60s);
        const auto file = directory / name;
        if (name.find("..") != std::string::npos || !std::filesystem::exists(file)) {
            return LoopbackResponse::text(404, "not found");
        }
        std::ifstream in(file, std::ios::binary);
        return LoopbackResponse::ranged(request, std::string{std::istreambuf_iterator<char>(in), {}}, "video/mp2t");
    });
    ASSERT_EQ(load(*platform::URL::parse(origin.url("/held/" + media)), options), std::nullopt);
    playFor(0.5);
    EXPECT_EQ(kind(), K::loading) << engine->state.get().description();
    EXPECT_FALSE(engine->isBuffering.get());
    held->open();
    EXPECT_TRUE(playUntil([&] { return kind() == K::playing && engine->currentTime() > 0.5; }));
}

TEST_F(FacadeEndToEndTest, SeeksBackAndBeyondTheEndOnTheLoopbackRoute) {
    const auto url = platform::URL::fileURL(varnu::testing::h264WithAudio("aac", 6));
    ASSERT_TRUE(load(url));
    ASSERT_FALSE(engine->errorInfo.get()) << engine->errorInfo.get()->message;
    EXPECT_EQ(engine->videoRoute.get(), VideoRoute::loopback);
    ASSERT_TRUE(playUntil([&] { return kind() == K::playing && engine->currentTime() > 2.5; }));

    // Back: the clock follows at once, and playing goes on from there.
    run(engine->seek(1.0));
    ASSERT_GE(seekEvents.size(), 2u);
    EXPECT_EQ(seekEvents[seekEvents.size() - 2].outcome.kind(), SeekEvent::Outcome::Kind::began);
    EXPECT_EQ(seekEvents.back().outcome.kind(), SeekEvent::Outcome::Kind::landed);
    EXPECT_NEAR(seekEvents.back().target, 1.0, 0.01);
    EXPECT_LT(engine->currentTime(), 2.0);
    EXPECT_FALSE(engine->isSeeking.get());
    ASSERT_TRUE(playUntil([&] { return kind() == K::playing && engine->currentTime() > 1.6; }));

    // Beyond the end: the target is the end, and the seek leaves the player paused or ended there.
    const double duration = engine->duration.get();
    ASSERT_GT(duration, 5.5);
    run(engine->seek(1000));
    EXPECT_EQ(seekEvents.back().outcome.kind(), SeekEvent::Outcome::Kind::landed);
    EXPECT_DOUBLE_EQ(seekEvents.back().target, duration);
    EXPECT_FALSE(engine->isSeeking.get());
    EXPECT_TRUE(kind() == K::paused || kind() == K::ended) << engine->state.get().description();
    EXPECT_GE(engine->currentTime(), duration - 0.5);
    EXPECT_FALSE(engine->errorInfo.get());
}

TEST_F(FacadeEndToEndTest, TheTitleAfterAStopStartsWithoutThePreviousTitlesInformation) {
    const auto url = platform::URL::fileURL(varnu::testing::h264WithAudio("aac", 4));
    const platform::AVMetadataItems title{
        {platform::AVMetadataCommonIdentifierTitle, platform::MediaValue("The first title"), std::nullopt}};
    engine->setExternalMetadata(title);
    ASSERT_TRUE(load(url));
    ASSERT_TRUE(engine->currentAVPlayerItem.get());
    EXPECT_EQ(engine->currentAVPlayerItem.get()->externalMetadata(), title);
    engine->stop();
    ASSERT_TRUE(load(url));
    ASSERT_TRUE(engine->currentAVPlayerItem.get());
    EXPECT_TRUE(engine->currentAVPlayerItem.get()->externalMetadata().empty())
        << "the second title's item shows the first title's information";
}

TEST_F(FacadeEndToEndTest, ASeekAskedWhileASequentialOriginLoadsIsAnsweredAndNothingStaysSeeking) {
    // The origin holds the body back until the seek has been asked, so the load is still in its
    // probe then however fast the machine reads a file.
    const auto film = varnu::testing::h264WithAudio("aac", 4);
    varnu::testing::HeldFileOrigin origin(film.string());
    const auto url = *platform::URL::parse(origin.url("/" + film.filename().string()));
    LoadOptions options;
    options.sequentialOrigin = true;
    auto loading = platform::spawn(platform::mainExecutor(),
                                   engine->load(MediaSource::url(url), std::nullopt, options));
    ASSERT_TRUE(eventually([&] { return !origin.requests().empty(); }, 10s,
                           [] { platform::mainExecutor().runUntilIdle(); }));
    platform::mainExecutor().runUntilIdle();  // the load is inside its probe now
    ASSERT_EQ(kind(), K::loading);
    auto seek = platform::spawn(platform::mainExecutor(), engine->seek(3));
    platform::mainExecutor().runUntilIdle();
    ASSERT_TRUE(seek.isFinished());
    ASSERT_EQ(seekEvents.size(), 1u);
    EXPECT_EQ(seekEvents[0].origin, SeekEvent::Origin::deferred);
    EXPECT_TRUE(engine->isSeeking.get());

    origin.open();
    ASSERT_TRUE(playUntil([&] { return loading.isFinished(); }, 60s));
    ASSERT_TRUE(loading.result());
    ASSERT_FALSE(engine->errorInfo.get()) << engine->errorInfo.get()->message;
    // The sequential origin starts where the load asked: the stashed seek is answered, not replayed.
    ASSERT_EQ(seekEvents.size(), 2u);
    EXPECT_EQ(seekEvents[1].id, seekEvents[0].id);
    EXPECT_EQ(seekEvents[1].outcome, SeekEvent::Outcome::rejected(SeekEvent::Rejection::noActiveSession));
    EXPECT_FALSE(engine->isSeeking.get());
    EXPECT_EQ(engine->seekTarget.get(), std::nullopt);
    EXPECT_LT(engine->currentTime(), 1.0) << "the clock left at the target of a seek that did not happen";
}

// A play or a pause asked while the load still runs is the last word on the transport: the load
// that completes afterwards leaves the engine and its player as asked, whatever its own autoplay
// said. The origin holds the film back until the member has asked, so the load is still running.
TEST_F(FacadeEndToEndTest, APlayOrPauseAskedWhileTheLoadRunsHoldsWhenItCompletes) {
    const auto film = varnu::testing::h264WithAudio("aac", 4);
    struct Case {
        const char* name;
        bool autoplay;
        std::vector<bool> asked;  // play (true) or pause (false), in order, while the load runs
        bool plays;
    };
    const std::vector<Case> cases{
        {"a pause while an autoplay load runs", true, {false}, false},
        {"a play, then a pause", true, {true, false}, false},
        {"a play while a load without autoplay runs", false, {true}, true},
        {"a pause, then a play", true, {false, true}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        varnu::testing::HeldFileOrigin origin(film.string());
        const auto url = *platform::URL::parse(origin.url("/" + film.filename().string()));
        LoadOptions options;
        options.autoplay = c.autoplay;
        auto loading = platform::spawn(platform::mainExecutor(),
                                       engine->load(MediaSource::url(url), std::nullopt, options));
        ASSERT_TRUE(eventually([&] { return !origin.requests().empty(); }, 10s,
                               [] { platform::mainExecutor().runUntilIdle(); }));
        platform::mainExecutor().runUntilIdle();
        ASSERT_EQ(kind(), K::loading);
        for (const bool play : c.asked) {
            if (play) {
                engine->play();
            } else {
                engine->pause();
            }
        }
        origin.open();
        ASSERT_TRUE(playUntil([&] { return loading.isFinished(); }, 60s));
        ASSERT_TRUE(loading.result());
        ASSERT_FALSE(engine->errorInfo.get()) << engine->errorInfo.get()->message;
        const auto player = engine->currentAVPlayer.get();
        ASSERT_TRUE(player);
        if (c.plays) {
            EXPECT_TRUE(playUntil([&] { return kind() == K::playing && engine->currentTime() > 1.0; }, 30s))
                << engine->state.get().description() << " at " << engine->currentTime() << " s";
        } else {
            // Settled at the start: ready, paused, and the clock does not move while time passes.
            ASSERT_TRUE(playUntil([&] { return engine->isSessionReady.get(); }, 30s));
            playFor(1.5);
            EXPECT_EQ(kind(), K::paused) << engine->state.get().description();
            EXPECT_EQ(player->timeControlStatus.value(), platform::AVPlayerTimeControlStatus::paused);
            EXPECT_LT(engine->currentTime(), 0.2);
        }
        engine->stop();
        platform::mainExecutor().runUntilIdle();
    }
}

// A source read from byte 0 only: the playlist grows as each segment's real length is learned, and
// once the source is read through it lists every segment and ends; the player plays on through what
// later loads of the playlist list, to the end. (Its length reaches the facade through the load's
// declared duration: the first playlist the player takes is still growing.)
TEST_F(FacadeEndToEndTest, ASequentialOriginListsEverySegmentItProducedAndPlays) {
    const auto url = platform::URL::fileURL(varnu::testing::h264WithAudio("aac", 10));
    LoadOptions options;
    options.sequentialOrigin = true;
    options.declaredDurationSeconds = 10.0;
    ASSERT_TRUE(load(url, options));
    ASSERT_FALSE(engine->errorInfo.get()) << engine->errorInfo.get()->message;
    ASSERT_TRUE(playUntil([&] { return kind() == K::playing && engine->currentTime() > 1.0; }))
        << engine->state.get().description() << " at " << engine->currentTime();
    EXPECT_DOUBLE_EQ(engine->duration.get(), 10.0);

    const auto item = engine->currentAVPlayerItem.get();
    ASSERT_TRUE(item && item->asset());
    std::atomic<int> ends{0};
    auto endObservation = platform::observeMediaNotification(platform::AVPlayerItemDidPlayToEndTimeNotification,
                                                             item.get(), nullptr,
                                                             [&](const platform::Notification&) { ++ends; });
    const std::string playlistURL = item->asset()->url().absoluteString();
    std::string playlist;
    double listed = 0;
    const bool finished = eventually(
        [&] {
            playlist = varnu::testing::runProcess({"curl", "-s", "--max-time", "10", playlistURL}).output;
            listed = 0;
            for (std::size_t at = playlist.find("#EXTINF:"); at != std::string::npos;
                 at = playlist.find("#EXTINF:", at + 1))
                listed += std::stod(playlist.substr(at + 8));
            return playlist.find("#EXT-X-ENDLIST") != std::string::npos;
        },
        30s, [this] { tick(); });
    ASSERT_TRUE(finished) << playlist;
    EXPECT_NEAR(listed, 10.0, 0.3) << playlist;
    EXPECT_NE(kind(), K::ended) << "the item ended before it played";

    // Play goes on past what the first playlist listed, through every segment, to the end.
    ASSERT_TRUE(playUntil([&] { return ends > 0 || kind() == K::ended || kind() == K::error; }))
        << engine->state.get().description() << " at " << engine->currentTime() << ", loaded to "
        << (item->loadedTimeRanges().empty() ? 0.0 : platform::CMTimeRangeEndSeconds(item->loadedTimeRanges().back()))
        << "\n"
        << playlist;
    ASSERT_FALSE(engine->errorInfo.get()) << engine->errorInfo.get()->message;
    EXPECT_TRUE(playUntil([&] { return kind() == K::ended; }, 10s)) << engine->state.get().description();
    EXPECT_EQ(ends, 1);
    EXPECT_NEAR(engine->currentTime(), 10.0, 0.3);
}

}  // namespace
}  // namespace halvex
