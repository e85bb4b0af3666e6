/*
 * Runs the WebVTT writer and reader on hand-made cues, on each other's output and on damaged
 * bytes. Writing goes from cue text through cleaning, which strips override blocks, folds blank
 * lines and escapes markup, to a document with or without a timestamp map. Reading needs the
 * signature and a complete map, then takes the cues whose timing lines it can read and drops the
 * rest. ffmpeg serves as a second reader, so the writer is not judged by its own parser alone. The
 * final test joins repeated live cues, which works on engine cues and not on document text.
 */
#include "HalvexEngine/subtitles/WebVTTSegment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "tests/support/core/ByteCorruption.h"
#include "tests/support/core/TestEnvironment.h"
#include "tests/support/subtitles/SubtitleTools.h"

namespace halvex {
namespace {

using Cue = WebVTTSegment::Cue;

// Builds a plain text cue without a placement, so the coalescing test differs just in id, times
// and text.
SubtitleCue textCue(long id, double start, double end, std::string text) {
    return SubtitleCue{id, start, end, SubtitleCue::Body::text(std::move(text)), std::nullopt};
}

TEST(WebVTTSegmentTest, TimestampTruncatesSecondsAndCapsMilliseconds) {
    // Truncation matters at 1.9996, which gives 1.999; rounding would give 2.000 and put the cue
    // later than asked. Negative and NaN input falls to zero. Infinity and 1e300 are held at the
    // largest signed 64-bit count of seconds, 9223372036854775807, which is 2562047788015215 h 30
    // min 7 s. Hours are padded to two digits but may grow beyond them.
    const std::vector<std::pair<double, std::string>> cases = {
        {0, "00:00:00.000"},
        {1.9996, "00:00:01.999"},
        {1.0004, "00:00:01.000"},
        {61.25, "00:01:01.250"},
        {3661.5, "01:01:01.500"},
        {360000, "100:00:00.000"},
        {-3, "00:00:00.000"},
        {std::nan(""), "00:00:00.000"},
        {std::numeric_limits<double>::infinity(), "2562047788015215:30:07.000"},
        {1e300, "2562047788015215:30:07.000"},
    };
    for (const auto& [seconds, text] : cases) EXPECT_EQ(WebVTTSegment::timestamp(seconds), text) << seconds;
}

TEST(WebVTTSegmentTest, DocumentsSkipInvisibleCuesAndRaiseEndsToStarts) {
    // An empty list still gives a document with its signature, and the mapped form below keeps its
    // map line too, since the reader refuses a segment without one.
    EXPECT_EQ(WebVTTSegment::document({}), "WEBVTT\n\n");
    EXPECT_EQ(WebVTTSegment::mappedDocument({}, 10, true), "WEBVTT\nX-TIMESTAMP-MAP=MPEGTS:0,LOCAL:00:00:00.000\n\n");
    // The second cue is nothing but an override block and the third nothing but white space, so
    // neither is written. The last one ends at 5, before its start at 7, and its end is raised to
    // 7.
    const std::vector<Cue> cues = {{1, 2, "{\\an8}Hello\\NWorld"}, {2, 3, "{\\i1}"}, {3, 4, "  \n "}, {7, 5, "late"}};
    EXPECT_EQ(WebVTTSegment::document(cues),
              "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\nHello\nWorld\n\n00:00:07.000 --> 00:00:07.000\nlate\n\n");
}

TEST(WebVTTSegmentTest, MappedDocumentShiftsOnlyWhenAsked) {
    // With an offset of 10 the first cue moves from 8..12 to -2..2 and its start is held at 0. The
    // second moves from 20..18 to 10..8, and its end is then raised to its start, giving 10..10.
    const std::vector<Cue> cues = {{8, 12, "x"}, {20, 18, "y"}};
    EXPECT_EQ(WebVTTSegment::mappedDocument(cues, 10, true),
              "WEBVTT\nX-TIMESTAMP-MAP=MPEGTS:0,LOCAL:00:00:00.000\n\n"
              "00:00:00.000 --> 00:00:02.000\nx\n\n00:00:10.000 --> 00:00:10.000\ny\n\n");
    // With the flag off the offset of 10 has no effect and the times stay 8 and 12.
    EXPECT_EQ(WebVTTSegment::mappedDocument({cues[0]}, 10, false),
              "WEBVTT\nX-TIMESTAMP-MAP=MPEGTS:0,LOCAL:00:00:00.000\n\n00:00:08.000 --> 00:00:12.000\nx\n\n");
}

TEST(WebVTTSegmentTest, CueTextCannotEndACueOrForgeOne) {
    // Ampersands and angle brackets are escaped, so text that looks like a tag is shown as typed
    // and not taken as markup.
    EXPECT_EQ(WebVTTSegment::cleanedCueText("Tom & Jerry <b>"), "Tom &amp; Jerry &lt;b&gt;");
    // A blank line ends a cue and an arrow marks a timing line. Folding the first and escaping the
    // second keeps the forged cue inside the payload of the real one.
    EXPECT_EQ(WebVTTSegment::cleanedCueText("a\n\n00:00:09.000 --> 00:00:10.000\nforged"),
              "a\n00:00:09.000 --&gt; 00:00:10.000\nforged");
    // The line break escapes become newlines before blank lines are folded, so a run of them with
    // spaces between leaves one break.
    EXPECT_EQ(WebVTTSegment::cleanedCueText("one\\N\\N  \\Ntwo"), "one\ntwo");
    EXPECT_EQ(WebVTTSegment::cleanedCueText("keep {unclosed"), "keep {unclosed");
    // The edges are trimmed after the blocks are gone; otherwise the spaces outside the two blocks
    // would remain around the x.
    EXPECT_EQ(WebVTTSegment::cleanedCueText(" {\\b1}x{\\b0} "), "x");
    // Written and read back: still one cue each, with the text as it went in.
    const std::vector<Cue> cues = {{1, 2, "a\n\n00:00:09.000 --> 00:00:10.000\nforged"}, {3, 4, "b"}};
    // The mapped form is needed here because the reader rejects a document without a map. The
    // offset is 0 and unused, so the times come back as they went in.
    auto parsed = WebVTTSegment::parse(WebVTTSegment::mappedDocument(cues, 0, false));
    ASSERT_TRUE(parsed);
    ASSERT_EQ(parsed->cues.size(), 2u);
    // The reader leaves entities as they are, so the arrow is still escaped in the parsed text.
    EXPECT_EQ(parsed->cues[0].text, "a\n00:00:09.000 --&gt; 00:00:10.000\nforged");
}

TEST(WebVTTSegmentTest, FFmpegReadsTheDocumentBackWithTheSameCues) {
    varnu::testing::ScratchDirectory scratch("webvtt");
    const std::vector<Cue> cues = {
        {1, 2.5, "Tom & Jerry <b>bold</b>\\Nline two"},
        {3, 4, "a\n\nforged --> b"},
        {3661.25, 3662, "{\\an8}top"},
    };
    // The cues cover what an outside reader could misread: markup characters, an arrow after a
    // blank line, an override block and a time beyond one hour.
    varnu::testing::writeTextFile(scratch / "doc.vtt", WebVTTSegment::document(cues));
    auto ass = varnu::testing::runTool(
        {"ffmpeg", "-loglevel", "error", "-y", "-i", (scratch / "doc.vtt").string(), "-f", "ass", "-"});
    ASSERT_EQ(ass.exitCode, 0);
    // ffmpeg decodes the entities, so the original ampersand, tags and arrow reappear as plain
    // text. Its times have two decimals: 3661.25 s becomes 1:01:01.25.
    EXPECT_EQ(varnu::testing::dialogueLines(ass.output),
              (std::vector<std::string>{
                  "Dialogue: 0,0:00:01.00,0:00:02.50,Default,,0,0,0,,Tom & Jerry <b>bold</b>\\Nline two",
                  "Dialogue: 0,0:00:03.00,0:00:04.00,Default,,0,0,0,,a\\Nforged --> b",
                  "Dialogue: 0,1:01:01.25,1:01:02.00,Default,,0,0,0,,top",
              }));
}

TEST(WebVTTSegmentTest, ParseTimeAndTimestampMap) {
    // A comma works as the decimal sign. Minutes may pass 59 when they lead, so 75:00.000 is 75 *
    // 60 = 4500, and hours may have more than two digits.
    EXPECT_EQ(WebVTTSegment::parseTime("00:01,500"), 1.5);
    EXPECT_EQ(WebVTTSegment::parseTime("1:00:00.5"), 3600.5);
    EXPECT_EQ(WebVTTSegment::parseTime("75:00.000"), 4500);
    EXPECT_EQ(WebVTTSegment::parseTime("123:00:00.000"), 442800);
    // Two or three fields are required, none of them empty, and white space in front is refused.
    EXPECT_FALSE(WebVTTSegment::parseTime("00:00:00:00.000"));
    EXPECT_FALSE(WebVTTSegment::parseTime("5.0"));
    EXPECT_FALSE(WebVTTSegment::parseTime(" 00:01.000"));
    EXPECT_FALSE(WebVTTSegment::parseTime("00::01.000"));

    using Map = std::pair<double, std::int64_t>;
    // The pair holds the local time in seconds first and the MPEG-TS count second, whichever order
    // the line has them in.
    EXPECT_EQ(WebVTTSegment::parseTimestampMap("X-TIMESTAMP-MAP=MPEGTS:900000,LOCAL:00:00:00.000"), (Map{0, 900000}));
    EXPECT_EQ(WebVTTSegment::parseTimestampMap("X-TIMESTAMP-MAP=LOCAL:00:00:00.000,MPEGTS:900000"), (Map{0, 900000}));
    // A doubled equals sign and spaces around the number are tolerated, as is a negative count.
    EXPECT_EQ(WebVTTSegment::parseTimestampMap("X-TIMESTAMP-MAP==LOCAL:00:01.000, MPEGTS: -5 "), (Map{1, -5}));
    // When a key is repeated the last one decides: a good value after a bad one is taken, and on
    // the next line an empty value after a good one refuses the whole map.
    EXPECT_EQ(WebVTTSegment::parseTimestampMap("X-TIMESTAMP-MAP=MPEGTS:x,LOCAL:00:00.000,MPEGTS:7"), (Map{0, 7}));
    EXPECT_FALSE(WebVTTSegment::parseTimestampMap("X-TIMESTAMP-MAP=MPEGTS:7,LOCAL:00:00.000,MPEGTS:"));
    EXPECT_FALSE(WebVTTSegment::parseTimestampMap("X-TIMESTAMP-MAP=LOCAL: 00:00:00.000,MPEGTS:1"));
    // The count does not fit a signed 64-bit integer, so the map is refused and not clamped.
    EXPECT_FALSE(WebVTTSegment::parseTimestampMap("X-TIMESTAMP-MAP=MPEGTS:99999999999999999999,LOCAL:00:00.000"));
    EXPECT_FALSE(WebVTTSegment::parseTimestampMap("X-TIMESTAMP-MAP="));
    EXPECT_FALSE(WebVTTSegment::parseTimestampMap("X-TIMESTAMP-MAP=local:00:00.000,mpegts:1"));
}

TEST(WebVTTSegmentTest, ParsesSegmentsAndSkipsBadTimingLines) {
    // Blank lines may come before the signature, and line ends may be mixed. Settings after a
    // space are cut off, while a tab after the end time makes the timing line unreadable and loses
    // that cue. The cue at 6 has a payload of white space and is dropped without swallowing the
    // cue right after it. The last cue needs no newline at its end.
    const std::string text =
        "\r\n  \nWEBVTT - live\r\nX-TIMESTAMP-MAP=MPEGTS:900000,LOCAL:00:00:00.000\n\n"
        "NOTE a comment\n\n"
        "id-1\n00:00:01.000 --> 00:00:02.000 align:start line:90%\nfirst\n  indented &amp; <i>kept</i>\n\n"
        "00:00:03.000 --> 00:00:04.000\talign:start\nskipped timing\n\n"
        "00:00:05.000 --> 00:00:04.500\nbackwards\n\n"
        "00:00:06.000 --> 00:00:07.000\n   \n"
        "00:00:08.000 --> 00:00:09.000\nlast";
    auto segment = WebVTTSegment::parse(text);
    ASSERT_TRUE(segment);
    EXPECT_EQ(segment->anchorLocalSeconds, 0);
    EXPECT_EQ(segment->anchorMPEGTS90k, 900000);
    // The backwards cue keeps its end of 4.5: the writer raises ends to starts, the reader does
    // not.
    EXPECT_EQ(segment->cues,
              (std::vector<Cue>{{1, 2, "first\n  indented &amp; <i>kept</i>"}, {5, 4.5, "backwards"}, {8, 9, "last"}}));
}

TEST(WebVTTSegmentTest, RejectsSegmentsWithoutSignatureOrAnchor) {
    // The map lacks its local half, which counts as having no anchor. A byte order mark in front
    // of the signature, or a map placed before it, is refused as well.
    EXPECT_FALSE(WebVTTSegment::parse("WEBVTT\nX-TIMESTAMP-MAP=MPEGTS:900000\n\n00:01.000 --> 00:02.000\nx\n"));
    EXPECT_FALSE(WebVTTSegment::parse("\xEF\xBB\xBFWEBVTT\nX-TIMESTAMP-MAP=MPEGTS:0,LOCAL:00:00.000\n"));
    EXPECT_FALSE(WebVTTSegment::parse("WEBVTT\n\n00:01.000 --> 00:02.000\nx\n"));
    EXPECT_FALSE(WebVTTSegment::parse(" \n\t\n"));
    EXPECT_FALSE(WebVTTSegment::parse("X-TIMESTAMP-MAP=MPEGTS:0,LOCAL:00:00.000\nWEBVTT\n"));
    // The header alone is enough: a segment without cues is valid.
    EXPECT_TRUE(WebVTTSegment::parse("WEBVTT\nX-TIMESTAMP-MAP=MPEGTS:0,LOCAL:00:00.000\n"));
}

// Times are digits: a sign, an exponent or a word that the number reader takes ("inf", "nan")
// would give a cue that never ends, or one at no time at all.
TEST(WebVTTSegmentTest, TimesAreOnlyDigits) {
    // The last entry is made of digits alone, but 1e306 hours times 3600 exceeds the largest
    // double and would become infinite, so checking the characters is not sufficient.
    for (const std::string& text :
         std::vector<std::string>{"00:00:inf", "00:00:infinity", "nan:00.000", "00:00:nan", "-00:01.000", "+00:01.000",
                                  "00:-1.000", "00:1e3", "00:01.5e2", "1e1:00.000", "00:01.", "00:.5", "0x1:00.000",
                                  "1" + std::string(306, '0') + ":00:00.000"}) {
        EXPECT_FALSE(WebVTTSegment::parseTime(text)) << text;
    }
    EXPECT_FALSE(WebVTTSegment::parseTimestampMap("X-TIMESTAMP-MAP=MPEGTS:0,LOCAL:00:00:inf"));
    // A bad time at either end of the timing line drops just that cue, and reading goes on to the
    // next.
    const auto segment = WebVTTSegment::parse(
        "WEBVTT\nX-TIMESTAMP-MAP=MPEGTS:0,LOCAL:00:00.000\n\n00:00:01.000 --> 00:00:inf\nforever\n\n"
        "nan:00.000 --> 00:02.000\nnowhen\n\n00:03.000 --> 00:04.000\nkept\n");
    ASSERT_TRUE(segment);
    EXPECT_EQ(segment->cues, (std::vector<Cue>{{3, 4, "kept"}}));
}

// Damaged segments: truncations, flipped and inserted bytes, runs of zero and 0xFF bytes. The
// reader ends, and what it gives is made of the segment's own text at finite, non-negative times.
TEST(WebVTTSegmentTest, CorruptedSegmentsGiveFiniteCuesOrNone) {
    std::string good = "WEBVTT\nX-TIMESTAMP-MAP=MPEGTS:900000,LOCAL:00:00:00.000\n\n";
    for (int i = 0; i < 12; ++i) {
        // Minutes repeat after ten cues and seconds after six: cue 7 runs from 07:01.250 to
        // 07:02.750, and cue 10 falls back to 00:04.250.
        good += "0" + std::to_string(i % 10) + ":0" + std::to_string(i % 6) + ".250 --> 0" + std::to_string(i % 10) +
                ":0" + std::to_string(i % 6 + 1) + ".750 align:start\nline " + std::to_string(i) + "\nsecond\n\n";
    }
    // The fixed seed makes a failing round repeatable.
    std::mt19937 random(20261229);
    std::size_t parsed = 0;
    for (int round = 0; round < 4000; ++round) {
        const auto bytes = varnu::testing::corruptBytes(std::vector<std::uint8_t>(good.begin(), good.end()), random);
        const std::string text(bytes.begin(), bytes.end());
        const auto segment = WebVTTSegment::parse(text);
        // Refusing a damaged segment is a valid outcome; the checks below apply to those that are
        // accepted.
        if (!segment) continue;
        ++parsed;
        ASSERT_TRUE(std::isfinite(segment->anchorLocalSeconds)) << text;
        for (const auto& cue : segment->cues) {
            ASSERT_TRUE(std::isfinite(cue.start) && std::isfinite(cue.end) && cue.start >= 0 && cue.end >= 0) << text;
            ASSERT_FALSE(cue.text.empty());
            // Entities are not expanded and nothing is added, so a cue cannot be longer than its
            // segment.
            ASSERT_LE(cue.text.size(), text.size());
        }
    }
    // Guards the test itself: if nearly every damaged segment were refused, the checks in the loop
    // would hardly run.
    EXPECT_GT(parsed, 1000u);
    // Corrupted times in the table of digits they may become.
    for (const std::string time : {"00:01.000", "01:02:03.456", "99:59.999"}) {
        for (int round = 0; round < 500; ++round) {
            const auto bytes = varnu::testing::corruptBytes(std::vector<std::uint8_t>(time.begin(), time.end()),
                                                            random);
            const std::string text(bytes.begin(), bytes.end());
            if (const auto value = WebVTTSegment::parseTime(text)) {
                ASSERT_TRUE(std::isfinite(*value) && *value >= 0) << text;
            }
        }
    }
}

TEST(WebVTTSegmentTest, CoalescesRepeatedLiveCues) {
    std::vector<SubtitleCue> existing = {textCue(1, 3, 5, "Hi")};
    // The new cue starts 0.2 s after the old one ends and has the same text, so it extends the old
    // cue, which keeps its id and start.
    auto merged = WebVTTSegment::coalesceCues(existing, {textCue(9, 5.2, 7, "Hi")});
    ASSERT_EQ(merged.size(), 1u);
    EXPECT_EQ(merged[0].id, 1);
    EXPECT_EQ(merged[0].startTime, 3);
    EXPECT_EQ(merged[0].endTime, 7);

    // A gap of 0.3 s is too wide, so cue 9 stays separate. Cue 10 overlaps the existing cue and
    // pulls its start back from 3 to 2.8.
    merged = WebVTTSegment::coalesceCues(existing, {textCue(9, 5.3, 7, "Hi"), textCue(10, 2.8, 4, "Hi")});
    ASSERT_EQ(merged.size(), 2u);
    EXPECT_EQ(merged[0].startTime, 2.8);
    EXPECT_EQ(merged[1].id, 9);

    SubtitleTextRun run;
    run.text = "Hi";
    // Same times and same words, but a rich text body: the plain cue 13 must not be joined to it.
    // Of the three cues two remain, with the plain one last.
    const SubtitleCue rich{11, 3, 5, SubtitleCue::Body::richText({run}), std::nullopt};
    const SubtitleCue image{12, 3, 5, SubtitleCue::Body::image({}), std::nullopt};
    merged = WebVTTSegment::coalesceCues({rich}, {image, textCue(13, 3, 5, "Hi")});
    ASSERT_EQ(merged.size(), 2u);
    EXPECT_EQ(merged[1].id, 13);
}

}  // namespace
}  // namespace halvex
