// The floating mini-app in the member's window, walked in Chromium with real input:
//  - on the home tab the launcher opens the panel; its title bar dragged takes it to the bottom-left
//    corner and its corner handle makes it larger, both kept inside the window; a press beside it
//    reaches the home below; the chat section sends a typed message; the games section creates a
//    zhajinhua table, then calls and folds (confirmed) at it; the panel's place and size are the same
//    after a restart;
//  - over a film the window floats over the player with the stored opacity, takes no press meant
//    for the player outside its frame, and "隐藏" removes it from the player (the home keeps it);
//    switched on again on its settings page, it is back over the film at the opacity chosen there;
//  - at the compact tables of the lucky wheel and the horse race: one spin and its result; a feed
//    chosen from the menu, a walk, a player race created and joined and the official race signed up
//    for, one request per press;
//  - the chat section at the panel's first size on a phone, with lotteries listed over it: the
//    composer and the full-room button stand clear of the lottery strip and a typed message is sent
//    with the send button;
//  - the chat section's sticker picker at a phone's and a tablet's width: its grids take their
//    columns from the panel, every cell inside it and nothing scrolling sideways, the recent picks
//    four rows of the panel's columns at most.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/UI/Window.h"
#include "Platform/UI/WindowHost.h"
#include "tests/VarnuIOS/chatroom/e2e/CommandsBox.h"
#include "tests/VarnuIOS/games/e2e/ScreenSizes.h"
#include "tests/VarnuIOS/miniapp/e2e/PanelBoxes.h"
#include "tests/VarnuIOS/shell/e2e/MemberWindow.h"
#include "tests/support/browser/PageSteps.h"
#include "tests/support/core/Eventually.h"
#include "tests/support/media/MediaFixtures.h"
#include "tests/support/portal/FakeGames.h"
#include "tests/support/portal/FakeLottery.h"
#include "tests/support/portal/FakePlay.h"
#include "tests/support/portal/FakeSecretary.h"

namespace mini_app_end_to_end_tests {

using namespace varnu;
using namespace varnu::testing;
using namespace varnu::testing::panel_boxes;
using nlohmann::json;

class MiniAppEndToEnd : public MemberWindow {
protected:
    // A script's test of the control's box `b` ({l, t, w, h} in the root's points), false while
    // it is missing.
    static std::string boxIs(const std::string& identifier, const std::string& test) {
        return "(function(){const e=" + element(identifier) +
               ";if(!e)return false;const r=e.getBoundingClientRect(),o=document.getElementById('root')"
               ".getBoundingClientRect();const b={l:r.left-o.left,t:r.top-o.top,w:r.width,h:r.height};return " +
               test + ";})()";
    }
    // Drags the control's centre by (dx, dy) with the mouse held, in small steps.
    static void dragBy(HeadlessChromium& browser, const std::string& identifier, double dx, double dy) {
        inSight(browser, identifier);
        const Point from = browser.centreOf(control(identifier));
        browser.drag(from, Point{from.x + dx, from.y + dy}, 12);
        settle(browser);
    }
    // Whether the page's hit at (x, y) is the mini-app's: inside its window, or a box around it.
    static bool hitsMiniApp(HeadlessChromium& browser, double x, double y) {
        return browser.evaluateBool("(function(){const e=document.elementFromPoint(" + std::to_string(x) + "," +
                                    std::to_string(y) +
                                    "),m=document.querySelector('[data-testid=\"floating.miniApp\"]');"
                                    "return !!(e&&m&&(e.contains(m)||m.contains(e)));})()");
    }
    // Presses the control once it is enabled, as a person waits out a greyed button, until `took`
    // holds. The panel reads the game's state every few seconds and greys its controls while a
    // read runs, so a press can still meet such a moment (the browser drops a press on a disabled
    // button): when nothing came of it, the person presses again.
    static void pressUntil(HeadlessChromium& browser, const std::string& identifier, const std::string& what,
                           const std::function<bool()>& took) {
        const std::string enabled = page::offered(identifier);
        for (int press = 0; press < 3; ++press) {
            // A first press still under way greys the control too: it has come through once the
            // control is back.
            if (!eventually([&] { return took() || browser.evaluateBool(enabled); }, std::chrono::seconds(20)))
                throw std::runtime_error(identifier + " stays greyed");
            if (took()) return;
            tap(browser, identifier);
            if (eventually(took, std::chrono::seconds(press < 2 ? 4 : 20))) return;
        }
        throw std::runtime_error("never saw: " + what + " after three presses of " + identifier);
    }
    static void pressUntilSeen(HeadlessChromium& browser, const std::string& identifier, const std::string& condition,
                               const std::string& what) {
        pressUntil(browser, identifier, what, [&] { return browser.evaluateBool(condition); });
    }
    static std::string says(const std::string& identifier, const std::string& words) {
        return "(" + element(identifier) + "?.textContent||'').includes(" + json(words).dump() + ")";
    }
    // The centre of the shown button whose text is `title`.
    static Point buttonNamed(HeadlessChromium& browser, const std::string& title) {
        const json r = browser.evaluate(
            "(function(){const b=[...document.querySelectorAll('button')].reverse().find(e=>e."
            "textContent.trim()===" +
            json(title).dump() +
            "&&e.getBoundingClientRect().width>0);if(!b)return null;const r=b.getBoundingClientRect();"
            "return {x:r.left+r.width/2,y:r.top+r.height/2};})()");
        if (!r.is_object()) throw std::runtime_error("no button " + title);
        return Point{r["x"].get<double>(), r["y"].get<double>()};
    }
    // Presses the shown button whose text is `title` until `done` holds. The confirmation comes in
    // with a transition: a press at where the button stood a frame ago meets the dialog's edge or
    // the page under it, so the person presses once the button is at rest, and again when nothing
    // came of it.
    static void pressNamedUntil(HeadlessChromium& browser, const std::string& title, const std::string& done,
                                const std::string& what) {
        const std::string atRest =
            "new Promise(done=>{let last='',same=0;const look=()=>{const b=[...document.querySelectorAll('button')]"
            ".reverse().find(e=>e.textContent.trim()===" +
            json(title).dump() +
            "&&e.getBoundingClientRect().width>0);if(!b)return done(false);const r=b.getBoundingClientRect();"
            "const k=r.left+','+r.top+','+r.width+','+r.height;same=k===last?same+1:0;last=k;"
            "if(same>=3)return done(true);requestAnimationFrame(look);};look();})";
        for (int press = 0; press < 3; ++press) {
            if (browser.evaluateBool(done)) return;
            browser.evaluate(atRest);
            if (browser.evaluateBool(done)) return;
            browser.click(buttonNamed(browser, title));
            if (browser.waitFor(done, std::chrono::seconds(press < 2 ? 5 : 20))) return;
        }
        see(browser, done, what);
    }
    // The fills of the panel's own layers (beside its content, in the boxes around it), as drawn.
    static std::string panelFills(HeadlessChromium& browser) {
        return browser.evaluateString(
            "(function(){let e=" + element("miniApp.panel") +
            ",out=[];for(let i=0;i<8&&e;i++,e=e.parentElement){"
            "for(const d of e.querySelectorAll(':scope>.deco>.shape'))out.push(d.style.background);}return out.join(' "
            "');})()");
    }
    void restartApp() {
        media.reset();
        host->stop();
        host.reset();
        window.reset();
        // The app that went ends what it started before the next one comes.
        ASSERT_TRUE(platform::mainExecutor().runUntilTasksEnd(std::chrono::seconds(60)));
        startApp();
    }
    std::size_t actions(const std::string& word, const std::string& path = "/api/portal/zhajinhua/action") {
        std::size_t n = 0;
        for (const auto& r : portal.requestsFor(path)) {
            const json body = json::parse(r.body, nullptr, false);
            n += body.is_object() && body.value("action", "") == word;
        }
        return n;
    }

    FakeGames games{portal};
    // After the games, so that they answer the wheel's and the horse's paths.
    FakeLuckyWheel wheel{portal};
    FakeStable stable{portal};
};

TEST_F(MiniAppEndToEnd, OnTheHomeTabThePanelMovesResizesChatsPlaysAndKeepsItsPlaceAcrossARestart) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    startApp();
    Box moved, grown;
    std::string failure = browse([&](HeadlessChromium& browser) {
        see(browser, present("tab.home") + "&&" + present("miniApp.launcher"), "the launcher on the home tab");
        settle(browser);
        screenshot(browser, "miniapp-launcher");
        tap(browser, "miniApp.launcher");
        see(browser, present("miniApp.panel"), "the panel");
        see(browser, present("miniApp.controls.start"), "the zhajinhua quick start");
        settle(browser);
        const double width = browser.evaluateNumber("document.getElementById('root').getBoundingClientRect().width");
        const double height = browser.evaluateNumber("document.getElementById('root').getBoundingClientRect().height");
        const double canvas = browser.evaluateNumber(canvasHeight());
        const Box first = boxOf(browser, "miniApp.panel");
        if (std::abs(first.width - 300) > 1 || std::abs(first.height - 340) > 1 || std::abs(first.top - 72) > 1 ||
            std::abs(first.left - (width - 312)) > 1)
            throw std::runtime_error("the first panel stands at " + boxText(first));
        screenshot(browser, "miniapp-panel-games");

        // A press beside the panel reaches the home below it.
        if (hitsMiniApp(browser, 40, 200)) throw std::runtime_error("the window takes a press beside its panel");
        if (!hitsMiniApp(browser, first.left + 150, first.top + 200))
            throw std::runtime_error("the panel takes no press");

        // The title bar to the bottom-left corner, past the window's edges: the panel stops inside
        // its canvas, 12 points above the tab bar.
        // The page draws what the window makes of a drag once the window has taken the drag's last
        // reports, a moment after the pointer stops (longer on a loaded machine): the person looks
        // once the panel has come to rest there.
        const std::string bottom = std::to_string(canvas - 12);
        const std::string panelBox = boxIs("miniApp.panel", "b");
        dragBy(browser, "miniApp.titleBar", -width, height);
        page::see(browser, boxIs("miniApp.panel", "Math.abs(b.l)<=1&&Math.abs(b.t+b.h-" + bottom + ")<=1"),
                  "the dragged panel at the bottom-left corner", panelBox, std::chrono::seconds(10));
        moved = boxOf(browser, "miniApp.panel");
        // The corner handle: 50 points wider; taller would pass the bottom margin, so it moves up.
        dragBy(browser, "miniApp.resize", 50, 40);
        page::see(browser,
                  boxIs("miniApp.panel",
                        "Math.abs(b.w-350)<=1.5&&Math.abs(b.h-380)<=1.5&&Math.abs(b.l)<=1&&"
                        "Math.abs(b.t+b.h-" +
                            bottom + ")<=1.5"),
                  "the resized panel, 350 × 380 at the bottom-left corner", panelBox, std::chrono::seconds(10));
        grown = boxOf(browser, "miniApp.panel");
        see(browser, "(" + element("miniApp.panel") + ".getAttribute('aria-label')||'').includes('大小 350×380')",
            "the panel's label naming its size");
        screenshot(browser, "miniapp-panel-moved");

        // Chat: a message typed into the compact composer reaches the room.
        tap(browser, "miniApp.section.chat");
        see(browser, present("miniApp.chat") + "&&" + says("miniApp.chat.speaker", "以 小明 发言"), "the chat section");
        see(browser, says("miniApp.chat.timeline", "好的，稍后见"), "the room's messages");
        page::typeInto(browser, "chat.input", "小程序里说一句");
        browser.pressKey("Enter");
        see(browser, says("miniApp.chat.timeline", "小程序里说一句"), "the sent message in the timeline");
        settle(browser);
        screenshot(browser, "miniapp-panel-chat");

        // Games: create a table at the seeded stake, then act at it once the table offers actions.
        tap(browser, "miniApp.section.games");
        see(browser, present("miniApp.controls.start"), "the quick start again");
        see(browser, field("miniApp.amount") + ".value==='3000'", "the seeded stake");
        // A stake off the table's step keeps the quick start off and says why; the seeded one again clears it.
        tap(browser, "miniApp.amount");
        see(browser, "document.activeElement===" + field("miniApp.amount"), "the stake focused");
        browser.pressKey("End");
        browser.pressKey("Backspace");
        browser.insertText("5");
        see(browser, field("miniApp.amount") + ".value==='3005'", "the typed stake");
        see(browser, says("miniApp.controls.amountHint", "之间，且为 100 的倍数"), "the hint under the quick start");
        settle(browser);
        screenshot(browser, "miniapp-stake-hint");
        browser.pressKey("Backspace");
        browser.insertText("0");
        see(browser, field("miniApp.amount") + ".value==='3000'&&" + absent("miniApp.controls.amountHint"),
            "the seeded stake again, without the hint");
        pressUntilSeen(browser, "miniApp.controls.start", present("miniApp.zha.card"),
                       "the chat-style table card of the new table");
        json running = FakeGames::tableGame("zhajinhua", 4, 42, 1);
        running["actionMeta"] = json::array({{{"key", "call"}, {"label", "跟注"}, {"amount", 500}},
                                             {{"key", "raise"}, {"label", "加注"}, {"amount", 1000}},
                                             {{"key", "fold"}, {"label", "弃牌"}, {"confirm", true}}});
        games.setGame("zhajinhua", running);
        see(browser, present("miniApp.zha.call"), "the table's actions after the next refresh",
            std::chrono::seconds(20));
        settle(browser);
        screenshot(browser, "miniapp-panel-table");
        pressUntil(browser, "miniApp.zha.call", "the call at the portal", [&] { return actions("call") > 0; });
        if (actions("call") != 1)
            throw std::runtime_error("one call sent " + std::to_string(actions("call")) + " requests");
        pressUntilSeen(browser, "miniApp.zha.fold", "document.body.innerText.includes('确认弃牌？')",
                       "the fold's confirmation");
        if (actions("fold") != 0) throw std::runtime_error("the fold went out before it was confirmed");
        settle(browser);
        screenshot(browser, "miniapp-fold-confirmation");
        pressNamedUntil(browser, "确认", "!document.body.innerText.includes('确认弃牌？')", "the confirmation closed");
    });
    ASSERT_TRUE(failure.empty()) << failure;
    EXPECT_EQ(games.starts("zhajinhua").size(), 1u);
    EXPECT_EQ(games.starts("zhajinhua").front().value("amount", 0), 3000);
    EXPECT_TRUE(eventually([&] { return actions("call") == 1 && actions("fold") == 1; }, std::chrono::seconds(10)))
        << "call " << actions("call") << " fold " << actions("fold");
    bool sent = false;
    for (const auto& m : chat->messages())
        sent = sent || m.value("text", "").find("小程序里说一句") != std::string::npos;
    EXPECT_TRUE(sent);
    EXPECT_NEAR(defaults->storedNumber("varnu.miniApp.panel.width").value_or(0), 350, 1.5);
    EXPECT_EQ(defaults->stringForKey("varnu.miniApp.lastSection"), "games");

    // After a restart the panel opens where and as large as it was left.
    restartApp();
    failure = browse([&](HeadlessChromium& browser) {
        see(browser, present("miniApp.launcher"), "the launcher after the restart");
        tap(browser, "miniApp.launcher");
        see(browser, present("miniApp.panel"), "the panel after the restart");
        settle(browser);
        const Box again = boxOf(browser, "miniApp.panel");
        if (std::abs(again.left - grown.left) > 1 || std::abs(again.top - grown.top) > 1 ||
            std::abs(again.width - grown.width) > 1 || std::abs(again.height - grown.height) > 1)
            throw std::runtime_error("after the restart the panel stands at " + boxText(again) + ", left at " +
                                     boxText(grown));
    });
    ASSERT_TRUE(failure.empty()) << failure;
}

// The floating chat writes the chat tab's own draft and reply: a reply chosen from a message's menu
// in the panel and a pasted text of 300 characters (cut to 240 as it comes) stand in the chat tab
// opened by the full-room button; the reply cancelled there is gone from the panel too, the draft
// kept.
TEST_F(MiniAppEndToEnd, TheFloatingChatsDraftAndReplyAreTheChatTabs) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    startApp();
    std::string pasted;
    for (int i = 0; i < 300; ++i) pasted += i % 10 == 9 ? "十" : "字";
    const std::string kept = json(pasted.substr(0, 240 * 3)).dump();  // each character three bytes
    // The newest message, where the timeline stands.
    const std::string message = "[...document.querySelectorAll('" + control("miniApp.chat.timeline") +
                                " [data-testid^=\"chat.message.\"]')].pop()";
    std::string failure = browse([&](HeadlessChromium& browser) {
        see(browser, present("miniApp.launcher"), "the launcher on the home tab");
        tap(browser, "miniApp.launcher");
        tap(browser, "miniApp.section.chat");
        see(browser, message + "!==undefined", "the room's messages in the panel");
        const std::string newest = browser.evaluateString(message + ".dataset.testid");
        inSight(browser, newest);
        browser.secondaryClick(browser.centreOf(control(newest)));
        see(browser, page::query(".ctxmenu:not([hidden]) button") + "?.textContent==='回复'", "the message's menu");
        settle(browser);
        screenshot(browser, "miniapp-chat-message-menu");
        // It stands by the press, inside the window, and takes a press at its centre.
        see(browser,
            "(function(){const m=document.querySelector('.ctxmenu:not([hidden])'),r=m.getBoundingClientRect(),"
            "o=document.getElementById('root').getBoundingClientRect(),e=document.elementFromPoint(r.left+r.width/2,"
            "r.top+r.height/2);return r.left>=o.left&&r.right<=o.right+0.5&&r.top>=o.top&&r.bottom<=o.bottom+0.5&&"
            "!!e&&m.contains(e);})()",
            "the menu whole in the window, over everything");
        pressNamedUntil(browser, "回复", present("chat.replyBar"), "the reply bar in the panel");
        tap(browser, "chat.input");
        see(browser, "document.activeElement===" + field("chat.input"), "the composer focused");
        browser.insertText(pasted);
        see(browser, field("chat.input") + ".value===" + kept, "the first 240 characters in the draft");
        settle(browser);
        screenshot(browser, "miniapp-chat-reply-draft");

        tap(browser, "miniApp.openChat");
        see(browser, present("screen.chat") + "&&" + absent("miniApp.panel"), "the chat tab");
        see(browser, present("chat.replyBar") + "&&" + field("chat.input") + ".value===" + kept,
            "the panel's reply and draft in the chat tab");
        tap(browser, "chat.cancelReply");
        see(browser, absent("chat.replyBar"), "the reply cancelled in the chat tab");
        tap(browser, "tab.home");
        tap(browser, "miniApp.launcher");
        see(browser, present("miniApp.chat.timeline"), "the chat section again");
        see(browser, absent("chat.replyBar") + "&&" + field("chat.input") + ".value===" + kept,
            "no reply in the panel, the draft kept");
    });
    ASSERT_TRUE(failure.empty()) << failure;
}

// On a tablet (1024 × 1366) a finger opens the panel at a tap of the launcher, drags it by its title
// bar to the bottom-left corner (it stops inside the window, its size kept), makes it larger by its
// corner handle, and a tap beside it reaches the window below.
TEST_F(MiniAppEndToEnd, OnATabletAFingerDragsThePanelByItsTitleBarAndResizesItByItsCorner) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    startApp();
    std::string failure = browse(
        [&](HeadlessChromium& browser) {
            see(browser, present("tab.home") + "&&" + present("miniApp.launcher"), "the launcher on the home tab");
            inSight(browser, "miniApp.launcher");
            browser.tap(browser.centreOf(control("miniApp.launcher")));
            see(browser, present("miniApp.panel") + "&&" + present("miniApp.titleBar"), "the panel");
            settle(browser);
            const double width = browser.evaluateNumber(
                "document.getElementById('root').getBoundingClientRect().width");
            const double height = browser.evaluateNumber(
                "document.getElementById('root').getBoundingClientRect().height");
            const double canvas = browser.evaluateNumber(canvasHeight());
            const Box first = boxOf(browser, "miniApp.panel");
            const std::string panelBox = boxIs("miniApp.panel", "b");
            // The finger on the title bar, moved past the window's bottom-left corner.
            inSight(browser, "miniApp.titleBar");
            const Point bar = browser.centreOf(control("miniApp.titleBar"));
            browser.swipe(bar, Point{bar.x - width, bar.y + height}, 20);
            const std::string bottom = std::to_string(canvas - 12);
            page::see(browser, boxIs("miniApp.panel", "Math.abs(b.l)<=1&&Math.abs(b.t+b.h-" + bottom + ")<=1"),
                      "the panel dragged by the finger to the bottom-left corner", panelBox, std::chrono::seconds(10));
            const Box moved = boxOf(browser, "miniApp.panel");
            if (std::abs(moved.width - first.width) > 1 || std::abs(moved.height - first.height) > 1)
                throw std::runtime_error("the drag changed the panel's size: " + boxText(moved));
            // The corner handle 60 points wider and 40 taller (up, at the bottom margin).
            inSight(browser, "miniApp.resize");
            const Point corner = browser.centreOf(control("miniApp.resize"));
            browser.swipe(corner, Point{corner.x + 60, corner.y + 40}, 12);
            const std::string wider = std::to_string(first.width + 60), taller = std::to_string(first.height + 40);
            page::see(browser,
                      boxIs("miniApp.panel", "Math.abs(b.w-" + wider + ")<=1.5&&Math.abs(b.h-" + taller +
                                                 ")<=1.5&&Math.abs(b.l)<=1&&Math.abs(b.t+b.h-" + bottom + ")<=1.5"),
                      "the panel made larger by the finger at its corner", panelBox, std::chrono::seconds(10));
            screenshot(browser, "miniapp-tablet-finger-moved");
            // A tap beside the panel reaches the window below it: the settings tab opens.
            inSight(browser, "tab.profile");
            browser.tap(browser.centreOf(control("tab.profile")));
            see(browser, present("screen.profile"), "the settings tab opened by a tap beside the panel");
        },
        1024, 1366);
    ASSERT_TRUE(failure.empty()) << failure;
}

TEST_F(MiniAppEndToEnd, OverAFilmTheWindowFloatsAtItsOpacityAndHidesOnRequest) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    defaults->setDouble("varnu.miniApp.opacity", 0.6);
    startApp();
    std::string failure = browse([&](HeadlessChromium& browser) {
        signInToEmby(browser);
        see(browser, present("continue.card.0"), "the films to continue", std::chrono::seconds(60));
        tap(browser, "continue.card.0");
        see(browser, present("player.screen"), "the player", std::chrono::seconds(60));
        see(browser, present("miniApp.launcher"), "the launcher over the player");
        settle(browser);
        screenshot(browser, "miniapp-launcher-over-player");
        // The player's own controls beside the launcher take their presses. The player's chrome
        // hides itself a few seconds after the last movement over the picture (sooner than a busy
        // machine gets from the player's opening to the look): the person moves over the picture
        // and looks, and again when the chrome went just then.
        const std::string reached = hitIsInside("player.close") + "&&" + hitIsInside("player.info");
        bool shown = false;
        for (int look = 0; look < 4 && !shown; ++look) {
            // The picture's surface comes a moment after the player's screen.
            if (const auto picture = browser.centre(control("player.gestures")))
                browser.mouseMove({picture->x + (look % 2 ? 2 : 0), picture->y});
            shown = browser.waitFor(reached, std::chrono::seconds(5));
        }
        if (!shown) {
            for (const char* below : {"player.close", "player.info"}) {
                if (!browser.evaluateBool(hitIsInside(below)))
                    throw std::runtime_error(std::string("a press on ") + below +
                                             " does not reach it over the mini-app");
            }
        }
        tap(browser, "miniApp.launcher");
        see(browser, present("miniApp.panel") + "&&" + present("miniApp.hide"), "the panel over the player");
        settle(browser);
        screenshot(browser, "miniapp-over-player");
        // The panel's own fill (a layer beside its content in one of the boxes around it) is drawn
        // at the stored opacity; the content stays opaque.
        const std::string fills = panelFills(browser);
        if (fills.find(", 0.6)") == std::string::npos)
            throw std::runtime_error("the panel's fill ignores the opacity: " + fills);
        // Beside the panel the press is the player's.
        if (hitsMiniApp(browser, 30, browser.evaluateNumber("innerHeight") - 60))
            throw std::runtime_error("the window takes a press meant for the player");
        tap(browser, "miniApp.hide");
        see(browser, absent("miniApp.panel") + "&&" + absent("miniApp.launcher"), "the window gone from the player");
        see(browser, present("player.screen"), "the player still shown");
    });
    ASSERT_TRUE(failure.empty()) << failure;
    EXPECT_EQ(defaults->storedBool("varnu.miniApp.playerEnabled"), false);
}

// The member hid the window from the player; on the profile's 悬浮小程序 page its switch reads off,
// the opacity slider is dragged to its end (45%) and stepped up with the arrow key to 60%, and the
// switch is turned on: over the film again the launcher is back and the panel floats at 60%.
TEST_F(MiniAppEndToEnd, TurnedOnAgainOnItsSettingsPageTheWindowIsBackOverAFilmAtTheOpacityChosen) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    startApp();
    std::string failure = browse([&](HeadlessChromium& browser) {
        // The first film to continue opened, the launcher over its player pressed.
        auto openFilmAndPanel = [](HeadlessChromium& browser, const std::string& what) {
            see(browser, present("continue.card.0"), "the films to continue", std::chrono::seconds(60));
            tap(browser, "continue.card.0");
            see(browser, present("player.screen"), "the player", std::chrono::seconds(60));
            page::leaveFullscreen(browser, present("player.screen"));
            see(browser, present("miniApp.launcher"), "the launcher over the player " + what);
            tap(browser, "miniApp.launcher");
            see(browser, present("miniApp.panel") + "&&" + present("miniApp.hide"),
                "the panel over the player " + what);
        };
        signInToEmby(browser);
        openFilmAndPanel(browser, "at first");
        tap(browser, "miniApp.hide");
        see(browser, absent("miniApp.panel") + "&&" + absent("miniApp.launcher"), "the window gone from the player");
        page::pressInPlayerChrome(browser, "player.close", absent("player.screen"), "the player closed");

        tap(browser, "tab.profile");
        see(browser, present("profile.row.miniApp"), "the profile hub");
        tap(browser, "profile.row.miniApp");
        see(browser, present("miniApp.player") + "&&" + present("miniApp.opacity"), "the mini-app page");
        see(browser, "document.querySelector('" + control("miniApp.player") + " input').checked===false",
            "the switch off, as the player left it");
        see(browser, page::textOf("miniApp.percent") + "==='91%'", "91% at first");
        inSight(browser, "miniApp.opacity");
        const json track = browser.evaluate("(function(){const r=" + element("miniApp.opacity") +
                                            ".getBoundingClientRect();return {l:r.left,y:r.top+r.height/2,"
                                            "r:r.right};})()");
        const Point thumb{track["l"].get<double>() +
                              (track["r"].get<double>() - track["l"].get<double>()) * (0.91 - 0.45) / 0.55,
                          track["y"].get<double>()};
        browser.drag(thumb, {track["l"].get<double>() - 30, thumb.y}, 10);
        see(browser, page::textOf("miniApp.percent") + "==='45%'", "45% at the slider's end");
        for (int step = 0; step < 3; ++step) {
            const std::string before = browser.evaluateString(page::textOf("miniApp.percent"));
            browser.pressKey("ArrowRight");
            see(browser, page::textOf("miniApp.percent") + "!==" + json(before).dump(), "the opacity a step up");
        }
        see(browser, page::textOf("miniApp.percent") + "==='60%'", "60% after three steps");
        tap(browser, "miniApp.player");
        see(browser, page::switchTaken("miniApp.player", true), "the switch on in the app");
        screenshot(browser, "miniapp-settings-page");

        tap(browser, "tab.watch");
        openFilmAndPanel(browser, "again");
        const std::string fills = panelFills(browser);
        if (fills.find(", 0.6)") == std::string::npos)
            throw std::runtime_error("the panel's fill is not at the opacity chosen: " + fills);
    });
    ASSERT_TRUE(failure.empty()) << failure;
    EXPECT_NEAR(defaults->doubleForKey("varnu.miniApp.opacity"), 0.6, 1e-9);
    EXPECT_EQ(defaults->storedBool("varnu.miniApp.playerEnabled"), true);
}

TEST_F(MiniAppEndToEnd, TheLuckyWheelSpinsAndTheHorseIsCaredForAndRacedAtTheCompactTable) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    wheel.landOn({"silver_big"});
    stable.adopt("赤兔", json::array({{{"key", "common"}, {"label", "干草"}, {"amount", 100}},
                                      {{"key", "fine"}, {"label", "精草"}, {"amount", 300}}}));
    // A tall panel, so that a whole table shows at once.
    defaults->setDouble("varnu.miniApp.panel.width", 360);
    defaults->setDouble("varnu.miniApp.panel.height", 620);
    startApp();
    auto posts = [&](const std::string& path) {
        std::size_t n = 0;
        for (const auto& r : portal.requestsFor(path)) n += r.method == "POST";
        return n;
    };
    std::string failure = browse([&](HeadlessChromium& browser) {
        see(browser, present("miniApp.launcher"), "the launcher on the home tab");
        tap(browser, "miniApp.launcher");
        see(browser, present("miniApp.panel"), "the panel");

        // In a tall panel the game chips still stand right under the section switch.
        see(browser, present("miniApp.gamePicker"), "the game chips");
        const Box sections = boxOf(browser, "miniApp.section.games"), chips = boxOf(browser, "miniApp.gamePicker");
        if (chips.top - (sections.top + sections.height) > 24)
            throw std::runtime_error("the chips stand " + std::to_string(chips.top - sections.top - sections.height) +
                                     " points under the section switch");

        // The wheel: its terms, prizes and recent batches, then one spin and its result.
        tap(browser, "miniApp.game.lucky");
        see(browser, present("miniApp.lucky.spin") + "&&" + says("miniApp.lucky.terms", "上限"), "the wheel's card");
        see(browser, says("miniApp.lucky.prizes", "头奖"), "the prizes");
        settle(browser);
        screenshot(browser, "miniapp-lucky");
        pressUntil(browser, "miniApp.lucky.spin", "the spin sent", [&] { return posts("/api/portal/lucky/spin") > 0; });
        see(browser, says("miniApp.lucky.result", "最近结果：") + "&&" + says("miniApp.lucky.result", "银元"),
            "the spin's result", std::chrono::seconds(20));
        if (posts("/api/portal/lucky/spin") != 1)
            throw std::runtime_error("one press sent " + std::to_string(posts("/api/portal/lucky/spin")) + " spins");
        settle(browser);
        screenshot(browser, "miniapp-lucky-result");

        // The horse: feed from the menu, walk, a player race created at the typed amount and
        // joined, the official race signed up for.
        tap(browser, "miniApp.game.horse");
        see(browser, present("miniApp.horse.walk") + "&&" + says("miniApp.horse.careLeft", "喂养 3 · 遛马 4"),
            "the horse's card", std::chrono::seconds(20));
        settle(browser);
        screenshot(browser, "miniapp-horse");
        const std::string care = "/api/portal/horse/action", race = "/api/portal/horse/race/action";
        pressUntilSeen(browser, "miniApp.horse.feed",
                       "(function(){const e=" + element("miniApp.horse.feed.fine") +
                           ";return !!e&&!e.closest('[hidden]')&&e.getBoundingClientRect().width>0;})()",
                       "the feed menu open");
        pressUntil(browser, "miniApp.horse.feed.fine", "the feeding sent", [&] { return actions("feed", care) > 0; });
        see(browser, says("miniApp.horse.careLeft", "喂养 2 · 遛马 4"), "the feeding counted",
            std::chrono::seconds(20));
        pressUntil(browser, "miniApp.horse.walk", "the walk sent", [&] { return actions("walk", care) > 0; });
        see(browser, says("miniApp.horse.careLeft", "喂养 2 · 遛马 3"), "the walk counted", std::chrono::seconds(20));
        tap(browser, "miniApp.horse.raceAmount");
        browser.evaluate(field("miniApp.horse.raceAmount") + ".select()");
        browser.insertText("25a0");
        see(browser, field("miniApp.horse.raceAmount") + ".value==='250'", "the typed amount, its digits only");
        pressUntil(browser, "miniApp.horse.create", "the race created", [&] { return actions("start", race) > 0; });
        see(browser, present("miniApp.horse.join") + "&&" + says("miniApp.horse", "报名额 250"), "the new player race",
            std::chrono::seconds(20));
        // The start joins the new race by itself: its button then says so, greyed.
        see(browser, says("miniApp.horse.join", "已报名"), "joined the race", std::chrono::seconds(20));
        pressUntil(browser, "miniApp.horse.official", "the official sign-up sent",
                   [&] { return actions("official_join", race) > 0; });
        see(browser, says("miniApp.horse", "官方赛已报名"), "signed up for the official race",
            std::chrono::seconds(20));
        settle(browser);
        screenshot(browser, "miniapp-horse-raced");
    });
    ASSERT_TRUE(failure.empty()) << failure;
    const std::string care = "/api/portal/horse/action", race = "/api/portal/horse/race/action";
    EXPECT_EQ(actions("feed", care), 1u);
    EXPECT_EQ(actions("walk", care), 1u);
    EXPECT_EQ(actions("start", race), 1u);
    EXPECT_EQ(actions("join", race), 1u);
    EXPECT_EQ(actions("official_join", race), 1u);
    for (const auto& r : portal.requestsFor(care)) {
        const json body = json::parse(r.body, nullptr, false);
        if (body.value("action", "") == "feed") {
            EXPECT_EQ(body.value("feedType", ""), "fine");
        }
    }
    for (const auto& r : portal.requestsFor(race)) {
        const json body = json::parse(r.body, nullptr, false);
        if (body.value("action", "") == "start") {
            EXPECT_EQ(body.value("amount", 0), 250);
        }
    }
    EXPECT_EQ(defaults->stringForKey("varnu.game.horse.playerRaceAmount"), "250");
}

// At the panel's first size (300 × 340) on a phone the chat section is short: the lotteries' strip
// over its timeline ends above the composer, so the field, the send button and the full-room button
// take their presses, and a message typed there goes out with the send button.
TEST_F(MiniAppEndToEnd, AtItsFirstSizeTheChatSectionsComposerStandsClearOfTheLotteryStrip) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    FakeLottery lottery{portal};
    for (int i = 1; i <= 3; ++i) lottery.putLottery(FakeLottery::lottery(i, "周末抽奖第" + std::to_string(i) + "期"));
    startApp();
    std::string failure = browse(
        [&](HeadlessChromium& browser) {
            see(browser, present("tab.home") + "&&" + present("miniApp.launcher"), "the launcher on the home tab");
            tap(browser, "miniApp.launcher");
            see(browser, present("miniApp.panel"), "the panel");
            tap(browser, "miniApp.section.chat");
            see(browser, present("miniApp.chat") + "&&" + present("lottery.strip.row.3"),
                "the chat section with the lotteries' strip over it");
            settle(browser);
            const Box panel = boxOf(browser, "miniApp.panel");
            if (std::abs(panel.width - 300) > 1 || std::abs(panel.height - 340) > 1)
                throw std::runtime_error("the first panel stands at " + boxText(panel));
            screenshot(browser, "miniapp-chat-first-size");
            for (const char* identifier : {"chat.input", "chat.send", "miniApp.openChat"}) {
                if (!browser.evaluateBool(hitIsInside(identifier)))
                    throw std::runtime_error(std::string("a press at ") + identifier + " (" +
                                             boxText(boxOf(browser, identifier)) + ") meets the lottery strip (" +
                                             boxText(boxOf(browser, "lottery.strip")) + ")");
            }
            page::typeInto(browser, "chat.input", "浮窗里发一句");
            see(browser, page::offered("chat.send"), "the send button offered");
            tap(browser, "chat.send");
            see(browser, says("miniApp.chat.timeline", "浮窗里发一句"), "the sent message in the timeline");
            if (!browser.evaluateBool(present("lottery.strip.row.1"))) throw std::runtime_error("the strip went away");
        },
        390, 844);
    ASSERT_TRUE(failure.empty()) << failure;
    bool sent = false;
    for (const auto& m : chat->messages()) sent = sent || m.value("text", "").find("浮窗里发一句") != std::string::npos;
    EXPECT_TRUE(sent);
    EXPECT_TRUE(lottery.bodies("/api/portal/lotteries/1/join").empty())
        << "a press meant for the chat joined a lottery";
}

// The chat section at the panel's first size on a phone (390 × 844, 320 × 568; on its side and on
// a tablet too), a draft the commands box stays open beside typed ("/lottery", the red-packet command with full-width
// spaces): the box keeps above the input row, and a press on "发送" sends (the box's list kept its
// 130 points in the box's 68 and lay over the field and the button: the press met the box and
// nothing was sent).
TEST_F(MiniAppEndToEnd, AtItsFirstSizeAPressOnSendBesideTheCommandsSends) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    std::atomic<int> packets{0};
    commands_box::createsRedPackets(portal, packets);
    startApp();
    int sentPackets = 0;
    for (const auto& [width, height] :
         {std::pair{390, 844}, std::pair{320, 568}, std::pair{844, 390}, std::pair{1024, 768}}) {
        for (const std::string draft : {"/lottery", "/red\u30005\u30002\u3000新年"}) {
            const bool lottery = draft == "/lottery";
            const std::string tag = std::to_string(width) + "x" + std::to_string(height) +
                                    (lottery ? "-lottery" : "-red");
            SCOPED_TRACE(tag);
            const std::string input = field("chat.input");
            std::string failure = browse(
                [&](HeadlessChromium& browser) {
                    see(browser, present("miniApp.launcher") + "||" + present("miniApp.panel"), "the launcher");
                    if (!browser.evaluateBool(present("miniApp.panel"))) tap(browser, "miniApp.launcher");
                    see(browser, present("miniApp.panel"), "the panel");
                    if (!browser.evaluateBool(present("miniApp.chat"))) tap(browser, "miniApp.section.chat");
                    see(browser, present("miniApp.chat"), "the chat section");
                    page::typeInto(browser, "chat.input", draft);
                    see(browser, present("chat.commands") + "&&" + page::offered("chat.send"), "the commands box");
                    settle(browser);
                    screenshot(browser, "miniapp-chat-commands-" + tag);
                    const std::string placed = browser.evaluateString(
                        commands_box::faults("[data-testid=\"miniApp.chat\"]"));
                    if (!placed.empty())
                        throw std::runtime_error(placed + "the box at " + boxText(boxOf(browser, "chat.commands")));
                    if (!browser.evaluateBool(hitIsInside("chat.input")))
                        throw std::runtime_error("a press at the field (" + boxText(boxOf(browser, "chat.input")) +
                                                 ") meets the box (" + boxText(boxOf(browser, "chat.commands")) + ")");
                    tap(browser, "chat.send");
                    if (lottery) {
                        see(browser, present("lottery.center.done") + "&&" + input + ".value===''",
                            "the lottery centre opened");
                        tap(browser, "lottery.center.done");
                        see(browser, absent("lottery.center.done"), "the lottery centre closed");
                    } else {
                        see(browser, input + ".value===''", "the red packet sent");
                    }
                },
                width, height);
            ASSERT_TRUE(failure.empty()) << failure;
            if (!lottery) {
                EXPECT_EQ(packets.load(), ++sentPackets);
            }
        }
    }
}

// The chat section at the panel's first size with the secretary's life card, the lottery strip and
// the drop card over it: the cards lay over all the timeline, the newest message under them, and
// the composer's emoji panel stood taller than the section, its last row over the composer's
// buttons and the full-room button. The newest message reads in the clear; the emoji panel keeps
// inside the section, scrolls to its last emoji, which goes into the draft, and every button of
// the section takes its press; the panel's room, kept for a quick second click, then gives the
// timeline back without a press.
TEST_F(MiniAppEndToEnd, AtItsFirstSizeTheChatSectionKeepsItsNewestMessageAndItsEmojiPanelInTheClear) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    const std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    FakeSecretary secretary{portal};
    secretary.setDrop(FakeSecretary::drop("r1", 3, 3, now + 600'000));
    secretary.setLife(FakeSecretary::life("L1", "S1", now + 1'800'000));
    FakeLottery lottery{portal};
    for (int i = 1; i <= 3; ++i) lottery.putLottery(FakeLottery::lottery(i, "周末抽奖第" + std::to_string(i) + "期"));
    const std::int64_t newest = chat->post("小红", "浮窗里最新的一句");
    startApp();
    const std::string message = "chat.message." + std::to_string(newest);
    // What of the cards (inside the boxes that cut them: the section's, their column's scroll) is
    // drawn over the newest message.
    const std::string cover =
        "(function(){const m=" + element(message) + ",a=" + element("secretary.lifeCard") +
        ",s=" + element("lottery.strip") +
        ";if(!m||!a||!s)return 'missing';const c={top:-1e9,bottom:1e9,left:-1e9,right:1e9};for(let k=a.parentElement;"
        "k;k=k.parentElement){if(getComputedStyle(k).overflow==='visible')continue;const q=k.getBoundingClientRect();"
        "c.top=Math.max(c.top,q.top);c.bottom=Math.min(c.bottom,q.bottom);c.left=Math.max(c.left,q.left);"
        "c.right=Math.min(c.right,q.right);}let hosts=a;while(hosts&&!hosts.contains(s))hosts=hosts.parentElement;"
        "const r=m.getBoundingClientRect();for(const e of hosts.querySelectorAll('*'))"
        "{const k=getComputedStyle(e);if(k.visibility==='hidden'||(k.backgroundColor==='rgba(0, 0, 0, 0)'&&"
        "k.backdropFilter==='none'&&k.backgroundImage==='none'))continue;const q=e.getBoundingClientRect(),"
        "top=Math.max(q.top,c.top),bottom=Math.min(q.bottom,c.bottom),left=Math.max(q.left,c.left),"
        "right=Math.min(q.right,c.right);if(top<bottom&&left<right&&left<r.right&&r.left<right&&top<r.bottom&&"
        "r.top<bottom){const t=e.closest('[data-testid]');return 'under '+(t?t.dataset.testid:e.className)+"
        "' from '+Math.round(top)+' to '+Math.round(bottom)+', the message from '+Math.round(r.top)+' to '+"
        "Math.round(r.bottom);}}return '';})()";
    std::string failure = browse(
        [&](HeadlessChromium& browser) {
            see(browser, present("tab.home") + "&&" + present("miniApp.launcher"), "the launcher on the home tab");
            tap(browser, "miniApp.launcher");
            see(browser, present("miniApp.panel"), "the panel");
            tap(browser, "miniApp.section.chat");
            see(browser,
                present("miniApp.chat") + "&&" + present("secretary.lifeCard") + "&&" + present("lottery.strip.row.1") +
                    "&&" + present(message),
                "the chat section with the cards over it");
            settle(browser);
            const Box panel = boxOf(browser, "miniApp.panel");
            if (std::abs(panel.width - 300) > 1 || std::abs(panel.height - 340) > 1)
                throw std::runtime_error("the first panel stands at " + boxText(panel));
            screenshot(browser, "miniapp-chat-first-size-cards");
            const std::string covered = browser.evaluateString(cover);
            if (!covered.empty()) throw std::runtime_error("the newest message lies " + covered);

            tap(browser, "chat.emoji");
            see(browser, present("chat.emojiGrid"), "the emoji panel");
            settle(browser);
            screenshot(browser, "miniapp-chat-first-size-emoji");
            const Box section = boxOf(browser, "miniApp.chat"), grid = boxOf(browser, "chat.emojiGrid"),
                      input = boxOf(browser, "chat.input");
            if (grid.top < section.top - 0.5 || grid.top + grid.height > input.top + 0.5)
                throw std::runtime_error("the emoji grid stands at " + boxText(grid) + ", the section at " +
                                         boxText(section) + ", the input at " + boxText(input));
            for (const char* identifier : {"chat.emoji", "chat.input", "chat.send", "miniApp.openChat"}) {
                if (!browser.evaluateBool(hitIsInside(identifier)))
                    throw std::runtime_error(std::string("a press at ") + identifier + " (" +
                                             boxText(boxOf(browser, identifier)) + ") meets the emoji panel (" +
                                             boxText(boxOf(browser, "chat.emojiGrid")) + ")");
            }
            // The last emoji, reached with the wheel over the grid.
            const std::string last = control("chat.emojiGrid") + " [aria-label=\"✅\"]";
            const std::string lastInGrid =
                "(function(){const e=" + page::query(last) + ",g=" + element("chat.emojiGrid") +
                ";if(!e||!g)return false;const r=e.getBoundingClientRect(),q=g.getBoundingClientRect();"
                "return r.top>=q.top-0.5&&r.bottom<=q.bottom+0.5;})()";
            for (int turn = 0; turn < 8 && !browser.evaluateBool(lastInGrid); ++turn) {
                browser.wheel(browser.centreOf(control("chat.emojiGrid")), 0, 60);
                browser.waitFor(lastInGrid, std::chrono::seconds(1));
            }
            see(browser, lastInGrid, "the last emoji in the grid's room");
            settle(browser);
            browser.click(browser.centreOf(last));
            see(browser, field("chat.input") + ".value==='✅'", "the last emoji in the draft");
            // The panel's room is kept for a quick second click only: with no press after the pick
            // it goes back to the timeline, where the newest message reads whole again.
            const std::string newestWhole = "(function(){const m=" + element(message) +
                                            ",t=" + element("miniApp.chat.timeline") +
                                            ";if(!m||!t)return false;const r=m.getBoundingClientRect(),"
                                            "q=t.getBoundingClientRect();return r.height>0&&r.top>=q.top-0.5&&"
                                            "r.bottom<=q.bottom+0.5;})()";
            see(browser, page::absent("chat.spentPanel") + "&&" + newestWhole,
                "the newest message whole in the timeline after the pick, with no press");
            settle(browser);
            screenshot(browser, "miniapp-chat-first-size-after-pick");
        },
        390, 844);
    ASSERT_TRUE(failure.empty()) << failure;
}

// At the panel's first size the secretary's cards are taller than their band above the newest
// message: the life card stood cut at the band's foot, and the lottery strip and the drop card
// under it could be neither read nor pressed. Their column scrolls in its band under the wheel:
// the drop card comes into it (whole, or to its foot where the band is lower than the card) and
// opens its detail, and the life card comes back to its top.
TEST_F(MiniAppEndToEnd, AtItsFirstSizeTheSecretarysCardsScrollWholeIntoTheirBand) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    const std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    FakeSecretary secretary{portal};
    secretary.setDrop(FakeSecretary::drop("r1", 3, 3, now + 600'000));
    secretary.setLife(FakeSecretary::life("L1", "S1", now + 1'800'000));
    FakeLottery lottery{portal};
    for (int i = 1; i <= 3; ++i) lottery.putLottery(FakeLottery::lottery(i, "周末抽奖第" + std::to_string(i) + "期"));
    chat->post("小红", "浮窗里最新的一句");
    startApp();
    // How far the card's end that the wheel brings in (its foot for a positive `dy`, its top
    // otherwise) reaches past its column's box, or its other end when the card is no taller than
    // the box: 0 once the card stands whole in it, or (taller than the band) with that end in it.
    auto outside = [](const std::string& identifier, double dy) {
        return "(function(){const t=" + element("miniApp.chat.cards") + ",e=" + element(identifier) +
               ";if(!t||!e)return 1e9;const q=t.getBoundingClientRect(),r=e.getBoundingClientRect();"
               "return Math.max(0," +
               (dy > 0 ? "r.bottom-q.bottom,r.height<=q.height?q.top-r.top:0"
                       : "q.top-r.top,r.height<=q.height?r.bottom-q.bottom:0") +
               ");})()";
    };
    // Wheels over a card of the column (down for a positive `dy`) until `identifier` stands in it.
    auto wheelUntilWhole = [&](HeadlessChromium& browser, const std::string& identifier, double dy) {
        for (int turn = 0; turn < 16 && browser.evaluateNumber(outside(identifier, dy)) > 0.5; ++turn) {
            const json at = browser.evaluate(
                "(function(){const c=" + element("miniApp.chat.cards") +
                ".getBoundingClientRect();for(let y=c.top+4;y<c.bottom-2;y+=4)for(let x=c.right-8;x>c.left;x-=12){"
                "const h=document.elementFromPoint(x,y);if(h&&h.closest('[data-testid^=\"lottery.strip\"],"
                "[data-testid^=\"secretary.\"]'))return {x,y};}return null;})()");
            if (!at.is_object()) throw std::runtime_error("no card to wheel over in the column");
            browser.wheel({at["x"].get<double>(), at["y"].get<double>()}, 0, dy);
            browser.waitFor(outside(identifier, dy) + "<=0.5", std::chrono::seconds(1));
        }
        see(browser, outside(identifier, dy) + "<=0.5", identifier + " in the cards' band");
    };
    std::string failure = browse(
        [&](HeadlessChromium& browser) {
            see(browser, present("tab.home") + "&&" + present("miniApp.launcher"), "the launcher on the home tab");
            tap(browser, "miniApp.launcher");
            see(browser, present("miniApp.panel"), "the panel");
            tap(browser, "miniApp.section.chat");
            see(browser,
                present("miniApp.chat") + "&&" + present("secretary.lifeCard") + "&&" + present("lottery.strip.row.1") +
                    "&&" + present("secretary.dropCard"),
                "the chat section with the life card, the strip and the drop card");
            settle(browser);
            const Box panel = boxOf(browser, "miniApp.panel");
            if (std::abs(panel.width - 300) > 1 || std::abs(panel.height - 340) > 1)
                throw std::runtime_error("the first panel stands at " + boxText(panel));
            wheelUntilWhole(browser, "secretary.dropCard", 40);
            settle(browser);
            screenshot(browser, "miniapp-chat-first-size-drop-card");
            if (!browser.evaluateBool(hitIsInside("secretary.dropCard")))
                throw std::runtime_error("a press at the drop card (" + boxText(boxOf(browser, "secretary.dropCard")) +
                                         ") meets something else");
            tap(browser, "secretary.dropCard");
            see(browser, present("secretary.dropDone"), "the drop's detail");
            tap(browser, "secretary.dropDone");
            see(browser, absent("secretary.dropDone"), "the drop's detail closed");
            wheelUntilWhole(browser, "secretary.lifeCard", -40);
            settle(browser);
            screenshot(browser, "miniapp-chat-first-size-life-card");
        },
        390, 844);
    ASSERT_TRUE(failure.empty()) << failure;
}

TEST_F(MiniAppEndToEnd, TheStickerPickerInThePanelSizesItsGridsToThePanel) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    // Forty stickers in the portal's catalogue, thirty of them picked lately: more than four rows of
    // the panel's columns, and at a tablet's width more than four rows of the window's.
    std::vector<std::string> ids;
    json items = json::array();
    for (int i = 0; i < 40; ++i) {
        char id[32];
        std::snprintf(id, sizeof id, "bqb-%016x", 0xb0 + i);
        ids.push_back(id);
        items.push_back({{"id", id}, {"type", "sticker"}, {"label", "贴纸"}, {"url", ""}, {"attribution", ""}});
    }
    portal.on("/api/portal/chat/media/catalog", [items](const LoopbackRequest&) {
        return FakePortal::json(200, json{{"ok", true}, {"items", items}}.dump());
    });
    const auto picture = MediaFixtures::make("miniapp-sticker.png",
                                             {"-f", "lavfi", "-i", "testsrc=size=96x72", "-frames:v", "1"});
    std::ifstream in(picture, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    for (const auto& id : ids) chat->storeMedia(id, bytes, "image/png");
    std::string recent;
    for (std::size_t i = 0; i < 30; ++i) recent += (i ? "," : "") + ids[i];
    defaults->setString("chat.media.recent.sticker", recent);

    // What lies wrong with the picker: a cell past its box or the panel's, a box that scrolls
    // sideways, a recent grid of more than four rows or of fewer picks than four rows hold.
    const std::string faults = R"((function(){
        const p=document.querySelector('[data-testid="chat.stickerPicker"]');
        const panel=document.querySelector('[data-testid="miniApp.panel"]');
        if(!p||!panel)return 'no picker in the panel';
        const view=p.classList.contains('scroll')?p:p.querySelector('.scroll');
        const r=p.getBoundingClientRect(),q=panel.getBoundingClientRect(),out=[];
        if(r.left<q.left-0.5||r.right>q.right+0.5)out.push('the picker '+r.left+'..'+r.right+' past the panel '+q.left+'..'+q.right);
        if(view&&view.scrollWidth>view.clientWidth+1)out.push('the picker scrolls sideways: '+view.scrollWidth+' > '+view.clientWidth);
        const grids=[...p.querySelectorAll('.grid')];
        if(grids.length<2)return 'the recent grid is missing';
        const cellsOf=g=>[...g.querySelectorAll('[data-testid^="chat.media.bqb-"]')];
        for(const c of cellsOf(p)){const b=c.getBoundingClientRect();
            if(b.width<1||b.left<r.left-0.5||b.right>r.right+0.5){out.push(c.dataset.testid+' at '+b.left+'..'+b.right+' outside '+r.left+'..'+r.right);break;}}
        const recent=cellsOf(grids[0]),columns=getComputedStyle(grids[0]).gridTemplateColumns.split(' ').filter(Boolean).length;
        const rows=new Set(recent.map(c=>Math.round(c.getBoundingClientRect().top))).size;
        if(rows>4)out.push('the recent picks take '+rows+' rows of '+columns+' columns');
        if(recent.length<Math.min(30,4*columns))out.push(recent.length+' recent picks in '+columns+' columns');
        return out.join('; ');})())";
    for (const auto& [width, height] : {std::pair{430, 932}, std::pair{1024, 1366}}) {
        if (window) restartApp();
        else startApp();
        const std::string size = std::to_string(width) + "x" + std::to_string(height);
        const std::string failure = browse(
            [&](HeadlessChromium& browser) {
                see(browser, present("miniApp.launcher"), "the launcher on the home tab");
                tap(browser, "miniApp.launcher");
                see(browser, present("miniApp.panel"), "the panel");
                tap(browser, "miniApp.section.chat");
                see(browser, present("miniApp.chat") + "&&" + present("chat.emoji"), "the chat section's composer");
                tap(browser, "chat.emoji");
                see(browser, present("chat.mediaKind"), "the media panel");
                browser.click(control("chat.mediaKind") + " .seg[aria-checked=true] + .seg");
                see(browser, present("chat.media." + ids[39]) + "&&" + present("chat.media." + ids[0]),
                    "the stickers in the picker");
                see(browser,
                    "[...document.querySelectorAll('[data-testid=\"chat.stickerPicker\"] img')].some(i=>i.complete&&"
                    "i.naturalWidth>0)",
                    "the stickers' pictures");
                settle(browser);
                screenshot(browser, "miniapp-sticker-picker-" + size);
                // The picker measures where it stands once it is drawn: the person looks once it has.
                if (!browser.waitFor(faults + "===''", std::chrono::seconds(10)))
                    throw std::runtime_error("at " + size + ": " + browser.evaluateString(faults));
            },
            width, height);
        ASSERT_TRUE(failure.empty()) << failure;
    }
}

// The showhand table of the panel in a tablet's window upright and on its side and a phone's on its
// side: the rules line, the players and every action of the round stand inside the panel, which
// stands inside the window, and nothing of it lies over anything else.
class MiniAppShowhandAtSize : public MiniAppEndToEnd, public ::testing::WithParamInterface<ScreenSize> {};
INSTANTIATE_TEST_SUITE_P(Sizes, MiniAppShowhandAtSize,
                         ::testing::Values(ScreenSize{"Phone", 430, 932}, tabletUpright, tabletSideways, phoneSideways),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(MiniAppShowhandAtSize, TheShowhandTablesPlayersAndActionsStandInsideThePanel) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    const ScreenSize size = GetParam();
    json game = FakeGames::tableGame("showhand", 5, 70);
    game["tables"][0]["selected"] = true;
    game["actionMeta"] = json::array({{{"key", "check"}, {"label", "过牌"}},
                                      {{"key", "call"}, {"label", "跟注"}},
                                      {{"key", "raise"}, {"label", "加注"}},
                                      {{"key", "showhand"}, {"label", "梭哈"}, {"requiresConfirmation", true}},
                                      {{"key", "fold"}, {"label", "弃牌"}, {"destructive", true}}});
    games.setGame("showhand", game);
    startApp();
    const std::string failure = browse(
        [&](HeadlessChromium& browser) {
            tap(browser, "miniApp.launcher");
            see(browser, present("miniApp.panel"), "the panel");
            tap(browser, "miniApp.game.showhand");
            see(browser,
                present("miniShowhand.rules") + "&&" + present("miniShowhand.players") + "&&" +
                    present("miniApp.action.fold"),
                "the showhand table with its players and actions", std::chrono::seconds(20));
            const Box panel = boxOf(browser, "miniApp.panel");
            const double width = browser.evaluateNumber("innerWidth"), height = browser.evaluateNumber("innerHeight");
            if (panel.left < -0.5 || panel.top < -0.5 || panel.left + panel.width > width + 0.5 ||
                panel.top + panel.height > height + 0.5)
                throw std::runtime_error("the panel past the window: " + boxText(panel));
            const std::string shot = std::string("miniapp-showhand-") + size.name;
            const std::string faults = photographAtRest(browser, shot);
            for (const std::string identifier :
                 {"miniShowhand.rules", "miniShowhand.players", "miniApp.action.check", "miniApp.action.call",
                  "miniApp.action.raise", "miniApp.action.showhand", "miniApp.action.fold"}) {
                reveal(browser, identifier);
                const Box box = boxOf(browser, identifier);
                if (box.left < panel.left - 0.5 || box.left + box.width > panel.left + panel.width + 0.5 ||
                    box.top < panel.top - 0.5 || box.top + box.height > panel.top + panel.height + 0.5)
                    throw std::runtime_error(identifier + " at " + boxText(box) + " outside the panel at " +
                                             boxText(panel));
            }
            // The panel floats over the home: only its own controls over one another, or past the
            // window, are faults of its layout.
            const auto ofPanel = [](const std::string& name) {
                return name.find("miniApp.") != std::string::npos || name.find("miniShowhand") != std::string::npos;
            };
            std::string inPanel;
            std::istringstream lines(faults + "\n" + layoutFaults(browser));
            for (std::string line; std::getline(lines, line);) {
                const auto slash = line.find(" / ");
                if (line.rfind("overlap ", 0) == 0 && slash != std::string::npos
                        ? ofPanel(line.substr(0, slash)) && ofPanel(line.substr(slash))
                        : ofPanel(line))
                    inPanel += line + "; ";
            }
            screenshot(browser, shot + "-actions");
            if (!inPanel.empty()) throw std::runtime_error("the panel's layout: " + inPanel);
        },
        size.width, size.height);
    ASSERT_TRUE(failure.empty()) << failure;
}

}  // namespace mini_app_end_to_end_tests
