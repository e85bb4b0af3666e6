// The partial composition repair driven packet by packet as the demuxer drives it, on ffmpeg-made
// H.264 whose decode times the suite sets to 0, 1000, 2000, ... with PTS == DTS: reordered sequences
// are rebuilt from their own decode times plus the lead, sequences without reordering are released
// untouched, real offsets release everything, a repeated picture gives the sequence up, and other
// streams keep their place behind held pictures.
#include <gtest/gtest.h>

#include <mutex>

#include "HalvexEngine/ffmpeg/PacketCensus.h"
#include "HalvexEngine/log/EngineLog.h"
#include "HalvexEngine/remux/repair/H264PartialCompositionRepairSession.h"
#include "Platform/FFmpeg/FFmpegHandles.h"
#include "tests/HalvexEngine/remux/repair/support/PacketFiles.h"
#include "tests/support/engine/EngineLogCapture.h"
#include "tests/support/media/MediaFixtures.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace halvex {
namespace {

using varnu::testing::FilePacket;
using varnu::testing::MediaFixtures;
using varnu::testing::PacketFile;

// I P B P B ... (POC 0, 4, 2, 8, 6, ...), one IDR every 12 pictures.
std::filesystem::path singleBFrames() {
    // Two seconds at 25 pictures per second give 50 pictures. Equal -g and -keyint_min values with
    // scene cuts switched off fix the IDRs at 0, 12, 24 and so on, and the tests below rely on
    // those positions.
    return MediaFixtures::make("h264-single-bframes.mp4",
                               {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25", "-t", "2", "-c:v", "libx264", "-preset",
                                "veryfast", "-bf", "1", "-g", "12", "-keyint_min", "12", "-sc_threshold", "0", "-pix_fmt", "yuv420p"});
}

// I P P P ... with one IDR every 80 pictures.
std::filesystem::path noBFrames() {
    // Four seconds give 100 pictures, so the second sequence starts at picture 80 and ends with
    // the input.
    return MediaFixtures::make("h264-no-bframes.mp4",
                               {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25", "-t", "4", "-c:v", "libx264", "-preset",
                                "veryfast", "-bf", "0", "-g", "80", "-keyint_min", "80", "-sc_threshold", "0", "-pix_fmt", "yuv420p"});
}

// The video pointer refers to a stream owned by the format context, so it is valid only as long as
// this object lives.
struct Opened {
    platform::ffmpeg::InputFormatContext format;
    AVStream* video = nullptr;
};

Opened open(const std::filesystem::path& path) {
    Opened opened;
    EXPECT_GE(platform::ffmpeg::openInput(opened.format, path.c_str(), nullptr, nullptr), 0);
    EXPECT_GE(avformat_find_stream_info(opened.format.get(), nullptr), 0);
    // The fixtures have a single input without sound, so stream 0 is the video.
    opened.video = opened.format->streams[0];
    return opened;
}

// The stream's video packets with decode times 0, 1000, 2000, ... and PTS == DTS.
std::vector<FilePacket> flattened(const std::filesystem::path& path) {
    auto packets = varnu::testing::readPacketFile(path).packetsOf(0);
    // Round numbers make the position readable: picture i decodes at i * 1000. PTS equal to DTS is
    // what a file without composition offsets delivers.
    for (std::size_t i = 0; i < packets.size(); ++i) packets[i].pts = packets[i].dts = static_cast<std::int64_t>(i) * 1000;
    return packets;
}

// Copies the bytes and carries over only the stream, both timestamps and the keyframe flag. The
// packet owns its buffer, so the same input can be driven through several sessions.
PacketHandle toPacket(const FilePacket& p) {
    PacketHandle packet = makePacket();
    EXPECT_EQ(av_new_packet(packet.get(), static_cast<int>(p.data.size())), 0);
    std::copy(p.data.begin(), p.data.end(), packet->data);
    packet->stream_index = p.streamIndex;
    packet->pts = p.pts;
    packet->dts = p.dts;
    if (p.keyframe) packet->flags |= AV_PKT_FLAG_KEY;
    return packet;
}

// What the tests compare of a released packet: its stream and its timestamps.
struct Out {
    int stream;
    std::int64_t pts, dts;
    bool operator==(const Out&) const = default;
};

// The demuxer's loop: ready packets first, then offers; the end of input drains.
std::vector<Out> drive(H264PartialCompositionRepairSession& session, const std::vector<FilePacket>& input) {
    std::vector<Out> out;
    // The packet is dropped after its values are noted, so all packets that came out are freed
    // before the test ends.
    const auto take = [&](PacketHandle packet) { out.push_back({packet->stream_index, packet->pts, packet->dts}); };
    for (const auto& p : input) {
        while (PacketHandle ready = session.nextReadyPacket()) take(std::move(ready));
        PacketHandle packet = toPacket(p);
        // A true result means that the session took the packet and will hand it out later through
        // nextReadyPacket. A false one leaves it with the caller, who passes it on at once; this
        // keeps its place because the ready packets were taken just before.
        if (!session.offer(packet)) take(std::move(packet));
    }
    // Pictures of the last sequence may still wait for a successor; without this call they would
    // stay in the session.
    session.finishInput();
    while (PacketHandle ready = session.nextReadyPacket()) take(std::move(ready));
    return out;
}

// Compares the number of live packets before and after each test. Sessions and handles are locals
// of the test body and are gone by the time TearDown runs, so a difference means a packet was
// leaked, also one that a session still held.
class H264PartialRepair : public ::testing::Test {
protected:
    void SetUp() override { census_ = PacketCensus::counts().live(); }
    void TearDown() override { EXPECT_EQ(PacketCensus::counts().live(), census_); }

private:
    std::int64_t census_ = 0;
};

// The framing the repair and the producer's caption path read from an MP4's avcC: its own prefix
// size; the same record cut short of its SPS count is no record, so the packets are read as Annex-B.
TEST(VideoNALFramingOfAnMP4, FollowsTheAvcCAndRefusesACutRecord) {
    const auto opened = open(singleBFrames());
    const AVCodecParameters& parameters = *opened.video->codecpar;
    // Guarantees that both cuts below really shorten the record.
    ASSERT_GE(parameters.extradata_size, 7);
    const std::span<const std::uint8_t> record(parameters.extradata,
                                               static_cast<std::size_t>(parameters.extradata_size));
    EXPECT_EQ(VideoNALFraming::fromExtradata(false, record), VideoNALFraming::lengthPrefixed(4));
    // Byte 5 holds the SPS count. Five bytes end just before it, six end with it and have no
    // parameter set behind it; both give Annex-B.
    for (std::size_t cut : {5u, 6u}) {
        EXPECT_EQ(VideoNALFraming::fromExtradata(false, record.first(cut)), VideoNALFraming::annexB())
            << cut << " bytes";
    }
}

TEST_F(H264PartialRepair, RebuildsReorderedSequencesFromTheirDecodeTimes) {
    const auto opened = open(singleBFrames());
    auto session = H264PartialCompositionRepairSession::make(*opened.video, 0, 1000);
    ASSERT_TRUE(session);
    // Capturing has to begin before the packets are driven, since the confirmation is logged while
    // they pass.
    varnu::testing::EngineLogCapture log;
    const auto input = flattened(singleBFrames());
    const auto out = drive(*session, input);
    ASSERT_EQ(out.size(), input.size());
    // The picture order counts 0, 4, 2, 8, 6 give the display ranks 0, 2, 1, 4, 3. Rank times 1000
    // plus the lead of 1000 gives 1000, 3000, 2000, 5000, 4000. Without the lead the third picture
    // would be shown at 1000 although it decodes at 2000.
    const std::vector<Out> firstFive = {{0, 1000, 0}, {0, 3000, 1000}, {0, 2000, 2000}, {0, 5000, 3000}, {0, 4000, 4000}};
    EXPECT_EQ(std::vector<Out>(out.begin(), out.begin() + 5), firstFive);
    EXPECT_EQ(out[12], (Out{0, 13000, 12000})) << "the next sequence starts from its own IDR";
    for (std::size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i].dts, input[i].dts) << "decode times never change";
    EXPECT_EQ(session->reason(), H264PartialCompositionRepairSession::reasonConfirmed);
    // The count includes the pictures of the short last sequence, which ends with the input and
    // not with another IDR.
    EXPECT_EQ(session->repairedCount(), static_cast<int>(input.size()));
    // The confirmation appears once for the whole stream, not once for each repaired sequence.
    EXPECT_EQ(log.count("[Demuxer] partial H264 composition offsets confirmed: reorder_depth=1 presentation_lead=1000 "
                        "decode_offset=0 time_base=1/12800"),
              1);
}

TEST_F(H264PartialRepair, OtherStreamsComeOutAfterTheHeldPicturesInArrivalOrder) {
    const auto opened = open(singleBFrames());
    auto session = H264PartialCompositionRepairSession::make(*opened.video, 0, 1000);
    auto input = flattened(singleBFrames());
    // Five pictures, I P B P B, are enough for two reordered pairs. The cut comes before the audio
    // is inserted, so the positions below refer to pictures only.
    input.resize(5);
    FilePacket audio;
    audio.streamIndex = 1;
    audio.data = {1, 2, 3};
    audio.pts = audio.dts = 1500;
    input.insert(input.begin() + 2, audio);  // while the P picture waits for its slot
    audio.pts = audio.dts = 1600;
    input.insert(input.begin() + 3, audio);
    const auto out = drive(*session, input);
    // Both audio packets arrive between the P and its B picture. They come out behind the P that
    // was held when they arrived and before the B that came later, with their own timestamps.
    const std::vector<Out> expected = {{0, 1000, 0}, {0, 3000, 1000}, {1, 1500, 1500}, {1, 1600, 1600},
                                       {0, 2000, 2000}, {0, 5000, 3000}, {0, 4000, 4000}};
    EXPECT_EQ(out, expected);
}

TEST_F(H264PartialRepair, SequencesWithoutReorderingAreReleasedUntouched) {
    const auto opened = open(noBFrames());
    EXPECT_FALSE(H264PartialCompositionRepairSession::make(*opened.video, 0, 1000)) << "no reorder delay, no session";
    // The encoder wrote no reorder delay, so it is set by hand to get past the check in make and
    // reach the analysis of the pictures.
    opened.video->codecpar->video_delay = 1;  // a stream that declares reordering its pictures never use
    auto session = H264PartialCompositionRepairSession::make(*opened.video, 0, 1000);
    ASSERT_TRUE(session);
    const auto input = flattened(noBFrames());
    const auto out = drive(*session, input);
    ASSERT_EQ(out.size(), input.size());
    for (std::size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i].pts, input[i].pts);
    EXPECT_EQ(session->repairedCount(), 0);
    // Nothing showed that offsets were missing, so the flat timestamps are taken as they are. The
    // reason differs from the one given when a sequence fails after an earlier repair.
    EXPECT_EQ(session->reason(), H264PartialCompositionRepairSession::reasonUnproven);
    EXPECT_LE(session->deepestWait(), 0u);
}

TEST_F(H264PartialRepair, RealOffsetsReleaseEverythingQueuedUnchanged) {
    const auto opened = open(singleBFrames());
    auto session = H264PartialCompositionRepairSession::make(*opened.video, 0, 1000);
    auto input = flattened(singleBFrames());
    // One whole sequence of 12 pictures and the first four of the next.
    input.resize(16);
    input[14].pts = input[14].dts + 500;  // the next sequence carries offsets again
    const auto out = drive(*session, input);
    // The second IDR had already been released with its repaired time when picture 14 arrived, and
    // it is not taken back.
    EXPECT_EQ(out[12], (Out{0, 13000, 12000}));
    // Picture 13 is a P of display rank 2 in its sequence. A repair would have given it 12000 +
    // 2000 + 1000 = 15000, so 13000 shows that it kept its own time.
    EXPECT_EQ(out[13].pts, 13000) << "queued before the offset arrived: released unchanged";
    EXPECT_EQ(out[14].pts, 14500);
    // Real offsets withdraw the confirmation although the first sequence was repaired.
    EXPECT_FALSE(session->confirmed());
    EXPECT_EQ(session->reason(), H264PartialCompositionRepairSession::reasonOffsetsPresent);
}

TEST_F(H264PartialRepair, ARepeatedPictureGivesItsSequenceUpAfterAnEarlierRepair) {
    const auto opened = open(singleBFrames());
    auto session = H264PartialCompositionRepairSession::make(*opened.video, 0, 1000);
    auto input = flattened(singleBFrames());
    // Exactly two sequences, so the repeated picture falls into the second and the first can be
    // checked on its own.
    input.resize(24);
    FilePacket repeated = input[14];  // a B picture of the second sequence, decoded twice
    input.insert(input.begin() + 15, repeated);
    // Moves the copy and the pictures behind it back by one step, so the decode times stay
    // strictly rising and the repeated picture order count is the only irregularity.
    for (std::size_t i = 15; i < input.size(); ++i) input[i].pts = input[i].dts = static_cast<std::int64_t>(i) * 1000;
    const auto out = drive(*session, input);
    ASSERT_EQ(out.size(), input.size());
    // Two pictures with the same order count cannot both have a display rank of their own, so the
    // sequence is given up as a whole, while all 25 packets still come out.
    EXPECT_EQ(session->reason(), H264PartialCompositionRepairSession::reasonUnprovenAfterRepair);
    EXPECT_EQ(session->abandonedSequences(), 1);
    EXPECT_EQ(out[1].pts, 3000) << "the first sequence stays repaired";
}

TEST_F(H264PartialRepair, AfterResetNothingHeldComesOutAndRepairStartsAfresh) {
    const auto opened = open(singleBFrames());
    auto session = H264PartialCompositionRepairSession::make(*opened.video, 0, 1000);
    const auto input = flattened(singleBFrames());
    PacketHandle first = toPacket(input[0]);
    PacketHandle second = toPacket(input[1]);
    // The session takes both pictures and nothing is fetched before the reset, so two packets are
    // held when it is called. The packet count in TearDown shows that the reset frees them.
    EXPECT_TRUE(session->offer(first));
    EXPECT_TRUE(session->offer(second));
    session->reset();
    EXPECT_EQ(session->nextReadyPacket(), nullptr);
    EXPECT_FALSE(session->confirmed());
    // Continues with the second sequence, from its IDR at index 12. The P picture after it gets
    // 12000 + 2000 + 1000 = 15000, so nothing of the first sequence enters the calculation.
    const auto out = drive(*session, std::vector<FilePacket>(input.begin() + 12, input.begin() + 17));
    EXPECT_EQ(out[1].pts, 15000);
    EXPECT_FALSE(H264PartialCompositionRepairSession::make(*opened.video, 0, 0)) << "a lead below 1 gives no session";
}

}  // namespace
}  // namespace halvex
