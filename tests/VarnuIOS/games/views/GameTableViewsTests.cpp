// The table pieces as views, through the UI inspector on a window of their own: who sits at the
// felt and at the child table, the seats' cards and colours, the leaderboard's rows by position,
// the recent settlements, the cloud line panel and the seat size control's stored scale.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <tuple>

#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Platform/UI/Element.h"
#include "Platform/UI/Inspector.h"
#include "Platform/UI/Window.h"
#include "VarnuIOS/games/model/GameFeltLayout.h"
#include "VarnuIOS/games/views/GameArtwork.h"
#include "VarnuIOS/games/views/GameChildTable.h"
#include "VarnuIOS/games/views/GameCloudLinePanel.h"
#include "VarnuIOS/games/views/GameFeltTable.h"
#include "VarnuIOS/games/views/GameLeaderboardView.h"
#include "VarnuIOS/games/views/GameSeats.h"
#include "VarnuIOS/games/views/GameTableContent.h"
#include "VarnuIOS/games/views/SeatCards.h"
#include "VarnuIOS/games/views/TexasCards.h"
#include "VarnuIOS/model/portal/PortalParsers.h"
#include "tests/support/core/TestEnvironment.h"
#include "tests/support/portal/FakeGames.h"
#include "tests/support/ui/ElementTree.h"

namespace game_table_views_tests {

using namespace varnu;
using namespace platform::ui;
using nlohmann::json;

// Holds one view tree in a window with its own executor, so tests share no pending work. The
// inspector's callback captures this, so a Page must stay where it was built and not be copied or
// moved.
struct Page {
    explicit Page(Node root) : window(std::move(root), &executor), inspector(window, [this] { executor.runUntilIdle(); }) {
        // Settling here runs the work queued by the first build, so a test can query the tree as
        // soon as the constructor returns.
        inspector.settle();
    }
    // Every element whose identifier begins with `prefix`, in tree order.
    std::vector<const Element*> all(const std::string& prefix) const {
        // The pointers refer to elements owned by the window. Don't keep them beyond the Page, and
        // ask again after a tap, pick or slide, which may change the tree.
        std::vector<const Element*> found;
        varnu::testing::visitTree(window.root(), [&](const Element& e) {
            // rfind with position 0 can match only at the start. It is a plain text prefix, so
            // "leaderboard.row.1" also finds row 10; end the prefix with a dot or a full id where
            // that matters.
            if (e.node->identifier().rfind(prefix, 0) == 0) found.push_back(&e);
        });
        return found;
    }
    // The order of these members matters. The window takes the executor's address and the
    // inspector uses both, so the executor is built first and, as members are destroyed in
    // reverse, goes last.
    platform::MainExecutor executor;
    Window window;
    Inspector inspector;
};

// Sends the JSON through the portal's parser instead of filling a snapshot by hand, so the views
// get what a reply would give them. The kind must be a known raw value, because the optional is
// dereferenced without a check.
PortalGameSnapshot snapshotOf(const std::string& kind, const json& game) {
    const platform::URL base = *platform::URL::parse("https://portal.example/");
    return parseGameSnapshot(json{{"game", game}}, *portalGameKindFromRawValue(kind), base);
}

// Makes a table with as many players as there are statuses and overwrites the status of player i
// with entry i. Four statuses therefore mean four players, in the same order.
PortalGameSnapshot withStatuses(const std::string& kind, std::vector<std::string> statuses) {
    json game = varnu::testing::FakeGames::tableGame(kind, static_cast<int>(statuses.size()));
    for (std::size_t i = 0; i < statuses.size(); ++i) game["players"][i]["status"] = statuses[i];
    return snapshotOf(kind, game);
}

TEST(GameTableViews, FoldedPlayersSitAtTheChildTableOnlyAtZhajinhuaAndShowhand) {
    varnu::testing::ScratchDirectory scratch("table-views");
    // The settings live in a scratch directory, so a stored seat scale from elsewhere cannot
    // change the result. The pages hold a pointer to them, so they are declared outside the blocks
    // and outlive each page.
    platform::UserDefaults defaults(scratch / "settings.json");
    {
        // " Fold " has spaces and a capital and must still count as folded. Of the four players,
        // three keep a felt seat and one moves to the child table, so nobody is lost or shown
        // twice.
        Page page(view<GameTableContent>(PortalGameKind::zhajinhua, withStatuses("zhajinhua", {"call", " Fold ", "raise", "call"}),
                                         std::optional<double>(390), &defaults));
        EXPECT_EQ(page.all("felt.seat.").size(), 3u);
        ASSERT_TRUE(page.inspector.findIdentifier("childTable"));
        EXPECT_EQ(page.all("childTable.player.").size(), 1u);
        EXPECT_EQ(page.inspector.element(page.inspector.byIdentifier("childTable")).node->lastModifier(ModifierKind::accessibilityLabel)->value,
                  "小孩桌，弃牌玩家：小红");
    }
    {
        // At tenhalf a folded status moves nobody: all three players keep their felt seats, and
        // the dealer is drawn as well.
        Page page(view<GameTableContent>(PortalGameKind::tenhalf, withStatuses("tenhalf", {"stand", "已弃牌", "hit"}),
                                         std::optional<double>(390), &defaults));
        EXPECT_EQ(page.all("felt.seat.").size(), 3u);
        EXPECT_FALSE(page.inspector.findIdentifier("childTable"));
        EXPECT_TRUE(page.inspector.findIdentifier("felt.dealer"));
    }
    {
        Page page(view<GameTableContent>(PortalGameKind::showhand, withStatuses("showhand", {"call", "check"}), std::optional<double>(390),
                                         &defaults));
        EXPECT_FALSE(page.inspector.findIdentifier("childTable"));  // no empty frame either
        EXPECT_TRUE(page.inspector.hasText("最近结算"));
    }
}

// Compares the drawn seats with feltLayout called on the same kind, players, scale and width of
// 390. The two calls must keep equal arguments, or the numbers below describe different tables.
TEST(GameTableViews, SeatsStandWhereTheLayoutPutsThem) {
    const PortalGameSnapshot snapshot = snapshotOf("zhajinhua", varnu::testing::FakeGames::tableGame("zhajinhua", 5));
    Page page(view<GameFeltTable>(PortalGameKind::zhajinhua, snapshot, snapshot.players, 1.0, std::nullopt, std::nullopt, std::string(), 390.0));
    const FeltLayout layout = feltLayout(PortalGameKind::zhajinhua, snapshot.players, 1.0, 390, false);
    const auto seats = page.all("felt.seat.");
    ASSERT_EQ(seats.size(), 5u);
    // Seats come in tree order and are matched with the layout by index, so this also checks that
    // the view keeps the order of the players.
    for (std::size_t i = 0; i < seats.size(); ++i) {
        const Modifier* offset = seats[i]->node->lastModifier(ModifierKind::offset);
        ASSERT_TRUE(offset);
        // The layout gives the seat's centre in x while the view's offset is its left edge, so
        // half the width is added back. A seat 80 wide centred on 195 would have an offset of 155.
        EXPECT_NEAR(offset->x + layout.seats[i].width / 2, layout.seats[i].x, 1e-9) << i;
        // Vertically the layout's point lies 23 times the seat's scale below the offset, so a
        // change to the seat's vertical anchor has to be made in both places. The small tolerance
        // absorbs floating-point rounding.
        EXPECT_NEAR(offset->y + 23 * layout.seats[i].scale, layout.seats[i].y, 1e-9) << i;
    }
    // The member sits first, at the bottom centre.
    EXPECT_NEAR(layout.seats[0].x, 195, 1e-9);
    // Either eye mark is accepted, because the test is about the member's name and the 我 after it.
    EXPECT_TRUE(page.inspector.hasText("🙈 小明 · 我") || page.inspector.hasText("👀 小明 · 我"));
    EXPECT_EQ(page.inspector.element(page.inspector.byIdentifier("felt")).node->lastModifier(ModifierKind::accessibilityLabel)->value,
              "炸金花牌桌");
}

TEST(GameTableViews, SeatCardsShowFiveKnownCardsThenBacksAndRedCardsInRed) {
    std::vector<PortalGameCard> seven;
    // All seven are hearts, but only c0 has a red colour value, spelled "Red", and only c1 is
    // marked as not face up. Each rule tested below thus has a card of its own.
    for (int i = 0; i < 7; ++i) seven.push_back({"c" + std::to_string(i), "9", "heart", "♥", i == 0 ? "Red" : "black", i != 1});
    // The first view gets seven cards and 3 backs and draws five cards plus three backs. The
    // second has no known cards and a count of 9, and stops at five backs, which makes eight backs
    // on the page.
    Page page(VStack({view<SeatCards>(seven, 3, 1.0), view<SeatCards>(std::vector<PortalGameCard>{}, 9, 1.0)}));
    EXPECT_EQ(page.all("card.c").size(), 5u);
    EXPECT_EQ(page.all("card.back").size(), 3u + 5u);
    // A known card shown face down is a back that still tilts by its id; a placeholder back stands upright.
    // (A card is its own view: what it draws is the element's first child.)
    auto face = [](const Element* card) { return card->children.empty() ? card : card->children.front().get(); };
    const Element* faceDown = face(page.all("card.c1").front());
    EXPECT_EQ(faceDown->node->lastModifier(ModifierKind::accessibilityLabel)->value, "暗牌");
    EXPECT_TRUE(faceDown->node->hasModifier(ModifierKind::rotationEffect));
    EXPECT_FALSE(face(page.all("card.back").front())->node->hasModifier(ModifierKind::rotationEffect));
    // The server's "Red" is drawn red: the face's text colour.
    std::function<const Modifier*(const Element&)> colourOf = [&](const Element& e) -> const Modifier* {
        if (e.kind() == NodeKind::vstack) return e.node->lastModifier(ModifierKind::foregroundStyle);
        for (const auto& c : e.children)
            if (auto m = colourOf(*c)) return m;
        return nullptr;
    };
    EXPECT_EQ(colourOf(*page.all("card.c0").front())->style, ShapeStyle(Color::red()));
    // c2 is a heart too, yet it is drawn black: the colour value decides, not the suit.
    EXPECT_EQ(colourOf(*page.all("card.c2").front())->style, ShapeStyle(Color::black()));
}

// The Texas card is a separate view from the seat cards, so its reading of the colour is tested
// separately. Case and surrounding spaces must not matter, and an empty colour falls back to
// black.
TEST(GameTableViews, TexasCardsDrawARedCardRedHoweverTheServerSpellsIt) {
    // The colour of a card's face: the text colour of the rank and suit column.
    std::function<const Modifier*(const Element&)> colourOf = [&](const Element& e) -> const Modifier* {
        if (e.kind() == NodeKind::vstack) return e.node->lastModifier(ModifierKind::foregroundStyle);
        for (const auto& c : e.children)
            if (auto m = colourOf(*c)) return m;
        return nullptr;
    };
    const std::tuple<std::string, Color> cases[] = {{"red", Color::red()},
                                                    {"Red", Color::red()},
                                                    {" RED ", Color::red()},
                                                    {"black", Color::black()},
                                                    {"", Color::black()}};
    for (const auto& [colour, drawn] : cases) {
        SCOPED_TRACE("color \"" + colour + "\"");
        const PortalGameCard card{"h9", "9", "heart", "\u2665", colour, true};
        // The identifier is attached from outside so that the card can be found through the same
        // prefix search as the other pieces.
        Page page(view<TexasPlayingCard>(card, false, 1.0, false).accessibilityIdentifier("texas.card"));
        const auto found = page.all("texas.card");
        ASSERT_EQ(found.size(), 1u);
        const Modifier* style = colourOf(*found.front());
        // The search can return null, and the style is read through the pointer next, so the test
        // has to stop here if nothing was found.
        ASSERT_NE(style, nullptr);
        EXPECT_EQ(style->style, ShapeStyle(drawn));
    }
}

// Rows are identified by position because names can repeat. With the name as identity, the two
// rows called 玩家 would share one identifier.
TEST(GameTableViews, LeaderboardRowsAreTheirPositionsEvenWithEqualNames) {
    PortalLeaderboardPair pair;
    for (int i = 0; i < 15; ++i) {
        PortalLeaderboardRow row;
        row.label = i < 2 ? "玩家" : "选手" + std::to_string(i);  // two rows share the default name
        row.games = i;
        pair.today.rows.push_back(row);
    }
    pair.today.label = "今日";
    Page page(view<GameLeaderboardView>(PortalGameKind::showhand, pair));
    EXPECT_TRUE(page.inspector.hasText("梭哈排行榜"));
    const auto rows = page.all("leaderboard.row.");
    // Fifteen rows go in and ten are drawn. The identifiers count from 1, so the last is
    // leaderboard.row.10.
    ASSERT_EQ(rows.size(), 10u);
    EXPECT_EQ(page.all("leaderboard.row.1").size(), 2u);  // rows 1 and 10
    EXPECT_TRUE(page.inspector.findIdentifier("leaderboard.row.2"));  // the second "玩家" is a row of its own
    // Only the board for today was filled. Switching to the total must replace the ten rows with
    // the empty message and not leave the old ones standing.
    ASSERT_TRUE(page.inspector.pick(page.inspector.byIdentifier("leaderboard.board"), "total"));
    EXPECT_TRUE(page.inspector.hasText("暂无可展示的榜单数据"));
    EXPECT_TRUE(page.all("leaderboard.row.").empty());
}

// Fourteen settlements are cut to ten. Their details are not in the tree at all until the row is
// tapped, which is why the first lookup must find nothing.
TEST(GameTableViews, RecentSettlementsShowTenAndOpenOnATap) {
    std::vector<PortalGameHistoryEntry> history;
    for (int i = 0; i < 14; ++i)
        history.push_back({"history-" + std::to_string(i), "#" + std::to_string(i), "观战结算", {"牌局编号：#" + std::to_string(i)}, i == 0});
    Page page(view<GameRecentSettlements>(PortalGameKind::zhajinhua, history));
    EXPECT_EQ(page.all("settlement.toggle.").size(), 10u);
    EXPECT_FALSE(page.inspector.findIdentifier("settlement.details.history-0"));
    ASSERT_TRUE(page.inspector.tap(page.inspector.byIdentifier("settlement.toggle.history-0")));
    EXPECT_TRUE(page.inspector.hasText("牌局编号：#0"));
    // An empty history still draws the section, with a sentence in place of the rows.
    Page empty(view<GameRecentSettlements>(PortalGameKind::zhajinhua, std::vector<PortalGameHistoryEntry>{}));
    EXPECT_TRUE(empty.inspector.hasText("暂无最近结算"));
}

// The game's name is put in front only when the title lacks it. The third case shows that the
// title is examined and not just the kind: "#7 · 本局结算" at zhajinhua still gets its 炸金花.
TEST(GameTableViews, SettlementRowNamesTheGameOnce) {
    // The parser writes zhajinhua titles with the game's name and the other kinds' without it.
    const std::vector<std::tuple<PortalGameKind, std::string, std::string>> cases = {
        {PortalGameKind::zhajinhua, "炸金花 #69 · 🏆 阿强", "炸金花 #69 · 🏆 阿强"},
        {PortalGameKind::showhand, "#12 · 阿强", "梭哈 #12 · 阿强"},
        {PortalGameKind::zhajinhua, "#7 · 本局结算", "炸金花 #7 · 本局结算"},
    };
    for (const auto& [kind, title, shown] : cases) {
        Page page(view<GameRecentSettlements>(kind, std::vector<PortalGameHistoryEntry>{
                                                        {"h", title, "观战结算", {}, false}}));
        EXPECT_TRUE(page.inspector.hasText(shown)) << title;
        // This doubled title is what the first case would give if the name were added without
        // looking at the title.
        EXPECT_FALSE(page.inspector.hasText("炸金花 炸金花 #69 · 🏆 阿强")) << title;
    }
}

TEST(GameTableViews, CloudLinePanelShowsTheLastFiveNewestFirstAndSendsOnlyWhenEnabled) {
    PortalGameSnapshot snapshot;
    // With neither lines nor emotes the panel draws nothing, even though sending is enabled.
    Page nothing(view<GameCloudLinePanel>(snapshot, true, [](const PortalGameEmote&) {}));
    EXPECT_FALSE(nothing.inspector.findIdentifier("cloudLines"));
    for (int i = 1; i <= 7; ++i)
        snapshot.cloudLines.push_back({"l" + std::to_string(i), "", "💬", "台词", "标题", "第" + std::to_string(i) + "句", "", "阿强",
                                       i == 7 ? "APP" : "Web", 0});
    // One emote is enough for both halves of the test: its button must ignore a tap while the
    // panel is disabled and pass on its key once enabled.
    snapshot.emotes = {{"hurry", "⏰", "快点吧"}};
    // Both pages below append to this one list through references, so it is declared before them
    // and outlives them.
    std::vector<std::string> sent;
    {
        Page page(view<GameCloudLinePanel>(snapshot, false, [&](const PortalGameEmote& e) { sent.push_back(e.key); }));
        std::vector<std::string> shown;
        for (const Element* e : page.all("cloudLine.line.")) shown.push_back(e->node->identifier());
        // The snapshot lists l1 to l7 with the newest at the end. The panel takes the last five
        // and turns them round, so l7 comes first, l3 last, and l1 and l2 are dropped.
        EXPECT_EQ(shown, (std::vector<std::string>{"cloudLine.line.l7", "cloudLine.line.l6", "cloudLine.line.l5", "cloudLine.line.l4",
                                                   "cloudLine.line.l3"}));
        // The mark before the name depends on the line's source: l7 came from "APP" and gets the
        // phone, the "Web" lines get the globe. An empty source gets the plane, as checked at the
        // end.
        EXPECT_TRUE(page.inspector.hasText("📱 阿强"));
        EXPECT_TRUE(page.inspector.hasText("🌐 阿强"));
        EXPECT_FALSE(page.inspector.tap(page.inspector.byIdentifier("cloudLine.emote.hurry")));
    }
    Page enabled(view<GameCloudLinePanel>(snapshot, true, [&](const PortalGameEmote& e) { sent.push_back(e.key); }));
    EXPECT_TRUE(enabled.inspector.tap(enabled.inspector.byIdentifier("cloudLine.emote.hurry")));
    // The list is shared, so exactly one entry proves both that the enabled tap was sent once and
    // that the disabled one sent nothing.
    EXPECT_EQ(sent, (std::vector<std::string>{"hurry"}));
    EXPECT_EQ(GameCloudLinePanel::sourceMark(""), "✈️");
}

// A bubble needs both a matching player id and a text that is not empty. With p-b named and 跟 as
// text there is one bubble for two players; with the same id and no text there is none.
TEST(GameTableViews, ChildTableBubbleOnlyOverTheNamedPlayer) {
    PortalGamePlayer a, b;
    a.id = "p-a";
    a.name = "A";
    b.id = "p-b";
    b.name = "B";
    Page bubble(view<GameChildTable>(std::vector<PortalGamePlayer>{a, b}, std::optional<std::string>("p-b"), std::string("跟")));
    EXPECT_EQ(bubble.all("childTable.bubble").size(), 1u);
    EXPECT_TRUE(bubble.inspector.hasText("2 人"));
    Page silent(view<GameChildTable>(std::vector<PortalGamePlayer>{a, b}, std::optional<std::string>("p-b"), std::string()));
    EXPECT_TRUE(silent.all("childTable.bubble").empty());
}

TEST(GameTableViews, SeatSizeControlHoldsTheStoredScaleToItsRange) {
    varnu::testing::ScratchDirectory scratch("seat-size");
    platform::UserDefaults defaults(scratch / "settings.json");
    // 2.5 lies above the permitted range. Building the page is enough to write the corrected 2.0
    // back to the settings, with no touch of the control.
    defaults.setDouble(GameFeltTable::seatScaleKey, 2.5);
    const PortalGameSnapshot snapshot = snapshotOf("zhajinhua", varnu::testing::FakeGames::tableGame("zhajinhua", 3));
    Page page(view<GameTableContent>(PortalGameKind::zhajinhua, snapshot, std::optional<double>(390), &defaults));
    EXPECT_DOUBLE_EQ(defaults.doubleForKey(GameFeltTable::seatScaleKey), 2.0);
    // The slider exists only after the toggle is tapped, so the tap has to come before any reading
    // or sliding.
    EXPECT_FALSE(page.inspector.findIdentifier("seatSize.slider"));
    ASSERT_TRUE(page.inspector.tap(page.inspector.byIdentifier("seatSize.toggle")));
    EXPECT_EQ(page.inspector.value(page.inspector.byIdentifier("seatSize.percent")), "200%");
    ASSERT_TRUE(page.inspector.slide(page.inspector.byIdentifier("seatSize.slider"), 0.75));
    // Sliding stores the new scale at once; there is no separate step to confirm it.
    EXPECT_DOUBLE_EQ(defaults.doubleForKey(GameFeltTable::seatScaleKey), 0.75);
    // The percentage is cut off, not rounded: 1.149 is 114.9 percent and is shown as 114%.
    EXPECT_EQ(GameTableSeatSizeControl::percentText(1.149), "114%");
    EXPECT_EQ(GameTableSeatSizeControl::percentText(1.0), "100%");
}

// A host that records the avatar addresses the seats hand it.
struct RecordingHost final : GameHostViews {
    // Mutable because chatAvatar is const in the interface but has to record its calls. A nullopt
    // entry means that a seat asked for an avatar without an address.
    mutable std::vector<std::optional<std::string>> avatars;
    Node chatAvatar(std::optional<platform::URL> url, std::string name, bool, double size) const override {
        avatars.push_back(url ? std::optional<std::string>(url->absoluteString()) : std::nullopt);
        // A text of the requested size stands in for the picture, so the seat is laid out with its
        // usual space and nothing is fetched.
        return Text(name).frame(size, size);
    }
    Node appHeader(std::string section) const override { return Text(section); }
    Node gameChatDock(GameChatDockInputs) const override { return EmptyView(); }
    Node walletScreen() const override { return EmptyView(); }
    Node homeWatchSection(HomeWatch) const override { return EmptyView(); }
};

// Of the four addresses only the https one may reach the host. The base is plain http, so the
// relative path does not become an https address by being resolved and is dropped like the others.
TEST(GameTableViews, SeatsLoadOnlyHttpsAvatars) {
    auto host = std::make_shared<RecordingHost>();
    const platform::URL base = *platform::URL::parse("http://127.0.0.1:9/");
    std::vector<Node> seats;
    for (const char* avatar :
         {"https://img.example/a.png", "http://img.example/b.png", "file:///etc/passwd", "/avatars/7.png"}) {
        const auto player = PortalGamePlayer::fromJSON(json{{"name", "A"}, {"avatarUrl", avatar}}, 0, base);
        seats.push_back(view<AlignedGameSeat>(PortalGameKind::zhajinhua, player, PortalGameSnapshot{}, 100.0, 1.0,
                                              false, std::optional<std::string>()));
    }
    Node page = VStack(std::move(seats));
    // The host must be in the environment before the Page is built, because the constructor
    // already settles the tree and the seats ask for their avatars then.
    page.environmentObject<GameHostViews>(host);
    Page shown(page);
    // Comparing the whole list also shows that each seat asks exactly once, in seat order, and
    // still asks when it has no address to give.
    EXPECT_EQ(host->avatars, (std::vector<std::optional<std::string>>{"https://img.example/a.png", std::nullopt,
                                                                      std::nullopt, std::nullopt}));
}

// A known game is shown under its Chinese name, which also forms the accessibility label on the
// banner's first z-stack. An unknown name such as "Poker" is shown unchanged, so a new game still
// gets a readable banner.
TEST(GameTableViews, ChannelBannersNameTheirGame) {
    Page texas(view<GameChannelBanner>(std::string("Texas")));
    EXPECT_TRUE(texas.inspector.hasText("德州扑克"));
    EXPECT_TRUE(texas.inspector.element(texas.inspector.findAll(NodeKind::zstack).front())
                    .node->lastModifier(ModifierKind::accessibilityLabel));
    EXPECT_EQ(texas.inspector.element(texas.inspector.findAll(NodeKind::zstack).front())
                  .node->lastModifier(ModifierKind::accessibilityLabel)
                  ->value,
              "德州扑克游戏频道");
    Page other(view<GameChannelBanner>(std::string("Poker")));
    EXPECT_TRUE(other.inspector.hasText("Poker"));
    EXPECT_EQ(GameChannelBanner::imageName(GameLobbyEntry::texas), "GameBannerTexas");
}

}  // namespace game_table_views_tests
