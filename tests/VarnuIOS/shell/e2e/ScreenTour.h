#pragma once
// The screen tour's walk: the six tabs and the screens a member opens from them, walked in Chromium
// with real input: the home tab and the wallet, the games lobby with a card game's page and the lucky
// wheel's sheet, the watch home, the resources tab and its downloaders' pane, the chat room, the
// profile hub and each of its settings pages, and the floating mini-app's panel. Each screen is
// photographed (under the build tree's test-tmp/screenshots, "tour-<screen>-<size>") and checked: no
// text or control past the window's edges or over another, nor a wrapped line that leaves a single
// character alone on its last line; the home's greeting and the lobby's title show whole on their
// one line. The suites walk it at the sizes they stand for.
#include <nlohmann/json.hpp>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "tests/VarnuIOS/shell/e2e/LobbyMemberWindow.h"
#include "tests/support/browser/PageSteps.h"

namespace varnu::testing {

class ScreenTour : public LobbyMemberWindow {
protected:
    using json = nlohmann::json;

    void SetUp() override {
        LobbyMemberWindow::SetUp();
        games->setGame("showhand", FakeGames::lobbyGame("showhand", 3));
        portal.answerNoAvatar();
    }

    // The texts on screen that wrap and leave one character alone on their last line (a script's
    // report; empty when none).
    static std::string orphanedLines(HeadlessChromium& browser) {
        return browser.evaluateString(R"JS((function(){
  const root=document.getElementById('root'),out=[];
  const topLayer=[...root.querySelectorAll(':scope>.layer')].pop();
  for(const e of (topLayer||root).querySelectorAll('.text')){
    if(e.closest('[aria-hidden=true]')||!e.getClientRects().length)continue;
    // Labels, titles and badges: a paragraph's or a message's last word is its own flow.
    if(e.closest('[data-testid^="chat.text"]'))continue;
    const text=(e.textContent||'').trim();if(text.length<3||[...text].length>10)continue;
    const range=document.createRange();range.selectNodeContents(e);
    const lines=[];
    for(const r of range.getClientRects()){if(r.width<1)continue;
      const line=lines.find(l=>Math.abs(l.t-r.top)<r.height/2);
      if(line){line.l=Math.min(line.l,r.left);line.r=Math.max(line.r,r.right);}else lines.push({t:r.top,l:r.left,r:r.right,h:r.height});}
    if(lines.length<2)continue;
    lines.sort((a,b)=>a.t-b.t);const last=lines[lines.length-1];
    const size=parseFloat(getComputedStyle(e).fontSize)||14;
    if(last.r-last.l<size*1.15)out.push('orphan '+((e.closest('[data-testid]')||{dataset:{}}).dataset.testid||'')+' "'+text.slice(0,24)+'"');}
  return out.slice(0,20).join('\n');})())JS");
    }

    // That the one-line text under the identifier shows all of itself (shrunk as far as it may, not
    // cut with an ellipsis): its characters' run is no wider than its box, to the fraction of a
    // point (the element's scroll width is rounded and hides a cut of less than a point).
    static std::string whole(const std::string& identifier) {
        return "(function(){const e=" + element(identifier) +
               ";if(!e)return false;const r=document.createRange();r.selectNodeContents(e);"
               "return r.getBoundingClientRect().width<=e.getBoundingClientRect().width+0.01;})()";
    }

    // The texts on screen that a progress bar covers (a script's report; empty when none).
    static std::string textsUnderBars(HeadlessChromium& browser) {
        return browser.evaluateString(R"JS((function(){
  const root=document.getElementById('root'),out=[];
  const box=e=>{const r=e.getBoundingClientRect();return r.width>1&&r.height>1?r:null;};
  const bars=[...root.querySelectorAll('progress')].map(box).filter(Boolean);
  for(const t of root.querySelectorAll('.text')){const p=box(t);if(!p)continue;
    for(const q of bars){const w=Math.min(p.right,q.right)-Math.max(p.left,q.left),h=Math.min(p.bottom,q.bottom)-Math.max(p.top,q.top);
      if(w<=1||h<=1)continue;
      // Covered when the bar is what shows at the middle of the shared box.
      const hit=document.elementFromPoint((Math.max(p.left,q.left)+Math.min(p.right,q.right))/2,(Math.max(p.top,q.top)+Math.min(p.bottom,q.bottom))/2);
      if(hit&&hit.tagName==='PROGRESS'){out.push('under a bar '+((t.closest('[data-testid]')||{dataset:{}}).dataset.testid||'')+' "'+(t.textContent||'').trim().slice(0,16)+'"');break;}}}
  return out.slice(0,20).join('\n');})())JS");
    }

    // How far below the heading of a shelf its first card stands, and how far the next section stands
    // below that card's last line.
    static json shelfGaps(HeadlessChromium& browser, const std::string& shelf, const std::string& card) {
        return browser.evaluate("(function(){const s=" + element(shelf) + ",c=" + element(card) +
                                ";if(!s||!c)return null;const h=s.firstElementChild.getBoundingClientRect(),"
                                "b=c.getBoundingClientRect();"
                                "let next=null;for(let e=s;e&&!next;e=e.parentElement)if(e.nextElementSibling)"
                                "next=e.nextElementSibling;const t=next?next.getBoundingClientRect().top:NaN;"
                                "return {heading:b.top-h.bottom,next:t-b.bottom};})()");
    }

    // Photographs the screen at rest and keeps what is wrong on it (a suite that checks something
    // else of each screen the walk comes to looks at it here instead).
    virtual void photograph(HeadlessChromium& browser, const std::string& name) {
        // The watch tab's search button and the mini-app's window float over the page wherever they
        // stand (the watch suites check that the page's end scrolls clear of the button): what passes
        // under them is no fault here.
        std::string found = photographAtRest(browser, "tour-" + name, {"/ watch.searchButton", "/ miniApp."}, pictures);
        for (const std::string& more : {orphanedLines(browser), textsUnderBars(browser)})
            if (!more.empty()) found += (found.empty() ? "" : "\n") + more;
        if (!found.empty()) faults.push_back(name + ":\n" + found);
    }

    // Where the control is not wholly inside the window, or a text of it is cut along its line (a
    // report; empty when it is whole and in view).
    static std::string notWhollyInView(HeadlessChromium& browser, const std::string& identifier) {
        return browser.evaluateString(
            "(function(){const e=" + element(identifier) +
            ";if(!e)return 'missing';const r=e.getBoundingClientRect();"
            "if(r.left<-0.5||r.top<-0.5||r.right>innerWidth+0.5||r.bottom>innerHeight+0.5)"
            "return 'at '+JSON.stringify({l:r.left,t:r.top,r:r.right,b:r.bottom})+' in '+innerWidth+'x'+innerHeight;"
            "for(const t of [e,...e.querySelectorAll('.text')])if(t.classList.contains('text')&&"
            "t.scrollWidth>t.clientWidth+0.5)return 'a text cut: '+t.textContent.slice(0,20);"
            "return '';})()");
    }
    void expectInView(HeadlessChromium& browser, const std::string& identifier, const std::string& tag) {
        const std::string where = notWhollyInView(browser, identifier);
        if (!where.empty()) faults.push_back(tag + ": " + identifier + " " + where);
    }

    // In the chat room: `line` typed into the composer (photographed as `shot`, the composer and its
    // send button whole in the window), sent, standing in the room with the field empty again; then
    // a tap on the messages lowers the keyboard, and the tab bar it hid comes back.
    void sendALine(HeadlessChromium& browser, const std::string& line, const std::string& shot,
                   const std::string& tag) {
        see(browser, present("chat.input"), "the chat room");
        page::typeInto(browser, "chat.input", line);
        photograph(browser, shot);
        expectInView(browser, "chat.composer", tag);
        expectInView(browser, "chat.send", tag);
        tap(browser, "chat.send");
        see(browser,
            field("chat.input") + ".value===''&&" + element("chat.timeline") + ".textContent.includes(" +
                json(line).dump() + ")",
            "the line sent");
        tap(browser, "chat.timeline");
        see(browser, "!document.documentElement.hasAttribute('data-keyboard')", "the keyboard lowered");
        inSight(browser, "tab.watch");
    }

    // On the wallet: a transfer of 100 silver coins to 654321 typed into its card, whose preview
    // button is brought into sight (the person presses it next).
    static void fillTheTransfer(HeadlessChromium& browser) {
        reveal(browser, "wallet.transferUID");
        page::typeInto(browser, "wallet.transferUID", "654321");
        reveal(browser, "wallet.transferAmount");
        page::typeInto(browser, "wallet.transferAmount", "100");
        reveal(browser, "wallet.previewTransfer");
    }

    // From the profile hub, each of its settings pages opened in turn, `onPage` run there with the
    // page's section, and the hub again.
    static void eachSettingsPage(HeadlessChromium& browser, const std::function<void(const std::string&)>& onPage) {
        for (const std::string section :
             {"account", "appearance", "notifications", "playback", "miniApp", "services", "support"}) {
            tap(browser, "profile.row." + section);
            see(browser, present("page." + section), "the " + section + " page");
            onPage(section);
            browser.click("button.back");
            see(browser, present("profile.row." + section) + "&&" + absent("page." + section), "the profile hub again");
        }
    }

    // Walks every tab and the screens under it in a window tagged `tag`, photographing each and
    // keeping what is wrong on it.
    void walkEveryScreen(HeadlessChromium& browser, const std::string& tag) {
        see(browser, present("tab.home"), "the tab bar");
        tap(browser, "tab.home");
        see(browser, present("screen.home") + "&&" + present("home.wallet"), "the home tab");
        photograph(browser, "home-" + tag);
        see(browser, whole("home.greeting"), "the home's greeting whole on its line");
        reveal(browser, "home.community");
        photograph(browser, "home-lower-" + tag);
        see(browser,
            "(function(){const e=" + element("home.games.count") +
                ";const r=document.createRange();r.selectNodeContents(e);"
                "return new Set([...r.getClientRects()].map(q=>Math.round(q.top))).size===1;})()",
            "the count of games on one line");
        // The floating mini-app over the home tab.
        tap(browser, "miniApp.launcher");
        see(browser, present("miniApp.panel"), "the mini-app's panel");
        photograph(browser, "miniapp-" + tag);
        tap(browser, "miniApp.close");
        see(browser, absent("miniApp.panel"), "the panel closed");
        tap(browser, "home.wallet");
        see(browser, present("wallet.back"), "the wallet");
        photograph(browser, "wallet-" + tag);
        tap(browser, "wallet.back");
        see(browser, absent("wallet.back"), "the home tab again");

        tap(browser, "tab.games");
        see(browser, present("lobby.table.zhajinhua.70"), "the lobby with its tables", std::chrono::seconds(60));
        photograph(browser, "games-" + tag);
        see(browser, whole("games.title"), "the lobby's title whole on its line");
        tap(browser, "lobby.card.zhajinhua.enter");
        see(browser, present("game.sheet.zhajinhua"), "the zhajinhua page");
        photograph(browser, "game-zhajinhua-" + tag);
        tap(browser, "game.back");
        see(browser, absent("game.sheet.zhajinhua"), "the lobby again");
        tap(browser, "lobby.card.lucky.enter");
        see(browser, present("lucky.close"), "the lucky wheel");
        photograph(browser, "lucky-" + tag);
        tap(browser, "lucky.close");
        see(browser, absent("lucky.close"), "the lobby again");
        tap(browser, "lobby.card.horse.enter");
        see(browser, present("horse.close"), "the horse game");
        photograph(browser, "horse-" + tag);
        tap(browser, "horse.close");
        see(browser, absent("horse.close"), "the lobby again");
        // The games of their own modules: the dice forum's sheet, the scratch card and Texas
        // hold'em in place of the lobby; each goes back to the lobby. The fake portal plays none
        // of them: the notice of what it answered is closed first. The dice forum's load
        // always ends in one, and on busy cores it comes well after the page: it is waited for.
        for (const auto& [game, opener] : {std::pair<std::string, std::string>{"dice", "lobby.card.dice.enter"},
                                           {"scratch", "lobby.card.scratch.enter"},
                                           {"texas", "texas.lobby.open"}}) {
            tap(browser, opener);
            see(browser, present("game.back"), "the " + game + " game");
            if (game == "dice") see(browser, present("dice.alert.ok"), "the dice forum's notice");
            settle(browser);
            if (browser.evaluateBool(present(game + ".alert.ok"))) {
                tap(browser, game + ".alert.ok");
                see(browser, absent(game + ".alert.ok"), "the notice closed");
            }
            photograph(browser, game + "-" + tag);
            if (game == "scratch") {
                // The board's panels line up with the hero above them, on a wide window too,
                // where they are narrower than the column.
                const double offset = browser.evaluateNumber(
                    "(function(){const h=" + element("scratch.hero") + ",c=" + element("scratch.board") +
                    ";if(!h||!c)return 1e9;"
                    "return Math.abs(c.getBoundingClientRect().left-h.getBoundingClientRect().left);})()");
                if (offset > 2)
                    faults.push_back("scratch-" + tag + ": the board stands " + std::to_string(offset) +
                                     " px off the hero's leading edge");
            }
            tap(browser, "game.back");
            see(browser, present("lobby.card.zhajinhua.enter") + "&&" + absent("game.back"), "the lobby again");
        }

        // The home stands once its hero does: each visit of the tab picks the hero anew after the
        // page's first frames, and a home read before it has every row a hero's height higher
        // than where it comes to rest.
        tap(browser, "tab.watch");
        see(browser, present("watch.routeButton") + "&&" + present("continue.card.0") + "&&" + present("hero.details"),
            "the watch home with its hero", std::chrono::seconds(60));
        photograph(browser, "watch-" + tag);
        // The continue-watching cards stand the stack's 12 points below their heading, and the
        // next shelf follows them after its own spacing, whatever room the page had estimated.
        const json gaps = shelfGaps(browser, "shelf.continue", "continue.card.0");
        if (gaps.is_null() || std::abs(gaps["heading"].get<double>() - 12) > 2 || gaps["next"].get<double>() < 20)
            faults.push_back("watch-" + tag + ": the continue shelf's gaps " + gaps.dump());

        tap(browser, "tab.resources");
        see(browser, present("screen.resources"), "the resources tab");
        photograph(browser, "resources-" + tag);
        tap(browser, "resources.mode.downloaders");
        see(browser, absent("resources.loginCard"), "the downloaders' pane");
        photograph(browser, "downloaders-" + tag);

        tap(browser, "tab.chat");
        see(browser, present("chat.composer"), "the chat room");
        photograph(browser, "chat-" + tag);

        tap(browser, "tab.profile");
        see(browser, present("screen.profile") + "&&" + present("profile.row.appearance"), "the profile hub");
        photograph(browser, "profile-" + tag);
        // The hub's title stands in the large title style, not the pushed pages' inline one.
        const double titleSize = browser.evaluateNumber(
            "(function(){const t=[...document.querySelectorAll('.navtitle')].find(e=>e.textContent==='设置');"
            "return t&&t.getClientRects().length?parseFloat(getComputedStyle(t).fontSize):0;})()");
        if (titleSize < 30) faults.push_back("profile-" + tag + ": the title is " + std::to_string(titleSize) + " px");
        eachSettingsPage(browser, [&](const std::string& section) {
            photograph(browser, "settings-" + section + "-" + tag);
            // A pushed page's inline title stands centred over its bar, the back button before it.
            const double offCentre = browser.evaluateNumber(
                "(function(){const "
                "t=[...document.querySelectorAll('.navtitle')].filter(e=>e.getClientRects().length).pop();"
                "if(!t)return 1e9;const a=t.getBoundingClientRect(),b=t.parentElement.getBoundingClientRect();"
                "return Math.abs((a.left+a.right)/2-(b.left+b.right)/2);})()");
            if (offCentre > 2)
                faults.push_back("settings-" + section + "-" + tag + ": the title stands " + std::to_string(offCentre) +
                                 " px off the bar's centre");
        });
    }

    std::vector<std::string> faults;
    // How photograph() takes its pictures (a suite whose walk reads nothing of them may have them
    // taken while the page is read, and wait for them before its next step).
    Picture pictures = Picture::waitedFor;
};

}  // namespace varnu::testing
