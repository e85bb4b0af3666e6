// The windows between and beside the phone's and the upright tablet's: a tablet on its side (1366 ×
// 1024 and 1180 × 820), a narrow tablet or a split view (700 × 1000, and 640 × 900 at the switch to
// the tablet's layout) and a phone on its side (932 × 430: regular across, compact in height). At
// each the app takes the window's width and height as a tablet does, and every tab with the screens
// under it (ScreenTour.h) is walked in Chromium with real input, photographed and checked; then a
// film's page from a library's grid, the lottery centre from the strip over the chat room, and the
// chat room's composer with a line typed.
#include <nlohmann/json.hpp>

#include <cmath>

#include "tests/VarnuIOS/shell/e2e/ScreenTour.h"
#include "tests/support/browser/PageSteps.h"
#include "tests/support/portal/FakeLottery.h"

namespace windows_between_end_to_end_tests {

using namespace varnu::testing;
using nlohmann::json;

class WindowsBetweenEndToEnd : public ScreenTour {
protected:
    void SetUp() override {
        ScreenTour::SetUp();
        // No step reads the pictures (a person looks at them): each is taken while the walk reads the
        // page, and the walk's next press or turn waits for it.
        pictures = Picture::inPassing;
        clicksSentTogether = true;
        lottery = std::make_unique<FakeLottery>(portal);
        lottery->putLottery(FakeLottery::lottery(7, "周末银元福利"));
        json mine = FakeLottery::lottery(8, "我发的抽奖");
        mine["isCreator"] = true, mine["creatorName"] = "小明", mine["canDraw"] = true;
        lottery->putLottery(mine);
    }

    struct Size {
        int width, height;
        std::string tag() const { return std::to_string(width) + "x" + std::to_string(height); }
    };

    // The app takes the whole window, as a tablet does, from 640 across.
    void expectTheWholeWindow(HeadlessChromium& browser, const Size& size) {
        const json root = browser.evaluate(
            "(function(){const r=document.getElementById('root').getBoundingClientRect();"
            "return {l:r.left,t:r.top,w:r.width,h:r.height};})()");
        if (std::abs(root["w"].get<double>() - size.width) > 0.5 ||
            std::abs(root["h"].get<double>() - size.height) > 0.5)
            faults.push_back(size.tag() + ": the app stands at " + root.dump() + " in the window");
    }

    // The wallet's ledger and a transfer's preview sheet, the hero's work and a film's page from
    // the films' grid, the lottery centre and the chat room's composer with its emoji panel.
    void walkTheSecondaryScreens(HeadlessChromium& browser, const Size& size) {
        const std::string tag = size.tag();
        tap(browser, "tab.home");
        see(browser, present("home.wallet"), "the home tab");
        tap(browser, "home.wallet");
        see(browser, present("wallet.balance") + "&&" + present("wallet.allLedger"), "the wallet");
        reveal(browser, "wallet.allLedger");
        tap(browser, "wallet.allLedger");
        see(browser, present("ledger.back"), "the ledger");
        photograph(browser, "ledger-" + tag);
        tap(browser, "ledger.back");
        see(browser, absent("ledger.back"), "the ledger closed");
        fillTheTransfer(browser);
        photograph(browser, "wallet-end-" + tag);
        tap(browser, "wallet.previewTransfer");
        see(browser, present("transfer.sheet") + "&&" + present("transfer.back"), "the transfer's preview");
        reveal(browser, "transfer.back");
        photograph(browser, "transfer-" + tag);
        for (const char* part : {"transfer.confirm", "transfer.back"}) expectInView(browser, part, tag);
        tap(browser, "transfer.back");
        see(browser, absent("transfer.sheet"), "the preview closed");
        tap(browser, "wallet.back");
        see(browser, absent("wallet.back"), "the home tab again");

        tap(browser, "tab.watch");
        see(browser, present("watch.scroll") + "&&" + present("continue.card.0") + "&&" + present("hero.details"),
            "the watch home", std::chrono::seconds(60));
        tap(browser, "hero.details");
        see(browser, present("detail.title"), "the hero's work", std::chrono::seconds(60));
        photograph(browser, "hero-detail-" + tag);
        for (const char* part : {"detail.title", "detail.back"}) expectInView(browser, part, tag);
        tap(browser, "detail.back");
        see(browser, absent("detail.title") + "&&" + present("watch.scroll"), "the watch home again");
        // The films' row by short turns of the wheel: a low window holds less than a row, and the
        // home builds the rows near the view only once it has heard where the view rests.
        // The view stands still in the window while its content moves under it: the wheel stays
        // over its middle, and the next look comes once the turn has moved the view.
        const std::string scrollTop = element("watch.scroll") + ".scrollTop";
        const std::string headerTop = "(function(){const e=" + element("libraryRow.lib-films.header") +
                                      ";return {top:e?e.getBoundingClientRect().top:null,at:" + scrollTop + "};})()";
        const Point over = browser.centreOf(control("watch.scroll"));
        for (int turn = 0; turn < 80; ++turn) {
            const json look = browser.evaluate(headerTop);
            const json& top = look["top"];
            if (top.is_number() && top.get<double>() >= 0 && top.get<double>() <= size.height * 0.5) break;
            const bool above = top.is_number() && top.get<double>() < 0;
            browser.wheel(over, 0, above ? -120 : 150);
            browser.waitFor(scrollTop + "!==" + look["at"].dump(), std::chrono::seconds(3));
        }
        inSight(browser, "libraryRow.lib-films.header");
        tap(browser, "libraryRow.lib-films.header");
        see(browser, present("watch.grid.cell.0"), "the film grid", std::chrono::seconds(60));
        photograph(browser, "grid-" + tag);
        tap(browser, "watch.grid.cell.1");
        see(browser, present("detail.title") + "&&" + present("detail.play"), "the detail page",
            std::chrono::seconds(60));
        photograph(browser, "detail-" + tag);
        for (const char* part : {"detail.title", "detail.play", "detail.back"}) expectInView(browser, part, tag);
        tap(browser, "detail.back");
        see(browser, absent("detail.title"), "the grid again");
        tap(browser, "watch.back");
        see(browser, absent("watch.back"), "the watch home again");
        leaveAtTop(browser, "watch.scroll");

        // The lottery centre from the strip over the chat room, with a lottery's detail.
        tap(browser, "tab.chat");
        see(browser, present("lottery.strip.open"), "the lottery strip", std::chrono::seconds(60));
        // At the room's top its header's badge and refresh button stand clear of the cards floating
        // over the top-trailing corner, and a press reaches the button.
        wheelToTop(browser, "chat.timeline");
        photograph(browser, "chat-strip-" + tag);
        for (const std::string& part :
             {element("chat.refresh"),
              std::string("[...document.querySelectorAll('[data-testid=\"screen.chat\"] .text')]"
                          ".find(t=>t.textContent==='在线')")}) {
            const std::string cover = browser.evaluateString(
                "(function(){const e=" + part +
                ";if(!e)return 'missing';const r=e.getBoundingClientRect(),"
                "hit=document.elementFromPoint((r.left+r.right)/2,(r.top+r.bottom)/2);"
                "if(hit&&e.contains(hit))return '';"
                "const c=hit&&hit.closest('[data-testid]');return 'under '+(c?c.dataset.testid:String(hit));})()");
            if (!cover.empty()) faults.push_back(tag + ": the room's header control " + part + " " + cover);
        }
        tap(browser, "chat.refresh");
        tap(browser, "lottery.strip.open");
        see(browser, present("lottery.center.tabs") + "&&" + present("lottery.center.done"), "the lottery centre");
        photograph(browser, "lottery-centre-" + tag);
        expectInView(browser, "lottery.center.done", tag);
        browser.click(control("lottery.center.tabs") + " .seg[data-value=created]");
        see(browser, present("lottery.center.row.8"), "the member's own lottery");
        photograph(browser, "lottery-created-" + tag);
        tap(browser, "lottery.center.row.8");
        see(browser, present("lottery.detail.done"), "the lottery's detail");
        photograph(browser, "lottery-detail-" + tag);
        expectInView(browser, "lottery.detail.done", tag);
        // The creator's draw button at the sheet's end comes into sight under the wheel, in a low
        // window too, and the bar's button stays.
        reveal(browser, "lottery.detail.draw");
        photograph(browser, "lottery-detail-end-" + tag);
        expectInView(browser, "lottery.detail.draw", tag);
        expectInView(browser, "lottery.detail.done", tag);
        tap(browser, "lottery.detail.done");
        see(browser, absent("lottery.detail.done") + "&&" + present("lottery.center.done"), "back in the centre");
        tap(browser, "lottery.center.done");
        see(browser, absent("lottery.center.done"), "the centre closed");

        // The composer with a line typed, the send button beside it in the window.
        sendALine(browser, "这个窗口也能发消息 " + tag, "chat-typed-" + tag, tag);
        // The emoji panel in the keyboard's place, the composer above it in the window.
        tap(browser, "chat.emoji");
        see(browser, present("chat.emojiGrid"), "the emoji panel");
        photograph(browser, "chat-emoji-" + tag);
        expectInView(browser, "chat.composer", tag);
        tap(browser, "chat.emoji");
        see(browser, absent("chat.emojiGrid"), "the emoji panel closed");
    }

    std::unique_ptr<FakeLottery> lottery;
};

TEST_F(WindowsBetweenEndToEnd, EveryTabAndItsScreensFitATabletOnItsSideANarrowTabletAndAPhoneOnItsSide) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    startApp();
    std::string failure = browse([&](HeadlessChromium& browser) { signInToEmby(browser); });
    ASSERT_TRUE(failure.empty()) << failure;

    // The tour of every tab where no other suite walks it (the screen tour walks 1366 × 1024 and the
    // sideways phone's suite 932 × 430); the screens under the tabs everywhere.
    for (const Size size : {Size{1180, 820}, Size{700, 1000}, Size{640, 900}, Size{1366, 1024}, Size{932, 430}}) {
        const bool tour = size.width != 1366 && size.width != 932;
        failure = browse(
            [&](HeadlessChromium& browser) {
                see(browser, present("tab.home"), "the tab bar");
                expectTheWholeWindow(browser, size);
                if (tour) walkEveryScreen(browser, size.tag());
                walkTheSecondaryScreens(browser, size);
            },
            size.width, size.height, std::chrono::seconds(600));
        ASSERT_TRUE(failure.empty()) << size.tag() << ": " << failure
                                     << "\nand before it: " << ::testing::PrintToString(faults);
    }
    EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
}

// A page opened at another size stands where the member left the watch home in the last one: at its
// top, though the last scroll the app asked for there had put it at the films (coming back from
// their grid). That request was the last page's; the new one came at the films, where the window
// had built only the rows near the top for the low window, and showed the header over blank rows.
TEST_F(WindowsBetweenEndToEnd, ANewWindowSizeOpensTheWatchHomeWhereItWasLeftAndBuildsTheRowsALongTurnReaches) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    startApp();
    std::string failure = browse([&](HeadlessChromium& browser) { signInToEmby(browser); });
    ASSERT_TRUE(failure.empty()) << failure;
    const std::string top = element("watch.scroll") + ".scrollTop";
    for (const auto& [from, to] :
         {std::pair{Size{1366, 1024}, Size{932, 430}}, std::pair{Size{1024, 1366}, Size{430, 932}}}) {
        failure = browse(
            [&](HeadlessChromium& browser) {
                tap(browser, "tab.watch");
                see(browser, present("watch.scroll") + "&&" + present("continue.card.0"), "the watch home",
                    std::chrono::seconds(60));
                revealBelow(browser, "watch.scroll", "libraryRow.lib-films.header");
                inSight(browser, "libraryRow.lib-films.header");
                tap(browser, "libraryRow.lib-films.header");
                see(browser, present("watch.grid.cell.0"), "the film grid", std::chrono::seconds(60));
                tap(browser, "watch.back");
                see(browser, absent("watch.back") + "&&" + top + ">0", "the watch home again at the films");
                leaveAtTop(browser, "watch.scroll");
            },
            from.width, from.height, std::chrono::seconds(300));
        ASSERT_TRUE(failure.empty()) << from.tag() << ": " << failure;
        failure = browse(
            [&](HeadlessChromium& browser) {
                see(browser, present("watch.scroll") + "&&" + present("continue.card.0"), "the watch home");
                settle(browser);
                photograph(browser, "resized-home-" + to.tag());
                EXPECT_EQ(browser.evaluateNumber(top), 0) << to.tag() << ": the home left at its top in " << from.tag();
                // One long turn right after: the rows it reaches are built.
                browser.wheel(browser.centreOf(control("watch.scroll")), 0, 3000);
                see(browser, present("libraryRow.lib-docs.header") + "&&" + top + ">0", "the rows the turn reached");
                inSight(browser, "libraryRow.lib-docs.header");
                photograph(browser, "resized-home-end-" + to.tag());
                leaveAtTop(browser, "watch.scroll");
            },
            to.width, to.height, std::chrono::seconds(300));
        ASSERT_TRUE(failure.empty()) << to.tag() << ": " << failure;
    }
    EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
}

}  // namespace windows_between_end_to_end_tests
