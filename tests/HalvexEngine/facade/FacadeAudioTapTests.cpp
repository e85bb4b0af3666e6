// The audio tap on the engine and its probe, on real sources: a loopback remux session of an
// ffmpeg-made film whose sound is a 440 Hz tone, a remote HLS presentation on loopback origins
// (one of them reached only through a redirect, which must not carry the load's headers), and the
// WAV files of the probe read back by ffprobe.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#include "HalvexEngine/AudioTapProbe.h"
#include "HalvexEngine/HalvexEngine.h"
#include "HalvexEngine/log/EngineLog.h"
#include "HalvexEngine/remux/session/HLSVideoEngine.h"
#include "Platform/Concurrency/BlockingWait.h"
#include "Platform/Concurrency/MainExecutor.h"
#include "tests/HalvexEngine/facade/FirstAudioStream.h"
#include "tests/HalvexEngine/facade/HalvexEngineTestAccess.h"
#include "tests/support/http/LoopbackHTTPServer.h"
#include "tests/support/media/MediaFixtures.h"
#include "tests/support/media/RemuxSources.h"

namespace halvex {
namespace facade_audio_tap_tests {
namespace {

using namespace std::chrono_literals;
using varnu::testing::LoopbackContent;
using varnu::testing::LoopbackHTTPServer;
using varnu::testing::LoopbackRequest;
using varnu::testing::LoopbackResponse;
using varnu::testing::MediaFixtures;
using TapStream = platform::AsyncStream<AudioTapBuffer>;

// Buffers until `seconds` of audio came or the stream ended.
platform::Task<std::vector<AudioTapBuffer>> collectTap(TapStream& stream, double seconds) {
    std::vector<AudioTapBuffer> received;
    double frames = 0;
    for (;;) {
        auto next = co_await stream.next();
        if (!next) break;
        // A buffer without PCM adds no frames but is still collected, so the number of entries
        // says nothing about how much audio came.
        frames += next->buffer ? next->buffer->frameLength() : 0;
        received.push_back(std::move(*next));
        // Seconds are counted at a fixed 48 kHz: for 2.0 the loop ends once 96000 frames are in.
        // The buffer that crosses the mark is kept whole, so callers may get a little more than
        // they asked for.
        if (frames >= seconds * 48000) break;
    }
    co_return received;
}

// Joins channel 0 of the buffers in arrival order. Gaps between source times are not padded, and
// an entry without PCM must not be passed in, since the pointer is read unchecked.
std::vector<float> samplesOf(const std::vector<AudioTapBuffer>& buffers) {
    std::vector<float> samples;
    for (const auto& each : buffers) {
        const float* first = each.buffer->floatChannelData(0);
        samples.insert(samples.end(), first, first + each.buffer->frameLength());
    }
    return samples;
}

// Upward zero crossings per second of 48 kHz samples.
double toneFrequency(const std::vector<float>& samples) {
    int crossings = 0;
    for (std::size_t i = 1; i < samples.size(); ++i) {
        // Strictly negative before and zero or above now: the run -0.1, 0, 0.1 counts once, at the
        // zero, and not a second time when the wave leaves it.
        if (samples[i - 1] < 0 && samples[i] >= 0) ++crossings;
    }
    // 96000 samples last 2 s, so 880 crossings give 440. The empty case is answered first because
    // it would otherwise divide zero by zero.
    return samples.empty() ? 0 : crossings / (static_cast<double>(samples.size()) / 48000);
}

float peakOf(const std::vector<float>& samples) {
    float peak = 0;
    for (float sample : samples) peak = std::max(peak, std::fabs(sample));
    return peak;
}

// Binary mode keeps the bytes as they are, which the WAV checks depend on as much as the playlist
// does. A file that cannot be opened reads as an empty string.
std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A 6-second AAC tone as VOD HLS in 2-second MPEG-TS segments.
std::filesystem::path toneHLS() {
    return MediaFixtures::make("tap-tone.m3u8",
                               {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=6", "-c:a", "aac",
                                "-b:a", "96k", "-f", "hls", "-hls_time", "2", "-hls_playlist_type", "vod"});
}

// Origin A holds the credentials' origin: a master playlist, its media playlist, and segment paths
// that redirect to origin B, which serves the segment files.
struct RemoteToneOrigins {
    LoopbackHTTPServer a;
    LoopbackHTTPServer b;

    RemoteToneOrigins() {
        const auto playlist = toneHLS();
        const auto directory = playlist.parent_path();
        // The directory is captured by value because the handler runs long after the constructor's
        // locals are gone.
        b.setFallback([directory](const LoopbackRequest& request) {
            // The leading slash has to go: joining a directory with an absolute path would drop
            // the directory and leave only the request's path.
            const auto file = directory / request.path.substr(1);
            if (request.path.find("..") != std::string::npos || !std::filesystem::exists(file)) {
                return LoopbackResponse::text(404, "not found");
            }
            return LoopbackResponse::rangedContent(request, LoopbackContent::file(file.string()));
        });
        std::string media;
        std::istringstream lines(readText(playlist));
        for (std::string line; std::getline(lines, line);) {
            // Only URI lines get the prefix: "x.ts" becomes "seg/x.ts", while tags and blank lines
            // pass unchanged. The result stays relative, so a player resolves it against origin A
            // and meets the redirect there.
            media += (!line.empty() && line[0] != '#' ? "seg/" + line : line) + "\n";
        }
        a.route("/master.m3u8", [](const LoopbackRequest&) {
            return LoopbackResponse::text(200,
                                          "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=128000,CODECS=\"mp4a.40.2\"\n"
                                          "media.m3u8\n",
                                          "application/vnd.apple.mpegurl");
        });
        a.route("/media.m3u8", [media](const LoopbackRequest&) {
            return LoopbackResponse::text(200, media, "application/vnd.apple.mpegurl");
        });
        a.setFallback([this](const LoopbackRequest& request) {
            if (request.path.rfind("/seg/", 0) != 0) return LoopbackResponse::text(404, "not found");
            // Cutting four characters removes "/seg" and keeps the next slash, so "/seg/x.ts" on A
            // points to "/x.ts" on B.
            return LoopbackResponse::redirect(302, b.url(request.path.substr(4)));
        });
    }
    // Origin A's handler reads origin B: A's connection threads end before B goes (members are
    // destroyed in reverse order, B first).
    ~RemoteToneOrigins() { a.stop(); }
};

// Holds one real engine per test, plus a remux session when the test places one. The log is
// gathered under a lock, and the destructor takes things apart in a fixed order, which new members
// with threads or callbacks must fit into.
class FacadeAudioTapTest : public ::testing::Test {
protected:
    FacadeAudioTapTest() {
        // Installed before the engine is made, so that lines logged during its construction are
        // gathered too.
        EngineLog::setHandler([this](const std::string& line) {
            std::lock_guard guard(linesLock);
            lines.push_back(line);
        });
        engine = HalvexEngine::make();
        access = std::make_unique<HalvexEngineTestAccess>(*engine);
    }
    // The tap goes first, while its source still exists. The session is then detached from the
    // engine, stopped and waited for, and only after that do the access object and the engine go.
    ~FacadeAudioTapTest() override {
        engine->removeAudioTap();
        if (session) {
            // Drops only the engine's reference; the fixture's own pointer keeps the session alive
            // through the stop and the wait.
            access->nativeVideoSession().reset();
            session->stop();
            session->waitForTeardown();
        }
        access.reset();
        engine.reset();
        // Jobs still queued run here, while the log handler and the fixture's members they may
        // reach through it exist.
        platform::mainExecutor().runUntilIdle();
        // The handler captures this fixture, so it must be gone before `lines` and its lock are
        // destroyed.
        EngineLog::setHandler(nullptr);
    }

    // Blocks the test thread until the task ends, for at most 60 s. The main executor is pumped
    // during the wait, because jobs the task depends on would otherwise find no thread to run
    // them.
    template <class T>
    T onMain(platform::Task<T> task) {
        platform::BlockingWaitOptions options;
        options.executor = &platform::mainExecutor();
        options.timeLimit = 60s;
        options.whileWaiting = [] { platform::mainExecutor().runUntilIdle(); };
        return platform::blockingWait(std::move(task), options);
    }
    // Matches a whole line, not a fragment, so the expected text must include the bracketed prefix
    // and the closing parenthesis.
    bool logged(const std::string& line) {
        std::lock_guard guard(linesLock);
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    // A loopback remux session on `file`, placed as the engine's native route.
    void placeLoopbackSession(const std::filesystem::path& file) {
        HLSVideoEngine::Configuration configuration;
        configuration.url = file.string();
        session = HLSVideoEngine::make(configuration);
        session->start();
        // The engine and the fixture now share the session; the fixture's pointer is what lets the
        // destructor stop it after the engine has let go.
        access->nativeVideoSession() = session;
        access->setBackendForTap(PlaybackBackend::native);
    }

    std::shared_ptr<HalvexEngine> engine;
    std::unique_ptr<HalvexEngineTestAccess> access;
    // Null unless the test called placeLoopbackSession, and the destructor skips the session's
    // shutdown in that case.
    std::shared_ptr<HLSVideoEngine> session;
    std::mutex linesLock;
    std::vector<std::string> lines;
};

// With no route the install still returns a usable stream, one that has already ended. A reader
// therefore gets an empty result at once instead of waiting for audio.
TEST_F(FacadeAudioTapTest, AnIdleEngineGivesAFinishedStream) {
    auto stream = engine->installAudioTap();
    EXPECT_FALSE(engine->audioTapHasDeliverySource());
    EXPECT_TRUE(onMain(collectTap(stream, 1)).empty());
    EXPECT_TRUE(logged("[HalvexEngine] audio tap installed (backend=none live=false)"));
}

TEST_F(FacadeAudioTapTest, TheLoopbackRouteDeliversTheFilmsToneOnTheSourceTimeline) {
    placeLoopbackSession(varnu::testing::h264WithAudio("aac", 6));
    auto first = engine->installAudioTap();
    EXPECT_TRUE(engine->audioTapHasDeliverySource());
    EXPECT_TRUE(logged("[HalvexEngine] audio tap installed (backend=native live=true)"));

    const auto buffers = onMain(collectTap(first, 2.0));
    ASSERT_FALSE(buffers.empty());
    EXPECT_TRUE(buffers.front().discontinuity);
    EXPECT_NEAR(buffers.front().sourceTime, 0.0, 0.1);
    for (std::size_t i = 1; i < buffers.size(); ++i) {
        // A buffer of 1024 frames starting at 0 ends at about 0.02133 s. The next may start there
        // or later, so gaps pass and overlaps fail; the small tolerance absorbs floating-point
        // rounding.
        const double previousEnd = buffers[i - 1].sourceTime + buffers[i - 1].buffer->frameLength() / 48000.0;
        EXPECT_GE(buffers[i].sourceTime, previousEnd - 1e-6) << "buffer " << i << " goes back in time";
    }
    const auto samples = samplesOf(buffers);
    EXPECT_GE(samples.size(), 2u * 48000);
    // Over two seconds, 5 Hz is about ten crossings of slack. Lost or repeated samples, or a wrong
    // sample rate, would move the count further than that.
    EXPECT_NEAR(toneFrequency(samples), 440, 5);
    // A level check beside the frequency, because very faint noise can cross zero often as well.
    EXPECT_GT(peakOf(samples), 0.05f);

    // A second install finishes the first stream; the new one hears the same tone.
    auto second = engine->installAudioTap();
    // A thousand seconds is far beyond the six-second film, so this loop can leave only through
    // the end of the stream.
    onMain(collectTap(first, 1000));  // drains what was buffered, then sees the end
    // Reading once more shows that the end is lasting: an ended stream gives nothing again rather
    // than blocking.
    EXPECT_TRUE(onMain(collectTap(first, 1)).empty());
    const auto again = samplesOf(onMain(collectTap(second, 1.0)));
    // The window is half as long as the first, so one stray crossing weighs twice as much and the
    // tolerance is wider.
    EXPECT_NEAR(toneFrequency(again), 440, 8);

    engine->removeAudioTap();
    EXPECT_FALSE(engine->audioTapHasDeliverySource());
    onMain(collectTap(second, 1000));
    EXPECT_TRUE(onMain(collectTap(second, 1)).empty());
}

// A native backend alone does not make the tap live. The film here has a video track only, so the
// install logs why and hands out a stream that has already ended.
TEST_F(FacadeAudioTapTest, ASessionWithoutAudioGivesAFinishedStream) {
    placeLoopbackSession(
        MediaFixtures::make("tap-video-only.mp4", {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=2",
                                                   "-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", "25"}));
    auto stream = engine->installAudioTap();
    EXPECT_TRUE(logged("[AudioTap] source has no audio track"));
    EXPECT_TRUE(logged("[HalvexEngine] audio tap installed (backend=native live=false)"));
    EXPECT_FALSE(engine->audioTapHasDeliverySource());
    EXPECT_TRUE(onMain(collectTap(stream, 1)).empty());
}

TEST_F(FacadeAudioTapTest, TheRemoteTapFollowsTheMasterAndKeepsTheHeadersOnTheSourceOrigin) {
    RemoteToneOrigins origins;
    // Only the URL, the options and the backend are set, with no session placed, so the tap has to
    // fetch the presentation from the origins by itself.
    access->loadedURL() = *platform::URL::parse(origins.a.url("/master.m3u8"));
    LoadOptions options;
    options.nativeRemoteHLS = true;
    options.httpHeaders = {{"X-Emby-Token", "secret"}};
    access->setLoadedOptionsForTap(options);
    access->setBackendForTap(PlaybackBackend::native);

    auto stream = engine->installAudioTap();
    ASSERT_TRUE(engine->audioTapHasDeliverySource());
    const auto samples = samplesOf(onMain(collectTap(stream, 3.0)));
    EXPECT_GE(samples.size(), 3u * 48000);
    EXPECT_NEAR(toneFrequency(samples), 440, 5);
    // The tap is removed before the request lists are read.
    engine->removeAudioTap();

    const auto onA = origins.a.requests();
    const auto onB = origins.b.requests();
    // Without this the header loop over B would pass on an empty list and prove nothing.
    ASSERT_FALSE(onB.empty()) << "the segments come from the other origin";
    for (const auto& request : onA) EXPECT_EQ(request.header("X-Emby-Token"), "secret") << request.target;
    for (const auto& request : onB) EXPECT_FALSE(request.header("X-Emby-Token")) << request.target;
}

// Reads the written file back byte by byte. The header takes 44 bytes and a sample 4, so no
// samples give 44 and three give 44 + 12 = 56.
TEST(AudioTapProbe, WritesTheWAVLayoutAndRefusesAnUnwritablePath) {
    const auto directory = MediaFixtures::directory();
    struct Case {
        std::vector<float> samples;
        std::size_t fileSize;
    };
    // Both cases write to the same path, so the second also shows that an existing file is
    // replaced: appending would give 100 bytes, not 56.
    for (const auto& c : {Case{{}, 44}, Case{{0.5f, -0.25f, 1.0f}, 56}}) {
        const auto path = (directory / "tap-probe-layout.wav").string();
        ASSERT_TRUE(AudioTapProbe::writeWAV(c.samples, 48000, path));
        const std::string file = readText(path);
        ASSERT_EQ(file.size(), c.fileSize);
        // Builds a little-endian value from its highest byte down: 80 BB 00 00 becomes 0xBB80,
        // which is 48000. The unsigned cast stops bytes above 0x7F from spreading their sign bit.
        auto u32 = [&](std::size_t at) {
            std::uint32_t value = 0;
            for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(file[at + i]);
            return value;
        };
        EXPECT_EQ(file.substr(0, 4), "RIFF");
        // The RIFF size leaves out the first eight bytes of the file: 36 for the empty one, 48 for
        // three samples.
        EXPECT_EQ(u32(4), 36 + 4 * c.samples.size());
        EXPECT_EQ(file.substr(8, 8), "WAVEfmt ");
        EXPECT_EQ(u32(16), 16u);
        // Two 16-bit fields are read as one number, the first in the low half: 3 + 65536 = 65539.
        EXPECT_EQ(u32(20), 3u | (1u << 16));  // IEEE float, one channel
        EXPECT_EQ(u32(24), 48000u);
        // Bytes per second: 48000 frames of one 4-byte sample.
        EXPECT_EQ(u32(28), 192000u);
        // Again two 16-bit fields: 4 bytes per frame in the low half, 32 bits per sample in the
        // high half.
        EXPECT_EQ(u32(32), 4u | (32u << 16));
        EXPECT_EQ(file.substr(36, 4), "data");
        EXPECT_EQ(u32(40), 4 * c.samples.size());
        for (std::size_t i = 0; i < c.samples.size(); ++i) {
            float sample = 0;
            // Copied instead of read through a float pointer, because the text buffer promises no
            // float alignment. The comparison after it can be exact, since the samples are stored
            // unconverted.
            std::memcpy(&sample, file.data() + 44 + 4 * i, 4);
            EXPECT_EQ(sample, c.samples[i]);
        }
    }
    const auto unwritable = (directory / "no-such-directory" / "x.wav").string();
    // The parent directory does not exist, and the failure comes back as false rather than as an
    // exception.
    EXPECT_FALSE(AudioTapProbe::writeWAV({0.0f}, 48000, unwritable));
    // A sample rate of zero is refused even though this path could be written.
    EXPECT_FALSE(AudioTapProbe::writeWAV({0.0f}, 0, (directory / "tap-probe-rate.wav").string()));
}

TEST(AudioTapProbe, RecordsTheLoopbackAndRemoteSourcesIntoWAVsThatFFprobeReads) {
    const auto directory = MediaFixtures::directory();
    const auto local = (directory / "tap-probe-loopback.wav").string();
    const std::string report = AudioTapProbe::run(platform::URL::fileURL(varnu::testing::h264WithAudio("aac", 6)), 1.0,
                                                  local);
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(report.rfind("audiotap: buffers=", 0), 0u) << report;
    EXPECT_NE(report.find(" wrote=" + local), std::string::npos) << report;
    // A start of -1.0 is what the report shows when no buffer came, as the last case of this test
    // does.
    EXPECT_EQ(report.find("sourceTime=[-1.0"), std::string::npos) << "audio came: " << report;
    EXPECT_EQ(varnu::testing::firstAudioStream(local), "pcm_f32le,48000,1\n");

    RemoteToneOrigins origins;
    const auto remote = (directory / "tap-probe-remote.wav").string();
    const std::string remoteReport = AudioTapProbe::runRemote(*platform::URL::parse(origins.a.url("/master.m3u8")), 1.0,
                                                              remote);
    EXPECT_EQ(remoteReport.rfind("audiotap(remote): buffers=", 0), 0u) << remoteReport;
    EXPECT_EQ(remoteReport.find("sourceTime=[-1.0"), std::string::npos) << remoteReport;
    EXPECT_EQ(varnu::testing::firstAudioStream(remote), "pcm_f32le,48000,1\n");

    // Nothing waited for and nothing arrived: an empty file and the "none came" report.
    const auto none = (directory / "tap-probe-none.wav").string();
    // No route of origin A matches this path, so its fallback answers 404; with zero seconds to
    // wait the probe still writes its file and reports.
    const std::string empty = AudioTapProbe::runRemote(*platform::URL::parse(origins.a.url("/gone.m3u8")), 0, none);
    EXPECT_NE(empty.find("buffers=0 pcmSeconds=0.00 discontinuities=0 sourceTime=[-1.0 ... 0.0]"), std::string::npos)
        << empty;
    EXPECT_EQ(std::filesystem::file_size(none), 44u);
    // The probe turns a failed write into an exception, where writeWAV itself only returns false.
    EXPECT_THROW(AudioTapProbe::runRemote(*platform::URL::parse(origins.a.url("/gone.m3u8")), 0,
                                          (directory / "no-such-directory" / "x.wav").string()),
                 AudioTapProbe::ProbeError);
}

}  // namespace
}  // namespace facade_audio_tap_tests
}  // namespace halvex
