// Grouping one page of torrents by series, season and format, and the card texts.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "Platform/Foundation/Text.h"
#include "VarnuIOS/site/SiteResourceGrouping.h"
#include "tests/support/core/ByteCorruption.h"

namespace site_resource_grouping_tests {

using namespace varnu;

namespace {

// Fields not passed here, such as the poster and the detail address, keep their defaults. Torrents
// without a positive id can therefore differ only by title when repeats are dropped.
SiteTorrent torrent(std::int64_t id, std::string title, std::string category = "剧集", std::string subtitle = "") {
    SiteTorrent t;
    t.id = id;
    t.title = std::move(title);
    t.category = std::move(category);
    t.subtitle = std::move(subtitle);
    return t;
}

std::vector<std::string> ids(const std::vector<SiteTorrentGroup>& groups) {
    std::vector<std::string> out;
    for (const auto& group : groups) out.push_back(group.id);
    return out;
}

std::vector<std::int64_t> memberIDs(const std::vector<SiteTorrent>& torrents) {
    std::vector<std::int64_t> out;
    for (const auto& t : torrents) out.push_back(t.id);
    return out;
}

}  // namespace

TEST(SiteResourceGrouping, EpisodesOfOneSeasonGatherInEpisodeOrder) {
    // The input is out of order on purpose: episode 2 comes before episode 1, a film sits between
    // them, and id 1 appears twice.
    const auto groups = SiteResourceGrouping::groups(
        {torrent(2, "Show.S01E02.1080p.WEB-DL-GRP"), torrent(9, "Movie.2024.1080p", "电影"),
         torrent(1, "Show.S01E01.1080p.WEB-DL-GRP"), torrent(1, "duplicate id"),
         torrent(3, "Show.S02E01.1080p.WEB-DL-GRP")});
    // Groups stand where their first torrent stood: id 2 opens show|s01, the film follows under an
    // id made from its own, and season 2 comes last. The second torrent with id 1 is dropped, or
    // it would show up as a further group.
    EXPECT_EQ(ids(groups), (std::vector<std::string>{"show|s01", "torrent-9", "show|s02"}));
    // Inside a group the episode number decides, not the place on the page, so 2, 1 becomes 1, 2.
    EXPECT_EQ(memberIDs(groups[0].torrents), (std::vector<std::int64_t>{1, 2}));
    EXPECT_EQ(groups[0].title, "Show");
    EXPECT_EQ(groups[0].seasonLabel, "S01");
    ASSERT_EQ(groups[0].formatGroups.size(), 1u);
    // The id is the lower-cased label with its punctuation turned into spaces, while the label
    // keeps the title's own spelling.
    EXPECT_EQ(groups[0].formatGroups[0].id, "1080p web dl grp");
    EXPECT_EQ(groups[0].formatGroups[0].label, "1080p.WEB-DL-GRP");
    // The film's title holds 1080p too, but a torrent that is not grouped as a series gets neither
    // formats nor a season.
    EXPECT_TRUE(groups[1].formatGroups.empty());
    EXPECT_EQ(groups[1].seasonLabel, "");
}

TEST(SiteResourceGrouping, FormatsSplitByResolutionHighestFirst) {
    const auto groups = SiteResourceGrouping::groups(
        {torrent(1, "Show S01E01 1080p WEB-DL"), torrent(2, "Show S01E01 2160p WEB-DL"),
         torrent(3, "Show S01E02 WEB-DL"), torrent(4, "Show S01E03 [中字] 4K HDR [GRP]")});
    ASSERT_EQ(groups.size(), 1u);
    std::vector<std::string> formats;
    // Id and label are joined in one string, so a single comparison checks both along with the
    // order.
    for (const auto& format : groups[0].formatGroups) formats.push_back(format.id + " (" + format.label + ")");
    // The ranks are 4000, 2160, 1080 and 0, so the title without a resolution falls into the
    // catch-all at the end. The bracketed parts around 4K HDR belong to neither its id nor its
    // label.
    EXPECT_EQ(formats, (std::vector<std::string>{"4k hdr (4K HDR)", "2160p web dl (2160p WEB-DL)",
                                                 "1080p web dl (1080p WEB-DL)", "other (其他规格)"}));
    // Torrents 1 and 2 are both episode 1, and 1080p sorts before 2160p as text, which puts 1
    // first.
    EXPECT_EQ(memberIDs(groups[0].torrents), (std::vector<std::int64_t>{1, 2, 3, 4}));  // equal episodes by title
}

TEST(SiteResourceGrouping, TitlesAndSeasonsAreNormalised) {
    struct Case {
        const char* title;
        const char* category;
        const char* key;  // nullptr: not grouped
        std::int64_t episode;
    };
    // A leading "The" is left out of the key, dots count as spaces, and S1 is padded to s01. When
    // both mark styles appear, S01E05 wins over 1x06. No key results when a letter touches the
    // mark (XS01E02), when only 节目 or nothing stands before the mark, or when the category is
    // film.
    const Case cases[] = {
        {"The.Expanse.S01E05.1080p.WEB-DL.H264-GRP", "剧集", "expanse|s01", 5},
        {"The Show S01E01", "TV Series", "show|s01", 1},
        {"Show.S1E2", "Anime", "show|s01", 2},
        {"Show 1x05-07 720p", "series", "show|s01", 5},
        {"Show S01E05 1x06", "剧集", "show|s01", 5},
        {"Show XS01E02", "剧集", nullptr, 0},
        {"节目 S01E01", "剧集", nullptr, 0},
        {"Show S01E01", "电影", nullptr, 0},
        {"S01E01 only mark", "剧集", nullptr, 0},
    };
    for (const auto& c : cases) {
        const auto parsed = SiteResourceGrouping::parseEpisode(torrent(1, c.title, c.category));
        if (!c.key) {
            EXPECT_FALSE(parsed) << c.title;
            // An empty result has no key or episode to read, so the checks below must be skipped.
            continue;
        }
        ASSERT_TRUE(parsed) << c.title;
        EXPECT_EQ(parsed->key, c.key) << c.title;
        EXPECT_EQ(parsed->episode, c.episode) << c.title;
    }
    // Numbers are shown without their leading zeros: 05-07 reads as 5-7.
    EXPECT_EQ(SiteResourceGrouping::episodeLabel("Show 1x05-07"), "第5-7集");
    EXPECT_EQ(SiteResourceGrouping::episodeLabel("Show S01E08-E05"), "第8-5集");  // a reversed range stays
    EXPECT_EQ(SiteResourceGrouping::episodeLabel("Show S01E05"), "第5集");
    EXPECT_FALSE(SiteResourceGrouping::episodeLabel("Movie 2024"));
    // The range runs from the lowest start to the highest end. The starts are 3 and 1 and the ends
    // 3 and 2, giving 1-3; the title without a mark adds nothing.
    EXPECT_EQ(SiteResourceGrouping::episodeRangeLabel(
                  {torrent(1, "S S01E03"), torrent(2, "S S01E01-02"), torrent(3, "none")}),
              "第1-3集");
    // When the lowest and highest episode are the same, one number is shown instead of 4-4.
    EXPECT_EQ(SiteResourceGrouping::episodeRangeLabel({torrent(1, "S S01E04")}), "第4集");
}

TEST(SiteResourceGrouping, ResolutionRanks) {
    // A k multiplies by 1000, while p and i leave the number as it is.
    EXPECT_EQ(SiteResourceGrouping::resolutionRank("4k"), 4000);
    EXPECT_EQ(SiteResourceGrouping::resolutionRank("2160p"), 2160);
    EXPECT_EQ(SiteResourceGrouping::resolutionRank("1080i"), 1080);
    EXPECT_EQ(SiteResourceGrouping::resolutionRank(""), 0);
    // Seventeen nines still fit in 64 bits, but a thousand times that does not, so the rank stops
    // at the maximum instead of wrapping to a wrong order.
    EXPECT_EQ(SiteResourceGrouping::resolutionRank("99999999999999999k"), std::numeric_limits<std::int64_t>::max());
    // Here the digits themselves exceed 64 bits, so the text counts as having no resolution.
    EXPECT_EQ(SiteResourceGrouping::resolutionRank("9999999999999999999999p"), 0);
}

TEST(SiteResourceGrouping, CardTexts) {
    // The text before the first bar is used, and its episode suffix is then cut.
    EXPECT_EQ(SiteResourceGrouping::displaySubtitle("某剧 第5集 | 主演: 甲 / 乙"), "某剧");
    EXPECT_EQ(SiteResourceGrouping::castLine("某剧 第5集 | 主演: 甲 / 乙"), "甲 / 乙");
    // A director's label does not count as cast, so the line stays empty.
    EXPECT_EQ(SiteResourceGrouping::castLine("某剧 | 导演: 丙"), "");
    EXPECT_EQ(SiteResourceGrouping::displaySubtitle("沙丘2 · 2024"), "沙丘2");
    // An empty first part is passed over in favour of the next one.
    EXPECT_EQ(SiteResourceGrouping::displaySubtitle("| 前面为空"), "前面为空");
    // A subtitle that is nothing but an episode count leaves no text for the card.
    EXPECT_EQ(SiteResourceGrouping::displaySubtitle("全12集"), "");

    SiteTorrentGroup group{
        "k", "T", "S01", {torrent(1, "a", "剧集", " 全12集"), torrent(2, "b", "剧集", "主演：某人")}, {}};
    // Only the second torrent gets a poster, so the cover must skip the first. The spaces around
    // the address do not make it count as missing.
    group.torrents[1].posterURL = " https://img/p.jpg ";
    EXPECT_EQ(group.coverTorrent()->id, 2);
    // The first torrent's subtitle is reduced to nothing, so the group falls through to the
    // second. The cast label here uses the full-width colon, which castLine accepts as well.
    EXPECT_EQ(group.displaySubtitle(), "主演：某人");
    EXPECT_EQ(group.castLine(), "某人");
    EXPECT_FALSE(SiteTorrentGroup{}.coverTorrent());
}

// A torrent's subtitle (a member's text) is read in one pass: the episode suffix's search started
// again at each place inside a run of white space, and its "to the end" stopped at a line break
// and started again at each later marker, so a subtitle of 100,000 spaces, or of 20,000 markers
// on one line before a break, held the list's cards for seconds. A suffix after a break goes too.
TEST(SiteResourceGrouping, ASubtitleOfLongRunsIsReadInOnePass) {
    EXPECT_EQ(SiteResourceGrouping::displaySubtitle("某剧 第5集\n主演: 甲"), "某剧");
    const std::string run(100'000, ' ');
    // The x after the spaces means there is no episode suffix, so the whole run must survive.
    EXPECT_EQ(SiteResourceGrouping::displaySubtitle("某剧" + run + "x"), "某剧" + run + "x");
    // The white space before the suffix goes together with it.
    EXPECT_EQ(SiteResourceGrouping::displaySubtitle("某剧" + run + "第5集"), "某剧");
    std::string markers;
    for (int i = 0; i < 20'000; ++i) markers += " 第1集";
    // The cut starts at the first marker and reaches past the line break to the end.
    EXPECT_EQ(SiteResourceGrouping::displaySubtitle("某剧" + markers + "\nx"), "某剧");
}

// Titles and subtitles are what uploaders write: damaged forms of titles that use every mark (a
// cut, a flipped or foreign byte, a mark spliced in, numbers past every integer type) read without
// a crash, with marks and labels inside their own text, and a page of them groups every torrent
// once.
TEST(SiteResourceGrouping, DamagedTitlesAndSubtitlesReadWithinTheirText) {
    const std::vector<std::string> titles = {
        "Show.S01E02.1080p.WEB-DL.H264-GRP",
        "The.Expanse.S03E01-E04.2160p.HDR.x265",
        "某剧.Mou.Ju.2x05.720p.HDTV",
        "Series S1E9 第9集 1080i BluRay REMUX",
        "Movie.2024.4K.UHD.BluRay.DTS-HD.MA.7.1",
        "Show.S99999999999999999999E1.1080p",
        "Show.S01E99999999999999999999-E1.10000000000000000000k",
    };
    const std::vector<std::string> subtitles = {"某剧 第5集 | 主演: 甲 乙 · 导演: 丙", "主演:", "第1-8集 全"};
    const std::vector<std::string> marks = {"S01E", "E", "x", "-",     "第",
                                            "集",   "p", "k", "4K",    ".",
                                            " ",    "|", "·", "主演:", "99999999999999999999",
                                            "\xE5", "\0"};
    // The fixed seed gives the same damage on each run of a build, so a round number from a
    // failure can be reached again.
    std::mt19937 random(20270102);
    for (int round = 0; round < 3000; ++round) {
        auto damaged = [&](const std::string& text) {
            const std::vector<std::uint8_t> bytes(text.begin(), text.end());
            auto out = varnu::testing::corruptBytes(bytes, random);
            std::string damagedText(out.begin(), out.end());
            if (random() % 2) {
                // An empty text would make the remainder a division by zero. The position counts
                // bytes, so a mark may land inside a multi-byte character.
                const std::size_t at = damagedText.empty() ? 0 : random() % damagedText.size();
                damagedText.insert(at, marks[random() % marks.size()]);
            }
            return damagedText;
        };
        std::vector<SiteTorrent> page;
        for (int i = 0; i < 4; ++i) {
            // Ids run from 0 to 5 over four torrents, so pages often hold repeated ids and ids
            // that are not positive. About a third of the torrents are films.
            page.push_back(torrent(static_cast<std::int64_t>(random() % 6), damaged(titles[random() % titles.size()]),
                                   random() % 3 ? "剧集" : "电影", damaged(subtitles[random() % subtitles.size()])));
        }
        for (const auto& t : page) {
            SCOPED_TRACE(::testing::Message() << "round " << round << " title " << t.title);
            if (const auto token = SiteResourceGrouping::episodeToken(t.title)) {
                // Strictly less, because the mark itself takes up at least one character of the
                // title.
                EXPECT_LT(token->location, t.title.size());
                EXPECT_GE(token->season, 0);
                EXPECT_GE(token->start, 0);
            }
            if (const auto episode = SiteResourceGrouping::parseEpisode(t)) {
                // Searching backwards from position 0 can only match at the very start, so this
                // tests for a prefix.
                EXPECT_EQ(episode->seasonLabel.rfind('S', 0), 0u) << episode->seasonLabel;
                EXPECT_FALSE(episode->key.empty());
            }
            if (const auto format = SiteResourceGrouping::formatInfo(t.title)) {
                // The title is converted to UTF-16 and back before measuring: a stray byte becomes
                // U+FFFD, which takes three bytes in UTF-8, so a correct label can be longer than
                // the raw title.
                EXPECT_LE(format->label.size(), platform::utf8(platform::utf16(t.title)).size());
                EXPECT_GE(SiteResourceGrouping::resolutionRank(format->resolution), 0);
            }
            if (const auto label = SiteResourceGrouping::episodeLabel(t.title)) {
                EXPECT_EQ(label->rfind("第", 0), 0u) << *label;
            }
            // (A byte that is no UTF-8 reads as U+FFFD, as the page shows it.)
            const std::size_t subtitleSize = platform::utf8(platform::utf16(t.subtitle)).size();
            EXPECT_LE(SiteResourceGrouping::displaySubtitle(t.subtitle).size(), subtitleSize);
            EXPECT_LE(SiteResourceGrouping::castLine(t.subtitle).size(), subtitleSize);
        }
        // The result is not compared; the call only has to come through damaged titles.
        SiteResourceGrouping::episodeRangeLabel(page);
        std::vector<SiteTorrent> ordered = page;
        // The comparison must stay a consistent ordering for damaged titles too, since sorting
        // with an inconsistent one is undefined behaviour. A copy is sorted so that the page keeps
        // its order for the grouping below.
        std::stable_sort(ordered.begin(), ordered.end(), SiteResourceGrouping::episodeOrder);
        // Each torrent once: repeats (of a positive id, else of the title and detail address) go first.
        std::set<std::int64_t> positive;
        std::set<std::string> unnumbered;
        std::size_t expected = 0;
        // An insert reports true only for a value not seen before. Ids 3, 3, 0, 0 with one title
        // for both zeros count 1 + 0 + 1 + 0 = 2.
        for (const auto& t : page)
            expected += t.id > 0 ? positive.insert(t.id).second : unnumbered.insert(t.title).second;
        std::size_t grouped = 0;
        for (const auto& group : SiteResourceGrouping::groups(page)) {
            EXPECT_FALSE(group.torrents.empty()) << group.id;
            grouped += group.torrents.size();
            std::size_t formatted = 0;
            for (const auto& format : group.formatGroups) formatted += format.torrents.size();
            // Formats are either absent or account for the whole group, so the sum reveals a
            // torrent that was lost or listed twice.
            EXPECT_TRUE(group.formatGroups.empty() || formatted == group.torrents.size()) << group.id;
            group.displaySubtitle();
            group.castLine();
        }
        // Equal totals catch torrents dropped by the grouping as well as ones placed in two
        // groups.
        EXPECT_EQ(grouped, expected) << "round " << round;
        // Expectations do not end the test by themselves; leaving after the first bad round keeps
        // later rounds from burying its message.
        if (::testing::Test::HasFailure()) return;
    }
}

}  // namespace site_resource_grouping_tests
