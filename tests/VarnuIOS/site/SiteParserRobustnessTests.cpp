// The parsers against pages of another shape: a deterministic corruption loop over the saved
// pages, every truncation of a list page, and 5 MB pages built to make a careless parser backtrack
// or walk nested rows quadratically. Every parse must end (the suite's time-out is the judge) and
// give records that keep their invariants; a large page of ordinary rows is read whole.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "Platform/Foundation/Text.h"
#include "Platform/Foundation/URL.h"
#include "VarnuIOS/site/SiteHTMLParser.h"
#include "tests/VarnuIOS/site/SiteFixtures.h"

namespace site_parser_robustness_tests {

using namespace varnu;

namespace site_parser_robustness_tests {
namespace {

const platform::URL& siteBase() {
    static const platform::URL base = *platform::URL::parse("https://site.example");
    return base;
}

using varnu::testing::siteFixture;

// Sound text survives the trip to UTF-16 and back byte for byte. The check relies on the
// converters not carrying damaged bytes through: a stray byte, as the corruption below can insert,
// then comes back as something else and the comparison fails.
bool isValidUTF8(const std::string& text) { return platform::utf8(platform::utf16(text)) == text; }

// A line of plain text: no line break, tab or doubled space, nothing blank at either end.
void expectPlainLine(const std::string& text, const std::string& what) {
    EXPECT_TRUE(isValidUTF8(text)) << what;
    EXPECT_EQ(text.find_first_of("\r\n\t"), std::string::npos) << what << ": " << text;
    EXPECT_EQ(text.find("  "), std::string::npos) << what << ": " << text;
    EXPECT_EQ(platform::trimmingWhitespaceAndNewlines(text), text) << what;
}

void expectSoundPage(const SiteTorrentPage& page) {
    std::set<std::int64_t> ids;
    for (const auto& torrent : page.items) {
        // The insertion reports whether the id was new, so a torrent listed twice fails here.
        EXPECT_TRUE(ids.insert(torrent.id).second) << torrent.id;
        EXPECT_FALSE(torrent.title.empty());
        // Size and category may not be empty even when the markup gave none, since the parser
        // fills in a fallback text.
        EXPECT_FALSE(torrent.size.empty());
        EXPECT_FALSE(torrent.category.empty());
        EXPECT_TRUE(torrent.posterURL.empty());
        EXPECT_GE(torrent.seeders, 0);
        expectPlainLine(torrent.title, "title");
        expectPlainLine(torrent.subtitle, "subtitle");
        // Damaged markup can yield an address with any scheme, so this is loose on purpose: what
        // fails is a non-empty address without a colon, that is, a relative link that was never
        // resolved.
        EXPECT_TRUE(torrent.detailURL.empty() || torrent.detailURL.rfind("https://", 0) == 0 ||
                    torrent.detailURL.find(':') != std::string::npos);
    }
    std::set<std::int64_t> categoryIDs;
    for (const auto& category : page.categories) {
        // The same rule as for torrents: one entry for each id, and a category without a name is
        // left out rather than listed blank.
        EXPECT_TRUE(categoryIDs.insert(category.id).second);
        EXPECT_FALSE(category.name.empty());
    }
}

void expectSoundDetail(const SiteTorrentDetail& detail, std::int64_t id) {
    EXPECT_EQ(detail.torrent.id, id);
    EXPECT_FALSE(detail.torrent.title.empty());
    EXPECT_FALSE(detail.torrent.size.empty());
    // The limit counts characters as a reader sees them, not bytes, so a Chinese description may
    // take several times 1200 bytes.
    EXPECT_LE(platform::graphemeCount(detail.description), 1200u);
    // The length is tested first because the subtraction would wrap for a name under 8 bytes and
    // substr would throw. Such a name becomes the empty string and fails the comparison as an
    // ordinary failure.
    EXPECT_EQ(detail.downloadFileName.size() >= 8 ? detail.downloadFileName.substr(detail.downloadFileName.size() - 8)
                                                  : "",
              ".torrent");
    EXPECT_EQ(detail.downloadFileName.find_first_of("/\\:*?\"<>|"), std::string::npos) << detail.downloadFileName;
    EXPECT_TRUE(isValidUTF8(detail.description));
}

// One corruption of many kinds: cut, drop, repeat, splice a markup token, or damage bytes.
std::string corrupted(std::string page, std::mt19937& random) {
    // Tokens that open or close what the parsers look for: tags, comments, attributes, ids and
    // labels. The lone bytes break the encoding: E5 begins a three-byte character, and FF occurs
    // nowhere in UTF-8.
    static const std::vector<std::string> tokens = {"<",           ">",      "</td>",      "<td>",
                                                    "<tr>",        "</tr>",  "<!--",       "-->",
                                                    "<script>",    "\"",     "'",          "<a href=\"details.php?id=",
                                                    "?cat=",       "</a>",   "&amp;",      "\xE5",
                                                    "\xFF",        "下一页", "剧情简介：", "<div id=\"kdescr\">",
                                                    "<img src=\"", "大小：", "\0"};
    std::uniform_int_distribution<int> kinds(0, 5);
    // One to six edits. The loop must stop once a cut has emptied the page, because the upper
    // bound of the next line's range, size minus one, would wrap.
    for (int edits = 1 + static_cast<int>(random() % 6); edits > 0 && !page.empty(); --edits) {
        std::uniform_int_distribution<std::size_t> at(0, page.size() - 1);
        const std::size_t position = at(random);
        // Between 1 and 400 bytes, clipped to what is left after the position. The byte damage
        // below relies on this clipping to stay within the page.
        const std::size_t length = std::min<std::size_t>(page.size() - position, 1 + random() % 400);
        switch (kinds(random)) {
            case 0: page.resize(position); break;
            case 1: page.erase(position, length); break;
            // substr makes a copy first, so the page isn't inserted into itself while it grows.
            case 2: page.insert(position, page.substr(position, length)); break;
            case 3: page.insert(position, tokens[random() % tokens.size()]); break;
            case 4:
                for (std::size_t i = 0; i < std::min<std::size_t>(length, 8); ++i)
                    page[position + i] = static_cast<char>(random());
                break;
            default: page.insert(position, std::string(1 + random() % 50, page[position])); break;
        }
    }
    return page;
}

// Whole pieces only, so the result may run past the wanted size by less than one piece: 8-byte
// pieces for 10 bytes give 16. The piece must not be empty, or the loop would never end.
std::string repeated(const std::string& piece, std::size_t bytes) {
    std::string out;
    out.reserve(bytes + piece.size());
    while (out.size() < bytes) out += piece;
    return out;
}

constexpr std::size_t fiveMegabytes = 5 * 1024 * 1024;

}  // namespace

TEST(SiteParserRobustness, CorruptedPagesKeepTheRecordsSound) {
    const std::vector<std::string> pages = {siteFixture("list-page.html"), siteFixture("odd-markup.html"),
                                            siteFixture("detail-page.html")};
    // The seed is fixed, but one generator runs through all the rounds, so a single round can't be
    // replayed alone. The distributions may also draw differently under another standard library,
    // which is why a failure prints the page itself.
    std::mt19937 random(37);
    for (int round = 0; round < 600; ++round) {
        const std::string page = corrupted(pages[round % pages.size()], random);
        // Both parsers get each page, whichever of the two it was saved for: a list page must give
        // a sound detail record as well.
        expectSoundPage(SiteHTMLParser::parseTorrentPage(page, 1, siteBase()));
        expectSoundDetail(SiteHTMLParser::parseTorrentDetail(page, 42, siteBase()), 42);
        // The checks above don't end the test themselves. Stopping at the first bad round keeps
        // the report to one page.
        if (::testing::Test::HasFailure()) {
            ADD_FAILURE() << "round " << round << " page:\n" << page;
            return;
        }
    }
}

TEST(SiteParserRobustness, EveryTruncationOfAListPageParses) {
    const std::string page = siteFixture("list-page.html");
    std::size_t previous = 0;
    // Prefixes grow by 97 bytes, so cuts fall at changing places: inside tags, attributes and
    // multi-byte characters. The full length is reached only if it is a multiple of 97, hence the
    // separate parse after the loop.
    for (std::size_t length = 0; length <= page.size(); length += 97) {
        const auto parsed = SiteHTMLParser::parseTorrentPage(page.substr(0, length), 1, siteBase());
        expectSoundPage(parsed);
        // The one is added on the left because taking it from an unsigned 0 would wrap.
        EXPECT_GE(parsed.items.size() + 1, previous) << length;  // a longer prefix loses at most the row it cuts
        previous = parsed.items.size();
    }
    EXPECT_EQ(SiteHTMLParser::parseTorrentPage(page, 1, siteBase()).items.size(), 5u);
}

TEST(SiteParserRobustness, HostileFiveMegabytePagesEnd) {
    // Each page repeats an opening without the ending a parser might search for, or nests deeply.
    // The nested rows open 327,680 levels and close only 262,144, so a parser that recursed for
    // each level would exhaust the stack, and one that rescanned from each opening would take
    // quadratic time.
    const std::vector<std::pair<const char*, std::string>> pages = {
        {"links never closed", repeated("<a href=\"?cat=1&details.php?id=2\">x", fiveMegabytes)},
        {"rows nested in rows", repeated("<tr><td>", fiveMegabytes / 2) + repeated("</td></tr>", fiveMegabytes / 2)},
        {"one huge href", "<a href=\"" + repeated("details.php?id=1&", fiveMegabytes) + "\">x</a>"},
        {"scripts never closed", repeated("<script>", fiveMegabytes)},
        {"spans never closed",
         "<table><tr><td>c</td><td><a href=\"details.php?id=1\">t</a></a>" + repeated("<span x>", fiveMegabytes)},
        {"labels without values", repeated("大小：类型：", fiveMegabytes / 6)},
        {"plot without end", "<div id=\"kdescr\">" + repeated("剧 情 ", fiveMegabytes / 4)},
        {"images in the description",
         "<div id=\"kdescr\">" + repeated("<img alt=\"image\" src=\"a.jpg\" ", fiveMegabytes / 4)},
        {"headings never closed", repeated("<h1><h2><dd id=\"dbsummary\">", fiveMegabytes / 4)},
        {"digits", repeated("9", fiveMegabytes) + " GB"},
    };
    for (const auto& [name, page] : pages) {
        // Names the page in any failure below; five megabytes of text would be no help in the
        // report.
        SCOPED_TRACE(name);
        expectSoundPage(SiteHTMLParser::parseTorrentPage(page, 1, siteBase()));
        expectSoundDetail(SiteHTMLParser::parseTorrentDetail(page, 1, siteBase()), 1);
    }
}

TEST(SiteParserRobustness, ALargePageOfOrdinaryRowsIsReadWhole) {
    std::string page = "<table class=\"torrents\">";
    int rows = 0;
    // Ids count up from 1, since a repeated one would be dropped and spoil the count. The title
    // sits in a table of its own inside the cell: that inner row must neither become an item nor
    // end the outer row, and its cell must not shift the positions.
    while (page.size() < fiveMegabytes) {
        const std::string id = std::to_string(++rows);
        page +=
            "<tr><td><a href=\"?cat=402\"><img alt=\"剧集\" /></a></td><td><table class=\"torrentname\"><tr><td><a "
            "href=\"details.php?id=" +
            id + "&amp;hit=1\"><b>Show.S01E" + id + ".1080p.WEB-DL-GRP</b></a><br /><span>第" + id +
            "集 | 主演: 某人</span></td></tr></table></td><td>0</td><td><span title=\"2024-05-01 "
            "12:30:45\">1天</span></td><td>1.2<br />GB</td>"
            "<td>10</td><td>2</td><td>300</td><td><i>匿名</i></td></tr>\n";
    }
    page += "</table>";
    const auto parsed = SiteHTMLParser::parseTorrentPage(page, 1, siteBase());
    // Fatal, because the lines below read the last item. Its title carries the last id, which
    // shows that reading went on to the end of the page, and 300 comes from the eighth outer cell.
    ASSERT_EQ(parsed.items.size(), static_cast<std::size_t>(rows));
    EXPECT_EQ(parsed.items.back().title, "Show.S01E" + std::to_string(rows) + ".1080p.WEB-DL-GRP");
    EXPECT_EQ(parsed.items.back().completed, 300);
}

}  // namespace site_parser_robustness_tests

}  // namespace site_parser_robustness_tests
