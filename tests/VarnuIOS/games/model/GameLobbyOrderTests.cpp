// The lobby entries and the member's order of them in a real settings file: defaults, repairs of
// what older or edited files hold, writes of a complete order, moves, and the entries' tables.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "Platform/Foundation/UserDefaults.h"
#include "VarnuIOS/games/model/GameActionConfirmation.h"
#include "VarnuIOS/games/model/GameLobbyEntry.h"
#include "tests/support/core/TestEnvironment.h"

namespace game_lobby_order_tests {

using namespace varnu;
using E = GameLobbyEntry;

// Lobby orders travel between enum entries and the text names kept in a settings file. Loading
// keeps the first use of each known name, drops the rest and appends the missing entries in
// default order; a stored value of the wrong type gives the default order. Saving completes the
// list in the same way before it is written. The remaining tests cover moves within an order, the
// tables behind each entry and the identity of a confirmation.
std::vector<std::string> raws(const std::vector<GameLobbyEntry>& order) {
    std::vector<std::string> out;
    for (auto e : order) out.emplace_back(rawValue(e));
    return out;
}

// Taken from the entry table, so it follows a change there; the orders spelled out in the tests
// must be edited by hand.
const std::vector<GameLobbyEntry> defaultOrder(allGameLobbyEntries.begin(), allGameLobbyEntries.end());

TEST(GameLobbyOrder, StoredValuesAreRepairedOnReading) {
    // The directory is declared before the store, so the store is destroyed first.
    varnu::testing::ScratchDirectory scratch("lobby-order");
    platform::UserDefaults defaults(scratch / "settings.json");
    EXPECT_EQ(loadGameLobbyOrder(defaults), defaultOrder);  // nothing stored

    // In the second case "poker" is unknown, "Lucky" has the wrong case and the later "lucky" is a
    // repeat. That leaves horse, lucky and zhajinhua, and the five missing entries follow in
    // default order.
    struct Case {
        nlohmann::json stored;
        std::vector<GameLobbyEntry> order;
    } cases[] = {
        {nlohmann::json::array({"texas", "dice"}),
         {E::texas, E::dice, E::zhajinhua, E::showhand, E::tenhalf, E::lucky, E::horse, E::scratch}},
        {nlohmann::json::array({"horse", "poker", "lucky", "Lucky", "lucky", "zhajinhua"}),
         {E::horse, E::lucky, E::zhajinhua, E::showhand, E::tenhalf, E::dice, E::scratch, E::texas}},
        {nlohmann::json::array(), defaultOrder},
        {nlohmann::json::array({"texas", 3}), defaultOrder},  // not an array of texts
    };
    for (const auto& c : cases) {
        defaults.setArray(gameLobbyOrderKey, c.stored);
        EXPECT_EQ(loadGameLobbyOrder(defaults), c.order) << c.stored.dump();
    }
    defaults.setString(gameLobbyOrderKey, "texas");  // a single text
    EXPECT_EQ(loadGameLobbyOrder(defaults), defaultOrder);
}

TEST(GameLobbyOrder, WritingStoresTheCompleteOrderAndSurvivesAReopen) {
    varnu::testing::ScratchDirectory scratch("lobby-order");
    {
        // The inner scope ends this store's life before the file is opened again, so the second
        // store has to read what was saved.
        platform::UserDefaults defaults(scratch / "settings.json");
        saveGameLobbyOrder({E::scratch, E::texas, E::scratch}, defaults);
    }
    platform::UserDefaults reopened(scratch / "settings.json");
    // The stored array is read directly, because loadGameLobbyOrder would complete a partial list
    // and hide an incomplete write.
    EXPECT_EQ(reopened.stringArrayForKey(gameLobbyOrderKey),
              (std::vector<std::string>{"scratch", "texas", "zhajinhua", "showhand", "tenhalf", "lucky", "horse", "dice"}));
    EXPECT_EQ(raws(loadGameLobbyOrder(reopened)).front(), "scratch");
}

TEST(GameLobbyOrder, MovesAreTheStandardMove) {
    // The target is the index after the move: zhajinhua leaves 0 and ends at 2, behind showhand
    // and tenhalf.
    EXPECT_EQ(movedGameLobbyOrder(defaultOrder, 0, 2),
              (std::vector<GameLobbyEntry>{E::showhand, E::tenhalf, E::zhajinhua, E::lucky, E::horse, E::dice, E::scratch, E::texas}));
    EXPECT_EQ(movedGameLobbyOrder(defaultOrder, 7, 0).front(), E::texas);
    // A target past the end means the last place, whereas a source outside the eight entries, as
    // below, leaves the order unchanged.
    EXPECT_EQ(movedGameLobbyOrder(defaultOrder, 3, 99).back(), E::lucky);
    EXPECT_EQ(movedGameLobbyOrder(defaultOrder, 8, 0), defaultOrder);
}

TEST(GameLobbyOrder, EntriesReadOnlyTheirExactRawValues) {
    for (auto e : allGameLobbyEntries) EXPECT_EQ(gameLobbyEntryFromRawValue(rawValue(e)), e);
    EXPECT_FALSE(gameLobbyEntryFromRawValue("Texas"));
    EXPECT_FALSE(gameLobbyEntryFromRawValue(""));
    EXPECT_EQ(portalKind(E::lucky), PortalGameKind::lucky);
    EXPECT_FALSE(portalKind(E::texas));
    EXPECT_FALSE(preview(E::dice) || preview(E::scratch) || preview(E::texas));
    EXPECT_EQ(preview(E::horse)->name, "养马");
    EXPECT_EQ(sortTitle(E::horse), "养马赛马");
    EXPECT_EQ(sortSymbol(E::scratch), "square.grid.3x3.fill");
    EXPECT_EQ(gameBannerImageName(E::texas), "GameBannerTexas");
    // A known banner suffix gets its Chinese name; an unknown one comes back as it was given.
    EXPECT_EQ(gameBannerDisplayName("Texas"), "德州扑克");
    EXPECT_EQ(gameBannerDisplayName("Poker"), "Poker");
}

TEST(GameLobbyOrder, ConfirmationsOfOneActionAtOneTableShareTheirIdentity) {
    // The two differ in amount and texts but agree in kind, action and the number 88, which alone
    // make up the identity.
    GameActionConfirmation a{PortalGameKind::zhajinhua, "fold", 100, 88, "确认弃牌", "a"};
    GameActionConfirmation b{PortalGameKind::zhajinhua, "fold", 900, 88, "other", "b"};
    EXPECT_EQ(a.id(), "zhajinhua-fold-88");
    EXPECT_EQ(a.id(), b.id());
}

}  // namespace game_lobby_order_tests
