// The games' number fields typed into from a tablet's hardware keyboard with an input method, in
// Chromium with real input: the lobby's quick creation, the card channels' ante and sign-up stake,
// and the automatic sign-up's amounts and rounds. A number pad's field keeps the digits of the keys
// typed into it, and of what an input method commits or is pasted only the digits, full-width ones
// written as 0-9 (no CJK numeral, separator or letter); Return ends the typing (the keyboard goes
// down, the figure stays) without pressing anything; Backspace takes the keys back one by one; Tab
// goes from one figure to the next in the order they stand.
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

#include "Platform/Foundation/DefaultLocale.h"
#include "Platform/UI/WindowHost.h"
#include "tests/VarnuIOS/games/GamesScreenHarness.h"
#include "tests/support/browser/Browse.h"
#include "tests/support/browser/HeadlessChromium.h"
#include "tests/support/browser/PageSteps.h"

namespace game_keyboard_walk_end_to_end_tests {

using namespace varnu;
using namespace varnu::testing;
using namespace varnu::testing::page;
using namespace platform::ui;
using nlohmann::json;

namespace {

// A tablet held upright: a hardware keyboard is its usual one.
constexpr int tabletWidth = 1024, tabletHeight = 1366;

const std::string gameKeyboardDown = "!document.documentElement.hasAttribute('data-keyboard')";
const std::string gameKeyboardUp = "document.documentElement.getAttribute('data-keyboard')==='up'";

std::string gameFieldHeld(const std::string& identifier) {
    return "(" + field(identifier) + ".getAttribute('value')||'')";
}
std::string gameFieldFocused(const std::string& identifier) { return "document.activeElement===" + field(identifier); }

// Types keys, an inserted text and a composition into the number field, ends the typing by Return
// and takes the keys back.
void walkNumberField(HeadlessChromium& browser, const std::string& id) {
    reveal(browser, id);
    tap(browser, id);
    see(browser, gameFieldFocused(id) + "&&" + gameKeyboardUp, id + " focused with the keyboard up");
    browser.pressKey("End");
    const std::string original = browser.evaluateString(field(id) + ".value");
    for (const char* key : {"1", "a", "2"}) browser.pressKey(key);
    std::string expected = original + "12";
    see(browser,
        gameFieldHeld(id) + "===" + json(expected).dump() + "&&" + field(id) + ".value===" + json(expected).dump(),
        id + " holding the digits typed");
    // A composed 好 is no numeral: the field keeps what it held.
    browser.setComposition("hao");
    browser.setComposition("好");
    browser.pressKeyForInputMethod("Enter");
    browser.insertText("好");
    see(browser,
        gameFieldHeld(id) + "===" + json(expected).dump() + "&&" + field(id) + ".value===" + json(expected).dump(),
        id + " holding its digits after the composition");
    // A Chinese input method's digits are full-width: they are the digits 0-9, its numeral 三 none;
    // nor is a pasted separator. The field shows what its figure reads.
    browser.setComposition("３");
    browser.setComposition("３三");
    browser.pressKeyForInputMethod("Enter");
    browser.insertText("３三");
    browser.pasteText("４,");
    expected += "34";
    see(browser,
        gameFieldHeld(id) + "===" + json(expected).dump() + "&&" + field(id) + ".value===" + json(expected).dump(),
        id + " holding the full-width digits as 0-9");
    if (browser.evaluateString("String(" + gameFieldFocused(id) + ")") != "true")
        throw std::runtime_error("the input method's Return ended the typing in " + id);
    browser.pressKey("Enter");
    see(browser, "!(" + gameFieldFocused(id) + ")&&" + gameKeyboardDown, "the typing in " + id + " ended by Return");
    see(browser, field(id) + ".value===" + json(expected).dump(), id + " keeping its figure");
    tap(browser, id);
    browser.pressKey("End");
    for (int i = 0; i < 4; ++i) browser.pressKey("Backspace");
    see(browser, gameFieldHeld(id) + "===" + json(original).dump(), id + " holding its figure again");
    browser.pressKey("Enter");
    see(browser, "!(" + gameFieldFocused(id) + ")&&" + gameKeyboardDown, "the typing in " + id + " ended again");
}

}  // namespace

class GameKeyboardWalkEndToEnd : public GamesScreenTest {
protected:
    void SetUp() override {
        GamesScreenTest::SetUp();
        platform::adoptDefaultLocale("zh_CN");
        std::filesystem::create_directories(shots());
    }
    static std::filesystem::path shots() { return std::filesystem::current_path() / "screenshots"; }
};

TEST_F(GameKeyboardWalkEndToEnd, TheCardChannelsFiguresKeepTheDigitsTypedAndReturnEndsTheTyping) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    // Ten-and-a-half has no table yet: its card in the lobby offers the quick creation's ante.
    for (const char* kind : {"zhajinhua", "showhand"}) games->setGame(kind, FakeGames::lobbyGame(kind, 1));
    Window window(view<RootView>(appServices()), &executor);
    WindowHost host(window, {.title = "Varnu"});
    host.start();
    const std::size_t joinsBefore = portal.postedBodies("/api/portal/zhajinhua/join").size() +
                                    portal.postedBodies("/api/portal/tenhalf/action").size();
    std::string failure = browse(
        executor, host.url(),
        [&](HeadlessChromium& browser) {
            struct Channel {
                const char* kind;
                std::vector<std::string> fields;
            };
            tap(browser, "tab.games");
            walkNumberField(browser, "quickCreate.tenhalf.amount");
            // A table of its own, whose channel offers the sign-up stake.
            games->setGame("tenhalf", FakeGames::lobbyGame("tenhalf", 1));
            for (const Channel& channel :
                 {Channel{"zhajinhua", {"dashboard.amount"}}, Channel{"tenhalf", {"dashboard.signupAmount"}}}) {
                const std::string kind = channel.kind;
                tap(browser, "tab.games");
                tap(browser, "lobby.card." + kind + ".enter");
                see(browser, present("game.sheet." + kind), "the " + kind + " channel");
                for (const auto& id : channel.fields) walkNumberField(browser, id);
                browser.screenshot(shots() / ("keyboard-walk-" + kind + ".png"));
                tap(browser, "game.back");
                see(browser, absent("game.sheet." + kind), "the lobby again");
            }
            // The automatic sign-up's figures, in the order they stand.
            tap(browser, "lobby.card.showhand.enter");
            see(browser, present("autoSignup.switch"), "the automatic sign-up card");
            tap(browser, "autoSignup.switch");
            see(browser, present("autoSignup.min"), "the automatic sign-up's amounts");
            const std::vector<std::string> figures{"autoSignup.min", "autoSignup.max", "autoSignup.rounds"};
            for (const auto& id : figures) walkNumberField(browser, id);
            tap(browser, figures.front());
            for (std::size_t i = 1; i < figures.size(); ++i) {
                browser.pressKey("Tab");
                see(browser, gameFieldFocused(figures[i]), figures[i] + " focused by Tab");
            }
            browser.pressKey("Enter");
            see(browser, gameKeyboardDown, "the typing ended");
            browser.screenshot(shots() / "keyboard-walk-auto-signup.png");
        },
        tabletWidth, tabletHeight);
    host.stop();
    ASSERT_TRUE(failure.empty()) << failure;
    // Return only ended the typing: it created, joined and saved nothing.
    EXPECT_EQ(portal.postedBodies("/api/portal/zhajinhua/join").size() +
                  portal.postedBodies("/api/portal/tenhalf/action").size(),
              joinsBefore);
    EXPECT_TRUE(portal.postedBodies("/api/portal/showhand/auto-signup").empty());
    EXPECT_TRUE(games->starts("tenhalf").empty());
}

}  // namespace game_keyboard_walk_end_to_end_tests
