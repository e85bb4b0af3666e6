// The list and detail page parsers on pages saved for the purpose in the site's shapes: a list page
// (a layout table around the torrent table, rows nested in title cells, a repeated row, a row in
// the label layout, one too short), an empty list, the login page, a page of odd markup (upper-case
// tags, rows in comments and scripts, an unclosed row, entities and spaces in links) and a detail
// page. Each parse is compared with its golden JSON beside the page; the cases below it pin the
// decisions the golden files hold.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>

#include "Platform/Foundation/JSON.h"
#include "Platform/Foundation/URL.h"
#include "VarnuIOS/site/SiteHTMLParser.h"
#include "VarnuIOS/site/SiteRecordsJSON.h"
#include "tests/VarnuIOS/site/SiteFixtures.h"

namespace site_parser_golden_tests {

using namespace varnu;
using platform::JSON;

namespace {

// Parsed once, on first use, and dereferenced unchecked, so the literal must stay a valid address.
// Relative links in the parsed pages resolve against it, and the URLs spelled out in the cases
// below carry its host.
const platform::URL& siteBase() {
    static const platform::URL base = *platform::URL::parse("https://site.example");
    return base;
}

using varnu::testing::siteFixture;

// Compares with the golden file; VARNU_WRITE_GOLDEN=1 rewrites it instead (review the diff).
void expectGolden(const JSON& parsed, const std::string& goldenName) {
    // The variable's presence is what counts, not its value: VARNU_WRITE_GOLDEN=0 rewrites too. In
    // that mode nothing is compared, so a passing run proves nothing about the parser.
    if (std::getenv("VARNU_WRITE_GOLDEN")) {
        std::ofstream(varnu::testing::siteFixturePath(goldenName), std::ios::binary) << parsed.dump(2) << "\n";
        return;
    }
    // JSON values are compared, not text, so indentation or the closing newline of the golden file
    // can't cause a failure. On a mismatch the message prints the parsed side in the form in which
    // it would be written.
    const JSON golden = JSON::parse(siteFixture(goldenName));
    EXPECT_EQ(parsed, golden) << parsed.dump(2);
}

}  // namespace

TEST(SiteParserGolden, ListPageOfTheSiteShape) {
    const auto page = SiteHTMLParser::parseTorrentPage(siteFixture("list-page.html"), 2, siteBase());
    expectGolden(toJSON(page), "list-page.expected.json");
}

TEST(SiteParserGolden, EmptyListPage) {
    const auto page = SiteHTMLParser::parseTorrentPage(siteFixture("empty-page.html"), 1, siteBase());
    expectGolden(toJSON(page), "empty-page.expected.json");
}

TEST(SiteParserGolden, LoginPageParsesAsAnEmptyPage) {
    // The parser raises no error for a page without a list: the login form gives an ordinary page
    // with no items, no categories and no next page. A caller that must notice a lost session
    // can't rely on these three fields.
    const auto page = SiteHTMLParser::parseTorrentPage(siteFixture("login-page.html"), 1, siteBase());
    EXPECT_TRUE(page.items.empty());
    EXPECT_TRUE(page.categories.empty());
    EXPECT_FALSE(page.hasNextPage);
}

TEST(SiteParserGolden, PageOfOddMarkup) {
    const auto page = SiteHTMLParser::parseTorrentPage(siteFixture("odd-markup.html"), 1, siteBase());
    expectGolden(toJSON(page), "odd-markup.expected.json");
}

TEST(SiteParserGolden, DetailPageOfTheSiteShape) {
    // The id is handed in by the caller and not searched for in the page, so it must belong to the
    // page that was fetched.
    const auto detail = SiteHTMLParser::parseTorrentDetail(siteFixture("detail-page.html"), 2002, siteBase());
    expectGolden(toJSON(detail), "detail-page.expected.json");
}

namespace {

std::string standardRow(std::int64_t id, const std::string& title, const std::string& extraTitleCell = {},
                        const std::string& sizeCell = "1 GB") {
    // Nine cells, because the parser reads by position: category, title, an unused 0, the date in
    // a span's title, size, seeders 1, leechers 2, completed 3 and a last cell. The extra markup
    // lands inside the title cell, after the link. Adding or moving a cell shifts the values that
    // the row test expects.
    const std::string idText = std::to_string(id);
    return "<tr><td><a href=\"?cat=1\"><img alt=\"电影\"></a></td><td><a href=\"details.php?id=" + idText + "\">" +
           title + "</a>" + extraTitleCell +
           "</td><td>0</td><td><span title=\"2024-01-02 03:04:05\">x</span></td><td>" + sizeCell +
           "</td><td>1</td><td>2</td><td>3</td><td>u</td></tr>";
}

}  // namespace

TEST(SiteListParser, CategoriesKeepTheFirstLinkOfEachId) {
    // The first link for 7 is an image with neither alt nor title, so it gives no name. The named
    // link that follows doesn't rescue it, since the first link settles the id: 7 is missing from
    // the result. 8 takes its name from the image's title and 9 from the link text, its id ending
    // at the escaped ampersand.
    const std::string html =
        "<a href=\"?cat=7\"><img src=\"x.gif\"></a><a href=\"?cat=7\">电视剧</a><a href=\"?cat=8\"><img "
        "title=\"纪录\"></a>"
        "<a href=\"torrents.php?cat=9&amp;x=1\">动画</a>";
    const auto page = SiteHTMLParser::parseTorrentPage(html, 1, siteBase());
    ASSERT_EQ(page.categories.size(), 2u);
    EXPECT_EQ(page.categories[0].id, 8);
    EXPECT_EQ(page.categories[0].name, "纪录");
    EXPECT_EQ(page.categories[1].id, 9);
    EXPECT_EQ(page.categories[1].name, "动画");
}

TEST(SiteListParser, NextPageOnlyFromALink) {
    struct Case {
        const char* pager;
        bool next;
    };
    // The words must stand unbroken inside a link. Either kind of quote, a nested tag and arrows
    // around the words are accepted; bold text without a link, as a last page may show, and words
    // split by a space are not.
    const Case cases[] = {
        {"<a href=\"?page=3\">下一页 &gt;&gt;</a>", true},
        {"<a href='?page=3'><b>&lt;&lt; 下一页</b></a>", true},
        {"<b>下一页</b>", false},
        {"<a href=\"?page=3\">下 一页</a>", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SiteHTMLParser::parseTorrentPage(c.pager, 1, siteBase()).hasNextPage, c.next) << c.pager;
}

TEST(SiteListParser, StandardRowsReadByPosition) {
    std::set<std::int64_t> seen;
    // The empty last argument leaves the size cell blank, which gives the fallback text and not an
    // empty size. FREE within the title is enough for the promotion, and the date comes from the
    // span's title attribute, not from its visible x.
    auto torrent = SiteHTMLParser::parseTorrentRow(standardRow(5, "Some.Title.FREE.Edition", "", ""), seen, siteBase());
    ASSERT_TRUE(torrent);
    EXPECT_EQ(torrent->size, "未知大小");
    EXPECT_EQ(torrent->promotion, "免费");
    EXPECT_EQ(torrent->published, "2024-01-02 03:04:05");
    EXPECT_EQ((std::vector<std::int64_t>{torrent->seeders, torrent->leechers, torrent->completed}),
              (std::vector<std::int64_t>{1, 2, 3}));
    // The set is both input and output: a row that is read adds its id, and a later row with the
    // same id is refused even under another title. One set must therefore be shared by the rows of
    // a page.
    EXPECT_EQ(seen, std::set<std::int64_t>{5});
    EXPECT_FALSE(SiteHTMLParser::parseTorrentRow(standardRow(5, "Again"), seen, siteBase()));

    auto fifty = SiteHTMLParser::parseTorrentRow(standardRow(6, "Movie 1950"), seen, siteBase());
    ASSERT_TRUE(fifty);
    EXPECT_EQ(fifty->promotion, "50%");  // the digits 50 anywhere in the title cell count
    // A list row yields no poster; the poster is read from the detail page's description block.
    EXPECT_TRUE(fifty->posterURL.empty());

    auto tooLong = SiteHTMLParser::parseTorrentRow(standardRow(1, "x").replace(49, 1, "99999999999999999999"), seen,
                                                   siteBase());
    EXPECT_FALSE(tooLong);
}

TEST(SiteDetailParser, TitleFallsBackToTheSecondHeadingThenToTheId) {
    // With no first-level heading the second-level one is used, and the bracketed promotion marks
    // are dropped from it. With neither heading the id makes the title, so a title is never empty
    // here.
    EXPECT_EQ(SiteHTMLParser::parseTorrentDetail("<h2>Only [Free] [优惠 50%]</h2>", 3, siteBase()).torrent.title,
              "Only");
    EXPECT_EQ(SiteHTMLParser::parseTorrentDetail("<p>nothing</p>", 3, siteBase()).torrent.title, "种子 #3");
    // 130 letters are cut to 100 before the extension is added, giving a name of 108 bytes. The
    // colon and slash lie beyond the cut and leave no trace.
    const std::string longTitle(130, 'a');
    const auto detail = SiteHTMLParser::parseTorrentDetail("<h1>" + longTitle + ":/x</h1>", 3, siteBase());
    EXPECT_EQ(detail.downloadFileName, std::string(100, 'a') + ".torrent");
    // Each of the nine characters turns into one underscore. The entities must be decoded first,
    // or the angle brackets would pass as harmless letters and semicolons.
    EXPECT_EQ(
        SiteHTMLParser::parseTorrentDetail("<h1>A:B/C*D?E\"F&lt;G&gt;H|I\\J</h1>", 3, siteBase()).downloadFileName,
        "A_B_C_D_E_F_G_H_I_J.torrent");
}

TEST(SiteDetailParser, FieldsComeFromTheBasicInfoRowOrTheWholePage) {
    // The cell after the row's heading holds labels and values run together, so a value ends where
    // the next known label begins: the size stops before 类型. Category and size of the torrent are
    // then taken from these fields.
    const auto row = SiteHTMLParser::parseTorrentDetail(
        "<table><tr><td>基本信息</td><td>大小： 1.37 GB 类型： 电影 媒介： Blu-ray</td></tr></table>", 1, siteBase());
    ASSERT_EQ(row.fields.size(), 3u);
    EXPECT_EQ(row.fields[0], (SiteTorrentField{"大小", "1.37 GB"}));
    EXPECT_EQ(row.fields[1], (SiteTorrentField{"类型", "电影"}));
    EXPECT_EQ(row.fields[2], (SiteTorrentField{"媒介", "Blu-ray"}));
    EXPECT_EQ(row.torrent.category, "电影");
    EXPECT_EQ(row.torrent.size, "1.37 GB");

    // Without the basic info row the text of the whole page is searched. The value of 类型 runs on
    // to the next label and so swallows 720 MB; with no 大小 label, the torrent's size is the amount
    // found in the text.
    const auto page = SiteHTMLParser::parseTorrentDetail("<div>类型：剧集 其他 文本 720 MB 音频编码：AAC</div>", 1,
                                                         siteBase());
    ASSERT_EQ(page.fields.size(), 2u);
    EXPECT_EQ(page.fields[0], (SiteTorrentField{"类型", "剧集 其他 文本 720 MB"}));
    EXPECT_EQ(page.fields[1], (SiteTorrentField{"音频编码", "AAC"}));
    EXPECT_EQ(page.torrent.size, "720 MB");
    EXPECT_EQ(SiteHTMLParser::parseTorrentDetail("<p>类型: 电影</p>", 1, siteBase()).torrent.size, "未知大小");
    EXPECT_EQ(SiteHTMLParser::parseTorrentDetail("<p>x</p>", 1, siteBase()).torrent.category, "未分类");
}

TEST(SiteDetailParser, DescriptionPrefersTheSummaryAndIsCut) {
    // The plot starts after its heading, which may have a space between its two characters, and
    // ends before 影片参数. The lines around it are left out.
    const std::string block = "<div id=\"kdescr\">◎片名 x<br/>剧 情： 故事的开头。<br/>影片参数 略</div>";
    EXPECT_EQ(SiteHTMLParser::parseTorrentDetail(block, 1, siteBase()).description, "故事的开头。");
    // The summary element wins although the description block is on the same page, and its text is
    // kept whole, bold heading included.
    EXPECT_EQ(SiteHTMLParser::parseTorrentDetail("<dd id=\"dbsummary\"><b>简介</b> 另一段</dd>" + block, 1, siteBase())
                  .description,
              "简介 另一段");
    const std::string longPlot = "<div id='kdescr'>剧情介绍：" + std::string(1500, 'z') + "</div>";
    EXPECT_EQ(SiteHTMLParser::parseTorrentDetail(longPlot, 1, siteBase()).description, std::string(1200, 'z'));
    // A plot heading outside the description block doesn't count.
    EXPECT_EQ(SiteHTMLParser::synopsis("<div>剧情简介：不在描述块里</div>"), "");
}

TEST(SiteDetailParser, PosterPrefersTheMarkedImageAndSkipsPlaceholders) {
    struct Case {
        const char* block;
        const char* poster;
    };
    // A later image marked by its alt text, in whatever case, beats an earlier plain one, and its
    // data-src serves as the address. The lone TRANS.GIF is still returned. In the last case the
    // ampersand is escaped twice and must be decoded twice to give a working address.
    const Case cases[] = {
        {"<div id=\"kdescr\"><img src=\"pic/trans.gif\"><img src=\"attachments/p.jpg\"></div>",
         "https://site.example/attachments/p.jpg"},
        {"<div id=\"kdescr\"><img src=\"a.jpg\"><img alt=\"IMAGE\" data-src=\"b.jpg\"></div>",
         "https://site.example/b.jpg"},
        {"<div id=\"kdescr\"><img src=\"/pic/TRANS.GIF\"></div>", "https://site.example/pic/TRANS.GIF"},
        {"<div id=\"kdescr\"><div>x</div><img src=\"late.jpg\"></div>",
         ""},  // the window ends at the first closing div
        {"<div id=\"other\"><img src=\"a.jpg\"></div>", ""},
        {"<div id=\"kdescr\"><img src=\"https://img.example/p.jpg?a=1&amp;amp;b=2\"></div>",
         "https://img.example/p.jpg?a=1&b=2"},
    };
    for (const auto& c : cases) EXPECT_EQ(SiteHTMLParser::posterURL(c.block, siteBase()), c.poster) << c.block;
}

TEST(SiteDetailParser, DetailHeadCarriesNoCounts) {
    // The page does hold a category link and a seeder count, yet the four numbers stay 0: a caller
    // that needs them must keep those of the list row. The detail address is built from the id.
    const auto detail = SiteHTMLParser::parseTorrentDetail("<h1>T</h1><a href=\"?cat=4\">x</a> 做种: 5", 123,
                                                           siteBase());
    EXPECT_EQ(detail.torrent.detailURL, "https://site.example/details.php?id=123&hit=1");
    EXPECT_EQ((std::vector<std::int64_t>{detail.torrent.categoryID, detail.torrent.seeders, detail.torrent.leechers,
                                         detail.torrent.completed}),
              (std::vector<std::int64_t>{0, 0, 0, 0}));
}

}  // namespace site_parser_golden_tests
