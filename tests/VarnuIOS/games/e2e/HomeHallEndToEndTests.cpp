// The home tab (the community hall) and the shell around it as a member uses them: the app's root
// view served by the window host, a person's browser (headless Chromium) at a phone's size
// (430 × 932) and a tablet's (1024 × 1366), in the dark and the light appearance, clicking and
// turning the wheel where the controls are in view. The hall shows the member's day, a poor member's
// zeroes and dashes under a long name, the wallet strip's two layouts, every tile's way out, the
// chat's failure and the pull that mends it; the shell goes from its launch screen to the hall,
// follows a tapped notification's route, offers the floating navigation and signs out.
// Screenshots under screenshots/ ("hall-…", "shell-…").
#include "tests/VarnuIOS/games/GamesScreenHarness.h"
#include "tests/VarnuIOS/shell/AppRootBrowse.h"

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <mutex>

#include "Platform/Foundation/DefaultLocale.h"
#include "VarnuIOS/notifications/AppNotificationDelegate.h"
#include "VarnuIOS/notifications/NotificationStore.h"
#include "tests/VarnuIOS/games/e2e/HallSteps.h"
#include "tests/support/browser/Browse.h"
#include "tests/support/browser/HeadlessChromium.h"
#include "tests/support/browser/PageSteps.h"

namespace home_hall_end_to_end_tests {

using namespace varnu;
using namespace varnu::testing;
using namespace varnu::testing::page;
using hall::onTab;
using hall::reads;
using nlohmann::json;

const std::pair<int, int> phone{430, 932}, tablet{1024, 1366};

// An amount as the page writes it ("12,345,678").
std::string groupedText(std::int64_t value) {
    std::string digits = std::to_string(value), out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

class HomeHallEndToEnd : public GamesScreenTest {
protected:
    void SetUp() override {
        GamesScreenTest::SetUp();
        platform::adoptDefaultLocale("zh_CN");
    }
    // Today's figures of a busy day, and a message in the lobby.
    void busyDay() {
        wallet->nickname = "小明";
        wallet->setToday({{"income", 1200},
                          {"expense", 300},
                          {"net", -50},
                          {"freeSpins", 3},
                          {"freeSpinLimit", 10},
                          {"randomDropTotal", 12345},
                          {"randomDropThreshold", 2000},
                          {"remainingDrops", "聊天 3 次 / 游戏 2 次"},
                          {"medalDurations", "VIP 勋章 3 天"}});
        chat.post("阿强", "今晚十点开一桌");
    }
    std::string browseAt(std::pair<int, int> size, const std::function<void(HeadlessChromium&)>& steps) {
        return browseAppRoot(executor, appServices(), steps, size.first, size.second);
    }
    // Back from a game's table to its channel, and from the channel to the games' lobby.
    static void tableToLobby(HeadlessChromium& browser) {
        tap(browser, "game.back");
        see(browser, shows("game.back", "大厅"), "the channel");
        tap(browser, "game.back");
        see(browser, absent("game.back"), "the lobby");
    }
    // The hall loaded with the busy day's figures and the lobby's message.
    static void hallLoaded(HeadlessChromium& browser) {
        see(browser,
            present("screen.home") + "&&" + reads("home.chat.status", "1 条") + "&&" + reads("home.freeSpins", "3 次"),
            "the hall with the day's figures");
    }
    void pull(HeadlessChromium& browser) { hall::pull(browser, chat); }
};

TEST_F(HomeHallEndToEnd, TheHallShowsTheMembersDayAtAPhoneAndATabletInBothAppearances) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    busyDay();
    for (const std::string mode : {"dark", "light"}) {
        defaults.setString("varnu.appearance.mode", mode);
        for (auto size : {phone, tablet}) {
            const std::string tag = mode + "-" + std::to_string(size.first);
            json bar, strip;
            std::string failure = browseAt(size, [&](HeadlessChromium& browser) {
                hallLoaded(browser);
                see(browser,
                    reads("home.balance", "1,200") + "&&" + reads("home.magic", "5,000") + "&&" +
                        reads("home.today.income", "1,200") + "&&" + reads("home.today.net", "-50") + "&&" +
                        reads("home.freeSpins.total", "累计 12,345 / 2000 · 上限 10 次") + "&&" +
                        reads("home.chat.preview", "阿强：今晚十点开一桌") + "&&" +
                        reads("home.games.count", "当前已接入 8 款原生游戏") + "&&" +
                        shows("screen.home", "你好，小明"),
                    "the day's figures, the chat's preview and the games' count");
                atRest(browser);
                screenshot(browser, "hall-top-" + tag);
                reveal(browser, "home.games");
                atRest(browser);
                screenshot(browser, "hall-games-" + tag);
                reveal(browser, "home.companion");
                atRest(browser);
                screenshot(browser, "hall-bottom-" + tag);
                // The bar's six items share its width, which is the window's.
                bar = browser.evaluate(
                    "(function(){const w=document.getElementById('root').getBoundingClientRect().width;"
                    "const "
                    "r=['home','games','watch','resources','chat','profile'].map(t=>document.querySelector('[data-"
                    "testid=\"tab.'+t+'\"]')"
                    ".getBoundingClientRect());const s=Math.min(...r.map(b=>b.width)),l=Math.max(...r.map(b=>b.width));"
                    "return {items:r.length,even:l-s<2,spans:r[5].right-r[0].left>w-24};})()");
                strip = browser.evaluate(
                    "Array.from(document.querySelectorAll('[data-testid^=\"home.game.\"]:not([data-testid$=\".mark\"])'"
                    "),"
                    "e=>e.dataset.testid.slice(10))");
            });
            ASSERT_TRUE(failure.empty()) << tag << ": " << failure;
            EXPECT_EQ(bar, json({{"items", 6}, {"even", true}, {"spans", true}})) << tag;
            EXPECT_EQ(strip, json({"zhajinhua", "showhand", "tenhalf", "lucky", "horse", "dice", "scratch", "texas"}))
                << tag;
        }
    }
}

// A member with no coins and no magic points whose profile carries no figures of today, under a
// long site nickname: zeroes, dashes and the placeholder day, and the name the app remembers is
// kept in the app's own settings.
TEST_F(HomeHallEndToEnd, APoorMemberWithALongNameSeesZeroesDashesAndThePlaceholderDay) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    const std::string name = "一个名字特别特别特别长的社区成员不知道会怎样显示";
    wallet->setBalance(0);
    wallet->magic.reset();
    wallet->nickname = name;
    for (auto size : {phone, tablet}) {
        const std::string tag = std::to_string(size.first);
        std::string failure = browseAt(size, [&](HeadlessChromium& browser) {
            see(browser,
                present("screen.home") + "&&" + shows("screen.home", "你好，" + name) + "&&" +
                    reads("home.balance", "0") + "&&" + reads("home.magic", "—"),
                "the poor member's wallet under their name");
            see(browser,
                shows("home.today", "服务端今日信息字段待同步") + "&&" + shows("home.today", "待同步") + "&&" +
                    reads("home.today.income", "0") + "&&" + reads("home.today.expense", "0") + "&&" +
                    reads("home.today.net", "0") + "&&" + reads("home.remainingDrops", "暂无数据") + "&&" +
                    reads("home.freeSpins", "—") + "&&" + absent("home.freeSpins.total") + "&&" +
                    reads("home.medals", "无"),
                "the placeholder day");
            atRest(browser);
            screenshot(browser, "hall-poor-" + tag);
        });
        ASSERT_TRUE(failure.empty()) << tag << ": " << failure;
    }
    std::vector<std::string> remembered;
    for (const std::string& key : defaults.allKeys())
        if (key.rfind("varnu.identity.forum-name.", 0) == 0) remembered.push_back(*defaults.stringForKey(key));
    EXPECT_EQ(remembered, std::vector<std::string>{name});
}

// The wallet strip's two layouts: the figures beside the details button while they fit there at
// their full size, else the figures on a row of their own with the button below them at the
// trailing edge; either way each figure reads whole.
TEST_F(HomeHallEndToEnd, TheWalletStripPutsTheButtonBelowFiguresThatDoNotFitBesideIt) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    struct Case {
        std::int64_t balance, magic;
        std::pair<int, int> size;
        std::string layout;
    };
    const std::vector<Case> cases{
        {1200, 5000, phone, "wide"},
        {12345678, 1234567, phone, "narrow"},
        {12345678, 1234567, tablet, "wide"},
        {1200, 5000, {352, 700}, "narrow"},
    };
    for (const Case& c : cases) {
        wallet->setBalance(c.balance);
        wallet->magic = c.magic;
        const std::string tag = std::to_string(c.balance) + "-" + std::to_string(c.size.first);
        std::string layout, whole;
        std::string failure = browseAt(c.size, [&](HeadlessChromium& browser) {
            see(browser, present("screen.home") + "&&" + reads("home.balance", groupedText(c.balance)),
                "the wallet's figures");
            atRest(browser);
            screenshot(browser, "hall-strip-" + tag);
            layout = browser.evaluateString(
                "(function(){const e=document.querySelector('[data-testid^=\"home.walletStrip.\"]');"
                "return e?e.dataset.testid.split('.').pop():'';})()");
            // A figure reads whole: nothing of it cut, and at its full size (20 points).
            whole = browser.evaluateString(
                "['home.balance','home.magic'].map(id=>{const e=document.querySelector('[data-testid=\"'+id+'\"]');"
                "return e.scrollWidth<=e.clientWidth+1&&getComputedStyle(e).fontSize==='20px'?'whole':'cut';}).join(' "
                "')");
        });
        ASSERT_TRUE(failure.empty()) << tag << ": " << failure;
        EXPECT_EQ(layout, c.layout) << tag;
        EXPECT_EQ(whole, "whole whole") << tag;
    }
}

// Every way out of the hall, with the mouse: each tab from the bar (the mini-app only on the
// hall), the two shortcuts and the community card to their tabs, the free spins to the lucky
// wheel, the wallet's details, and a game card to its game in the games tab, which marks it as
// the one last seen.
TEST_F(HomeHallEndToEnd, EveryTileOfTheHallLeadsWhereItSays) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    busyDay();
    for (auto size : {phone, tablet}) {
        defaults.removeObject("varnu.lastGame");
        const std::string tag = std::to_string(size.first);
        std::string failure = browseAt(size, [&](HeadlessChromium& browser) {
            hallLoaded(browser);
            see(browser,
                reads("home.game.zhajinhua.mark", "上次浏览") + "&&" + reads("home.game.showhand.mark", "立即进入"),
                "first marks");
            for (const std::string tab : {"games", "watch", "resources", "chat", "profile", "home"}) {
                tap(browser, "tab." + tab);
                see(browser,
                    onTab(tab) + "&&" + (tab == "home" ? present("miniApp.launcher") : absent("miniApp.launcher")),
                    "the " + tab + " tab");
            }
            for (auto [tile, tab] :
                 {std::pair{"home.toChat", "chat"}, {"home.toWatch", "watch"}, {"home.community", "chat"}}) {
                reveal(browser, tile);
                tap(browser, tile);
                see(browser, onTab(tab), std::string(tile) + " to the " + tab + " tab");
                tap(browser, "tab.home");
                see(browser, onTab("home"), "the hall again");
            }
            tap(browser, "home.freeSpin");
            see(browser, present("lucky.close"), "the lucky wheel");
            atRest(browser);
            screenshot(browser, "hall-lucky-" + tag);
            tap(browser, "lucky.close");
            see(browser, absent("lucky.close"), "the lucky wheel closed");
            tap(browser, "home.wallet");
            see(browser, present("wallet.back") + "&&" + present("wallet.balance"), "the wallet");
            tap(browser, "wallet.back");
            see(browser, absent("wallet.back") + "&&" + onTab("home"), "the hall again");
            reveal(browser, "home.game.showhand");
            tap(browser, "home.game.showhand");
            see(browser, onTab("games") + "&&" + present("game.sheet.showhand"), "showhand in the games tab");
            tap(browser, "game.back");
            see(browser, absent("game.back"), "the lobby");
            tap(browser, "tab.home");
            reveal(browser, "home.game.showhand");
            see(browser,
                reads("home.game.showhand.mark", "上次浏览") + "&&" + reads("home.game.zhajinhua.mark", "立即进入"),
                "the marks swapped");
        });
        ASSERT_TRUE(failure.empty()) << tag << ": " << failure;
        EXPECT_EQ(defaults.stringForKey("varnu.lastGame"), std::optional<std::string>("showhand")) << tag;
        EXPECT_EQ(defaults.integerForKey("varnu.pendingRound"), 0) << tag;
    }
}

// The wallet's details button takes a press anywhere on its 44 points, not only on its caption's
// line: a press near the top of that height opens the wallet, at a phone's and a tablet's size.
TEST_F(HomeHallEndToEnd, TheWalletDetailsButtonTakesAPressAcrossItsWholeHeight) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    for (auto size : {phone, tablet}) {
        const std::string tag = std::to_string(size.first);
        double height = 0;
        std::string failure = browseAt(size, [&](HeadlessChromium& browser) {
            see(browser, present("home.wallet"), "the hall");
            inSight(browser, "home.wallet");
            const json box = browser.evaluate("(function(){const r=" + element("home.wallet") +
                                              ".getBoundingClientRect();return {x:(r.left+r.right)/2,"
                                              "y:(r.top+r.bottom)/2,height:r.height};})()");
            height = box["height"].get<double>();
            // Twelve points above the middle of its caption's line, within the button's 44.
            const Point near{box["x"].get<double>(), box["y"].get<double>() - 12};
            browser.click(near);
            see(browser, present("wallet.back") + "&&" + present("wallet.balance"), "the wallet from the press");
            tap(browser, "wallet.back");
            see(browser, absent("wallet.back"), "the hall again");
        });
        ASSERT_TRUE(failure.empty()) << tag << ": " << failure;
        EXPECT_GE(height, 44) << tag;
    }
}

// The lobby chat that cannot be read: the community card says so and asks for a pull; once the
// portal reads it again, one pull at the hall's top refreshes the profile, the chat and the lobby
// (the page shows the refresh running until all three have ended) and the card shows the room.
TEST_F(HomeHallEndToEnd, APullAtTheHallsTopMendsAChatThatCouldNotBeRead) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    busyDay();
    chat.failFetches(FakePortal::failure(500, "聊天室暂时不可用", "server_error"));
    std::string failure = browseAt(phone, [&](HeadlessChromium& browser) {
        see(browser,
            present("screen.home") + "&&" + reads("home.chat.status", "待重试") + "&&" +
                reads("home.chat.preview", "聊天室同步失败，下拉刷新后重试。"),
            "the chat's failure on its card");
        reveal(browser, "home.community");
        atRest(browser);
        screenshot(browser, "hall-chat-failed-430");
        chat.failFetches(std::nullopt);
        const std::size_t profiles = requests("/api/portal/wallet");
        pull(browser);
        see(browser, reads("home.chat.status", "1 条") + "&&" + reads("home.chat.preview", "阿强：今晚十点开一桌"),
            "the room read");
        EXPECT_EQ(requests("/api/portal/wallet"), profiles + 1) << "one pull, one profile read";
        reveal(browser, "home.community");
        atRest(browser);
        screenshot(browser, "hall-chat-mended-430");
    });
    ASSERT_TRUE(failure.empty()) << failure;
}

// The shell: the launch screen while the session is read, the hall with its chat still loading,
// a tapped notification's routes (the chat, a game's table), the floating navigation in place of
// the bar, and the sign-out that leaves the sign-in screen.
TEST_F(HomeHallEndToEnd, TheShellLaunchesIntoTheHallFollowsNotificationsAndSignsOut) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    busyDay();
    // The session's answer waits until the test lets it go: the launch screen stands meanwhile.
    struct Gate {
        std::mutex mutex;
        std::condition_variable changed;
        bool open = false;
        void let() {
            std::lock_guard lock(mutex);
            open = true;
            changed.notify_all();
        }
    };
    auto gate = std::make_shared<Gate>();
    portal.on("/api/portal/session", [gate, this](const LoopbackRequest&) {
        {
            std::unique_lock lock(gate->mutex);
            gate->changed.wait_for(lock, std::chrono::seconds(20), [&] { return gate->open; });
        }
        json reply = wallet->profileJSON();
        reply["ok"] = true;
        reply["csrfToken"] = "tok";
        return FakePortal::json(200, reply.dump());
    });
    chat.holdFetches(1);
    for (auto size : {phone, tablet}) {
        const std::string tag = std::to_string(size.first);
        std::string failure = browseAt(size, [&](HeadlessChromium& browser) {
            if (size == phone) {
                see(browser, present("launch") + "&&" + absent("tab.home"), "the launch screen");
                atRest(browser);
                screenshot(browser, "shell-launch-" + tag);
                gate->let();
                see(browser,
                    onTab("home") + "&&" + reads("home.chat.status", "同步中") + "&&" +
                        reads("home.chat.preview", "正在同步社区动态…"),
                    "the hall, its chat loading");
                reveal(browser, "home.community");
                atRest(browser);
                screenshot(browser, "shell-chat-loading-" + tag);
                chat.releaseHeld();
            }
            hallLoaded(browser);
            // A tapped notification's route, as the notification centre's delegate posts it.
            onExecutor(executor, [&] {
                inProcess.post(NotificationStore::routeNotification, {}, platform::JSON{{"route", "chat"}});
            });
            see(browser, onTab("chat"), "the chat tab from a notification");
            onExecutor(executor, [&] {
                inProcess.post(NotificationStore::routeNotification, {},
                               platform::JSON{{"route", "game"}, {"gameKind", "showhand"}, {"roundId", 42}});
            });
            see(browser,
                onTab("games") + "&&" + present("game.sheet.showhand") + "&&" + reads("sheet.subtitle", "牌桌 #42"),
                "showhand's table 42 from a notification");
            atRest(browser);
            screenshot(browser, "shell-route-game-" + tag);
            tableToLobby(browser);
        });
        ASSERT_TRUE(failure.empty()) << tag << ": " << failure;
    }
    // The floating navigation in place of the bar.
    defaults.setString("varnu.navigation.style", "floating");
    for (auto size : {phone, tablet}) {
        const std::string tag = std::to_string(size.first);
        std::string failure = browseAt(size, [&](HeadlessChromium& browser) {
            see(browser,
                present("screen.home") + "&&" + present("floating-navigation-toggle") + "&&" + absent("tab.home"),
                "the floating navigation");
            tap(browser, "floating-navigation-toggle");
            see(browser, present("floating-navigation-games"), "its menu");
            atRest(browser);
            screenshot(browser, "shell-floating-menu-" + tag);
            tap(browser, "floating-navigation-games");
            see(browser, present("screen.games") + "&&" + absent("miniApp.launcher"), "the games tab from the menu");
        });
        ASSERT_TRUE(failure.empty()) << tag << ": " << failure;
    }
    defaults.setString("varnu.navigation.style", "bottom");
    // Signing out from the account page leaves the sign-in screen, with neither the bar nor the hall.
    std::string failure = browseAt(tablet, [&](HeadlessChromium& browser) {
        hallLoaded(browser);
        tap(browser, "tab.profile");
        tap(browser, "profile.row.account");
        tap(browser, "account.logout");
        see(browser, pageShows("退出社区账号？"), "the question");
        const json at = browser.evaluate(
            "(function(){const b=[...document.querySelectorAll('button')].find(e=>e.textContent.trim()==='退出'"
            "&&e.getClientRects().length);if(!b)return null;const r=b.getBoundingClientRect();"
            "return {x:r.left+r.width/2,y:r.top+r.height/2};})()");
        if (at.is_null()) throw std::runtime_error("no 退出 button in the question");
        browser.click(Point{at["x"].get<double>(), at["y"].get<double>()});
        see(browser, present("auth") + "&&" + absent("tab.home") + "&&" + absent("screen.home"), "the sign-in screen");
        atRest(browser);
        screenshot(browser, "shell-signed-out-1024");
    });
    ASSERT_TRUE(failure.empty()) << failure;
}

// The alerts of the foreground, end to end: with alerts allowed, the hall's first lobby only seeds;
// a turn that shows up at a table of the next lobby raises its alert (game name, table, category,
// route), and a reply to the member's own message in the next chat raises its own. The system
// shows each as a banner with sound, and a press on its action leads to the table or the chat room.
TEST_F(HomeHallEndToEnd, ATurnAndAReplyAlertAndTheirActionsLeadToTheTableAndTheRoom) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    busyDay();
    const std::int64_t own = chat.post("小明", "谁来一桌？", {}, {{"isSelf", true}, {"userId", 123456}});
    center->setAuthorizationStatus(platform::AuthorizationStatus::authorized);
    center->setDelegate(std::make_shared<AppNotificationDelegate>(&inProcess));
    auto pending = [&](const std::string& identifier) {
        std::optional<platform::NotificationRequest> found;
        onExecutor(executor, [&] {
            for (const auto& request : center->pendingNotificationRequests())
                if (request.identifier == identifier) found = request;
        });
        return found;
    };
    // Waits (on the person's thread) for the alert `identifier`, pulling the hall's refresh again
    // until it comes: a lobby or chat read before the change seeds nothing new.
    auto alerted = [&](HeadlessChromium& browser, const std::string& identifier) {
        for (int pulls = 0; pulls < 5; ++pulls) {
            pull(browser);
            if (auto request = pending(identifier)) return *request;
        }
        throw std::runtime_error("no alert " + identifier);
    };
    platform::NotificationRequest turn, reply;
    std::string failure = browseAt(phone, [&](HeadlessChromium& browser) {
        see(browser, present("screen.home") + "&&" + reads("home.chat.status", "2 条"),
            "the hall with the room's two messages");
        json table = FakeGames::tableGame("zhajinhua", 3, 42);
        table["self"]["isTurn"] = true;
        games->setGame("zhajinhua", table);
        turn = alerted(browser, "turn-zhajinhua:42");
        onExecutor(executor, [&] { center->deliverPendingRequest(turn.identifier); });
        onExecutor(executor, [&] { center->respond(turn.identifier, "OPEN_GAME"); });
        see(browser,
            onTab("games") + "&&" + present("game.sheet.zhajinhua") + "&&" + reads("sheet.subtitle", "牌桌 #42"),
            "zhajinhua's table 42 from the alert's action");
        atRest(browser);
        screenshot(browser, "shell-alert-turn-430");
        tableToLobby(browser);
        tap(browser, "tab.home");
        see(browser, onTab("home"), "the hall again");
        // Replies count from the first room the app has read as this member's: the shell names the
        // member once it has checked the session, which the hall's first read of the room may have
        // come before. Another member's message in the room brings the next read.
        auto seeded = [&] {
            bool flag = false;
            onExecutor(executor,
                       [&] { flag = defaults.boolForKey("varnu.notifications.background.chat.123456.seeded"); });
            return flag;
        };
        for (int posts = 0; posts < 5 && !seeded(); ++posts) {
            chat.post("老王", "在的");
            pull(browser);
        }
        if (!seeded()) throw std::runtime_error("the member's replies never counted");
        const std::int64_t id =
            chat.post("小红", "我来！", {},
                      {{"replyTo", {{"id", own}, {"nickname", "小明"}, {"text", "谁来一桌？"}, {"isSelf", true}}}});
        reply = alerted(browser, "chat-" + std::to_string(id));
        onExecutor(executor, [&] { center->deliverPendingRequest(reply.identifier); });
        onExecutor(executor, [&] { center->respond(reply.identifier, "OPEN_CHAT"); });
        see(browser, onTab("chat"), "the chat room from the alert's action");
    });
    ASSERT_TRUE(failure.empty()) << failure;
    EXPECT_EQ(turn.content.title, "炸金花轮到你了");
    EXPECT_EQ(turn.content.body, "牌桌 #42，请及时操作");
    EXPECT_EQ(turn.content.categoryIdentifier, "VARNU_GAME_TURN");
    EXPECT_EQ(turn.content.userInfo, json({{"route", "game"}, {"gameKind", "zhajinhua"}, {"roundId", 42}}));
    EXPECT_EQ(reply.content.title, "小红 回复了你的消息");
    EXPECT_EQ(reply.content.body, "我来！");
    EXPECT_EQ(reply.content.categoryIdentifier, "VARNU_CHAT_REPLY");
    EXPECT_EQ(reply.content.userInfo, json({{"route", "chat"}}));
    std::vector<std::string> shown;
    for (const auto& presentation : center->presentations()) shown.push_back(presentation.identifier);
    EXPECT_EQ(shown, (std::vector<std::string>{turn.identifier, reply.identifier}));
}

// A figure of today too long for its tile (one of a phone's three, side by side) shrinks to three
// quarters of its size and then ends in an ellipsis, inside its tile; the tiles keep equal widths.
TEST_F(HomeHallEndToEnd, ATodaysFigureTooLongForItsTileShrinksAndEndsInsideIt) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    wallet->setToday({{"income", 123456789012}, {"expense", 300}, {"net", -50}, {"available", true}});
    json tiles;
    std::string failure = browseAt(phone, [&](HeadlessChromium& browser) {
        see(browser, reads("home.today.income", "123,456,789,012"), "today's income");
        atRest(browser);
        screenshot(browser, "hall-long-income-430");
        // Each value: its size, whether it lies within its tile's inset, and the tile's width.
        tiles = browser.evaluate(
            "['home.today.income','home.today.expense','home.today.net'].map(id=>{"
            "const e=document.querySelector('[data-testid=\"'+id+'\"]'),t=e.closest('.row>.fw');"
            "const r=e.getBoundingClientRect(),b=t.getBoundingClientRect();"
            "return [getComputedStyle(e).fontSize,r.left>=b.left&&r.right<=b.right-8,Math.round(b.width)];})");
    });
    ASSERT_TRUE(failure.empty()) << failure;
    ASSERT_EQ(tiles.size(), 3u) << tiles.dump();
    EXPECT_EQ(tiles[0][0], "11.25px") << tiles.dump();
    EXPECT_EQ(tiles[1][0], "15px") << tiles.dump();
    for (const json& tile : tiles) EXPECT_EQ(tile[1], true) << tiles.dump();
    EXPECT_EQ(tiles[0][2], tiles[1][2]) << tiles.dump();
    EXPECT_EQ(tiles[1][2], tiles[2][2]) << tiles.dump();
}

}  // namespace home_hall_end_to_end_tests
