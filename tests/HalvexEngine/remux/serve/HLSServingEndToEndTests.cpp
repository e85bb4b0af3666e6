// Real HLS clients against the real loopback server: the ffmpeg tool plays the master playlist of
// ffmpeg-made fragmented-MP4 segments served from a segment cache, and curl fetches playlists and
// segments in parallel, with wrong tokens, HEAD, other methods and transfers it abandons mid-body.
#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "HalvexEngine/remux/serve/HLSLocalServer.h"
#include "Platform/FFmpeg/FFmpegHandles.h"
#include "tests/support/core/Eventually.h"
#include "tests/support/core/Process.h"
#include "tests/support/core/TestEnvironment.h"
#include "tests/support/remux/FakeSegmentProvider.h"
#include "tests/support/remux/RemuxFixtures.h"

namespace halvex {
namespace {

using varnu::testing::eventually;
using varnu::testing::FakeSegmentProvider;
using varnu::testing::FMP4HLSFixture;
using varnu::testing::runProcess;

// The CODECS attribute of the fixture, from the stream's own parameters: the avcC record's profile,
// compatibility and level bytes, and AAC-LC.
std::string codecsOf(const FMP4HLSFixture& fixture) {
    // Restricts libavformat to local files while it opens the fixture.
    platform::ffmpeg::Dictionary options;
    options.set("protocol_whitelist", "file");
    platform::ffmpeg::InputFormatContext context;
    if (platform::ffmpeg::openInput(context, fixture.initSegment.c_str(), nullptr, &options) < 0) {
        throw std::runtime_error("cannot open the fixture's init segment");
    }
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        const auto* parameters = context->streams[i]->codecpar;
        // Skips the audio stream and any H.264 stream whose extradata is too short: bytes 1 to 3
        // are read below, so at least four are needed.
        if (parameters->codec_id != AV_CODEC_ID_H264 || parameters->extradata_size < 4) continue;
        char text[32];
        // Profile 0x64, compatibility 0x00 and level 0x28 would give avc1.640028,mp4a.40.2. The
        // result is always 21 characters, which fits the buffer with its terminator.
        std::snprintf(text, sizeof text, "avc1.%02x%02x%02x,mp4a.40.2", parameters->extradata[1],
                      parameters->extradata[2], parameters->extradata[3]);
        return text;
    }
    throw std::runtime_error("the fixture has no H.264 stream");
}

// A test calls serve first; until then provider and server are null and url would dereference a
// null pointer. Scratch is declared before the cache because the cache lives in its directory, and
// members are destroyed in reverse order, so the directory outlives the cache object.
class HLSServingEndToEndTest : public ::testing::Test {
protected:
    varnu::testing::ScratchDirectory scratch{"hls-e2e"};
    std::shared_ptr<SegmentCache> cache = std::make_shared<SegmentCache>(100, 100, 0, scratch.path() / "halvex-segments");
    std::shared_ptr<FakeSegmentProvider> provider;
    std::unique_ptr<HLSLocalServer> server;
    FMP4HLSFixture fixture;

    void serve(const FMP4HLSFixture& source) {
        fixture = source;
        provider = FakeSegmentProvider::servingFixture(fixture, cache);
        // The codecs have to be set before a client connects, since a master playlist without them
        // is only the header line and offers nothing to play.
        provider->configure([&](auto& c) {
            c.codecs = codecsOf(fixture);
            c.resolution = VideoResolution{320, 240};
            c.frameRate = 25;
            c.videoRange = HLSVideoRange::sdr;
        });
        server = std::make_unique<HLSLocalServer>(provider);
        server->start();
    }

    void TearDown() override {
        // The server goes first, because requests still running may need segments from the cache
        // that is closed next. If serve never ran, the reset does nothing.
        server.reset();
        cache->close();
    }

    // The route must bring its own leading slash, as in "/seg0.mp4", because the token is followed
    // directly by it.
    std::string url(const std::string& route) const {
        return "http://127.0.0.1:" + std::to_string(server->port()) + "/" + server->pathToken() + route;
    }

    // "<status> <bytes>" per URL, from one curl run (one kept connection) with `options` first.
    std::vector<std::string> curl(const std::vector<std::string>& urls, const std::vector<std::string>& options = {}) {
        // The doubled backslash hands curl the two characters \n, which it expands to a line end
        // after each transfer.
        std::vector<std::string> command{"curl", "-sS", "--max-time", "60", "-w", "%{http_code} %{size_download}\\n"};
        command.insert(command.end(), options.begin(), options.end());
        // Each URL needs its own -o, otherwise its body would go to standard output and mix with
        // the status lines. The exit code is not looked at, so a failed transfer has to show in
        // the returned lines.
        for (const auto& url : urls) command.insert(command.end(), {"-o", "/dev/null", url});
        const auto result = runProcess(command);
        std::vector<std::string> lines;
        std::istringstream in(result.output);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
};

TEST_F(HLSServingEndToEndTest, TheFFmpegToolPlaysTheLoopbackMasterPlaylist) {
    serve(varnu::testing::smallFMP4HLS());
    const auto master = server->playlistURL();
    ASSERT_TRUE(master);
    EXPECT_EQ(master->lastPathComponent(), "master.m3u8");
    const auto output = scratch.path() / "played.mp4";
    // Stream copy repackages the packets without decoding them, so the check covers delivery and
    // container structure. The whitelist stands before -i and therefore applies to the input.
    const auto copied = runProcess({"ffmpeg", "-nostdin", "-v", "error", "-protocol_whitelist", "http,tcp", "-i",
                                    master->absoluteString(), "-map", "0", "-c", "copy", "-y", output.string()});
    ASSERT_EQ(copied.exitCode, 0);

    const auto probe = runProcess({"ffprobe", "-v", "error", "-show_entries", "format=duration:stream=codec_type",
                                   "-of", "default=noprint_wrappers=1", output.string()});
    ASSERT_EQ(probe.exitCode, 0);
    EXPECT_NE(probe.output.find("codec_type=video"), std::string::npos) << probe.output;
    EXPECT_NE(probe.output.find("codec_type=audio"), std::string::npos) << probe.output;
    const auto at = probe.output.find("duration=");
    ASSERT_NE(at, std::string::npos);
    // The 9 is the length of "duration="; stod stops at the line end that follows the number. The
    // tolerance allows for small timing differences from repackaging.
    EXPECT_NEAR(std::stod(probe.output.substr(at + 9)), fixture.totalSeconds, 0.25);

    ASSERT_TRUE(eventually([&] { return provider->servedNotes().size() >= fixture.segments.size(); }));
    // A set, because a player may ask for the same segment more than once. What counts is that
    // each index was delivered completely at least once.
    std::set<std::int64_t> delivered;
    for (const auto& [index, ok] : provider->servedNotes()) {
        if (ok) delivered.insert(index);
    }
    EXPECT_EQ(delivered.size(), fixture.segments.size());
    EXPECT_TRUE(server->servedMediaBytes());
}

TEST_F(HLSServingEndToEndTest, CurlClientsInParallelGetEverySegmentWhole) {
    serve(varnu::testing::smallFMP4HLS());
    std::vector<std::string> urls{url("/master.m3u8"), url("/media.m3u8"), url("/init.mp4")};
    // The expected sizes come from the server's own playlist text and from the files on disk, so a
    // short or padded body shows up as a different byte count.
    std::vector<std::string> expected{"200 " + std::to_string(server->masterPlaylist(false).size()),
                                      "200 " + std::to_string(server->mediaPlaylist().size()),
                                      "200 " + std::to_string(std::filesystem::file_size(fixture.initSegment))};
    for (std::size_t i = 0; i < fixture.segments.size(); ++i) {
        urls.push_back(url("/seg" + std::to_string(i) + ".mp4"));
        expected.push_back("200 " + std::to_string(std::filesystem::file_size(fixture.segments[i])));
    }
    // Sized before the threads start, so each thread writes only its own element and no lock is
    // needed. The index is captured by value because the loop variable changes while the threads
    // run.
    std::vector<std::vector<std::string>> results(16);
    std::vector<std::thread> clients;
    for (std::size_t c = 0; c < results.size(); ++c) {
        clients.emplace_back([&, c] { results[c] = curl(urls); });  // one curl, one kept connection
    }
    // All threads must have ended before the results are read.
    for (auto& t : clients) t.join();
    for (const auto& result : results) EXPECT_EQ(result, expected);
    // The server notes a segment served once its send has finished, which may be after the client
    // read the last byte and went.
    EXPECT_TRUE(eventually([&] { return provider->servedNotes().size() >= 16 * fixture.segments.size(); }));
    // The wait above accepts more notes than needed; this exact count then fails if a segment was
    // noted twice.
    EXPECT_EQ(provider->servedNotes().size(), 16 * fixture.segments.size());
}

TEST_F(HLSServingEndToEndTest, CurlSeesTokensMethodsAndHeadAsTheServerAnswersThem) {
    serve(varnu::testing::smallFMP4HLS());
    // The wrong token has the same length and alphabet as a real one, so the 404 depends on its
    // value and not its form.
    const auto wrong = "http://127.0.0.1:" + std::to_string(server->port()) + "/" + std::string(32, '0') + "/master.m3u8";
    EXPECT_EQ(curl({wrong}), (std::vector<std::string>{"404 0"}));
    EXPECT_EQ(curl({url("/seg0.mp4")}, {"-X", "POST"}), (std::vector<std::string>{"405 0"}));
    EXPECT_EQ(curl({url("/media.m3u8")}, {"-X", "DELETE"}), (std::vector<std::string>{"405 0"}));
    // HEAD is accepted where POST and DELETE get 405, and no body bytes arrive.
    EXPECT_EQ(curl({url("/seg0.mp4")}, {"-I"}), (std::vector<std::string>{"200 0"}));

    // The head must still state the segment's full size, although no body follows it.
    const auto head = runProcess({"curl", "-sS", "-I", url("/seg1.mp4")});
    EXPECT_NE(head.output.find("Content-Length: " + std::to_string(std::filesystem::file_size(fixture.segments[1]))),
              std::string::npos)
        << head.output;
    const auto playlist = runProcess({"curl", "-sS", url("/media.m3u8")});
    EXPECT_EQ(playlist.output, server->mediaPlaylist());
    EXPECT_TRUE(playlist.output.starts_with("#EXTM3U\n#EXT-X-VERSION:7\n#EXT-X-TARGETDURATION:1\n"));
}

TEST_F(HLSServingEndToEndTest, TransfersAbandonedMidBodyAreNotedAndPlaybackGoesOn) {
    serve(varnu::testing::fmp4HLS("1080p-8s", 16, 1920, 1080, 8));  // segments larger than the socket buffers
    // The largest segment leaves the most data unsent when curl gives up. On equal sizes the first
    // one is kept.
    std::size_t largest = 0;
    std::int64_t largestIndex = 0;
    for (std::size_t i = 0; i < fixture.segments.size(); ++i) {
        const auto size = std::filesystem::file_size(fixture.segments[i]);
        if (size > largest) {
            largest = size;
            largestIndex = static_cast<std::int64_t>(i);
        }
    }
    // curl gives up after a fraction of a second at a crawl: it closes the connection mid-body.
    const auto abandoned = runProcess({"curl", "-sS", "--limit-rate", "20k", "--max-time", "0.5", "-o", "/dev/null",
                                       url("/seg" + std::to_string(largestIndex) + ".mp4")});
    // At 20k per second for half a second curl takes only about 10 kB, so its time limit ends the
    // transfer and the exit code is not zero.
    EXPECT_NE(abandoned.exitCode, 0);
    // The note is written only when the server's send ends, which can be well after the client has
    // gone, hence the long limit.
    ASSERT_TRUE(eventually([&] { return !provider->servedNotes().empty(); }, std::chrono::seconds(70)));
    // False marks a send that did not complete. This was the only request so far, so its note is
    // the first.
    EXPECT_EQ(provider->servedNotes().front(), (std::pair<std::int64_t, bool>{largestIndex, false}));

    // The whole programme must still play after the broken transfer. The null output reads every
    // packet without writing a file.
    const auto copied = runProcess({"ffmpeg", "-nostdin", "-v", "error", "-protocol_whitelist", "http,tcp", "-i",
                                    server->playlistURL()->absoluteString(), "-map", "0", "-c", "copy", "-f", "null", "-"});
    EXPECT_EQ(copied.exitCode, 0);
}

}  // namespace
}  // namespace halvex
