// The three H.264 timestamp repairs on ffmpeg-made streams with B-frames whose timestamps the test
// breaks the way damaged files carry them: an MP4 without composition offsets, a Matroska file with
// its slots in coding order, an MP4 that lost its offsets for one coded video sequence. The source
// reads them through the demuxer hooks' repair session; the repaired timestamps must be the
// originals, and the repaired stream must decode with the ffmpeg tool without errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "HalvexEngine/decode/H264TimestampRepairSession.h"
#include "HalvexEngine/ffmpeg/PacketCensus.h"
#include "HalvexEngine/log/EngineLog.h"
#include "HalvexEngine/remux/repair/DemuxerPacketSource.h"
#include "HalvexEngine/remux/repair/StandardDemuxerRepairHooks.h"
#include "Platform/FFmpeg/FFmpegHandles.h"
#include "tests/HalvexEngine/remux/repair/support/PacketFiles.h"
#include "tests/HalvexEngine/remux/repair/support/VideoFixtures.h"
#include "tests/support/core/TestEnvironment.h"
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
using varnu::testing::ScratchDirectory;

std::filesystem::path bframesMP4() { return varnu::testing::h264BFramesMP4(); }
std::filesystem::path bframesMKV() { return varnu::testing::h264BFramesMatroska(); }

// All packets of a file after repair, sound included, with the session's closing verdict as text.
struct Repaired {
    std::vector<FilePacket> packets;
    std::string verdict;
};

// Reads the file to its end through the same source the engine uses. The verdict is taken after
// the last packet, so it describes the whole pass. A source without a repair session gives "no
// session", which no test here expects.
Repaired readThroughSource(const std::filesystem::path& path) {
    auto source = DemuxerPacketSource::open({path.string(), {}, DemuxerOpenProfile{}});
    Repaired repaired;
    while (PacketHandle packet = source->nextRepairedPacket()) repaired.packets.push_back(varnu::testing::filePacketOf(*packet));
    repaired.verdict = source->repairSession() ? source->repairSession()->verdictDescription() : "no session";
    return repaired;
}

std::vector<std::int64_t> ptsOf(const std::vector<FilePacket>& packets) {
    std::vector<std::int64_t> out;
    for (const auto& p : packets) out.push_back(p.pts);
    return out;
}

std::vector<std::int64_t> dtsOf(const std::vector<FilePacket>& packets) {
    std::vector<std::int64_t> out;
    for (const auto& p : packets) out.push_back(p.dts);
    return out;
}

// Coded video sequences of the video stream: packet indexes (into file.packets) from IDR to IDR.
std::vector<std::vector<std::size_t>> sequences(const PacketFile& file) {
    std::vector<std::vector<std::size_t>> out;
    const int video = file.videoStream();
    for (std::size_t i = 0; i < file.packets.size(); ++i) {
        // Packets of other streams are left out, but the indexes still count them, so a caller can
        // change file.packets in place. Removing a packet makes the later indexes wrong.
        if (file.packets[i].streamIndex != video) continue;
        // The check for an empty list opens a sequence for pictures ahead of the first keyframe,
        // so back() below has an element to refer to.
        if (file.packets[i].keyframe || out.empty()) out.emplace_back();
        out.back().push_back(i);
    }
    return out;
}

// Keeps the set of timestamps of each sequence and hands them out in coding order. Four pictures
// coded with 0, 120, 40, 80 get 0, 40, 80, 120. The file is taken by value, so the caller's
// original stays available for comparison.
PacketFile withCodingOrderSlots(PacketFile file) {
    for (const auto& sequence : sequences(file)) {
        std::vector<std::int64_t> slots;
        for (auto i : sequence) slots.push_back(file.packets[i].pts);
        std::sort(slots.begin(), slots.end());
        for (std::size_t k = 0; k < sequence.size(); ++k) file.packets[sequence[k]].pts = slots[k];
    }
    return file;
}

// An MP4 without composition offsets: video decode times from 0, presentation = decode.
PacketFile withoutCompositionOffsets(PacketFile file) {
    const int video = file.videoStream();
    // Needs at least one video packet; front() has no element to return otherwise.
    const std::int64_t firstDts = file.packetsOf(video).front().dts;
    for (auto& p : file.packets) {
        if (p.streamIndex != video) continue;
        // The decode time is moved first and then copied. With a first value of -1024, the times
        // -1024, -512, 0 become 0, 512, 1024 in both fields. Other streams are not moved.
        p.dts -= firstDts;
        p.pts = p.dts;
    }
    return file;
}

// Decodes the file with the ffmpeg tool and shows the tool's messages if it fails.
void expectDecodes(const std::filesystem::path& path) {
    std::string errors;
    EXPECT_TRUE(varnu::testing::decodesWithoutErrors(path, &errors)) << errors;
}

// Writes the repaired packets into Matroska with the broken file's streams and checks ffmpeg decodes it.
void expectRepairedStreamDecodes(const PacketFile& layout, const Repaired& repaired, const ScratchDirectory& scratch) {
    // Takes the stream descriptions from the broken file and only the packets from the repair, so
    // a decoding error points to the packets.
    PacketFile out = layout;
    out.packets = repaired.packets;
    const auto path = scratch / "repaired.mkv";
    varnu::testing::writePacketFile(path, "matroska", out);
    expectDecodes(path);
}

// Checks for each test that as many packets are alive at the end as at the start. Sources and
// sessions are locals of the test body, so their queues are gone when TearDown counts.
class H264RepairFiles : public ::testing::Test {
protected:
    void SetUp() override { censusAtStart_ = PacketCensus::counts().live(); }
    void TearDown() override { EXPECT_EQ(PacketCensus::counts().live(), censusAtStart_) << "every packet freed once"; }
    ScratchDirectory scratch_{"h264-repair"};

private:
    std::int64_t censusAtStart_ = 0;
};

TEST_F(H264RepairFiles, MP4WithoutCompositionOffsetsGetsItsOriginalTimestampsBack) {
    const PacketFile original = varnu::testing::readPacketFile(bframesMP4());
    const int video = original.videoStream();
    const PacketFile broken = withoutCompositionOffsets(original);
    const auto brokenPath = scratch_ / "broken.mp4";
    varnu::testing::writePacketFile(brokenPath, "mp4", broken);
    const PacketFile reread = varnu::testing::readPacketFile(brokenPath);
    // Confirms the damage after writing and reading back. If the container had restored any
    // offset, the repair would have nothing to prove.
    for (const auto& p : reread.packetsOf(video)) ASSERT_EQ(p.pts, p.dts) << "the fixture must lose its offsets";

    // Has to exist before the source reads, since the verdict is logged during reading.
    varnu::testing::EngineLogCapture log;
    const Repaired repaired = readThroughSource(brokenPath);
    // rfind with position 0 matches only at the start, so this is a prefix test and the rest of
    // the verdict may vary. At 12800 ticks per second and 25 pictures a step is 512, and the lead
    // of 1024 is two pictures.
    EXPECT_EQ(repaired.verdict.rfind("repair step=512 lead=1024 shift=0 pocStep=2", 0), 0u) << repaired.verdict;
    EXPECT_EQ(log.count("[Demuxer] #409 missing H.264 composition offsets confirmed on stream 0: repair step=512"), 1);

    std::vector<FilePacket> repairedVideo;
    for (const auto& p : repaired.packets)
        if (p.streamIndex == video) repairedVideo.push_back(p);
    // Compared in coding order without sorting, so each picture must have its own original time
    // back and not merely one from the right set.
    EXPECT_EQ(ptsOf(repairedVideo), ptsOf(original.packetsOf(video)));
    EXPECT_EQ(dtsOf(repairedVideo), dtsOf(original.packetsOf(video)));
    EXPECT_EQ(repaired.packets.size(), original.packets.size()) << "audio passes through too";
    expectRepairedStreamDecodes(reread, repaired, scratch_);
}

TEST_F(H264RepairFiles, MatroskaSlotsInCodingOrderArePermutedBackToTheirPictures) {
    const PacketFile original = varnu::testing::readPacketFile(bframesMKV());
    // The set of slots stays complete, so the repair only has to find which picture owns which
    // slot and does not have to compute new times.
    const PacketFile broken = withCodingOrderSlots(original);
    const auto brokenPath = scratch_ / "broken.mkv";
    varnu::testing::writePacketFile(brokenPath, "matroska", broken);

    const int video = original.videoStream();
    const auto brokenVideo = varnu::testing::readPacketFile(brokenPath).packetsOf(video);
    varnu::testing::EngineLogCapture log;
    const Repaired repaired = readThroughSource(brokenPath);
    EXPECT_EQ(repaired.verdict, "permute pocStep=2");
    // The logged range is taken from the file as read back, since the muxer decides the final
    // timestamps. Twelve samples cover the pictures 0 to 11.
    EXPECT_EQ(log.count("[Demuxer] #511 Matroska H.264 slots in coding order confirmed on stream 0: permute pocStep=2 "
                        "samples=12 slots=" + std::to_string(brokenVideo[0].pts) + "..." + std::to_string(brokenVideo[11].pts)),
              1);
    // Twelve slots have eleven gaps: 11 * 40 = 440.
    EXPECT_EQ(brokenVideo[11].pts - brokenVideo[0].pts, 440) << "twelve slots of 40 ms";
    std::vector<FilePacket> repairedVideo;
    for (const auto& p : repaired.packets)
        if (p.streamIndex == video) repairedVideo.push_back(p);
    // Only presentation times are compared. Matroska stores one timestamp for each block, so the
    // decode times come from the demuxer and not from the file.
    EXPECT_EQ(ptsOf(repairedVideo), ptsOf(original.packetsOf(video)));
    EXPECT_EQ(repaired.packets.size(), original.packets.size());
    expectRepairedStreamDecodes(varnu::testing::readPacketFile(brokenPath), repaired, scratch_);
}

TEST_F(H264RepairFiles, ASequenceThatLostItsOffsetsIsRebuiltFromItsDecodeTimes) {
    const PacketFile original = varnu::testing::readPacketFile(bframesMP4());
    PacketFile broken = original;
    const auto gops = sequences(broken);
    ASSERT_GE(gops.size(), 2u);
    // Flattens only the second sequence. The first keeps its offsets, so the file as a whole does
    // not look like one that lacks them.
    for (auto i : gops[1]) broken.packets[i].pts = broken.packets[i].dts;
    const auto brokenPath = scratch_ / "partial.mp4";
    varnu::testing::writePacketFile(brokenPath, "mp4", broken);

    varnu::testing::EngineLogCapture log;
    const Repaired repaired = readThroughSource(brokenPath);
    // The verdict belongs to the repair of whole files, which finds nothing to do here. The
    // partial repair works beside it and shows itself through the log line and the restored times.
    EXPECT_EQ(repaired.verdict, "healthy");
    // A reorder depth of 2 at 512 ticks for each picture gives the lead of 1024.
    EXPECT_EQ(log.count("[Demuxer] partial H264 composition offsets confirmed: reorder_depth=2 presentation_lead=1024 "
                        "decode_offset=0 time_base=1/12800"),
              1);
    const int video = original.videoStream();
    std::vector<FilePacket> repairedVideo;
    for (const auto& p : repaired.packets)
        if (p.streamIndex == video) repairedVideo.push_back(p);
    EXPECT_EQ(ptsOf(repairedVideo), ptsOf(original.packetsOf(video)));
    EXPECT_EQ(dtsOf(repairedVideo), dtsOf(original.packetsOf(video))) << "decode timestamps never change";
    EXPECT_EQ(repaired.packets.size(), original.packets.size());
    expectRepairedStreamDecodes(varnu::testing::readPacketFile(brokenPath), repaired, scratch_);
}

// A Matroska file that lost one picture of its first sequence: the picture displayed last in that
// sequence can never receive its slot. It must keep its own when the next sequence starts, not take
// a slot of the next sequence, and the next sequence is repaired in full.
TEST_F(H264RepairFiles, APictureWhoseSlotNeverCameKeepsItsOwnWhenTheNextSequenceStarts) {
    const PacketFile original = varnu::testing::readPacketFile(bframesMKV());
    const int video = original.videoStream();
    PacketFile damaged = original;
    // These indexes hold for the list before the removal below; afterwards only the size of the
    // first sequence is used from them.
    const auto gops = sequences(damaged);
    std::vector<std::size_t> firstGop = gops[0];
    // Sorting by presentation time turns the coding order into display order, so firstGop[1] is
    // the picture shown second.
    std::sort(firstGop.begin(), firstGop.end(), [&](auto a, auto b) { return damaged.packets[a].pts < damaged.packets[b].pts; });
    damaged.packets.erase(damaged.packets.begin() + static_cast<std::ptrdiff_t>(firstGop[1]));  // display rank 1
    // Works on the shortened list and finds the sequences anew, so the removed picture leaves no
    // stale index. The first sequence now has one slot fewer than its picture order counts
    // suggest.
    const PacketFile broken = withCodingOrderSlots(damaged);
    const auto path = scratch_ / "lost-picture.mkv";
    varnu::testing::writePacketFile(path, "matroska", broken);

    const Repaired repaired = readThroughSource(path);
    EXPECT_EQ(repaired.verdict, "permute pocStep=2");
    std::vector<FilePacket> repairedVideo;
    for (const auto& p : repaired.packets)
        if (p.streamIndex == video) repairedVideo.push_back(p);
    const auto originalVideo = original.packetsOf(video);
    // One picture fewer than in the original, because of the removal.
    const std::size_t firstGopSize = gops[0].size() - 1;
    // Slots from here on belong to the second sequence. The pictures of the first are only held
    // below this limit, since the gap leaves their exact times open.
    const std::int64_t secondGopStart = originalVideo[gops[0].size()].pts;
    for (std::size_t i = 0; i < firstGopSize; ++i)
        EXPECT_LT(repairedVideo[i].pts, secondGopStart) << "picture " << i << " took a slot of the next sequence";
    // The file lacks one picture, so picture i here was i + 1 in the original. From the second
    // sequence on the times have to match exactly.
    for (std::size_t i = firstGopSize; i < repairedVideo.size(); ++i)
        EXPECT_EQ(repairedVideo[i].pts, originalVideo[i + 1].pts) << "picture " << i;
}

// After a seek into the middle of a sequence, pictures up to the next IDR keep their own slots.
TEST_F(H264RepairFiles, AfterASeekMatroskaPicturesWaitForTheNextIDR) {
    const PacketFile original = varnu::testing::readPacketFile(bframesMKV());
    const int video = original.videoStream();
    const auto path = scratch_ / "seek.mkv";
    varnu::testing::writePacketFile(path, "matroska", withCodingOrderSlots(original));
    const PacketFile broken = varnu::testing::readPacketFile(path);

    // Declared ahead of the session, which is built on one of its streams, so the session is
    // destroyed first.
    platform::ffmpeg::InputFormatContext format;
    ASSERT_GE(platform::ffmpeg::openInput(format, path.c_str(), nullptr, nullptr), 0);
    ASSERT_GE(avformat_find_stream_info(format.get(), nullptr), 0);
    auto session = makeH264TimestampRepairSession(*format->streams[video], video, format->iformat->name, AV_NOPTS_VALUE);
    ASSERT_TRUE(session);
    int read = 0;
    // Returns null at the end of the file and on a read error alike; the callers take both as the
    // end of input.
    const auto readRaw = [&]() -> PacketHandle {
        PacketHandle packet = makePacket();
        if (av_read_frame(format.get(), packet.get()) < 0) return nullptr;
        ++read;
        return packet;
    };
    // Reads ahead until the session has reached its verdict. The seek below starts from a settled
    // session, and the test does not settle it a second time.
    settleRepairSession(*session, readRaw);
    ASSERT_EQ(session->verdictDescription(), "permute pocStep=2");
    // A seek that lands on the seventh video picture: the container is read on from there.
    avformat_seek_file(format.get(), -1, INT64_MIN, 0, 0, 0);
    // Packets read while settling belong to the old position. The comparison below counts on from
    // picture 6, so it would fail if one of them came out after the reset.
    session->reset();
    read = 0;
    // Skips by counting pictures: the first six video packets are dropped together with any other
    // packets between them, and reading goes on at the seventh.
    for (int pictures = 0; pictures < 6;) {
        PacketHandle skipped = readRaw();
        ASSERT_TRUE(skipped);
        pictures += skipped->stream_index == video;
    }
    const auto originalVideo = original.packetsOf(video);
    const auto brokenVideo = broken.packetsOf(video);
    std::size_t index = 6;
    bool sawIDR = false;
    while (PacketHandle packet = readRepairedPacket(session.get(), readRaw)) {
        if (packet->stream_index != video) continue;
        // Once set, the flag stays set, so the change from own slots to repaired ones happens
        // once, at the first IDR after the seek.
        sawIDR = sawIDR || (packet->flags & AV_PKT_FLAG_KEY);
        // Before that IDR the session cannot know where the interrupted sequence began, so the
        // slot from the file has to stay as it is.
        EXPECT_EQ(packet->pts, sawIDR ? originalVideo[index].pts : brokenVideo[index].pts) << "picture " << index;
        ++index;
    }
    // Reaching the exact total shows that no picture was lost or delivered twice between the seek
    // and the end.
    EXPECT_EQ(index, originalVideo.size());
}

TEST_F(H264RepairFiles, HealthyFilesPassUntouched) {
    // Both containers are covered because each has its own repair, and here the packets of all
    // streams are compared, not just the video.
    for (const auto& path : {bframesMP4(), bframesMKV()}) {
        SCOPED_TRACE(path.filename().string());
        const PacketFile original = varnu::testing::readPacketFile(path);
        const Repaired repaired = readThroughSource(path);
        EXPECT_EQ(repaired.verdict, "healthy");
        ASSERT_EQ(repaired.packets.size(), original.packets.size());
        EXPECT_EQ(ptsOf(repaired.packets), ptsOf(original.packets));
        EXPECT_EQ(dtsOf(repaired.packets), dtsOf(original.packets));
    }
}

// Driven as the demuxer drives it, with a seek in the middle: pictures before the next keyframe
// keep their (broken) timestamps, the keyframe re-anchors, and the rest are repaired again.
TEST_F(H264RepairFiles, AfterASeekRepairResumesAtTheNextKeyframe) {
    const PacketFile original = varnu::testing::readPacketFile(bframesMP4());
    const int video = original.videoStream();
    const PacketFile broken = withoutCompositionOffsets(original);
    const auto brokenPath = scratch_ / "seek.mp4";
    varnu::testing::writePacketFile(brokenPath, "mp4", broken);

    platform::ffmpeg::InputFormatContext format;
    ASSERT_GE(platform::ffmpeg::openInput(format, brokenPath.c_str(), nullptr, nullptr), 0);
    ASSERT_GE(avformat_find_stream_info(format.get(), nullptr), 0);
    AVStream* stream = format->streams[video];
    // The MP4 repair also gets the timestamp of the first index entry; the Matroska test above has
    // none to give and passes AV_NOPTS_VALUE.
    auto session = makeH264TimestampRepairSession(*stream, video, format->iformat->name, avformat_index_get_entry(stream, 0)->timestamp);
    ASSERT_TRUE(session);
    const auto readRaw = [&]() -> PacketHandle {
        PacketHandle packet = makePacket();
        return av_read_frame(format.get(), packet.get()) >= 0 ? std::move(packet) : nullptr;
    };
    settleRepairSession(*session, readRaw);
    EXPECT_TRUE(session->isSettled());
    // Minus two steps of 512. The shift brings the decode times back to the original's numbering,
    // which the lookup by decode time further down depends on.
    EXPECT_EQ(session->timestampShift(), std::optional<std::int64_t>{-1024});

    // Seek to a P picture in the second half of the first sequence (not a keyframe).
    ASSERT_GE(av_seek_frame(format.get(), video, 10 * 512, AVSEEK_FLAG_ANY), 0);
    // The seek target is ten steps of 512 into the stream, and AVSEEK_FLAG_ANY lets it stop at a
    // picture that is not a keyframe. The reset drops the old position while the verdict stays in
    // use, since the session is not settled again.
    session->reset();
    bool sawKeyframe = false;
    int keptBeforeKeyframe = 0;
    int repairedAfter = 0;
    const auto originals = original.packetsOf(video);
    while (PacketHandle packet = readRepairedPacket(session.get(), readRaw)) {
        if (packet->stream_index != video) continue;
        if (packet->flags & AV_PKT_FLAG_KEY) sawKeyframe = true;
        if (!sawKeyframe) {
            // The broken file has equal timestamps, so equality here means that the session
            // changed nothing.
            EXPECT_EQ(packet->pts, packet->dts) << "no anchor yet: the picture keeps its timestamps";
            ++keptBeforeKeyframe;
            continue;
        }
        // The place where the seek landed is not known as an index, so the original picture is
        // found by its decode time, which is different for each picture.
        const auto match = std::find_if(originals.begin(), originals.end(),
                                        [&](const FilePacket& p) { return p.dts == packet->dts; });
        ASSERT_NE(match, originals.end());
        EXPECT_EQ(packet->pts, match->pts);
        ++repairedAfter;
    }
    // Both counts keep the loop from passing without having checked anything: some pictures must
    // lie before the keyframe, and well over one sequence's worth after it.
    EXPECT_GT(keptBeforeKeyframe, 0);
    EXPECT_GT(repairedAfter, 20);
}

}  // namespace
}  // namespace halvex
