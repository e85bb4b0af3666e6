// The six tabs on a phone turned on its side (932 × 430) and a tablet on its side (1366 × 1024), in
// a browser that draws classic scroll bars, as a member's desktop window does: every tab and the
// screens under it (ScreenTour.h), then the wallet's transfer sheet and the ledger with its date
// sheet, the settings a member changes there (the navigation style, the poster size, the avatar
// editor), the chat room's composer with composed text, a red packet's sheet and a lottery's detail.
// Each screen is photographed and checked: nothing past the window's edges or over another, no
// scroll view that runs sideways because its bar took room, each sheet's buttons within reach. Last,
// the window resized with a sheet open: the sheet takes the new window, its buttons in it.
#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <sstream>

#include "tests/VarnuIOS/shell/e2e/ScreenTour.h"
#include "tests/support/browser/PageSteps.h"
#include "tests/support/portal/FakeLottery.h"

namespace sideways_tabs_end_to_end_tests {

using namespace varnu::testing;
using nlohmann::json;

std::int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

struct Size {
    int width, height;
    std::string tag() const { return std::to_string(width) + "x" + std::to_string(height); }
};

class SidewaysTabsEndToEnd : public ScreenTour {
protected:
    void SetUp() override {
        ScreenTour::SetUp();
        scrollBars = ScrollBars::drawn;
        // No step reads the pictures: a person looks at them.
        pictures = Picture::inPassing;
        clicksSentTogether = true;
        lottery = std::make_unique<FakeLottery>(portal);
        json mine = FakeLottery::lottery(8, "我发的抽奖");
        mine["isCreator"] = true, mine["creatorName"] = "小明", mine["canDraw"] = true;
        lottery->putLottery(mine);
        lottery->putPacket(FakeLottery::packet(5, "横屏的红包，恭喜发财", 1000, 5, nowMs() + 3'600'000));
    }

    // The scroll views on screen whose content runs past their width (a drawn bar that took room
    // from content laid out for the whole width shows a second, sideways bar): a report, empty when
    // none does.
    static std::string scrollingSideways(HeadlessChromium& browser) {
        return browser.evaluateString(R"JS((function(){
  const out=[];
  for(const s of document.querySelectorAll('#root .scroll.col')){
    if(!s.getClientRects().length||s.closest('[aria-hidden=true]'))continue;
    const st=getComputedStyle(s);
    if(st.overflowX==='hidden'||st.overflowX==='clip')continue;
    // A row that scrolls across on purpose (a shelf) is taller than it is tall in content only.
    if(st.overflowY==='hidden'||st.overflowY==='clip')continue;
    if(s.scrollWidth>s.clientWidth+1)
      out.push('runs sideways '+((s.closest('[data-testid]')||{dataset:{}}).dataset.testid||s.className)+' '+s.scrollWidth+'>'+s.clientWidth);}
  return out.slice(0,10).join('\n');})())JS");
    }

    void photograph(HeadlessChromium& browser, const std::string& name) override {
        const std::size_t before = faults.size();
        ScreenTour::photograph(browser, "sideways-" + name);
        // The floating navigation's toggle and menu float over the page wherever they stand: what
        // passes under them is no fault here.
        if (faults.size() > before) {
            std::istringstream lines(faults.back());
            std::string kept, line;
            int found = 0;
            for (bool first = true; std::getline(lines, line); first = false) {
                if (!first && line.find("/ floating-navigation") != std::string::npos) continue;
                found += first ? 0 : 1;
                kept += (kept.empty() ? "" : "\n") + line;
            }
            if (found == 0) faults.pop_back();
            else faults.back() = kept;
        }
        const std::string sideways = scrollingSideways(browser);
        if (!sideways.empty()) faults.push_back(name + ":\n" + sideways);
        // The picture was taken while the page was read: the walk goes on once it is (a step after
        // it may change the page by a script).
        browser.waitForScreenshots();
    }

    // The sheet on top fills the window as it should at this size: near the whole height of a low
    // window, a form sheet in the middle of a tablet's.
    void expectTheSheetInTheWindow(HeadlessChromium& browser, const Size& size, const std::string& what) {
        const json panel = browser.evaluate(
            "(function(){const p=[...document.querySelectorAll('.layer.Sheet>.panel')].pop();if(!p)return null;"
            "const r=p.getBoundingClientRect();return {l:r.left,t:r.top,r:r.right,b:r.bottom,h:r.height};})()");
        if (panel.is_null()) {
            faults.push_back(size.tag() + ": " + what + ": no sheet");
            return;
        }
        if (panel["l"].get<double>() < -0.5 || panel["t"].get<double>() < -0.5 ||
            panel["r"].get<double>() > size.width + 0.5 || panel["b"].get<double>() > size.height + 0.5)
            faults.push_back(size.tag() + ": " + what + " stands at " + panel.dump());
        if (size.height < 500 && panel["h"].get<double>() < size.height - 20)
            faults.push_back(size.tag() + ": " + what + " is " + panel["h"].dump() + " high");
    }

    // A control of a sheet: brought into sight under the wheel, whole in the window and on top there.
    void expectWithinReach(HeadlessChromium& browser, const std::string& identifier, const std::string& tag) {
        reveal(browser, identifier);
        expectInView(browser, identifier, tag);
        const std::string cover = browser.evaluateString(
            "(function(){const e=" + element(identifier) +
            ";if(!e)return 'missing';if(e.closest(':disabled,[aria-disabled=true]'))return '';"
            "const r=e.getBoundingClientRect(),"
            "hit=document.elementFromPoint((r.left+r.right)/2,(r.top+r.bottom)/2);"
            "if(hit&&e.contains(hit))return '';"
            "const c=hit&&hit.closest('[data-testid]');return 'under '+(c?c.dataset.testid:String(hit));})()");
        if (!cover.empty()) faults.push_back(tag + ": " + identifier + " " + cover);
    }

    // The front page's list: the largest vertical scroll view of the frontmost layer on screen.
    static std::string frontList() {
        return R"JS((function(){const root=document.getElementById('root');
  const layer=[...root.querySelectorAll(':scope>.layer')].pop()||root;let best=null,area=0;
  for(const s of layer.querySelectorAll('.scroll.col')){if(!s.getClientRects().length)continue;const r=s.getBoundingClientRect();
    const a=Math.max(0,Math.min(r.right,innerWidth)-Math.max(r.left,0))*Math.max(0,Math.min(r.bottom,innerHeight)-Math.max(r.top,0));
    if(a>area){area=a;best=s;}}
  return best;})())JS";
    }

    // Turns the wheel over the front page's list by `step` until it moves no further: a turn that
    // finds the list at its end that way, with every row the list asked for built, or a turn that
    // moves nothing within 1.5 s (the wheel met something that does not scroll) is the last. Then
    // waits until the window has heard where the list came to rest, as a person who stops there
    // gives it time to, and turns on should the list have grown past where it stopped meanwhile.
    static void wheelToItsEnd(HeadlessChromium& browser, double step) {
        const std::string atItsEnd = step > 0 ? "s.scrollTop+s.clientHeight>=s.scrollHeight-1" : "s.scrollTop<=0";
        for (int pass = 0; pass < 3; ++pass) {
            for (int turn = 0; turn < 60; ++turn) {
                const json at = browser.evaluate(
                    "(function(){const s=" + frontList() +
                    ";if(!s)return null;const r=s.getBoundingClientRect();"
                    "return {x:(Math.max(r.left,0)+Math.min(r.right,innerWidth))/2,"
                    "y:(Math.max(r.top,0)+Math.min(r.bottom,innerHeight))/2,t:s.scrollTop};})()");
                if (at.is_null()) return;
                browser.wheel(Point{at["x"].get<double>(), at["y"].get<double>()}, 0, step);
                // 'moved', 'end' or '' (neither yet).
                const std::string look = "(function(){const s=" + frontList() +
                                         ";if(!s)return 'end';if(Math.abs(s.scrollTop-(" + at["t"].dump() +
                                         "))>0.5)return 'moved';return " + atItsEnd +
                                         "&&window.varnuWindow.lazyRowsAwaited===0?'end':'';})()";
                if (!browser.waitFor(look + "!==''", std::chrono::milliseconds(1500)) ||
                    browser.evaluateString(look) != "moved")
                    break;
            }
            see(browser,
                "window.varnuWindow.lazyRowsAwaited===0&&window.varnuWindow.restsToTell===0&&"
                "window.varnuWindow.unsent===0",
                "the list at rest, its rows built and its rest told to the window");
            if (browser.evaluateBool("(function(){const s=" + frontList() + ";return !s||" + atItsEnd + ";})()"))
                return;
        }
    }

    // The front page's list turned by the wheel to its end: its last line and control stand whole
    // in the part of the list on screen, above the tab bar when the page is a tab's; then back to
    // its top.
    void expectTheEndInSight(HeadlessChromium& browser, const std::string& name) {
        wheelToItsEnd(browser, 400);
        settle(browser);
        photograph(browser, "end-" + name);
        const std::string below = browser.evaluateString(
            "(function(){const s=" + frontList() +
            ";if(!s)return 'no list';const root=document.getElementById('root');"
            "const inSheet=!!root.querySelector(':scope>.layer');const tab=" +
            element("tab.home") +
            ";const r=s.getBoundingClientRect();let limit=Math.min(r.bottom,innerHeight);"
            "if(!inSheet&&tab&&tab.getClientRects().length)limit=Math.min(limit,tab.getBoundingClientRect().top);"
            "let last=null,bottom=-1e9;for(const e of s.querySelectorAll('.text,button,input,textarea,[data-testid]')){"
            "if(e.closest('[aria-hidden=true]'))continue;const "
            "b=e.getBoundingClientRect();if(b.width<2||b.height<2)continue;"
            "if(b.bottom>bottom){bottom=b.bottom;last=e;}}"
            "if(!last||bottom<=limit+1)return '';const c=last.closest('[data-testid]');"
            "return 'the list ends at '+Math.round(bottom)+', below '+Math.round(limit)+': '+(c?c.dataset.testid:'')+"
            "' \"'+(last.textContent||'').trim().slice(0,20)+'\"';})()");
        if (!below.empty()) faults.push_back(name + ": " + below);
        wheelToItsEnd(browser, -600);
    }

    // Each tab's page, the wallet, the ledger and each settings page turned to its end.
    void walkEveryPageToItsEnd(HeadlessChromium& browser, const Size& size) {
        const std::string tag = size.tag();
        tap(browser, "tab.home");
        see(browser, present("screen.home") + "&&" + present("home.wallet"), "the home tab");
        expectTheEndInSight(browser, "home-" + tag);
        tap(browser, "home.wallet");
        see(browser, present("wallet.balance"), "the wallet");
        expectTheEndInSight(browser, "wallet-" + tag);
        reveal(browser, "wallet.allLedger");
        tap(browser, "wallet.allLedger");
        // (Its rows come from the portal after the page: the list is turned once they are in.)
        see(browser,
            present("ledger.scroll") + "&&" + absent("ledger.loading") + "&&(" + present("ledger.empty") + "||" +
                present("ledger.end") + "||" + present("ledger.more") + "||" + present("ledger.error") + ")",
            "the ledger with its rows");
        expectTheEndInSight(browser, "ledger-" + tag);
        tap(browser, "ledger.back");
        see(browser, absent("ledger.back"), "the ledger closed");
        tap(browser, "wallet.back");
        see(browser, absent("wallet.back"), "the home tab again");
        tap(browser, "tab.games");
        see(browser, present("lobby.card.zhajinhua.enter"), "the lobby", std::chrono::seconds(60));
        expectTheEndInSight(browser, "games-" + tag);
        tap(browser, "tab.resources");
        see(browser, present("screen.resources"), "the resources tab");
        expectTheEndInSight(browser, "resources-" + tag);
        tap(browser, "tab.profile");
        see(browser, present("profile.row.appearance"), "the profile hub");
        expectTheEndInSight(browser, "profile-" + tag);
        eachSettingsPage(browser, [&](const std::string& section) {
            expectTheEndInSight(browser, "settings-" + section + "-" + tag);
        });
    }

    // The wallet's transfer sheet and the ledger with its date sheet.
    void walkTheWallet(HeadlessChromium& browser, const Size& size) {
        const std::string tag = size.tag();
        tap(browser, "tab.home");
        see(browser, present("home.wallet"), "the home tab");
        tap(browser, "home.wallet");
        see(browser, present("wallet.balance") + "&&" + present("wallet.allLedger"), "the wallet");
        fillTheTransfer(browser);
        photograph(browser, "wallet-end-" + tag);
        tap(browser, "wallet.previewTransfer");
        see(browser, present("transfer.sheet") + "&&" + present("transfer.back"), "the transfer's preview");
        settle(browser);
        photograph(browser, "transfer-" + tag);
        expectTheSheetInTheWindow(browser, size, "the transfer's preview");
        for (const char* part : {"transfer.confirm", "transfer.back"}) expectWithinReach(browser, part, tag);
        tap(browser, "transfer.back");
        see(browser, absent("transfer.sheet"), "the preview closed");

        reveal(browser, "wallet.allLedger");
        tap(browser, "wallet.allLedger");
        see(browser, present("ledger.back") + "&&" + present("ledger.scroll"), "the ledger");
        photograph(browser, "ledger-" + tag);
        see(browser, present("ledger.source"), "the ledger's filters");
        reveal(browser, "ledger.source");
        photograph(browser, "ledger-filters-" + tag);
        // The start date's sheet: its calendar's last days and its clear button within reach, its
        // done button in the bar.
        tap(browser, "ledger.date.start");
        const std::string days = "[...document.querySelectorAll('[data-testid^=\"calendar.day.\"]')]";
        see(browser, present("ledger.sheet") + "&&" + days + ".length>=28", "the date sheet");
        settle(browser);
        photograph(browser, "ledger-date-" + tag);
        expectTheSheetInTheWindow(browser, size, "the date sheet");
        const std::string lastDay = browser.evaluateString(days + ".pop().dataset.testid");
        // Each weekday's name stands over its column of days, as a calendar's does: the centre of
        // each day's number under the centre of its column's name.
        const std::string columns = browser.evaluateString(R"JS((function(){
  const day=document.querySelector('[data-testid^="calendar.day."]');if(!day)return 'no days';
  let grid=day;while(grid&&getComputedStyle(grid).display!=='grid')grid=grid.parentElement;if(!grid)return 'no grid';
  const cells=[...grid.children].filter(c=>!c.classList.contains('lazytail'));
  const centre=e=>{const r=document.createRange();r.selectNodeContents(e);const b=r.getBoundingClientRect();return (b.left+b.right)/2;};
  const out=[];
  cells.forEach((c,i)=>{if(i<7||!c.textContent.trim())return;const d=Math.abs(centre(c)-centre(cells[i%7]));
    if(d>2)out.push(c.textContent.trim()+' '+d.toFixed(1)+' off '+cells[i%7].textContent.trim());});
  return out.slice(0,5).join(', ');})())JS");
        if (!columns.empty()) faults.push_back(tag + ": the date sheet's days stand off their weekdays: " + columns);
        for (const std::string& part : {std::string("ledger.sheet.done"), lastDay, std::string("ledger.sheet.clear")})
            expectWithinReach(browser, part, tag);
        tap(browser, "ledger.sheet.done");
        see(browser, absent("ledger.sheet"), "the date sheet closed");
        tap(browser, "ledger.back");
        see(browser, absent("ledger.back"), "the ledger closed");
        tap(browser, "wallet.back");
        see(browser, absent("wallet.back"), "the home tab again");
    }

    // The profile's settings: the navigation style turned to the floating menu and back, the poster
    // size, and the avatar editor.
    void walkTheSettings(HeadlessChromium& browser, const Size& size) {
        const std::string tag = size.tag();
        tap(browser, "tab.profile");
        see(browser, present("profile.row.appearance"), "the profile hub");
        tap(browser, "profile.row.appearance");
        see(browser, present("page.appearance") + "&&" + present("navigation.style"), "the appearance page");
        reveal(browser, "navigation.style");
        browser.click(control("navigation.style") + " .seg:not([aria-checked=true])");
        see(browser, present("floating-navigation-toggle") + "&&" + absent("tab.profile"), "the floating menu");
        settle(browser);
        photograph(browser, "appearance-floating-" + tag);
        // The toggle at its first place: at the leading edge, 12 % of the way down the window, its
        // centre 52 points in from the edges of the range open to it.
        const json toggle = browser.evaluate("(function(){const r=" + element("floating-navigation-toggle") +
                                             ".getBoundingClientRect();return {x:(r.left+r.right)/2,"
                                             "y:(r.top+r.bottom)/2,w:r.width,h:r.height};})()");
        const double expectedY = 52 + 0.12 * (size.height - 104);
        if (std::abs(toggle["x"].get<double>() - 52) > 1 || std::abs(toggle["y"].get<double>() - expectedY) > 1)
            faults.push_back(tag + ": the floating toggle stands at " + toggle.dump() + ", not at 52, " +
                             std::to_string(expectedY));
        // The floating toggle lies over the page but leaves the page's controls reachable: the
        // style's control is still pressed at its centre.
        expectWithinReach(browser, "navigation.style", tag);
        // Its menu opens beside it in the window, each of the six tabs whole and in reach; a tab
        // chosen there switches the page and leaves the menu open; the toggle closes it.
        browser.click(browser.centreOf(control("floating-navigation-toggle")));
        see(browser, present("floating-navigation-menu"), "the floating menu open");
        settle(browser);
        photograph(browser, "floating-menu-" + tag);
        for (const char* tab : {"home", "games", "watch", "resources", "chat", "profile"})
            expectWithinReach(browser, std::string("floating-navigation-") + tab, tag);
        tap(browser, "floating-navigation-games");
        see(browser, present("lobby.card.zhajinhua.enter") + "&&" + present("floating-navigation-menu"),
            "the lobby under the open menu", std::chrono::seconds(60));
        photograph(browser, "floating-menu-games-" + tag);
        tap(browser, "floating-navigation-profile");
        see(browser, present("page.appearance") + "||" + present("profile.row.appearance"), "the profile tab again");
        browser.click(browser.centreOf(control("floating-navigation-toggle")));
        see(browser, absent("floating-navigation-menu"), "the menu closed");
        if (!browser.evaluateBool(present("page.appearance"))) {
            tap(browser, "profile.row.appearance");
            see(browser, present("page.appearance"), "the appearance page again");
        }
        reveal(browser, "navigation.style");
        browser.click(control("navigation.style") + " .seg:not([aria-checked=true])");
        see(browser, present("tab.profile") + "&&" + absent("floating-navigation-toggle"), "the tab bar again");
        browser.click("button.back");
        see(browser, present("profile.row.playback") + "&&" + absent("page.appearance"), "the hub again");

        tap(browser, "profile.row.playback");
        see(browser, present("page.playback") + "&&" + present("posterSize.picker"), "the playback page");
        reveal(browser, "posterSize.picker");
        photograph(browser, "poster-size-" + tag);
        expectWithinReach(browser, "posterSize.picker", tag);
        browser.click("button.back");
        see(browser, present("profile.avatar") + "&&" + absent("page.playback"), "the hub again");

        tap(browser, "profile.avatar");
        see(browser, present("avatar.editor"), "the avatar editor", std::chrono::seconds(60));
        settle(browser);
        photograph(browser, "avatar-editor-" + tag);
        expectTheSheetInTheWindow(browser, size, "the avatar editor");
        for (const char* part : {"avatar.cancel", "avatar.save"})
            if (browser.evaluateBool(present(part))) expectWithinReach(browser, part, tag);
        tap(browser, "avatar.cancel");
        see(browser, absent("avatar.editor"), "the editor closed");
    }

    // The lobby's game chat opened from its header: the dock and the lobby share the window, the
    // lobby's cards and the dock's composer in it, collapsed and open.
    void walkTheLobbyChat(HeadlessChromium& browser, const Size& size) {
        const std::string tag = size.tag();
        tap(browser, "tab.games");
        see(browser, present("games.chatToggle"), "the lobby");
        tap(browser, "games.chatToggle");
        see(browser, present("games.chatDock"), "the lobby's chat dock");
        for (int pass = 0; pass < 2; ++pass) {
            const bool collapsed = browser.evaluateBool(present("gameChat.collapsed"));
            settle(browser);
            photograph(browser, std::string("lobby-chat-") + (collapsed ? "collapsed-" : "open-") + tag);
            expectInView(browser, "games.chatDock", tag);
            if (!collapsed) expectWithinReach(browser, "chat.input", tag + " lobby dock");
            expectWithinReach(browser, "lobby.card.zhajinhua.enter", tag + " beside the dock");
            tap(browser, collapsed ? "gameChat.expand" : "gameChat.collapse");
            see(browser, present(collapsed ? "gameChat.open" : "gameChat.collapsed"), "the dock switched");
        }
        tap(browser, "games.chatToggle");
        see(browser, absent("games.chatDock"), "the dock closed");
    }

    // The chat room: a line composed by an input method, a red packet's sheet and a lottery's detail.
    void walkTheChatRoom(HeadlessChromium& browser, const Size& size) {
        const std::string tag = size.tag();
        tap(browser, "tab.chat");
        see(browser, present("chat.input"), "the chat room");
        tap(browser, "chat.input");
        see(browser, "document.activeElement===" + field("chat.input"), "the composer focused");
        browser.setComposition("heng ping");
        browser.setComposition("横屏");
        see(browser, field("chat.input") + ".value.includes('横屏')", "the composed text in the field");
        photograph(browser, "chat-composing-" + tag);
        expectInView(browser, "chat.composer", tag);
        expectInView(browser, "chat.send", tag);
        browser.insertText("横屏");
        browser.insertText("也能打字 " + tag);
        see(browser, field("chat.input") + ".value==='横屏也能打字 " + tag + "'", "the committed text");
        tap(browser, "chat.send");
        see(browser,
            field("chat.input") + ".value===''&&" + element("chat.timeline") + ".textContent.includes('也能打字 " +
                tag + "')",
            "the line sent");
        // A long line grows the field to its highest, which leaves the room's last message, the
        // field and its send button in the low window.
        tap(browser, "chat.input");
        see(browser, "document.activeElement===" + field("chat.input"), "the composer focused again");
        std::string longLine;
        for (int i = 0; i < 12; ++i) longLine += "这是一段很长的横屏消息，";
        browser.insertText(longLine);
        see(browser, field("chat.input") + ".value.length>100", "the long line in the field");
        settle(browser);
        photograph(browser, "chat-long-line-" + tag);
        for (const char* part : {"chat.composer", "chat.send"}) expectInView(browser, part, tag);
        const json room = browser.evaluate(
            "(function(){const t=" + element("chat.timeline") + ",c=" + element("chat.composer") +
            ";const a=t.getBoundingClientRect(),b=c.getBoundingClientRect();"
            "return {room:Math.min(a.bottom,b.top)-Math.max(a.top,0),field:b.height};})()");
        if (room["room"].get<double>() < 120)
            faults.push_back(tag + ": the room keeps " + room.dump() + " above the grown composer");
        browser.evaluate(field("chat.input") + ".select()");
        browser.pressKey("Backspace");
        see(browser, field("chat.input") + ".value===''", "the field emptied");
        tap(browser, "chat.timeline");
        see(browser, "!document.documentElement.hasAttribute('data-keyboard')", "the keyboard lowered");

        see(browser, present("redPacket.capsule.5"), "the red packet's capsule", std::chrono::seconds(60));
        tap(browser, "redPacket.capsule.5");
        see(browser, present("redPacket.done") + "&&" + present("redPacket.title"), "the red packet's sheet");
        settle(browser);
        photograph(browser, "red-packet-" + tag);
        expectTheSheetInTheWindow(browser, size, "the red packet's sheet");
        for (const char* part : {"redPacket.done", "redPacket.claim"})
            if (browser.evaluateBool(present(part))) expectWithinReach(browser, part, tag);
        tap(browser, "redPacket.done");
        see(browser, absent("redPacket.done"), "the packet's sheet closed");

        see(browser, present("lottery.strip.open"), "the lottery strip", std::chrono::seconds(60));
        tap(browser, "lottery.strip.open");
        see(browser, present("lottery.center.tabs") + "&&" + present("lottery.center.done"), "the lottery centre");
        browser.click(control("lottery.center.tabs") + " .seg[data-value=created]");
        see(browser, present("lottery.center.row.8"), "the member's own lottery");
        tap(browser, "lottery.center.row.8");
        see(browser, present("lottery.detail.done"), "the lottery's detail");
        settle(browser);
        photograph(browser, "lottery-detail-" + tag);
        expectTheSheetInTheWindow(browser, size, "the lottery's detail");
        expectWithinReach(browser, "lottery.detail.draw", tag);
        expectInView(browser, "lottery.detail.done", tag);
        tap(browser, "lottery.detail.done");
        see(browser, absent("lottery.detail.done") + "&&" + present("lottery.center.done"), "back in the centre");
        tap(browser, "lottery.center.done");
        see(browser, absent("lottery.center.done"), "the centre closed");
    }

    // The window at `size` and come to rest there: the page shows the window's layout for its own
    // size (the window lays out for a size once the page has told it, and until then the page shows
    // the layout of the size before, zoomed to fit: its app area stands another size than the area
    // the page gives it), and the page has told the window where its lists came to rest after the
    // turn and sent it all (the views the new size moved are laid out again from what it hears).
    static void settledAt(HeadlessChromium& browser, const Size& size) {
        see(browser,
            "innerWidth===" + std::to_string(size.width) + "&&innerHeight===" + std::to_string(size.height) +
                "&&(function(){const r=document.getElementById('root').getBoundingClientRect(),"
                "a=document.getElementById('area').getBoundingClientRect();"
                "return Math.abs(r.width-a.width)<0.5&&Math.abs(r.height-a.height)<0.5;})()"
                "&&window.varnuWindow.restsToTell===0&&window.varnuWindow.unsent===0",
            "the window laid out at " + size.tag() + " and at rest");
    }

    // The window resized while the sheet `sheet` stands open: it takes the new window and its
    // buttons `parts` stand in it.
    void resizeWithTheSheetOpen(HeadlessChromium& browser, const Size& to, const std::string& sheet,
                                const std::vector<std::string>& parts) {
        browser.devtools("Emulation.setDeviceMetricsOverride",
                         {{"width", to.width}, {"height", to.height}, {"deviceScaleFactor", 1}, {"mobile", false}});
        settledAt(browser, to);
        see(browser, present(sheet), "the sheet still open at " + to.tag());
        settle(browser);
        settle(browser);
        photograph(browser, "resized-" + sheet + "-" + to.tag());
        expectTheSheetInTheWindow(browser, to, sheet + " after the resize");
        for (const std::string& part : parts) expectWithinReach(browser, part, "resized to " + to.tag());
    }

    std::unique_ptr<FakeLottery> lottery;
};

TEST_F(SidewaysTabsEndToEnd, EveryTabItsSheetsAndSettingsFitAPhoneAndATabletOnTheirSidesWithScrollBarsDrawn) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    startApp();
    std::string failure = browse([&](HeadlessChromium& browser) { signInToEmby(browser); });
    ASSERT_TRUE(failure.empty()) << failure;
    for (const Size size : {Size{932, 430}, Size{1366, 1024}}) {
        failure = browse(
            [&](HeadlessChromium& browser) {
                walkEveryScreen(browser, size.tag());
                walkEveryPageToItsEnd(browser, size);
                walkTheWallet(browser, size);
                walkTheSettings(browser, size);
                walkTheLobbyChat(browser, size);
                walkTheChatRoom(browser, size);
                leaveAtTop(browser, "chat.timeline");
            },
            size.width, size.height, std::chrono::seconds(700));
        ASSERT_TRUE(failure.empty()) << size.tag() << ": " << failure
                                     << "\nand before it: " << ::testing::PrintToString(faults);
    }
    EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
}

// The member turns the tablet, or makes the window low, with a sheet open: the transfer's preview
// and the red packet's sheet take the new window, their buttons within reach; turned back, again.
TEST_F(SidewaysTabsEndToEnd, ASheetOpenWhileTheWindowChangesSizeKeepsItsButtonsInTheWindow) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    startApp();
    const std::string failure = browse(
        [&](HeadlessChromium& browser) {
            tap(browser, "home.wallet");
            see(browser, present("wallet.balance"), "the wallet");
            fillTheTransfer(browser);
            tap(browser, "wallet.previewTransfer");
            see(browser, present("transfer.sheet") + "&&" + present("transfer.confirm"), "the transfer's preview");
            for (const Size to : {Size{932, 430}, Size{1366, 1024}, Size{430, 932}, Size{932, 430}})
                resizeWithTheSheetOpen(browser, to, "transfer.sheet", {"transfer.confirm", "transfer.back"});
            tap(browser, "transfer.back");
            see(browser, absent("transfer.sheet"), "the preview closed");
            tap(browser, "wallet.back");
            see(browser, absent("wallet.back"), "the home tab again");

            tap(browser, "tab.chat");
            see(browser, present("redPacket.capsule.5"), "the red packet's capsule", std::chrono::seconds(60));
            tap(browser, "redPacket.capsule.5");
            see(browser, present("redPacket.done"), "the red packet's sheet");
            for (const Size to : {Size{1366, 1024}, Size{932, 430}, Size{1366, 1024}})
                resizeWithTheSheetOpen(browser, to, "redPacket.done", {"redPacket.done", "redPacket.claim"});
            tap(browser, "redPacket.done");
            see(browser, absent("redPacket.done"), "the packet's sheet closed");
        },
        1366, 1024, std::chrono::seconds(400));
    ASSERT_TRUE(failure.empty()) << failure << "\nand before it: " << ::testing::PrintToString(faults);
    EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
}

// The floating mini-app's panel over the home tab of a low window: its canvas is the room above the
// tab bar, so the panel keeps its 12 points from the bar's top and every tab stays in reach under a
// press, at the panel's first place and after the window was turned from a tablet's size with the
// panel open (clamped to the new room, not to the whole window).
TEST_F(SidewaysTabsEndToEnd, TheMiniAppsPanelStandsAboveTheTabBarOfALowWindow) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    startApp();
    const auto expectAboveTheBar = [&](HeadlessChromium& browser, const std::string& tag) {
        settle(browser);
        photograph(browser, "miniapp-over-the-bar-" + tag);
        const json where = browser.evaluate("(function(){const p=" + element("miniApp.panel") +
                                            ",t=" + element("tab.home") +
                                            ";if(!p||!t)return null;let bar=t;while(bar.parentElement&&"
                                            "bar.parentElement.getBoundingClientRect().width<=innerWidth+0.5&&"
                                            "bar.parentElement.getBoundingClientRect().height<80)bar=bar.parentElement;"
                                            "return {panel:p.getBoundingClientRect().bottom,"
                                            "bar:bar.getBoundingClientRect().top};})()");
        if (where.is_null()) {
            faults.push_back(tag + ": no panel or tab bar");
            return;
        }
        if (where["panel"].get<double>() > where["bar"].get<double>() - 12 + 0.5)
            faults.push_back(tag + ": the panel ends at " + where["panel"].dump() + ", the tab bar begins at " +
                             where["bar"].dump());
        for (const char* tab : {"tab.home", "tab.games", "tab.watch", "tab.resources", "tab.chat", "tab.profile"}) {
            const std::string cover = browser.evaluateString(
                "(function(){const e=" + element(tab) +
                ";const "
                "r=e.getBoundingClientRect(),hit=document.elementFromPoint((r.left+r.right)/2,(r.top+r.bottom)/2);"
                "if(hit&&e.contains(hit))return '';const c=hit&&hit.closest('[data-testid]');"
                "return 'under '+(c?c.dataset.testid:String(hit));})()");
            if (!cover.empty()) faults.push_back(tag + ": " + tab + " " + cover);
        }
    };
    const std::string failure = browse(
        [&](HeadlessChromium& browser) {
            see(browser, present("miniApp.launcher"), "the mini-app's launcher");
            tap(browser, "miniApp.launcher");
            see(browser, present("miniApp.panel"), "the mini-app's panel");
            expectAboveTheBar(browser, "932x430");
            tap(browser, "miniApp.close");
            see(browser, absent("miniApp.panel"), "the panel closed");
            browser.devtools("Emulation.setDeviceMetricsOverride",
                             {{"width", 1366}, {"height", 1024}, {"deviceScaleFactor", 1}, {"mobile", false}});
            settledAt(browser, Size{1366, 1024});
            tap(browser, "miniApp.launcher");
            see(browser, present("miniApp.panel"), "the mini-app's panel");
            settle(browser);
            browser.devtools("Emulation.setDeviceMetricsOverride",
                             {{"width", 932}, {"height", 430}, {"deviceScaleFactor", 1}, {"mobile", false}});
            settledAt(browser, Size{932, 430});
            see(browser, present("miniApp.panel"), "the panel still open");
            expectAboveTheBar(browser, "turned to 932x430");
            tap(browser, "miniApp.close");
            see(browser, absent("miniApp.panel"), "the panel closed");
        },
        932, 430, std::chrono::seconds(300));
    ASSERT_TRUE(failure.empty()) << failure << "\nand before it: " << ::testing::PrintToString(faults);
    EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
}

}  // namespace sideways_tabs_end_to_end_tests
