// The engine's own remux session as the origin: halvex-serve serves a Matroska source as
// fragmented-MP4 HLS on loopback, and HLSClientPlayer plays it on a ManualClock, as the window's
// canvas path will for sources the browser cannot decode; the codecs of the media playlist it
// serves for a source without an audio language are read from its init segment.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <limits>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/AVFoundation/AVNotifications.h"
#include "Platform/AVFoundation/AVPlayer.h"
#include "Platform/AVFoundation/AVPlayerLayer.h"
#include "Platform/AVFoundation/HLSClientPlayer.h"
#include "Platform/AVFoundation/HLSCodecProbe.h"
#include "Platform/AVFoundation/HLSFragmentInterleaver.h"
#include "Platform/AVFoundation/HLSPlaylist.h"
#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/SystemClock.h"
#include "tests/support/avfoundation/FakePlaybackBackend.h"
#include "tests/support/avfoundation/RecordingPlayerFactory.h"
#include "tests/support/core/Eventually.h"
#include "tests/support/core/TestEnvironment.h"
#include "tests/support/http/RawHTTPClient.h"
#include "tests/support/media/RemuxSources.h"

extern char** environ;

namespace platform {
namespace {

using namespace std::chrono_literals;
using varnu::testing::eventually;

// halvex-serve on `source`, stopped (SIGTERM) at the end of the test. Its temporary directory (the
// root of its session's segment files) is the test's own: the per-user one is shared by every
// process of the user, test programs of other trees among them, whose segment caches sweep it.
class ServeTool {
public:
    explicit ServeTool(const std::string& source) {
        int fds[2];
        if (::pipe(fds) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        std::string tool = HALVEX_SERVE_PATH;
        char* argv[] = {tool.data(), const_cast<char*>(source.c_str()), nullptr};
        std::vector<std::string> variables{"TMPDIR=" + temporary_.path().string()};
        for (char** variable = environ; *variable; ++variable) {
            const std::string_view text(*variable);
            if (text.rfind("TMPDIR=", 0) != 0 && text.rfind("VARNU_HOME=", 0) != 0) variables.emplace_back(text);
        }
        std::vector<char*> envp;
        for (auto& variable : variables) envp.push_back(variable.data());
        envp.push_back(nullptr);
        if (posix_spawn(&pid_, tool.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid_ = 0;
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        out_ = ::fdopen(fds[0], "r");
        char line[512] = {};
        if (out_ && std::fgets(line, sizeof line, out_)) {
            std::string text(line);
            if (text.rfind("playlist: ", 0) == 0) url_ = text.substr(10, text.find_last_not_of("\r\n") - 9);
        }
    }
    ~ServeTool() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        if (out_) std::fclose(out_);
    }
    const std::string& url() const { return url_; }
    // Where the tool's session keeps its segment files.
    std::filesystem::path segmentRoot() const {
        return temporary_.path() / ("varnu-" + std::to_string(::geteuid())) / "halvex-segments";
    }

private:
    varnu::testing::ScratchDirectory temporary_{"halvex-serve-tmp"};
    pid_t pid_ = 0;
    FILE* out_ = nullptr;
    std::string url_;
};

TEST(HLSClientPlayerRemuxSessionTest, PlaysTheEnginesOwnSessionSeeksAndEndsOnce) {
    varnu::testing::AVFoundationTestEnvironment env(std::make_shared<HLSClientPlayerFactory>());
    ServeTool serve(varnu::testing::hevc10PQSource(6).string());
    ASSERT_FALSE(serve.url().empty());
    EXPECT_TRUE(std::filesystem::exists(serve.segmentRoot()) && !std::filesystem::is_empty(serve.segmentRoot()));
    auto item = AVPlayerItem::make(AVURLAsset::make(*URL::parse(serve.url())));
    auto player = AVPlayer::make(item);
    auto layer = AVPlayerLayer::make(player);
    auto video = std::static_pointer_cast<HeadlessVideoSink>(layer->videoSink());
    auto audio = std::static_pointer_cast<HeadlessAudioSink>(player->audioOutput());
    ASSERT_TRUE(eventually([&] { return item->status() != AVPlayerItemStatus::unknown; }, 30s));
    ASSERT_EQ(item->status(), AVPlayerItemStatus::readyToPlay) << item->error()->localizedDescription;
    EXPECT_NEAR(CMTimeGetSeconds(item->duration()), 6.0, 0.2);
    ASSERT_FALSE(item->tracks().empty());
    EXPECT_EQ(item->tracks()[0]->assetTrack()->formatDescriptions().front()->mediaSubType(), kCMVideoCodecType_HEVC);
    // The first picture shows before playback starts.
    ASSERT_TRUE(eventually(
        [&] {
            env.clock.advance(20ms);
            return layer->isReadyForDisplay();
        },
        20s));

    std::atomic<int> ends{0};
    auto observation = observeMediaNotification(AVPlayerItemDidPlayToEndTimeNotification, item.get(), nullptr,
                                                [&](const Notification&) { ++ends; });
    player->play();
    // Playback starts once the start buffer is read, however long the machine takes to decode it.
    ASSERT_TRUE(eventually(
        [&] {
            if (player->timeControlStatus() == AVPlayerTimeControlStatus::playing) return true;
            env.clock.advance(5ms);
            return false;
        },
        60s));
    // Play on: every step once the sinks hold what it will play; a step whose wait runs out fails.
    auto playFor = [&](int steps) -> ::testing::AssertionResult {
        for (int i = 0; i < steps; ++i) {
            const bool ready = eventually(
                [&] {
                    if (player->timeControlStatus() != AVPlayerTimeControlStatus::playing) return true;
                    return CMTimeGetSeconds(player->currentTime()) >= 5.6 ||
                           (audio->queuedSecondsAhead() >= 0.12 && video->queuedFrameCount() >= 2);
                },
                10s);
            if (!ready) {
                return ::testing::AssertionFailure()
                       << "step " << i << " at " << CMTimeGetSeconds(player->currentTime())
                       << " s: " << audio->queuedSecondsAhead() << " s of sound and " << video->queuedFrameCount()
                       << " pictures queued";
            }
            env.clock.advance(20ms);
        }
        return ::testing::AssertionSuccess();
    };
    ASSERT_TRUE(playFor(75));
    EXPECT_GE(CMTimeGetSeconds(player->currentTime()), 1.0);
    EXPECT_GE(video->presentedFrames().size(), 20u);
    EXPECT_EQ(video->lastPresentedFrame()->pixelFormat, kCVPixelFormatType_420YpCbCr10PlanarVideoRange);

    std::atomic<int> landed{-1};
    player->seek(CMTimeMakeWithSeconds(4.2, 600), kCMTimeZero, kCMTimeZero, [&](bool finished) { landed = finished; });
    ASSERT_TRUE(eventually([&] { return landed != -1; }, 20s));
    EXPECT_EQ(landed, 1);
    EXPECT_NEAR(CMTimeGetSeconds(player->currentTime()), 4.2, 0.01);
    ASSERT_TRUE(eventually(
        [&] {
            env.clock.advance(20ms);
            return ends > 0;
        },
        30s));
    env.clock.advance(2s);
    EXPECT_EQ(ends, 1);
    EXPECT_NEAR(CMTimeGetSeconds(player->currentTime()), 6.0, 0.2);
    player->replaceCurrentItem(nullptr);
    mainExecutor().runUntilIdle();
}

// halvex-serve on a film of 24 s with a keyframe every 10 s, opened by HLSClientPlayer with a
// forward buffer of 4 s on a ManualClock; the factory keeps the player it made.
class LongFragmentSession {
public:
    static constexpr double kForward = 4.0;

    // Opens the session's playlist: fails when the tool printed none or the item is not ready to play.
    ::testing::AssertionResult open() {
        if (serve.url().empty()) return ::testing::AssertionFailure() << "halvex-serve printed no playlist";
        item = AVPlayerItem::make(AVURLAsset::make(*URL::parse(serve.url())));
        item->setPreferredForwardBufferDuration(kForward);
        player = AVPlayer::make(item);
        layer = AVPlayerLayer::make(player);
        video = std::static_pointer_cast<HeadlessVideoSink>(layer->videoSink());
        audio = std::static_pointer_cast<HeadlessAudioSink>(player->audioOutput());
        if (!eventually([&] { return item->status() != AVPlayerItemStatus::unknown; }, 30s)) {
            return ::testing::AssertionFailure() << "the item's status stayed unknown";
        }
        if (item->status() != AVPlayerItemStatus::readyToPlay) {
            return ::testing::AssertionFailure() << (item->error() ? item->error()->localizedDescription : "no error");
        }
        observation = observeMediaNotification(AVPlayerItemDidPlayToEndTimeNotification, item.get(), nullptr,
                                               [this](const Notification&) { ++ends; });
        duration = CMTimeGetSeconds(item->duration());
        return ::testing::AssertionSuccess();
    }

    // Plays on until `until` (or the end): each step once the sinks hold what it plays, the clock
    // moving too while the player waits to start.
    bool playUntil(double until) {
        return eventually(
            [&] {
                const double now = CMTimeGetSeconds(player->currentTime());
                if (ends > 0 || now >= until) return true;
                const bool playing = player->timeControlStatus() == AVPlayerTimeControlStatus::playing;
                const bool fed = now >= duration - 0.4 ||
                                 (audio->queuedSecondsAhead() >= 0.12 && video->queuedFrameCount() >= 2);
                if (!playing || fed) env.clock.advance(20ms);
                return false;
            },
            60s);
    }
    double now() const { return CMTimeGetSeconds(player->currentTime()); }

    std::shared_ptr<varnu::testing::RecordingPlayerFactory> factory =
        std::make_shared<varnu::testing::RecordingPlayerFactory>();
    varnu::testing::AVFoundationTestEnvironment env{factory};
    ServeTool serve{varnu::testing::h264GOPSource(24, 250, "mkv").string()};
    std::shared_ptr<AVPlayerItem> item;
    std::shared_ptr<AVPlayer> player;
    std::shared_ptr<AVPlayerLayer> layer;
    std::shared_ptr<HeadlessVideoSink> video;
    std::shared_ptr<HeadlessAudioSink> audio;
    std::atomic<int> ends{0};
    AnyCancellable observation;
    double duration = 0;
};

// A film with a keyframe every 10 s: the session's segments hold a fragment of 8 s and one of the
// rest (2 s), each with its video ahead of its sound. The player reads the long fragments' runs
// apart (the sound's through a byte range, which the session's server answers with those bytes
// alone), so its video queue holds the
// forward buffer and, for a short fragment read as it came, no more than that fragment ahead of
// the sound; it plays to its one end, and a seek into the middle of a fragment lands there.
TEST(HLSClientPlayerRemuxSessionTest, TheSessionsLongFragmentsAreReadWithinTheForwardBuffer) {
    LongFragmentSession session;
    ASSERT_TRUE(session.open());
    auto& player = session.player;
    constexpr double kMostQueued = LongFragmentSession::kForward + hls::FragmentInterleaver::kLeastInterleavedSeconds +
                                   0.5;
    player->play();
    ASSERT_TRUE(session.playUntil(12.0)) << "at " << session.now();
    auto* backend = session.factory->last.load();
    ASSERT_NE(backend, nullptr);
    auto statistics = backend->statistics();
    EXPECT_GT(statistics.peakQueuedVideoSeconds, LongFragmentSession::kForward - 1);
    EXPECT_LE(statistics.peakQueuedVideoSeconds, kMostQueued);

    std::atomic<int> landed{-1};
    player->seek(CMTimeMakeWithSeconds(15.3, 600), kCMTimeZero, kCMTimeZero, [&](bool finished) { landed = finished; });
    ASSERT_TRUE(eventually([&] { return landed != -1; }, 20s, [&] { session.env.clock.advance(10ms); }));
    EXPECT_EQ(landed, 1);
    EXPECT_NEAR(session.now(), 15.3, 0.05);
    ASSERT_TRUE(session.playUntil(session.duration + 1)) << "at " << session.now();
    EXPECT_LE(backend->statistics().peakQueuedVideoSeconds, kMostQueued);
    session.env.clock.advance(2s);
    mainExecutor().runUntilIdle();
    EXPECT_EQ(session.ends, 1);
    EXPECT_NEAR(session.now(), session.duration, 0.2);
    player->replaceCurrentItem(nullptr);
    mainExecutor().runUntilIdle();
}

// Played from start to end, the session's segments cross the loopback about once: each through its
// own request, and a long fragment's sound run a second time through its ranged request (the bytes
// before that run are not sent again), with the init section and the playlists beside them.
TEST(HLSClientPlayerRemuxSessionTest, AFragmentsSoundRunIsTheOnlyPartReadTwice) {
    LongFragmentSession session;
    ASSERT_TRUE(session.open());
    session.player->play();
    ASSERT_TRUE(session.playUntil(std::numeric_limits<double>::infinity())) << "at " << session.now();
    auto* backend = session.factory->last.load();
    ASSERT_NE(backend, nullptr);
    const auto statistics = backend->statistics();
    session.player->replaceCurrentItem(nullptr);
    mainExecutor().runUntilIdle();
    const auto& serve = session.serve;

    // What the segments and the init section weigh, each fetched whole.
    const auto media = URL::parse("media.m3u8", *URL::parse(serve.url()));
    ASSERT_TRUE(media && media->port());
    const auto port = static_cast<std::uint16_t>(*media->port());
    const auto playlist = varnu::testing::fetchOnce(port, media->path());
    ASSERT_TRUE(playlist && playlist->status == 200);
    const auto parsed = hls::parsePlaylist(playlist->body, *media);
    ASSERT_TRUE(std::holds_alternative<hls::MediaPlaylist>(parsed));
    const auto& segments = std::get<hls::MediaPlaylist>(parsed).segments;
    ASSERT_EQ(segments.size(), 3u);
    std::int64_t whole = 0;
    auto weigh = [&](const std::string& uri) {
        const auto answer = varnu::testing::fetchOnce(port, URL::parse(uri)->path());
        EXPECT_TRUE(answer && answer->status == 200) << uri;
        if (answer) whole += static_cast<std::int64_t>(answer->body.size());
    };
    ASSERT_TRUE(segments.front().map);
    weigh(segments.front().map->uri);
    for (const auto& segment : segments) weigh(segment.uri);
    // This small picture's stream is little more than twice its sound's, so the sound runs read
    // twice add nearly a third (1.29x); reading each run through the segment's every byte before
    // it (a server answering the range with the whole segment) came to 2.25x.
    EXPECT_GT(statistics.bytesTransferred, whole);
    EXPECT_LT(statistics.bytesTransferred, whole * 3 / 2);
}

// A source whose sound has no language tag: the session serves a media playlist, which names no
// codecs. The probe names them from the session's own init segment (as the window's page is then
// told), which it answers only for a playlist without CODECS.
TEST(HLSClientPlayerRemuxSessionTest, TheCodecsOfTheSessionsMediaPlaylistAreReadFromItsInitSegment) {
    ServeTool serve(varnu::testing::h264GOPSource(4, 25, "mkv").string());
    ASSERT_FALSE(serve.url().empty());
    // The tool prints the master's address; the session hands a player the media playlist beside
    // it (the master's one variant) when it serves no master.
    const auto media = URL::parse("media.m3u8", *URL::parse(serve.url()));
    ASSERT_TRUE(media);
    hls::HLSCodecProbe probe(*media, {}, systemClock());
    const auto codecs = probe.codecsOfUndeclaredMedia();
    ASSERT_EQ(codecs.size(), 2u);
    EXPECT_TRUE(std::regex_match(codecs[0], std::regex(R"(^avc1\.6400[0-9a-f]{2}$)"))) << codecs[0];
    EXPECT_EQ(codecs[1], "mp4a.40.2");
}

}  // namespace
}  // namespace platform
