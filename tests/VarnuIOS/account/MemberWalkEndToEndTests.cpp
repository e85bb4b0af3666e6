// A member's sign-in and wallet end to end at a phone's and a tablet's size, as a person uses them:
// the app's root view served by the window host, a person's browser (headless Chromium) clicking and
// double clicking at points, typing keys, inserted text and an input method's composition, against
// the fake portal. Sign-in: an empty UID, a wrong code, the right one, signing out and another
// member signing in, who sees only their own figures. Wallet: letters typed into the amount never
// reach it, a double click on the query and on the confirmation moves the coins once, a refused
// confirmation says why on its sheet, a long name from the portal leaves the sheet's buttons within
// reach, and typing survives a refresh that changes the balance.
#include "tests/VarnuIOS/shell/AppShellTest.h"

#include <atomic>

#include "Platform/UI/Window.h"
#include "Platform/UI/WindowHost.h"
#include "VarnuIOS/shell/views/RootView.h"
#include "tests/support/browser/Browse.h"
#include "tests/support/browser/HeadlessChromium.h"
#include "tests/support/browser/PageSteps.h"
#include "tests/support/core/Eventually.h"
#include "tests/support/http/LoopbackHTTPServer.h"
#include "tests/support/portal/FakeWallet.h"

namespace member_walk_end_to_end_tests {

using namespace varnu;
using namespace varnu::testing;
using namespace varnu::testing::page;
using namespace platform::ui;
using nlohmann::json;

namespace {

constexpr std::pair<int, int> sizes[] = {{430, 932}, {1024, 1366}};

std::string valueOf(const std::string& identifier) { return field(identifier) + ".value"; }

// The alert's button that reads `title`, pressed at its centre.
void pressAlertButton(HeadlessChromium& browser, const std::string& title) {
    const std::string find = "[...document.querySelectorAll('button')].find(b=>b.textContent.trim()===" +
                             json(title).dump() + ")";
    see(browser, find + "!==undefined", "the alert's " + title);
    const json at = browser.evaluate("(function(){const r=" + find +
                                     ".getBoundingClientRect();return {x:r.left+r.width/2,y:r.top+r.height/2};})()");
    browser.click(Point{at["x"].get<double>(), at["y"].get<double>()});
}

class MemberWalkEndToEnd : public AppShellTest {
protected:
    // The app in a window of its own, walked by `steps` in a browser of `width` x `height`: what
    // went wrong, empty when nothing did.
    std::string walkApp(const std::function<void(HeadlessChromium&)>& steps, int width, int height) {
        Window window(view<RootView>(appServices()), &executor);
        WindowHost host(window, {.title = "Varnu"});
        host.start();
        std::string failure = varnu::testing::browse(executor, host.url(), steps, width, height);
        host.stop();
        return failure;
    }
};

}  // namespace

TEST_F(MemberWalkEndToEnd, AWrongCodeTheRightOneSigningOutAndAnotherMemberWithOnlyTheirOwnFigures) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    serveSession(false);
    portal.on("/api/portal/auth/start",
              [](const LoopbackRequest&) { return FakePortal::json(200, R"({"ok":true,"displayName":"小明"})"); });
    std::atomic<int> signIns{0};
    // The handlers read this test's locals: they end before those do.
    const FakePortal::HandlersEnd handlersEnd(portal);
    portal.on("/api/portal/auth/verify", [&](const LoopbackRequest& request) {
        if (request.body.find("\"654321\"") == std::string::npos) return FakePortal::failure(400, "验证码错误");
        // The first sign-in of each window is member 9, the second member 10 with other figures.
        return FakePortal::json(200, ++signIns % 2 == 1 ? profileReply(9, 123456, 1200) : profileReply(10, 222222, 50));
    });
    portal.on("/api/portal/auth/logout",
              [](const LoopbackRequest&) { return FakePortal::json(200, R"({"ok":true})"); });
    for (const auto& [width, height] : sizes) {
        SCOPED_TRACE(width);
        portal.clearLog();
        const std::string failure = walkApp(
            [&](HeadlessChromium& browser) {
                see(browser, present("auth.uid"), "the sign-in screen");
                tap(browser, "auth.send");
                see(browser, shows("auth.error", "请输入 Varnu UID"), "the refusal of an empty UID");
                // Letters typed and composed into the UID never reach it.
                tap(browser, "auth.uid");
                browser.setComposition("yi");
                browser.insertText("一");
                browser.insertText("12a3");
                browser.pressKey("x");
                browser.insertText("456");
                see(browser, valueOf("auth.uid") + "==='一123456'&&" + absent("auth.error"),
                    "the UID's numbers only, the refusal gone");
                browser.pressKey("Home");
                browser.pressKey("Delete");
                see(browser, valueOf("auth.uid") + "==='123456'", "the UID without its CJK numeral");
                // A double click sends one code.
                inSight(browser, "auth.send");
                browser.doubleClick(browser.centreOf(control("auth.send")));
                see(browser, present("auth.code") + "&&" + shows("auth.notice", "验证码已发送"), "the code step");
                see(browser, pageShows("验证码已发送给 小明，请查看 Varnu 站内信。"), "the hint");
                screenshot(browser, "walk-auth-code-" + std::to_string(width));
                // A seventh digit is never shown; a wrong code is refused with the portal's text.
                tap(browser, "auth.code");
                browser.insertText("1111112");
                see(browser, valueOf("auth.code") + "==='111111'", "six digits");
                tap(browser, "auth.verify");
                see(browser, shows("auth.error", "验证码错误") + "&&" + present("auth.code"), "the wrong code refused");
                screenshot(browser, "walk-auth-wrong-" + std::to_string(width));
                // Typing again clears the refusal; a double click signs in once.
                tap(browser, "auth.code");
                browser.evaluate(field("auth.code") + ".select()");
                browser.insertText("654321");
                see(browser, valueOf("auth.code") + "==='654321'&&" + absent("auth.error"), "the right code typed");
                inSight(browser, "auth.verify");
                browser.doubleClick(browser.centreOf(control("auth.verify")));
                see(browser, present("mainShell") + "&&" + present("home.balance"), "the main shell");
                see(browser, textOf("home.balance") + ".replace(/\\D/g,'')==='1200'", "the first member's balance");

                // Signing out from the account page, then another member.
                tap(browser, "tab.profile");
                tap(browser, "profile.row.account");
                tap(browser, "account.logout");
                pressAlertButton(browser, "退出");
                see(browser, present("auth.uid") + "&&" + valueOf("auth.uid") + "===''", "the empty sign-in screen");
                typeInto(browser, "auth.uid", "222222");
                tap(browser, "auth.send");
                see(browser, present("auth.code") + "&&" + valueOf("auth.code") + "===''", "an empty code field");
                typeInto(browser, "auth.code", "654321");
                tap(browser, "auth.verify");
                see(browser, present("mainShell"), "the main shell again");
                tap(browser, "tab.home");
                see(browser, textOf("home.balance") + ".replace(/\\D/g,'')==='50'", "the second member's balance");
                see(browser, pageShows("Varnu 222222"), "the second member's name");
                tap(browser, "home.wallet");
                see(browser,
                    textOf("wallet.balance") + ".replace(/\\D/g,'')==='50'&&" + textOf("wallet.uid") +
                        ".includes('222222')",
                    "the wallet of the second member");
                screenshot(browser, "walk-second-member-wallet-" + std::to_string(width));
            },
            width, height);
        ASSERT_TRUE(failure.empty()) << failure;
        // One code per double click, one sign-in per double click; the wrong code went once.
        const auto starts = portal.requestsFor("/api/portal/auth/start");
        ASSERT_EQ(starts.size(), 2u);
        EXPECT_EQ(json::parse(starts[0].body).value("varnuUid", ""), "123456");
        EXPECT_EQ(json::parse(starts[1].body).value("varnuUid", ""), "222222");
        const auto verifies = portal.requestsFor("/api/portal/auth/verify");
        ASSERT_EQ(verifies.size(), 3u);
        EXPECT_EQ(json::parse(verifies[0].body).value("code", ""), "111111");
        EXPECT_EQ(portal.requestsFor("/api/portal/auth/logout").size(), 1u);
    }
}

TEST_F(MemberWalkEndToEnd, LettersNeverReachTheAmountAndDoubleClicksQueryAndTransferOnce) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    FakeWallet wallet(portal);
    std::int64_t expected = 1200;
    for (const auto& [width, height] : sizes) {
        SCOPED_TRACE(width);
        portal.clearLog();
        const std::string failure = walkApp(
            [&](HeadlessChromium& browser) {
                see(browser, present("home.wallet"), "the home tab");
                tap(browser, "home.wallet");
                see(browser,
                    textOf("wallet.balance") + ".replace(/\\D/g,'')===" + json(std::to_string(expected)).dump(),
                    "the wallet's balance");
                // Keys, inserted text and full-width digits: only the digits stay.
                tap(browser, "wallet.transferAmount");
                browser.insertText("1a");
                browser.pressKey("x");
                browser.pressKey("0");
                browser.insertText("0元");
                see(browser, valueOf("wallet.transferAmount") + "==='100'", "the amount's digits only");
                // An amount past what a number holds is refused before anything is sent.
                tap(browser, "wallet.transferUID");
                browser.insertText("654321");
                tap(browser, "wallet.transferAmount");
                browser.evaluate(field("wallet.transferAmount") + ".select()");
                browser.insertText("99999999999999999999999");
                tapOffered(browser, "wallet.previewTransfer");
                see(browser, shows("wallet.error", "转赠金额最低 100 银元"), "the refusal of the oversized amount");
                // The amount of a hundred; a double click on the query asks once.
                tap(browser, "wallet.transferAmount");
                browser.evaluate(field("wallet.transferAmount") + ".select()");
                browser.insertText("100");
                see(browser, valueOf("wallet.transferAmount") + "==='100'", "a hundred");
                inSight(browser, "wallet.previewTransfer");
                browser.doubleClick(browser.centreOf(control("wallet.previewTransfer")));
                see(browser, present("transfer.sheet") + "&&" + shows("transfer.sheet", "100 银元"),
                    "the preview sheet");
                screenshot(browser, "walk-transfer-sheet-" + std::to_string(width));
                // A double click on the confirmation moves the coins once.
                inSight(browser, "transfer.confirm");
                browser.doubleClick(browser.centreOf(control("transfer.confirm")));
                expected -= 100;
                see(browser, absent("transfer.sheet") + "&&" + shows("wallet.notice", "已向 小红 转赠 100 银元"),
                    "the notice");
                see(browser,
                    textOf("wallet.balance") + ".replace(/\\D/g,'')===" + json(std::to_string(expected)).dump(),
                    "the balance after one transfer");
                // The rest of the wallet stays as the portal's answer gives it: the magic points, the
                // cards and the transfer among the recent entries.
                see(browser,
                    textOf("wallet.magic") + ".replace(/\\D/g,'')==='5000'&&" + absent("inventory.syncing") + "&&" +
                        shows("inventory.invite", "3") + "&&" + shows("inventory.rename", "2") + "&&" +
                        shows("wallet.scroll", "转赠给 小红"),
                    "the magic points, the cards and the recent transfer after it");
                // The fields keep what was typed for another transfer.
                see(browser,
                    valueOf("wallet.transferAmount") + "==='100'&&" + valueOf("wallet.transferUID") + "==='654321'",
                    "the fields as typed");
                screenshot(browser, "walk-after-transfer-" + std::to_string(width));
            },
            width, height);
        ASSERT_TRUE(failure.empty()) << failure;
        const auto previews = portal.requestsFor("/api/portal/transfers/preview");
        ASSERT_EQ(previews.size(), 1u);
        EXPECT_EQ(json::parse(previews[0].body).value("amount", json()).dump(), "100");
        EXPECT_EQ(portal.requestsFor("/api/portal/transfers").size(), 1u);
    }
    EXPECT_EQ(wallet.transfersDone(), 2);
    EXPECT_EQ(wallet.balance(), 1000);
}

// A recipient's name of hundreds of characters from the portal: the confirmation's labels keep
// their line, and its buttons stay within reach of the wheel (the sheet's column scrolls).
TEST_F(MemberWalkEndToEnd, ALongNameFromThePortalLeavesTheConfirmationsButtonsWithinReach) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    FakeWallet wallet(portal);
    std::string name;
    for (int i = 0; i < 60; ++i) name += "很长的收款人名字";
    for (const auto& [width, height] : sizes) {
        SCOPED_TRACE(width);
        portal.clearLog();
        portal.script("/api/portal/transfers/preview",
                      {FakePortal::json(200, json{{"ok", true},
                                                  {"preview",
                                                   {{"recipient", {{"displayName", name}, {"varnuUid", 654321}}},
                                                    {"amount", 100},
                                                    {"balanceAfter", 1100},
                                                    {"confirmationToken", "token-long"}}}}
                                                 .dump())});
        portal.script("/api/portal/transfers",
                      {FakePortal::json(200,
                                        json{{"ok", true},
                                             {"profile",
                                              {{"account", {{"id", 9}, {"varnuUid", 123456}, {"displayName", "小明"}}},
                                               {"wallet", {{"balance", 1100}}}}},
                                             {"result", {{"recipient", {{"displayName", "小红"}}}, {"amount", 100}}}}
                                            .dump())});
        const std::string failure = walkApp(
            [&](HeadlessChromium& browser) {
                see(browser, present("home.wallet"), "the home tab");
                tap(browser, "home.wallet");
                typeInto(browser, "wallet.transferUID", "654321");
                typeInto(browser, "wallet.transferAmount", "100");
                tapOffered(browser, "wallet.previewTransfer");
                see(browser, present("transfer.sheet") + "&&" + shows("transfer.sheet", "很长的收款人名字"),
                    "the preview with the long name");
                // Each label on one line, as high as the UID's label beside its short value.
                const json heights = browser.evaluate(
                    "(function(){const s=" + element("transfer.sheet") +
                    ";const h=t=>{const e=[...s.querySelectorAll('.text')].find(n=>n.textContent===t);"
                    "return e?e.getBoundingClientRect().height:-1;};return {name:h('收款用户'),uid:h('Varnu "
                    "UID')};})()");
                if (heights["name"].get<double>() <= 0 ||
                    heights["name"].get<double>() > heights["uid"].get<double>() + 1)
                    throw std::runtime_error("the recipient's label is squeezed: " + heights.dump());
                screenshot(browser, "walk-long-name-" + std::to_string(width));
                reveal(browser, "transfer.confirm");
                screenshot(browser, "walk-long-name-confirm-" + std::to_string(width));
                tap(browser, "transfer.confirm");
                see(browser, absent("transfer.sheet") + "&&" + shows("wallet.notice", "已向 小红 转赠 100 银元"),
                    "the transfer through");
            },
            width, height);
        ASSERT_TRUE(failure.empty()) << failure;
        const auto confirms = portal.postedBodies("/api/portal/transfers");
        ASSERT_EQ(confirms.size(), 1u);
        EXPECT_EQ(confirms[0].value("confirmationToken", std::string()), "token-long");
    }
}

// A confirmation the portal refuses: its reason shows on the sheet, where the member is looking (the
// wallet's message line lies under the sheet), the sheet keeps its figures, and the next press
// transfers once.
TEST_F(MemberWalkEndToEnd, ARefusedConfirmationSaysWhyOnTheSheetAndTheNextPressTransfersOnce) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    FakeWallet wallet(portal);
    std::int64_t expected = 1200;
    for (const auto& [width, height] : sizes) {
        SCOPED_TRACE(width);
        portal.clearLog();
        portal.script("/api/portal/transfers", {FakePortal::failure(503, "转赠服务繁忙，请稍后再试")});
        const std::string failure = walkApp(
            [&](HeadlessChromium& browser) {
                see(browser, present("home.wallet"), "the home tab");
                tap(browser, "home.wallet");
                typeInto(browser, "wallet.transferUID", "654321");
                typeInto(browser, "wallet.transferAmount", "100");
                tapOffered(browser, "wallet.previewTransfer");
                see(browser, present("transfer.sheet") + "&&" + absent("transfer.error"), "the preview sheet");
                tapOffered(browser, "transfer.confirm");
                see(browser, shows("transfer.error", "转赠服务繁忙，请稍后再试"), "the refusal on the sheet");
                inSight(browser, "transfer.error");
                see(browser, shows("transfer.sheet", "100 银元") + "&&" + shows("wallet.error", "转赠服务繁忙"),
                    "the sheet's figures kept and the page's line set");
                screenshot(browser, "walk-refused-confirmation-" + std::to_string(width));
                tapOffered(browser, "transfer.confirm");
                expected -= 100;
                see(browser, absent("transfer.sheet") + "&&" + shows("wallet.notice", "已向 小红 转赠 100 银元"),
                    "the transfer through on the next press");
                see(browser,
                    textOf("wallet.balance") + ".replace(/\\D/g,'')===" + json(std::to_string(expected)).dump(),
                    "the balance after one transfer");
            },
            width, height);
        ASSERT_TRUE(failure.empty()) << failure;
        EXPECT_EQ(portal.requestsFor("/api/portal/transfers").size(), 2u);
    }
    EXPECT_EQ(wallet.transfersDone(), 2);
    EXPECT_EQ(wallet.balance(), 1000);
}

// Amounts for the exchange as a member types and pastes them: whatever the field keeps is what the
// confirmation asks about and what goes to the portal (full-width digits, as a Chinese input method
// writes them, are the digits 0-9; the numeral 三 is none), and an amount the wallet refuses (past
// what a number holds, zero) is refused after the confirmation without a request. Each
// exchange that goes through moves the wallet's balance once, and the home tab shows the same.
TEST_F(MemberWalkEndToEnd, ExchangeAmountsTypedAndPastedAreSentAsShownOrRefusedBeforeAnyRequest) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    FakeWallet wallet(portal);
    struct Case {
        bool pasted;  // pasted whole, or typed on the number pad (which has digits only)
        const char* typed;
        const char* kept;   // what the field shows
        const char* asked;  // the digits of the amount the confirmation names
        std::int64_t sent;  // 0: refused before any request
    };
    // Each refusal follows an accepted amount, so it is a new line under the notice.
    const Case cases[] = {
        {false, "00500", "00500", "500", 500},
        {false, "99999999999999999999", "99999999999999999999", "0", 0},
        {true, "\xEF\xBC\x91\xEF\xBC\x92\xEF\xBC\x93\xE4\xB8\x89", "123", "123", 123},  // "１２３三"
        {false, "0", "0", "0", 0},
        {true, "1\n000 ", "1000", "1000", 1000},
        {true, "1e9", "19", "19", 19},
        {true, "+50-", "50", "50", 50},
    };
    std::int64_t expected = 1200;
    std::vector<std::int64_t> sent;
    const std::string failure = walkApp(
        [&](HeadlessChromium& browser) {
            see(browser, present("home.wallet"), "the home tab");
            tap(browser, "home.wallet");
            see(browser, textOf("wallet.balance") + ".replace(/\\D/g,'')==='1200'", "the wallet's balance");
            for (const Case& c : cases) {
                tap(browser, "wallet.exchangeAmount");
                see(browser, "document.activeElement===" + field("wallet.exchangeAmount"), "the amount focused");
                browser.evaluate(field("wallet.exchangeAmount") + ".select()");
                if (c.pasted) {
                    browser.pasteText(c.typed);
                } else {
                    browser.insertText(c.typed);
                }
                see(browser, valueOf("wallet.exchangeAmount") + "===" + json(c.kept).dump(),
                    std::string("the field keeping ") + c.kept);
                tapOffered(browser, "wallet.exchange");
                const std::string question =
                    "[...document.querySelectorAll('*')].some(e=>e.children.length===0&&/^确认提交 [0-9,]+ "
                    "的魔力兑换银元？$/.test(e.textContent.trim())&&e.textContent.replace(/\\D/g,'')===" +
                    json(c.asked).dump() + ")";
                see(browser, question, std::string("the confirmation naming ") + c.asked);
                pressAlertButton(browser, "确认");
                if (c.sent > 0) {
                    expected += c.sent;
                    sent.push_back(c.sent);
                    see(browser,
                        textOf("wallet.balance") + ".replace(/\\D/g,'')===" + json(std::to_string(expected)).dump() +
                            "&&" + shows("wallet.notice", "兑换成功"),
                        "the balance after the exchange");
                } else {
                    see(browser, shows("wallet.error", "请输入有效的兑换数量"), "the refusal");
                }
            }
            // The last exchange heads the wallet's recent rows, as every move of the coins does.
            if (!sent.empty())
                see(browser,
                    shows("wallet.recent.0", "魔力兑换银元") + "&&" + textOf("wallet.recent.0") +
                        ".replace(/\\D/g,'').endsWith(" + json(std::to_string(sent.back())).dump() + ")",
                    "the last exchange at the head of the recent rows");
            screenshot(browser, "walk-exchanges-done");
            tap(browser, "wallet.back");
            see(browser,
                present("home.balance") + "&&" + textOf("home.balance") +
                    ".replace(/\\D/g,'')===" + json(std::to_string(expected)).dump(),
                "the home tab's balance after the exchanges");
        },
        430, 932);
    ASSERT_TRUE(failure.empty()) << failure;
    std::vector<std::int64_t> reached;
    for (const json& body : wallet.exchangeBodies()) {
        EXPECT_EQ(body.value("direction", ""), "yin");
        reached.push_back(body.value("amount", json()).is_number_integer() ? body["amount"].get<std::int64_t>() : -1);
    }
    EXPECT_EQ(reached, sent) << "one request for each amount the wallet took, with the amount the member saw";
    EXPECT_EQ(wallet.balance(), expected);
}

// The portal refuses what the member cannot pay, in both directions, on a phone held sideways and on
// a small tablet: 1W of magic points with 5,000 held says 魔力不足 where the member looks and moves
// nothing; 银元 → 魔力 with an amount composed by an input method moves both figures; a second
// such exchange beyond the coins left says 银元不足 and moves nothing.
TEST_F(MemberWalkEndToEnd, ExchangesThePortalRefusesSayWhyAndMoveNothingInEitherDirection) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    FakeWallet wallet(portal);
    // The figure's digits, whatever grouping the locale gives it.
    auto figure = [](const std::string& identifier, std::int64_t digits) {
        return textOf(identifier) + ".replace(/\\D/g,'')===" + json(std::to_string(digits)).dump();
    };
    // The line under the cards lies where the member looks: inside the wallet's scroll view.
    auto inViewOfScroll = [](const std::string& identifier) {
        return "(function(){const e=" + element(identifier) + ",s=" + element("wallet.scroll") +
               ";if(!e||!s)return false;const r=e.getBoundingClientRect(),v=s.getBoundingClientRect();"
               "return r.height>0&&r.top>=Math.max(v.top,0)-1&&r.bottom<=Math.min(v.bottom,innerHeight)+1;})()";
    };
    std::int64_t silver = 1200, magic = 5000;
    for (const auto& [width, height] : {std::pair{844, 390}, std::pair{1024, 768}}) {
        const std::string tag = std::to_string(width) + "x" + std::to_string(height);
        const std::string failure = walkApp(
            [&](HeadlessChromium& browser) {
                see(browser, present("home.wallet"), "the home tab");
                tap(browser, "home.wallet");
                see(browser, figure("wallet.balance", silver) + "&&" + figure("wallet.magic", magic),
                    "the wallet's figures");
                // 1W chosen and confirmed, refused by the portal with `refusal`: nothing moves.
                auto refused1W = [&](const std::string& refusal, const std::string& shot) {
                    tap(browser, "wallet.preset.10000");
                    see(browser, valueOf("wallet.exchangeAmount") + "==='10000'", "1W in the field");
                    tapOffered(browser, "wallet.exchange");
                    pressAlertButton(browser, "确认");
                    see(browser, shows("wallet.error", refusal), "the portal's refusal: " + refusal);
                    see(browser, inViewOfScroll("wallet.error"), "the refusal where the member looks");
                    see(browser, figure("wallet.balance", silver) + "&&" + figure("wallet.magic", magic),
                        "the figures unmoved");
                    screenshot(browser, shot + tag);
                };
                tap(browser, "wallet.direction.yin");
                refused1W("魔力不足", "walk-exchange-refused-");

                // The other way, the amount composed by an input method and committed.
                tap(browser, "wallet.direction.mo");
                tap(browser, "wallet.exchangeAmount");
                see(browser, "document.activeElement===" + field("wallet.exchangeAmount"), "the amount focused");
                browser.evaluate(field("wallet.exchangeAmount") + ".select()");
                browser.setComposition("1");
                browser.setComposition("10");
                browser.setComposition("100");
                browser.insertText("100");
                see(browser, valueOf("wallet.exchangeAmount") + "==='100'", "100 in the field");
                tapOffered(browser, "wallet.exchange");
                pressAlertButton(browser, "确认");
                silver -= 100;
                magic += 100;
                see(browser,
                    figure("wallet.balance", silver) + "&&" + figure("wallet.magic", magic) + "&&" +
                        shows("wallet.notice", "兑换成功"),
                    "both figures moved by 100");

                // More coins than are left.
                refused1W("银元不足", "walk-exchange-coins-refused-");
                tap(browser, "wallet.back");
                see(browser, figure("home.balance", silver), "the home tab's balance");
            },
            width, height);
        ASSERT_TRUE(failure.empty()) << tag << ": " << failure;
    }
    EXPECT_EQ(wallet.balance(), silver);
}

// One phone, two members: the first leaves a recipient typed into the transfer card and reads their
// ledger, signs out from the account page, and the second, signed in on the same app, finds an empty
// transfer card, their own UID on the wallet and the hub, and only their own rows in the ledger.
TEST_F(MemberWalkEndToEnd, TheNextMemberFindsTheWalletTheLedgerAndTheHubTheirOwn) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    serveSession(false);
    std::atomic<int> signIns{0};
    const FakePortal::HandlersEnd handlersEnd(portal);
    auto first = [&] { return signIns.load() % 2 == 1; };
    portal.on("/api/portal/auth/start",
              [](const LoopbackRequest&) { return FakePortal::json(200, R"({"ok":true,"displayName":"小明"})"); });
    portal.on("/api/portal/auth/verify", [&](const LoopbackRequest& request) {
        if (request.body.find("\"654321\"") == std::string::npos) return FakePortal::failure(400, "验证码错误");
        return FakePortal::json(200, ++signIns % 2 == 1 ? profileReply(9, 123456, 1200) : profileReply(10, 222222, 50));
    });
    portal.on("/api/portal/auth/logout",
              [](const LoopbackRequest&) { return FakePortal::json(200, R"({"ok":true})"); });
    portal.on("/api/portal/wallet", [&](const LoopbackRequest&) {
        return FakePortal::json(200, first() ? profileReply(9, 123456, 1200) : profileReply(10, 222222, 50));
    });
    portal.on("/api/portal/wallet/ledger", [&](const LoopbackRequest&) {
        const json rows =
            first() ? json::array(
                          {{{"id", 1}, {"label", "小明的签到"}, {"amount", 20}, {"createdAtMs", 1788000000000LL}},
                           {{"id", 2}, {"label", "小明的转赠"}, {"amount", -100}, {"createdAtMs", 1788000000000LL}}})
                    : json::array(
                          {{{"id", 100}, {"label", "阿强的签到"}, {"amount", 10}, {"createdAtMs", 1788000000000LL}}});
        return FakePortal::json(200, json{{"ok", true},
                                          {"ledger",
                                           {{"rows", rows},
                                            {"sources", json::array()},
                                            {"total", std::to_string(rows.size())},
                                            {"hasMore", false}}}}
                                         .dump());
    });
    auto signIn = [](HeadlessChromium& browser, const std::string& uid) {
        see(browser, present("auth.uid") + "&&" + valueOf("auth.uid") + "===''", "the empty sign-in screen");
        typeInto(browser, "auth.uid", uid);
        tap(browser, "auth.send");
        see(browser, present("auth.code"), "the code step");
        typeInto(browser, "auth.code", "654321");
        tap(browser, "auth.verify");
        see(browser, present("mainShell") + "&&" + present("home.wallet"), "the main shell");
    };
    const std::string failure = walkApp(
        [&](HeadlessChromium& browser) {
            signIn(browser, "123456");
            tap(browser, "home.wallet");
            see(browser, textOf("wallet.uid") + ".includes('123456')", "the first member's wallet");
            reveal(browser, "wallet.transferUID");
            typeInto(browser, "wallet.transferUID", "654321");
            reveal(browser, "wallet.allLedger");
            tap(browser, "wallet.allLedger");
            see(browser, present("ledger.row.1") + "&&" + present("ledger.row.2"), "the first member's ledger");
            tap(browser, "ledger.back");
            see(browser, absent("ledger.total"), "the wallet again");
            tap(browser, "wallet.back");
            see(browser, absent("wallet.back"), "the home tab again");
            tap(browser, "tab.profile");
            tap(browser, "profile.row.account");
            reveal(browser, "account.logout");
            tap(browser, "account.logout");
            pressAlertButton(browser, "退出");

            signIn(browser, "222222");
            tap(browser, "home.wallet");
            see(browser,
                textOf("wallet.uid") + ".includes('222222')&&" + textOf("wallet.balance") +
                    ".replace(/\\D/g,'')==='50'",
                "the second member's wallet");
            reveal(browser, "wallet.transferUID");
            see(browser, valueOf("wallet.transferUID") + "===''", "an empty recipient");
            reveal(browser, "wallet.allLedger");
            tap(browser, "wallet.allLedger");
            see(browser, present("ledger.row.100"), "the second member's ledger");
            see(browser, absent("ledger.row.1") + "&&" + absent("ledger.row.2") + "&&!" + pageShows("小明的"),
                "nothing of the first member's ledger");
            screenshot(browser, "walk-second-member-ledger");
            tap(browser, "ledger.back");
            see(browser, absent("ledger.total"), "the wallet again");
            tap(browser, "wallet.back");
            tap(browser, "tab.profile");
            see(browser, shows("profile.uid", "Varnu UID 222222") + "&&" + present("profile.tvLogin"),
                "the hub of the second member");
        },
        390, 844);
    ASSERT_TRUE(failure.empty()) << failure;
}

// A pull's reload of the wallet, asked before a transfer and answered after it, carries the balance
// the portal had before the transfer: once the reload has ended, the wallet and the home tab still
// show the transfer's balance.
TEST_F(MemberWalkEndToEnd, AReloadAnsweredAfterATransferLeavesItsBalanceOnTheWalletAndHome) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    FakeWallet wallet(portal);
    auto gate = std::make_shared<LoopbackGate>();
    std::atomic<bool> holding{false};
    auto profileNow = [&wallet] {
        json reply = wallet.profileJSON();
        reply["ok"] = true;
        reply["csrfToken"] = "tok";
        return reply.dump();
    };
    // The handlers read this test's locals: they end before those do.
    const FakePortal::HandlersEnd handlersEnd(portal);
    // The held read answers the profile as it stood when it was asked.
    portal.on("/api/portal/wallet", [&, gate](const LoopbackRequest&) {
        const std::string asked = profileNow();
        if (holding.exchange(false)) gate->waitOpen(std::chrono::seconds(30));
        return FakePortal::json(200, asked);
    });
    const std::string failure = walkApp(
        [&](HeadlessChromium& browser) {
            see(browser, present("home.wallet"), "the home tab");
            tap(browser, "home.wallet");
            see(browser, textOf("wallet.balance") + ".replace(/\\D/g,'')==='1200'", "the balance");
            atRest(browser);
            holding = true;
            const std::size_t asked = portal.requestsFor("/api/portal/wallet").size();
            see(browser, element("wallet.scroll") + ".scrollTop===0", "the wallet at its top");
            browser.wheel(browser.centreOf(control("wallet.scroll")), 0, -1200);
            see(browser, "document.querySelector('[data-refresh=\"busy\"]')!==null", "the reload running");
            if (!eventually([&] { return portal.requestsFor("/api/portal/wallet").size() > asked; },
                            std::chrono::seconds(20)))
                throw std::runtime_error("the pull asked nothing");

            reveal(browser, "wallet.transferUID");
            typeInto(browser, "wallet.transferUID", "654321");
            typeInto(browser, "wallet.transferAmount", "100");
            tapOffered(browser, "wallet.previewTransfer");
            see(browser, present("transfer.sheet"), "the preview sheet");
            tapOffered(browser, "transfer.confirm");
            see(browser, absent("transfer.sheet") + "&&" + textOf("wallet.balance") + ".replace(/\\D/g,'')==='1100'",
                "the transfer's balance");

            gate->open();
            see(browser, "document.querySelector('[data-refresh=\"busy\"]')===null", "the reload ended");
            see(browser, textOf("wallet.balance") + ".replace(/\\D/g,'')==='1100'",
                "the transfer's balance after the late reload");
            screenshot(browser, "walk-late-reload");
            tap(browser, "wallet.back");
            see(browser, present("home.balance") + "&&" + textOf("home.balance") + ".replace(/\\D/g,'')==='1100'",
                "the home tab's balance");
        },
        430, 932);
    gate->open();  // a failed step leaves no reply held
    ASSERT_TRUE(failure.empty()) << failure;
    EXPECT_EQ(wallet.transfersDone(), 1);
    EXPECT_EQ(wallet.balance(), 1100);
}

// The balance changes under the member's typing: a refresh's answer arrives (held by the portal until
// then) while the amount holds typed digits and an input method's marked text. The new balance shows,
// and the field keeps what was typed and what is being composed.
TEST_F(MemberWalkEndToEnd, TypedAndComposedAmountsSurviveARefreshThatChangesTheBalance) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    FakeWallet wallet(portal);
    auto gate = std::make_shared<LoopbackGate>();
    std::atomic<bool> holding{false};
    // The handlers read this test's locals: they end before those do.
    const FakePortal::HandlersEnd handlersEnd(portal);
    portal.on("/api/portal/wallet", [&](const LoopbackRequest&) {
        if (holding) gate->waitOpen(std::chrono::seconds(30));
        return FakePortal::json(200, holding ? profileReply(9, 123456, 4321) : profileReply(9, 123456, 1200));
    });
    const std::string failure = [&] {
        Window window(view<RootView>(appServices()), &executor);
        WindowHost host(window, {.title = "Varnu"});
        host.start();
        std::string result = varnu::testing::browse(
            executor, host.url(),
            [&](HeadlessChromium& browser) {
                see(browser, present("home.wallet"), "the home tab");
                tap(browser, "home.wallet");
                see(browser, textOf("wallet.balance") + ".replace(/\\D/g,'')==='1200'", "the balance");
                holding = true;
                const std::size_t asked = portal.requestsFor("/api/portal/wallet").size();
                tap(browser, "wallet.refresh");
                if (!eventually([&] { return portal.requestsFor("/api/portal/wallet").size() > asked; },
                                std::chrono::seconds(20)))
                    throw std::runtime_error("the refresh asked nothing");
                tap(browser, "wallet.transferUID");
                browser.insertText("6543");
                browser.setComposition("21");
                see(browser, valueOf("wallet.transferUID") + "==='654321'", "the marked digits");
                gate->open();
                see(browser, textOf("wallet.balance") + ".replace(/\\D/g,'')==='4321'", "the refreshed balance");
                settle(browser);
                see(browser, valueOf("wallet.transferUID") + "==='654321'", "the field as the member left it");
                browser.insertText("21");
                see(browser, valueOf("wallet.transferUID") + "==='654321'", "the committed digits");
                tap(browser, "wallet.transferAmount");
                browser.insertText("100");
                see(browser,
                    valueOf("wallet.transferAmount") + "==='100'&&" + valueOf("wallet.transferUID") + "==='654321'",
                    "both fields as typed");
            },
            430, 932);
        gate->open();  // a failed step leaves no reply held
        host.stop();
        return result;
    }();
    ASSERT_TRUE(failure.empty()) << failure;
}

// A recent entry whose label takes the card's width: the label wraps, and its amount beside it stays
// one line, at a phone's width and a tablet's.
TEST_F(MemberWalkEndToEnd, ALongEntryLabelLeavesItsAmountOnOneLine) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    FakeWallet wallet(portal);
    wallet.setLedger({{{"id", 1},
                       {"label", "一条很长很长的流水说明，写满了这一行还要接着写到下一行，再多写几个字也不能挤掉金额"},
                       {"amount", -3000},
                       {"createdAtMs", 1788000000000LL}}});
    // The lines the text of the element takes, counted by where its characters stand.
    auto lines = [](const std::string& selector) {
        return "(function(){const e=" + query(selector) +
               ";if(!e)return 0;const q=document.createRange();q.selectNodeContents(e);return new "
               "Set([...q.getClientRects()].filter(x=>x.width>0).map(x=>Math.round(x.top))).size;})()";
    };
    const std::string amount = control("wallet.recent.0") + " > :last-child";
    for (const auto& [width, height] : sizes) {
        SCOPED_TRACE(width);
        const std::string failure = walkApp(
            [&](HeadlessChromium& browser) {
                see(browser, present("home.wallet"), "the home tab");
                tap(browser, "home.wallet");
                see(browser, present("wallet.recent.0"), "the recent entry");
                reveal(browser, "wallet.recent.0");
                atRest(browser);
                screenshot(browser, "walk-long-entry-" + std::to_string(width));
                const std::string shown = browser.evaluateString("(" + query(amount) + "||{}).textContent||''");
                const int amountLines = static_cast<int>(browser.evaluateNumber(lines(amount)));
                if (shown != "\u22123,000" && shown != "\u22123000")
                    throw std::runtime_error("the entry's amount reads \"" + shown + "\"");
                if (amountLines != 1)
                    throw std::runtime_error("the amount takes " + std::to_string(amountLines) + " lines");
            },
            width, height);
        ASSERT_TRUE(failure.empty()) << failure;
    }
}

}  // namespace member_walk_end_to_end_tests
