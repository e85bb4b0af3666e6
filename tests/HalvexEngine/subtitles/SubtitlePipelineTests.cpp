// The subtitle helpers together on real FFmpeg input: a WebVTT file demuxed by libavformat goes
// through the packet store, is decoded again from the stored packets by FFmpeg's decoder, becomes
// cues with placements, fills a native cue store and is served as a WebVTT segment that ffmpeg
// reads back with the same texts and times.
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "HalvexEngine/subtitles/NativeSubtitleCueStore.h"
#include "HalvexEngine/subtitles/SubtitleCueList.h"
#include "HalvexEngine/subtitles/SubtitlePacketStore.h"
#include "HalvexEngine/subtitles/SubtitleRectText.h"
#include "HalvexEngine/subtitles/WebVTTSegment.h"
#include "Platform/FFmpeg/FFmpegHandles.h"
#include "tests/support/core/TestEnvironment.h"
#include "tests/support/subtitles/SubtitleTools.h"

namespace halvex {
namespace {

TEST(SubtitlePipelineTest, WebVTTFileRoundTripsThroughStoreDecoderCueStoreAndSegment) {
    varnu::testing::ScratchDirectory scratch("subtitle-pipeline");
    const auto source = scratch / "in.vtt";
    varnu::testing::writeTextFile(source,
                                  "WEBVTT\n\n00:00:01.000 --> 00:00:02.500 line:10% align:start\nTop & <b>left</b>\n\n"
                                  "00:00:03.000 --> 00:00:04.000\nPlain\nsecond line\n\n");

    // Demux into the store, twice (pump and prefetcher deliver the same packets).
    SubtitlePacketStore store;
    for (auto writer : {SubtitlePacketWriter::pump, SubtitlePacketWriter::prefetch}) {
        platform::ffmpeg::InputFormatContext format;
        platform::ffmpeg::Dictionary options;
        options.set("protocol_whitelist", "file");
        ASSERT_EQ(platform::ffmpeg::openInput(format, source.c_str(), nullptr, &options), 0);
        platform::ffmpeg::Packet packet(av_packet_alloc());
        while (av_read_frame(format.get(), packet.get()) >= 0) {
            store.append(packet->stream_index, packet.get(), format->streams[0]->time_base, false, writer);
            av_packet_unref(packet.get());
        }
    }
    const auto stored = store.packets(0, 0, 100);
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0].webvttSettings, "line:10% align:start");
    EXPECT_FALSE(stored[1].webvttSettings);
    EXPECT_TRUE(store.harvestCovers(1, 3));

    // Decode the stored packets again with FFmpeg's WebVTT decoder.
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_WEBVTT);
    ASSERT_TRUE(codec);
    platform::ffmpeg::CodecContext context(avcodec_alloc_context3(codec));
    ASSERT_TRUE(context);
    context->pkt_timebase = AVRational{1, 1000};
    ASSERT_EQ(avcodec_open2(context.get(), codec, nullptr), 0);
    std::vector<SubtitleCue> cues;
    long nextID = 1;
    for (const auto& record : stored) {
        auto text =
            SubtitleCueList::decodeStoredSubtitlePacket(record, [&](AVPacket* packet) -> std::optional<std::string> {
                platform::ffmpeg::Subtitle subtitle = platform::ffmpeg::makeSubtitle();
                int got = 0;
                std::optional<std::string> ass;
                if (avcodec_decode_subtitle2(context.get(), subtitle.get(), &got, packet) >= 0 && got &&
                    subtitle->num_rects > 0 && subtitle->rects[0]->ass) {
                    ass = subtitle->rects[0]->ass;
                }
                return ass;
            });
        ASSERT_TRUE(text);
        auto parsed = SubtitleRectText::parseASSEvent(*text, SubtitleRectText::defaultPlayResX,
                                                      SubtitleRectText::defaultPlayResY);
        ASSERT_TRUE(parsed);
        auto body = SubtitleRectText::body(SubtitleRectText::trimmingLineEdges(SubtitleRectText::collapsingBlankLines(parsed->runs)));
        ASSERT_TRUE(body);
        std::optional<SubtitleTextPlacement> placement = parsed->placement;
        if (record.webvttSettings) placement = SubtitleRectText::placementFromWebVTTSettings(*record.webvttSettings);
        SubtitleCue cue{0, record.ptsSeconds, record.ptsSeconds + record.durationSeconds, *body, placement};
        EXPECT_TRUE(SubtitleCueList::insertCue(cue, cues, nextID));
        EXPECT_FALSE(SubtitleCueList::insertCue(cue, cues, nextID));  // the same text again at that start
    }

    ASSERT_EQ(cues.size(), 2u);
    EXPECT_EQ(cues[0].text(), "Top & left");
    ASSERT_TRUE(cues[0].body.asRichText());  // the bold run keeps its style
    EXPECT_EQ(cues[0].placement, (SubtitleTextPlacement{7, platform::CGPoint{0.0, 0.1}}));
    EXPECT_EQ(cues[1].text(), "Plain\nsecond line");
    EXPECT_EQ(cues[1].endTime, 4);

    // Serve them natively, shifted by the playlist shift, and let ffmpeg read the segment back.
    auto cueStore = std::make_shared<NativeSubtitleCueStore>();
    {
        std::lock_guard guard(cueStore->lock);
        cueStore->append(cues);
        cueStore->finished = true;
        cueStore->shiftSeconds = 0.5;
    }
    const auto segment = WebVTTSegment::mappedDocument(cueStore->cues(0, 1e300), 0, false);
    varnu::testing::writeTextFile(scratch / "out.vtt", segment);
    auto ass = varnu::testing::runTool({"ffmpeg", "-loglevel", "error", "-y", "-i", (scratch / "out.vtt").string(),
                                        "-f", "ass", "-"});
    ASSERT_EQ(ass.exitCode, 0);
    EXPECT_EQ(varnu::testing::dialogueLines(ass.output),
              (std::vector<std::string>{"Dialogue: 0,0:00:00.50,0:00:02.00,Default,,0,0,0,,Top & left",
                                        "Dialogue: 0,0:00:02.50,0:00:03.50,Default,,0,0,0,,Plain\\Nsecond line"}));
}

}  // namespace
}  // namespace halvex
