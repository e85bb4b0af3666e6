// The account screens end to end, as a member uses them: the app's root view served by the window
// host, a person's browser (headless Chromium) scrolling with the wheel, clicking and typing: the
// whole ledger paged to its end, a transfer typed and confirmed, a notification switched off and
// still off after a restart, and the TV login from a picture chosen in the file chooser. Every
// click is a mouse press and release at a point where the control is in view; every wait is for
// something the page or the app shows.
#include "tests/VarnuIOS/shell/AppRootBrowse.h"
#include "tests/VarnuIOS/shell/AppShellTest.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <fstream>

#include "Platform/UI/Inspector.h"
#include "Platform/UI/Window.h"
#include "Platform/UI/WindowHost.h"
#include "VarnuIOS/games/sheet/GameAudioController.h"
#include "VarnuIOS/shell/views/RootView.h"
#include "tests/support/browser/Browse.h"
#include "tests/support/browser/HeadlessChromium.h"
#include "tests/support/browser/PageSteps.h"
#include "tests/support/core/Process.h"
#include "tests/support/portal/FakeChat.h"
#include "tests/support/portal/FakeWallet.h"

namespace account_screens_end_to_end_tests {

using namespace varnu;
using namespace varnu::testing;
using namespace varnu::testing::page;
using namespace platform::ui;
using nlohmann::json;

namespace {

class AccountScreensEndToEnd : public AppShellTest {
protected:
    void SetUp() override {
        AppShellTest::SetUp();
        wallet = std::make_unique<FakeWallet>(portal);
    }

    // The person's steps in the browser while this thread runs the app's executor.
    std::string browse(WindowHost& host, const std::function<void(HeadlessChromium&)>& steps) {
        return varnu::testing::browse(executor, host.url(), steps);
    }
    // The same in a window of the app's root of its own, stopped again before the failure returns.
    std::string browseTheApp(const std::function<void(HeadlessChromium&)>& steps) {
        return browseAppRoot(executor, appServices(), steps);
    }

    // The portal signs member 123456 in with code 654321, which brings the session back (`alive`).
    void answerSignIn(std::atomic<bool>& alive) {
        portal.on("/api/portal/auth/start",
                  [](const LoopbackRequest&) { return FakePortal::json(200, R"({"ok":true,"displayName":"小明"})"); });
        portal.on("/api/portal/auth/verify", [this, &alive](const LoopbackRequest& request) {
            if (request.body.find("\"654321\"") == std::string::npos) return FakePortal::failure(400, "验证码错误");
            alive = true;
            json reply = wallet->profileJSON();
            reply["ok"] = true;
            return FakePortal::json(200, reply.dump());
        });
    }

    std::unique_ptr<FakeWallet> wallet;
};

// From the sign-in screen an expired login brings (its line read) to the main shell again, as the
// member signs in once more.
void signInAgain(HeadlessChromium& browser) {
    see(browser, shows("auth.error", "登录状态已失效，请重新验证 Varnu UID"),
        "the sign-in screen with the expired login");
    if (browser.evaluate(field("auth.uid") + ".value").get<std::string>() != "123456")
        typeInto(browser, "auth.uid", "123456");
    tap(browser, "auth.send");
    see(browser, present("auth.code"), "the code step");
    typeInto(browser, "auth.code", "654321");
    tap(browser, "auth.verify");
    see(browser, present("mainShell"), "the main shell again");
}

// Text typed key by key into the focused field.
void type(HeadlessChromium& browser, const std::string& digits) {
    for (char c : digits) browser.insertText(std::string(1, c));
}

}  // namespace

namespace {

// The first element whose own text reads `text` inside the control, as the page draws it.
std::string textOf(const std::string& identifier) { return element(identifier) + ".textContent.trim()"; }

// Turns the wheel until the bottom of the control lies just inside the bottom of its scroll view,
// as a person leaves a button they are about to press at the lower edge of the screen.
void toLowerEdge(HeadlessChromium& browser, const std::string& identifier) {
    const std::string look =
        "(function(){const e=" + element(identifier) +
        ";let s=e.parentElement;while(s&&!(s.classList&&s.classList.contains('scroll')))s=s.parentElement;"
        "const r=e.getBoundingClientRect(),v=s.getBoundingClientRect();const bottom=Math.min(v.bottom,innerHeight);"
        "const dy=r.bottom-(bottom-12);if(Math.abs(dy)<=4)return null;"
        "return {dy:dy,x:(v.left+v.right)/2,y:(v.top+bottom)/2,at:r.top};})()";
    for (int turn = 0; turn < 12; ++turn) {
        json where = browser.evaluate(look);
        if (where.is_null()) return;
        browser.wheel({where["x"].get<double>(), where["y"].get<double>()}, 0, where["dy"].get<double>());
        browser.waitFor("Math.abs(" + element(identifier) + ".getBoundingClientRect().top-(" + where["at"].dump() +
                            "))>1",
                        std::chrono::seconds(3));
    }
}

// Whether all of the control lies inside its scroll view's visible part.
std::string inView(const std::string& identifier) {
    return "(function(){const e=" + element(identifier) +
           ";if(!e)return false;let "
           "s=e.parentElement;while(s&&!(s.classList&&s.classList.contains('scroll')))s=s.parentElement;"
           "const r=e.getBoundingClientRect(),v=s.getBoundingClientRect();"
           "return r.height>0&&r.top>=Math.max(v.top,0)-1&&r.bottom<=Math.min(v.bottom,innerHeight)+1;})()";
}

// The darkest grey (0-255) of the screenshot's pixels inside the box [left, top, width, height].
int darkest(const std::filesystem::path& png, const json& box) {
    const std::string crop = "crop=" + box[2].dump() + ":" + box[3].dump() + ":" + box[0].dump() + ":" + box[1].dump();
    const ProcessResult grey = runProcess(
        {"ffmpeg", "-v", "error", "-i", png.string(), "-vf", crop, "-f", "rawvideo", "-pix_fmt", "gray", "-"});
    if (grey.exitCode != 0 || grey.output.empty())
        throw std::runtime_error("cannot read the screenshot at " + box.dump());
    return *std::min_element(grey.output.begin(), grey.output.end(), [](char a, char b) {
        return static_cast<unsigned char>(a) < static_cast<unsigned char>(b);
    }) & 0xff;
}

// The control is drawn as a filled button: a background of its own that is not see-through.
std::string filled(const std::string& identifier) {
    return "(function(){const b=" + element(identifier) +
           ";const c=getComputedStyle(b).backgroundColor;"
           "const m=/rgba?\\(([^)]+)\\)/.exec(c)||/color\\(srgb ([^)]+)\\)/.exec(c);if(!m)return false;"
           "const p=m[1].replace('/',' ').split(/[ ,]+/).filter(x=>x).map(Number);"
           "return (p.length<4||p[3]>0.05)&&b.getBoundingClientRect().height>=28;})()";
}

}  // namespace

TEST_F(AccountScreensEndToEnd, WalletAndANotificationSwitchKeptAfterARestart) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    {
        std::string failure = browseTheApp([](HeadlessChromium& browser) {
            see(browser, present("home.wallet"), "the home tab");
            tap(browser, "home.wallet");
            see(browser, present("wallet.balance"), "the wallet");
            see(browser, "document.querySelector('" + control("inventory.invite") + "').textContent.includes('3 张')", "the invite cards");

            // Settings: the game-turn alerts off.
            tap(browser, "wallet.back");
            see(browser, "document.querySelector('" + control("wallet") + "')===null", "the wallet closed");
            tap(browser, "tab.profile");
            see(browser, present("profile.row.notifications"), "the profile hub");
            tap(browser, "profile.row.notifications");
            see(browser, present("notifications.gameTurn"), "the notifications page");
            tap(browser, "notifications.gameTurn");
            // The box flips under the click at once; the window's render drops its "checked"
            // attribute only once the app has taken the change.
            see(browser,
                "(function(){const i=document.querySelector('" + control("notifications.gameTurn") +
                    " input');return i.checked===false&&!i.hasAttribute('checked');})()",
                "the switch off in the app");
        });
        ASSERT_TRUE(failure.empty()) << failure;
    }
    EXPECT_FALSE(defaults.boolForKey("varnu.notifications.gameTurn"));

    // The app starts again on the same settings: the switch is still off.
    Window window(view<RootView>(appServices()), &executor);
    Inspector inspector(window, [&] { executor.runUntilIdle(); });
    ASSERT_TRUE(executor.runUntil([&] { return inspector.findIdentifier("mainShell").has_value(); }));
    ASSERT_TRUE(inspector.tap(inspector.byIdentifier("tab.profile")));
    ASSERT_TRUE(inspector.tap(inspector.byIdentifier("profile.row.notifications")));
    EXPECT_FALSE(inspector.isOn(inspector.byIdentifier("notifications.gameTurn")));
    EXPECT_TRUE(inspector.isOn(inspector.byIdentifier("notifications.chatReply")));
}

namespace {

// Plays nothing; counts what the controller asks of it (on the app's thread, read by the browser's).
class CountingGameAudio : public GameAudioOutput {
public:
    bool playClip(const std::filesystem::path&, std::function<void(bool)>) override {
        ++clips;
        return true;  // the clip goes on until it is stopped
    }
    void stopClip() override { ++clipStops; }
    void speak(const std::filesystem::path&) override {}
    void stopSpeaking() override { ++speechStops; }
    std::atomic<int> clips{0}, clipStops{0}, speechStops{0};
};

}  // namespace

TEST_F(AccountScreensEndToEnd, SwitchingGameSoundsOffSilencesTheClipPlayingNow) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    auto& audio = GameAudioController::shared();
    auto output = std::make_shared<CountingGameAudio>();
    std::filesystem::create_directories(scratch.path() / "GameAudio");
    std::ofstream(scratch.path() / "GameAudio" / "portal_turn_zhajinhua.m4a") << "clip";
    audio.setResourceDirectory(scratch.path());
    audio.setDefaults(&defaults);
    audio.setExecutor(&executor);
    audio.setOutput(output);
    struct Restore {
        GameAudioController& audio;
        ~Restore() {
            audio.setOutput(nullptr);
            audio.setDefaults(nullptr);
            audio.setExecutor(nullptr);
            audio.reset();
        }
    } restore{audio};
    // A turn's alert is playing, a second clip waits behind it.
    audio.enqueue({"portal_turn_zhajinhua", "portal_turn_zhajinhua"});
    ASSERT_EQ(output->clips.load(), 1);
    ASSERT_TRUE(audio.isPlaying());

    std::string failure = browseTheApp([&](HeadlessChromium& browser) {
        see(browser, present("tab.profile"), "the tab bar");
        tap(browser, "tab.profile");
        tap(browser, "profile.row.notifications");
        see(browser, present("notifications.gameAudio"), "the notifications page");
        see(browser, textOf("notifications.audioCaption") + "==='播放游戏操作、牌面和回合语音'", "the sounds on");
        inSight(browser, "notifications.gameAudio");
        tap(browser, "notifications.gameAudio");
        see(browser, textOf("notifications.audioCaption") + "==='已关闭游戏语音播报'", "the sounds off");
        const auto start = std::chrono::steady_clock::now();
        while (output->clipStops.load() == 0 && std::chrono::steady_clock::now() - start < std::chrono::seconds(10))
            browser.waitFor("new Promise(done=>requestAnimationFrame(()=>done(true)))", std::chrono::seconds(1));
        if (output->clipStops.load() == 0)
            throw std::runtime_error("the clip playing went on after the switch went off");
    });
    ASSERT_TRUE(failure.empty()) << failure;
    EXPECT_FALSE(defaults.boolForKey("varnu.gameAudioEnabled"));
    EXPECT_GE(output->speechStops.load(), 1);  // speech stops too
    EXPECT_FALSE(audio.isPlaying());
    EXPECT_TRUE(audio.queue().empty());  // the waiting clip is dropped, not played later
    EXPECT_EQ(output->clips.load(), 1);
}

TEST_F(AccountScreensEndToEnd, PullingTheWalletAndTheLedgerDownReloadsThem) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    auto asked = [&](const std::string& path) { return portal.requestsFor(path).size(); };
    // A pull, as a person pulls a page: the wheel turned upward over it while it stands at its top.
    auto pull = [](HeadlessChromium& browser, const std::string& identifier) {
        see(browser, element(identifier) + ".scrollTop===0", identifier + " at its top");
        browser.wheel(browser.centreOf(control(identifier)), 0, -1200);
    };
    auto waitUntil = [](HeadlessChromium& browser, const std::function<bool()>& done, const std::string& what) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done() && std::chrono::steady_clock::now() < limit)
            browser.waitFor("new Promise(done=>requestAnimationFrame(()=>done(true)))", std::chrono::seconds(1));
        if (!done()) throw std::runtime_error("no " + what + " after the pull");
    };
    std::string failure = browseTheApp([&](HeadlessChromium& browser) {
        see(browser, present("home.wallet"), "the home tab");
        tap(browser, "home.wallet");
        see(browser, present("wallet.balance"), "the wallet");
        page::atRest(browser);
        const std::size_t profiles = asked("/api/portal/wallet");
        pull(browser, "wallet.scroll");
        waitUntil(
            browser, [&] { return asked("/api/portal/wallet") > profiles; }, "profile read");

        tap(browser, "wallet.allLedger");
        see(browser, element("ledger.total") + "&&" + element("ledger.total") + ".textContent.startsWith('共')",
            "the ledger's first page");
        page::atRest(browser);
        const std::size_t pages = asked("/api/portal/wallet/ledger");
        pull(browser, "ledger.scroll");
        waitUntil(
            browser, [&] { return asked("/api/portal/wallet/ledger") > pages; }, "first page asked again");
    });
    ASSERT_TRUE(failure.empty()) << failure;
}

// The portal forgets the member's session while the wallet is open (signed out on another device):
// the wallet's refresh brings the sign-in screen with the expired-login line, and signing in again
// shows the coins as the portal holds them now.
TEST_F(AccountScreensEndToEnd, ASessionThePortalForgotEndsAtTheWalletsRefreshAndSigningInAgainShowsTheCoinsNow) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    std::atomic<bool> alive{true};
    wallet->setSessionAlive([&] { return alive.load(); });
    answerSignIn(alive);
    const FakePortal::HandlersEnd handlersEnd(portal);
    // The figure's digits, whatever grouping the locale gives it.
    auto coins = [](const std::string& identifier, const std::string& digits) {
        return "String(" + page::textOf(identifier) + ").replace(/[^0-9]/g,'')==='" + digits + "'";
    };
    std::string failure = browseTheApp([&](HeadlessChromium& browser) {
        see(browser, present("home.wallet"), "the home tab");
        tap(browser, "home.wallet");
        see(browser, coins("wallet.balance", "1200"), "the wallet's balance");
        alive = false;
        wallet->setBalance(900);
        tap(browser, "wallet.refresh");
        signInAgain(browser);
        see(browser, coins("home.balance", "900"), "the coins as the portal holds them now");
        tap(browser, "home.wallet");
        see(browser, coins("wallet.balance", "900"), "the wallet's balance now");
    });
    ASSERT_TRUE(failure.empty()) << failure;
}

// The portal forgets the session while the member writes in the chat room: the send is refused as
// the portal refuses it and brings the sign-in screen with the expired-login line (nothing reads as
// sent), and signing in again brings the room back.
TEST_F(AccountScreensEndToEnd, ASendInTheChatRoomAfterThePortalForgotTheSessionLeadsToSignInAndTheRoomComesBack) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    std::atomic<bool> alive{true};
    wallet->setSessionAlive([&] { return alive.load(); });
    FakeChat chat(portal);
    chat.setSessionAlive([&] { return alive.load(); });
    answerSignIn(alive);
    const FakePortal::HandlersEnd handlersEnd(portal);
    std::string failure = browseTheApp([&](HeadlessChromium& browser) {
        see(browser, present("tab.chat"), "the tab bar");
        tap(browser, "tab.chat");
        see(browser, present("chat.input"), "the chat room's composer");
        typeInto(browser, "chat.input", "你好");
        alive = false;
        tap(browser, "chat.send");
        signInAgain(browser);
        tap(browser, "tab.chat");
        see(browser, present("chat.input"), "the chat room again");
    });
    ASSERT_TRUE(failure.empty()) << failure;
    for (const json& message : chat.messages())
        EXPECT_EQ(message.dump().find("你好"), std::string::npos) << "a send the portal refused reached the room";
}

// The member turns 聊天室游戏推送 off on the notifications page: the lobby's game sign-up notice
// leaves the chat room while another member's message stays, it stays away after the app starts
// again, and it is back once the switch is on again.
TEST_F(AccountScreensEndToEnd, GameNoticesSwitchedOffLeaveTheChatRoomAndStayAwayAfterARestart) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    FakeChat chat(portal);
    const std::int64_t deadline =
        std::chrono::duration_cast<std::chrono::milliseconds>(clock.now().time_since_epoch()).count() + 3'600'000;
    chat.post("阿明", "今晚一起看电影吗");
    chat.postShowhandSignupNotice(deadline);
    const std::string otherMessage =
        "[...document.querySelectorAll('[data-testid^=\"chat.text.\"]')].some(e=>e.textContent.includes('"
        "今晚一起看电影吗'))";
    // The notices switch pressed on the notifications page, then the chat room opened.
    auto switchNotices = [](HeadlessChromium& browser, bool on) {
        tap(browser, "tab.profile");
        see(browser, present("profile.row.notifications"), "the profile hub");
        tap(browser, "profile.row.notifications");
        see(browser, present("notifications.gameNotices"), "the notifications page");
        inSight(browser, "notifications.gameNotices");
        tap(browser, "notifications.gameNotices");
        see(browser, switchTaken("notifications.gameNotices", on),
            on ? "the switch on in the app" : "the switch off in the app");
        tap(browser, "tab.chat");
        see(browser, present("chat.input"), "the chat room");
    };
    std::string failure = browseAppRoot(
        executor, appServices(),
        [&](HeadlessChromium& browser) {
            see(browser, present("tab.chat"), "the tab bar");
            tap(browser, "tab.chat");
            see(browser, present("chat.signup.42") + "&&" + otherMessage, "the sign-up notice and the message");
            switchNotices(browser, false);
            see(browser, otherMessage, "the other member's message");
            see(browser, absent("chat.signup.42"), "the room without the sign-up notice");
            page::screenshot(browser, "chat-without-game-notices");
        },
        390, 844);
    ASSERT_TRUE(failure.empty()) << failure;
    EXPECT_FALSE(defaults.boolForKey("varnu.chat.gameNoticesEnabled"));

    // The app starts again on the same settings: the notice is still away until the switch is on.
    failure = browseAppRoot(
        executor, appServices(),
        [&](HeadlessChromium& browser) {
            see(browser, present("tab.chat"), "the tab bar");
            tap(browser, "tab.chat");
            see(browser, otherMessage, "the other member's message after the restart");
            see(browser, absent("chat.signup.42"), "the room still without the sign-up notice");
            switchNotices(browser, true);
            see(browser, present("chat.signup.42") + "&&" + otherMessage, "the sign-up notice back");
        },
        390, 844);
    ASSERT_TRUE(failure.empty()) << failure;
}

// 重新校验社区会话 on the account page: a nickname the member took on the site meanwhile shows in the
// page's header at once; once the portal has forgotten the session, the same press leads to the
// sign-in screen with the expired-login line, and signing in again brings the hub with the name.
TEST_F(AccountScreensEndToEnd, ReverifyingTheSessionShowsTheNameNowAndAForgottenSessionLeadsToSignIn) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    std::atomic<bool> alive{true};
    wallet->setSessionAlive([&] { return alive.load(); });
    answerSignIn(alive);
    const FakePortal::HandlersEnd handlersEnd(portal);
    auto openAccountPage = [](HeadlessChromium& browser) {
        tap(browser, "tab.profile");
        see(browser, present("profile.row.account"), "the profile hub");
        tap(browser, "profile.row.account");
        see(browser, present("page.account") + "&&" + present("account.verify"), "the account page");
    };
    std::string failure = browseAppRoot(
        executor, appServices(),
        [&](HeadlessChromium& browser) {
            see(browser, present("tab.profile"), "the tab bar");
            openAccountPage(browser);
            see(browser, shows("profile.name", "Varnu 123456"), "the member's site name in the header");
            wallet->rename("小明同学");
            inSight(browser, "account.verify");
            tap(browser, "account.verify");
            see(browser, shows("profile.name", "小明同学") + "&&" + absent("auth.error"),
                "the name the member took, in the header at once");
            page::screenshot(browser, "account-reverified");

            alive = false;
            inSight(browser, "account.verify");
            tap(browser, "account.verify");
            signInAgain(browser);
            openAccountPage(browser);
            see(browser, shows("profile.name", "小明同学"), "the member signed in again, by the name now");
        },
        844, 390);
    ASSERT_TRUE(failure.empty()) << failure;
}

// The playback page's sliders moved from the keyboard after a press on each (Home, End and the
// arrows, as a person uses a slider without dragging), a switch and the precache turned off: every
// value shows at once, and the app started again shows them all as set, the precache's size row
// still away until the precache is on again, at the size it had.
TEST_F(AccountScreensEndToEnd, ThePlaybackPagesSlidersAndSwitchesSetFromTheKeyboardAreKeptAfterARestart) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    auto openPlaybackPage = [](HeadlessChromium& browser) {
        see(browser, present("tab.profile"), "the tab bar");
        tap(browser, "tab.profile");
        tap(browser, "profile.row.playback");
        see(browser, present("player.subtitleDelay"), "the playback page");
    };
    // A press on the slider, then `keys` one by one, each waited for on the value it shows.
    auto keys = [](HeadlessChromium& browser, const std::string& slider, const std::vector<std::string>& presses) {
        reveal(browser, slider);
        inSight(browser, slider);
        browser.click(browser.centreOf(control(slider)));
        see(browser, "document.activeElement&&" + element(slider) + ".contains(document.activeElement)",
            slider + " focused");
        for (const std::string& key : presses) {
            const std::string before = browser.evaluateString(page::textOf(slider + ".value"));
            browser.pressKey(key);
            see(browser,
                page::textOf(slider + ".value") + "!==" + json(before).dump() + "||" + element(slider + ".value") +
                    "===null",
                slider + " after " + key);
        }
    };
    auto showsValue = [](const std::string& slider, const std::string& text) {
        return page::textOf(slider + ".value") + "===" + json(text).dump();
    };
    std::string failure = browseAppRoot(
        executor, appServices(),
        [&](HeadlessChromium& browser) {
            openPlaybackPage(browser);
            keys(browser, "player.subtitleDelay", {"Home", "ArrowRight", "ArrowRight"});
            see(browser, showsValue("player.subtitleDelay", "-9800 ms"), "the subtitle delay at -9800 ms");
            keys(browser, "player.subtitleMargin", {"End", "ArrowLeft"});
            see(browser, showsValue("player.subtitleMargin", "290"), "the subtitle position at 290");
            keys(browser, "player.audioDelay", {"End", "ArrowLeft", "ArrowLeft", "ArrowLeft"});
            see(browser, showsValue("player.audioDelay", "+4700 ms"), "the audio offset at +4700 ms");
            keys(browser, "player.precacheSize", {"End", "ArrowLeft"});
            see(browser, showsValue("player.precacheSize", "1792 MB"), "the precache at 1792 MB");
            reveal(browser, "player.subtitleBackground");
            tap(browser, "player.subtitleBackground");
            see(browser, switchTaken("player.subtitleBackground", true), "the subtitle background on");
            reveal(browser, "player.localPrecache");
            tap(browser, "player.localPrecache");
            see(browser, switchTaken("player.localPrecache", false) + "&&" + absent("player.precacheSize"),
                "the precache off, its size row away");
        },
        844, 390);
    ASSERT_TRUE(failure.empty()) << failure;

    failure = browseAppRoot(
        executor, appServices(),
        [&](HeadlessChromium& browser) {
            openPlaybackPage(browser);
            see(browser,
                showsValue("player.subtitleDelay", "-9800 ms") + "&&" + showsValue("player.subtitleMargin", "290") +
                    "&&" + showsValue("player.audioDelay", "+4700 ms"),
                "the sliders as set");
            see(browser,
                switchTaken("player.subtitleBackground", true) + "&&" + switchTaken("player.localPrecache", false),
                "the switches as set");
            see(browser, absent("player.precacheSize"), "the precache's size row still away");
            reveal(browser, "player.localPrecache");
            tap(browser, "player.localPrecache");
            see(browser, showsValue("player.precacheSize", "1792 MB"), "the precache at the size it had");
            page::screenshot(browser, "playback-page-after-restart");
        },
        844, 390);
    ASSERT_TRUE(failure.empty()) << failure;
}

// The window reloaded (as a person presses reload) on the profile tab's screens: the wallet with an
// amount typed, the ledger filtered to 收入, and a settings page pushed on the hub each stand as the
// member left them.
TEST_F(AccountScreensEndToEnd, AReloadedWindowKeepsTheWalletsTypingTheLedgersFilterAndThePushedPage) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    wallet->setLedger({{{"id", 1}, {"label", "签到奖励"}, {"amount", 20}, {"createdAtMs", 1788000000000LL}},
                       {{"id", 2}, {"label", "转赠"}, {"amount", -100}, {"createdAtMs", 1788000000000LL}}});
    auto reload = [](HeadlessChromium& browser) {
        browser.devtools("Page.reload", json::object());
        see(browser, "window.varnuWindow!==undefined&&" + present("mainShell"), "the window reloaded");
    };
    const std::string chosen = "(" + query(control("ledger.direction") + " .seg[aria-checked=true]") +
                               "||{dataset:{}}).dataset.value";
    std::string failure = browseAppRoot(
        executor, appServices(),
        [&](HeadlessChromium& browser) {
            see(browser, present("home.wallet"), "the home tab");
            tap(browser, "home.wallet");
            see(browser, present("wallet.exchangeAmount"), "the wallet");
            tap(browser, "wallet.exchangeAmount");
            browser.evaluate(field("wallet.exchangeAmount") + ".select()");
            browser.insertText("2345");
            see(browser, field("wallet.exchangeAmount") + ".value==='2345'", "the amount typed");
            // The field shows the keys at once, the window hears them a request later: a reload
            // before then drops the text still waiting in the page, which no new page can show.
            see(browser, "window.varnuWindow.unsent===0&&window.varnuWindow.answered>=window.varnuWindow.posted",
                "the amount heard by the window");
            reload(browser);
            see(browser, present("wallet.exchangeAmount") + "&&" + field("wallet.exchangeAmount") + ".value==='2345'",
                "the wallet with the amount typed after the reload");

            reveal(browser, "wallet.allLedger");
            tap(browser, "wallet.allLedger");
            see(browser, present("ledger.row.1") + "&&" + present("ledger.row.2"), "the ledger");
            const std::string income = control("ledger.direction") + " .seg[data-value=income]";
            see(browser, query(income) + "!==null", "the 收入 segment");
            browser.click(browser.centreOf(income));
            see(browser, chosen + "==='income'&&" + present("ledger.row.1") + "&&" + absent("ledger.row.2"),
                "the ledger's income");
            reload(browser);
            see(browser, chosen + "==='income'&&" + present("ledger.row.1") + "&&" + absent("ledger.row.2"),
                "the ledger's income after the reload");
            tap(browser, "ledger.back");
            see(browser, absent("ledger.total"), "the wallet again");
            tap(browser, "wallet.back");
            see(browser, absent("wallet.back"), "the home tab again");

            tap(browser, "tab.profile");
            tap(browser, "profile.row.miniApp");
            see(browser, present("page.miniApp"), "the mini-app page");
            reload(browser);
            see(browser, present("page.miniApp") + "&&" + present("miniApp.opacity"),
                "the mini-app page after the reload");
            browser.click("button.back");
            see(browser, present("profile.row.miniApp") + "&&" + absent("page.miniApp"), "the hub again");
        },
        390, 844);
    ASSERT_TRUE(failure.empty()) << failure;
}

TEST_F(AccountScreensEndToEnd, TheChatBackgroundCardFollowsTheAppearanceAsItChanges) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    // Moves the choice of a segmented picker by one segment with the arrow `key`, after a press on
    // the chosen segment (which takes the focus and changes nothing).
    auto pickNext = [](HeadlessChromium& browser, const std::string& identifier, const char* key) {
        inSight(browser, identifier);
        const std::string chosen = control(identifier) + " .seg[aria-checked=true]";
        browser.click(browser.centreOf(chosen));
        see(browser, "document.activeElement===" + query(chosen), "the chosen segment focused");
        browser.pressKey(key);
    };
    auto editing = [](const std::string& scheme) {
        return "(" + query(control("chatBackground.scheme") + " .seg[aria-checked=true]") +
               "||{dataset:{}}).dataset.value==='" + scheme + "'";
    };
    std::string failure = browseTheApp([&](HeadlessChromium& browser) {
        see(browser, present("tab.profile"), "the tab bar");
        tap(browser, "tab.profile");
        tap(browser, "profile.row.appearance");
        see(browser, present("chatBackground.scheme") + "&&" + editing("dark"), "the card editing the dark wallpaper");
        // Its heading reads as the other cards' do: the detail right after the title, not far off
        // at the card's edge.
        const json heading = browser.evaluate(
            "(function(){const h=" + element("chatBackground.heading") +
            ";if(!h)return null;const t=[...h.querySelectorAll('.text')];const "
            "a=t.find(n=>n.textContent==='聊天背景'),b=t.find(n=>n.textContent==='按外观分别保存');"
            "if(!a||!b)return null;return {gap:b.getBoundingClientRect().left-a.getBoundingClientRect().right};})()");
        if (heading.is_null() || heading["gap"].get<double>() > 16)
            throw std::runtime_error("the card's heading does not read as a heading: " + heading.dump());
        // The member looks at the light wallpaper, then the app itself goes light and dark again.
        inSight(browser, "chatBackground.scheme");
        pickNext(browser, "chatBackground.scheme", "ArrowDown");
        see(browser, editing("light"), "the card editing the light wallpaper");
        inSight(browser, "appearance.mode");
        pickNext(browser, "appearance.mode", "ArrowDown");
        see(browser, "document.getElementById('root').className==='light'", "the light scheme");
        inSight(browser, "appearance.mode");
        pickNext(browser, "appearance.mode", "ArrowUp");
        see(browser, "document.getElementById('root').className!=='light'", "the dark scheme again");
        see(browser, editing("dark"), "the card back on the dark wallpaper, the one in use");
        see(browser, present("chatBackground.dimming"), "the dimming of the dark wallpaper");
        inSight(browser, "chatBackground.card");
        page::screenshot(browser, "chat-background-card");
    });
    ASSERT_TRUE(failure.empty()) << failure;
}

TEST_F(AccountScreensEndToEnd, TVLoginFromAPictureChosenInTheBrowser) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    const auto picture = scratch.path() / "tv.png";
    ASSERT_EQ(runProcess({"qrencode", "-s", "6", "-o", picture.string(), "varnu://tv-login/v1/AbCdEfGhIjKlMnOpQrStUvWxYz0123456789-_abcde"}).exitCode, 0);
    camera.setScannerSupported(false);  // the window's computer has no camera: the picture does it
    std::string failure = browseTheApp([&](HeadlessChromium& browser) {
        see(browser, present("tab.profile"), "the tab bar");
        tap(browser, "tab.profile");
        see(browser, present("profile.tvLogin"), "the TV login entry");
        tap(browser, "profile.tvLogin");
        see(browser, present("tvlogin.picture"), "the scanner");
        inSight(browser, "tvlogin.picture");
        browser.chooseFile(control("tvlogin.picture"), picture);
        see(browser, present("tvlogin.code"), "the check code");
        see(browser, "document.querySelector('" + control("tvlogin.code") + "').textContent.includes('135790')", "the code's digits");
        // 确认登录 is the sheet's prominent button: filled with the tint, not a bare link.
        see(browser, filled("tvlogin.confirm"), "确认登录 drawn as a prominent button");
        tap(browser, "tvlogin.confirm");
        see(browser, present("tvlogin.confirmed"), "the confirmation");
    });
    ASSERT_TRUE(failure.empty()) << failure;
    auto bodies = wallet->tvBodies();
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_EQ(bodies[1].value("code", ""), "135790");
}

// A phone held sideways: the scanner's camera view leaves room for 从图片识别二维码 (the window's
// computer has no camera of its own, so the picture is the way in), which stays in sight to press.
TEST_F(AccountScreensEndToEnd, TheTVLoginPictureButtonStaysInReachBesideTheCameraOnAPhoneHeldSideways) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    const auto picture = scratch.path() / "tv.png";
    ASSERT_EQ(runProcess({"qrencode", "-s", "6", "-o", picture.string(),
                          "varnu://tv-login/v1/AbCdEfGhIjKlMnOpQrStUvWxYz0123456789-_abcde"})
                  .exitCode,
              0);
    std::string failure = browseTheApp([&](HeadlessChromium& browser) {
        resizeWindow(browser, 844, 390);
        see(browser, present("tab.profile"), "the tab bar");
        tap(browser, "tab.profile");
        see(browser, present("profile.tvLogin"), "the TV login entry");
        tap(browser, "profile.tvLogin");
        see(browser, present("tvlogin.camera") + "&&" + present("tvlogin.picture"), "the scanner with its camera");
        inSight(browser, "tvlogin.picture");
        see(browser, query(control("tvlogin.picture")) + ".getBoundingClientRect().height>=16",
            "从图片识别二维码 at its full height");
        page::screenshot(browser, "tvlogin-sideways");
        browser.chooseFile(control("tvlogin.picture"), picture);
        see(browser, present("tvlogin.code"), "the check code");
    });
    ASSERT_TRUE(failure.empty()) << failure;
}

TEST_F(AccountScreensEndToEnd, TheWholeLedgerPagedToItsEndAndATransferTypedAndConfirmed) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    std::vector<json> rows;
    for (int i = 1; i <= 95; ++i)
        rows.push_back({{"id", i},
                        {"label", "流水 " + std::to_string(i)},
                        {"amount", i % 3 ? 10 * i : -10 * i},
                        {"createdAtMs", 1788000000000LL}});
    wallet->setLedger(rows);
    std::vector<std::string> shownRows;
    std::string failure = browseTheApp([&](HeadlessChromium& browser) {
        see(browser, present("home.wallet"), "the home tab");
        tap(browser, "home.wallet");
        see(browser, present("wallet.balance"), "the wallet");

        // The ledger: the wheel to its end, "加载更多" there, until the end line shows. The rows
        // build as the wheel brings them near: each page's last row stands once the footer under
        // it is in view.
        tap(browser, "wallet.allLedger");
        see(browser, present("ledger.row.1") + "&&" + element("ledger.total") + ".textContent==='共 95 条'",
            "the first page");
        reveal(browser, "ledger.more");
        see(browser, present("ledger.row.30"), "the first page's last row");
        for (int page = 2; page <= 4; ++page) {
            tap(browser, "ledger.more");
            const std::string footer = page < 4 ? "ledger.more" : "ledger.end";
            // The page is in once the lazy column lists its rows: those built and those it holds
            // the room of.
            const std::string listed =
                "(()=>{const r=" + element("ledger.row.1") +
                ";let c=r&&r.parentElement;while(c&&![...c.children].some(e=>e.classList.contains('lazytail')))"
                "c=c.parentElement;const t=c&&[...c.children].find(e=>e.classList.contains('lazytail'));"
                "return t?+t.dataset.lazyBuilt+ +t.dataset.lazyRemaining:"
                "document.querySelectorAll('[data-testid^=\"ledger.row.\"]').length;})()";
            const std::string last = "ledger.row." + std::to_string(std::min(30 * page, 95));
            see(browser,
                listed + "===" + std::to_string(std::min(30 * page, 95)) + "&&" + absent("ledger.loading") + "&&" +
                    present(footer),
                "page " + std::to_string(page));
            reveal(browser, footer);
            see(browser, present(last), "page " + std::to_string(page) + "'s last row");
        }
        reveal(browser, "ledger.end");
        for (const json& id : browser.evaluate(
                 "Array.from(document.querySelectorAll('[data-testid^=\"ledger.row.\"]'),e=>e.dataset.testid)")) {
            shownRows.push_back(id.get<std::string>());
        }

        // Back to the wallet and a transfer, typed digit by digit.
        tap(browser, "ledger.back");
        see(browser, "document.querySelector('" + control("ledger") + "')===null", "the ledger closed");
        tap(browser, "wallet.transferUID");
        type(browser, "654321");
        tap(browser, "wallet.transferAmount");
        type(browser, "100");
        see(browser,
            element("wallet.transferAmount") + ".value==='100'&&" + element("wallet.transferUID") + ".value==='654321'",
            "the typed UID and amount");
        tap(browser, "wallet.previewTransfer");
        see(browser, present("transfer.sheet") + "&&" + element("transfer.sheet") + ".textContent.includes('小红')",
            "the preview sheet");
        if (!browser.evaluateBool(element("transfer.sheet") + ".textContent.includes('100 银元')")) {
            throw std::runtime_error("the preview does not show the amount: " +
                                     browser.evaluateString(element("transfer.sheet") + ".textContent"));
        }
        tap(browser, "transfer.confirm");
        see(browser,
            "document.querySelector('" + control("transfer.sheet") + "')===null&&" + present("wallet.notice") + "&&" +
                element("wallet.notice") + ".textContent==='已向 小红 转赠 100 银元'",
            "the sheet closed and the transfer's notice");
        see(browser, element("wallet.balance") + ".textContent.replace(/\\D/g,'')==='1100'", "the new balance");
    });
    ASSERT_TRUE(failure.empty()) << failure;

    // Every row once, in the ledger's order.
    std::vector<std::string> expected;
    for (int i = 1; i <= 95; ++i) expected.push_back("ledger.row." + std::to_string(i));
    EXPECT_EQ(shownRows, expected);
    // Every page asked for once, in order, each with the cursor the page before gave.
    std::vector<std::string> cursors;
    for (const auto& request : portal.requestsFor("/api/portal/wallet/ledger")) {
        const auto at = request.query.find("cursor=");
        cursors.push_back(at == std::string::npos ? ""
                                                  : request.query.substr(at + 7, request.query.find('&', at) - at - 7));
    }
    EXPECT_EQ(cursors, (std::vector<std::string>{"", "c30", "c60", "c90"}));
    // The preview carried what was typed; the one confirmation moved the coins once.
    auto previews = portal.requestsFor("/api/portal/transfers/preview");
    ASSERT_EQ(previews.size(), 1u);
    const json previewBody = json::parse(previews[0].body);
    // The UID goes as the text typed, the amount as a number.
    EXPECT_EQ(previewBody.value("varnuUid", json()).dump() + "/" + previewBody.value("amount", json()).dump(),
              "\"654321\"/100");
    EXPECT_EQ(wallet->confirmKeys().size(), 1u);
    EXPECT_EQ(wallet->transfersDone(), 1);
    EXPECT_EQ(wallet->balance(), 1100);
}

TEST_F(AccountScreensEndToEnd, TheLedgerBarLeadsWithALabelledBackButtonAndTheFilterNamesItsSourceOnce) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    std::string failure = browseTheApp([&](HeadlessChromium& browser) {
        see(browser, present("home.wallet"), "the home tab");
        tap(browser, "home.wallet");
        tap(browser, "wallet.allLedger");
        see(browser, present("ledger.back") + "&&" + present("ledger.total"), "the ledger");

        // The back button comes first in the bar, before the title, and reads as a label on a
        // pill of another colour: its text is drawn, not hidden in a capsule of its own colour.
        const json bar = browser.evaluate(
            "(function(){const b=" + element("ledger.back") +
            ";const t=[...document.querySelectorAll('.navtitle')].find(n=>n.textContent==='全部流水');"
            "const pill=b.querySelector('.shape');const "
            "label=[...b.querySelectorAll('.text')].find(n=>n.textContent==='设置');"
            "return {back:b.getBoundingClientRect().left,title:t.getBoundingClientRect().left,"
            "pill:pill?getComputedStyle(pill).backgroundColor:'',label:label?getComputedStyle(label).color:''};})()");
        if (bar["back"].get<double>() >= bar["title"].get<double>()) {
            throw std::runtime_error("the back button stands after the title: " + bar.dump());
        }
        if (bar["label"].get<std::string>().empty() || bar["pill"] == bar["label"]) {
            throw std::runtime_error("the back button's label is not drawn on its pill: " + bar.dump());
        }

        // "全部来源" once, in the menu's label; the whole row opens the choices.
        const std::string shown =
            "(function(){const card=" + element("ledger.sourceLabel") +
            ".closest('.col');let n=0;const "
            "walk=(e)=>{if(!e.checkVisibility({opacityProperty:true,visibilityProperty:true}))"
            "return;if(e.tagName==='SELECT'){if(e.selectedOptions[0]&&e.selectedOptions[0].text.includes('全部来源'))++"
            "n;return;}"
            "for(const c of e.childNodes){if(c.nodeType===3&&c.textContent.includes('全部来源'))++n;else "
            "if(c.nodeType===1)walk(c);}};"
            "walk(card);return n;})()";
        if (const double n = browser.evaluateNumber(shown); n != 1) {
            throw std::runtime_error("the filter card shows its source " + std::to_string(n) + " times");
        }
        const Point label = browser.centreOf(control("ledger.sourceLabel"));
        if (!browser.evaluateBool("document.elementFromPoint(" + std::to_string(label.x) + "," +
                                  std::to_string(label.y) + ").closest('select')===" + element("ledger.source") +
                                  ".closest('select')")) {
            throw std::runtime_error("a click on the source's label does not reach its choices");
        }

        tap(browser, "ledger.back");
        see(browser, "document.querySelector('" + control("ledger") + "')===null", "the ledger closed");
    });
    ASSERT_TRUE(failure.empty()) << failure;
}

// A small phone's date sheet (a medium sheet lower than the month's six weeks): every day of the
// month and the clear button stand whole within the sheet, each where nothing lies over it, so a
// press on a day picks that day and the clear button takes no day's press.
TEST_F(AccountScreensEndToEnd, TheDateSheetKeepsEveryDayAndItsClearButtonInReachOnASmallPhone) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    std::vector<std::string> faults;
    std::string failure = browseAppRoot(
        executor, appServices(),
        [&](HeadlessChromium& browser) {
            see(browser, present("home.wallet"), "the home tab");
            tap(browser, "home.wallet");
            tap(browser, "wallet.allLedger");
            see(browser, present("ledger.date.start"), "the ledger's filters");
            tap(browser, "ledger.date.start");
            const std::string days = "[...document.querySelectorAll('[data-testid^=\"calendar.day.\"]')]";
            see(browser, present("ledger.sheet") + "&&" + days + ".length>=28", "the date sheet");
            settle(browser);
            screenshot(browser, "ledger-date-small-phone");
            const json parts = browser.evaluate(days + ".map(d=>d.dataset.testid).concat(['ledger.sheet.clear'])");
            for (const auto& part : parts) {
                const std::string identifier = part.get<std::string>();
                reveal(browser, identifier);
                const std::string where = browser.evaluateString(
                    "(function(){const e=" + element(identifier) + ",s=" + element("ledger.sheet") +
                    ";const r=e.getBoundingClientRect(),b=s.getBoundingClientRect();"
                    "if(r.top<b.top-1||r.bottom>Math.min(b.bottom,innerHeight)+1)return 'outside the sheet';"
                    "for(const y of [r.top+2,(r.top+r.bottom)/2,r.bottom-2]){"
                    "const h=document.elementFromPoint((r.left+r.right)/2,y);"
                    "if(!h||!e.contains(h)){const c=h&&h.closest('[data-testid]');"
                    "return 'under '+(c?c.dataset.testid:String(h));}}return '';})()");
                if (!where.empty()) faults.push_back(identifier + " " + where);
            }
            // The month's last day, pressed, is the start date; the clear button empties it again.
            const std::string last = parts[parts.size() - 2].get<std::string>();
            tap(browser, last);
            const std::string day = last.substr(std::string("calendar.day.").size());
            see(browser, shows("ledger.date.start", day), "the last day chosen");
            // The chosen date stands whole in its box beside the clear button, never cut or under it.
            screenshot(browser, "ledger-date-chosen-small-phone");
            const json box = browser.evaluate(
                "(function(){const o=" + element("ledger.date.start") + ",c=" + element("ledger.clear.start") +
                ";const t=o&&o.querySelector('.text');if(!t||!c)return null;return {text:t.getBoundingClientRect()."
                "right,clear:c.getBoundingClientRect().left,cut:t.scrollWidth>t.clientWidth+1};})()");
            if (box.is_null() || box["cut"].get<bool>() || box["text"].get<double>() > box["clear"].get<double>() + 0.5)
                faults.push_back("the chosen date in its box " + box.dump());
            tap(browser, "ledger.sheet.clear");
            see(browser, absent("ledger.sheet") + "&&" + shows("ledger.date.start", "开始日期"),
                "the date cleared and the sheet closed");
        },
        375, 667);
    ASSERT_TRUE(failure.empty()) << failure;
    EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
}

// A member turns the date sheet back a month and picks a day there: the calendar stays on that
// month with the day marked, and the start date is that day; back once more and forward again, it
// shows the same month.
TEST_F(AccountScreensEndToEnd, ADayPickedInAMonthTurnedToKeepsTheCalendarOnThatMonth) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    std::string failure = browseTheApp([&](HeadlessChromium& browser) {
        see(browser, present("home.wallet"), "the home tab");
        tap(browser, "home.wallet");
        tap(browser, "wallet.allLedger");
        see(browser, present("ledger.date.start"), "the ledger's filters");
        tap(browser, "ledger.date.start");
        see(browser, present("ledger.sheet") + "&&" + present("calendar.previous"), "the date sheet");
        const std::string month = textOf("calendar.month");
        const std::string thisMonth = browser.evaluateString(month);
        tap(browser, "calendar.previous");
        see(browser, month + "!==" + json(thisMonth).dump(), "the month before");
        const std::string before = browser.evaluateString(month);
        // The 15th of the month shown, whatever month today is in.
        const std::string day = browser.evaluateString(
            "[...document.querySelectorAll('[data-testid^=\"calendar.day.\"]')].map(d=>d.dataset.testid)"
            ".find(t=>t.endsWith('-15')).slice('calendar.day.'.length)");
        tap(browser, "calendar.day." + day);
        see(browser, shows("ledger.date.start", day), "the day picked as the start date");
        settle(browser);
        screenshot(browser, "ledger-day-picked-in-the-month-before");
        const std::string shown = browser.evaluateString(month);
        if (shown != before)
            throw std::runtime_error("picking " + day + " in " + before + " turned the calendar to " + shown);
        see(browser, present("calendar.day." + day), "the picked day still on the calendar");
        tap(browser, "calendar.previous");
        see(browser, month + "!==" + json(before).dump(), "the month before that");
        tap(browser, "calendar.next");
        see(browser, month + "===" + json(before).dump(), "the picked day's month again");
        tap(browser, "ledger.sheet.done");
        see(browser, absent("ledger.sheet") + "&&" + shows("ledger.date.start", day), "the sheet closed, the day kept");
    });
    ASSERT_TRUE(failure.empty()) << failure;
}

TEST_F(AccountScreensEndToEnd, PushedSettingsPagesGoBackWithAChineseBackButtonAndDrawStyledButtons) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    std::string failure = browseTheApp([&](HeadlessChromium& browser) {
        see(browser, present("tab.profile"), "the tab bar");
        tap(browser, "tab.profile");
        for (const char* row : {"profile.row.account", "profile.row.appearance", "profile.row.notifications"}) {
            tap(browser, row);
            see(browser, "document.querySelector('button.back')!==null", std::string("the page of ") + row);
            const std::string title = browser.evaluateString(
                "document.querySelector('button.back').textContent.trim()");
            if (title != "返回")
                throw std::runtime_error(std::string("the back button of ") + row + " reads \"" + title + "\"");
            if (std::string(row) == "profile.row.account") {
                // 重新校验社区会话 is a bordered button: a tinted fill, not a bare link.
                inSight(browser, "account.verify");
                see(browser, filled("account.verify"), "重新校验社区会话 drawn as a bordered button");
            }
            browser.click("button.back");
            see(browser, "document.querySelector('button.back')===null&&" + present(row), "the hub again");
        }
    });
    ASSERT_TRUE(failure.empty()) << failure;
}

TEST_F(AccountScreensEndToEnd, TheAppearanceCardIsAsWideAndAsClearAsTheOthersInTheLightScheme) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    defaults.setString("varnu.appearance.mode", "light");
    const auto shot = scratch.path() / "appearance.png";
    std::string failure = browseTheApp([&](HeadlessChromium& browser) {
        see(browser, present("tab.profile"), "the tab bar");
        see(browser, "document.getElementById('root').className==='light'", "the light scheme");
        tap(browser, "tab.profile");
        tap(browser, "profile.row.appearance");
        see(browser, present("appearance.mode") + "&&" + present("navigation.style"), "the appearance page");
        // The outermost box of each card: the one the page's column holds (the column holds both).
        const std::string card =
            "(id,other)=>{let e=document.querySelector('[data-testid=\"'+id+'\"]');"
            "const o=document.querySelector('[data-testid=\"'+other+'\"]');"
            "while(e.parentElement&&!e.parentElement.contains(o))e=e.parentElement;return e;}";
        const json sizes = browser.evaluate(
            "(function(){const card=" + card +
            ";const "
            "a=card('appearance.mode','navigation.style'),n=card('navigation.style','appearance.mode');"
            "return {appearance:a.getBoundingClientRect().width,navigation:n.getBoundingClientRect().width,"
            "opacity:(()=>{let o=1;for(let "
            "e=document.querySelector('[data-testid=\"appearance.mode\"]');e;e=e.parentElement)"
            "o*=Number(getComputedStyle(e).opacity);return o;})()};})()");
        if (std::abs(sizes["appearance"].get<double>() - sizes["navigation"].get<double>()) > 1) {
            throw std::runtime_error("the appearance card is not as wide as the navigation card: " + sizes.dump());
        }
        if (sizes["opacity"].get<double>() < 0.99)
            throw std::runtime_error("the appearance card is faded: " + sizes.dump());
        // Its title is drawn as dark as the next card's: nothing of the page lies over it.
        const json titles = browser.evaluate(
            "(function(){const box=(t)=>{const e=[...document.querySelectorAll('.text')].find(n=>n.textContent===t);"
            "const r=e.getBoundingClientRect();return [r.left,r.top,r.width,r.height].map(Math.round);};"
            "return {appearance:box('外观'),navigation:box('导航菜单')};})()");
        browser.screenshot(shot);
        const int appearance = darkest(shot, titles["appearance"]), navigation = darkest(shot, titles["navigation"]);
        if (appearance > navigation + 25) {
            throw std::runtime_error("the appearance card's title is washed out: its darkest grey " +
                                     std::to_string(appearance) + ", the navigation card's " +
                                     std::to_string(navigation));
        }
    });
    ASSERT_TRUE(failure.empty()) << failure;
}

TEST_F(AccountScreensEndToEnd, TransferFeedbackIsBroughtIntoView) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    std::string failure = browseTheApp([&](HeadlessChromium& browser) {
        see(browser, present("home.wallet"), "the home tab");
        tap(browser, "home.wallet");
        see(browser, present("wallet.balance"), "the wallet");

        // A query without a UID, pressed at the lower edge of the screen: the refusal below the
        // button comes into view.
        inSight(browser, "wallet.previewTransfer");
        toLowerEdge(browser, "wallet.previewTransfer");
        browser.click(control("wallet.previewTransfer"));
        see(browser, present("wallet.error") + "&&" + textOf("wallet.error") + "==='请输入有效的收款 UID'",
            "the refusal");
        see(browser, inView("wallet.error"), "the refusal in view");

        // A transfer that goes through: its notice is in view once the sheet has closed.
        tap(browser, "wallet.transferUID");
        type(browser, "654321");
        tap(browser, "wallet.transferAmount");
        type(browser, "100");
        see(browser, element("wallet.transferAmount") + ".value==='100'", "the typed amount");
        inSight(browser, "wallet.previewTransfer");
        toLowerEdge(browser, "wallet.previewTransfer");
        browser.click(control("wallet.previewTransfer"));
        see(browser, present("transfer.sheet"), "the preview sheet");
        tap(browser, "transfer.confirm");
        see(browser, "document.querySelector('" + control("transfer.sheet") + "')===null&&" + present("wallet.notice"),
            "the notice");
        see(browser, inView("wallet.notice"), "the notice in view");
    });
    ASSERT_TRUE(failure.empty()) << failure;
    EXPECT_EQ(wallet->transfersDone(), 1);
}

// Without an avatar of its own (and with the library unreadable) the editor's preview draws the
// person symbol across its circle, 34 points inside it on every side, not at a text's size.
TEST_F(AccountScreensEndToEnd, TheAvatarEditorsPreviewDrawsThePersonAcrossItsCircle) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    std::string failure = browseTheApp([&](HeadlessChromium& browser) {
        see(browser, present("tab.profile"), "the tab bar");
        tap(browser, "tab.profile");
        tap(browser, "profile.avatar");
        see(browser, present("avatar.preview") + "&&" + absent("avatar.loading"), "the editor's preview");
        settle(browser);
        const json size = browser.evaluate("(function(){const p=" + element("avatar.preview") +
                                           ",s=p.querySelector('svg');if(!s)return null;"
                                           "const a=p.getBoundingClientRect(),b=s.getBoundingClientRect();"
                                           "return [a.width,b.width,b.height];})()");
        if (!size.is_array()) throw std::runtime_error("the preview shows no symbol");
        const double circle = size[0].get<double>(), width = size[1].get<double>(), height = size[2].get<double>();
        if (std::abs(circle - 140) > 1 || std::abs(width - 72) > 1 || std::abs(height - 72) > 1)
            throw std::runtime_error("the person symbol is " + std::to_string(width) + "×" + std::to_string(height) +
                                     " in a circle of " + std::to_string(circle));
        screenshot(browser, "avatar-editor-preview");
    });
    ASSERT_TRUE(failure.empty()) << failure;
}

}  // namespace account_screens_end_to_end_tests
