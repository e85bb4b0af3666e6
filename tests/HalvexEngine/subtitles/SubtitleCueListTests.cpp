/*
 * Checks how a list of subtitle cues is kept in order, trimmed and searched, and how a stored
 * packet becomes one that FFmpeg can decode. The list functions work on a plain vector owned by
 * the caller, and insertCue also draws ids from the caller's counter, so the tests watch both. The
 * packet tests go from times in seconds to the millisecond fields of an AVPacket, then through
 * FFmpeg's SubRip decoder to parsed text runs.
 */
#include "HalvexEngine/subtitles/SubtitleCueList.h"

#include <gtest/gtest.h>

#include "Platform/FFmpeg/FFmpegHandles.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "HalvexEngine/subtitles/SubtitleRectText.h"

namespace halvex {
namespace subtitle_cue_list_tests {
namespace {

SubtitleCue text(double start, double end, std::string value, long id = 0) {
    return SubtitleCue{id, start, end, SubtitleCue::Body::text(std::move(value)), std::nullopt};
}

SubtitleCue image(double start, double end, platform::CGRect rect, std::size_t width = 4, long id = 0) {
    // Two rows at four bytes a pixel: width 4 gives 16 bytes a row and 32 in all, so a change of
    // height needs a new buffer size too.
    auto bitmap = platform::CGImage::make(width, 2, width * 4, std::vector<std::uint8_t>(width * 8, 255));
    return SubtitleCue{id, start, end, SubtitleCue::Body::image(SubtitleImage{bitmap, rect, {1920, 1080}, false}),
                       std::nullopt};
}

std::vector<long> ids(const std::vector<SubtitleCue>& cues) {
    std::vector<long> out;
    for (const auto& c : cues) out.push_back(c.id);
    return out;
}

TEST(SubtitleCueListTest, InsertKeepsStartOrderAndRefusesTextDuplicates) {
    std::vector<SubtitleCue> cues;
    long next = 1;
    EXPECT_TRUE(SubtitleCueList::insertCue(text(5, 6, "b"), cues, next));
    EXPECT_TRUE(SubtitleCueList::insertCue(text(1, 2, "a"), cues, next));
    EXPECT_TRUE(SubtitleCueList::insertCue(text(5, 7, "c"), cues, next));  // same start: placed ahead
    // Same start and same text make a duplicate even though the end differs (9 against 6). A
    // refused cue uses up no id, so the counter stays at 4.
    EXPECT_FALSE(SubtitleCueList::insertCue(text(5, 9, "b"), cues, next));
    EXPECT_EQ(next, 4);
    // Cue b took id 1, a took 2 and c took 3; a starts first and c went in ahead of b.
    EXPECT_EQ(ids(cues), (std::vector<long>{2, 3, 1}));
    SubtitleTextRun hel, lo;
    hel.text = "Hel";
    hel.isBold = true;
    lo.text = "lo";
    EXPECT_TRUE(SubtitleCueList::insertCue(text(8, 9, "Hello"), cues, next));
    // Text is compared across runs: bold "Hel" plus "lo" equals the plain "Hello" already at 8 s.
    EXPECT_FALSE(SubtitleCueList::insertCue(
        SubtitleCue{0, 8, 9, SubtitleCue::Body::richText({hel, lo}), std::nullopt}, cues, next));
}

TEST(SubtitleCueListTest, RepeatedBitmapReplacesInPlaceWithNewID) {
    std::vector<SubtitleCue> cues;
    long next = 10;
    const auto rect = platform::CGRectMake(100, 900, 4, 2);
    ASSERT_TRUE(SubtitleCueList::insertCue(image(3, 4, rect), cues, next));
    // Takes id 11 and goes ahead of image 10, so the image sits at index 1 when it is repeated
    // below.
    ASSERT_TRUE(SubtitleCueList::insertCue(text(3, 4, "t"), cues, next));
    EXPECT_TRUE(SubtitleCueList::insertCue(image(3, 5, rect), cues, next));
    ASSERT_EQ(cues.size(), 2u);
    EXPECT_EQ(ids(cues), (std::vector<long>{11, 12}));
    EXPECT_EQ(cues[1].endTime, 5);
    // Another rect, then a wider bitmap in the old rect, each count as a new image, so the list
    // grows from 2 to 4.
    EXPECT_TRUE(SubtitleCueList::insertCue(image(3, 5, platform::CGRectMake(0, 0, 4, 2)), cues, next));
    EXPECT_TRUE(SubtitleCueList::insertCue(image(3, 5, rect, 8), cues, next));
    EXPECT_EQ(cues.size(), 4u);
}

TEST(SubtitleCueListTest, TrimClampPruneAndShowing) {
    std::vector<SubtitleCue> cues = {text(10, 12, "t"), image(10, 12, {})};
    // Only a time strictly inside a text cue trims it: 10 is its start and 12 its end, so just 11
    // cuts it. The image with the same times keeps its end.
    EXPECT_FALSE(SubtitleCueList::trimTextCues(cues, 10));
    EXPECT_FALSE(SubtitleCueList::trimTextCues(cues, 12));
    EXPECT_TRUE(SubtitleCueList::trimTextCues(cues, 11));
    EXPECT_EQ(cues[0].endTime, 11);
    EXPECT_EQ(cues[1].endTime, 12);

    // The first cue lasts exactly 3600 s and is kept; the second lasts 3600.5 s, so its end is
    // pulled in to 100. A second call finds nothing left to change and returns false.
    cues = {text(5, 3605, "exact"), image(5, 3605.5, {})};
    EXPECT_TRUE(SubtitleCueList::clampOpenEndedCues(cues, 100));
    EXPECT_EQ(cues[0].endTime, 3605);
    EXPECT_EQ(cues[1].endTime, 100);
    EXPECT_FALSE(SubtitleCueList::clampOpenEndedCues(cues, 100));

    cues = {text(1, 12, "stays"), text(1, 11.9, "goes")};
    // A cue goes only when it ended before the given time: at 12, an end of 12 stays and 11.9
    // goes.
    EXPECT_FALSE(SubtitleCueList::pruneEndedCues(cues, 0));
    EXPECT_TRUE(SubtitleCueList::pruneEndedCues(cues, 12));
    ASSERT_EQ(cues.size(), 1u);
    EXPECT_EQ(cues[0].text(), "stays");
    std::vector<SubtitleCue> empty;
    EXPECT_FALSE(SubtitleCueList::pruneEndedCues(empty, 5));

    // The end is exclusive, so at 12 the image ending at 12 no longer shows. The text cue is left
    // out although it runs to 13.
    cues = {image(10, 12.5, {}, 4, 1), image(10, 12, {}, 4, 2), text(10, 13, "x", 3)};
    EXPECT_EQ(ids(SubtitleCueList::cuesShowing(12, cues)), (std::vector<long>{1}));

    // Cues 1 and 3 both start at 3 and must keep their order, so the sort has to be stable.
    cues = {text(3, 4, "a", 1), text(1, 2, "b", 2), text(3, 5, "c", 3), text(0, 1, "d", 4)};
    SubtitleCueList::sortCuesByStart(cues);
    EXPECT_EQ(ids(cues), (std::vector<long>{4, 2, 1, 3}));
}

TEST(SubtitleCueListTest, RebuildsPacketsInMillisecondsWithSettings) {
    // Both times fall on half a millisecond, 1234.5 and 2000.5, and must round up; rounding to
    // even would give 1234 and 2000.
    StoredSubtitlePacket stored{1.2345, 2.0005, AV_PKT_FLAG_KEY, {'h', 'i'}, "line:10%", 7};
    auto packet = SubtitleCueList::packetForDecoding(stored);
    ASSERT_TRUE(packet);
    EXPECT_EQ(packet->pts, 1235);
    EXPECT_EQ(packet->dts, 1235);
    EXPECT_EQ(packet->duration, 2001);
    EXPECT_EQ(packet->flags, AV_PKT_FLAG_KEY);
    EXPECT_EQ(SubtitleRectText::webVTTSettings(packet.get()), "line:10%");
    // No packet is made for an empty payload, a time too large for 64-bit milliseconds, or a NaN
    // time.
    EXPECT_FALSE(SubtitleCueList::packetForDecoding(StoredSubtitlePacket{1, 1, 0, {}, std::nullopt, 1}));
    EXPECT_FALSE(SubtitleCueList::packetForDecoding(StoredSubtitlePacket{1e300, 1, 0, {'x'}, std::nullopt, 1}));
    EXPECT_FALSE(SubtitleCueList::packetForDecoding(StoredSubtitlePacket{std::nan(""), 1, 0, {'x'}, std::nullopt, 1}));
}

// A stored SubRip packet decodes with FFmpeg's own decoder into the text it carried.
TEST(SubtitleCueListTest, StoredPacketDecodesWithFFmpegsDecoder) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_SUBRIP);
    ASSERT_TRUE(codec);
    platform::ffmpeg::CodecContext context(avcodec_alloc_context3(codec));
    ASSERT_TRUE(context);
    // Matches the milliseconds that packetForDecoding writes into the packet's times.
    context->pkt_timebase = AVRational{1, 1000};
    ASSERT_EQ(avcodec_open2(context.get(), codec, nullptr), 0);
    const std::string body = "<i>Hello</i> there";
    StoredSubtitlePacket stored{12.5, 2, 0, std::vector<std::uint8_t>(body.begin(), body.end()), std::nullopt, 1};

    auto decode = [&](AVPacket* packet) -> std::optional<std::pair<std::string, std::int64_t>> {
        platform::ffmpeg::Subtitle subtitle = platform::ffmpeg::makeSubtitle();
        int got = 0;
        if (avcodec_decode_subtitle2(context.get(), subtitle.get(), &got, packet) < 0 || !got) return std::nullopt;
        std::optional<std::pair<std::string, std::int64_t>> event;
        if (subtitle->num_rects > 0 && subtitle->rects[0]->ass) {
            // The ASS line is copied into a string because the rect belongs to subtitle, which
            // goes out of scope on return.
            event = std::make_pair(std::string(subtitle->rects[0]->ass), packet->pts);
        }
        return event;
    };
    auto event = SubtitleCueList::decodeStoredSubtitlePacket(stored, decode);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->second, 12500);
    // 384 x 288 is the canvas FFmpeg assumes for converted text subtitles. The italic tags split
    // the line into two runs.
    auto parsed = SubtitleRectText::parseASSEvent(event->first, 384, 288);
    ASSERT_TRUE(parsed);
    ASSERT_EQ(parsed->runs.size(), 2u);
    EXPECT_EQ(parsed->runs[0].text, "Hello");
    EXPECT_TRUE(parsed->runs[0].isItalic);
    EXPECT_EQ(parsed->runs[1].text, " there");
    EXPECT_FALSE(SubtitleCueList::decodeStoredSubtitlePacket(StoredSubtitlePacket{}, decode));
}

}  // namespace
}  // namespace subtitle_cue_list_tests
}  // namespace halvex
