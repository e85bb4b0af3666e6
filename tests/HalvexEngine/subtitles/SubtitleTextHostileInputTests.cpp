// Subtitle text from untrusted media, shaped to make the text helpers scan the same bytes again and
// again: every helper must answer a megabyte of it in linear time (each case here takes
// milliseconds; a quadratic helper takes hours and ends the run at its time-out) with the same
// result it gives on normal text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HalvexEngine/subtitles/SubtitleRectText.h"
#include "HalvexEngine/subtitles/WebVTTSegment.h"

namespace halvex {
namespace subtitle_text_hostile_input_tests {
namespace {

constexpr std::size_t kHostileBytes = 1 << 20;

std::string repeated(std::string_view piece, std::size_t bytes = kHostileBytes) {
    std::string out;
    out.reserve(bytes + piece.size());
    while (out.size() < bytes) out.append(piece);
    return out;
}

std::size_t copies(std::string_view piece) { return (kHostileBytes + piece.size() - 1) / piece.size(); }

SubtitleTextRun run(std::string text) {
    SubtitleTextRun r;
    r.text = std::move(text);
    return r;
}

TEST(SubtitleTextHostileInputTest, BlankLinesCollapseInOnePass) {
    // Every line break starts a scan over the white space behind it.
    const auto breaks = repeated("\n ");
    EXPECT_EQ(SubtitleRectText::collapsingBlankLines({run("a" + breaks + "b")}),
              std::vector<SubtitleTextRun>{run("a\n b")});
    EXPECT_EQ(SubtitleRectText::collapsingBlankLines({run("a\n"), run(breaks), run("b")}),
              (std::vector<SubtitleTextRun>{run("a\n"), run(" "), run("b")}));
    EXPECT_EQ(SubtitleRectText::trimmingLineEdges({run(repeated(" \n"))}),
              std::vector<SubtitleTextRun>{run(std::string(copies(" \n"), '\n'))});
}

TEST(SubtitleTextHostileInputTest, UnclosedOverrideBlocksAreKeptInOnePass) {
    // Each "{" without a "}" behind it used to be tried against the rest of the text.
    const auto braces = repeated("{");
    EXPECT_EQ(SubtitleRectText::normalizedASSText(braces + "x"), braces + "x");
    EXPECT_EQ(SubtitleRectText::dialogueText("Dialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,," + braces), braces);
    // One "}" at the very end closes the first "{" and everything up to it goes.
    EXPECT_EQ(SubtitleRectText::normalizedASSText(repeated("{a") + "}x"), "x");
    EXPECT_EQ(SubtitleRectText::normalizedASSText(repeated("{}") + "y"), "y");
    EXPECT_EQ(WebVTTSegment::cleanedCueText(repeated("{}") + "x"), "x");
    EXPECT_EQ(WebVTTSegment::cleanedCueText(braces), braces);
}

TEST(SubtitleTextHostileInputTest, EventsWithManyStyleChangesParseInOnePass) {
    // Style changes around nothing: the text accumulates in one run.
    auto parsed = SubtitleRectText::parseASSEvent(repeated("x{\\b1}{\\b0}"), 384, 288);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->runs, std::vector<SubtitleTextRun>{run(std::string(copies("x{\\b1}{\\b0}"), 'x'))});

    // A hundred thousand runs of white space before the text.
    parsed = SubtitleRectText::parseASSEvent(repeated("{\\b1} {\\b0} ") + "end", 384, 288);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->runs, std::vector<SubtitleTextRun>{run("end")});
    parsed = SubtitleRectText::parseASSEvent("start" + repeated("{\\b1} {\\b0} "), 384, 288);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->runs, std::vector<SubtitleTextRun>{run("start")});

    EXPECT_FALSE(SubtitleRectText::parseASSEvent(repeated("{"), 384, 288));
    parsed = SubtitleRectText::parseASSEvent(repeated("\\N ") + "x", 384, 288);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->leadingLineBreaks, static_cast<int>(copies("\\N ")));
}

}  // namespace
}  // namespace subtitle_text_hostile_input_tests
}  // namespace halvex
