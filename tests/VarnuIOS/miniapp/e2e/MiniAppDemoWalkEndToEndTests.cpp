// The floating mini-app of `scripts/run.sh --demo` as a member uses it, walked in Chromium with real
// input on a phone (390x844), the phone on its side (844x390) and a tablet (1024x768): on the home
// tab the launcher opens the panel; a card game chosen from its chips is signed up for and played to
// its settlement at the compact table (ten-and-a-half on the phone, showhand on its side, zhajinhua
// on the tablet, where the lucky wheel is spun too); the chat section sends a typed line (on the
// phone the secretary's drop is claimed from it, its coins reaching the home's balance); the panel
// closed and opened again stands where it was, as after a drag by its title bar, and keeps its
// section; the full-room and full-game buttons leave for the chat and games tabs, where no floating
// window stands, and the home shows the launcher again. A second walk scrolls the home's 去观影 and
// the watch card's button under the collapsed launcher and presses them in its square's corner,
// outside its circle. Each screen is photographed under the test's scratch folder (screenshots/).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>

#include "tests/VarnuIOS/miniapp/e2e/PanelBoxes.h"
#include "tests/support/browser/HeadlessChromium.h"
#include "tests/support/browser/PageSteps.h"
#include "tests/support/core/Eventually.h"
#include "tests/support/demo/DemoRun.h"

namespace mini_app_demo_walk_end_to_end_tests {

using namespace varnu::testing;
using namespace varnu::testing::page;
using namespace varnu::testing::panel_boxes;
using namespace std::chrono_literals;

struct DemoRun : DemoRunning {
    DemoRun(const std::string& name, const std::vector<std::string>& wanted)
        : DemoRunning(name, wanted, VARNU_DEMO_SERVERS, VARNU_APP_PROGRAM) {}
    // The app started: its window's address, or none and why in `failure`.
    std::string started(std::string& failure) {
        try {
            return launch();
        } catch (const std::exception& error) {
            failure = error.what();
            return {};
        }
    }
};

// The member's window at `url`: signed in by the demo's code in the first, the app still signed in
// in each later one.
void openTheWindow(HeadlessChromium& browser, const std::string& url, const std::map<std::string, std::string>& demo,
                   bool first) {
    if (first) {
        signInToTheDemo(browser, url, demo);
        return;
    }
    browser.open(url);
    if (!browser.waitFor("window.varnuWindow!==undefined", 60s))
        throw std::runtime_error("the app's page never ran its script");
    see(browser, present("mainShell"), "the app, still signed in", 60s);
}

// Presses the control once it is offered, until `done` holds. The panel reads its game every few
// seconds and greys its controls while a read runs, so a press can meet such a moment (the browser
// drops a press on a greyed button): when nothing came of it, the person presses again.
void pressUntilSeen(HeadlessChromium& browser, const std::string& identifier, const std::string& done,
                    const std::string& what) {
    for (int press = 0; press < 3; ++press) {
        if (browser.evaluateBool(done)) return;
        if (!eventually([&] { return browser.evaluateBool(done) || browser.evaluateBool(offered(identifier)); }, 20s))
            throw std::runtime_error(identifier + " stays greyed");
        if (browser.evaluateBool(done)) return;
        tap(browser, identifier);
        if (browser.waitFor(done, press < 2 ? 5s : 20s)) return;
    }
    see(browser, done, what);
}

// Presses the shown button whose text is `title` (a confirmation's) once it is at rest, until `done`.
void pressNamedUntil(HeadlessChromium& browser, const std::string& title, const std::string& done,
                     const std::string& what) {
    const std::string find = "[...document.querySelectorAll('button')].reverse().find(e=>e.textContent.trim()===" +
                             nlohmann::json(title).dump() + "&&e.getBoundingClientRect().width>0)";
    const std::string atRest = "new Promise(done=>{let last='',same=0;const look=()=>{const b=" + find +
                               ";if(!b)return done(false);const r=b.getBoundingClientRect();"
                               "const k=r.left+','+r.top+','+r.width+','+r.height;same=k===last?same+1:0;last=k;"
                               "if(same>=3)return done(true);requestAnimationFrame(look);};look();})";
    for (int press = 0; press < 3; ++press) {
        if (browser.evaluateBool(done)) return;
        if (!browser.evaluateBool(atRest)) {
            see(browser, done, what);
            return;
        }
        const nlohmann::json at = browser.evaluate("(function(){const r=" + find +
                                                   ".getBoundingClientRect();return {x:r.left+r.width/2,y:r.top+"
                                                   "r.height/2};})()");
        browser.click(Point{at["x"].get<double>(), at["y"].get<double>()});
        if (browser.waitFor(done, press < 2 ? 5s : 20s)) return;
    }
    see(browser, done, what);
}

bool sameBox(const Box& a, const Box& b) {
    return std::abs(a.left - b.left) <= 1 && std::abs(a.top - b.top) <= 1 && std::abs(a.width - b.width) <= 1 &&
           std::abs(a.height - b.height) <= 1;
}

// The panel's box once it has stood still over three frames (a drag's last report drawn).
Box panelAtRest(HeadlessChromium& browser) {
    browser.evaluate("new Promise(done=>{let last='',same=0;const look=()=>{const e=" + element("miniApp.panel") +
                     ";if(!e)return done(false);const r=e.getBoundingClientRect();"
                     "const k=r.left+','+r.top+','+r.width+','+r.height;same=k===last?same+1:0;last=k;"
                     "if(same>=5)return done(true);requestAnimationFrame(look);};look();})");
    return boxOf(browser, "miniApp.panel");
}

// The panel closed by "关闭" and opened again from the launcher: it stands at `box`.
void closeAndReopen(HeadlessChromium& browser, const Box& box, const std::string& what) {
    tap(browser, "miniApp.close");
    see(browser, absent("miniApp.panel") + "&&" + present("miniApp.launcher"), "the launcher after 关闭");
    tap(browser, "miniApp.launcher");
    see(browser, present("miniApp.panel"), "the panel opened again");
    const Box again = panelAtRest(browser);
    if (!sameBox(again, box))
        throw std::runtime_error(what + ": the panel opened again at " + boxText(again) + ", left at " + boxText(box));
}

TEST(MiniAppDemoWalkEndToEnd, AMemberUsesTheFloatingWindowOnAPhoneUprightAndOnItsSideAndOnATablet) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    DemoRun run("demo-mini-app", {"VARNU_PORTAL_BASE_URL", "VARNU_DEMO_UID", "VARNU_DEMO_CODE"});
    std::string failure;
    const std::string url = run.started(failure);
    ASSERT_TRUE(failure.empty()) << failure;

    struct Size {
        int width, height;
        const char* name;
        const char* game;
        const char* table;  // the compact table's identifier
        const char* move;   // an action that keeps the round going
        const char* last;   // an action that settles it
    };
    const Size sizes[] = {
        {390, 844, "phone", "tenhalf", "miniApp.tenhalf", "miniApp.action.hit", "miniApp.action.stand"},
        {844, 390, "sideways", "showhand", "miniShowhand", "miniApp.action.call", "miniApp.action.allin"},
        {1024, 768, "tablet", "zhajinhua", "miniApp.zha", "miniApp.zha.call", "miniApp.zha.showdown"}};
    bool asked = false;
    for (const Size& size : sizes) {
        SCOPED_TRACE(size.name);
        const std::string at = size.name;
        try {
            HeadlessChromium browser(size.width, size.height);
            openTheWindow(browser, url, run.demo, at == "phone");
            tap(browser, "tab.home");
            see(browser, present("miniApp.launcher") + "&&" + absent("miniApp.panel"), "the collapsed launcher");
            photographDemo(browser, "mini-" + at + "-launcher");
            tap(browser, "miniApp.launcher");
            see(browser, present("miniApp.panel"), "the panel");

            // A card game from the chips, signed up for and played to its settlement.
            tap(browser, "miniApp.section.games");
            tap(browser, std::string("miniApp.game.") + size.game);
            see(browser, present(size.table), "the compact table", 30s);
            photographDemo(browser, "mini-" + at + "-" + size.game + "-lobby");
            pressUntilSeen(browser, "miniApp.controls.join", present(size.move), "the round's moves after signing up");
            photographDemo(browser, "mini-" + at + "-" + size.game + "-seated");
            // The move shows at the table: at ten-and-a-half the card dealt to the member's hand.
            const std::string before = browser.evaluateString(textOf(size.table));
            const std::string took = at == "phone" ? shows(size.table, "你：3 张") + "&&" + shows(size.table, "已发牌")
                                                   : textOf(size.table) + "!==" + nlohmann::json(before).dump();
            pressUntilSeen(browser, size.move, took, "the move at the table");
            photographDemo(browser, "mini-" + at + "-" + size.game + "-moved");
            if (browser.evaluateBool(present(size.last))) {
                tap(browser, size.last);
                if (browser.waitFor(pageShows("确认"), 3s)) pressNamedUntil(browser, "确认", absent(size.last), "");
            }
            see(browser, present("miniApp.settlement"), "the round's settlement", 30s);
            photographDemo(browser, "mini-" + at + "-" + size.game + "-settled");

            // The chat section: a typed line goes out.
            tap(browser, "miniApp.section.chat");
            see(browser, present("miniApp.chat.timeline"), "the chat section");
            const std::string line = std::string("浮窗里说一句 ") + size.name;
            typeInto(browser, "chat.input", line);
            browser.pressKey("Enter");
            see(browser, shows("miniApp.chat.timeline", line), "the typed line in the timeline", 30s);
            photographDemo(browser, "mini-" + at + "-chat");
            if (at == "phone") {
                // The secretary's drop, claimed from the panel's chat: the coins reach the home's balance.
                const std::string balance = browser.evaluateString(textOf("home.balance") + ".replace(/\\D/g,'')");
                reveal(browser, "secretary.dropCard");
                tap(browser, "secretary.dropCard");
                see(browser, present("secretary.claim.b1"), "the drop's detail");
                tap(browser, "secretary.claim.b1");
                see(browser, shows("secretary.message", "实际到账 30 银元"), "the claim's outcome", 30s);
                photographDemo(browser, "mini-" + at + "-drop-claimed");
                tap(browser, "secretary.dropDone");
                see(browser, absent("secretary.claim.b1"), "the drop's detail closed");
                see(browser,
                    textOf("home.balance") +
                        ".replace(/\\D/g,'')===" + nlohmann::json(std::to_string(std::stoll(balance) + 30)).dump(),
                    "the claimed coins in the home's balance", 30s);
            }

            // Closed and opened again: the same place, size and section; dragged, the new place.
            const Box first = panelAtRest(browser);
            closeAndReopen(browser, first, "closed where it opened");
            see(browser, present("miniApp.chat.timeline"), "the chat section kept");
            inSight(browser, "miniApp.titleBar");
            const Point from = browser.centreOf(control("miniApp.titleBar"));
            // Away from the left edge it may stand at (where the last window left it), and down.
            browser.drag(from, Point{from.x + (first.left < 100 ? 120 : -60), from.y + 50}, 12);
            see(browser,
                "(function(){const e=" + element("miniApp.panel") +
                    ",o=document.getElementById('root').getBoundingClientRect();const r=e.getBoundingClientRect();"
                    "return Math.abs(r.left-o.left-" +
                    std::to_string(first.left) + ")+Math.abs(r.top-o.top-" + std::to_string(first.top) + ")>20;})()",
                "the panel dragged");
            const Box moved = panelAtRest(browser);
            closeAndReopen(browser, moved, "closed after the drag");
            photographDemo(browser, "mini-" + at + "-moved");

            // The full room: the chat tab, without the floating window.
            pressUntilSeen(browser, "miniApp.openChat", present("screen.chat"), "the chat tab");
            if (!asked) {
                allowDemoNotifications(browser);
                asked = true;
            }
            see(browser, absent("miniApp.launcher") + "&&" + absent("miniApp.panel"), "no floating window in the room");
            tap(browser, "tab.home");
            see(browser, present("miniApp.launcher") + "&&" + absent("miniApp.panel"), "the launcher again, collapsed");
            tap(browser, "miniApp.launcher");
            see(browser, present("miniApp.chat.timeline"), "the chat section kept across the tabs");
            if (!sameBox(panelAtRest(browser), moved)) throw std::runtime_error("the panel left its place");
            tap(browser, "miniApp.section.games");
            see(browser, present(size.table), "the game kept");
            if (at == "tablet") {
                // A spin of the lucky wheel at its compact table.
                tap(browser, "miniApp.game.lucky");
                see(browser, present("miniApp.lucky"), "the lucky wheel's compact table", 30s);
                pressUntilSeen(browser, "miniApp.lucky.spin", present("miniApp.lucky.result"), "the spin's result");
                photographDemo(browser, "mini-" + at + "-lucky-spun");
                tap(browser, std::string("miniApp.game.") + size.game);
                see(browser, present(size.table), "the card game again");
            }
            tap(browser, "miniApp.openGame");
            see(browser, absent("miniApp.launcher") + "&&" + absent("miniApp.panel") + "&&" + absent("screen.chat"),
                "the games tab without the floating window");
            photographDemo(browser, "mini-" + at + "-games-tab");
            tap(browser, "tab.home");
            see(browser, present("miniApp.launcher"), "the launcher on the home tab");
        } catch (const std::exception& error) {
            failure = error.what();
        }
        ASSERT_TRUE(failure.empty()) << failure << "\n" << readTextFile(run.appLog);
    }
}

// A control's box in the page's points (where a press is made), not the root's.
Box pageBoxOf(HeadlessChromium& browser, const std::string& identifier) {
    const nlohmann::json r = browser.evaluate(
        "(function(){const r=" + element(identifier) +
        ".getBoundingClientRect();return {l:r.left,t:r.top,w:r.width,h:r.height};})()");
    return {r["l"].get<double>(), r["t"].get<double>(), r["w"].get<double>(), r["h"].get<double>()};
}

// The home scrolled by the wheel until the control covers the page point `at`; false when the page
// ends before it comes there.
bool scrollUnder(HeadlessChromium& browser, const std::string& identifier, const Point& at, const Point& wheelAt) {
    double last = -1e9;
    for (int turn = 0; turn < 40; ++turn) {
        const Box b = pageBoxOf(browser, identifier);
        if (b.left < at.x && at.x < b.left + b.width && b.top + 2 < at.y && at.y < b.top + b.height - 2) return true;
        if (std::abs(b.top - last) < 0.5) return false;
        last = b.top;
        browser.wheel(wheelAt, 0, std::clamp(b.top - (at.y - 4), -200.0, 200.0));
        atRest(browser);
    }
    throw std::runtime_error(identifier + " never came under " + std::to_string(at.x) + "," + std::to_string(at.y) +
                             ": it stands at " + boxText(pageBoxOf(browser, identifier)));
}

// The collapsed launcher is a circle in a 50-point square at the home's top-right corner, where the
// scrolled home passes under it: a press in the square's corner, outside the circle, reaches the
// shortcut or the watch card's button below it; one inside the circle, near its edge, opens the panel.
TEST(MiniAppDemoWalkEndToEnd, TheHomesButtonsUnderTheLaunchersCornersTakeTheirPresses) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    DemoRun run("demo-mini-launcher", {"VARNU_PORTAL_BASE_URL", "VARNU_DEMO_UID", "VARNU_DEMO_CODE"});
    std::string failure;
    const std::string url = run.started(failure);
    ASSERT_TRUE(failure.empty()) << failure;

    struct Size {
        int width, height;
        const char* name;
        bool lowWindow;  // where the home is long enough for its watch card to come up to the launcher
    };
    struct Target {
        const char* identifier;
        const char* done;  // what its press opens: the watch tab (the 连接 Emby of the watch card, with its sheet)
        bool everywhere;   // else only in a low window
    };
    const Size sizes[] = {{390, 844, "phone", false}, {844, 390, "sideways", true}, {1024, 768, "tablet", false}};
    const Target targets[] = {{"home.toWatch", "screen.watch", true}, {"homeWatch.enter", "screen.watch", false}};
    bool first = true;
    for (const Size& size : sizes) {
        SCOPED_TRACE(size.name);
        try {
            HeadlessChromium browser(size.width, size.height);
            openTheWindow(browser, url, run.demo, first);
            first = false;
            for (const Target& target : targets) {
                tap(browser, "tab.home");
                see(browser, present("miniApp.launcher") + "&&" + absent("miniApp.panel"), "the collapsed launcher");
                atRest(browser);
                const Box square = pageBoxOf(browser, "miniApp.launcher");
                const Point corner{square.left + 3, square.top + 3};
                if (!scrollUnder(browser, target.identifier, corner,
                                 Point{square.left - square.width * 2, square.top + square.height * 3})) {
                    if (target.everywhere || size.lowWindow)
                        throw std::runtime_error(std::string(target.identifier) + " never came under the launcher");
                    continue;
                }
                photographDemo(browser, std::string("launcher-") + size.name + "-" + target.identifier);
                browser.click(corner);
                see(browser, present(target.done) + "&&" + absent("miniApp.panel"),
                    std::string("the press on ") + target.identifier + " in the launcher's corner");
                // 连接 Emby opens the sign-in sheet over the watch tab: put away again.
                if (browser.evaluateBool(present("emby.login.done"))) {
                    tap(browser, "emby.login.done");
                    see(browser, absent("emby.login"), "the Emby sign-in sheet closed");
                }
            }
            tap(browser, "tab.home");
            see(browser, present("miniApp.launcher"), "the launcher again");
            atRest(browser);
            const Box square = pageBoxOf(browser, "miniApp.launcher");
            browser.click(Point{square.left + 6, square.top + square.height / 2});
            see(browser, present("miniApp.panel"), "the panel opened by a press inside the circle, near its edge");
            // The app holds the open panel for the next window: closed again.
            tap(browser, "miniApp.close");
            see(browser, absent("miniApp.panel"), "the panel closed");
        } catch (const std::exception& error) {
            failure = error.what();
        }
        ASSERT_TRUE(failure.empty()) << failure << "\n" << readTextFile(run.appLog);
    }
}

}  // namespace mini_app_demo_walk_end_to_end_tests
