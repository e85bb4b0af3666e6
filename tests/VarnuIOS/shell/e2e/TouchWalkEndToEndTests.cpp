// A member on a phone (430 × 932) who uses only a finger: the sign-in form's fields take the focus
// at a tap and what is typed; the tab bar's tabs open at a tap; a drag scrolls the home page and a
// shelf sideways, and the control under the finger at the end of the drag opens nothing; the watch
// home's hero turns at a sideways swipe and a drag up over it scrolls the page; a finger held on a
// film to continue opens its menu, which a tap beside it closes; a sheet and a film's page open and
// close at taps; and in the chat room a finger held on a message answers it with a message typed
// after a tap. Photographed under the test's scratch folder (screenshots/, "finger-<screen>").
#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>

#include "tests/VarnuIOS/shell/e2e/FingerMemberWindow.h"
#include "tests/support/browser/PageSteps.h"

namespace touch_walk_end_to_end_tests {

using namespace varnu::testing;
using nlohmann::json;

class TouchWalkEndToEnd : public FingerMemberWindow {
protected:
    static std::string selected(const std::string& tab) {
        return "(" + element("tab." + tab) + "?.getAttribute('aria-selected')==='true')";
    }

    void signInByFinger(HeadlessChromium& browser) {
        see(browser, present("tab.watch"), "the tab bar");
        fingerTap(browser, "tab.watch");
        fingerTap(browser, "watch.connectNow");
        see(browser, present("emby.login.form"), "the sign-in form");
        for (auto [identifier, text] : {std::pair<std::string, std::string>{"emby.login.serverURL", emby.serverURL()},
                                        {"emby.login.username", "alice"},
                                        {"emby.login.password", "secret"}}) {
            fingerTap(browser, identifier);
            see(browser, caretAtEnd(identifier), identifier + " focused by the finger");
            browser.insertText(text);
            see(browser, field(identifier) + ".value===" + json(text).dump() + "&&" + caretAtEnd(identifier),
                identifier + " holding the typed text");
        }
        screenshot(browser, "finger-sign-in");
        fingerTap(browser, "emby.login.signIn");
        see(browser, absent("emby.login") + "&&" + present("watch.alert.ok"), "the watch home's notice",
            std::chrono::seconds(90));
        fingerTap(browser, "watch.alert.ok");
        see(browser, absent("watch.alert.ok") + "&&" + present("watch.routeButton"), "the watch home's header");
    }
};

TEST_F(TouchWalkEndToEnd, AFingerSignsInOpensTheTabsScrollsThePagesAndShelvesAndOpensAMenu) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    startApp();
    std::vector<std::string> errors;
    const std::string failure = browse(
        [&](HeadlessChromium& browser) {
            signInByFinger(browser);

            // The tab bar, tab by tab.
            for (const char* tab : {"games", "resources", "chat", "profile", "home", "watch"}) {
                fingerTap(browser, std::string("tab.") + tab);
                see(browser, selected(tab) + "&&" + present(std::string("screen.") + tab),
                    std::string("the ") + tab + " tab opened by the finger");
            }

            // The watch home: a drag up scrolls the page; the poster under the finger as it lifts
            // opens nothing.
            see(browser, present("continue.card.0") + "&&" + present("hero.dot.1"), "the watch home's shelves",
                std::chrono::seconds(60));
            page::atRest(browser);
            const std::string pageTop = scrolled("continue.card.0", "Top", ".scroll.col");
            const Point card = browser.centreOf(control("continue.card.0"));
            browser.swipe({215, 760}, {card.x, 360}, 14);
            page::see(browser, pageTop + ">250", "the watch home scrolled by the finger", "{top:" + pageTop + "}");
            page::settle(browser);
            page::settle(browser);
            see(browser, absent("detail.page") + "&&" + present("watch.routeButton"),
                "no page opened by the drag's end");
            screenshot(browser, "finger-watch-scrolled");

            // The shelf of films to continue, dragged sideways: it scrolls, the page does not, and
            // the card under the finger opens nothing.
            inSight(browser, "continue.card.0");
            const std::string shelfLeft = scrolled("continue.card.0", "Left", ".scroll.row");
            const double topBefore = browser.evaluateNumber(pageTop);
            const Point first = browser.centreOf(control("continue.card.0"));
            browser.swipe({first.x + 150, first.y}, {first.x - 120, first.y + 6}, 12);
            page::see(browser, shelfLeft + ">100", "the shelf scrolled sideways by the finger",
                      "{left:" + shelfLeft + "}");
            page::settle(browser);
            see(browser, absent("detail.page"), "no page opened by the shelf's drag");
            EXPECT_NEAR(browser.evaluateNumber(pageTop), topBefore, 12) << "the page moved with the shelf";
            screenshot(browser, "finger-shelf-scrolled");

            // A finger held on a film to continue opens its menu; a tap elsewhere closes it.
            swipeUntil(browser, {first.x - 100, first.y}, {first.x + 200, first.y}, shelfLeft + "<5",
                       "the shelf back at its start");
            inSight(browser, "continue.card.0");
            const std::string menuOpen = "!!document.querySelector('.ctxmenu[data-menu-for]:not([hidden])')";
            if (!browser.longPress(browser.centreOf(control("continue.card.0")), menuOpen))
                throw std::runtime_error("a finger held on a film to continue opened no menu");
            page::settle(browser);
            see(browser, menuOpen + "&&" + absent("detail.page") + "&&" + absent("player.controls"),
                "the card's menu open after the lift, and the card not opened");
            page::atRest(browser);
            screenshot(browser, "finger-continue-menu");
            // A tap beside the menu, at the end of the favourites' title row, closes it and runs
            // nothing; held again, the card opens its menu again.
            const json shelf = browser.evaluate("(function(){const r=" + element("shelf.favorites") +
                                                ".getBoundingClientRect();return [r.left,r.top,r.width];})()");
            browser.tap(Point{shelf[0].get<double>() + shelf[2].get<double>() * 0.92, shelf[1].get<double>() + 12});
            see(browser, "!(" + menuOpen + ")", "the card's menu closed by a tap beside it");
            page::settle(browser);
            see(browser, absent("detail.page") + "&&" + absent("player.controls"), "nothing run by the tap beside it");
            if (!browser.longPress(browser.centreOf(control("continue.card.0")), menuOpen))
                throw std::runtime_error("a finger held again on the film opened no menu");
            page::settle(browser);
            // The menu's item opens the film's page, and a tap on its back button closes it.
            const json item = browser.evaluate(
                "(function(){const b=[...document.querySelectorAll('.ctxmenu:not([hidden]) button')]"
                ".find(e=>e.textContent.includes('查看详情'));if(!b)return null;const r=b.getBoundingClientRect();"
                "return [r.left+r.width/2,r.top+r.height/2];})()");
            if (!item.is_array()) throw std::runtime_error("the card's menu offers no 查看详情");
            browser.tap(Point{item[0].get<double>(), item[1].get<double>()});
            see(browser, "!(" + menuOpen + ")&&" + present("detail.page"), "the film's page from the card's menu",
                std::chrono::seconds(60));
            fingerTap(browser, "detail.back");
            see(browser, absent("detail.page") + "&&" + present("continue.card.0"), "the watch home again");

            // Back at the top: the hero turns at a sideways swipe, and a drag up over it scrolls.
            swipeUntil(browser, {215, 300}, {215, 820}, pageTop + "<5", "the watch home back at its top");
            page::atRest(browser);
            const json hero = browser.evaluate("(function(){const r=" + element("hero") +
                                               ".getBoundingClientRect();return [r.left,r.top,r.width,r.height];})()");
            const double heroLeft = hero[0].get<double>(), heroTop = hero[1].get<double>();
            const double heroWidth = hero[2].get<double>();
            const Point artwork{heroLeft + heroWidth / 2, heroTop + 140};
            const std::string secondWork = "(" + element("hero.dot.1") +
                                           "||{getAttribute:()=>null}).getAttribute('aria-selected')==='true'";
            browser.swipe({heroLeft + heroWidth * 0.8, artwork.y}, {heroLeft + heroWidth * 0.2, artwork.y}, 10);
            see(browser, secondWork, "the hero's second work after the swipe");
            browser.swipe({artwork.x, artwork.y + 160}, {artwork.x, artwork.y - 60}, 12);
            see(browser, pageTop + ">150", "the page scrolled by the finger over the hero");
            page::settle(browser);
            see(browser, secondWork + "&&" + absent("detail.page"), "the hero's work unchanged by the drag up");

            // The menu's sort sheet, opened and closed at taps.
            swipeUntil(browser, {215, 300}, {215, 820}, pageTop + "<5", "the watch home at its top again");
            fingerTap(browser, "watch.more");
            see(browser, present("watch.more.sort"), "the watch menu");
            fingerTap(browser, "watch.more.sort");
            see(browser, present("watch.sortSheet"), "the sort sheet");
            page::atRest(browser);
            screenshot(browser, "finger-sort-sheet");
            fingerTap(browser, "watch.sortSheet.done");
            see(browser, absent("watch.sortSheet"), "the sort sheet closed");

            // A film's page opened at a tap of its poster, and back at a tap.
            fingerTap(browser, "favorite.card.0");
            see(browser, present("detail.page") + "&&" + present("detail.title"), "the film's page",
                std::chrono::seconds(60));
            page::atRest(browser);
            screenshot(browser, "finger-detail");
            fingerTap(browser, "detail.back");
            see(browser, absent("detail.page") + "&&" + present("favorite.card.0"), "the watch home again");

            // The chat room: a tap in the field and typing, a tap on send.
            fingerTap(browser, "tab.chat");
            see(browser, present("chat.composer") + "&&" + present("chat.message.1"), "the chat room");
            // The room says a message is answered by holding it: the finger held on one opens its
            // menu, whose 回复 starts the answer.
            const std::string menuShown = "!!document.querySelector('.ctxmenu[data-menu-for]:not([hidden])')";
            inSight(browser, "chat.message.1");
            if (!browser.longPress(browser.centreOf(control("chat.message.1")), menuShown))
                throw std::runtime_error("a finger held on a message opened no menu");
            const json reply = browser.evaluate(
                "(function(){const b=[...document.querySelectorAll('.ctxmenu:not([hidden]) button')]"
                ".find(e=>e.textContent.includes('回复'));if(!b)return null;const r=b.getBoundingClientRect();"
                "return [r.left+r.width/2,r.top+r.height/2];})()");
            if (!reply.is_array()) throw std::runtime_error("the message's menu offers no 回复");
            browser.tap(Point{reply[0].get<double>(), reply[1].get<double>()});
            see(browser, present("chat.replyBar") + "&&!(" + menuShown + ")", "the answer begun from the menu");
            fingerTap(browser, "chat.input");
            see(browser, caretAtEnd("chat.input"), "the chat field focused by the finger");
            browser.insertText("手指打的字");
            see(browser, field("chat.input") + ".value==='手指打的字'", "the typed message");
            page::tapOffered(browser, "chat.send");
            see(browser, field("chat.input") + ".value===''", "the message sent");
            screenshot(browser, "finger-chat");
            errors = browser.consoleErrors();
        },
        430, 932);
    ASSERT_TRUE(failure.empty()) << failure;
    EXPECT_TRUE(errors.empty()) << json(errors).dump(2);
}

}  // namespace touch_walk_end_to_end_tests
