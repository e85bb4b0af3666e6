// The native host end to end on HLSClientPlayer (the headless system player) over a ManualClock:
// remote HLS made by ffmpeg and served from a loopback origin of the test (variants, a demuxed audio
// rendition, WebVTT subtitles, AES-128 segments, a live window that grows, and a misbehaving origin:
// a missing segment, a stall, a master that lies about its CODECS, a playlist that never comes), the
// subtitle proxy in front of a remote master, and a remux session's loopback playlist.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <fstream>

#include "HalvexEngine/ingest/HLSPlaylist.h"
#include "HalvexEngine/io/LoadAddressPolicy.h"
#include "HalvexEngine/log/EngineLog.h"
#include "HalvexEngine/native/NativeAVPlayerHost.h"
#include "HalvexEngine/native/RemoteHLSMediaSelection.h"
#include "HalvexEngine/native/RemoteHLSSubtitleProxy.h"
#include "HalvexEngine/remux/serve/HLSLocalServer.h"
#include "HalvexEngine/remux/session/HLSVideoEngine.h"
#include "Platform/AVFoundation/HLSClientPlayer.h"
#include "Platform/AVFoundation/HeadlessMediaSinks.h"
#include "Platform/Concurrency/BlockingWait.h"
#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Network/URLError.h"
#include "tests/support/avfoundation/FakePlaybackBackend.h"
#include "tests/support/core/Eventually.h"
#include "tests/support/core/ProcessThreads.h"
#include "tests/support/core/TestEnvironment.h"
#include "tests/support/disc/FixtureTools.h"
#include "tests/support/disc/HLSFixtures.h"
#include "tests/support/hls/LiveHLSFixtures.h"
#include "tests/support/http/HLSFileAnswer.h"
#include "tests/support/http/LoopbackHTTPServer.h"
#include "tests/support/media/FFmpegArguments.h"
#include "tests/support/media/RemuxSources.h"

namespace halvex {
namespace native_remote_hls_tests {
namespace {

using namespace platform;
using namespace std::chrono_literals;
using varnu::testing::eventually;
using varnu::testing::LoopbackHTTPServer;
using varnu::testing::LoopbackRequest;
using varnu::testing::LoopbackResponse;
namespace ff = varnu::testing::ffmpeg_fixture;

using varnu::testing::readTextFile;

// Two H.264 variants (320x240, 160x120), a demuxed AAC rendition and a WebVTT subtitle rendition,
// 6 s in one-second MPEG-TS segments, under a master written here.
std::filesystem::path remotePresentation() {
    return varnu::testing::cachedFixture("native-remote-hls-v1", [](const std::filesystem::path& work) {
        varnu::testing::runFixtureTool(
            ff::command(ff::joined(ff::patternAndTone("testsrc", "320x240", 6),
                                   ff::Arguments{"-map", "0:v", "-map", "0:v", "-map", "1:a"},
                                   ff::h264KeyframeEvery25Frames(), ff::Arguments{"-s:v:1", "160x120"}, ff::aac("64k"),
                                   ff::Arguments{"-f", "hls", "-hls_time", "1", "-hls_playlist_type", "vod",
                                                 "-hls_segment_filename", "seg_%v_%03d.ts", "-var_stream_map",
                                                 "v:0,agroup:aud v:1,agroup:aud a:0,agroup:aud", "index_%v.m3u8"})),
            work);
        varnu::testing::writeText(work / "subs.vtt",
                                  "WEBVTT\n\n00:00:00.500 --> 00:00:02.000\nfirst line\n\n"
                                  "00:00:03.000 --> 00:00:04.500\nsecond line\n");
        varnu::testing::writeText(work / "subs_en.m3u8",
                                  "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:6\n#EXT-X-MEDIA-SEQUENCE:0\n"
                                  "#EXT-X-PLAYLIST-TYPE:VOD\n#EXTINF:6.0,\nsubs.vtt\n#EXT-X-ENDLIST\n");
        varnu::testing::writeText(
            work / "master.m3u8",
            "#EXTM3U\n#EXT-X-VERSION:3\n"
            "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",NAME=\"English\",LANGUAGE=\"en\",DEFAULT=YES,AUTOSELECT=YES,"
            "URI=\"index_2.m3u8\"\n"
            "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"subs\",NAME=\"English CC\",LANGUAGE=\"en\",DEFAULT=NO,"
            "AUTOSELECT=YES,URI=\"subs_en.m3u8\"\n"
            "#EXT-X-STREAM-INF:BANDWIDTH=600000,RESOLUTION=320x240,CODECS=\"avc1.64000d,mp4a.40.2\",AUDIO=\"aud\","
            "SUBTITLES=\"subs\"\nindex_0.m3u8\n"
            "#EXT-X-STREAM-INF:BANDWIDTH=250000,RESOLUTION=160x120,CODECS=\"avc1.64000b,mp4a.40.2\",AUDIO=\"aud\","
            "SUBTITLES=\"subs\"\nindex_1.m3u8\n");
        // The same presentation under a master that declares HEVC for H.264 segments.
        varnu::testing::writeText(work / "lying.m3u8",
                                  "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=600000,CODECS=\"hvc1.1.6.L93.B0,mp4a.40.2\","
                                  "AUDIO=\"aud\"\nindex_0.m3u8\n"
                                  "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",NAME=\"English\",DEFAULT=YES,"
                                  "URI=\"index_2.m3u8\"\n");
    });
}

// 20 s of H.264 + AAC in one-second segments, listed whole; the origin serves a sliding window of it.
std::filesystem::path liveSource() {
    return varnu::testing::cachedFixture("native-live-source-v1", [](const std::filesystem::path& work) {
        varnu::testing::runFixtureTool(
            ff::command(ff::joined(ff::patternAndTone("testsrc", "160x120", 20), ff::h264KeyframeEvery25Frames(),
                                   ff::aac("64k"), ff::hlsSegments(1, 0),
                                   ff::Arguments{"-hls_segment_filename", "live%03d.ts", "all.m3u8"})),
            work);
    });
}

std::string threadNames() {
    std::string names;
    for (const std::string& name : varnu::testing::processThreadNames()) names += name + ",";
    return names;
}

// Threads of this process other than the process-wide worker pools (which grow on demand) and the
// hosts' shared read queue (made once, on first use).
int threadCount() {
    int count = 0;
    for (const std::string& name : varnu::testing::processThreadNames())
        count += name.rfind("varnu.blocking", 0) != 0 && name.rfind("varnu.pool", 0) != 0 &&
                 name.rfind("engine.avplayer", 0) != 0;
    return count;
}

// Established client connections of this process to 127.0.0.1:`port` (from /proc/net/tcp).
int openConnectionsTo(std::uint16_t port) {
    std::ifstream in("/proc/net/tcp");
    std::string line;
    std::getline(in, line);
    int count = 0;
    char remote[64];
    while (std::getline(in, line)) {
        unsigned slot = 0, state = 0;
        char local[64];
        if (std::sscanf(line.c_str(), " %u: %63s %63s %x", &slot, local, remote, &state) != 4) continue;
        const std::string text(remote);
        const auto colon = text.find(':');
        if (colon == std::string::npos) continue;
        if (std::stoul(text.substr(colon + 1), nullptr, 16) == port && state == 0x01) ++count;
    }
    return count;
}

class NativeRemoteHLSTest : public ::testing::Test {
protected:
    NativeRemoteHLSTest()
        : env(std::make_shared<HLSClientPlayerFactory>(
              HLSClientPlayerOptions{.decoderThreads = 1, .stallTimeout = 10s})) {
        EngineLog::setHandler([this](const std::string& line) {
            std::lock_guard guard(linesLock);
            lines.push_back(line);
        });
    }
    ~NativeRemoteHLSTest() override {
        if (host) host->tearDownItem();
        host.reset();
        mainExecutor().runUntilIdle();
        origin.stop();
        EngineLog::setHandler(nullptr);
    }

    // Serves `directory` under "/hls/"; `override` may answer a path itself. Requests under "/hls/"
    // must carry the credentials header.
    void serve(const std::filesystem::path& directory,
               std::function<std::optional<LoopbackResponse>(const LoopbackRequest&)> override = {},
               bool requireCredentials = true) {
        origin.setFallback([directory, override, requireCredentials](const LoopbackRequest& request) {
            if (override) {
                if (auto answer = override(request)) return *answer;
            }
            if (request.path.rfind("/hls/", 0) != 0 || request.path.find("..") != std::string::npos) {
                return LoopbackResponse::text(404, "not found");
            }
            if (requireCredentials && request.header("Authorization") != std::string("Bearer origin-secret")) {
                return LoopbackResponse::text(401, "who are you");
            }
            return varnu::testing::hlsFileAnswer(request, directory);
        });
    }

    SessionLoadContract remoteContract(double deadline = 45) const {
        SessionLoadContract contract;
        contract.surfaceEndFailures = true;
        contract.readinessDeadline = deadline;
        contract.httpHeaders = {{"Authorization", "Bearer origin-secret"}};
        return contract;
    }

    void load(const std::string& url, const SessionLoadContract& contract) {
        if (!host) host = NativeAVPlayerHost::make(false, ItemDiagnosticReadPool::make());
        host->load(*URL::parse(url), std::nullopt, true, true, false, contract);
        mainExecutor().runUntilIdle();
        video = std::static_pointer_cast<HeadlessVideoSink>(host->playerLayer->videoSink());
        audio = std::static_pointer_cast<HeadlessAudioSink>(host->avPlayer->audioOutput());
    }

    // Runs the main executor until `condition` holds, moving the clock by `step` whenever the
    // player's sinks hold what that step will play (or it is not playing, or nothing more came for a
    // while: a starved player must be able to stall).
    bool runUntil(const std::function<bool()>& condition, std::chrono::seconds limit = 30s,
                  Clock::Duration step = 20ms) {
        auto starvedSince = std::chrono::steady_clock::now();
        return eventually(
            [&] {
                mainExecutor().runUntilIdle();
                if (condition()) return true;
                const bool playing = host->avPlayer->timeControlStatus() == AVPlayerTimeControlStatus::playing;
                const double now = CMTimeGetSeconds(host->avPlayer->currentTime());
                const double duration = host->duration.get();
                const bool fed = audio->queuedSecondsAhead() >= 0.12 && video->queuedFrameCount() >= 2;
                const bool starved = std::chrono::steady_clock::now() - starvedSince > 300ms;
                if (!playing || fed || starved || (duration > 0 && now >= duration - 0.4)) {
                    env.clock.advance(step);
                    starvedSince = std::chrono::steady_clock::now();
                }
                return false;
            },
            limit);
    }

    bool logged(const std::string& fragment) {
        std::lock_guard guard(linesLock);
        return std::any_of(lines.begin(), lines.end(),
                           [&](const auto& line) { return line.find(fragment) != std::string::npos; });
    }

    varnu::testing::AVFoundationTestEnvironment env;
    LoopbackHTTPServer origin;
    std::shared_ptr<NativeAVPlayerHost> host;
    std::shared_ptr<HeadlessVideoSink> video;
    std::shared_ptr<HeadlessAudioSink> audio;
    std::mutex linesLock;
    std::vector<std::string> lines;
};

TEST_F(NativeRemoteHLSTest, ARemoteMasterWithVariantsAudioAndSubtitlesPlaysToItsEnd) {
    serve(remotePresentation());
    load(origin.url("/hls/master.m3u8"), remoteContract());
    ASSERT_TRUE(runUntil([&] { return host->isReady.get() || host->failure.get(); }));
    ASSERT_FALSE(host->failure.get()) << host->failure.get()->message;
    EXPECT_NEAR(host->duration.get(), 6.0, 0.2);
    // The asset's answers are logged from the load's own task, which may land after readiness.
    EXPECT_TRUE(eventually([&] {
        mainExecutor().runUntilIdle();
        return logged("asset.load(isPlayable) ok url=" + origin.url("/hls/master.m3u8") + " value=true");
    }));

    // The master's own subtitles surface as legible options, listed as natively rendered tracks.
    const auto legible = host->playerItem->mediaSelectionGroup(AVMediaCharacteristicLegible);
    ASSERT_TRUE(legible);
    std::vector<RemoteHLSMediaSelection::LegibleOption> options;
    for (const auto& option : legible->options) {
        auto name = platform::blockingWait(RemoteHLSMediaSelection::renditionName(option));
        options.push_back({option.displayName, option.extendedLanguageTag, false, false, false, name});
    }
    const auto tracks = RemoteHLSMediaSelection::trackInfos(options, {});
    ASSERT_EQ(tracks.size(), 1u);
    EXPECT_EQ(tracks[0].id, 200000);
    EXPECT_EQ(tracks[0].language, std::string("en"));

    host->play();
    ASSERT_TRUE(runUntil([&] { return host->didReachEnd.get(); }, 60s));
    EXPECT_TRUE(host->hasEverPlayed);
    EXPECT_GE(host->currentTime.get(), 5.5);
    EXPECT_FALSE(host->failure.get());
    EXPECT_GE(video->presentedFrames().size(), 100u);
    // Every request reached the origin with its credentials (the origin answers 401 otherwise).
    for (const auto& request : origin.requests()) {
        EXPECT_EQ(request.header("Authorization"), std::string("Bearer origin-secret")) << request.path;
    }
    EXPECT_FALSE(origin.requestsFor("/hls/index_2.m3u8").empty());
}

TEST_F(NativeRemoteHLSTest, AMissingSegmentMidPlayIsReportedOnceWithItsText) {
    // The last two segments go missing once playback runs (the player reads one second ahead).
    auto gone = std::make_shared<std::atomic<bool>>(false);
    serve(remotePresentation(), [gone](const LoopbackRequest& r) -> std::optional<LoopbackResponse> {
        if (*gone && (r.path.find("_004.ts") != std::string::npos || r.path.find("_005.ts") != std::string::npos)) {
            return LoopbackResponse::text(404, "gone");
        }
        return std::nullopt;
    });
    auto contract = remoteContract();
    contract.forwardBufferDuration = 1;
    load(origin.url("/hls/master.m3u8"), contract);
    int published = 0;
    auto watch = host->failure.publisher().dropFirst().sink([&](const auto& value) { published += value.has_value(); });
    ASSERT_TRUE(runUntil([&] { return host->isReady.get(); }));
    host->play();
    ASSERT_TRUE(runUntil([&] { return host->hasEverPlayed; }));
    *gone = true;
    ASSERT_TRUE(runUntil([&] { return host->failure.get().has_value(); }, 60s));
    EXPECT_EQ(host->failure.get()->kind, PlaybackErrorKind::nativeItemFailed());
    ASSERT_TRUE(host->playerItem->error());
    EXPECT_EQ(host->failure.get()->message, host->playerItem->error()->localizedDescription);
    EXPECT_TRUE(logged("deferring possibly-spurious failure"));
    EXPECT_TRUE(logged("errorLog code=-12938 domain=CoreMediaErrorDomain"));
    // More time changes nothing: one report.
    for (int i = 0; i < 100; ++i) env.clock.advance(100ms), mainExecutor().runUntilIdle();
    mainExecutor().runUntilIdle();
    EXPECT_EQ(published, 1);
}

TEST_F(NativeRemoteHLSTest, AStalledOriginCountsStallsAndTeardownLeavesNoThreadOrConnection) {
    const auto dir = remotePresentation();
    // A first playback warms the process-wide queues and pools.
    serve(dir);
    load(origin.url("/hls/master.m3u8"), remoteContract());
    ASSERT_TRUE(runUntil([&] { return host->isReady.get(); }));
    host->tearDownItem();
    ASSERT_TRUE(eventually([&] { return openConnectionsTo(origin.port()) == 0; }, 10s));
    const int baseline = threadCount();

    auto gate = std::make_shared<varnu::testing::LoopbackGate>();
    serve(dir, [gate, dir](const LoopbackRequest& r) -> std::optional<LoopbackResponse> {
        if (r.path != "/hls/seg_0_002.ts" && r.path != "/hls/seg_1_002.ts") return std::nullopt;
        const auto segment = readTextFile(dir / r.path.substr(5));
        LoopbackResponse response;
        response.framing = LoopbackResponse::Framing::chunked;
        response.stream = [gate, segment](varnu::testing::LoopbackBodyWriter& writer) {
            writer.write(std::string_view(segment).substr(0, 1000));
            gate->waitOpen(60s);
        };
        return response;
    });
    load(origin.url("/hls/master.m3u8"), remoteContract());
    ASSERT_TRUE(runUntil([&] { return host->isReady.get(); }));
    host->play();
    ASSERT_TRUE(runUntil([&] { return host->stallCount.get() > 0; }, 60s));
    EXPECT_TRUE(logged("playbackStalled"));
    EXPECT_EQ(host->timeControlStatus.get(), AVPlayerTimeControlStatus::waitingToPlayAtSpecifiedRate);
    // A seek is pending while the stream stalls; teardown answers it and lets everything go.
    auto seek = spawn(mainExecutor(), host->seek(4.5, std::nullopt));
    mainExecutor().runUntilIdle();
    host->tearDownItem();
    ASSERT_TRUE(eventually([&] { return seek.isFinished(); }, 10s, [] { mainExecutor().runUntilIdle(); }));
    EXPECT_TRUE(eventually([&] { return openConnectionsTo(origin.port()) == 0; }, 20s))
        << openConnectionsTo(origin.port());
    // The origin's own thread for the stalled answer ends once its gate opens (its client is gone).
    gate->open();
    EXPECT_TRUE(eventually([&] { return threadCount() <= baseline; }, 20s)) << threadNames() << " > " << baseline;
}

TEST_F(NativeRemoteHLSTest, AMasterLyingAboutCodecsPlaysWhatItsSegmentsHoldAndTheWatchdogDisarms) {
    serve(remotePresentation());
    auto contract = remoteContract();
    contract.armIngestFallback = true;
    host = NativeAVPlayerHost::make(false, ItemDiagnosticReadPool::make());
    host->carriageProbing = nullptr;
    load(origin.url("/hls/lying.m3u8"), contract);
    ASSERT_TRUE(runUntil([&] { return host->isReady.get() || host->failure.get(); }));
    ASSERT_FALSE(host->failure.get());
    ASSERT_TRUE(runUntil([&] { return logged("carriage watchdog disarmed (videoTracks=1 advertised=true)"); }));
    EXPECT_EQ(host->detectedVideoCodecName.get(), std::string("h264"));
    EXPECT_EQ(host->detectedVideoFormat.get(), VideoFormat::sdr);
    // No ingest probe is installed: the playlists count as undecided, never as a reroute.
    EXPECT_FALSE(host->remoteHLSVideoCarriageRejected.get());
}

// HEVC in MPEG-TS (ffmpeg-made) judged by the ingest side's own carriage probe, the host's default:
// from a master that declares 'hvc1' the playlists settle it; from the media playlist alone the head
// of the first segment does. Here the player's own segment reads stall, so readiness never comes and
// the head is read after 20 s: the source is handed to the ingest fallback without waiting.
TEST_F(NativeRemoteHLSTest, TheRealCarriageProbeSendsHEVCInTransportStreamToTheIngestFallback) {
    const auto dir = varnu::testing::vodHEVCDirectory();
    auto gate = std::make_shared<varnu::testing::LoopbackGate>();
    serve(dir, [gate](const LoopbackRequest& r) -> std::optional<LoopbackResponse> {
        if (r.path == "/hls/master.m3u8") {
            return LoopbackResponse::text(200,
                                          "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=900000,CODECS=\"hvc1.1.6.L63.90,"
                                          "mp4a.40.2\",RESOLUTION=320x240\nindex.m3u8\n",
                                          "application/vnd.apple.mpegurl");
        }
        const bool segment = r.path.size() > 3 && r.path.compare(r.path.size() - 3, 3, ".ts") == 0;
        if (!segment || r.header("Range") == std::string("bytes=0-131071")) return std::nullopt;
        LoopbackResponse response;  // the player's own segment reads: nothing comes
        response.framing = LoopbackResponse::Framing::chunked;
        response.stream = [gate](varnu::testing::LoopbackBodyWriter&) { gate->waitOpen(60s); };
        return response;
    });
    auto contract = remoteContract();
    contract.armIngestFallback = true;
    // The probe's transfers run on real time: the clock moves only for the 20 s wait for readiness,
    // so a slow machine cannot time them out.
    const auto settle = [&](const std::function<bool()>& condition) {
        return eventually(condition, 30s, [] { mainExecutor().runUntilIdle(); });
    };
    ASSERT_FALSE(host);
    load(origin.url("/hls/master.m3u8"), contract);
    ASSERT_TRUE(settle([&] { return logged("hevcInMPEGTS from playlist evidence"); }));
    EXPECT_EQ(host->carriageProbeEvidence, RemoteHLSIngestFallback::CarriageEvidence::transportStreamHEVC);
    EXPECT_TRUE(host->remoteHLSVideoCarriageRejected.get());
    host->tearDownItem();

    origin.clearLog();
    load(origin.url("/hls/index.m3u8"), contract);
    ASSERT_TRUE(settle([&] { return logged("the segment head waits for readyToPlay"); }));
    ASSERT_TRUE(eventually(
        [&] {
            mainExecutor().runUntilIdle();
            if (logged("carriage probe: readyToPlay never arrived")) return true;
            env.clock.advance(50ms);
            return false;
        },
        30s));
    ASSERT_TRUE(settle([&] { return host->remoteHLSVideoCarriageRejected.get(); }));
    EXPECT_FALSE(host->isReady.get());
    EXPECT_TRUE(
        logged("carriage probe: readyToPlay never arrived, reading the segment head anyway rather than "
               "leaving the source unjudged (#334)"));
    EXPECT_TRUE(
        logged("carriage probe: hevcInMPEGTS from segment PMT evidence; rerouting without waiting for "
               "readyToPlay (#334)"));
    EXPECT_EQ(host->carriageProbeEvidence, RemoteHLSIngestFallback::CarriageEvidence::transportStreamHEVC);
    // The head was read with the load's credentials and no further than 128 KiB.
    const auto heads = origin.requestsFor("/hls/seg000.ts");
    EXPECT_TRUE(std::any_of(heads.begin(), heads.end(), [](const LoopbackRequest& r) {
        return r.header("Range") == std::string("bytes=0-131071") &&
               r.header("Authorization") == std::string("Bearer origin-secret");
    }));
    host->tearDownItem();
    gate->open();
}

TEST_F(NativeRemoteHLSTest, APlaylistThatNeverComesHitsTheReadinessDeadlineNotAHang) {
    auto gate = std::make_shared<varnu::testing::LoopbackGate>();
    serve(remotePresentation(), [gate](const LoopbackRequest& r) -> std::optional<LoopbackResponse> {
        if (r.path != "/hls/index_0.m3u8" && r.path != "/hls/index_1.m3u8") return std::nullopt;
        LoopbackResponse response;
        response.framing = LoopbackResponse::Framing::chunked;
        response.stream = [gate](varnu::testing::LoopbackBodyWriter& writer) {
            writer.write("#EXTM3U\n");
            gate->waitOpen(60s);
        };
        return response;
    });
    load(origin.url("/hls/master.m3u8"), remoteContract(3));
    ASSERT_TRUE(runUntil([&] { return host->failure.get().has_value(); }, 30s, 100ms));
    EXPECT_EQ(host->failure.get()->kind, PlaybackErrorKind::noPlayableTrackWithinBudget());
    EXPECT_EQ(host->failure.get()->message,
              "The stream never became playable: AVFoundation built no track for it "
              "within 3s and the source's carriage could not be identified.");
    EXPECT_FALSE(host->isReady.get());
    host->tearDownItem();
    // The teardown cancels the asset probe's playlist read: its connection goes without the clock
    // moving to the player's stall time-out, and the cancelled load is not reported as a failure.
    EXPECT_TRUE(eventually(
        [&] {
            mainExecutor().runUntilIdle();
            return openConnectionsTo(origin.port()) == 0;
        },
        20s))
        << openConnectionsTo(origin.port()) << " " << threadNames();
    mainExecutor().runUntilIdle();
    EXPECT_FALSE(logged("asset.load(isPlayable) failed"));
    gate->open();
}

TEST_F(NativeRemoteHLSTest, AES128SegmentsPlayWithTheKeyFromTheOrigin) {
    // ffmpeg's packaging names each segment's IV; the other one leaves it to the media sequence.
    for (const auto& fixture : {varnu::testing::hlsAES128WithIV(), varnu::testing::hlsAES128SequenceIV()}) {
        SCOPED_TRACE(fixture.playlist.filename().string());
        origin.clearLog();
        serve(fixture.directory);
        load(origin.url("/hls/" + fixture.playlist.filename().string()), remoteContract());
        ASSERT_TRUE(runUntil([&] { return host->failure.get().has_value() || host->isReady.get(); }));
        ASSERT_FALSE(host->failure.get()) << host->failure.get()->message;
        host->play();
        ASSERT_TRUE(runUntil([&] { return host->currentTime.get() >= 2.0 || host->failure.get().has_value(); }));
        EXPECT_FALSE(host->failure.get());
        // The key came from the origin with the load's credentials (the origin refuses it without).
        const auto keys = origin.requestsFor("/hls/enc.key");
        ASSERT_FALSE(keys.empty());
        EXPECT_EQ(keys.front().header("Authorization"), std::string("Bearer origin-secret"));
        host->tearDownItem();
    }
}

TEST_F(NativeRemoteHLSTest, ALiveWindowThatGrowsJoinsNearTheEdgeAndMovesTheSeekableEnd) {
    const auto dir = liveSource();
    const auto start = env.clock.continuous();
    Clock* clock = &env.clock;
    origin.setFallback([dir, start, clock](const LoopbackRequest& request) {
        if (request.path == "/live/index.m3u8") {
            const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(clock->continuous() - start).count();
            const long end = std::min<long>(20, 6 + elapsed);
            const long first = end - 5;
            std::string text = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n#EXT-X-MEDIA-SEQUENCE:" +
                               std::to_string(first) + "\n";
            for (long i = first; i < end; ++i) {
                char name[32];
                std::snprintf(name, sizeof name, "live%03ld.ts", i);
                text += "#EXTINF:1.000000,\n" + std::string(name) + "\n";
            }
            return LoopbackResponse::text(200, text, "application/vnd.apple.mpegurl");
        }
        const auto file = dir / request.path.substr(request.path.rfind('/') + 1);
        if (request.path.rfind("/live/", 0) != 0 || !std::filesystem::exists(file)) {
            return LoopbackResponse::text(404, "not found");
        }
        return LoopbackResponse::ranged(request, readTextFile(file), "video/mp2t");
    });
    SessionLoadContract contract;
    contract.isLive = true;
    contract.liveJoinStartsImmediately = true;
    contract.readinessDeadline = 45;
    contract.surfaceEndFailures = true;
    load(origin.url("/live/index.m3u8"), contract);
    ASSERT_TRUE(runUntil([&] { return host->isReady.get() || host->failure.get(); }));
    ASSERT_FALSE(host->failure.get());
    EXPECT_EQ(host->duration.get(), 0.0);
    host->play();
    ASSERT_TRUE(runUntil([&] { return host->hasEverPlayed; }, 30s));
    const double firstEnd = host->seekableEnd.get();
    ASSERT_TRUE(runUntil([&] { return host->seekableEnd.get() >= firstEnd + 2; }, 60s));
    EXPECT_FALSE(host->failure.get());
    EXPECT_FALSE(host->didReachEnd.get());
    EXPECT_GT(host->renderedTime.get(), 0.5);
}

TEST_F(NativeRemoteHLSTest, TheSubtitleProxyAddsExternalSubtitlesToARemoteMaster) {
    const auto dir = remotePresentation();
    serve(
        dir,
        [](const LoopbackRequest& r) -> std::optional<LoopbackResponse> {
            if (r.path == "/side/extra.srt") {
                return LoopbackResponse::text(200, "1\n00:00:01,000 --> 00:00:02,500\nfrom the sidecar\n\n",
                                              "text/plain");
            }
            return std::nullopt;
        },
        false);
    std::vector<RemoteHLSSubtitleProvider::Track> tracks{
        {100000, ExternalSubtitleTrack(*URL::parse(origin.url("/side/extra.srt")), std::string("Sidecar \"one\""),
                                       std::string("de"))}};
    const std::map<std::string, std::string> headers{{"Authorization", "Bearer origin-secret"}};
    auto prepared = platform::blockingWait(
        RemoteHLSSubtitleProxy::prepare(*URL::parse(origin.url("/hls/master.m3u8")), tracks, headers));
    EXPECT_EQ(prepared.masterURL.absoluteString().find("http://127.0.0.1:"), 0u);
    const auto body = *prepared.provider->staticMasterPlaylistBody();
    EXPECT_NE(body.find("#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"subs\",NAME=\"Sidecar 'one'\",LANGUAGE=\"de\","
                        "DEFAULT=NO,AUTOSELECT=NO,URI=\"subs_0.m3u8\""),
              std::string::npos)
        << body;
    EXPECT_NE(body.find("\n" + origin.url("/hls/index_0.m3u8") + "\n"), std::string::npos) << body;
    EXPECT_NE(body.find("URI=\"" + origin.url("/hls/index_2.m3u8") + "\""), std::string::npos) << body;
    EXPECT_EQ(prepared.provider->programDuration, 6.0);

    // The proxy asked the origin with the credentials.
    ASSERT_FALSE(origin.requestsFor("/hls/master.m3u8").empty());
    EXPECT_EQ(origin.requestsFor("/hls/master.m3u8").front().header("Authorization"),
              std::string("Bearer origin-secret"));
    // The player loads the loopback master; the variants still come from the origin.
    auto contract = remoteContract();
    load(prepared.masterURL.absoluteString(), contract);
    ASSERT_TRUE(runUntil([&] { return host->isReady.get() || host->failure.get(); }));
    ASSERT_FALSE(host->failure.get()) << host->failure.get()->message;
    const auto legible = host->playerItem->mediaSelectionGroup(AVMediaCharacteristicLegible);
    ASSERT_TRUE(legible);
    std::set<std::string> injected;
    std::vector<RemoteHLSMediaSelection::LegibleOption> options;
    for (const auto& option : legible->options) {
        auto name = platform::blockingWait(RemoteHLSMediaSelection::renditionName(option));
        options.push_back({option.displayName, option.extendedLanguageTag, false, false, false, name});
    }
    injected.insert("Sidecar 'one'");
    // The injected rendition is left out (listed as an external track), the origin's own stays.
    const auto tracksShown = RemoteHLSMediaSelection::trackInfos(options, injected);
    ASSERT_EQ(tracksShown.size(), options.size() - 1);
    // The whole-program WebVTT segment holds the sidecar's cue.
    ASSERT_TRUE(eventually(
        [&] {
            std::lock_guard guard(prepared.provider->stores[0]->lock);
            return prepared.provider->stores[0]->finished;
        },
        20s));
    ASSERT_FALSE(origin.requestsFor("/side/extra.srt").empty());
    EXPECT_EQ(origin.requestsFor("/side/extra.srt").front().header("Authorization"),
              std::string("Bearer origin-secret"));
    const auto vtt = prepared.provider->subtitleSegment(0, 0);
    ASSERT_TRUE(vtt);
    EXPECT_NE(vtt->find("from the sidecar"), std::string::npos) << *vtt;
    EXPECT_EQ(prepared.provider->subtitleSegment(1, 0), std::nullopt);
    host->tearDownItem();
    prepared.stop();
    EXPECT_FALSE(prepared.server->playlistURL());
}

// An origin the system would not trust is played through the loopback relay: the player asks only
// the loopback server, the relay asks the origin with the load's credentials, and an origin the
// master merely names (the audio rendition's) is fetched by the player itself, without them.
TEST_F(NativeRemoteHLSTest, AnOriginPlayedThroughTheRelayGetsTheCredentialsNoOtherOriginDoes) {
    const auto dir = remotePresentation();
    LoopbackHTTPServer other;
    other.setFallback([dir](const LoopbackRequest& request) {
        const auto file = dir / std::filesystem::path(request.path).filename();
        if (request.path.rfind("/hls/", 0) != 0 || !std::filesystem::exists(file)) {
            return LoopbackResponse::text(404, "not found");
        }
        return LoopbackResponse::ranged(request, readTextFile(file),
                                        file.extension() == ".m3u8" ? "application/vnd.apple.mpegurl" : "video/mp2t");
    });
    const std::string master =
        "#EXTM3U\n#EXT-X-VERSION:3\n"
        "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",NAME=\"English\",LANGUAGE=\"en\",DEFAULT=YES,AUTOSELECT=YES,"
        "URI=\"" +
        other.url("/hls/index_2.m3u8") +
        "\"\n"
        "#EXT-X-STREAM-INF:BANDWIDTH=600000,RESOLUTION=320x240,CODECS=\"avc1.64000d,mp4a.40.2\",AUDIO=\"aud\"\n"
        "index_0.m3u8\n";
    serve(dir, [master](const LoopbackRequest& request) -> std::optional<LoopbackResponse> {
        if (request.path != "/hls/relayed.m3u8") return std::nullopt;
        if (request.header("Authorization") != std::string("Bearer origin-secret")) {
            return LoopbackResponse::text(401, "who are you");
        }
        return LoopbackResponse::text(200, master, "application/vnd.apple.mpegurl");
    });

    const std::map<std::string, std::string> headers{{"Authorization", "Bearer origin-secret"}};
    // An origin the relay cannot speak to gets no relay, and nothing is left running for it.
    EXPECT_FALSE(RemoteHLSSubtitleProxy::prepareRelayOnly(*URL::parse("ftp://example.com/a.m3u8"), headers));
    auto relayed = RemoteHLSSubtitleProxy::prepareRelayOnly(*URL::parse(origin.url("/hls/relayed.m3u8")), headers);
    ASSERT_TRUE(relayed);
    const auto& prepared = *relayed;
    ASSERT_EQ(prepared.masterURL.absoluteString().find("http://127.0.0.1:"), 0u);
    EXPECT_NE(prepared.masterURL.absoluteString().find("/halvex-origin-relay?origin="), std::string::npos);
    EXPECT_TRUE(
        logged("HV#495: routing 127.0.0.1 through the relay so the handshake runs where the evaluator is asked"));

    // The player itself holds no credentials: only the relay can have sent them.
    auto contract = remoteContract();
    contract.httpHeaders.clear();
    load(prepared.masterURL.absoluteString(), contract);
    ASSERT_TRUE(runUntil([&] { return host->isReady.get() || host->failure.get(); }));
    ASSERT_FALSE(host->failure.get()) << host->failure.get()->message;
    host->play();
    ASSERT_TRUE(runUntil([&] { return host->currentTime.get() >= 2.0 || host->failure.get(); }, 60s));
    ASSERT_FALSE(host->failure.get()) << host->failure.get()->message;
    EXPECT_GE(video->presentedFrames().size(), 25u);

    ASSERT_FALSE(origin.requestsFor("/hls/relayed.m3u8").empty());
    ASSERT_FALSE(origin.requestsFor("/hls/index_0.m3u8").empty()) << "the variant came through the relay";
    for (const auto& request : origin.requests()) {
        EXPECT_EQ(request.header("Authorization"), std::string("Bearer origin-secret")) << request.path;
    }
    ASSERT_FALSE(other.requestsFor("/hls/index_2.m3u8").empty()) << "the other origin's rendition was played";
    for (const auto& request : other.requests()) {
        EXPECT_FALSE(request.header("Authorization")) << request.path;
    }
    host->tearDownItem();
    prepared.stop();
    other.stop();
}

// A sidecar on another origin is asked without the load's credentials, whichever of them the load
// carries; one on the load's own origin gets them, and a track's own headers go with its file.
TEST_F(NativeRemoteHLSTest, TheSubtitleProxyKeepsTheLoadsCredentialsOffSidecarsOfOtherOrigins) {
    const std::string srt = "1\n00:00:01,000 --> 00:00:02,500\nfrom the sidecar\n\n";
    serve(remotePresentation(), [srt](const LoopbackRequest& r) -> std::optional<LoopbackResponse> {
        if (r.path == "/side/own.srt") return LoopbackResponse::text(200, srt, "text/plain");
        return std::nullopt;
    });
    LoopbackHTTPServer other;
    other.setFallback([srt](const LoopbackRequest&) { return LoopbackResponse::text(200, srt, "text/plain"); });
    std::vector<RemoteHLSSubtitleProvider::Track> tracks{
        {100000, ExternalSubtitleTrack(*URL::parse(other.url("/side/elsewhere.srt")), std::string("a"))},
        {100001, ExternalSubtitleTrack(*URL::parse(origin.url("/side/own.srt")), std::string("b"))},
        {100002, ExternalSubtitleTrack(*URL::parse(other.url("/side/keyed.srt")), std::string("c"), std::nullopt, false,
                                       false, false, std::map<std::string, std::string>{{"X-Key", "own"}})},
    };
    const std::map<std::string, std::string> headers{{"Authorization", "Bearer origin-secret"},
                                                     {"X-Emby-Token", "emby-secret"},
                                                     {"Cookie", "session=secret"}};
    auto prepared = platform::blockingWait(
        RemoteHLSSubtitleProxy::prepare(*URL::parse(origin.url("/hls/master.m3u8")), tracks, headers));
    ASSERT_TRUE(eventually(
        [&] {
            for (const auto& store : prepared.provider->stores) {
                std::lock_guard guard(store->lock);
                if (!store->finished) return false;
            }
            return true;
        },
        20s));
    ASSERT_FALSE(other.requestsFor("/side/elsewhere.srt").empty());
    ASSERT_FALSE(other.requestsFor("/side/keyed.srt").empty());
    for (const auto& request : other.requests()) {
        for (const auto& name : {"Authorization", "X-Emby-Token", "Cookie"}) {
            EXPECT_FALSE(request.header(name)) << request.path << " " << name;
        }
    }
    EXPECT_EQ(other.requestsFor("/side/keyed.srt").front().header("X-Key"), std::string("own"));
    ASSERT_FALSE(origin.requestsFor("/side/own.srt").empty());
    const auto own = origin.requestsFor("/side/own.srt").front();
    EXPECT_EQ(own.header("Authorization"), std::string("Bearer origin-secret"));
    EXPECT_EQ(own.header("X-Emby-Token"), std::string("emby-secret"));
    prepared.stop();
    other.stop();
}

// A master without end, or longer than any playlist may be, fails the fetch once the cap is read:
// the proxy holds no more of it and does not wait for the resource time-out.
TEST_F(NativeRemoteHLSTest, TheSubtitleProxyFailsAMasterPastTheCapAndHoldsNoMoreOfIt) {
    // The writer owns its count: the fixture's origin may still write, until the proxy's hang-up
    // reaches it, after the body (at its end, or at a failed assertion).
    const auto sent = std::make_shared<std::atomic<std::uint64_t>>(0);
    const std::string line = "#EXT-X-COMMENT:" + std::string(1000, 'x') + "\n";
    serve(remotePresentation(), [sent, line](const LoopbackRequest& r) -> std::optional<LoopbackResponse> {
        if (r.path == "/hls/endless.m3u8") {
            LoopbackResponse response;
            response.framing = LoopbackResponse::Framing::untilClose;
            response.header("Content-Type", "application/vnd.apple.mpegurl");
            response.stream = [sent, line](varnu::testing::LoopbackBodyWriter& writer) {
                if (!writer.write("#EXTM3U\n")) return;
                while (*sent < (4ull << 30) && writer.write(line)) *sent += line.size();
            };
            return response;
        }
        if (r.path == "/hls/huge.m3u8") {
            std::string body = "#EXTM3U\n";
            while (body.size() <= HLSPlaylist::maximumTextBytes) body += line;
            return LoopbackResponse::text(200, body, "application/vnd.apple.mpegurl");
        }
        return std::nullopt;
    });
    std::vector<RemoteHLSSubtitleProvider::Track> tracks{
        {100000, ExternalSubtitleTrack(*URL::parse(origin.url("/side/x.srt")))}};
    for (const std::string path : {"/hls/endless.m3u8", "/hls/huge.m3u8"}) {
        SCOPED_TRACE(path);
        std::exception_ptr error;
        try {
            platform::blockingWait(RemoteHLSSubtitleProxy::prepare(*URL::parse(origin.url(path)), tracks,
                                                                   {{"Authorization", "Bearer origin-secret"}}));
        } catch (...) {
            error = std::current_exception();
        }
        ASSERT_TRUE(error);
        EXPECT_EQ(RemoteHLSSubtitleProxy::Refusal::message(error), "playlist fetch failed: body longer than " +
                                                                       std::to_string(HLSPlaylist::maximumTextBytes) +
                                                                       " bytes");
    }
    // What the origin could write before the proxy let go: the cap and what the sockets buffer.
    EXPECT_LT(sent->load(), 64ull << 20);
}

// A master or its variant answered with an error status and a body that stalls, then never ends:
// the proxy fails at the status while the origin still holds the body (none of it is read or
// waited for), and hangs up on it.
TEST_F(NativeRemoteHLSTest, TheSubtitleProxyFailsAnErrorAnswerAtItsStatusWithoutReadingItsBody) {
    auto gate = std::make_shared<varnu::testing::LoopbackGate>();
    auto left = std::make_shared<std::atomic<int>>(0);
    const auto heldError = [gate, left](int status) {
        LoopbackResponse response;
        response.status = status;
        response.header("Content-Type", "text/html");
        response.framing = LoopbackResponse::Framing::chunked;
        response.stream = [gate, left](varnu::testing::LoopbackBodyWriter& writer) {
            const std::string piece(64 * 1024, 'e');
            if (!writer.write("<html>")) {
                ++*left;
                return;
            }
            gate->waitOpen(60s);
            for (std::size_t sent = 0; sent < (64u << 20); sent += piece.size()) {
                if (!writer.write(piece)) {
                    ++*left;
                    return;
                }
            }
            writer.hangUp();
        };
        return response;
    };
    serve(remotePresentation(), [heldError](const LoopbackRequest& r) -> std::optional<LoopbackResponse> {
        if (r.path == "/hls/gone.m3u8") return heldError(404);
        if (r.path == "/hls/failing.m3u8") return heldError(500);
        if (r.path == "/hls/broken-variant.m3u8") {
            return LoopbackResponse::text(200, "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1000000\nfailing-variant.m3u8\n",
                                          "application/vnd.apple.mpegurl");
        }
        if (r.path == "/hls/failing-variant.m3u8") return heldError(503);
        return std::nullopt;
    });
    std::vector<RemoteHLSSubtitleProvider::Track> tracks{
        {100000, ExternalSubtitleTrack(*URL::parse(origin.url("/side/x.srt")))}};
    const std::pair<const char*, const char*> cases[] = {{"/hls/gone.m3u8", "HTTP 404"},
                                                         {"/hls/failing.m3u8", "HTTP 500"},
                                                         {"/hls/broken-variant.m3u8", "HTTP 503"}};
    for (const auto& [path, status] : cases) {
        SCOPED_TRACE(path);
        std::exception_ptr error;
        try {
            platform::BlockingWaitOptions options;
            options.timeLimit = 20s;
            platform::blockingWait(RemoteHLSSubtitleProxy::prepare(*URL::parse(origin.url(path)), tracks,
                                                                   {{"Authorization", "Bearer origin-secret"}}),
                                   options);
        } catch (...) {
            error = std::current_exception();
        }
        EXPECT_FALSE(gate->isOpen());
        EXPECT_TRUE(error);  // an assertion would leave the origin's bodies held
        if (error) {
            EXPECT_EQ(RemoteHLSSubtitleProxy::Refusal::message(error), "playlist fetch failed: " + std::string(status));
        }
    }
    gate->open();
    EXPECT_TRUE(eventually([&] { return left->load() == 3; })) << "the proxy hung up on every error body";
}

// A master of an origin on the Internet (the test's origin stands for one) that redirects to this
// machine's own service: the proxy does not connect there, and serves nothing of it.
TEST_F(NativeRemoteHLSTest, TheSubtitleProxyFollowsNoRedirectOfARemoteMasterToThisMachine) {
    LoopbackHTTPServer local;
    local.setFallback([](const LoopbackRequest&) {
        return LoopbackResponse::text(200, "#EXTM3U\n#EXTINF:1,\nlocal.ts\n#EXT-X-ENDLIST\n",
                                      "application/vnd.apple.mpegurl");
    });
    // The fixture's origin holds the address, not the body's server.
    serve(remotePresentation(),
          [away = local.url("/master.m3u8")](const LoopbackRequest& r) -> std::optional<LoopbackResponse> {
              if (r.path == "/hls/away.m3u8") return LoopbackResponse::redirect(302, away);
              return std::nullopt;
          });
    LoadAddressPolicy::Hooks standIn;
    standIn.scope = [port = origin.port()](const IPAddress& address, int to) {
        return to == port ? IPAddressScope::publicInternet : address.scope();
    };
    std::vector<RemoteHLSSubtitleProvider::Track> tracks{
        {100000, ExternalSubtitleTrack(*URL::parse(origin.url("/side/x.srt")))}};
    for (const bool relayMedia : {false, true}) {
        std::exception_ptr error;
        try {
            auto prepared = platform::blockingWait(
                RemoteHLSSubtitleProxy::prepare(*URL::parse(origin.url("/hls/away.m3u8")), tracks,
                                                {{"Authorization", "Bearer origin-secret"}}, relayMedia, standIn));
            prepared.stop();
        } catch (...) {
            error = std::current_exception();
        }
        ASSERT_TRUE(error) << relayMedia;
        EXPECT_EQ(RemoteHLSSubtitleProxy::Refusal::message(error),
                  "playlist fetch failed: " + URLError::descriptionFor(URLError::cannotConnectToHost));
    }
    EXPECT_EQ(local.requestCount(), 0u);
    EXPECT_EQ(local.connectionCount(), 0);
    local.stop();
}

TEST_F(NativeRemoteHLSTest, TheSubtitleProxyRefusesWhatIsNoFinishedProgram) {
    const auto dir = remotePresentation();
    serve(dir, [](const LoopbackRequest& r) -> std::optional<LoopbackResponse> {
        if (r.path == "/hls/live.m3u8") {
            return LoopbackResponse::text(200, "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\nseg_0_000.ts\n");
        }
        if (r.path == "/hls/broken.m3u8") {
            return LoopbackResponse::text(200, "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nmissing.m3u8\n");
        }
        if (r.path == "/elsewhere/master.m3u8") {
            // A master whose variant lies on another path of the origin without the credentials rule.
            return LoopbackResponse::text(200, "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\n/hls/live.m3u8\n");
        }
        return std::nullopt;
    });
    struct Case {
        std::string path;
        std::string message;
    };
    std::vector<RemoteHLSSubtitleProvider::Track> tracks{
        {100000, ExternalSubtitleTrack(*URL::parse(origin.url("/side/x.srt")))}};
    for (const auto& c : {Case{"/hls/live.m3u8", "no EXT-X-ENDLIST, so not a finished program"},
                          Case{"/hls/broken.m3u8", "playlist fetch failed: HTTP 404"},
                          Case{"/hls/nothing.m3u8", "playlist fetch failed: HTTP 404"}}) {
        SCOPED_TRACE(c.path);
        std::exception_ptr error;
        try {
            platform::blockingWait(RemoteHLSSubtitleProxy::prepare(*URL::parse(origin.url(c.path)), tracks,
                                                                   {{"Authorization", "Bearer origin-secret"}}));
        } catch (...) {
            error = std::current_exception();
        }
        ASSERT_TRUE(error);
        EXPECT_EQ(RemoteHLSSubtitleProxy::Refusal::message(error), c.message);
    }
}

TEST_F(NativeRemoteHLSTest, ARemuxSessionsLoopbackPlaylistPlaysToItsEndThroughTheHost) {
    varnu::testing::ScratchDirectory scratch("native-remux");
    HLSVideoEngine::Configuration config;
    config.url = varnu::testing::h264GOPSource(4, 25, "mp4").string();
    config.segmentRoot = scratch.path() / "segments";
    config.forwardBufferSegments = 4;
    auto session = HLSVideoEngine::make(config);
    const auto url = session->start();
    SessionLoadContract contract;  // the loopback route: no deadline, end failures counted
    load(url.absoluteString(), contract);
    ASSERT_TRUE(runUntil([&] { return host->isReady.get() || host->failure.get(); }));
    ASSERT_FALSE(host->failure.get()) << host->failure.get()->message;
    EXPECT_NEAR(host->duration.get(), 4.0, 0.2);
    host->play();
    ASSERT_TRUE(runUntil([&] { return host->didReachEnd.get(); }, 60s));
    EXPECT_EQ(host->endFailureCount.get(), 0);
    EXPECT_GE(video->presentedFrames().size(), 80u);
    host->tearDownItem();
    session->stop();
    session->waitForTeardown();
}

}  // namespace
}  // namespace native_remote_hls_tests
}  // namespace halvex
