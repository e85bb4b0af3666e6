/*
 * Feeds ASS packets with start and end times in seconds to ASSScriptBuilder and checks the script
 * it puts together. add() parses the packet lines and tells whether it took a new event,
 * eventCount() gives the number kept, and script() joins the header and the events sorted by
 * start. The early tests use handwritten packets to pin down time rounding, duplicates, line
 * layout, splitting and reset. The last one reads real packets from a Matroska file through
 * libavformat and compares the result with ffmpeg's own output, so it needs the ffmpeg tool.
 */
#include "HalvexEngine/subtitles/ASSScriptBuilder.h"

#include <gtest/gtest.h>

#include "Platform/FFmpeg/FFmpegHandles.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include "tests/support/core/TestEnvironment.h"
#include "tests/support/subtitles/SubtitleTools.h"

namespace halvex {
namespace {

TEST(ASSScriptBuilderTest, TimestampRoundsCentisecondsHalfAwayFromZero) {
    // 59.995 s rounds up to 60.00 and must carry into the minutes. Negative times and NaN become
    // zero, and hours are neither padded nor capped.
    const std::vector<std::pair<double, std::string>> cases = {
        {0, "0:00:00.00"},        {3661.235, "1:01:01.24"}, {0.125, "0:00:00.13"}, {59.995, "0:01:00.00"},
        {-2, "0:00:00.00"},       {36000, "10:00:00.00"},   {360000, "100:00:00.00"}, {std::nan(""), "0:00:00.00"},
    };
    for (const auto& [seconds, text] : cases) EXPECT_EQ(ASSScriptBuilder::timestamp(seconds), text) << seconds;
}

TEST(ASSScriptBuilderTest, AddsPacketEventsOnceAndDropsReadOrder) {
    ASSScriptBuilder builder("[Script Info]");
    // A packet line is ReadOrder, Layer, Style, Name, three margins, Effect and Text. Only the
    // first eight commas separate fields, so the comma in "Hello, world" stays in the text.
    EXPECT_TRUE(builder.add("12,0,Default,,0,0,0,,Hello, world", 1.5, 3));
    EXPECT_FALSE(builder.add("12,0,Default,,0,0,0,,Hello, world", 1.5, 3));
    EXPECT_EQ(builder.eventCount(), 1u);
    // The same line at another start is a new event, so the start time takes part in the check for
    // duplicates.
    EXPECT_TRUE(builder.add("12,0,Default,,0,0,0,,Hello, world", 1.6, 3));
    EXPECT_EQ(builder.eventCount(), 2u);
    // The header has no events section, so the builder adds one with its Format line. The leading
    // 12 is gone, and the times now follow the layer.
    EXPECT_EQ(builder.script(),
              "[Script Info]\n\n[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
              "Dialogue: 0,0:00:01.50,0:00:03.00,Default,,0,0,0,,Hello, world\n"
              "Dialogue: 0,0:00:01.60,0:00:03.00,Default,,0,0,0,,Hello, world");
}

TEST(ASSScriptBuilderTest, SkipsLinesWithoutThePacketLayout) {
    ASSScriptBuilder builder("");
    // In order: one field too few, an empty ReadOrder, a letter before the digits, and a space
    // before them.
    for (const std::string bad : {"0,0,Default,,0,0,0,Hi", ",0,Default,,0,0,0,,Hi", "x1,0,Default,,0,0,0,,Hi",
                                  " 12,0,Default,,0,0,0,,Hi"}) {
        EXPECT_FALSE(builder.add(bad, 1, 2)) << bad;
    }
    EXPECT_FALSE(builder.add("a\nb\n\n", 1, 2));
    EXPECT_EQ(builder.eventCount(), 0u);
    // A sign without digits, a fraction and a double sign are not integers either.
    for (const std::string bad : {"+,0,Default,,0,0,0,,Hi", "1.5,0,Default,,0,0,0,,Hi", "--1,0,Default,,0,0,0,,Hi"}) {
        EXPECT_FALSE(builder.add(bad, 1, 2)) << bad;
    }
    EXPECT_TRUE(builder.add("-3,1,Sign,,0,0,0,,x", 1, 2));
    // Digits of any length make a ReadOrder.
    EXPECT_TRUE(builder.add("+123456789012345678901234,0,Default,,0,0,0,,y", 1, 2));
    EXPECT_EQ(builder.eventCount(), 2u);
}

TEST(ASSScriptBuilderTest, SplitsOnlyAtLoneLineFeedsAndOrdersByStart) {
    // This header already has an events section, so the script must not get a second one.
    ASSScriptBuilder builder("[Script Info]\n[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text");
    EXPECT_TRUE(builder.add("1,0,Default,,0,0,0,,first 5\n2,0,Default,,0,0,0,,second 5", 5, 6));
    EXPECT_EQ(builder.eventCount(), 2u);
    // A line feed after a carriage return does not split, so what follows it remains part of the
    // first event's text and the count rises by only one.
    EXPECT_TRUE(builder.add("3,0,Default,,0,0,0,,at 2\r\n4,0,Default,,0,0,0,,same line", 2, 3));
    EXPECT_EQ(builder.eventCount(), 3u);
    EXPECT_TRUE(builder.add("5,0,Default,,0,0,0,,third 5", 5, 6));
    const auto lines = varnu::testing::dialogueLines(builder.script());
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(builder.script().find("[Events]"), builder.script().rfind("[Events]"));
    EXPECT_EQ(lines[0], "Dialogue: 0,0:00:02.00,0:00:03.00,Default,,0,0,0,,at 2");
    EXPECT_NE(builder.script().find(",at 2\r\n4,0,Default,,0,0,0,,same line\n"), std::string::npos);
    // Events with an equal start keep the order in which they were added, even across separate
    // add() calls.
    EXPECT_EQ(lines[1], "Dialogue: 0,0:00:05.00,0:00:06.00,Default,,0,0,0,,first 5");
    EXPECT_EQ(lines[2], "Dialogue: 0,0:00:05.00,0:00:06.00,Default,,0,0,0,,second 5");
    EXPECT_EQ(lines[3], "Dialogue: 0,0:00:05.00,0:00:06.00,Default,,0,0,0,,third 5");
}

TEST(ASSScriptBuilderTest, HeaderLosesNulAndResetForgetsEvents) {
    // The length of 15 is the 14 visible and newline characters plus the NUL; without it the
    // string would end before the NUL.
    ASSScriptBuilder builder(std::string("[Script Info]\n\0", 15));
    EXPECT_EQ(builder.header(), "[Script Info]\n");
    EXPECT_TRUE(builder.add("0,0,Default,,0,0,0,,x", 1, 2));
    builder.reset();
    EXPECT_EQ(builder.eventCount(), 0u);
    // Accepted again after the reset, so the memory of duplicates is cleared along with the
    // events.
    EXPECT_TRUE(builder.add("0,0,Default,,0,0,0,,x", 1, 2));
}

// The events of a Matroska ASS stream, rebuilt, give the Dialogue lines ffmpeg's own ASS muxer
// writes for the same file.
TEST(ASSScriptBuilderTest, MatchesFFmpegsScriptForAMatroskaStream) {
    varnu::testing::ScratchDirectory scratch("ass-builder");
    varnu::testing::writeTextFile(scratch / "x.srt",
                                  "1\n00:00:01,500 --> 00:00:03,000\nHello, world\n\n"
                                  "2\n00:00:02,000 --> 00:00:04,250\n<i>Second</i> line\nwith break\n\n"
                                  "3\n01:01:05,070 --> 01:01:06,000\nThird & <b>last</b>\n\n");
    const std::string mkv = (scratch / "x.mkv").string();
    ASSERT_EQ(varnu::testing::runTool({"ffmpeg", "-loglevel", "error", "-y", "-i", (scratch / "x.srt").string(),
                                       "-c:s", "ass", mkv})
                  .exitCode,
              0);
    ASSERT_EQ(varnu::testing::runTool({"ffmpeg", "-loglevel", "error", "-y", "-i", mkv, "-c:s", "copy",
                                       (scratch / "x.ass").string()})
                  .exitCode,
              0);

    platform::ffmpeg::InputFormatContext format;
    platform::ffmpeg::Dictionary options;
    options.set("protocol_whitelist", "file");
    ASSERT_EQ(platform::ffmpeg::openInput(format, mkv.c_str(), nullptr, &options), 0);
    ASSERT_GE(avformat_find_stream_info(format.get(), nullptr), 0);
    AVStream* stream = format->streams[0];
    ASSERT_EQ(stream->codecpar->codec_id, AV_CODEC_ID_ASS);
    // The stream's extradata holds the script header. It is copied by its size, not read up to a
    // terminator.
    ASSScriptBuilder builder(std::string(reinterpret_cast<const char*>(stream->codecpar->extradata),
                                         static_cast<std::size_t>(stream->codecpar->extradata_size)));
    platform::ffmpeg::Packet packet(av_packet_alloc());
    int accepted = 0;
    while (av_read_frame(format.get(), packet.get()) >= 0) {
        // Packet times count in units of the stream's time base: with 1/1000, a pts of 1500
        // becomes 1.5 s.
        const double tb = av_q2d(stream->time_base);
        const std::string text(reinterpret_cast<const char*>(packet->data), static_cast<std::size_t>(packet->size));
        accepted += builder.add(text, packet->pts * tb, (packet->pts + packet->duration) * tb) ? 1 : 0;
        EXPECT_FALSE(builder.add(text, packet->pts * tb, (packet->pts + packet->duration) * tb));  // fed twice
        // Releases the packet's data before the next read; the text was copied out above.
        av_packet_unref(packet.get());
    }

    EXPECT_EQ(accepted, 3);
    const auto expected = varnu::testing::dialogueLines(varnu::testing::readTextFile(scratch / "x.ass"));
    // Without this check two empty lists would compare as equal.
    ASSERT_EQ(expected.size(), 3u);
    EXPECT_EQ(varnu::testing::dialogueLines(builder.script()), expected);
}

}  // namespace
}  // namespace halvex
