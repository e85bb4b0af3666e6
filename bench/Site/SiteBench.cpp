// The site area's costs on the device:
// - parsing one torrent list page of 100 torrents in the site's shape (a layout table, rows with
//   a nested name table, category icons, promotion marks, subtitles), beside libxml2 building the
//   tree of the same page, the work any HTML parser does before reading a single field;
// - grouping 5,000 torrents (series in several formats and seasons, and films) by episode, beside
//   the same grouping ordered the literal way, which parses both titles again in every comparison.
#include <benchmark/benchmark.h>
#include <libxml/HTMLparser.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Platform/Foundation/URL.h"
#include "VarnuIOS/site/SiteHTMLParser.h"
#include "VarnuIOS/site/SiteResourceGrouping.h"

using namespace varnu;

namespace {

// Row markup sits inside the script string, and the searchbox table ahead of the torrents table
// carries category links and icons like those in the rows. A parser that took either for torrents
// would not return `rows` items.
std::string listPage(int rows) {
    std::string page =
        "<html><head><title>VARNU :: 种子</title><script>var t = '<tr><td>x</td></tr>';</script></head><body>"
        "<table class=\"mainouter\"><tr><td class=\"outer\"><table class=\"searchbox\"><tr>"
        "<td><a href=\"?cat=401\"><img class=\"c_movie\" src=\"pic/cattrans.gif\" alt=\"电影\" /></a></td>"
        "<td><a href=\"?cat=402\"><img class=\"c_tv\" src=\"pic/cattrans.gif\" alt=\"剧集\" /></a></td></tr></table>"
        "<table class=\"torrents\" cellspacing=\"0\" cellpadding=\"5\" width=\"100%\"><tr><td "
        "class=\"colhead\">类型</td>"
        "<td class=\"colhead\">标题</td><td class=\"colhead\">评论</td><td class=\"colhead\">时间</td><td "
        "class=\"colhead\">大小</td>"
        "<td class=\"colhead\">种子</td><td class=\"colhead\">下载</td><td class=\"colhead\">完成</td><td "
        "class=\"colhead\">发布者</td></tr>\n";
    for (int i = 1; i <= rows; ++i) {
        const std::string id = std::to_string(100000 + i);
        // Two rows in three are series, and i % 3 is then 1 or 2, so seasons are S02 and S03.
        // Episodes run from 10 to 29 and need no padding. Row 1 is The.Expanse.S02E11 in 1080p,
        // row 2 is S03E12 in 2160p, and row 3 is the film Movie.Title.100003.
        const bool series = i % 3 != 0;
        const std::string title = series ? "The.Expanse.S0" + std::to_string(1 + i % 3) + "E" +
                                               std::to_string(10 + i % 20) +
                                               (i % 2 ? ".1080p.WEB-DL.H264-GRP" : ".2160p.WEB-DL.DDP5.1.H265-GRP")
                                         : "Movie.Title." + id + ".2024.1080p.BluRay.x264-GRP";
        // The name cell holds a table of its own, so a </tr> appears before the torrent's row has
        // ended, and cutting at the first one would lose the size, seeder and uploader cells.
        // Fields also come broken up: the size has a <br /> between number and unit, counts have
        // thousands commas, and the details link appears twice, first around the title with an
        // escaped &amp; and again around the seeders.
        page += "<tr class=\"sticky_bg\"><td class=\"rowfollow nowrap\"><a href=\"?cat=" +
                std::string(series ? "402" : "401") + "\"><img class=\"c\" src=\"pic/cattrans.gif\" alt=\"" +
                (series ? "剧集" : "电影") +
                "\" /></a></td>"
                "<td class=\"rowfollow\" width=\"100%\" align=\"left\"><table class=\"torrentname\" "
                "width=\"100%\"><tr><td class=\"embedded\">"
                "<a title=\"" +
                title + "\" href=\"details.php?id=" + id + "&amp;hit=1\"><b>" + title + "</b></a> " +
                (i % 4 == 0 ? "<img class=\"pro_free\" src=\"pic/trans.gif\" alt=\"Free\" /> " : "") +
                "<span class=\"optiontag\">中字</span><br /><span>苍穹浩瀚 第" + std::to_string(i) +
                "集 | 主演: 托马斯·简</span></td>"
                "<td width=\"80\" class=\"embedded\"><a href=\"download.php?id=" +
                id +
                "\"><img class=\"download\" src=\"pic/trans.gif\" alt=\"download\" /></a></td>"
                "</tr></table></td><td class=\"rowfollow\"><a href=\"comment.php?pid=" +
                id +
                "\">3</a></td>"
                "<td class=\"rowfollow nowrap\"><span title=\"2024-05-01 12:30:45\">3天<br />前</span></td>"
                "<td class=\"rowfollow\">1.37<br />GB</td><td class=\"rowfollow\"><b><a href=\"details.php?id=" +
                id +
                "#seeders\">1,024</a></b></td>"
                "<td class=\"rowfollow\">3</td><td class=\"rowfollow\"><a href=\"viewsnatches.php?id=" +
                id +
                "\"><b>12,345</b></a></td>"
                "<td class=\"rowfollow\"><i>匿名</i></td></tr>\n";
    }
    page += "</table><p><a href=\"?page=1\"><b>下一页&nbsp;&gt;&gt;</b></a></p></td></tr></table></body></html>";
    return page;
}

// The index works as nested counters: the show changes at each step, the season every 8 and the
// episode every 32, so a title comes back after 8 × 4 × 24 = 768 steps. Index 40 gives
// The.Expanse.S02E2.1080p.WEB-DL.H264-GRP and index 808 gives it again under another id, which
// puts the same episode in a list of 5,000 several times.
std::vector<SiteTorrent> torrents(int count) {
    const char* shows[] = {"The.Expanse", "Foundation", "Severance", "Shogun", "The.Bear", "Andor", "Dark", "Fargo"};
    const char* formats[] = {".1080p.WEB-DL.H264-GRP", ".2160p.WEB-DL.DDP5.1.H265-GRP", ".720p.HDTV.x264-OTHER",
                             ".WEB-DL"};
    std::vector<SiteTorrent> list;
    for (int i = 0; i < count; ++i) {
        SiteTorrent t;
        t.id = 1 + i;
        // One torrent in five is a film, 1,000 of 5,000, and the index in its title makes each one
        // different.
        if (i % 5 == 4) {
            t.title = "Film." + std::to_string(i) + ".2024.1080p.BluRay.x264-GRP";
            t.category = "电影";
        } else {
            const int show = i % 8;
            t.title = std::string(shows[show]) + ".S0" + std::to_string(1 + (i / 8) % 4) + "E" +
                      std::to_string(1 + (i / 32) % 24) + formats[i % 4];
            t.category = "剧集";
        }
        // The number here is the list index, not the episode: at index 40 the subtitle says 40
        // while the title says E2. Films get the same subtitle form.
        t.subtitle = "某剧 第" + std::to_string(i) + "集 | 主演: 甲 / 乙";
        list.push_back(std::move(t));
    }
    return list;
}

// Parsed once, on the first call, which falls in the first timed iteration; later calls just
// return the reference. The result is dereferenced unchecked, so the literal must stay a valid
// URL.
const platform::URL& base() {
    static const platform::URL url = *platform::URL::parse("https://site.example");
    return url;
}

void BM_ParseListPageOf100Torrents(benchmark::State& state) {
    const std::string page = listPage(100);
    for (auto _ : state) {
        auto parsed = SiteHTMLParser::parseTorrentPage(page, 1, base());
        // A parser that dropped rows would look faster, so a wrong count turns the run into an
        // error instead of a time. The remaining iterations still run.
        if (parsed.items.size() != 100) state.SkipWithError("rows lost");
        benchmark::DoNotOptimize(parsed);
    }
    // Both page benchmarks count the bytes of the same 100-row page, so their throughput figures
    // can be compared directly.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
    state.counters["page_KiB"] = static_cast<double>(page.size()) / 1024;
}
BENCHMARK(BM_ParseListPageOf100Torrents)->Unit(benchmark::kMillisecond);

void BM_Peer_Libxml2TreeOfTheSamePage(benchmark::State& state) {
    const std::string page = listPage(100);
    for (auto _ : state) {
        // The error and warning flags keep libxml2 from spending time on reports about the markup,
        // and NONET forbids network access. The length parameter is an int, hence the cast.
        htmlDocPtr document = htmlReadMemory(page.data(), static_cast<int>(page.size()), nullptr, "UTF-8",
                                             HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET);
        benchmark::DoNotOptimize(document);
        // The caller owns the tree, so it is freed in every iteration or memory would grow with
        // the iteration count. The time therefore includes the release, just as the site parser's
        // time includes destroying its result.
        xmlFreeDoc(document);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_Peer_Libxml2TreeOfTheSamePage)->Unit(benchmark::kMillisecond);

void BM_Group5000TorrentsByEpisode(benchmark::State& state) {
    const auto list = torrents(5000);
    for (auto _ : state) {
        auto groups = SiteResourceGrouping::groups(list);
        benchmark::DoNotOptimize(groups);
    }
    // Groups once more after the loop, outside the timing, just to report how many groups the list
    // gives.
    state.counters["groups"] = static_cast<double>(SiteResourceGrouping::groups(list).size());
}
BENCHMARK(BM_Group5000TorrentsByEpisode)->Unit(benchmark::kMillisecond);

// The literal ordering: every comparison parses both torrents again.
void BM_Peer_GroupingWithOrderingThatReparses(benchmark::State& state) {
    const auto list = torrents(5000);
    for (auto _ : state) {
        // The ordinary grouping runs here too, so this figure is its cost plus that of the sorts
        // below. Starting from fresh groups each time also means that no iteration sorts the
        // output of an earlier one.
        auto groups = SiteResourceGrouping::groups(list);
        for (auto& group : groups) {
            std::stable_sort(group.torrents.begin(), group.torrents.end(), SiteResourceGrouping::episodeOrder);
        }
        benchmark::DoNotOptimize(groups);
    }
}
BENCHMARK(BM_Peer_GroupingWithOrderingThatReparses)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
