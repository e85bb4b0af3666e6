// The pure helpers under the detail page and the library home: the rank of version labels and the
// version order, which resource version a choice stands for, one episode per number among the
// copies of several sources, the entry standing for an episode, season numbers read from texts,
// the season a detail page opens on, and the texts of a favourite card.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "VarnuIOS/model/emby/EmbyDetailChoice.h"
#include "VarnuIOS/model/emby/EmbyFavoriteGroup.h"
#include "VarnuIOS/model/emby/EmbyMediaItem.h"
#include "VarnuIOS/model/emby/EmbyPlaybackVariant.h"
#include "VarnuIOS/model/emby/EmbySeason.h"

namespace varnu {
namespace emby_detail_choice_tests {
namespace {

// Leaving out seriesName gives episodes of different series ids the same title "Ocean", which is
// how the tests below build copies of one show that come from several sources. A season of
// std::nullopt stands for an episode without a season number, which is distinct from season 0.
EmbyMediaItem episode(std::string id, std::string seriesID, std::optional<std::int64_t> season, std::int64_t number,
                      std::string seriesName = "Ocean") {
    EmbyMediaItem item;
    item.id = std::move(id);
    item.name = "Episode " + std::to_string(number);
    item.type = "Episode";
    item.seriesID = std::move(seriesID);
    item.seriesName = std::move(seriesName);
    item.parentIndexNumber = season;
    item.indexNumber = number;
    return item;
}

// Keeps the list order, so comparing the result checks the sequence as well as the members.
std::vector<std::string> ids(const std::vector<EmbyMediaItem>& items) {
    std::vector<std::string> out;
    for (const auto& item : items) out.push_back(item.id);
    return out;
}

TEST(EmbyDetailChoiceTest, LabelRanks) {
    // Each expected rank is a pair: whether the label holds PURE as a separate word in any letter
    // case, then the resolution. 4K counts as 2160 and 8K as 4320, while a label without a known
    // resolution gets 0.
    const std::vector<std::pair<std::string, VersionLabelRank>> cases = {
        {"4k pure", {true, 2160}}, {"PURE-4K REMUX", {false, 2160}},  // joined by a hyphen: not the word PURE
        {"8K HDR", {false, 4320}}, {"1080p WEB", {false, 1080}},
        {"720p", {false, 720}},    {"2160P REMUX", {false, 0}},  // names no resolution the rank knows
        {"", {false, 0}},
    };
    // EXPECT lets the loop go on after a failure, so the streamed label is what tells which row
    // failed.
    for (const auto& [label, rank] : cases) EXPECT_EQ(versionLabelRank(label), rank) << label;
    EXPECT_TRUE(versionLabelRank("8K").ranksAbove(versionLabelRank("4K")));
    // The pure flag is compared before the resolution, so a pure 1080 label beats a plain 4K one.
    EXPECT_TRUE(versionLabelRank("PURE 1080").ranksAbove(versionLabelRank("4K")));
    // Both labels rank {false, 2160}. The comparison is strict, so equal ranks give false, as a
    // sort predicate requires.
    EXPECT_FALSE(versionLabelRank("4K").ranksAbove(versionLabelRank("4K HDR")));
}

TEST(EmbyDetailChoiceTest, SortsStablyAndKeepsTheBestRankedCopyOfEachVersion) {
    // The fourth field ties b and b2 together although their first fields differ. Entries with
    // std::nullopt there are not merged with each other.
    std::vector<EmbyDetailChoice> choices = {
        {"a", "", "1080p", std::nullopt},
        {"b", "m1", "4K", std::string("item|b|source|m1")},
        {"c", "", "1080p WEB", std::nullopt},
        {"b2", "m1", "PURE 4K", std::string("item|b|source|m1")},  // the same version reached again
        {"d", "", "PURE 1080", std::nullopt},
    };
    // Sorting has to come first, because it puts the better copy ahead of the one to drop. The
    // ranks give b2 (pure 2160), d (pure 1080), b (2160), then a and c, which tie at 1080 and stay
    // in input order. Removing duplicates then drops b, whose version b2 already stands for.
    auto sorted = EmbyDetailChoice::deduplicated(EmbyDetailChoice::sortedByRank(choices));
    std::vector<std::string> order;
    for (const auto& choice : sorted) order.push_back(choice.id());
    EXPECT_EQ(order, (std::vector<std::string>{"b2|m1", "d|", "a|", "c|"}));
    EXPECT_EQ(sorted.front().id(), "b2|m1");
}

TEST(EmbyDetailChoiceTest, MatchingSourceOfAnItem) {
    EmbyMediaItem item = episode("e1", "series-1", 1, 1);
    // The first field has to equal the item's series id for the choice to apply. A result of
    // std::nullopt means it does not apply, while a result holding a value means it does, even
    // when no particular version was found.
    EmbyDetailChoice choice{"series-1", "m2", "REMUX 4K", std::nullopt};
    EXPECT_EQ(choice.matchingSourceID(item), std::optional<std::string>(""));  // no versions
    EmbyDetailChoice other{"series-9", "m2", "REMUX 4K", std::nullopt};
    EXPECT_EQ(other.matchingSourceID(item), std::nullopt);  // another series
    // The choice asks for m2, which is not among these versions, so its label "REMUX 4K" is
    // compared instead and finds m3.
    item.resourceVersions = std::vector<EmbyResourceVersion>{{"m1", "/a.mkv", "a", {}, std::string("WEB 1080")},
                                                             {"m3", "/b.mkv", "b", {}, std::string("REMUX 4K")}};
    EXPECT_EQ(choice.matchingSourceID(item), std::optional<std::string>("m3"));  // by label
    // The label still fits m3, so getting m1 shows that a matching source id outweighs a matching
    // label.
    choice.sourceID = "m1";
    EXPECT_EQ(choice.matchingSourceID(item), std::optional<std::string>("m1"));  // by id first in order
    // Neither the id nor the label fits a version here, yet the series does, so the result still
    // holds a value instead of std::nullopt.
    choice = EmbyDetailChoice{"series-1", "zz", "nothing alike", std::nullopt};
    EXPECT_EQ(choice.matchingSourceID(item), std::optional<std::string>(""));
}

TEST(EmbyDetailChoiceTest, OneEpisodePerNumberInTheChosenVersion) {
    // Number 5 exists in both series, 6 and 7 in one each. The two episodes numbered 0 are not
    // treated as copies of each other: both survive in every case, and y0 comes before z0 although
    // the input has them the other way round.
    const std::vector<EmbyMediaItem> season = {
        episode("a5", "A", 1, 5), episode("b5", "B", 1, 5), episode("a6", "A", 1, 6),
        episode("b7", "B", 1, 7), episode("z0", "A", 1, 0), episode("y0", "B", 1, 0),
    };
    // b7 has no label and is kept all the same, since labels matter when copies of one number
    // compete.
    const std::map<std::string, std::string> labels = {{"a5", "1080p"}, {"b5", "4K"}, {"a6", "1080p"}};
    struct Case {
        std::string label;
        std::optional<std::string> series, item;
        std::vector<std::string> expected;
    };
    // For number 5 the order of precedence is chosen series, then resume episode, then label rank.
    // The preference does not filter: with series A chosen, b7 from series B stays because it is
    // the sole copy of its number.
    const std::vector<Case> cases = {
        {"better label wins without a preference", std::nullopt, std::nullopt, {"y0", "z0", "b5", "a6", "b7"}},
        {"the chosen series wins", std::string("A"), std::nullopt, {"y0", "z0", "a5", "a6", "b7"}},
        {"the resume episode wins over the label", std::nullopt, std::string("a5"), {"y0", "z0", "a5", "a6", "b7"}},
        {"series before item", std::string("B"), std::string("a5"), {"y0", "z0", "b5", "a6", "b7"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ids(EmbyMediaItem::preferredEpisodes(season, c.series, c.item, labels)), c.expected) << c.label;
    }
}

TEST(EmbyDetailChoiceTest, EntryStandingForAnEpisode) {
    const auto target = episode("t", "S", 2, 5);
    // The entry "t" has the target's own id but comes later in the list than "same", so an equal
    // id gets no precedence over list order.
    const std::vector<EmbyMediaItem> list = {episode("x", "S", 2, 4), episode("same", "S2", 2, 5),
                                             episode("t", "S", 2, 5)};
    // Same numbers and group key (same series title) come first in list order.
    EXPECT_EQ(EmbyMediaItem::matchingEpisode(target, list)->id, "same");
    const std::vector<EmbyMediaItem> otherShow = {episode("o", "S", 2, 5, "Another"), episode("p", "S", 2, 6)};
    EXPECT_EQ(EmbyMediaItem::matchingEpisode(target, otherShow)->id, "o");  // no match: the first
    EXPECT_EQ(EmbyMediaItem::matchingEpisode(std::nullopt, otherShow)->id, "o");
    EXPECT_EQ(EmbyMediaItem::matchingEpisode(target, {}), std::nullopt);
    // Episode number 5 alone is not enough to pick "same"; without a season the first entry is
    // returned.
    auto unnumbered = episode("u", "S", std::nullopt, 5);
    EXPECT_EQ(EmbyMediaItem::matchingEpisode(unnumbered, list)->id, "x");  // no season number: no match
}

TEST(EmbySeasonTest, NumbersReadFromTexts) {
    // Chinese numerals are added up by place: 十二 has no digit before the ten, so it is 10 + 2 =
    // 12, while 二十 is 2 × 10 = 20. Values above 999 give std::nullopt, as does mixing digits with
    // numerals. The S form must start a word and must not run straight into an episode mark, so
    // S02.E01 is read and S02E01 is not. Season 0 is a valid result.
    const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases = {
        {"第十二季", 12},
        {"第二十季", 20},
        {"第一百零五季", 105},
        {"第两季", 2},
        {"第〇三季", 3},
        {"Season 03", 3},
        {"S1", 1},
        {"S00", 0},
        {"第2024季", std::nullopt},
        {"Class1", std::nullopt},
        {"第1十季", std::nullopt},
        {"Show.S02E01", std::nullopt},
        {"Show.S02.E01", 2},
        {"第 3 季 Season 5", 3},
        {"season 1000", std::nullopt},
        {"第九百九十九季", 999},
    };
    for (const auto& [text, number] : cases) EXPECT_EQ(EmbySeason::parsedNumber(text), number) << text;
}

TEST(EmbySeasonTest, SeasonADetailPageOpensOn) {
    auto season = [](std::string id, std::int64_t number, std::vector<EmbyMediaItem> episodes = {}) {
        return EmbySeason{std::move(id), EmbySeason::nameForNumber(number), number, "", std::move(episodes),
                          std::nullopt};
    };
    // s1 has no episodes loaded, and the specials season s0 comes first, so the cases show that
    // neither list position nor loaded episodes decide the default.
    const std::vector<EmbySeason> seasons = {season("s0", 0, {episode("sp", "S", 0, 1)}), season("s1", 1),
                                             season("s2", 2, {episode("e25", "S", 2, 5)})};
    const auto resumeInTwo = episode("e25", "S", 2, 5);
    // No season lists this id, so s2 can be found just through the season number 2.
    auto loose = episode("loose", "S", 2, 9);
    struct Case {
        std::string label;
        std::optional<EmbyMediaItem> item;
        bool ignoring;
        std::optional<std::string> preferred;
        std::vector<EmbySeason> list;
        std::optional<std::string> expected;
    };
    // With ignoring false, the resume episode outweighs the preferred id, so s2 wins over s1. With
    // ignoring true the episode is left out: the preferred season is kept if it is still listed,
    // otherwise the first numbered season is taken. Specials become the default when nothing else
    // is there, and an empty list gives std::nullopt.
    const std::vector<Case> cases = {
        {"no history: the first numbered season", std::nullopt, false, std::nullopt, seasons, "s1"},
        {"the season holding the resume episode", resumeInTwo, false, "s1", seasons, "s2"},
        {"a specials resume episode", episode("sp", "S", 0, 1), false, std::nullopt, seasons, "s0"},
        {"by the episode's season number", loose, false, std::nullopt, seasons, "s2"},
        {"kept preferred season", resumeInTwo, true, "s0", seasons, "s0"},
        {"preferred season gone", resumeInTwo, true, "gone", seasons, "s1"},
        {"empty list", resumeInTwo, false, "s1", {}, std::nullopt},
        {"only specials", std::nullopt, false, std::nullopt, {season("s0", 0)}, "s0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EmbySeason::selectedSeasonID(c.item, c.ignoring, c.preferred, c.list), c.expected) << c.label;
    }
}

TEST(EmbyFavoriteGroupTest, CardTexts) {
    EmbyMediaItem film;
    film.id = "f1";
    film.name = "Harbor";
    film.type = "Movie";
    EmbyMediaItem copy = film;
    copy.id = "f2";
    EmbyMediaItem seriesOne;
    seriesOne.id = "s1";
    seriesOne.name = "Ocean 第一季";
    seriesOne.type = "Series";
    EmbyMediaItem seriesTwo = seriesOne;
    seriesTwo.id = "s2";
    seriesTwo.name = "Ocean 第二季";
    EmbyMediaItem seriesPlain = seriesOne;
    seriesPlain.id = "s3";
    seriesPlain.name = "Ocean";

    // A film's subtitle counts its copies, while a series' subtitle counts distinct season numbers
    // read from the names. Two entries of 第一季 therefore make one season, and the count is shown
    // from two seasons up; below that the general text is used.
    const std::vector<std::tuple<std::string, EmbyFavoriteGroup, std::string, std::string>> cases = {
        {"one film", {"movie|harbor", {film}}, "Harbor", "已聚合 1 个版本"},
        {"two versions", {"movie|harbor", {film, copy}}, "Harbor", "已聚合 2 个版本"},
        {"two seasons", {"series|ocean", {seriesOne, seriesTwo}}, seriesOne.groupingTitle(), "已识别 2 季"},
        {"one season", {"series|ocean", {seriesOne, seriesOne}}, seriesOne.groupingTitle(), "已聚合剧集资源"},
        {"no season", {"item|s3", {seriesPlain}}, seriesPlain.groupingTitle(), "已聚合剧集资源"},
    };
    for (const auto& [label, group, title, subtitle] : cases) {
        EXPECT_EQ(group.title(), title) << label;
        EXPECT_EQ(group.subtitle(), subtitle) << label;
    }
}

TEST(EmbyDetailChoiceVariants, EachSourceOnceTheFirstKept) {
    auto variant = [](std::string source, std::string method, std::string url, std::optional<std::string> itemID,
                      std::string name) {
        EmbyPlaybackVariant v;
        v.mediaSourceID = std::move(source);
        v.method = std::move(method);
        v.url = std::move(url);
        // The item stays unset without an id, so a variant tied to no item differs from one tied
        // to an item.
        if (itemID) {
            EmbyMediaItem item;
            item.id = *itemID;
            v.item = item;
        }
        v.name = std::move(name);
        return v;
    };
    // The display name plays no part in the comparison, so "same source again" is dropped. The
    // placeholders share source, method and URL, which leaves the item id to tell e2 from e3;
    // without it e3 would be lost.
    const std::vector<EmbyPlaybackVariant> variants{
        variant("m1", "DirectPlay", "https://a/1", std::nullopt, "first"),
        variant("m1", "DirectPlay", "https://a/1", std::nullopt, "same source again"),
        variant("m1", "Transcode", "https://a/1", std::nullopt, "another method"),
        variant("m1", "Catalog", "https://pending.versions.invalid/pending", std::string("e2"), "placeholder e2"),
        variant("m1", "Catalog", "https://pending.versions.invalid/pending", std::string("e3"), "placeholder e3"),
        variant("m1", "Catalog", "https://pending.versions.invalid/pending", std::string("e2"), "e2 again"),
    };
    std::vector<std::string> names;
    for (const auto& v : EmbyDetailChoice::uniqueVariants(variants)) names.push_back(v.name);
    EXPECT_EQ(names, (std::vector<std::string>{"first", "another method", "placeholder e2", "placeholder e3"}));
    EXPECT_TRUE(EmbyDetailChoice::uniqueVariants({}).empty());
}

}  // namespace
}  // namespace emby_detail_choice_tests
}  // namespace varnu
