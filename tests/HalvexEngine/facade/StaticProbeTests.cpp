// The type-level probe, prewarm and software-decode trial on ffmpeg-made files, readers the suite
// controls and a loopback origin.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <fstream>

#include "HalvexEngine/HalvexEngine.h"
#include "HalvexEngine/decode/DemuxerError.h"
#include "HalvexEngine/io/DataIOReader.h"
#include "HalvexEngine/model/ProbeError.h"
#include "Platform/Concurrency/BlockingWait.h"
#include "Platform/Concurrency/CancellationError.h"
#include "tests/support/http/LoopbackHTTPServer.h"
#include "tests/support/media/MediaFixtures.h"

namespace halvex {
namespace {

using varnu::testing::LoopbackContent;
using varnu::testing::LoopbackHTTPServer;
using varnu::testing::LoopbackRequest;
using varnu::testing::LoopbackResponse;
using varnu::testing::MediaFixtures;

// Reads the whole file unaltered. A file that cannot be opened gives an empty vector, not an
// error, so a missing fixture shows up later as a failed probe.
std::vector<std::uint8_t> fileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// An in-memory reader that counts the bytes it hands out.
class CountingReader final : public IOReader {
public:
    explicit CountingReader(std::vector<std::uint8_t> bytes) : inner_(std::move(bytes)) {}
    std::int32_t read(std::uint8_t* buffer, std::int32_t size) override {
        const std::int32_t n = inner_.read(buffer, size);
        // End of input and errors come back as zero or a negative number. They are passed on but
        // not added, so the total stays a count of bytes.
        if (n > 0) bytesRead += n;
        return n;
    }
    // Seeking leaves the count alone: bytes read again after a seek back are counted again, which
    // makes bytesRead the total handed out and not a position.
    std::int64_t seek(std::int64_t offset, std::int32_t whence) override { return inner_.seek(offset, whence); }
    // Does nothing, so one reader can serve several probes in turn, as in the first test.
    void close() override {}
    // Atomic, so a test can look at the count whichever thread does the reading.
    std::atomic<std::int64_t> bytesRead{0};

private:
    DataIOReader inner_;
};

// One server shared by the tests that need an origin. Server and content are built on the first
// call, from that call's path, and live until the program ends; both callers pass the same file.
LoopbackHTTPServer& fileServer(const std::filesystem::path& path) {
    static LoopbackHTTPServer server;
    static const auto content = LoopbackContent::file(path.string());
    server.route("/movie.mp4",
                 [](const LoopbackRequest& request) { return LoopbackResponse::rangedContent(request, content); });
    return server;
}

// One reader serves all four calls, so the zero at the end speaks for the three refused budgets
// and the cancelled probe together.
TEST(StaticProbe, InvalidLimitsAndEarlyCancellationReadNothing) {
    auto reader = std::make_shared<CountingReader>(fileBytes(MediaFixtures::mp4MoovAtStart()));
    // The other three limits stay the same, so the time budget alone decides. Infinity and NaN are
    // refused like a negative number.
    for (double budget : {-1.0, double(INFINITY), double(NAN)}) {
        try {
            HalvexEngine::probe(MediaSource::custom(reader), {}, ProbeLimits{1 << 20, 100, 1 << 20, budget});
            ADD_FAILURE() << "limits with time budget " << budget << " were accepted";
        } catch (const ProbeError& error) {
            EXPECT_EQ(error.code(), ProbeError::Code::invalidLimits);
        }
    }
    // Cancelled before the probe starts and passed without limits, so what must surface is the
    // cancellation error and not invalidLimits.
    auto cancellation = ProbeCancellation::make();
    cancellation->cancel();
    EXPECT_THROW(HalvexEngine::probe(MediaSource::custom(reader), {}, std::nullopt, cancellation),
                 platform::CancellationError);
    EXPECT_EQ(reader->bytesRead.load(), 0);
}

TEST(StaticProbe, ControlledProbesTakeFilesAndHTTPOnly) {
    // Giving limits makes the probe a controlled one. The scheme is then refused with the probe's
    // own error, unlike the call without limits below.
    try {
        HalvexEngine::probe(*platform::URL::parse("ftp://127.0.0.1/movie.mkv"), {},
                            ProbeLimits{1 << 20, 10, 1 << 20, 5});
        ADD_FAILURE() << "a controlled FTP probe was accepted";
    } catch (const ProbeError& error) {
        EXPECT_EQ(error.code(), ProbeError::Code::unsupportedURL);
    }
    // Uncontrolled, the URL goes to libavformat, whose whitelist refuses the scheme.
    EXPECT_THROW(HalvexEngine::probe(*platform::URL::parse("ftp://127.0.0.1/movie.mkv")), std::exception);
    // A file URL is accepted under limits, so the failure comes later, at opening, and arrives as
    // a DemuxerError and not as a ProbeError.
    try {
        HalvexEngine::probe(platform::URL::fileURL("/nonexistent/movie.mkv"), {}, ProbeLimits{1 << 20, 10, 1 << 20, 5});
        ADD_FAILURE() << "a missing file was probed";
    } catch (const DemuxerError& error) {
        EXPECT_EQ(error.kind(), DemuxerError::Kind::openFailed);
        EXPECT_EQ(error.code(), -1);
    }
}

// The result from the file is the yardstick: the same movie over HTTP, with and without limits,
// has to agree with it.
TEST(StaticProbe, ProbesFilesReadersAndHTTPAlike) {
    const auto path = MediaFixtures::mp4MoovAtEnd();
    const SourceProbe fromFile = HalvexEngine::probe(platform::URL::fileURL(path));
    EXPECT_EQ(fromFile.videoCodecName, "h264");
    EXPECT_NEAR(fromFile.durationSeconds, 4.0, 0.1);
    EXPECT_EQ(fromFile.videoFrameRate, 25.0);
    ASSERT_EQ(fromFile.audioTracks.size(), 1u);
    EXPECT_FALSE(fromFile.isLive);

    // A reader over an MPEG-TS stream has no duration, yet a custom source is never live.
    auto ts = std::make_shared<CountingReader>(fileBytes(MediaFixtures::h264TransportStream()));
    // The second argument to custom() names the container format of the bytes.
    const SourceProbe fromReader = HalvexEngine::probe(MediaSource::custom(ts, "mpegts"));
    // A custom source has no address of its own, so the probe reports this fixed URL in its place.
    EXPECT_EQ(fromReader.url.absoluteString(), "halvex-custom://source");
    EXPECT_FALSE(fromReader.isLive);
    EXPECT_EQ(fromReader.videoCodecName, "h264");

    auto& server = fileServer(path);
    const auto url = *platform::URL::parse(server.url("/movie.mp4"));
    // The first round runs without limits and the second with generous ones (64 << 20 is
    // 67,108,864 bytes), so both ways of reading HTTP are compared with the file.
    for (const auto& limits :
         {std::optional<ProbeLimits>{}, std::optional<ProbeLimits>{ProbeLimits{64 << 20, 10000, 8 << 20, 30}}}) {
        const SourceProbe overHTTP = HalvexEngine::probe(url, {}, limits);
        EXPECT_EQ(overHTTP.videoWidth, fromFile.videoWidth);
        // Tighter than the 0.1 s allowed against the nominal four seconds, because both probes
        // read the same movie.
        EXPECT_NEAR(overHTTP.durationSeconds, fromFile.durationSeconds, 0.01);
        EXPECT_EQ(overHTTP.url, url);
    }
}

// Running out of bytes also looks like a broken input to a demuxer. The caller has to see
// inputLimit, which tells a limit apart from a damaged file.
TEST(StaticProbe, ByteLimitSurfacesAsTheProbesOwnFailure) {
    auto reader = std::make_shared<CountingReader>(fileBytes(MediaFixtures::mp4MoovAtEnd()));
    try {
        // In this file the moov box, which describes the tracks, comes after the media data, so
        // 4096 bytes from a probe that starts at the front do not suffice.
        HalvexEngine::probe(MediaSource::custom(reader), {}, ProbeLimits{4096, 1000, 1 << 20, 30});
        ADD_FAILURE() << "a probe past its byte limit succeeded";
    } catch (const ProbeError& error) {
        EXPECT_EQ(error.code(), ProbeError::Code::inputLimit);
    }
    // The reader counts across seeks, so the bound holds for the sum of the reads and not just for
    // the furthest position.
    EXPECT_LE(reader->bytesRead.load(), 4096);
}

TEST(StaticProbe, DetectionsLeaveOtherSourcesAsTheyAre) {
    // AAC and AC-3 tracks are never scanned for Atmos; an HDR10 file without dynamic metadata keeps
    // its format.
    const SourceProbe multi = HalvexEngine::probe(platform::URL::fileURL(MediaFixtures::matroskaMultiTrack()), {},
                                                  ProbeDetail::atmos() | ProbeDetail::hdr10Plus());
    // An assertion, because tracks are indexed by number below.
    ASSERT_EQ(multi.audioTracks.size(), 3u);
    for (const TrackInfo& track : multi.audioTracks) EXPECT_FALSE(track.isAtmos) << track.codec;
    AtmosDetectionOptions ac3;
    // The track id comes from the first probe of the same file. Naming the track asks for the
    // detection on it directly, and AC-3 still has to come back as not Atmos.
    ac3.targetTrackID = multi.audioTracks[1].id;
    const SourceProbe ac3Probe =
        HalvexEngine::probeDetectingAtmos(platform::URL::fileURL(MediaFixtures::matroskaMultiTrack()), {}, ac3);
    EXPECT_FALSE(ac3Probe.audioTracks[1].isAtmos);

    // Asking for HDR10+ detection must not promote the file: both the format and the metadata flag
    // are checked, since either could change without the other.
    const SourceProbe pq = HalvexEngine::probe(platform::URL::fileURL(MediaFixtures::hevcPQ()), {},
                                               ProbeDetail::hdr10Plus());
    EXPECT_EQ(pq.videoFormat, VideoFormat::hdr10);
    EXPECT_FALSE(pq.carriesHDR10PlusMetadata);

    // Plain E-AC-3 (no joint object coding) is decoded and found not to be Atmos.
    const auto eac3 = MediaFixtures::make("probe-eac3.mkv", {"-f", "lavfi", "-i", "sine=frequency=440:duration=1",
                                                             "-ac", "6", "-c:a", "eac3"});
    const SourceProbe eac3Probe = HalvexEngine::probeDetectingAtmos(platform::URL::fileURL(eac3));
    ASSERT_EQ(eac3Probe.audioTracks.size(), 1u);
    EXPECT_FALSE(eac3Probe.audioTracks[0].isAtmos);
}

// Prewarmed sources are kept behind static functions and so outlast a single call. The test
// discards them at the start, to begin from a known state, and again at the end.
TEST(StaticProbe, PrewarmKeepsTheHeadUntilDiscarded) {
    auto& server = fileServer(MediaFixtures::mp4MoovAtEnd());
    const auto url = *platform::URL::parse(server.url("/movie.mp4"));
    HalvexEngine::discardPrewarmedSources();
    // A budget of zero is not an exception: the report comes back cold with the reason in
    // declined, and the URL does not count as prewarmed.
    const SourcePrewarmReport none = platform::blockingWait(HalvexEngine::prewarm(url, {}, 0));
    EXPECT_FALSE(none.isWarm());
    EXPECT_EQ(none.declined, "byte budget is zero");
    EXPECT_FALSE(HalvexEngine::isPrewarmed(url));

    const SourcePrewarmReport warm = platform::blockingWait(HalvexEngine::prewarm(url));
    // When the prewarm fails, the reason it was declined becomes the failure message.
    EXPECT_TRUE(warm.isWarm()) << warm.declined.value_or("");
    EXPECT_TRUE(HalvexEngine::isPrewarmed(url));
    HalvexEngine::discardPrewarmedSources();
    EXPECT_FALSE(HalvexEngine::isPrewarmed(url));
}

// Runs the trial three times on one clip: asking for more packets than it has, for none, and for a
// few.
TEST(SoftwareDecodeProbe, CountsPacketsFramesAndTheFirstPicture) {
    const auto clip = MediaFixtures::make("swprobe-300.mkv",
                                          {"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25:duration=12", "-c:v",
                                           "libx264", "-preset", "ultrafast", "-bf", "0", "-g", "25"});
    // 12 s at 25 frames per second make 300 packets, so a limit of 310 is not reached and the end
    // of the source stops the count. The clip has no B-frames, so pictures need no reordering.
    const SoftwareDecodeProbeResult many = HalvexEngine::swDecodeProbe(platform::URL::fileURL(clip), 310);
    EXPECT_TRUE(many.openSucceeded);
    EXPECT_EQ(many.codecName, "h264");
    EXPECT_EQ(many.width, 64);
    EXPECT_EQ(many.packetsRead, 300) << "the source ends first";
    EXPECT_EQ(many.packetsFedToDecoder, 300);
    // The frames still inside the threaded decoder when reading stops are not counted.
    EXPECT_GT(many.framesDecoded, 280);
    EXPECT_LE(many.framesDecoded, 300);
    // More than 280 frames are decoded but 240 times are kept: the list of times has its own cap,
    // while framesDecoded goes on counting.
    EXPECT_EQ(many.frameTimesSeconds.size(), 240u);
    EXPECT_EQ(many.firstFrameWidth, 64);
    EXPECT_EQ(many.firstFrameHeight, 48);
    ASSERT_TRUE(many.firstFramePixelFormat);
    // The hexadecimal number is the same four characters as ASCII codes: 34 32 30 76 is 4, 2, 0,
    // v.
    EXPECT_EQ(*many.firstFramePixelFormat, "420v (0x34323076)");
    EXPECT_EQ(many.firstError, std::nullopt);

    // With a limit of zero the source is still opened, so openSucceeded is true while the counts
    // stay at zero and no first picture is described.
    const SoftwareDecodeProbeResult none = HalvexEngine::swDecodeProbe(fileBytes(clip), "matroska", 0);
    EXPECT_TRUE(none.openSucceeded);
    EXPECT_EQ(none.packetsRead, 0);
    EXPECT_EQ(none.framesDecoded, 0);
    EXPECT_EQ(none.firstFramePixelFormat, std::nullopt);

    // No format name is given here, so the container has to be recognised from the bytes
    // themselves.
    const SoftwareDecodeProbeResult few = HalvexEngine::swDecodeProbe(fileBytes(clip), std::nullopt, 10);
    EXPECT_EQ(few.packetsRead, 10);
    EXPECT_LE(few.framesDecoded, 10);
}

TEST(SoftwareDecodeProbe, RefusesAudioOnlySourcesAndReportsDecoderFailures) {
    // The message is compared word for word, so rewording it in the engine breaks this test.
    try {
        HalvexEngine::swDecodeProbe(platform::URL::fileURL(MediaFixtures::audioOnly()), 10);
        ADD_FAILURE() << "an audio-only source was probed";
    } catch (const std::exception& error) {
        EXPECT_STREQ(error.what(), "No video stream in source");
    }
    EXPECT_THROW(HalvexEngine::swDecodeProbe(platform::URL::fileURL("/nonexistent/clip.mkv"), 10), std::exception);
}

}  // namespace
}  // namespace halvex
