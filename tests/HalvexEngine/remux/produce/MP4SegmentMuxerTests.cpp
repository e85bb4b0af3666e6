// The fragmented-MP4 segment muxer on real streams: ffmpeg-made H.264, HEVC Main10 PQ and every
// audio codec the remux carries, muxed into segments that ffprobe decodes back; the cut, deferral,
// prime and wedge rules; the NAL-chain repair; the sample-entry and Dolby Vision record rules of
// FFmpeg 5.1; and errors that name FFmpeg's own reason.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <optional>
#include <set>

#include "HalvexEngine/ffmpeg/PacketHandle.h"
#include "HalvexEngine/remux/produce/InitSegmentEdits.h"
#include "HalvexEngine/remux/produce/MP4SegmentMuxer.h"
#include "HalvexEngine/remux/repair/DemuxerPacketSource.h"
#include "Platform/FFmpeg/FFmpegHandles.h"
#include "tests/HalvexEngine/remux/produce/support/FMP4Probe.h"
#include "tests/support/core/Process.h"
#include "tests/support/core/TestEnvironment.h"
#include "tests/support/engine/EngineLogCapture.h"
#include "tests/support/media/RemuxSources.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace halvex {
namespace mp4_segment_muxer_tests {
namespace {

using varnu::testing::EngineLogCapture;
using varnu::testing::ScratchDirectory;

std::unique_ptr<DemuxerPacketSource> openSource(const std::filesystem::path& file) {
    PacketSourceOpenRequest request;
    request.url = file.string();
    request.profile = DemuxerOpenProfile{};
    return DemuxerPacketSource::open(request);
}

// Returns the first audio stream in file order, or -1 if there is none, which muxFile takes to
// mean that it should mux video only.
int firstAudioStream(const RemuxDemuxer& source) {
    for (int i = 0; i < source.streamCount(); ++i) {
        if (source.stream(i)->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) return i;
    }
    return -1;
}

TimeBase timeBaseOf(const AVStream* stream) { return {stream->time_base.num, stream->time_base.den}; }

AVRational rational(TimeBase tb) { return {tb.num, tb.den}; }

// What one run of muxFile produced. cutKinds has an entry for each attempted cut, including those
// that did not complete, so it can be longer than the list of cuts that gave a file; segments also
// holds the last file, which comes from finalize and not from a cut.
struct MuxResult {
    std::optional<std::vector<std::uint8_t>> init;
    int initCalls = 0;
    std::vector<std::filesystem::path> segments;
    std::vector<MP4SegmentMuxer::CutOutcome::Kind> cutKinds;
    int videoPackets = 0;
    int audioPackets = 0;
    int failedWrites = 0;
};

// A small stand-in for the pump: every video and audio packet of `file`, shifted so the first video
// decode time is 0, rescaled into the muxer's time bases; a cut at the first video keyframe at or
// after each multiple of `segmentSeconds`.
struct MuxOptions {
    // Cuts are looked for at multiples of this length, but they fall on keyframes, so a segment
    // can turn out longer.
    double segmentSeconds = 2;
    std::optional<std::string> tagOverride;
    DoviConfigPolicy doviConfig = DoviConfigPolicy::keep;
    std::optional<std::array<std::uint8_t, 8>> doviRecord;
    bool withAudio = true;
};

MuxResult muxFile(const std::filesystem::path& file, const std::filesystem::path& directory, const MuxOptions& options) {
    auto source = openSource(file);
    const int video = source->bestVideoStreamIndex();
    const int audio = options.withAudio ? firstAudioStream(*source) : -1;
    MuxResult result;
    MP4SegmentMuxer::VideoConfig videoConfig;
    // The codec parameters are borrowed from the demuxer's stream. The source is declared before
    // the muxer and therefore destroyed after it, which keeps these pointers valid for the muxer's
    // whole life.
    videoConfig.codecpar = source->stream(video)->codecpar;
    videoConfig.timeBase = timeBaseOf(source->stream(video));
    videoConfig.codecTagOverride = options.tagOverride;
    videoConfig.doviConfig = options.doviConfig;
    videoConfig.doviRecord = options.doviRecord;
    std::optional<MP4SegmentMuxer::AudioDescription> audioDescription;
    if (audio >= 0) audioDescription = MP4SegmentMuxer::AudioDescription{source->stream(audio)->codecpar, timeBaseOf(source->stream(audio)), "eng"};
    // The first argument is the index of the first segment, 0, so the first cut below names
    // segment 1 as the next. The callback counts its calls as well as keeping the bytes, so that a
    // test can tell whether the init segment was delivered more than once.
    MP4SegmentMuxer muxer(0, directory, videoConfig, audioDescription, std::nullopt, 8, 0,
                          [&](std::vector<std::uint8_t> init) {
                              result.init = std::move(init);
                              ++result.initCalls;
                          });
    std::set<int> enabled{video};
    if (audio >= 0) enabled.insert(audio);
    source->setEnabledStreams(enabled, -1);
    std::int64_t originVideo = AV_NOPTS_VALUE;
    std::int64_t nextSegment = 1;
    while (PacketHandle packet = source->nextRepairedPacket()) {
        const bool isVideo = packet->stream_index == video;
        if (!isVideo && packet->stream_index != audio) continue;
        // The decode time is preferred as origin because with B-frames the first presentation time
        // can be later; subtracting that would make the first decode times negative.
        if (isVideo && originVideo == AV_NOPTS_VALUE) originVideo = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
        if (originVideo == AV_NOPTS_VALUE) continue;  // audio before the first video packet
        const AVRational sourceTB = source->stream(packet->stream_index)->time_base;
        // Both streams are shifted by the one video origin, converted into each packet's own time
        // base. Giving audio an origin of its own would lose the offset between sound and picture.
        const std::int64_t origin = av_rescale_q(originVideo, source->stream(video)->time_base, sourceTB);
        if (packet->pts != AV_NOPTS_VALUE) packet->pts -= origin;
        if (packet->dts != AV_NOPTS_VALUE) packet->dts -= origin;
        // The cut comes before this keyframe is written, so the keyframe opens the new segment.
        // With segments of 2 s the first cut waits for a keyframe at 2 s or later. The comparison
        // needs the shifted times still in the source time base, so it must precede the rescaling
        // below.
        if (isVideo && (packet->flags & AV_PKT_FLAG_KEY) && packet->pts != AV_NOPTS_VALUE &&
            packet->pts * av_q2d(sourceTB) >= nextSegment * options.segmentSeconds) {
            const auto cut = muxer.cutSegment(nextSegment);
            result.cutKinds.push_back(cut.kind);
            // Only a completed cut advances the target. After any other outcome the next keyframe
            // tries the same segment index again.
            if (cut.kind == MP4SegmentMuxer::CutOutcome::Kind::completed) {
                result.segments.push_back(cut.path);
                ++nextSegment;
            }
        }
        const AVRational target = rational(isVideo ? muxer.muxerVideoTimeBase() : muxer.muxerAudioTimeBase());
        av_packet_rescale_ts(packet.get(), sourceTB, target);
        // The output index is set last, because the lookups above still use the packet's stream
        // index in the source.
        packet->stream_index = isVideo ? MP4SegmentMuxer::videoOutputStreamIndex : MP4SegmentMuxer::audioOutputStreamIndex;
        (isVideo ? result.videoPackets : result.audioPackets) += 1;
        if (muxer.write(*packet).result < 0) ++result.failedWrites;
    }
    // Finalizing closes the segment that no later keyframe cut off; without it the end of the file
    // would be missing from the result.
    if (auto last = muxer.finalize()) result.segments.push_back(last->first);
    return result;
}

// Looks for the four characters anywhere in the bytes without parsing boxes, which is enough for
// the small init segments here.
bool containsType(const std::vector<std::uint8_t>& bytes, const std::string& type) {
    return std::search(bytes.begin(), bytes.end(), type.begin(), type.end()) != bytes.end();
}

TEST(MP4SegmentMuxer, H264WithBFramesAndAACDecodesWholeAcrossSegmentsCutAtKeyframes) {
    ScratchDirectory scratch("muxer-h264");
    const auto source = varnu::testing::h264GOPSource(8, 25, "mkv");
    const auto result = muxFile(source, scratch.path(), {});
    ASSERT_TRUE(result.init);
    EXPECT_EQ(result.initCalls, 1);
    EXPECT_EQ(result.failedWrites, 0);
    // Three cuts, at 2, 4 and 6 s, and the rest from finalize make four files.
    ASSERT_EQ(result.segments.size(), 4u);  // 8 s in segments of 2 s
    const auto media = varnu::testing::probeJoined(*result.init, result.segments, scratch / "joined.mp4");
    const auto* video = media.firstOfType("video");
    const auto* audio = media.firstOfType("audio");
    ASSERT_TRUE(video && audio);
    EXPECT_EQ(video->codecTag, "avc1");
    EXPECT_EQ(static_cast<int>(video->frames.size()), varnu::testing::decodedVideoFrames(source));
    EXPECT_TRUE(video->dtsStrictlyIncreasing());
    EXPECT_TRUE(audio->dtsStrictlyIncreasing());
    // 8 s x 48000 / 1024 is 375 frames, so the limit of 300 leaves room for differences at the
    // ends while still catching a lost segment.
    EXPECT_GT(audio->frames.size(), 300u);  // 8 s of AAC frames of 1024 samples at 48 kHz
    // Each segment opens with a decodable keyframe: played alone after the init segment.
    for (std::size_t i = 0; i < result.segments.size(); ++i) {
        const auto one = varnu::testing::probeJoined(*result.init, {result.segments[i]}, scratch / "one.mp4");
        const auto* frames = one.firstOfType("video");
        ASSERT_TRUE(frames && !frames->frames.empty()) << i;
        // 50 frames are 2 s at 25 frames a second. Getting all of them from one segment and the
        // init segment shows that no frame refers back to the segment before.
        EXPECT_EQ(frames->frames.size(), 50u) << "segment " << i;
        EXPECT_TRUE(frames->frames.front().keyframe) << i;
    }
}

TEST(MP4SegmentMuxer, EveryAudioCodecOfTheRemuxMuxesAndDecodes) {
    for (const std::string codec : {"aac", "ac3", "eac3", "truehd", "mp2", "flac"}) {
        SCOPED_TRACE(codec);
        // A new directory for each codec keeps the segments of one run from being overwritten by,
        // or mistaken for, those of the next.
        ScratchDirectory scratch("muxer-audio");
        const auto result = muxFile(varnu::testing::h264WithAudio(codec, 4), scratch.path(), {});
        ASSERT_TRUE(result.init);
        EXPECT_EQ(result.failedWrites, 0);
        const auto media = varnu::testing::probeJoined(*result.init, result.segments, scratch / "joined.mp4");
        const auto* audio = media.firstOfType("audio");
        ASSERT_TRUE(audio);
        // MP4 declares MPEG-1 audio by one object type, which the reader names mp3 for layer II too.
        EXPECT_EQ(audio->codecName, codec == "mp2" ? "mp3" : codec);
        EXPECT_FALSE(audio->frames.empty());
        EXPECT_TRUE(audio->dtsStrictlyIncreasing());
        ASSERT_TRUE(media.firstOfType("video"));
        EXPECT_EQ(media.firstOfType("video")->frames.size(), 100u);
    }
}

TEST(MP4SegmentMuxer, LongTrueHDFragmentsStillCarryTheirSampleOffsetsRight) {
    // TrueHD brings 1,200 access units a second: a whole 8 s segment in one fragment would need a
    // "moof" larger than the write buffer in which FFmpeg fills in its box sizes.
    ScratchDirectory scratch("muxer-truehd");
    const auto source = varnu::testing::h264WithAudio("truehd", 10);
    MuxOptions options;
    // One cut at 8 s and the 2 s left over make the two files. The first holds about 8 x 1,200 =
    // 9,600 access units, enough to reach the size limit if they all went into one fragment.
    options.segmentSeconds = 8;
    const auto result = muxFile(source, scratch.path(), options);
    ASSERT_TRUE(result.init);
    ASSERT_EQ(result.segments.size(), 2u);
    const auto media = varnu::testing::probeJoined(*result.init, result.segments, scratch / "joined.mp4");
    ASSERT_TRUE(media.firstOfType("video") && media.firstOfType("audio"));
    EXPECT_EQ(media.firstOfType("video")->frames.size(), 250u);
    // Compares the packets read back with the packets written. Wrong sample offsets would make the
    // reader lose or misread some of them.
    EXPECT_EQ(media.firstOfType("audio")->packetDts.size(), static_cast<std::size_t>(result.audioPackets));
}

TEST(MP4SegmentMuxer, HEVCMain10PQIsWrittenAsHvc1WithItsColour) {
    ScratchDirectory scratch("muxer-hevc");
    const auto source = varnu::testing::hevc10PQSource(4);
    MuxOptions options;
    // FFmpeg's MP4 muxer writes HEVC as "hev1" unless told otherwise, so the tag has to be asked
    // for.
    options.tagOverride = "hvc1";
    const auto result = muxFile(source, scratch.path(), options);
    ASSERT_TRUE(result.init);
    const auto media = varnu::testing::probeJoined(*result.init, result.segments, scratch / "joined.mp4");
    const auto* video = media.firstOfType("video");
    ASSERT_TRUE(video);
    EXPECT_EQ(video->codecTag, "hvc1");
    EXPECT_EQ(video->codecName, "hevc");
    EXPECT_EQ(static_cast<int>(video->frames.size()), varnu::testing::decodedVideoFrames(source));
    EXPECT_TRUE(video->dtsStrictlyIncreasing());
    const auto colour = varnu::testing::runProcess({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                                    "stream=color_transfer,color_primaries,pix_fmt", "-of", "csv=p=0",
                                                    (scratch / "joined.mp4").string()});
    // smpte2084 is FFmpeg's name for the PQ transfer curve, and yuv420p10le stands for 10-bit
    // 4:2:0. Both are read from the joined file, so they have survived the muxing.
    EXPECT_NE(colour.output.find("smpte2084"), std::string::npos) << colour.output;
    EXPECT_NE(colour.output.find("yuv420p10le"), std::string::npos) << colour.output;
}

// The dvcC/dvvC payload of an init segment: version major, minor, then profile (7 bits), level (6),
// RPU, EL and BL flags, and the compatibility id (4 bits).
struct DoviBox {
    std::string type;
    int profile = 0;
    int compatibility = 0;
    bool enhancementLayer = false;
};

// Finds the record box by its type and unpacks the fields the tests compare. Returns nothing if
// neither type occurs or if the init segment ends before the fifth payload byte.
std::optional<DoviBox> doviBox(const std::vector<std::uint8_t>& init) {
    for (const std::string type : {"dvcC", "dvvC"}) {
        auto at = std::search(init.begin(), init.end(), type.begin(), type.end());
        if (at == init.end()) continue;
        const auto payload = static_cast<std::size_t>(at - init.begin()) + 4;
        if (payload + 5 > init.size()) return std::nullopt;
        const std::uint8_t b2 = init[payload + 2], b3 = init[payload + 3], b4 = init[payload + 4];
        DoviBox box;
        box.type = type;
        // For profile 7, level 6, all three flags and compatibility 6 the bytes are 14, 55 and 96:
        // 14 >> 1 = 7, the second lowest bit of 55 is 1, and 96 >> 4 = 6. The lowest bit of the
        // first byte is the top bit of the level and is shifted out.
        box.profile = b2 >> 1;
        box.enhancementLayer = (b3 >> 1) & 1;
        box.compatibility = b4 >> 4;
        return box;
    }
    return std::nullopt;
}

TEST(MP4SegmentMuxer, DolbyVisionSampleEntriesAndRecordsFollowTheRouteOnFFmpeg51) {
    // The record of a profile 7 source (MEL, compatibility 6), as the route treats it.
    const std::array<std::uint8_t, 8> profile7{1, 0, 7, 6, 1, 1, 1, 6};
    struct Case {
        std::string tag;
        DoviConfigPolicy policy;
        std::optional<int> profile;  // none: no record box
        int compatibility = 0;
        bool enhancementLayer = false;
    };
    // A rewrite to profile 8.1 or 5 also clears the enhancement layer flag and sets the matching
    // compatibility id, 1 or 0. Keeping the record leaves all its fields as they came, and
    // stripping it goes with the plain HEVC tag.
    const std::vector<Case> cases{
        {"dvh1", DoviConfigPolicy::rewriteToProfile81, 8, 1, false},
        {"dvh1", DoviConfigPolicy::rewriteToProfile5, 5, 0, false},
        {"dvh1", DoviConfigPolicy::keep, 7, 6, true},
        {"hvc1", DoviConfigPolicy::strip, std::nullopt},
    };
    const auto source = varnu::testing::hevc10PQSource(2);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tag + " " + std::to_string(static_cast<int>(c.policy)));
        ScratchDirectory scratch("muxer-dovi");
        MuxOptions options;
        options.tagOverride = c.tag;
        options.doviConfig = c.policy;
        // The record is handed in through the options, so one HEVC source serves all four cases.
        options.doviRecord = profile7;
        options.withAudio = false;
        const auto result = muxFile(source, scratch.path(), options);
        ASSERT_TRUE(result.init);
        EXPECT_TRUE(containsType(*result.init, c.tag));
        // With "dvh1" the name "hvc1" must be gone from the init segment altogether; with "hvc1"
        // it must be there.
        EXPECT_EQ(c.tag != "hvc1", !containsType(*result.init, "hvc1"));
        const auto box = doviBox(*result.init);
        ASSERT_EQ(box.has_value(), c.profile.has_value());
        if (box) {
            EXPECT_EQ(box->profile, *c.profile);
            EXPECT_EQ(box->compatibility, c.compatibility);
            EXPECT_EQ(box->enhancementLayer, c.enhancementLayer);
        }
        const auto media = varnu::testing::probeJoined(*result.init, result.segments, scratch / "joined.mp4");
        ASSERT_TRUE(media.firstOfType("video"));
        EXPECT_EQ(media.firstOfType("video")->codecTag, c.tag);
        EXPECT_EQ(media.firstOfType("video")->frames.size(), 50u);
    }
}

// Synthetic streams for the cut, deferral and repair rules: H.264 parameters from a real file, packets
// made by hand.
class SyntheticMuxerTest : public ::testing::Test {
protected:
    ScratchDirectory scratch{"muxer-rules"};
    // Members are initialised in the order they are declared, so this source has to stand before
    // audioIndex, which reads it. It also owns the codec parameters that video() and ac3() point
    // to, and so must outlive the muxers a test makes.
    std::unique_ptr<DemuxerPacketSource> h264 = openSource(varnu::testing::h264WithAudio("ac3", 4));
    int audioIndex = firstAudioStream(*h264);
    std::optional<std::vector<std::uint8_t>> init;

    MP4SegmentMuxer::VideoConfig video() const {
        MP4SegmentMuxer::VideoConfig config;
        config.codecpar = h264->stream(h264->bestVideoStreamIndex())->codecpar;
        config.timeBase = {1, 1000};
        return config;
    }
    MP4SegmentMuxer::AudioDescription ac3() const { return {h264->stream(audioIndex)->codecpar, {1, 48000}, std::nullopt}; }

    // The muxer starts at segment 3, which is why the tests cut to 4. Its callback writes into
    // this fixture's init, possibly during construction when a prime frame is given, so init
    // reflects the muxer made last.
    std::unique_ptr<MP4SegmentMuxer> make(bool withAudio, std::optional<std::vector<std::uint8_t>> prime = std::nullopt) {
        std::optional<MP4SegmentMuxer::AudioDescription> audio;
        if (withAudio) audio = ac3();
        return std::make_unique<MP4SegmentMuxer>(3, scratch.path(), video(), audio, prime, 8, 0,
                                                 [this](std::vector<std::uint8_t> bytes) { init = std::move(bytes); });
    }

    // A video packet whose payload is the given bytes, at `ms` in the muxer's time base.
    static PacketHandle videoPacket(const std::vector<std::uint8_t>& payload, std::int64_t ticks, bool key = true) {
        PacketHandle packet = makePacket();
        // Allocating the payload also resets the packet's other fields, so the timestamps, the
        // stream index and the key flag have to be set afterwards.
        av_new_packet(packet.get(), static_cast<int>(payload.size()));
        std::memcpy(packet->data, payload.data(), payload.size());
        packet->pts = packet->dts = ticks;
        packet->duration = 0;
        packet->stream_index = MP4SegmentMuxer::videoOutputStreamIndex;
        if (key) packet->flags |= AV_PKT_FLAG_KEY;
        return packet;
    }

    // The first real AC-3 frame of the fixture.
    std::vector<std::uint8_t> ac3Frame() {
        // Opens the file a second time so that the shared source's read position isn't moved. The
        // stream index found there holds here too, as it is the same file.
        auto source = openSource(varnu::testing::h264WithAudio("ac3", 4));
        while (PacketHandle packet = source->nextRepairedPacket()) {
            // The bytes are copied into the vector before the packet goes out of scope and frees
            // them.
            if (packet->stream_index == audioIndex) return {packet->data, packet->data + packet->size};
        }
        return {};
    }

    // Builds H.264 units with 4-byte length prefixes. A length counts the 0x65 header byte, that
    // of an IDR slice, plus filler, and must be 1 to 255 because only the lowest prefix byte is
    // written. The trailing bytes imitate a unit cut short: units({10, 6}, 3) is 14 + 10 + 3 = 27
    // bytes.
    static std::vector<std::uint8_t> units(std::initializer_list<std::size_t> lengths, std::size_t trailing = 0) {
        std::vector<std::uint8_t> bytes;
        for (auto length : lengths) {
            bytes.insert(bytes.end(), {0, 0, 0, static_cast<std::uint8_t>(length)});
            bytes.push_back(0x65);
            bytes.insert(bytes.end(), length - 1, 0x88);
        }
        bytes.insert(bytes.end(), trailing, 0x11);
        return bytes;
    }
};

TEST_F(SyntheticMuxerTest, ACutBeforeAnyByteFailsRemovesItsFileAndKeepsTheIndex) {
    auto muxer = make(false);
    const auto staging = muxer->currentStagingPath();
    EXPECT_TRUE(std::filesystem::exists(staging));
    // The staging file is already there after construction, but an empty file is no segment. The
    // failed cut deletes it and does not move the index on to 4.
    EXPECT_EQ(muxer->cutSegment(4).kind, MP4SegmentMuxer::CutOutcome::Kind::failed);
    EXPECT_FALSE(std::filesystem::exists(staging));
    EXPECT_EQ(muxer->currentSegmentIndex(), 3);
    EXPECT_EQ(muxer->lastFailureDescription(), "no bytes were written");
}

TEST_F(SyntheticMuxerTest, AC3CutsWaitForAParsedAudioPacketAndItsArrivalWritesTheMoov) {
    auto muxer = make(true);
    for (int i = 0; i < 10; ++i) muxer->write(*videoPacket(units({20}), i * 40, i == 0));
    // An AC-3 sample entry carries values that are read from an actual frame, so without audio the
    // moov can't be written, however much video is waiting. The cut is put off rather than failed,
    // and no init segment has been delivered.
    EXPECT_EQ(muxer->cutSegment(4).kind, MP4SegmentMuxer::CutOutcome::Kind::deferredAwaitingAudioSampleEntry);
    EXPECT_FALSE(init);
    const auto frame = ac3Frame();
    ASSERT_FALSE(frame.empty());
    PacketHandle audio = makePacket();
    av_new_packet(audio.get(), static_cast<int>(frame.size()));
    std::memcpy(audio->data, frame.data(), frame.size());
    audio->pts = audio->dts = 0;
    // An AC-3 frame holds 1536 samples, which in the 1/48000 time base is the duration in ticks,
    // or 32 ms.
    audio->duration = 1536;
    audio->stream_index = MP4SegmentMuxer::audioOutputStreamIndex;
    EXPECT_GE(muxer->write(*audio).result, 0);
    // The init segment comes out during the write itself, not at the next cut.
    ASSERT_TRUE(init);
    EXPECT_TRUE(containsType(*init, "ac-3"));
    // The same index works on the second try, because the deferred cut used nothing up.
    EXPECT_EQ(muxer->cutSegment(4).kind, MP4SegmentMuxer::CutOutcome::Kind::completed);
}

TEST_F(SyntheticMuxerTest, APrimeFrameDeliversTheInitSegmentAtOnceAndLeavesTheFirstFileEmpty) {
    // The capture has to begin before the muxer is made, since the line about priming is logged
    // while it is constructed.
    EngineLogCapture logs;
    const auto frame = ac3Frame();
    auto muxer = make(true, frame);
    ASSERT_TRUE(init);
    EXPECT_TRUE(containsType(*init, "ac-3"));
    // The prime frame served only to describe the audio. Its fragment is thrown away, so the
    // sample doesn't turn up in the first segment.
    EXPECT_EQ(std::filesystem::file_size(muxer->currentStagingPath()), 0u);
    EXPECT_TRUE(logs.contains("[MP4SegmentMuxer] HV#222 moov primed from a " + std::to_string(frame.size()) +
                              " B audio frame; primed fragment discarded"));
    muxer->write(*videoPacket(units({20}), 0));
    // Unlike in the unprimed case, one video packet is enough here: the cut no longer waits for
    // audio.
    EXPECT_EQ(muxer->cutSegment(4).kind, MP4SegmentMuxer::CutOutcome::Kind::completed);
}

TEST_F(SyntheticMuxerTest, IncompleteNALChainsAreCutToTheirWholeUnits) {
    EngineLogCapture logs;
    auto muxer = make(false);
    struct Case {
        std::vector<std::uint8_t> payload;
        bool dropped;
        std::size_t keptBytes;
    };
    // The second case keeps 14 + 10 = 24 of 27 bytes, since the last three don't even fill a
    // prefix. The third announces 50 bytes where 3 follow, so nothing whole is left. The last,
    // read as a length of 1, would leave a stray byte over, yet it must not be taken for a damaged
    // chain.
    const std::vector<Case> cases{
        {units({10, 6}), false, 0},             // whole: untouched
        {units({10, 6}, 3), false, 24},          // two whole units and a partial one
        {{0, 0, 0, 50, 0x65, 1, 2}, true, 0},    // the first prefix overruns
        {{0, 0, 0, 1, 0x65, 0x88}, false, 0},    // Annex-B start code: passes untouched
    };
    int truncated = 0;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        auto packet = videoPacket(cases[i].payload, static_cast<std::int64_t>(i) * 40);
        const auto written = muxer->write(*packet);
        EXPECT_EQ(written.result, 0) << i;
        // A dropped sample is no error: the result stays 0, and the unset decode time is how the
        // caller learns that nothing was written.
        EXPECT_EQ(!isSetTimestamp(written.dts), cases[i].dropped) << i;
        // Cut samples and dropped ones go into the same counter, so the four cases bring it to 2.
        if (cases[i].keptBytes) ++truncated;
        if (cases[i].dropped) ++truncated;
    }
    EXPECT_EQ(muxer->truncatedVideoSamples(), truncated);
    EXPECT_TRUE(logs.contains("[MP4SegmentMuxer] #561 video sample at dts=40 carries an incomplete NAL chain: 27 bytes, "
                              "24 of them complete; cut to the last whole unit (#1 this muxer)"));
    // The line is written for the first five and then every hundredth sample.
    for (int i = 0; i < 200; ++i) muxer->write(*videoPacket(units({10}, 2), 1000 + i * 40));
    // The 200 samples continue from 2 and end at 202. Numbers 1 to 5, 100 and 200 are logged,
    // which makes seven lines.
    EXPECT_EQ(logs.count("#561"), 5 + 2);
    EXPECT_EQ(logs.count("(#200 this muxer)"), 1);
}

TEST_F(SyntheticMuxerTest, ANextStagingFileThatCannotOpenStillCompletesTheCutAndWedges) {
    auto muxer = make(false);
    muxer->write(*videoPacket(units({20}), 0));
    muxer->write(*videoPacket(units({20}), 40, false));
    // The directory goes away under the open staging file: its descriptor still writes, but the
    // next segment's file cannot be created.
    EngineLogCapture logs;
    std::filesystem::remove_all(scratch.path());
    const auto outcome = muxer->cutSegment(4);
    // The finished segment has its bytes, so its cut counts as completed; the failure concerns the
    // next one. The muxer reports that through isWedged and keeps index 3, because segment 4 never
    // began.
    EXPECT_EQ(outcome.kind, MP4SegmentMuxer::CutOutcome::Kind::completed);
    EXPECT_GT(outcome.bytesWritten, 0);
    EXPECT_TRUE(muxer->isWedged());
    EXPECT_EQ(muxer->currentSegmentIndex(), 3);
    EXPECT_EQ(logs.count("[MP4SegmentMuxer] open next staging file seg-4 FAILED: "), 1);
    // Put back so that the fixture is torn down with its directory in place.
    std::filesystem::create_directories(scratch.path());
}

TEST(MP4SegmentMuxerSetup, AHeaderFailureNamesFFmpegsReason) {
    ScratchDirectory scratch("muxer-errors");
    auto hevc = openSource(varnu::testing::hevc10PQSource(2));
    MP4SegmentMuxer::VideoConfig video;
    video.codecpar = hevc->stream(hevc->bestVideoStreamIndex())->codecpar;
    video.timeBase = {1, 1000};
    video.codecTagOverride = "avc1";  // an H.264 sample entry over HEVC
    try {
        MP4SegmentMuxer muxer(0, scratch.path(), video, std::nullopt, std::nullopt, 8, 0, {});
        FAIL() << "the header was accepted";
    } catch (const MP4SegmentMuxer::MuxerError& error) {
        EXPECT_EQ(error.kind(), MP4SegmentMuxer::MuxerError::Kind::writeHeaderFailed);
        const std::string text = error.localizedDescription();
        // rfind with position 0 can match only at the start, so this requires the message to begin
        // with the prefix and the numeric code.
        EXPECT_EQ(text.rfind("MP4SegmentMuxer: avformat_write_header failed (" + std::to_string(error.code()) + "): ", 0), 0u) << text;
        // The word comes from FFmpeg's own message about the tag and the codec, which says more
        // than the general text for the error code.
        EXPECT_NE(text.find("incompatible"), std::string::npos) << text;
    }
    EXPECT_TRUE(std::filesystem::is_empty(scratch.path()));  // the staging file is gone
    // The probe gives the verdict as a return value instead of throwing: negative for the refused
    // tag, 0 for the accepted ones. It needs no directory, so it can be asked before a muxer is
    // made.
    EXPECT_LT(MP4SegmentMuxer::probeAcceptance(video, std::nullopt), 0);
    video.codecTagOverride = "hvc1";
    EXPECT_EQ(MP4SegmentMuxer::probeAcceptance(video, std::nullopt), 0);
    video.codecTagOverride = "dvh1";
    EXPECT_EQ(MP4SegmentMuxer::probeAcceptance(video, std::nullopt), 0);
}

TEST(MP4SegmentMuxerSetup, FLACWithAnIllegalMinimumBlockSizeIsClamped) {
    ScratchDirectory scratch("muxer-flac");
    EngineLogCapture logs;
    auto source = openSource(varnu::testing::h264WithAudio("flac", 4));
    const int audio = firstAudioStream(*source);
    platform::ffmpeg::CodecParameters flac(avcodec_parameters_alloc());
    // The copy has its own extradata, so the edits below don't reach the demuxer's stream.
    avcodec_parameters_copy(flac.get(), source->stream(audio)->codecpar);
    ASSERT_GE(flac->extradata_size, 34);
    struct Case {
        int minimum, maximum;
        bool clamped;
    };
    // FLAC allows no block size below 16. A minimum of 0 is raised to the maximum when that is
    // legal; with a maximum of 15 there is nothing legal to raise it to, so it is left alone. A
    // minimum of 16 is just allowed.
    for (const auto& c : {Case{0, 4096, true}, Case{16, 4096, false}, Case{0, 15, false}}) {
        // STREAMINFO begins with the minimum and maximum block sizes as 16-bit big-endian numbers;
        // 4096 is stored as 0x10, 0x00.
        flac->extradata[0] = static_cast<std::uint8_t>(c.minimum >> 8);
        flac->extradata[1] = static_cast<std::uint8_t>(c.minimum);
        flac->extradata[2] = static_cast<std::uint8_t>(c.maximum >> 8);
        flac->extradata[3] = static_cast<std::uint8_t>(c.maximum);
        MP4SegmentMuxer::VideoConfig video;
        video.codecpar = source->stream(source->bestVideoStreamIndex())->codecpar;
        video.timeBase = {1, 1000};
        EXPECT_EQ(MP4SegmentMuxer::probeAcceptance(video, MP4SegmentMuxer::AudioDescription{flac.get(), {1, 48000}, {}}), 0);
        // The capture spans all three cases, but each expected line contains its own pair of
        // sizes, so an earlier line can't be counted for a later case.
        EXPECT_EQ(logs.count("[MP4SegmentMuxer] FLAC STREAMINFO min_blocksize=" + std::to_string(c.minimum) +
                             " is illegal, clamped to max_blocksize=" + std::to_string(c.maximum)),
                  c.clamped ? 1 : 0);
    }
}

TEST(MP4SegmentMuxerSetup, CodecTagsAreDescribedAsTextOrHex) {
    EXPECT_EQ(MP4SegmentMuxer::describeCodecTag(MKTAG('h', 'v', 'c', '1')), "'hvc1'");
    EXPECT_EQ(MP4SegmentMuxer::describeCodecTag(MKTAG('a', 'c', '-', '3')), "'ac-3'");
    EXPECT_EQ(MP4SegmentMuxer::describeCodecTag(0x00000055), "0x00000055");
    // One unprintable character is enough for the hex form. MKTAG puts the first character into
    // the lowest byte, so the text reads backwards in the number: 7f, then '4', 'p', 'm'.
    EXPECT_EQ(MP4SegmentMuxer::describeCodecTag(MKTAG('m', 'p', '4', 0x7F)), "0x7f34706d");
}

// ---- init segment edits -----------------------------------------------------------------------

std::vector<std::uint8_t> box(const std::string& type, const std::vector<std::uint8_t>& payload) {
    std::vector<std::uint8_t> bytes(4);
    const auto size = static_cast<std::uint32_t>(payload.size() + 8);
    bytes = {static_cast<std::uint8_t>(size >> 24), static_cast<std::uint8_t>(size >> 16),
             static_cast<std::uint8_t>(size >> 8), static_cast<std::uint8_t>(size)};
    bytes.insert(bytes.end(), type.begin(), type.end());
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
}

std::vector<std::uint8_t> join(std::initializer_list<std::vector<std::uint8_t>> parts) {
    std::vector<std::uint8_t> bytes;
    for (const auto& part : parts) bytes.insert(bytes.end(), part.begin(), part.end());
    return bytes;
}

// Builds the nesting that the edits have to walk: trak, mdia, minf, stbl. The handler type stands
// 8 bytes into the hdlr payload, after the version, flags and a reserved field, and it is what
// tells a video track from a sound track.
std::vector<std::uint8_t> track(const std::string& handler, const std::vector<std::uint8_t>& stblChildren) {
    std::vector<std::uint8_t> hdlr(8, 0);
    hdlr.insert(hdlr.end(), handler.begin(), handler.end());
    hdlr.insert(hdlr.end(), 12, 0);
    return box("trak", join({box("tkhd", std::vector<std::uint8_t>(20, 0)),
                             box("mdia", join({box("mdhd", std::vector<std::uint8_t>(12, 0)), box("hdlr", hdlr),
                                               box("minf", box("stbl", stblChildren))}))}));
}

// The first four payload bytes are version and flags, the next four the entry count of 1; the
// sample entry follows as a box of its own, and its type is what a rename changes.
std::vector<std::uint8_t> sampleDescription(const std::string& type) {
    return box("stsd", join({{0, 0, 0, 0, 0, 0, 0, 1}, box(type, std::vector<std::uint8_t>(16, 0))}));
}

TEST(InitSegmentEdits, AnEmptyVideoSdtpIsCutOutWithEveryEnclosingSizeLowered) {
    // Four payload bytes are only version and flags, so this box lists no samples and is 12 bytes
    // long. The full one has two entries after them.
    const auto emptySdtp = box("sdtp", {0, 0, 0, 0});
    const auto fullSdtp = box("sdtp", {0, 0, 0, 0, 0x20, 0x10});
    const auto ftyp = box("ftyp", {'i', 's', 'o', 'm', 0, 0, 0, 0});
    // The sound track comes first and carries the same empty box, so an edit that took the first
    // match instead of the video track's would be noticed.
    const auto withEmpty = join({ftyp, box("moov", join({track("soun", join({sampleDescription("mp4a"), emptySdtp})),
                                                         track("vide", join({sampleDescription("avc1"), emptySdtp}))}))});
    const auto stripped = strippingEmptyVideoSdtp(withEmpty);
    ASSERT_TRUE(stripped);
    EXPECT_EQ(stripped->size(), withEmpty.size() - 12);
    const auto expected = join({ftyp, box("moov", join({track("soun", join({sampleDescription("mp4a"), emptySdtp})),
                                                         track("vide", sampleDescription("avc1"))}))});
    // The expected bytes are built afresh without the box, so equality covers the sizes too: stbl,
    // minf, mdia, trak and moov must each have shrunk by 12.
    EXPECT_EQ(*stripped, expected);

    const auto withEntries = join({ftyp, box("moov", track("vide", join({sampleDescription("avc1"), fullSdtp})))});
    EXPECT_FALSE(strippingEmptyVideoSdtp(withEntries));
    const auto audioOnly = join({ftyp, box("moov", track("soun", join({sampleDescription("mp4a"), emptySdtp})))});
    EXPECT_FALSE(strippingEmptyVideoSdtp(audioOnly));
    // Three bytes can't hold even a box header, and the answer is simply that there is nothing to
    // strip.
    EXPECT_FALSE(strippingEmptyVideoSdtp(std::vector<std::uint8_t>{0, 0, 0}));
}

TEST(InitSegmentEdits, TheVideoSampleEntryIsRenamedOnlyFromTheTypeWritten) {
    const auto init = box("moov", join({track("soun", sampleDescription("mp4a")), track("vide", sampleDescription("hvc1"))}));
    const auto renamed = renamingVideoSampleEntry(init, "hvc1", "dvh1");
    ASSERT_TRUE(renamed);
    // Old and new type are both four characters, so no size changes and the sound track's entry
    // stays as it was.
    EXPECT_EQ(*renamed, box("moov", join({track("soun", sampleDescription("mp4a")), track("vide", sampleDescription("dvh1"))})));
    // The entry written is "hvc1", not "av01", so nothing is renamed and the result is empty.
    EXPECT_FALSE(renamingVideoSampleEntry(init, "av01", "dav1"));
    EXPECT_EQ(muxableSampleEntryType("dav1"), "av01");
    EXPECT_EQ(muxableSampleEntryType("dvhe"), "hev1");
    EXPECT_FALSE(muxableSampleEntryType("hvc1"));
}

TEST(InitSegmentEdits, CorruptedInitSegmentsNeverFault) {
    const auto init = box("moov", join({track("vide", join({sampleDescription("hvc1"), box("sdtp", {0, 0, 0, 0})}))}));
    for (std::size_t i = 0; i < init.size(); ++i) {
        // In a size field these values make a box that runs to the end, one that claims a 64-bit
        // size, or one far larger than the data. Each byte of the segment is tried in turn, types
        // and contents included.
        for (std::uint8_t value : {std::uint8_t{0}, std::uint8_t{1}, std::uint8_t{0x7F}, std::uint8_t{0xFF}}) {
            auto corrupted = init;
            corrupted[i] = value;
            (void)strippingEmptyVideoSdtp(corrupted);
            (void)renamingVideoSampleEntry(corrupted, "hvc1", "dvh1");
        }
        // Cuts the segment to each length from 0 to one byte short, so that every box is at some
        // point missing its end. The results are ignored: whether an edit is found doesn't matter,
        // only that each call returns.
        std::vector<std::uint8_t> truncated(init.begin(), init.begin() + static_cast<std::ptrdiff_t>(i));
        (void)strippingEmptyVideoSdtp(truncated);
        (void)renamingVideoSampleEntry(truncated, "hvc1", "dvh1");
    }
}

}  // namespace
}  // namespace mp4_segment_muxer_tests
}  // namespace halvex
