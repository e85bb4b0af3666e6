/*
 * Exercises the way ASS event text becomes styled runs, a placement and a cue body, and the way
 * WebVTT cue settings are carried on packets and turned into placements. Most ASS tests go through
 * parse with a fixed script resolution and often compare whole run lists, which pins both the text
 * and the points where runs split. The clean-up steps that follow parsing are fed hand-made runs.
 * Input with nothing to show or nothing readable is expected to give an empty optional.
 */
#include "HalvexEngine/subtitles/SubtitleRectText.h"

#include <gtest/gtest.h>

#include "Platform/FFmpeg/FFmpegHandles.h"
#include "Platform/Foundation/Regex.h"

extern "C" {
#include <libavcodec/packet.h>
}

namespace halvex {
namespace {

// All style fields keep their defaults, so comparing with such a run also proves that no style was
// picked up.
SubtitleTextRun run(std::string text) {
    SubtitleTextRun r;
    r.text = std::move(text);
    return r;
}

SubtitleTextRun bold(std::string text) {
    auto r = run(std::move(text));
    r.isBold = true;
    return r;
}

// Positions are divided by this 384 by 288 grid, so \pos(192,144) is the centre, 0.5 and 0.5.
std::optional<SubtitleRectText::ParsedEvent> parse(std::string_view event) {
    return SubtitleRectText::parseASSEvent(event, 384, 288);
}

TEST(SubtitleRectTextTest, SelectsTheTextFieldOfPacketAndDialogueLayouts) {
    struct Case {
        std::string event;
        std::string text;
    };
    // The packet layout has eight fields before the text and the Dialogue line nine. Commas after
    // those belong to the text. A first field that is not a number, such as "x", means the whole
    // string is text.
    const std::vector<Case> cases = {
        {"0,0,Default,,0,0,0,,Hello", "Hello"},
        {"Hello, world", "Hello, world"},
        {"x,0,Default,,0,0,0,,Hi", "x,0,Default,,0,0,0,,Hi"},
        {"Dialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,Hi", "Hi"},
        {"3,0,Default,,0,0,0,,Text, with, commas", "Text, with, commas"},
    };
    for (const auto& c : cases) {
        auto parsed = parse(c.event);
        ASSERT_TRUE(parsed) << c.event;
        EXPECT_EQ(parsed->runs, std::vector<SubtitleTextRun>{run(c.text)}) << c.event;
        EXPECT_FALSE(parsed->placement) << c.event;
        EXPECT_EQ(parsed->leadingLineBreaks, 0);
    }
}

TEST(SubtitleRectTextTest, OverrideBlocksSplitRunsAndEqualStylesJoin) {
    auto parsed = parse("{\\b1}Bold{\\b0} plain");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->runs, (std::vector<SubtitleTextRun>{bold("Bold"), run(" plain")}));

    // Italic is switched on and off with no text in between, so "a" and "b" have the same style
    // and join into one run.
    parsed = parse("{\\b1}a{\\i1}{\\i0}b");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->runs, std::vector<SubtitleTextRun>{bold("ab")});

    // A font weight such as 700 counts as bold, not just the value 1.
    parsed = parse("{\\b700}x");
    ASSERT_TRUE(parsed);
    EXPECT_TRUE(parsed->runs[0].isBold);
}

TEST(SubtitleRectTextTest, ReadsPrimaryColourAndResetsOnUnreadableColours) {
    struct Case {
        std::string event;
        std::optional<SubtitleColor> color;
    };
    // Values are in blue, green, red order, so 0000FF has its low byte in red and gives 255, 0, 0.
    // Eight digits do not read as a colour and leave none set, just like a bare \c. The tags \3c
    // and \clip must not be taken for \c.
    const std::vector<Case> cases = {
        {"{\\c&H0000FF&}red", SubtitleColor{255, 0, 0}},
        {"{\\1c&H00FF00&}green", SubtitleColor{0, 255, 0}},
        {"{\\c}x", std::nullopt},
        {"{\\c&H00FFFFFF&}x", std::nullopt},
        {"{\\3c&H0000FF&\\clip(0,0,1,1)}x", std::nullopt},
    };
    for (const auto& c : cases) {
        auto parsed = parse(c.event);
        ASSERT_TRUE(parsed) << c.event;
        ASSERT_EQ(parsed->runs.size(), 1u);
        EXPECT_EQ(parsed->runs[0].color, c.color) << c.event;
    }
}

TEST(SubtitleRectTextTest, ColourTagsReadLikeTheirRegularExpressions) {
    // The tag name is \c or \1c not followed by a letter; the value the first &H, one to six hex
    // digits and & in the rest of the tag. Random tags against those expressions.
    const platform::Regex name("^1?c(?![a-zA-Z])");
    const platform::Regex value("&H[0-9A-Fa-f]{1,6}&");
    // The doubled & and H make complete values more frequent, while g and x break them up.
    const std::string alphabet = "&&HH0F9acgx1";
    // A fixed seed gives the same tags on every run, so a failure can be repeated.
    std::uint32_t seed = 9;
    for (int round = 0; round < 3000; ++round) {
        std::string tag = round % 3 == 0 ? "c" : round % 3 == 1 ? "1c" : "";
        for (int k = 0; k < 2 + round % 14; ++k) {
            seed = seed * 1664525u + 1013904223u;
            // The lowest eight bits are skipped because the low bits of such a generator repeat
            // after short periods.
            tag += alphabet[(seed >> 8) % alphabet.size()];
        }
        std::optional<SubtitleColor> expected;
        if (auto match = name.firstMatch(tag)) {
            // The search starts behind the matched name, so only the rest of the tag can supply
            // the value.
            if (auto hex = value.firstMatch(std::string_view(tag).substr(match->byteRange(0)->length))) {
                const auto text = *hex->group(0);
                // Cuts off the leading &H and the closing &: "&HF9&" leaves "F9", which is 249 and
                // ends up in red. Six digits at most always fit.
                const auto v = std::stoul(text.substr(2, text.size() - 3), nullptr, 16);
                expected = SubtitleColor{static_cast<std::uint8_t>(v & 0xFF), static_cast<std::uint8_t>((v >> 8) & 0xFF),
                                         static_cast<std::uint8_t>((v >> 16) & 0xFF)};
            }
        }
        // The alphabet has no brace or backslash, so the random text stays one tag in one block.
        auto parsed = parse("{\\" + tag + "}x");
        ASSERT_TRUE(parsed) << tag;
        EXPECT_EQ(parsed->runs.back().color, expected) << tag;
    }
}

TEST(SubtitleRectTextTest, AlignmentPositionFontsAndResets) {
    auto parsed = parse("{\\an8}Top");
    ASSERT_TRUE(parsed && parsed->placement);
    EXPECT_EQ(parsed->placement->alignment, 8);
    EXPECT_FALSE(parsed->placement->position);

    // Alignments run from 1 to 9; values outside leave the event without a placement.
    EXPECT_FALSE(parse("{\\an0}x")->placement);
    EXPECT_FALSE(parse("{\\an10}x")->placement);

    parsed = parse("{\\pos(192,144)}x");
    ASSERT_TRUE(parsed->placement);
    EXPECT_EQ(parsed->placement->position, (platform::CGPoint{0.5, 0.5}));
    EXPECT_FALSE(parsed->placement->alignment);
    // A script height of zero cannot scale the position, so it is dropped.
    EXPECT_FALSE(SubtitleRectText::parseASSEvent("{\\pos(192,144)}x", 384, 0)->placement);
    // Three numbers are too many and, in the next check, one is too few.
    EXPECT_FALSE(parse("{\\pos(1,2,3)}x")->placement);
    EXPECT_FALSE(parse("{\\pos(1,x)}x")->placement);
    // Only the pieces that read as numbers count: two of them make the position.
    parsed = parse("{\\pos(96, 72,px)}x");
    ASSERT_TRUE(parsed->placement);
    EXPECT_EQ(parsed->placement->position, (platform::CGPoint{0.25, 0.25}));

    parsed = parse("{\\fnArial\\fs42}x");
    EXPECT_EQ(parsed->runs[0].fontName, "Arial");
    EXPECT_EQ(parsed->runs[0].fontSize, 42);
    // A number too large to be represented sets no size.
    EXPECT_FALSE(parse("{\\fs99999999999999999999}x")->runs[0].fontSize);

    // \r resets the style with or without a style name after it, but \rnd4 further down is a
    // different tag and leaves bold on.
    parsed = parse("{\\b1\\rMyStyle}x");
    EXPECT_FALSE(parsed->runs[0].isStyled());
    parsed = parse("{\\b1\\r}x");
    EXPECT_FALSE(parsed->runs[0].isStyled());
    parsed = parse("{\\b1\\rnd4}x");
    EXPECT_TRUE(parsed->runs[0].isBold);
    // These tags are consumed without any effect on the runs, and \move does not count as a
    // position.
    parsed = parse("{\\bord2\\blur1\\shad2\\fscx120\\fad(10,20)\\move(1,2,3,4)}x");
    EXPECT_FALSE(parsed->runs[0].isStyled());
    EXPECT_FALSE(parsed->placement);
}

TEST(SubtitleRectTextTest, EscapesBreaksAndInvisibleEvents) {
    EXPECT_EQ(parse("A\\NB")->runs, std::vector<SubtitleTextRun>{run("A\nB")});
    EXPECT_EQ(parse("a\\hb")->runs, std::vector<SubtitleTextRun>{run("a b")});
    // An unknown escape stays in the text together with its backslash, as does a lone backslash at
    // the end.
    EXPECT_EQ(parse("x\\qy")->runs, std::vector<SubtitleTextRun>{run("x\\qy")});
    EXPECT_EQ(parse("end\\")->runs, std::vector<SubtitleTextRun>{run("end\\")});
    // A placement alone does not make an event; some visible text is needed.
    EXPECT_FALSE(parse("{\\an8}"));
    EXPECT_FALSE(parse("  \\N \n "));

    auto parsed = parse("\\N\\NText");
    ASSERT_TRUE(parsed);
    // Leading breaks are taken out of the text but counted, so the caller can still tell how far
    // down it began.
    EXPECT_EQ(parsed->leadingLineBreaks, 2);
    EXPECT_EQ(parsed->runs, std::vector<SubtitleTextRun>{run("Text")});

    // An unclosed block swallows the rest of the event, and the blank before it is trimmed.
    EXPECT_EQ(parse("Hi {\\i1 there")->runs, std::vector<SubtitleTextRun>{run("Hi")});
}

TEST(SubtitleRectTextTest, CollapsesBlankLinesAndTrimsLineEdgesKeepingStyles) {
    // A line of blanks counts as empty and goes too, while the next check shows that indentation
    // before text is kept.
    EXPECT_EQ(SubtitleRectText::collapsingBlankLines({run("a\n  \n\nb")}), std::vector<SubtitleTextRun>{run("a\nb")});
    EXPECT_EQ(SubtitleRectText::collapsingBlankLines({run("a\n  b")}), std::vector<SubtitleTextRun>{run("a\n  b")});
    // The first line break's run keeps it; a run left empty is dropped.
    EXPECT_EQ(SubtitleRectText::collapsingBlankLines({run("a\n"), bold("\n"), run("b")}),
              (std::vector<SubtitleTextRun>{run("a\n"), run("b")}));

    EXPECT_EQ(SubtitleRectText::trimmingLineEdges({run(" a \n  b ")}), std::vector<SubtitleTextRun>{run("a\nb")});
    // Line edges are judged across runs: the blank after "a" goes because the next run reaches a
    // line break before any text.
    EXPECT_EQ(SubtitleRectText::trimmingLineEdges({bold(" a "), run(" \n b")}),
              (std::vector<SubtitleTextRun>{bold("a"), run("\nb")}));
}

TEST(SubtitleRectTextTest, BodyIsRichOnlyWhenStyled) {
    // Unstyled runs are joined to plain text, and the outer blanks and line break are trimmed.
    auto body = SubtitleRectText::body({run("  Hel"), run("lo \n")});
    ASSERT_TRUE(body);
    ASSERT_TRUE(body->asText());
    EXPECT_EQ(*body->asText(), "Hello");
    // One styled run is enough to make the body rich, and the plain run is then kept beside it.
    body = SubtitleRectText::body({bold("Hel"), run("lo")});
    ASSERT_TRUE(body && body->asRichText());
    EXPECT_EQ(body->asRichText()->size(), 2u);
    EXPECT_FALSE(SubtitleRectText::body({run(" \n ")}));
    EXPECT_FALSE(SubtitleRectText::body({}));
}

TEST(SubtitleRectTextTest, NormalisedAndDialogueText) {
    EXPECT_EQ(SubtitleRectText::normalizedASSText("{\\an8}Hello\\NWorld\\h!"), "Hello\nWorld !");
    EXPECT_FALSE(SubtitleRectText::normalizedASSText("{\\i1} "));
    // The nine leading fields are removed first, then tags are dropped and the escaped \n becomes
    // a line break.
    EXPECT_EQ(SubtitleRectText::dialogueText("Dialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,{\\i1}Hi\\nthere"),
              "Hi\nthere");
    EXPECT_EQ(SubtitleRectText::dialogueText("5,0,Default,,0,0,0,,a, b"), "a, b");
    // An unclosed block stays as text here, whereas parse drops it.
    EXPECT_EQ(SubtitleRectText::normalizedASSText("{a{b}c} {x"), "c} {x");  // a block ends at its first "}"
    EXPECT_EQ(SubtitleRectText::normalizedASSText("a\xFF{\\b1}\nb"), "a\xEF\xBF\xBD\nb");  // invalid bytes as U+FFFD
}

TEST(SubtitleRectTextTest, HeaderValueFirstMatchingLineDecides) {
    // The key is matched without regard to case.
    EXPECT_EQ(SubtitleRectText::assHeaderValue("PlayResX", "[Script Info]\nplayresx: 1920\n"), 1920);
    EXPECT_EQ(SubtitleRectText::assHeaderValue("PlayResX", "  PlayResX: 1920.5  \r\nPlayResY: 3"), 1920.5);
    EXPECT_EQ(SubtitleRectText::assHeaderValue("PlayResY", "PlayResX: 1\r\nPlayResY: 3"), 3);
    // The unreadable first match ends the search; the valid 640 below it is not tried.
    EXPECT_FALSE(SubtitleRectText::assHeaderValue("PlayResX", "PlayResX: abc\nPlayResX: 640"));
    EXPECT_FALSE(SubtitleRectText::assHeaderValue("PlayResX", "[Script Info]\nTitle: x"));
}

TEST(SubtitleRectTextTest, WebVTTSettingsToPlacement) {
    struct Case {
        std::string settings;
        std::optional<long> alignment;
        std::optional<platform::CGPoint> position;
        bool none = false;
    };
    // The line value picks the top or bottom row and align the column: line:80% with align:start
    // gives 1, bottom left. A point needs a line percentage, so line:0 or position:30% alone sets
    // only the alignment. 150% is clamped to 1.0, the part after a comma is ignored and a later
    // line setting replaces an earlier one. Vertical text gets no placement.
    const std::vector<Case> cases = {
        {"align:left", 1, std::nullopt},
        {"line:0", 8, std::nullopt},
        {"line:-1", 2, std::nullopt},
        {"line:10%", 8, platform::CGPoint{0.5, 0.1}},
        {"line:90%,end", 2, platform::CGPoint{0.5, 0.9}},
        {"position:20% line:80% align:start", 1, platform::CGPoint{0.2, 0.8}},
        {"position:30%", 2, std::nullopt},
        {"align:end\tline:150%", 3, platform::CGPoint{1.0, 1.0}},
        {"line:10% line:0", 8, std::nullopt},
        {"vertical:rl line:10%", std::nullopt, std::nullopt, true},
        {"size:50%", std::nullopt, std::nullopt, true},
        {"line:1%0 align:sideways", std::nullopt, std::nullopt, true},
        {"", std::nullopt, std::nullopt, true},
    };
    for (const auto& c : cases) {
        auto placement = SubtitleRectText::placementFromWebVTTSettings(c.settings);
        if (c.none) {
            EXPECT_FALSE(placement) << c.settings;
            continue;
        }
        ASSERT_TRUE(placement) << c.settings;
        EXPECT_EQ(placement->alignment, c.alignment) << c.settings;
        // Stops the test on a mismatch, because the position is dereferenced below.
        ASSERT_EQ(placement->position.has_value(), c.position.has_value()) << c.settings;
        if (c.position) {
            EXPECT_NEAR(placement->position->x, c.position->x, 1e-12) << c.settings;
            EXPECT_NEAR(placement->position->y, c.position->y, 1e-12) << c.settings;
        }
    }
}

TEST(SubtitleRectTextTest, SettingsSideDataRoundTripsOnAPacket) {
    platform::ffmpeg::Packet packet(av_packet_alloc());
    ASSERT_TRUE(packet);
    EXPECT_FALSE(SubtitleRectText::webVTTSettings(packet.get()));
    // An empty string is refused and leaves the packet without side data.
    EXPECT_FALSE(SubtitleRectText::setWebVTTSettings("", packet.get()));
    EXPECT_FALSE(SubtitleRectText::webVTTSettings(packet.get()));
    EXPECT_TRUE(SubtitleRectText::setWebVTTSettings("align:start line:90%", packet.get()));
    std::size_t size = 0;
    av_packet_get_side_data(packet.get(), AV_PKT_DATA_WEBVTT_SETTINGS, &size);
    // The text is 11 + 1 + 8 characters long; a reader must go by the size, not look for a
    // terminator.
    EXPECT_EQ(size, 20u);  // no terminating zero
    EXPECT_EQ(SubtitleRectText::webVTTSettings(packet.get()), "align:start line:90%");

    platform::ffmpeg::Packet invalid(av_packet_alloc());
    // The array has no terminator, hence the explicit length of 2 below. Writing accepts the
    // invalid UTF-8 byte; it is the reading side that rejects it.
    const char bad[] = {'\xff', 'a'};
    ASSERT_TRUE(SubtitleRectText::setWebVTTSettings(std::string_view(bad, 2), invalid.get()));
    EXPECT_FALSE(SubtitleRectText::webVTTSettings(invalid.get()));
}

}  // namespace
}  // namespace halvex
