// The cards and posters every multi-server screen shows: how a card is filled from an update row and
// from a continue-watching row, the poster's badge and year line, and the resume card's taps (its
// own server at the saved position, the same work elsewhere from its context menu).
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/UI/Element.h"
#include "Platform/UI/Inspector.h"
#include "Platform/UI/Window.h"
#include "VarnuIOS/watch/multiemby/MobileMultiEmbyCard.h"

namespace varnu {
namespace multi_emby_cards_tests {

using namespace platform::ui;

// Every call draws a new UUID, so two accounts with the same label are still different accounts. A
// test that needs one account twice must keep the object.
MobileEmbyAccount account(const std::string& label) {
    return MobileEmbyAccount{platform::UUID(), "server-" + label, "u", "https://" + label + ".example/emby", label};
}

// The id is made from the numbers alone: season 1, number 3 gives "e1-3" whatever the series is
// called. Tests that need two copies of a work told apart must change the id themselves.
EmbyMediaItem episode(std::string seriesName, std::int64_t season, std::int64_t number) {
    EmbyMediaItem item;
    item.id = "e" + std::to_string(season) + "-" + std::to_string(number);
    item.name = "Episode";
    item.type = "Episode";
    item.seriesName = std::move(seriesName);
    item.seriesID = "series";
    item.parentIndexNumber = season;
    item.indexNumber = number;
    return item;
}

// The item is the same episode on each call, with id "e1-2"; just the position and duration vary.
EmbyHistoryEntry entryAt(std::int64_t position, std::int64_t duration) {
    EmbyHistoryEntry entry;
    entry.item = episode("山海情", 1, 2);
    entry.positionMilliseconds = position;
    entry.durationMilliseconds = duration;
    return entry;
}

// The badge names the row's own server and counts the others, so 3 servers read "+2" and 1 server
// gets no suffix. The number of updated episodes is added to the subtitle from two upwards. An
// update card has no progress at all, unlike a resume card, whose bar may stand at zero.
TEST(MultiEmbyCards, AnUpdateRowsCardNamesItsServersAndEpisodes) {
    const auto home = account("家里");
    struct Case {
        std::int64_t servers, episodes;
        std::string badge, subtitle;
    };
    for (const auto& c : std::vector<Case>{{1, 1, "家里", "第 1 季 · 第 3 集"},
                                           {3, 4, "家里 +2", "第 1 季 · 第 3 集 · 4 集更新"},
                                           {2, 2, "家里 +1", "第 1 季 · 第 3 集 · 2 集更新"}}) {
        const MobileEmbyUpdate update{MobileEmbySource{home, episode("山海情", 1, 3)}, c.servers, c.episodes};
        const auto fields = MobileMultiEmbyCard::update(update);
        EXPECT_EQ(fields.badge, c.badge);
        EXPECT_EQ(fields.title, "山海情");
        EXPECT_EQ(fields.subtitle, c.subtitle);
        EXPECT_FALSE(fields.progress);
    }
    // No series name: the grouping title, here read from the file's folder.
    EmbyMediaItem loose = episode("", 1, 3);
    loose.path = "/media/大江大河/Season 1/大江大河.S01E03.mkv";
    // A source without an account is labelled "Varnu".
    const auto fields = MobileMultiEmbyCard::update(MobileEmbyUpdate{MobileEmbySource{std::nullopt, loose}, 1, 1});
    // The comparison alone would also hold if both titles were empty, hence the check that
    // follows.
    EXPECT_EQ(fields.title, loose.groupingTitle());
    EXPECT_FALSE(fields.title.empty());
    EXPECT_EQ(fields.badge, "Varnu");
}

// The time left is the duration minus the position: 100,000 - 35,000 = 65,000 ms, shown as 01:05
// with the bar at 0.35. Hours appear when needed, as 4,000,000 ms is 01:06:40. A negative position
// counts as 0, a position past the end fills the bar to 1, and a duration of 0 leaves it at 0
// without a division. The last two have no time left to name and read "可继续".
TEST(MultiEmbyCards, AResumeRowsCardShowsWhatIsLeftAndAlwaysABar) {
    struct Case {
        std::int64_t position, duration;
        std::string subtitle;
        double progress;
    };
    for (const auto& c : std::vector<Case>{{0, 0, "可继续", 0},
                                           {5'000, 3'000, "可继续", 1},
                                           {35'000, 100'000, "剩余 01:05", 0.35},
                                           {-10, 100'000, "剩余 01:40", 0},
                                           {0, 4'000'000, "剩余 01:06:40", 0}}) {
        SCOPED_TRACE(c.subtitle);
        const MobileEmbyResume row{MobileEmbySource{std::nullopt, entryAt(c.position, c.duration).item},
                                   entryAt(c.position, c.duration),
                                   {}};
        const auto fields = MobileMultiEmbyCard::resume(row);
        EXPECT_EQ(fields.badge, "Varnu");
        EXPECT_EQ(fields.title, row.entry.item.displayTitle());
        EXPECT_EQ(fields.subtitle, c.subtitle);
        // Zero is still a value here: an empty optional would mean no bar, and would make the next
        // line's dereference invalid.
        ASSERT_TRUE(fields.progress);
        EXPECT_DOUBLE_EQ(*fields.progress, c.progress);
    }
}

// The type is compared without case, as "SERIES" shows, and an episode counts as a series too.
// Seasons are counted once each, so 1, 1, 2 makes 2. Numbers that look like years, 2019 and 2020,
// are not counted, which leaves the plain badge.
TEST(MultiEmbyCards, APostersBadgeMarksSeriesAndWorksOfSeveralVersions) {
    EmbyMediaItem series;
    series.type = "SERIES";
    EmbyMediaItem film;
    film.type = "Movie";
    struct Case {
        const char* what;
        EmbyMediaItem item;
        std::optional<std::vector<std::int64_t>> seasons;
        std::int64_t versions;
        std::optional<std::string> badge;
    };
    // Versions matter for films alone, and from two upwards: the series with 5 versions keeps its
    // plain badge. The loop variable isn't const because the seasons are written into the case's
    // item below.
    for (auto& c : std::vector<Case>{{"seasons 1, 1, 2", series, std::vector<std::int64_t>{1, 1, 2}, 1, "剧集 · 2 季"},
                                     {"years", series, std::vector<std::int64_t>{2019, 2020}, 1, "剧集"},
                                     {"no seasons", series, std::nullopt, 5, "剧集"},
                                     {"an episode", episode("山海情", 1, 1), std::nullopt, 1, "剧集"},
                                     {"one version", film, std::nullopt, 1, std::nullopt},
                                     {"two versions", film, std::nullopt, 2, "2 版本"}}) {
        SCOPED_TRACE(c.what);
        c.item.catalogSeasonNumbers = c.seasons;
        EXPECT_EQ(MobileMultiEmbyPoster::badgeText(c.item, c.versions), c.badge);
    }
    // Year 0 stands for an unknown year and is shown as a dash.
    film.year = 0;
    EXPECT_EQ(MobileMultiEmbyPoster::yearText(film), "—");
    film.year = 2019;
    EXPECT_EQ(MobileMultiEmbyPoster::yearText(film), "2019");
}

// The resume card and a poster in a window, their taps recorded.
class CardsWindow : public ::testing::Test {
protected:
    // The inspector gets a callback that drains the executor, so work queued by a tap can run
    // before the test looks again. Settling here lets the first layout finish. A test may show a
    // second view, but must look its elements up anew.
    void show(Node root) {
        window = std::make_unique<Window>(std::move(root), &executor);
        ui = std::make_unique<Inspector>(*window, [this] { executor.runUntilIdle(); });
        ui->settle();
    }
    // The inspector refers to the window and the window to the executor, so they go in that order.
    // The last drain runs work still queued while the members it may touch, such as opened, exist.
    void TearDown() override {
        ui.reset();
        window.reset();
        executor.runUntilIdle();
    }
    // Declared before the window that holds a pointer to it, so it is destroyed later.
    platform::MainExecutor executor;
    std::unique_ptr<Window> window;
    std::unique_ptr<Inspector> ui;
    // Filled by the test's Open callback in the order of the taps.
    std::vector<std::string> opened;
};

TEST_F(CardsWindow, AResumeCardPlaysItsRowAndOffersTheSameWorkElsewhere) {
    const auto home = account("家里");
    MobileEmbyResume row{MobileEmbySource{home, entryAt(35'000, 100'000).item}, entryAt(35'000, 100'000), {}};
    MobileEmbyResume elsewhere{MobileEmbySource{std::nullopt, entryAt(20'000, 100'000).item},
                               entryAt(20'000, 100'000),
                               {}};
    // Only the source's item is renamed; the entry's item keeps "e1-2". The expected target
    // therefore shows that the id comes from the source and the position, 20000, from the entry.
    elsewhere.source.item.id = "community-copy";
    row.alternatives.push_back(elsewhere);
    // The alternatives must be in the row before the card is made from it. The callback receives
    // the target to open and records its id.
    Node card = view<MobileMultiEmbyResumeCard>(row, MobileMultiEmbyResumeCard::Open(
                                                         [this](const auto& to) { opened.push_back(to.id()); }));
    card.accessibilityIdentifier("card");
    show(card);
    EXPECT_EQ(ui->value(ui->byIdentifier("multiCard.badge")), "家里");
    EXPECT_TRUE(ui->hasText("剩余 01:05"));
    // The tap is aimed at the subtitle, which shows that text inside the card reacts like the card
    // itself.
    ASSERT_TRUE(ui->tap(ui->byText("剩余 01:05")));
    ASSERT_TRUE(ui->contextMenuItem(ui->byText("剩余 01:05"), "从 Varnu 续播"));
    // The card's own tap comes first, with the row's source and saved position 35,000. The menu
    // entry comes second, and as its source has no account the target reads "varnu" in place of a
    // server.
    EXPECT_EQ(opened,
              (std::vector<std::string>{"play/" + row.source.id() + "/35000", "play/varnu/community-copy/20000"}));
    // Without alternatives the card has no menu entries.
    row.alternatives.clear();
    show(view<MobileMultiEmbyResumeCard>(row, MobileMultiEmbyResumeCard::Open([](const auto&) {})));
    // The first button found is taken as the card, so the view must contain at least one.
    EXPECT_FALSE(ui->contextMenuItem(*ui->findAll(NodeKind::button).begin(), "从 Varnu 续播"));
}

// An empty title and a missing one differ: the first is shown as it is, without falling back to
// the item's name, while the second, further down, brings the name back.
TEST_F(CardsWindow, APosterShowsAnEmptyTitleAsGivenAndThePlaceholderWithoutAnAddress) {
    EmbyMediaItem film;
    film.id = "f";
    film.name = "流浪地球";
    film.type = "Movie";
    show(view<MobileMultiEmbyPoster>(film, std::optional<std::string>(""), std::int64_t{1}));
    EXPECT_FALSE(ui->hasText("流浪地球"));
    EXPECT_TRUE(ui->hasText("—"));
    // One matching image is enough, since the poster may hold others. On failure the outline of
    // the whole view is printed.
    bool placeholder = false;
    for (const auto& image : ui->findAll(NodeKind::image))
        placeholder |= ui->element(image).node->systemImage == "film.fill";
    EXPECT_TRUE(placeholder) << ui->outline();
    // The same film with no title given and two versions, so the name and the version badge must
    // both appear.
    show(view<MobileMultiEmbyPoster>(film, std::optional<std::string>(), std::int64_t{2}));
    EXPECT_TRUE(ui->hasText("流浪地球"));
    EXPECT_TRUE(ui->hasText("2 版本"));
}

}  // namespace multi_emby_cards_tests
}  // namespace varnu
