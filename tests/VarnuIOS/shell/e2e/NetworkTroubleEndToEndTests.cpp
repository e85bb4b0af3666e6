// The member's window when the network goes bad mid-use: the portal and the Emby server behind a
// switch that refuses connections, takes them and never answers, or answers slowly, and then
// comes back.
#include <nlohmann/json.hpp>

#include <cstdio>
#include <memory>

#include "tests/VarnuIOS/shell/e2e/LobbyMemberWindow.h"
#include "tests/support/browser/PageSteps.h"
#include "tests/support/http/NetworkSwitch.h"

namespace network_trouble_end_to_end_tests {

using namespace varnu::testing;
using nlohmann::json;
using State = NetworkSwitch::State;

class NetworkTroubleEndToEnd : public LobbyMemberWindow {
protected:
    void SetUp() override {
        LobbyMemberWindow::SetUp();
        portalSwitch = std::make_unique<NetworkSwitch>(static_cast<std::uint16_t>(portal.baseURL().port().value_or(0)));
        portalOrigin = portalSwitch->url();
        embySwitch = switchInFrontOfEmby();
    }

    void TearDown() override {
        LobbyMemberWindow::TearDown();
        portalSwitch.reset();
        embySwitch.reset();
    }

    // Photographs the screen at rest under the screenshots folder ("trouble-<name>").
    static void photograph(HeadlessChromium& browser, const std::string& name) {
        page::atRest(browser);
        std::printf("[screen] %s: %s\n", name.c_str(), screenshot(browser, "trouble-" + name).c_str());
    }

    // A pull, as a person pulls a page down: the wheel turned upward over it at its top.
    static void pull(HeadlessChromium& browser, const std::string& identifier) {
        browser.wheel(browser.centreOf(control(identifier)), 0, -1200);
    }
    // No progress spinner is drawn under the element.
    static std::string noSpinner(const std::string& identifier) {
        return "![...(" + element(identifier) +
               "?.querySelectorAll('.progress')||[])].some(p=>p.getClientRects().length)";
    }

    // Presses the topmost button that reads `title` at its centre.
    static void pressButtonTitled(HeadlessChromium& browser, const std::string& title) {
        const std::string find = "[...document.querySelectorAll('button')].filter(b=>b.textContent.trim()===" +
                                 json(title).dump() + ").pop()";
        see(browser, find + "!==undefined", "the button " + title);
        const json at = browser.evaluate(
            "(function(){const r=" + find +
            ".getBoundingClientRect();return {x:r.left+r.width/2,y:r.top+r.height/2};})()");
        browser.click(Point{at["x"].get<double>(), at["y"].get<double>()});
    }

    std::unique_ptr<NetworkSwitch> portalSwitch;
    std::unique_ptr<NetworkSwitch> embySwitch;
};

// The portal's port refuses while the member goes from tab to tab: each screen says so in words and
// keeps what it last read, nothing spins on; once the portal answers again a pull (or the room's own
// poll) brings the screens back, the errors gone, without a restart.
TEST_F(NetworkTroubleEndToEnd, ThePortalRefusingMidUseIsSaidOnEachTabAndAPullBringsThemBack) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    startApp();
    const std::string failure = browse([&](HeadlessChromium& browser) {
        see(browser, present("tab.home"), "the tab bar");
        tap(browser, "tab.games");
        see(browser, present("lobby.table.zhajinhua.70") + "&&" + absent("games.lobbyError"), "the lobby's tables");
        portalSwitch->set(State::refuse);
        // The lobby: a pull fails in words and keeps the tables it read last.
        pull(browser, "screen.games");
        see(browser,
            page::pageShows("游戏大厅同步失败：无法连接到服务器。") + "&&" + present("lobby.table.zhajinhua.70"),
            "the lobby's failure over its last tables");
        see(browser, noSpinner("screen.games"), "no spinner left on the lobby");
        photograph(browser, "lobby-refused");
        // The room: its poll fails in words under the messages it holds.
        tap(browser, "tab.chat");
        see(browser, page::shows("chat.error", "无法连接到服务器。") + "&&" + present("chat.message.1"),
            "the room's failure over its messages");
        photograph(browser, "chat-refused");
        // The wallet: a pull fails and the figures it read stay.
        tap(browser, "tab.home");
        tap(browser, "home.wallet");
        see(browser, present("wallet.scroll"), "the wallet");
        pull(browser, "wallet.scroll");
        see(browser, page::shows("wallet.error", "无法连接到服务器") + "&&" + page::shows("wallet.balance", "12,800"),
            "the wallet's failure beside its figures");
        see(browser, noSpinner("wallet.scroll"), "no spinner left on the wallet");
        photograph(browser, "wallet-refused");

        portalSwitch->set(State::pass);
        wallet->setBalance(13000);
        pull(browser, "wallet.scroll");
        see(browser, absent("wallet.error") + "&&" + page::shows("wallet.balance", "13,000"), "the wallet read again");
        tap(browser, "wallet.back");
        tap(browser, "tab.chat");
        chat->post("阿青", "网络回来了");
        see(browser, absent("chat.error") + "&&" + page::pageShows("网络回来了"), "the room polling again");
        tap(browser, "tab.games");
        see(browser, present("lobby.table.zhajinhua.70"), "the lobby again");
        pull(browser, "screen.games");
        see(browser, "!" + page::pageShows("游戏大厅同步失败") + "&&" + present("lobby.table.zhajinhua.70"),
            "the lobby read again");
        photograph(browser, "lobby-back");
    });
    ASSERT_TRUE(failure.empty()) << failure;
}

// The Emby server's port refuses the sign-in: the sign-in sheet says why in its own alert, alone,
// and its button stays to press again; once the server answers the same press signs in. A film's
// page opened while the server stalls is left before its answer comes: the late answer opens
// nothing. A pull on the watch home while the server refuses says so and keeps the shelves; the
// next pull once it answers reads them again. A route measured while its answers stall ends in the
// probe's time-out.
TEST_F(NetworkTroubleEndToEnd, TheEmbyServerRefusingOrStallingIsSaidOnItsScreensAndItsLateAnswersOpenNothing) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    startApp();
    const std::string alertsShown =
        "[...document.querySelectorAll('button')].filter(b=>b.textContent.trim()==='知道了'&&b.getClientRects()."
        "length).length";
    const std::string failure = browse([&](HeadlessChromium& browser) {
        see(browser, present("tab.home"), "the tab bar");
        embySwitch->set(State::refuse);
        const std::string address = embySwitch->url() + emby.serverURL().substr(emby.origin().size());
        tap(browser, "tab.watch");
        tap(browser, "watch.connectNow");
        see(browser, present("emby.login.form"), "the sign-in form");
        for (auto [identifier, text] : {std::pair<std::string, std::string>{"emby.login.serverURL", address},
                                        {"emby.login.username", "alice"},
                                        {"emby.login.password", "secret"}}) {
            tap(browser, identifier);
            browser.insertText(text);
            see(browser, field(identifier) + ".value===" + json(text).dump(), identifier + " holding the typed text");
        }
        tap(browser, "emby.login.signIn");
        see(browser, page::pageShows("连接失败") + "&&" + page::pageShows("无法连接到服务器。"),
            "the sign-in's failure in its alert");
        photograph(browser, "emby-sign-in-refused");
        EXPECT_EQ(browser.evaluateNumber(alertsShown), 1) << "one alert for one failure";
        pressButtonTitled(browser, "知道了");
        see(browser, alertsShown + "===0&&" + page::offered("emby.login.signIn"), "the sign-in to press again");
        embySwitch->set(State::pass);
        tap(browser, "emby.login.signIn");
        see(browser, absent("emby.login") + "&&" + present("watch.alert.ok"), "the watch home's notice",
            std::chrono::seconds(60));
        tap(browser, "watch.alert.ok");
        see(browser, present("favorite.card.0"), "the favourites' shelf");

        // A film's page left while its answer is on its way.
        embySwitch->set(State::stall);
        reveal(browser, "favorite.card.0");
        tap(browser, "favorite.card.0");
        see(browser, present("detail.loading"), "the film's page loading");
        tap(browser, "detail.back");
        see(browser, absent("detail.page") + "&&" + present("favorite.card.0"), "the watch home again");
        const std::size_t heard = emby.requests().size();
        const std::uint64_t passed = embySwitch->bytesPassedBack();
        embySwitch->set(State::pass);
        for (int frames = 0;
             frames < 600 && (emby.requests().size() == heard || embySwitch->bytesPassedBack() == passed); ++frames)
            page::settle(browser);
        ASSERT_GT(embySwitch->bytesPassedBack(), passed) << "the stalled answers never came";
        page::settle(browser);
        page::settle(browser);
        see(browser, absent("detail.page") + "&&" + alertsShown + "===0&&" + present("favorite.card.0"),
            "the watch home with nothing opened over it");

        // A pull while the server refuses, then once it answers.
        embySwitch->set(State::refuse);
        pull(browser, "watch.scroll");
        see(browser, page::pageShows("无法连接到服务器。") + "&&" + present("favorite.card.0"),
            "the pull's failure over the shelves");
        photograph(browser, "watch-pull-refused");
        pressButtonTitled(browser, "知道了");
        // The pull once the window has taken the alert away: a wheel turned over the alert still
        // standing pulls nothing.
        see(browser, alertsShown + "===0&&" + present("favorite.card.0"), "the pull's failure taken away");
        embySwitch->set(State::pass);
        const std::size_t before = emby.requests().size();
        pull(browser, "watch.scroll");
        for (int frames = 0; frames < 600 && emby.requests().size() == before; ++frames) page::settle(browser);
        EXPECT_GT(emby.requests().size(), before) << "the pull read nothing";
        see(browser, alertsShown + "===0&&" + present("favorite.card.0"), "the shelves read again");

        // The routes dialog measures a route whose answers come without their bodies: the probe's
        // own time-out (a few seconds) ends it as unreachable and the button is offered again.
        reveal(browser, "watch.routeButton");
        tap(browser, "watch.routeButton");
        see(browser, present("routes.dialog") + "&&" + page::offered("routes.test"), "the routes dialog");
        embySwitch->set(State::stallBody);
        tap(browser, "routes.test");
        see(browser, page::shows("routes.health.0", "网络不可达") + "&&" + page::offered("routes.test"),
            "the stalled route measured unreachable", std::chrono::seconds(20));
        photograph(browser, "routes-stalled-body");
        embySwitch->set(State::pass);
        tap(browser, "routes.test");
        see(browser, page::shows("routes.health.0", "在线") + "&&" + page::offered("routes.test"),
            "the route measured again");
        tap(browser, "routes.done");
        see(browser, absent("routes.dialog") + "&&" + alertsShown + "===0", "the watch home again");
    });
    ASSERT_TRUE(failure.empty()) << failure;
}

// A press that reaches a portal which takes the connection and never answers: the query's button
// waits greyed, then the app's own time-out ends the request, says so, and offers the button again;
// the same press once the portal answers opens the preview.
TEST_F(NetworkTroubleEndToEnd, AQueryToAStalledPortalEndsInTheAppsTimeOutAndItsButtonComesBack) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    startApp();
    const std::string failure = browse([&](HeadlessChromium& browser) {
        see(browser, present("home.wallet"), "the home tab");
        tap(browser, "home.wallet");
        see(browser, present("wallet.transferUID"), "the wallet's transfer form");
        page::typeInto(browser, "wallet.transferUID", "654321");
        page::typeInto(browser, "wallet.transferAmount", "100");
        portalSwitch->set(State::stall);
        page::tapOffered(browser, "wallet.previewTransfer");
        see(browser, "!" + page::offered("wallet.previewTransfer"), "the query waiting");
        photograph(browser, "wallet-query-stalled");
        // The portal's request time-out is 30 s without a byte; the query is not sent twice.
        see(browser, page::shows("wallet.error", "请求超时") + "&&" + page::offered("wallet.previewTransfer"),
            "the query's time-out and its button again", std::chrono::seconds(50));
        photograph(browser, "wallet-query-timed-out");
        portalSwitch->set(State::pass);
        page::tapOffered(browser, "wallet.previewTransfer");
        see(browser, present("transfer.sheet") + "&&" + page::shows("transfer.sheet", "100 银元"), "the preview sheet");
    });
    ASSERT_TRUE(failure.empty()) << failure;
}

// The portal answers every request late (a second and a half, longer than the room's poll): the
// room's polls overlap its slow answers, yet each message stands once, in order, the member's own
// among them, and the composer takes the next message once the slow send is answered.
TEST_F(NetworkTroubleEndToEnd, ASlowPortalLeavesEveryMessageOfTheRoomOnceAndTheComposerReady) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    startApp();
    const std::string texts =
        "[...document.querySelectorAll('[data-testid^=\"chat.message.\"]')].map(e=>e.innerText).join('\\n')";
    const auto countOf = [&](HeadlessChromium& browser, const std::string& text) {
        return browser.evaluateNumber("(" + texts + ").split(" + json(text).dump() + ").length-1");
    };
    const std::string failure = browse([&](HeadlessChromium& browser) {
        tap(browser, "tab.chat");
        see(browser, present("chat.message.1") + "&&" + present("chat.composer"), "the room");
        portalSwitch->set(State::slow, std::chrono::milliseconds(1500));
        chat->post("老周", "慢一点也没关系");
        chat->post("阿青", "我这边也很卡");
        page::typeInto(browser, "chat.input", "网速好慢");
        page::tapOffered(browser, "chat.send");
        see(browser, page::pageShows("网速好慢") + "&&" + field("chat.input") + ".value===''", "the slow send answered",
            std::chrono::seconds(30));
        see(browser, page::pageShows("慢一点也没关系") + "&&" + page::pageShows("我这边也很卡"), "the slow polls' news",
            std::chrono::seconds(30));
        chat->post("老周", "第三条");
        see(browser, page::pageShows("第三条"), "the next poll's news", std::chrono::seconds(30));
        for (const char* text : {"慢一点也没关系", "我这边也很卡", "网速好慢", "第三条"})
            EXPECT_EQ(countOf(browser, text), 1) << text;
        photograph(browser, "chat-slow");
        portalSwitch->set(State::pass);
        page::typeInto(browser, "chat.input", "好了");
        page::tapOffered(browser, "chat.send");
        see(browser, page::pageShows("好了") + "&&" + field("chat.input") + ".value===''" + "&&" + absent("chat.error"),
            "the next message sent");
        EXPECT_EQ(countOf(browser, "网速好慢"), 1);
    });
    ASSERT_TRUE(failure.empty()) << failure;
}

}  // namespace network_trouble_end_to_end_tests
