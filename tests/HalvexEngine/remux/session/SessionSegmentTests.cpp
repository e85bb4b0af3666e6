// Every segment a session lists stands on its own, as a player that seeks into it needs: it opens on
// a keyframe, the ffmpeg tool given the init segment and that segment alone decodes every picture in
// it, and its listed duration is the media it holds. Tried on ffmpeg-made sources that broke it: an
// MPEG-TS with B-frames whose timestamps start at 1.4 s and a file whose first packets come before
// its first keyframe. (Open GOPs, whose segments keep leading pictures that need the segment before,
// are SessionCutPointTests'.)
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <regex>
#include <sstream>

#include "HalvexEngine/decode/Demuxer.h"
#include "HalvexEngine/ingest/HLSVODIngestReader.h"
#include "HalvexEngine/remux/repair/DemuxerPacketSource.h"
#include "HalvexEngine/remux/session/HLSVideoEngine.h"
#include "tests/HalvexEngine/ingest/HLSTestOrigin.h"
#include "tests/HalvexEngine/log/LogCapture.h"
#include "tests/HalvexEngine/remux/produce/support/FMP4Probe.h"
#include "tests/support/core/Eventually.h"
#include "tests/support/core/Process.h"
#include "tests/support/core/TestEnvironment.h"
#include "tests/support/http/LoopbackHTTPServer.h"
#include "tests/support/media/MediaFixtures.h"

namespace halvex {
namespace {

using varnu::testing::MediaFixtures;

std::vector<std::string> h264Source(int seconds, const std::string& x264Parameters) {
    const auto duration = std::to_string(seconds);
    return {"-f",           "lavfi",
            "-i",           "testsrc2=size=320x240:rate=25:duration=" + duration,
            "-f",           "lavfi",
            "-i",           "sine=frequency=440:sample_rate=48000:duration=" + duration,
            "-map",         "0:v",
            "-map",         "1:a",
            "-c:v",         "libx264",
            "-preset",      "veryfast",
            "-pix_fmt",     "yuv420p",
            "-bf",          "3",
            "-x264-params", x264Parameters,
            "-c:a",         "aac",
            "-ac",          "2"};
}

// 20 s of H.264 with B-frames and a keyframe every 2 s, in MPEG-TS (its timestamps start at 1.4 s).
std::filesystem::path transportStreamWithBFrames() {
    auto arguments = h264Source(20, "b-pyramid=normal:keyint=50:min-keyint=50:scenecut=0:open-gop=0");
    arguments.insert(arguments.end(), {"-f", "mpegts"});
    return MediaFixtures::make("session-segments-bframes.ts", arguments);
}

// 24 s of H.264 with B-frames and a keyframe every 3 s, in MPEG-TS.
std::filesystem::path transportStreamWithThreeSecondGOPs() {
    auto arguments = h264Source(24, "b-pyramid=normal:keyint=75:min-keyint=75:scenecut=0:open-gop=0");
    arguments.insert(arguments.end(), {"-f", "mpegts"});
    return MediaFixtures::make("session-segments-gop3.ts", arguments);
}

// 24 s of H.264 with B-frames and keyframes at irregular times, in MPEG-TS.
std::filesystem::path transportStreamWithIrregularKeyframes() {
    auto arguments = h264Source(24, "b-pyramid=normal:keyint=300:scenecut=0:open-gop=0");
    arguments.insert(arguments.end(), {"-force_key_frames", "0,2.5,5.5,9,11,14.5,17,20", "-f", "mpegts"});
    return MediaFixtures::make("session-segments-irregular-keyframes.ts", arguments);
}

// 20 s of H.264 (a keyframe every 2 s) copied from 1.28 s on with the pictures before the next
// keyframe kept: the file's first 0.72 s of video cannot be decoded.
std::filesystem::path firstKeyframeLate() {
    const auto whole = MediaFixtures::make("session-segments-whole-20s.mkv",
                                           h264Source(20, "keyint=50:min-keyint=50:scenecut=0:open-gop=0"));
    return MediaFixtures::make("session-segments-first-keyframe-late.mkv",
                               {"-i", whole.string(), "-ss", "1.28", "-copyinkf", "-c", "copy"});
}

std::optional<std::string> get(const std::string& url) {
    const auto result = varnu::testing::runProcess({"curl", "-s", "-f", "--max-time", "60", url});
    if (result.exitCode != 0) return std::nullopt;
    return result.output;
}

struct Listed {
    std::string name;
    double seconds = 0;
};

std::vector<Listed> listedSegments(const std::string& playlist) {
    std::vector<Listed> listed;
    static const std::regex entry("#EXTINF:([0-9.]+),\\s*\\n(seg[0-9]+\\.mp4)");
    for (auto it = std::sregex_iterator(playlist.begin(), playlist.end(), entry); it != std::sregex_iterator(); ++it) {
        listed.push_back({(*it)[2], std::stod((*it)[1])});
    }
    return listed;
}

// What one segment holds, joined to the init segment and read by the ffmpeg tools on its own.
struct AloneSegment {
    std::size_t packets = 0;       // video packets
    std::int64_t decoded = 0;      // video frames decoded
    bool opensOnKeyframe = false;  // the first video packet is a keyframe
    double mediaSeconds = 0;       // first to last presentation time, plus one frame
    double firstSeconds = 0;       // the first presentation time
};

AloneSegment readAlone(const std::filesystem::path& file) {
    AloneSegment segment;
    const auto probed = varnu::testing::runProcess({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                                    "packet=pts_time,flags", "-of", "csv=p=0", file.string()});
    std::istringstream lines(probed.output);
    double first = INFINITY, last = -INFINITY;
    for (std::string line; std::getline(lines, line);) {
        if (line.empty()) continue;
        const auto comma = line.find(',');
        if (segment.packets++ == 0) segment.opensOnKeyframe = line.find('K', comma) != std::string::npos;
        const double pts = std::stod(line.substr(0, comma));
        first = std::min(first, pts);
        last = std::max(last, pts);
    }
    segment.mediaSeconds = segment.packets ? last - first + 0.04 : 0;
    segment.firstSeconds = segment.packets ? first : 0;
    segment.decoded = varnu::testing::decodedVideoFrames(file);
    return segment;
}

// Starts a session on `source`, checks every listed segment alone and the master playlist's claim.
// `durationsListed`: each segment lasts what the playlist lists (else only the whole does: a stride
// plan over irregular keyframes cuts at the first keyframe past each boundary).
void expectSegmentsStandAlone(const std::filesystem::path& source, const std::string& name,
                              bool durationsListed = true) {
    varnu::testing::ScratchDirectory scratch("session-segments-" + name);
    HLSVideoEngine::Configuration config;
    config.url = source.string();
    config.segmentRoot = scratch / "segments";
    auto session = HLSVideoEngine::make(config);
    session->start();
    const auto media = session->mediaPlaylistURL();
    ASSERT_TRUE(media);
    const std::string base = media->absoluteString().substr(0, media->absoluteString().rfind('/') + 1);
    const auto playlist = get(base + "media.m3u8");
    ASSERT_TRUE(playlist);
    const auto listed = listedSegments(*playlist);
    ASSERT_GE(listed.size(), 2u) << *playlist;
    const auto init = get(base + "init.mp4");
    ASSERT_TRUE(init);
    double listedTotal = 0, mediaTotal = 0;
    for (const auto& entry : listed) {
        SCOPED_TRACE(entry.name);
        const auto bytes = get(base + entry.name);
        ASSERT_TRUE(bytes && !bytes->empty());
        const auto joined = scratch / ("alone-" + entry.name);
        std::ofstream(joined, std::ios::binary) << *init << *bytes;
        const auto alone = readAlone(joined);
        EXPECT_TRUE(alone.opensOnKeyframe);
        EXPECT_EQ(alone.decoded, static_cast<std::int64_t>(alone.packets));
        if (durationsListed) {
            EXPECT_NEAR(alone.mediaSeconds, entry.seconds, 0.13);
        }
        listedTotal += entry.seconds;
        mediaTotal += alone.mediaSeconds;
    }
    EXPECT_NEAR(listedTotal, mediaTotal, 0.13);
    // Every segment decodes alone: the master may say so.
    const auto master = get(base + "master.m3u8");
    ASSERT_TRUE(master);
    EXPECT_NE(master->find("#EXT-X-INDEPENDENT-SEGMENTS\n"), std::string::npos);
    session->stop();
    session->waitForTeardown();
}

bool logged(testing::LogCapture& capture, const std::string& text) {
    for (const auto& line : capture.handled()) {
        if (line.find(text) != std::string::npos) return true;
    }
    return false;
}

TEST(SessionSegments, AnMPEGTransportStreamWithBFramesIsCutOnItsKeyframesAsListed) {
    testing::LogCapture capture;
    expectSegmentsStandAlone(transportStreamWithBFrames(), "ts");
    // The transport stream's index holds what its seeks read, not its keyframes: the plan is the
    // stride plan on the keyframe spacing, and its line counts the segments listed.
    EXPECT_TRUE(logged(capture,
                       "[HLSVideoEngine] segment plan: uniform stride fallback (the mpegts index lists seek "
                       "probes, not keyframes, anchorPts=133200, measured IRAP spacing 2.000s \u2192 "
                       "stride=4.000s, 4 segments)"));
}

TEST(SessionSegments, AStrideOfWholeGOPsCutsEverySegmentOnAKeyframe) {
    testing::LogCapture capture;
    expectSegmentsStandAlone(transportStreamWithThreeSecondGOPs(), "gop3");
    EXPECT_TRUE(logged(capture, "measured IRAP spacing 3.000s \u2192 stride=6.000s, 4 segments)"));
}

TEST(SessionSegments, AudioNeverMovesASegmentOnBeforeItsKeyframe) {
    expectSegmentsStandAlone(transportStreamWithIrregularKeyframes(), "irregular", false);
}

TEST(SessionSegments, PicturesBeforeTheFirstKeyframeAreNeitherServedNorListed) {
    expectSegmentsStandAlone(firstKeyframeLate(), "late-keyframe");
}

// 16 s of HEVC with keyframes at 0, 2.4, 5.6, 9, 11 and 14 s, cut by the HLS muxer at each of
// them: a finished playlist of MPEG-TS segments lasting 2.4, 3.2, 3.4, 2, 3 and 2 s.
std::filesystem::path irregularHEVCPlaylist() {
    const std::vector<std::string> source{"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=16",
                                          "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=16"};
    const std::vector<std::string> video{"-c:v",
                                         "libx265",
                                         "-preset",
                                         "ultrafast",
                                         "-forced-idr",
                                         "1",
                                         "-x265-params",
                                         "keyint=400:min-keyint=400:scenecut=0:log-level=error",
                                         "-force_key_frames",
                                         "0,2.4,5.6,9,11,14"};
    const std::vector<std::string> output{"-c:a", "aac", "-f", "hls", "-hls_time", "1", "-hls_playlist_type", "vod"};
    std::vector<std::string> arguments = source;
    arguments.insert(arguments.end(), video.begin(), video.end());
    arguments.insert(arguments.end(), output.begin(), output.end());
    return MediaFixtures::make("session-declared-irregular-v2.m3u8", arguments);
}

// The first video timestamp of a transport stream, in its ticks.
std::int64_t firstVideoPts(const std::filesystem::path& file) {
    const auto probed = varnu::testing::runProcess({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                                    "stream=start_pts", "-of", "csv=p=0", file.string()});
    return std::stoll(probed.output);
}

// A finished HLS playlist read segment by segment (the remote VOD ingest): the session cuts where
// the source's own segments start, not on a stride of its keyframe spacing. Each listed segment is
// one of the origin's (the last, shorter than 4 s, joined to the one before it), opens on its
// keyframe at the declared start and holds what the playlist lists; a restart at a segment asks
// the reader for the time half a second before its boundary, so the reader begins one segment
// earlier and the segment is cut again at the same keyframe.
TEST(SessionSegments, ARemoteHLSPlaylistIsCutWhereItsOwnSegmentsStart) {
    testing::LogCapture capture;
    const auto playlistFile = irregularHEVCPlaylist();
    varnu::testing::LoopbackHTTPServer origin;
    halvex::testing::serveDirectory(origin, playlistFile.parent_path());
    auto reader = HLSVODIngestReader::make(*platform::URL::parse(origin.url("/" + playlistFile.filename().string())));
    auto demuxer = std::make_shared<Demuxer>();
    demuxer->open(reader, std::string("mpegts"), DemuxerOpenProfile(), false);
    const std::vector<double> declared{0, 2.4, 5.6, 9, 11, 14};
    const auto starts = reader->resolvedSegmentStarts();
    ASSERT_EQ(starts.size(), declared.size());
    for (std::size_t i = 0; i < declared.size(); ++i) EXPECT_NEAR(starts[i], declared[i], 0.001) << i;

    varnu::testing::ScratchDirectory scratch("session-segments-declared");
    HLSVideoEngine::Configuration config;
    config.url = origin.url("/" + playlistFile.filename().string());
    config.sourceReopenableByURL = false;
    config.segmentRoot = scratch / "segments";
    config.preopenedDemuxer = std::make_shared<DemuxerPacketSource>(demuxer);
    auto session = HLSVideoEngine::make(config);
    session->start();
    std::string firstSegment;
    {
        std::istringstream lines(varnu::testing::readTextFile(playlistFile));
        for (std::string line; std::getline(lines, line) && firstSegment.empty();) {
            if (!line.empty() && line[0] != '#') firstSegment = line;
        }
    }
    EXPECT_TRUE(logged(capture, "[HLSVideoEngine] segment plan: source-declared boundaries, 5 segments [anchorPts=" +
                                    std::to_string(firstVideoPts(playlistFile.parent_path() / firstSegment)) +
                                    " shortestSegment=2.000s]"));
    EXPECT_FALSE(logged(capture, "uniform stride fallback"));

    const auto media = session->mediaPlaylistURL();
    ASSERT_TRUE(media);
    const std::string base = media->absoluteString().substr(0, media->absoluteString().rfind('/') + 1);
    const auto playlist = get(base + "media.m3u8");
    ASSERT_TRUE(playlist);
    const auto listed = listedSegments(*playlist);
    const std::vector<double> lengths{2.4, 3.2, 3.4, 2, 5};
    ASSERT_EQ(listed.size(), lengths.size()) << *playlist;
    const auto init = get(base + "init.mp4");
    ASSERT_TRUE(init);
    const auto readSegment = [&](const Listed& entry, const std::string& tag) {
        const auto bytes = get(base + entry.name);
        EXPECT_TRUE(bytes && !bytes->empty());
        const auto joined = scratch / (tag + "-" + entry.name);
        std::ofstream(joined, std::ios::binary) << *init << bytes.value_or("");
        return readAlone(joined);
    };
    std::optional<double> origin0;
    for (std::size_t i = 0; i < listed.size(); ++i) {
        SCOPED_TRACE(listed[i].name);
        EXPECT_NEAR(listed[i].seconds, lengths[i], 0.01);
        const auto alone = readSegment(listed[i], "alone");
        EXPECT_TRUE(alone.opensOnKeyframe);
        EXPECT_EQ(alone.decoded, static_cast<std::int64_t>(alone.packets));
        EXPECT_NEAR(alone.mediaSeconds, lengths[i], 0.05);
        if (!origin0) origin0 = alone.firstSeconds;
        EXPECT_NEAR(alone.firstSeconds - *origin0, declared[i], 0.05);
    }

    // A restart at segment 3 (9 s): the reader is sent to 8.5 s and begins at segment 2, and the
    // segment is cut again at the same keyframe.
    session->restartProducer(3, true);
    EXPECT_TRUE(logged(capture, "[HLSVODIngest] seek elapsed=8.500s segment=2 segmentStart=5.600s"));
    EXPECT_TRUE(logged(capture, "[HLSVideoEngine] producer restarted at idx=3"));
    // A run that starts at a segment puts its first picture at the segment's listed start. The cache
    // keeps what the first run made (its first picture later, by the source's reorder delay) until
    // the new run stores its own, so the read waits for that one.
    AloneSegment again;
    ASSERT_TRUE(varnu::testing::eventually(
        [&] {
            again = readSegment(listed[3], "again");
            return std::fabs(again.firstSeconds - 9.0) < 0.05;
        },
        std::chrono::seconds(30)))
        << "segment 3's first picture at " << again.firstSeconds;
    EXPECT_TRUE(again.opensOnKeyframe);
    EXPECT_NEAR(again.mediaSeconds, 2.0, 0.05);
    session->stop();
    session->waitForTeardown();
    reader->close();
}

}  // namespace
}  // namespace halvex
