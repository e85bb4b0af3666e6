// Regular expressions on ICU's engine: the patterns the grouping and failover rules use, options,
// capture groups by number and name, UTF-16 and byte ranges on text with emoji and CJK,
// replacement templates and typed errors.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "Platform/Foundation/Regex.h"
#include "Platform/Foundation/RegexError.h"

using platform::ByteRange;
using platform::Regex;
using platform::RegexError;
using platform::UTF16Range;

namespace {

// The first alternative takes the Han form with digits or numerals, the second "season" or "s"
// with a number. The second consumes the separator before it but only looks at the one after, so
// "Titan.SEASON2.1080p" becomes "Titan .1080p" with the second dot kept.
const char* const seasonMarker =
    "(?i)(?:第\\s*[0-9一二三四五六七八九十百零〇两]+\\s*季|(?:^|[\\s._–—-])(?:season\\s*|s)0*\\d{1,3}(?=$|[\\s._–—-]))";
// The lookbehind leaves the Han character or digit in place; the match starts at the separators
// and runs to the end of the line, provided a Latin letter follows them.
const char* const latinTailAfterHan = "(?<=[\\p{Han}0-9])[\\s._–—-]+[A-Za-z].*$";

// Markers go first and leave a blank, then the tail is cut. The order shows in the result: "三体 S1"
// becomes "三体 " here, while cutting the tail first would leave "三体". The patterns are static, so
// each is compiled once, on the first call.
std::string normalizedSeriesTitle(const std::string& title) {
    static const Regex marker(seasonMarker);
    static const Regex tail(latinTailAfterHan);
    return tail.replacingMatches(marker.replacingMatches(title, " "), "");
}

}  // namespace

TEST(Regex, SeasonMarkersAndLatinTailsAreRemovedFromSeriesTitles) {
    struct Case { const char* input; const char* expected; };
    // Blanks are not trimmed or merged. In the first case the original blank stays beside the one
    // put in for the marker, which gives two.
    const Case cases[] = {
        {"进击的巨人 第二季", "进击的巨人  "},
        {"进击的巨人第 3 季", "进击的巨人 "},
        {"Attack on Titan S01", "Attack on Titan "},
        {"Attack on Titan season 2", "Attack on Titan "},
        {"Attack.on.Titan.SEASON2.1080p", "Attack.on.Titan .1080p"},
        {"Attack.on.Titan.SEASON.2", "Attack.on.Titan.SEASON.2"},  // "." is no blank after "season"
        {"S1", " "},
        {"Sons of Anarchy", "Sons of Anarchy"},   // "s" not followed by digits and a boundary
        {"Mission S1000", "Mission S1000"},       // four digits are not a season
        {"三体 Three-Body", "三体"},
        {"2049 Blade Runner", "2049"},
        {"Blade Runner 2049", "Blade Runner 2049"},  // the tail rule needs Han or a digit before it
    };
    for (const auto& c : cases) {
        EXPECT_EQ(normalizedSeriesTitle(c.input), c.expected) << c.input;
    }
}

TEST(Regex, FindsHttpServerErrorsCaseSensitively) {
    const Regex serverError("HTTP\\s*5\\d\\d");
    struct Case { const char* text; bool expected; };
    const Case cases[] = {
        {"Emby 请求失败（HTTP 502）", true}, {"HTTP503", true}, {"HTTP \t 599 gateway", true},
        {"http 502", false}, {"status 502", false}, {"HTTP 404", false}, {"HTTP 5x2", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(serverError.hasMatch(c.text), c.expected) << c.text;
    }
}

TEST(Regex, OptionsChangeWhatMatches) {
    EXPECT_FALSE(Regex("season").hasMatch("SEASON"));
    EXPECT_TRUE(Regex("season", Regex::Options::caseInsensitive).hasMatch("SEASON"));
    // Passes if either spelling matches, so it does not settle whether "ß" also has to match "SS".
    EXPECT_TRUE(Regex("(?i)straße").hasMatch("STRASSE") || Regex("(?i)straße").hasMatch("STRAßE"));

    EXPECT_FALSE(Regex("a.b").hasMatch("a\nb"));
    EXPECT_TRUE(Regex("a.b", Regex::Options::dotMatchesLineSeparators).hasMatch("a\nb"));

    // Without the option the anchors hold only at the ends of the whole text, and \w cannot cross
    // the line breaks between, so nothing matches. With it each of the three lines matches.
    EXPECT_EQ(Regex("^\\w+$").numberOfMatches("one\ntwo\nthree"), 0u);
    EXPECT_EQ(Regex("^\\w+$", Regex::Options::anchorsMatchLines).numberOfMatches("one\ntwo\nthree"), 3u);

    EXPECT_TRUE(Regex("a.b", Regex::Options::ignoreMetacharacters).hasMatch("xa.by"));
    EXPECT_FALSE(Regex("a.b", Regex::Options::ignoreMetacharacters).hasMatch("axb"));
}

TEST(Regex, MatchesHanCharactersAndLookarounds) {
    const auto han = Regex("\\p{Han}+").matches("abc中文def汉字");
    ASSERT_EQ(han.size(), 2u);
    EXPECT_EQ(han[0].group(), "中文");
    EXPECT_EQ(han[1].group(), "汉字");

    // Lookarounds test the neighbours without consuming them, so the match is the bare number.
    const auto price = Regex("(?<=¥)\\d+(?=元)").firstMatch("价格¥128元整");
    ASSERT_TRUE(price);
    EXPECT_EQ(price->group(), "128");
    // The lookbehind rules out a match at "1". The \b is needed too: without it "28" would match,
    // since the character before it is "1" and not "¥".
    EXPECT_FALSE(Regex("(?<!¥)\\b\\d+").hasMatch("¥128"));
}

TEST(Regex, RangesAreUTF16UnitsAndByteRangesPointIntoTheUTF8Text) {
    // "😀" is 2 UTF-16 units and 4 bytes; "中" 1 unit and 3 bytes.
    const std::string text = "😀中ab😀c";
    // The text before "ab" takes 2 + 1 = 3 units and 4 + 3 = 7 bytes, so the match starts at 3 in
    // one measure and 7 in the other. Its length is 2 + 2 + 1 = 5 units, or 2 + 4 + 1 = 7 bytes.
    const auto match = Regex("(ab)(😀)(c)").firstMatch(text);
    ASSERT_TRUE(match);
    EXPECT_EQ(match->range(), (UTF16Range{3, 5}));
    EXPECT_EQ(match->range(1), (UTF16Range{3, 2}));
    EXPECT_EQ(match->range(2), (UTF16Range{5, 2}));
    EXPECT_EQ(match->range(3), (UTF16Range{7, 1}));
    EXPECT_EQ(match->byteRange(), (ByteRange{7, 7}));
    EXPECT_EQ(match->byteRange(2), (ByteRange{9, 4}));
    // Only the byte range may index the std::string; the UTF-16 range would cut into the middle of
    // a character.
    const ByteRange whole = *match->byteRange();
    EXPECT_EQ(text.substr(whole.offset, whole.length), "ab😀c");
}

TEST(Regex, CaptureGroupsByNumberAndName) {
    const Regex episode("[Ss](?<season>\\d{1,2})[Ee](?<episode>\\d{1,3})(?:-(?<last>\\d+))?");
    EXPECT_EQ(episode.numberOfCaptureGroups(), 3u);
    const auto match = episode.firstMatch("三体.S01E07.2160p");
    ASSERT_TRUE(match);
    // One more than the number of capture groups, because range 0 is the whole match.
    EXPECT_EQ(match->numberOfRanges(), 4u);
    EXPECT_EQ(match->group("season"), "01");
    EXPECT_EQ(match->group(2), "07");
    EXPECT_EQ(match->range("episode"), (UTF16Range{7, 2}));
    // A group that exists but took no part in the match is an empty result, not an error.
    EXPECT_EQ(match->group("last"), std::nullopt);
    EXPECT_FALSE(match->range("last").found());
    EXPECT_EQ(match->byteRange("last"), std::nullopt);
    // Asking for a group the pattern does not have is an error, and the type tells how it was
    // asked: RegexError for a name, std::out_of_range for a number.
    EXPECT_THROW(match->group("missing"), RegexError);
    EXPECT_THROW(match->group(9), std::out_of_range);
}

TEST(Regex, ReplacesWithTemplates) {
    struct Case { const char* pattern; const char* text; const char* templ; const char* expected; };
    // Templates take groups by number or name, $0 for the whole match, and a backslash to make "$"
    // literal. "x*" matches the empty text at all four positions of "abc", so a dash lands before
    // each letter and at the end.
    const Case cases[] = {
        {"(\\w+)@(\\w+)", "alice@example bob@host", "$2:$1", "example:alice host:bob"},
        {"(?<y>\\d{4})-(?<m>\\d{2})", "2024-06", "${m}/${y}", "06/2024"},
        {"\\d+", "a1b22c", "\\$", "a$b$c"},
        {"\\d+", "a1b22c", "<$0>", "a<1>b<22>c"},
        {"x*", "abc", "-", "-a-b-c-"},
        {"😀", "a😀b😀", "中", "a中b中"},
        {"nothing", "unchanged", "x", "unchanged"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Regex(c.pattern).replacingMatches(c.text, c.templ), c.expected) << c.pattern;
    }
    try {
        // The pattern has one group, so $2 refers to nothing. It is reported as a template error,
        // not replaced by empty text.
        Regex("(a)").replacingMatches("a", "$2");
        ADD_FAILURE() << "a missing group in the template must throw";
    } catch (const RegexError& error) {
        EXPECT_EQ(error.kind(), RegexError::Kind::invalidTemplate);
    }
}

TEST(Regex, InvalidPatternsThrowATypedError) {
    // Each pattern breaks in its own way: an open group, an open set, a quantifier with nothing to
    // repeat, a broken group name, an unknown property and a reversed interval.
    for (const char* pattern : {"(unclosed", "[a-", "*start", "(?<bad", "\\p{NoSuchScript}", "a{2,1}"}) {
        try {
            Regex regex(pattern);
            ADD_FAILURE() << pattern << " compiled";
        } catch (const RegexError& error) {
            EXPECT_EQ(error.kind(), RegexError::Kind::invalidPattern) << pattern;
            EXPECT_FALSE(error.icuError().empty()) << pattern;
            // The message must quote the pattern, so that a log line alone shows which one failed.
            EXPECT_NE(std::string(error.what()).find(pattern), std::string::npos) << error.what();
        }
    }
}

TEST(Regex, EscapedPatternsAndTemplatesAreLiteral) {
    // Mixes pattern metacharacters, a template reference, a backslash and a multi-byte character,
    // so an escape that misses one of them changes the match.
    const std::string hostile = "a.b*c(d)[e]$1\\f|中";
    EXPECT_EQ(Regex(Regex::escapedPattern(hostile)).firstMatch("xx" + hostile + "yy")->group(), hostile);
    EXPECT_FALSE(Regex(Regex::escapedPattern("a.b")).hasMatch("axb"));
    EXPECT_EQ(Regex("X").replacingMatches("X", Regex::escapedTemplate("$1\\n")), "$1\\n");
}

TEST(Regex, IllFormedBytesAreSearchedAsReplacementCharacters) {
    const std::string text = std::string("ok\xFF") + "中";
    const auto match = Regex("\\uFFFD(中)").firstMatch(text);
    ASSERT_TRUE(match);
    // The bad byte is searched as U+FFFD but still counts as the single byte it is in the source:
    // 1 + 3 = 4. Counting the three bytes that U+FFFD takes in UTF-8 would give 6.
    EXPECT_EQ(match->byteRange(), (ByteRange{2, 4}));
    EXPECT_EQ(match->group(1), "中");
}

// All threads share one const Regex without a lock. Each call finds 1, 22, 333 and 5, and "四" is
// no \d, so the total is 4 threads times 200 calls times 4 matches, 3200.
TEST(Regex, OneRegexServesManyThreads) {
    const Regex digits("\\d+");
    std::vector<std::thread> threads;
    std::atomic<int> total{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) total += static_cast<int>(digits.numberOfMatches("1 22 333 四 5"));
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(total.load(), 4 * 200 * 4);
}

TEST(Regex, ABudgetEndsABacktrackingSearchOfHostileTextAndEveryLaterOne) {
    // A link whose content runs to "</a>": on text with thousands of openings and no closing,
    // every opening scans to the end, which without a bound takes minutes.
    const Regex link("<a\\b[^>]*href\\s*=\\s*[\"']([^\"']*)[\"'][^>]*>([\\s\\S]*?)</a>",
                     Regex::Options::caseInsensitive);
    std::string hostile;
    for (int i = 0; i < 20000; ++i) hostile += "<a href=\"?cat=1\">x";

    // The budget is passed by reference and used up by the searches it is given to, so one budget
    // can bound a whole series of them.
    platform::RegexBudget budget(5'000'000);
    try {
        (void)link.matches(hostile, budget);
        ADD_FAILURE() << "the search finished within the budget";
    } catch (const RegexError& error) {
        // Running out is an error, so a caller cannot take a cut-off search for one that found
        // nothing.
        EXPECT_EQ(error.kind(), RegexError::Kind::matchFailed);
        EXPECT_EQ(error.icuError(), "U_REGEX_STOPPED_BY_CALLER");
    }
    EXPECT_TRUE(budget.isSpent());
    EXPECT_EQ(budget.remainingSteps(), 0u);
    // A spent budget refuses even a search that would match at once.
    EXPECT_THROW((void)Regex("x").firstMatch("x", budget), RegexError);
    EXPECT_THROW((void)Regex("x").replacingMatches("x", "y", budget), RegexError);
}

TEST(Regex, SearchesWithinTheirBudgetFindWhatUnboundedOnesFind) {
    const Regex link("<a\\b[^>]*href\\s*=\\s*[\"']([^\"']*)[\"'][^>]*>([\\s\\S]*?)</a>",
                     Regex::Options::caseInsensitive);
    // Here each opening has its "</a>" close by, so the lazy group ends after a few characters and
    // the cost grows with the length of the page.
    std::string page;
    for (int i = 0; i < 2000; ++i)
        page += "<tr><td><a href=\"details.php?id=" + std::to_string(i) + "\">标题 " + std::to_string(i) +
                "</a></td></tr>\n";

    platform::RegexBudget budget(1'000'000);
    const auto bounded = link.matches(page, budget);
    const auto unbounded = link.matches(page);
    ASSERT_EQ(bounded.size(), 2000u);
    ASSERT_EQ(bounded.size(), unbounded.size());
    EXPECT_EQ(bounded[1999].group(2), unbounded[1999].group(2));
    EXPECT_FALSE(budget.isSpent());
    // The same budget carries on after the large search, so these calls draw on what that one
    // left.
    EXPECT_EQ(Regex("\\s+").replacingMatches("a \n b", " ", budget), "a b");
    EXPECT_EQ(Regex("b").firstMatch("abc", budget)->byteRange(), (ByteRange{1, 1}));
}

TEST(Regex, ByteRangesOfEveryMatchTileTheTextAcrossEmojiAndIllFormedBytes) {
    // The literals are split because a hex escape takes in each hex digit that follows: "b" and
    // "c" would otherwise become part of the escapes before them.
    const std::string text = std::string("😀a中\xFF") + "b\xF0\x9F" + "c😀😀";
    const auto all = Regex("(?s)(.)").matches(text);
    std::size_t next = 0;
    for (const auto& match : all) {
        const auto bytes = *match.byteRange(1);
        EXPECT_EQ(bytes.offset, next);
        // The group returns the source bytes, so an ill-formed sequence comes back as it was and
        // not as U+FFFD.
        EXPECT_EQ(match.group(1), text.substr(bytes.offset, bytes.length));
        next = bytes.offset + bytes.length;
    }
    EXPECT_EQ(next, text.size());
    EXPECT_EQ(all.size(), 9u);  // 4 emoji and letters, 中, and one U+FFFD per ill-formed sequence

    // The group is captured inside the lookbehind and so lies before the match: bytes 1 to 5, with
    // the match starting at 5. Byte offsets therefore cannot be found by counting forward from the
    // start of the match.
    const auto behind = Regex("(?<=(😀))b").firstMatch("x😀b");
    ASSERT_TRUE(behind);
    EXPECT_EQ(behind->byteRange(1), (ByteRange{1, 4}));
    EXPECT_EQ(behind->byteRange(), (ByteRange{5, 1}));
    EXPECT_EQ(behind->range(1), (UTF16Range{1, 2}));
}
