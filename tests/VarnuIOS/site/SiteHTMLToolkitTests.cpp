// The HTML toolkit of the site parsers: the cases that pin each operation down, and a
// deterministic comparison of the hand-written scans (tags, elements, cells, plain text) with the
// same operations written literally on the regex engine, over thousands of generated fragments.
#include <gtest/gtest.h>

#include <random>

#include "Platform/Foundation/Regex.h"
#include "Platform/Foundation/Text.h"
#include "VarnuIOS/site/SiteHTMLParser.h"
#include "VarnuIOS/site/SiteHTMLPatterns.h"

namespace site_html_toolkit_tests {

using namespace varnu;
using platform::Regex;

namespace {

// --- The operations as written with the patterns, for comparison ------------------------------

constexpr Regex::Options caseless = Regex::Options::caseInsensitive;

// Replaces one entity after another over the whole text, so the order of steps shows in the
// result. "&amp;lt;" turns into "&lt;" in the second step and into "<" in the sixth, but
// "&amp;nbsp;" ends as "&nbsp;" because that step has already run.
std::string referenceEntities(std::string text) {
    const std::pair<const char*, const char*> steps[] = {{"&nbsp;", " "}, {"&amp;", "&"},  {"&quot;", "\""},
                                                         {"&#039;", "'"}, {"&apos;", "'"}, {"&lt;", "<"},
                                                         {"&gt;", ">"}};
    for (const auto& [from, to] : steps) {
        std::string out;
        std::size_t copied = 0;
        const std::string_view needle(from);
        // The search goes on behind the needle in the old text, so a replacement is not scanned
        // again in the same step: "&amp;amp;" gives "&amp;" and no more.
        for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) {
            out.append(text, copied, at - copied);
            out += to;
            copied = at + needle.size();
        }
        // Adds the rest after the last hit. With no hit, copied is still 0 and the text passes
        // through whole.
        out.append(text, copied);
        text = out;
    }
    return text;
}

std::string referencePlainText(const std::string& html) {
    // Alternatives are tried from left to right, so comment, script and style must come before the
    // plain tag; otherwise "<script>" would go alone and its body would stay as text. That is what
    // happens to a script that is never closed.
    static const Regex markup("<!--[\\s\\S]*?-->|<script[\\s\\S]*?</script>|<style[\\s\\S]*?</style>|<[^>]+>",
                              caseless);
    static const Regex space("\\s+");
    // Entities are decoded after the markup is gone, so "&lt;b&gt;" survives as the text "<b>".
    // White space is folded last, because both removed tags and "&nbsp;" leave spaces behind.
    return platform::trimmingWhitespaceAndNewlines(
        space.replacingMatches(referenceEntities(markup.replacingMatches(html, " ")), " "));
}

// A half-open range of byte offsets into the scanned text, fit for substr.
struct Tag {
    std::size_t begin, end;
};

std::vector<Tag> referenceTags(const std::string& html) {
    // A comment is matched as one piece, which hides the tags inside it. Scripts get no such
    // treatment here, so tags within a script are found. "<>" is no tag, since at least one
    // character must stand between the brackets.
    static const Regex tag("<!--[\\s\\S]*?-->|<[^>]+>", caseless);
    std::vector<Tag> tags;
    for (const auto& match : tag.matches(html))
        tags.push_back({match.byteRange()->offset, match.byteRange()->offset + match.byteRange()->length});
    return tags;
}

// Gives the name in lower case for opening and closing tags alike, with white space allowed around
// the slash. A comment has no name, because "!" does not fit the pattern.
std::optional<std::string> referenceTagName(const std::string& tag) {
    static const Regex name("^<\\s*/?\\s*([a-zA-Z0-9]+)", caseless);
    auto match = name.firstMatch(tag);
    if (!match) return std::nullopt;
    return platform::lowercased(*match->group(1));
}

// Pairs each closing tag with the nearest open one and records the element when it closes, so
// inner elements come before the outer one. The wanted name must be in lower case, as the names it
// is compared with are.
std::vector<std::string> referenceElements(const std::string& wanted, const std::string& html) {
    std::vector<std::string> found;
    std::vector<std::size_t> stack;
    for (const Tag& tag : referenceTags(html)) {
        const std::string text = html.substr(tag.begin, tag.end - tag.begin);
        // An empty optional differs from any string, so comments drop out here too.
        if (referenceTagName(text) != wanted) continue;
        if (text.rfind("</", 0) == 0) {
            // A closing tag with nothing open is ignored.
            if (stack.empty()) continue;
            found.push_back(html.substr(stack.back(), tag.end - stack.back()));
            stack.pop_back();
        } else if (text.size() < 2 || text.compare(text.size() - 2, 2, "/>") != 0) {
            // Only tags that do not end in "/>" are pushed. Those still on the stack at the end
            // were never closed and are not reported.
            stack.push_back(tag.begin);
        }
    }
    return found;
}

std::vector<std::string> referenceCells(const std::string& row) {
    // The first ">" ends the row's opening tag; cells are looked for behind it.
    const auto open = row.find('>');
    if (open == std::string::npos) return {};
    std::size_t close = std::string::npos;
    std::string lower = row;  // ASCII lower case keeps the byte positions
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Takes the last "</tr" in the row, so the end of a nested table's row does not cut the outer
    // row short. A hit before the opening tag's end does not count.
    for (std::size_t at = lower.rfind("</tr"); at != std::string::npos && at >= open;
         at = at == 0 ? std::string::npos : lower.rfind("</tr", at - 1)) {
        close = at;
        break;
    }
    if (close == std::string::npos) return {};
    // The length cannot drop below zero: close is at or after open, and it cannot equal open
    // because one is "<" and the other ">".
    const std::string inner = row.substr(open + 1, close - open - 1);
    std::vector<std::string> cells;
    std::size_t search = 0;
    int depth = 0;
    std::size_t start = std::string::npos;
    for (const Tag& tag : referenceTags(inner)) {
        const std::string text = inner.substr(tag.begin, tag.end - tag.begin);
        // Starting behind the previous tag makes the search find this occurrence and not an
        // earlier tag with the same text.
        const auto at = inner.find(text, search);
        if (at == std::string::npos) continue;
        search = at + text.size();
        if (referenceTagName(text) != "td") continue;
        if (text.rfind("</", 0) != 0) {
            if (text.size() >= 2 && text.compare(text.size() - 2, 2, "/>") == 0) continue;
            // Only the outermost cell sets the start; deeper ones just raise the depth. For
            // "<td>a<td>b</td></td>" the depth runs 1, 2, 1, 0 and one cell comes out, holding all
            // of it.
            if (depth == 0) start = at;
            ++depth;
        } else if (depth >= 2) {
            --depth;
        } else {
            // At depth 1 this closing tag ends a top-level cell. At depth 0 it is a stray, which
            // adds nothing and only resets the state.
            if (depth == 1 && start != std::string::npos)
                cells.push_back(inner.substr(start, at + text.size() - start));
            depth = 0;
            start = std::string::npos;
        }
    }
    // A cell still open at the end of the row is left out.
    return cells;
}

// Fragments built from pieces that meet every branch of the scans: comments, scripts and styles in
// both cases (and with the long s that ICU folds to "s"), unclosed and self-closing tags, nested
// cells, entities, and every kind of white space.
std::string generatedFragment(std::mt19937& random) {
    // Bare pieces such as "<", "<td" and "</tr" join with whatever follows into tags not listed
    // here. Some literals are split after a hex escape because the escape would otherwise swallow
    // the next letter: the "c" of "cript" is a hex digit.
    static const std::vector<std::string> pieces = {"<",
                                                    ">",
                                                    "<!--",
                                                    "-->",
                                                    "<!-->",
                                                    "<script>",
                                                    "</SCRIPT>",
                                                    "<\xC5\xBF"
                                                    "cript>",
                                                    "</\xC5\xBF"
                                                    "cript >",
                                                    "<style type=x>",
                                                    "</Style>",
                                                    "<tr>",
                                                    "</TR>",
                                                    "<tr class=\"a\">",
                                                    "</tr",
                                                    "<td>",
                                                    "</td>",
                                                    "<TD/>",
                                                    "< td>",
                                                    "</ td>",
                                                    "<td",
                                                    "<table>",
                                                    "</table>",
                                                    "<a href='x'>",
                                                    "</a>",
                                                    "x",
                                                    "中文",
                                                    " ",
                                                    "\t",
                                                    "\n",
                                                    "\r\n",
                                                    "\xE3\x80\x80",
                                                    "\xC2\xA0",
                                                    "\xC2\x85",
                                                    "\x0B",
                                                    "&amp;",
                                                    "&nbsp;",
                                                    "&lt;td&gt;",
                                                    "&amp;lt;",
                                                    "&#039;",
                                                    "&#39;",
                                                    "\xE2\x84\xAA",
                                                    "<\xE2\x84\xAA>",
                                                    "<>",
                                                    "a>b",
                                                    "<br/>",
                                                    "\xF0\x9F\x98\x80"};
    std::uniform_int_distribution<int> count(0, 30);
    // Both bounds are inclusive, hence the minus one.
    std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
    std::string out;
    // The count is drawn once, from 0 to 30, so empty fragments occur as well.
    for (int n = count(random); n > 0; --n) out += pieces[pick(random)];
    return out;
}

}  // namespace

TEST(SiteHTMLToolkit, ScansAgreeWithThePatternsTheyStandFor) {
    // The fixed seed makes a failure repeatable. The standard fixes this engine's numbers but not
    // how the distributions use them, so another standard library may build other fragments.
    std::mt19937 random(20240501);
    for (int i = 0; i < 4000; ++i) {
        const std::string fragment = generatedFragment(random);
        ASSERT_EQ(SiteHTMLParser::plainText(fragment), referencePlainText(fragment)) << fragment;
        ASSERT_EQ(SiteHTMLParser::elements("td", fragment), referenceElements("td", fragment)) << fragment;
        // The scan gets "TR" and the reference "tr", which checks that the scan ignores the case
        // of the wanted name.
        ASSERT_EQ(SiteHTMLParser::elements("TR", fragment), referenceElements("tr", fragment)) << fragment;
        ASSERT_EQ(SiteHTMLParser::elements("script", fragment), referenceElements("script", fragment)) << fragment;
        // Every third row lacks its opening tag and every fourth its closing tag, so every twelfth
        // lacks both and rests on what the fragment holds.
        const std::string row = (i % 3 == 0 ? "" : "<tr class=\"row\">") + fragment + (i % 4 == 0 ? "" : "</tr>");
        ASSERT_EQ(SiteHTMLParser::cells(row), referenceCells(row)) << row;
    }
}

TEST(SiteHTMLToolkit, WhiteSpaceIsWhatTheRegexEngineCallsWhiteSpace) {
    static const Regex space("\\s");
    for (char32_t scalar = 1; scalar < 0x3100; ++scalar) {
        if (scalar >= 0xD800 && scalar < 0xE000) continue;
        // The letters on both sides keep the character from being trimmed away. White space then
        // shows as exactly "a b", and the comparison below fails both for a space that is missed
        // and for one too many.
        const std::string text = "a" + platform::utf8(std::u32string(1, scalar)) + "b";
        const bool white = space.hasMatch(platform::utf8(std::u32string(1, scalar)));
        ASSERT_EQ(SiteHTMLParser::plainText(text) == "a b", white) << std::hex << static_cast<unsigned>(scalar);
    }
}

TEST(SiteHTMLToolkit, PlainTextAndEntities) {
    struct Case {
        const char* html;
        const char* text;
    };
    // Among the edge cases, "&#39;" stays as it is although "&#039;" is decoded, since only the
    // listed spellings count. "a <b" keeps its "<" because no ">" makes it a tag.
    const Case cases[] = {
        {"<p>A &amp; B</p>\n<p>  C </p>", "A & B C"},
        {"<!-- c --><script>var x = '<b>';</script><STYLE>p{}</STYLE><br/>", ""},
        {"<SCRIPT>alert(1)</script>visible", "visible"},
        {"&lt;b&gt;shown&lt;/b&gt;", "<b>shown</b>"},
        {"a&amp;quot;b", "a\"b"},
        {"&#39; &#x27; &copy;", "&#39; &#x27; &copy;"},
        {"&amp;lt;", "<"},
        {"x\xE3\x80\x80\xC2\xA0y", "x y"},
        {"a <b", "a <b"},
    };
    for (const auto& c : cases) EXPECT_EQ(SiteHTMLParser::plainText(c.html), c.text) << c.html;
    EXPECT_EQ(SiteHTMLParser::decodeEntities("&amp;quot;"), "\"");
    // A byte that is not valid UTF-8 comes out as U+FFFD, whose three bytes are EF BF BD.
    EXPECT_EQ(SiteHTMLParser::plainText(std::string("ok\xFF", 3)), "ok\xEF\xBF\xBD");
}

TEST(SiteHTMLToolkit, ElementsPairLikeBracketsInClosingOrder) {
    const std::string layout =
        "<table><tr><td><table><tr id=1><td>a</td></tr><tr id=2><td>b</td></tr></table></td></tr></table>";
    // The outer row opens first but closes last, so it is expected at index 2, behind the two rows
    // nested in it.
    const auto rows = SiteHTMLParser::elements("tr", layout);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], "<tr id=1><td>a</td></tr>");
    EXPECT_EQ(rows[1], "<tr id=2><td>b</td></tr>");
    EXPECT_EQ(rows[2].rfind("<tr><td><table>", 0), 0u);
    EXPECT_EQ(SiteHTMLParser::elements("tr", "<tr><td>x</td></TR>"), std::vector<std::string>{"<tr><td>x</td></TR>"});
    EXPECT_TRUE(SiteHTMLParser::elements("tr", "<tr><td>never closed").empty());
    EXPECT_TRUE(SiteHTMLParser::elements("tr", "</tr><!-- <tr></tr> -->").empty());
    // Unlike plainText, the element scan looks inside scripts, so this row is found.
    EXPECT_EQ(SiteHTMLParser::elements("tr", "<script><tr>x</tr></script>").size(), 1u);
}

TEST(SiteHTMLToolkit, CellsAreTheTopLevelCellsOfARow) {
    // Without a closing row tag there is no end to cut at, and even complete cells are not
    // returned.
    EXPECT_TRUE(SiteHTMLParser::cells("<tr><td>a</td><td>b</td>").empty());
    // The third cell is never closed and is dropped, while the two before it are kept.
    EXPECT_EQ(SiteHTMLParser::cells("<tr><td>a</td><td>b</td><td>c</tr>"),
              (std::vector<std::string>{"<td>a</td>", "<td>b</td>"}));
    const auto nested = SiteHTMLParser::cells(
        "<tr><td>a</td><td><table><tr><td>x</td><td>y</td></tr></table></td></tr>");
    ASSERT_EQ(nested.size(), 2u);
    EXPECT_EQ(nested[1], "<td><table><tr><td>x</td><td>y</td></tr></table></td>");
}

TEST(SiteHTMLToolkit, AttributesAndClassText) {
    EXPECT_EQ(SiteHTMLParser::attribute("title", "<span title=\"2024-05-01 12:30:45\">3天前</span>"),
              "2024-05-01 12:30:45");
    // The name must match as a whole; the tail of "data-src" is not "src".
    EXPECT_FALSE(SiteHTMLParser::attribute("src", "<img data-src=\"a.jpg\">"));
    // A value ends at the first quote of either kind, whichever kind opened it.
    EXPECT_EQ(SiteHTMLParser::attribute("title", "<b title=\"Tom's\">"), "Tom");
    // The attribute name matches in any case, and entities in the value are decoded.
    EXPECT_EQ(SiteHTMLParser::attribute("href", "<a HREF='x.php?a=1&amp;b=2'>"), "x.php?a=1&b=2");
    // A value without quotes is not read.
    EXPECT_FALSE(SiteHTMLParser::attribute("alt", "<img alt=bare>"));
    // The wanted class may be one of several in the attribute, but it has to be a whole word, as
    // the check for "Uploader" shows.
    EXPECT_EQ(SiteHTMLParser::text("Uploader_Name", "<span class=\"nowrap Uploader_Name\"><b>发布者甲</b></span>"),
              "发布者甲");
    EXPECT_FALSE(SiteHTMLParser::text("Uploader", "<span class=\"Uploader_Name\">x</span>"));
}

TEST(SiteHTMLToolkit, IntegersAndLabelledIntegers) {
    EXPECT_EQ(SiteHTMLParser::integer("<td><b>1,234</b></td>"), 1234);
    // No digits and a number too large for the result both give 0, so a caller cannot tell them
    // from a real zero.
    EXPECT_EQ(SiteHTMLParser::integer("<td>-</td>"), 0);
    EXPECT_EQ(SiteHTMLParser::integer("<td>1234567890123456789012345</td>"), 0);
    EXPECT_EQ(SiteHTMLParser::integer("<td>\xEF\xBC\x91\xEF\xBC\x92</td>"), 0);  // full-width digits do not parse
    EXPECT_EQ(SiteHTMLParser::labeledInteger({"做种", "seed"}, "做种： 12 下载：3"), 12);
    // The letters between the label "seed" and the number stop the match.
    EXPECT_EQ(SiteHTMLParser::labeledInteger({"做种", "seed"}, "Seeders 5"), 0);
    // "seed" comes first both in the list and in the text, so this checks the caseless match but
    // does not tell which order decides.
    EXPECT_EQ(SiteHTMLParser::labeledInteger({"seed", "做种"}, "SEED:7 做种:9"), 7);
}

TEST(SiteHTMLToolkit, PromotionMarks) {
    struct Case {
        const char* html;
        const char* marks;
    };
    // Class names, alt texts and visible text all count. The marks follow an order of their own:
    // "2X Free" gives the free mark first, and the percentage comes before the general offer mark
    // although the text has them the other way round. The 2 of "Season 2" makes no 2X mark.
    const Case cases[] = {
        {"<td>plain title</td>", ""},
        {"<td><img class=\"pro_free\" src=\"x.gif\"></td>", "免费"},
        {"<td><img alt=\"2X Free\" src=\"x.gif\"></td>", "免费 · 2X"},
        {"<td><img class=\"pro_50pctdown\"></td>", "50%"},
        {"<td>Season 2 优惠 30% off</td>", "30% · 优惠"},
        {"<td>FREE for all</td>", "免费"},
    };
    for (const auto& c : cases) EXPECT_EQ(SiteHTMLParser::promotion(c.html), c.marks) << c.html;
}

TEST(SiteHTMLToolkit, PatternsRunCaselessAndInvalidOnesMatchNothing) {
    const auto groups = SiteHTMLParser::captureGroups("<A HREF=\"([^\"]*)\">(x)?", "<a href=\"one\"><a href=\"two\">x");
    ASSERT_EQ(groups.size(), 2u);
    // The whole match is not part of the groups, and a group that took no part is an empty string,
    // so the positions stay fixed.
    EXPECT_EQ(groups[0], (std::vector<std::string>{"one", ""}));
    EXPECT_EQ(groups[1], (std::vector<std::string>{"two", "x"}));
    // A pattern that does not compile gives an empty result and does not throw.
    EXPECT_TRUE(SiteHTMLParser::captureGroups("(unclosed", "anything").empty());
    EXPECT_EQ(SiteHTMLParser::matchedTexts("b+", "abBbc"), std::vector<std::string>{"bBb"});
}

// Checks one direction only: whenever the regex matches, mayMatch must say yes, or a real match
// would be skipped. A yes without a match is allowed and costs just a regex run.
TEST(SiteHTMLPatterns, APatternMatchesOnlyTextsThatHoldItsNeededTexts) {
    // Texts of the site's shapes, their corruptions and the characters whose case folds reach ASCII.
    std::vector<std::string> texts = {"<a href=\"?cat=1\">x</a>",
                                      "<A HREF='details.php?ID=7'>t</A>",
                                      "<a href=\"detail\xC5\xBF.php?id=1\">x</a>",
                                      "<img alt=\"image\" src=a>",
                                      "2024-05-01 12:30",
                                      "1.5 GiB",
                                      "<span class=\"optiontag\">x</span>",
                                      "<\xC5\xBFpan>x</\xC5\xBFpan>",
                                      "[优惠剩余时间 1天]",
                                      "<h1>x</h1>",
                                      "<H2>y</H2>",
                                      " [Free]",
                                      "<dd id=\"dbsummary\">x</dd>",
                                      "<div id=\"kdescr\">",
                                      "<div id=\"\xE2\x84\xAA"
                                      "de\xC5\xBF"
                                      "cr\">",
                                      "剧情简介：x【影片参数】",
                                      "a/b",
                                      "<a href=\"x\" cat=\"?cat=1\">\xEF\xAC\x81</a>",
                                      "<dd id=\"db\xC3\x9F"
                                      "ummary\">x</dd>"};
    std::mt19937 random(7);
    // The remainder by 19 picks from the hand-written texts at the front of the list. When a text
    // is added there, this number must grow with it, or the new one is tested only bare.
    for (int i = 0; i < 800; ++i)
        texts.push_back(generatedFragment(random) + texts[i % 19] + generatedFragment(random));
    for (const SiteHTMLPattern* pattern : sitepatterns::all()) {
        for (const auto& text : texts) {
            if (!pattern->regex().hasMatch(text)) continue;
            EXPECT_TRUE(pattern->mayMatch(text)) << pattern->regex().pattern() << " in " << text;
        }
    }
}

TEST(SiteHTMLPatterns, OnlyLiteralsThatFoldToThemselvesAreNeeded) {
    // These hold no letter or letter pair that a character outside ASCII folds to, so a search
    // that ignores only ASCII case cannot miss them.
    EXPECT_EQ(SiteHTMLPattern::needsOfLiteral("做种"), std::vector<std::string>{"做种"});
    EXPECT_EQ(SiteHTMLPattern::needsOfLiteral("title"), std::vector<std::string>{"title"});
    EXPECT_EQ(SiteHTMLPattern::needsOfLiteral("Uploader_Name"), std::vector<std::string>{"Uploader_Name"});
    // Each of these can match text with other bytes: "s" also matches U+017F, "k" the Kelvin sign,
    // "fi" a ligature, and an accented letter its capital. Demanding the literal would lose such
    // matches, so no need is reported. The empty literal has nothing to demand.
    for (const char* literal : {"seed", "leech\xC3\xA9", "kind", "fill", "", "\xE2\x84\xAA"}) {
        EXPECT_TRUE(SiteHTMLPattern::needsOfLiteral(literal).empty()) << literal;
    }
    EXPECT_TRUE(containsIgnoringASCIICase("xx</A>yy", "</a>"));
    // The text ends one character before the needle does, and a partial hit at the end must not
    // count.
    EXPECT_FALSE(containsIgnoringASCIICase("</b", "</b>"));
}

}  // namespace site_html_toolkit_tests
