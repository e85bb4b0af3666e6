// The account screens end to end, as a member uses them: the app's root view served by the window
// host, a person's browser (headless Chromium) scrolling with the wheel, clicking and typing: the
// whole ledger paged to its end, a transfer typed and confirmed, a notification switched off and
// still off after a restart, and the TV login from a picture chosen in the file chooser. Every
// click is a mouse press and release at a point where the control is in view; every wait is for
// something the page or the app shows.
#include "tests/VarnuIOS/shell/AppShellTest.h"

#include <fstream>

#include "Platform/UI/Inspector.h"
#include "Platform/UI/Window.h"
#include "Platform/UI/WindowHost.h"
#include "VarnuIOS/shell/views/RootView.h"
#include "tests/support/browser/Browse.h"
#include "tests/support/browser/HeadlessChromium.h"
#include "tests/support/core/Process.h"
#include "tests/support/portal/FakeWallet.h"

using namespace varnu;
using namespace varnu::testing;
using namespace platform::ui;
using nlohmann::json;

namespace {

std::string control(const std::string& identifier) { return "[data-testid=\"" + identifier + "\"]"; }
std::string present(const std::string& identifier) { return "document.querySelector('" + control(identifier) + "')!==null"; }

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

    std::unique_ptr<FakeWallet> wallet;
};

void see(HeadlessChromium& browser, const std::string& condition, const std::string& what) {
    if (!browser.waitFor(condition)) throw std::runtime_error("never saw: " + what);
}

std::string element(const std::string& identifier) {
    return "document.querySelector(" + json(control(identifier)).dump() + ")";
}

// A person turns the mouse wheel over the scroll view holding the control until all of it is in
// view. A turn that scrolls nothing (one before the browser's first frame, or at the end of the
// content) is followed by a fresh look.
void reveal(HeadlessChromium& browser, const std::string& identifier) {
    see(browser, present(identifier), identifier);
    const std::string look =
        "(function(){const e=" + element(identifier) +
        ";let s=e.parentElement;while(s&&!(s.classList&&s.classList.contains('scroll')))s=s.parentElement;"
        "const r=e.getBoundingClientRect();"
        "const v=s?s.getBoundingClientRect():{top:0,bottom:innerHeight,left:0,right:innerWidth};"
        "const top=Math.max(v.top,0),bottom=Math.min(v.bottom,innerHeight);"
        "if(r.top>=top&&r.bottom<=bottom)return null;"
        "return {dy:(r.top+r.bottom-top-bottom)/2,x:(v.left+v.right)/2,y:(top+bottom)/2,at:r.top};})()";
    for (int turn = 0; turn < 12; ++turn) {
        json where = browser.evaluate(look);
        if (where.is_null()) return;
        const std::string moved = "Math.abs(" + element(identifier) + ".getBoundingClientRect().top-(" +
                                  where["at"].dump() + "))>1";
        browser.wheel({where["x"].get<double>(), where["y"].get<double>()}, 0, where["dy"].get<double>());
        browser.waitFor(moved, std::chrono::seconds(3));
    }
}

// Waits until the control is what a person sees at its place: in view, and not under a page that
// is still closing or another layer (the control itself, or what it holds, is the element there).
void inSight(HeadlessChromium& browser, const std::string& identifier) {
    reveal(browser, identifier);
    const std::string seen = "(function(){const e=" + element(identifier) +
                             ";if(!e)return false;const r=e.getBoundingClientRect();"
                             "const h=document.elementFromPoint(r.left+r.width/2,r.top+r.height/2);"
                             "const root=document.getElementById('root');"
                             "return !!h&&(e.contains(h)||(h.contains(e)&&h!==root&&root.contains(h)));})()";
    see(browser, seen, identifier + " in sight");
}

void tap(HeadlessChromium& browser, const std::string& identifier) {
    inSight(browser, identifier);
    browser.click(control(identifier));
}

// Text typed key by key into the focused field.
void type(HeadlessChromium& browser, const std::string& digits) {
    for (char c : digits) browser.insertText(std::string(1, c));
}

}  // namespace

TEST_F(AccountScreensEndToEnd, WalletAndANotificationSwitchKeptAfterARestart) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    {
        Window window(view<RootView>(appServices()), &executor);
        WindowHost host(window, {.title = "Varnu"});
        host.start();
        std::string failure = browse(host, [](HeadlessChromium& browser) {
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
        host.stop();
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

TEST_F(AccountScreensEndToEnd, TVLoginFromAPictureChosenInTheBrowser) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    const auto picture = scratch.path() / "tv.png";
    ASSERT_EQ(runProcess({"qrencode", "-s", "6", "-o", picture.string(), "varnu://tv-login/v1/AbCdEfGhIjKlMnOpQrStUvWxYz0123456789-_abcde"}).exitCode, 0);
    camera.setScannerSupported(false);  // the window's computer has no camera: the picture does it
    Window window(view<RootView>(appServices()), &executor);
    WindowHost host(window, {.title = "Varnu"});
    host.start();
    std::string failure = browse(host, [&](HeadlessChromium& browser) {
        see(browser, present("tab.profile"), "the tab bar");
        tap(browser, "tab.profile");
        see(browser, present("profile.tvLogin"), "the TV login entry");
        tap(browser, "profile.tvLogin");
        see(browser, present("tvlogin.picture"), "the scanner");
        inSight(browser, "tvlogin.picture");
        browser.chooseFile(control("tvlogin.picture"), picture);
        see(browser, present("tvlogin.code"), "the check code");
        see(browser, "document.querySelector('" + control("tvlogin.code") + "').textContent.includes('135790')", "the code's digits");
        tap(browser, "tvlogin.confirm");
        see(browser, present("tvlogin.confirmed"), "the confirmation");
    });
    host.stop();
    ASSERT_TRUE(failure.empty()) << failure;
    auto bodies = wallet->tvBodies();
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_EQ(bodies[1].value("code", ""), "135790");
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
    Window window(view<RootView>(appServices()), &executor);
    WindowHost host(window, {.title = "Varnu"});
    host.start();
    std::vector<std::string> shownRows;
    std::string failure = browse(host, [&](HeadlessChromium& browser) {
        see(browser, present("home.wallet"), "the home tab");
        tap(browser, "home.wallet");
        see(browser, present("wallet.balance"), "the wallet");

        // The ledger: the wheel to its end, "加载更多" there, until the end line shows.
        tap(browser, "wallet.allLedger");
        see(browser, present("ledger.row.30") + "&&" + element("ledger.total") + ".textContent==='共 95 条'",
            "the first page");
        for (int page = 2; page <= 4; ++page) {
            tap(browser, "ledger.more");
            const std::string last = "ledger.row." + std::to_string(std::min(30 * page, 95));
            see(browser, present(last) + "&&" + present(page < 4 ? "ledger.more" : "ledger.end"),
                "page " + std::to_string(page));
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
    host.stop();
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
