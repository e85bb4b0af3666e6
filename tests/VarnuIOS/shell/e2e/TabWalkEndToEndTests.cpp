// A member's walk through the six tabs with real input, at a phone's size (430 × 932) and at a
// tablet's (1024 × 1366): each tab opened from the tab bar shows its title and its main content, a
// screen or a sheet under it opens and goes back, the chat room takes a typed message, and the page's
// console reports no error on the way; no text or control of a screen lies past the window's edges
// or over another. Each screen is photographed under the test's scratch folder
// (screenshots/, "walk-<screen>-<width>").
#include <nlohmann/json.hpp>

#include <stdexcept>

#include "tests/VarnuIOS/shell/e2e/LobbyMemberWindow.h"
#include "tests/support/browser/PageSteps.h"

namespace tab_walk_end_to_end_tests {

using namespace varnu::testing;
using nlohmann::json;

class TabWalkEndToEnd : public LobbyMemberWindow {
protected:
    // Whether the page's visible text holds `text` in the screen the member looks at (the top layer).
    static std::string shown(const std::string& text) {
        return "(function(){const r=document.getElementById('root');const l=[...r.querySelectorAll(':scope>.layer')]"
               ".pop();return (l||r).innerText.includes(" +
               json(text).dump() + ");})()";
    }

    // A navigation bar on screen stands under the title `text`.
    static std::string barTitled(const std::string& text) {
        return "[...document.querySelectorAll('.navtitle')].some(t=>t.textContent===" + json(text).dump() +
               "&&t.getClientRects().length)";
    }

    // The tab's button is the selected one and its screen stands with `title` in it.
    static std::string opened(const std::string& tab, const std::string& title) {
        return "(" + element("tab." + tab) + "?.getAttribute('aria-selected')==='true')&&" +
               page::shows("screen." + tab, title);
    }

    // Neither the control nor anything that holds it is faded out: a person sees it whole.
    static std::string opaque(const std::string& identifier) {
        return "(function(){let e=" + element(identifier) +
               ";if(!e)return false;for(;e;e=e.parentElement)if(Number(getComputedStyle(e).opacity)<0.99)return false;"
               "return true;})()";
    }

    // How far the scroll view holding the control stands from its top, in its own pixels.
    double scrolledAbove(HeadlessChromium& browser, const std::string& identifier) {
        return browser.evaluateNumber("(function(){const e=" + element(identifier) +
                                      ";const v=e&&e.closest('.scroll.col');return v?v.scrollTop:-1;})()");
    }

    // The drawn sizes ("46x46") of the icons that lead the rows holding each of the texts named, one
    // a space: the first box of the nearest row around the text that does not hold the text itself.
    std::string leadingIconSizes(HeadlessChromium& browser, const std::vector<std::string>& identifiers) {
        return browser.evaluateString(
            "(function(){return " + json(identifiers).dump() +
            ".map(id=>{const t=document.querySelector('[data-testid=\"'+id+'\"]');let r=t;"
            "while(r&&!(r.classList.contains('row')&&r.firstElementChild&&!r.firstElementChild.contains(t)))"
            "r=r.parentElement;if(!r)return id+' without a row';const b=r.firstElementChild.getBoundingClientRect();"
            "return Math.round(b.width)+'x'+Math.round(b.height);}).join(' ');})()");
    }

    // Photographs the screen at rest and keeps what lies past the window's edges or over another
    // text or control on it. The watch tab's search button and the mini-app float over the page
    // wherever they stand: what passes under them is no fault.
    void photograph(HeadlessChromium& browser, const std::string& name) {
        const std::string found = photographAtRest(browser, "walk-" + name, {"/ watch.searchButton", "miniApp."});
        if (!found.empty()) faults.push_back(name + ":\n" + found);
    }

    // The walk itself, in a browser of the size `tag` names.
    void walk(HeadlessChromium& browser, const std::string& tag) {
        using std::chrono::seconds;
        // Home: the header's greeting and section line, the wallet card; the wallet page and back.
        tap(browser, "tab.home");
        see(browser,
            opened("home", "你好，") + "&&" + page::shows("screen.home", "社区大厅") + "&&" + present("home.wallet"),
            "the home tab");
        photograph(browser, "home-" + tag);
        tap(browser, "home.wallet");
        see(browser, present("wallet.back") + "&&" + present("wallet.balance"), "the wallet");
        photograph(browser, "wallet-" + tag);
        tap(browser, "wallet.back");
        see(browser, absent("wallet.back") + "&&" + present("home.wallet"), "the home tab again");
        // The wheel down to the community's card at the page's end.
        reveal(browser, "home.community");
        photograph(browser, "home-lower-" + tag);

        // Games: the lobby with its tables; a card game's page and back.
        tap(browser, "tab.games");
        see(browser, opened("games", "Varnu 游戏大厅") + "&&" + present("lobby.table.zhajinhua.70"),
            "the lobby with its tables", seconds(60));
        photograph(browser, "games-" + tag);
        tap(browser, "lobby.card.zhajinhua.enter");
        see(browser, present("game.sheet.zhajinhua"), "the zhajinhua page");
        photograph(browser, "zhajinhua-" + tag);
        tap(browser, "game.back");
        see(browser, absent("game.sheet.zhajinhua") + "&&" + present("lobby.card.zhajinhua.enter"), "the lobby again");

        // Watch: the home of the signed-in server with its continue shelf; the sort sheet and back.
        // The home is whole once its hero stands and every library is listed too: they are answered
        // apart from the shelves, and a home photographed or wheeled through before them grows under
        // the wheel (a slow run, such as the AddressSanitizer tree's, answers the hero last).
        tap(browser, "tab.watch");
        see(browser,
            opened("watch", "继续观看") + "&&" + present("watch.routeButton") + "&&" + present("continue.card.0") +
                "&&" + present("hero.dot.1") + "&&" + everyLibraryListed(),
            "the watch home with its hero and every library listed", seconds(60));
        photograph(browser, "watch-" + tag);
        // A library's page, shown in the same scroll view, stands under its title.
        reveal(browser, "libraryRow.varnu.mobile.recently-added.header");
        tap(browser, "libraryRow.varnu.mobile.recently-added.header");
        see(browser, present("watch.title") + "&&" + present("watch.grid.cell.0"), "the recently added page",
            seconds(60));
        see(browser, opaque("watch.title"), "the recently added page under its title");
        photograph(browser, "library-" + tag);
        tap(browser, "watch.back");
        see(browser, absent("watch.back") + "&&" + present("watch.routeButton"), "the watch home again");
        // The wheel up to the home's top, where its header stands.
        reveal(browser, "hero");
        tap(browser, "watch.more");
        see(browser, present("watch.more.sort"), "the watch menu");
        tap(browser, "watch.more.sort");
        see(browser, present("watch.sortSheet") + "&&" + barTitled("影视排序"), "the sort sheet");
        photograph(browser, "sort-" + tag);
        tap(browser, "watch.sortSheet.done");
        see(browser, absent("watch.sortSheet"), "the watch home again");
        // A series' page opens at its top, whatever its episode strip scrolls sideways to.
        reveal(browser, "libraryRow.lib-shows.poster.0");
        const std::string series = posterTitled(browser, "libraryRow.lib-shows", "雾起");
        if (series.empty()) throw std::runtime_error("no 雾起 poster on the watch home");
        tap(browser, series);
        see(browser, present("detail.title") + "&&" + present("detail.episode.0"), "the series' page", seconds(60));
        photograph(browser, "series-" + tag);
        EXPECT_LT(scrolledAbove(browser, "detail.title"), 1) << tag << ": the series' page opened scrolled";
        tap(browser, "detail.back");
        see(browser, absent("detail.page") + "&&" + present("watch.routeButton"), "the watch home again");
        // A favourite's page and back.
        reveal(browser, "favorite.card.0");
        tap(browser, "favorite.card.0");
        see(browser, present("detail.page") + "&&" + present("detail.title") + "&&" + present("detail.play"),
            "the film's page", seconds(60));
        photograph(browser, "detail-" + tag);
        tap(browser, "detail.back");
        see(browser, absent("detail.page") + "&&" + present("favorite.card.0"), "the watch home again");
        // The home's header follows where the page stands now: at its top, the route button and the
        // menu are there to press.
        if (scrolledAbove(browser, "favorite.card.0") < 1) {
            see(browser, opaque("watch.routeButton") + "&&" + opaque("watch.more"), "the watch header at the top");
            tap(browser, "watch.more");
            see(browser, present("watch.more.sort"), "the watch menu again");
            browser.pressKey("Escape");
            see(browser, absent("watch.more.sort"), "the watch menu closed");
        }

        // Resources: the site's pane, then the downloaders' pane.
        tap(browser, "tab.resources");
        see(browser, opened("resources", "Varnu 站内资源") + "&&" + present("resources.loginCard"),
            "the resources tab");
        photograph(browser, "resources-" + tag);
        tap(browser, "resources.importCookie");
        see(browser, present("cookie.sheet") + "&&" + barTitled("登录 VARNU"), "the cookie sheet");
        photograph(browser, "cookie-" + tag);
        tap(browser, "cookie.close");
        see(browser, absent("cookie.sheet"), "the site's pane again");
        tap(browser, "resources.mode.downloaders");
        see(browser, page::shows("screen.resources", "远程下载器") + "&&" + present("downloaders.empty"),
            "the downloaders' pane");
        photograph(browser, "downloaders-" + tag);
        tap(browser, "downloaders.addServer");
        see(browser, present("addServer.sheet") + "&&" + barTitled("添加下载器"), "the new downloader's sheet");
        photograph(browser, "add-downloader-" + tag);
        // The kind's picker is a row of the form: its title leading, the chosen kind trailing in a
        // select that the title names and that draws no border of its own.
        {
            const json kind = browser.evaluate(
                "(function(){const p=" + element("addServer.kind") +
                ";const s=p&&(p.matches('select')?p:p.querySelector('select'));if(!s)return null;"
                "const t=[...p.querySelectorAll('.text')].find(e=>e.textContent==='类型');"
                "const a=s.getBoundingClientRect(),b=t?t.getBoundingClientRect():null;"
                "return {label:s.getAttribute('aria-label'),shown:!!b&&b.width>0,"
                "leading:!!b&&b.right<=a.left,level:!!b&&Math.abs((b.top+b.bottom)/2-(a.top+a.bottom)/2)<4,"
                "border:getComputedStyle(s).borderTopWidth};})()");
            EXPECT_EQ(kind,
                      json({{"label", "类型"}, {"shown", true}, {"leading", true}, {"level", true}, {"border", "0px"}}))
                << tag;
        }
        tap(browser, "addServer.cancel");
        see(browser, absent("addServer.sheet"), "the downloaders' pane again");
        tap(browser, "resources.mode.site");
        see(browser, present("resources.loginCard"), "the site's pane again");

        // Chat: the room's messages and its composer; a typed message is sent and stands in the room.
        tap(browser, "tab.chat");
        see(browser,
            opened("chat", "Varnu 公共聊天室") + "&&" + present("chat.message.1") + "&&" + present("chat.composer"),
            "the chat room with its messages");
        photograph(browser, "chat-" + tag);
        const std::string said = "走一圈 " + tag;
        page::typeInto(browser, "chat.input", said);
        page::tapOffered(browser, "chat.send");
        see(browser, shown(said) + "&&" + field("chat.input") + ".value===''", "the message sent");
        photograph(browser, "chat-sent-" + tag);
        // A press on the timeline takes the keyboard away, and the tab bar comes back in its place.
        browser.click(browser.centreOf(control("chat.timeline")));
        see(browser, page::drawn("tab.profile"), "the keyboard down");

        // Profile: the hub under its large title; a settings page pushed and back.
        tap(browser, "tab.profile");
        see(browser, opened("profile", "设置") + "&&" + present("profile.row.appearance") + "&&" + barTitled("设置"),
            "the profile hub under its title");
        photograph(browser, "profile-" + tag);
        tap(browser, "profile.row.appearance");
        see(browser, present("page.appearance") + "&&" + page::shows("page.appearance", "外观"), "the appearance page");
        photograph(browser, "appearance-" + tag);
        browser.click("button.back");
        see(browser, absent("page.appearance") + "&&" + present("profile.row.appearance"), "the profile hub again");
        // The account page's rows keep their icons at their size beside texts that wrap.
        tap(browser, "profile.row.account");
        see(browser, present("account.session") + "&&" + present("account.telegram"), "the account page");
        photograph(browser, "account-" + tag);
        EXPECT_EQ(leadingIconSizes(browser, {"account.session", "account.protection", "account.telegram"}),
                  "46x46 46x46 46x46")
            << tag;
        browser.click("button.back");
        see(browser, absent("account.session") + "&&" + present("profile.row.account"), "the profile hub again");
    }

    std::vector<std::string> faults;
};

TEST_F(TabWalkEndToEnd, EachTabShowsItsTitleAndContentAtAPhoneAndATabletWithoutConsoleErrors) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    startApp();
    for (auto [width, height] : {std::pair{430, 932}, std::pair{1024, 1366}}) {
        const std::string tag = std::to_string(width);
        std::vector<std::string> errors;
        const std::string failure = browse(
            [&](HeadlessChromium& browser) {
                if (width == 430) signInToEmby(browser);
                see(browser, present("tab.home"), "the tab bar");
                walk(browser, tag);
                errors = browser.consoleErrors();
            },
            width, height);
        ASSERT_TRUE(failure.empty()) << tag << ": " << failure;
        EXPECT_TRUE(errors.empty()) << tag << ": " << json(errors).dump(2);
    }
    EXPECT_TRUE(faults.empty()) << json(faults).dump(2);
}

}  // namespace tab_walk_end_to_end_tests
