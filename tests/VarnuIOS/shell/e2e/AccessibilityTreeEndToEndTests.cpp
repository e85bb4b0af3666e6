// The window as a screen reader finds it, in Chromium with real input: the accessibility tree the
// browser builds (DevTools Accessibility.getFullAXTree) of each screen of the tour (ScreenTour.h:
// the six tabs and what opens from them, the games, the chat room and the mini-app's panel) at a
// phone's and a tablet's size, of the player with its controls up, of the chat's emoji panel, of a
// library's grid and a series' page, of the watch tab's menu, of two sheets and of the floating
// navigation that stands in for the tab bar.
//  - No control (button, link, field, slider, switch, tab, choice) goes without a name, and no
//    picture is announced without one (decorative ones are left out).
//  - Nothing the member cannot see or reach is announced: a control drawn at no opacity, placed
//    wholly off the window where no scrolling brings it, or lying under the sheet in front.
//  - The tab bar is a list of tabs with the current one selected, and so are the hero's dots and
//    the floating navigation's menu; the player's timeline is a slider that tells its position as a
//    percentage; a disabled button is disabled; a closed menu's buttons are not in the tree.
//  - The Tab key brings the focus to a sheet's controls at once (what lies under it is passed over),
//    and Esc closes it.
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "tests/VarnuIOS/shell/e2e/ScreenTour.h"
#include "tests/support/browser/PageSteps.h"

namespace accessibility_tree_end_to_end_tests {

using namespace varnu::testing;
using nlohmann::json;

namespace {

// The roles of what a member acts on: each needs a name to be found by a screen reader.
const std::set<std::string>& axControlRoles() {
    static const std::set<std::string> roles{
        "button",           "link",          "textbox",    "searchbox",    "slider",         "checkbox",
        "switch",           "tab",           "radio",      "combobox",     "ComboBoxSelect", "menuitem",
        "menuitemcheckbox", "menuitemradio", "spinbutton", "toggleButton", "PopUpButton",    "listbox"};
    return roles;
}

// Where a node of the tree stands in the page: the identifier of the control around it, its tag and
// the start of its markup; and whether a person sees it at all (some box of it drawn at an opacity,
// and inside the window or inside a scroll view that can bring it there).
const char* const axPlaceScript = R"JS(function(){
  const e=this.nodeType===1?this:this.parentElement;
  const owner=e.closest('[data-testid]');
  let unseen='';
  for(let p=e;p&&p.nodeType===1;p=p.parentElement){if(parseFloat(getComputedStyle(p).opacity)<0.01){unseen='drawn at no opacity';break;}}
  const r=e.getBoundingClientRect();
  if(!unseen&&r.width>0&&r.height>0&&(r.right<=0||r.bottom<=0||r.left>=innerWidth||r.top>=innerHeight)){
    let scrolled=false;
    for(let p=e.parentElement;p;p=p.parentElement){const s=getComputedStyle(p);
      if(/(auto|scroll)/.test(s.overflowX+s.overflowY)&&(p.scrollHeight>p.clientHeight+1||p.scrollWidth>p.clientWidth+1)){scrolled=true;break;}}
    if(!scrolled)unseen='placed off the window';
  }
  // Under the frontmost sheet, cover or dialog (a popover leaves the window under it in reach).
  const front=[...document.querySelectorAll('#root>.layer:not(.Popover):not([aria-hidden=true])')].pop();
  if(!unseen&&front&&!front.contains(e))unseen='under the sheet in front';
  const cls=typeof e.className==='string'?e.className:'';
  return {at:(owner?owner.dataset.testid:'(no identifier)')+' <'+e.tagName.toLowerCase()+(cls?' class="'+cls+'"':'')+'> '+
    e.outerHTML.replace(/\s+/g,' ').slice(0,160),unseen:unseen};
})JS";

std::string axText(const json& node, const char* field) {
    if (!node.contains(field) || !node[field].is_object() || !node[field].contains("value")) return {};
    const json& value = node[field]["value"];
    return value.is_string() ? value.get<std::string>() : value.dump();
}

json axProperty(const json& node, const std::string& name) {
    if (!node.contains("properties")) return nullptr;
    for (const json& p : node["properties"])
        if (p.value("name", "") == name && p.contains("value")) return p["value"].value("value", json());
    return nullptr;
}

bool blankName(const std::string& text) { return text.find_first_not_of(" \t\n\u00a0") == std::string::npos; }

}  // namespace

class AccessibilityTreeEndToEnd : public ScreenTour {
protected:
    void SetUp() override {
        ScreenTour::SetUp();
        // Two stickers in the portal's catalogue: one with a label, one without.
        json items = json::array();
        for (const auto& [id, label] :
             {std::pair<const char*, const char*>{"bqb-00000000000000c1", "猫猫"}, {"bqb-00000000000000c2", ""}})
            items.push_back({{"id", id}, {"type", "sticker"}, {"label", label}, {"url", ""}, {"attribution", ""}});
        portal.on("/api/portal/chat/media/catalog", [items](const LoopbackRequest&) {
            return FakePortal::json(200, json{{"ok", true}, {"items", items}}.dump());
        });
    }

    // The page's tree as the browser gives it to assistive tools: the nodes it does not ignore.
    static std::vector<json> treeNodes(HeadlessChromium& browser) {
        const json tree = browser.devtools("Accessibility.getFullAXTree", json::object());
        std::vector<json> nodes;
        for (const json& node : tree["nodes"])
            if (!node.value("ignored", false)) nodes.push_back(node);
        return nodes;
    }

    // The page took a node of the tree away while the tree was being walked.
    struct NodeGone {};

    // Where the DOM node behind a tree node stands (axPlaceScript's answer).
    static json placeOf(HeadlessChromium& browser, const json& node) {
        if (!node.contains("backendDOMNodeId")) return json{{"at", "(no DOM node)"}, {"unseen", ""}};
        json object;
        try {
            object = browser.devtools("DOM.resolveNode",
                                      {{"backendNodeId", node["backendDOMNodeId"]}, {"objectGroup", "a11y"}});
        } catch (const std::runtime_error& e) {
            if (std::string_view(e.what()).find("No node with given id found") != std::string_view::npos)
                throw NodeGone{};
            throw;
        }
        const json answer = browser.devtools("Runtime.callFunctionOn", {{"objectId", object["object"]["objectId"]},
                                                                        {"functionDeclaration", axPlaceScript},
                                                                        {"returnByValue", true}});
        return answer["result"]["value"];
    }

    // The rule breaks of the screen as it stands, one line each. A screen that changes while its
    // tree is walked (a node it took away; a loaded machine makes the walk long) is walked again.
    static std::vector<std::string> treeFaults(HeadlessChromium& browser) {
        for (int walk = 1;; ++walk) {
            try {
                auto found = walkTree(browser);
                browser.devtools("Runtime.releaseObjectGroup", {{"objectGroup", "a11y"}});
                return found;
            } catch (const NodeGone&) {
                browser.devtools("Runtime.releaseObjectGroup", {{"objectGroup", "a11y"}});
                if (walk == 5) return {"the screen took nodes away during each of five walks of its tree"};
            }
        }
    }

    static std::vector<std::string> walkTree(HeadlessChromium& browser) {
        std::vector<std::string> found;
        for (const json& node : treeNodes(browser)) {
            const std::string role = axText(node, "role");
            const std::string name = axText(node, "name");
            // A picture the tree keeps is one with something to say; decorative ones are left out.
            if ((role == "image" || role == "img") && blankName(name)) {
                found.push_back("an unnamed picture announced: " + placeOf(browser, node)["at"].get<std::string>());
                continue;
            }
            if (!axControlRoles().contains(role)) continue;
            const json place = placeOf(browser, node);
            if (blankName(name)) found.push_back("a " + role + " without a name: " + place["at"].get<std::string>());
            if (!place["unseen"].get<std::string>().empty())
                found.push_back("a " + role + " \"" + name + "\" announced but " + place["unseen"].get<std::string>() +
                                ": " + place["at"].get<std::string>());
        }
        return found;
    }

    // The tree node of the control under `identifier` (null when the tree has none for it).
    static json nodeOf(HeadlessChromium& browser, const std::string& identifier) {
        const json document = browser.devtools("DOM.getDocument", {{"depth", 0}});
        const json found = browser.devtools("DOM.querySelector", {{"nodeId", document["root"]["nodeId"]},
                                                                  {"selector", control(identifier)}});
        if (found.value("nodeId", 0) == 0) return nullptr;
        const json partial = browser.devtools("Accessibility.getPartialAXTree",
                                              {{"nodeId", found["nodeId"]}, {"fetchRelatives", false}});
        for (const json& node : partial["nodes"])
            if (!node.value("ignored", false)) return node;
        return nullptr;
    }

    // Each tab of the bar is a tab, and only the one of `current` is selected.
    void tabsMark(HeadlessChromium& browser, const std::string& current, const std::string& screen) {
        for (const char* tab : {"home", "games", "watch", "resources", "chat", "profile"}) {
            const json node = nodeOf(browser, std::string("tab.") + tab);
            if (node.is_null()) {
                faults.push_back(screen + ": the tree has no node for tab." + tab);
                continue;
            }
            const bool selected = axProperty(node, "selected") == json(true);
            if (axText(node, "role") != "tab" || selected != (current == tab))
                faults.push_back(screen + ": tab." + tab + " is a " + axText(node, "role") +
                                 (selected ? ", selected" : ", not selected"));
        }
    }

    // The Tab key, pressed from where the focus stands, brings it to a control of the frontmost
    // layer (a sheet) that is not a field within a few presses (what lies under the sheet is passed
    // over); then Esc closes the layer (`closed`). Returns how many presses it took, or what went wrong.
    static std::string tabIntoAndEscape(HeadlessChromium& browser, const std::string& closed, int presses = 4) {
        const std::string front = "[...document.querySelectorAll('#root>.layer')].pop()";
        const std::string inFront =
            "(function(){const f=" + front +
            ",a=document.activeElement;return !!f&&!!a&&f.contains(a)&&!/^(INPUT|TEXTAREA|SELECT)$/.test("
            "a.tagName)&&a.getClientRects().length>0;})()";
        int pressed = 0;
        while (pressed < presses && !browser.evaluateBool(inFront)) {
            browser.pressKey("Tab");
            ++pressed;
        }
        if (!browser.evaluateBool(inFront))
            return "the focus never came to the sheet's controls after " + std::to_string(pressed) +
                   " Tab presses (it stands on " +
                   browser.evaluateString("(document.activeElement||{}).outerHTML?.slice(0,120)||''") + ")";
        const std::string on = browser.evaluateString(
            "(function(){const a=document.activeElement;return "
            "((a.closest('[data-testid]')||{dataset:{}}).dataset.testid||'')+' '+(a.getAttribute('aria-label')||a."
            "textContent.trim().slice(0,20));})()");
        browser.pressKey("Escape");
        if (!browser.waitFor(closed, std::chrono::seconds(15))) return "Esc left the sheet open (focus on " + on + ")";
        return std::to_string(pressed) + " presses to " + on;
    }

    // The hero's dots pick its poster: named tabs, one of them selected.
    void dotsMark(HeadlessChromium& browser, const std::string& screen) {
        int selected = 0, dots = 0;
        for (; dots < 12 && browser.evaluateBool(present("hero.dot." + std::to_string(dots))); ++dots) {
            const std::string dot = "hero.dot." + std::to_string(dots);
            const json node = nodeOf(browser, dot);
            if (node.is_null() || axText(node, "role") != "tab" || blankName(axText(node, "name"))) {
                faults.push_back(screen + ": " + dot + " is " + (node.is_null() ? "missing" : node.dump()));
                continue;
            }
            if (axProperty(node, "selected") == json(true)) ++selected;
        }
        if (dots > 1 && selected != 1)
            faults.push_back(screen + ": " + std::to_string(selected) + " of the hero's " + std::to_string(dots) +
                             " dots selected");
    }

    // A sheet, cover or dialog stands in front (the tab bar under it is out of reach).
    static constexpr const char* modalOpen =
        "document.querySelector('#root>.layer:not(.Popover):not([aria-hidden=true])')!==null";

    // The walk's look at each screen: its tree's faults, kept under the screen's name.
    void photograph(HeadlessChromium& browser, const std::string& name) override {
        // The screen at rest (what follows a scroll or a fade has come), photographed to be seen.
        page::atRest(browser);
        std::printf("[screen] %s: %s\n", name.c_str(), screenshot(browser, "a11y-" + name).c_str());
        std::vector<std::string> found = treeFaults(browser);
        // The tree is read node by node: a patch that lands between the reads shows a moment of
        // change, not the screen; what is wrong stays wrong on a second look.
        if (!found.empty()) {
            settle(browser);
            found = treeFaults(browser);
        }
        for (const std::string& fault : found) faults.push_back(name + ": " + fault);
        for (const auto& [prefix, tab] : {std::pair<const char*, const char*>{"home", "home"},
                                          {"games", "games"},
                                          {"watch", "watch"},
                                          {"resources", "resources"},
                                          {"chat", "chat"},
                                          {"profile", "profile"}}) {
            if (name.starts_with(std::string(prefix) + "-") && !browser.evaluateBool(modalOpen))
                tabsMark(browser, tab, name);
            if (name.starts_with("watch-") && !browser.evaluateBool(modalOpen)) dotsMark(browser, name);
        }
        ++screens;
    }

    int screens = 0;
};

TEST_F(AccessibilityTreeEndToEnd, EveryControlOfEveryScreenHasANameAndNothingUnseenIsAnnounced) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    startApp();
    std::string failure = browse([&](HeadlessChromium& browser) { signInToEmby(browser); });
    ASSERT_TRUE(failure.empty()) << failure;
    failure = browse([&](HeadlessChromium& browser) {
        walkEveryScreen(browser, "phone");

        // Sheets: the keyboard reaches their controls and Esc closes them.
        tap(browser, "tab.games");
        see(browser, present("lobby.card.lucky.enter"), "the lobby");
        tap(browser, "lobby.card.lucky.enter");
        see(browser, present("lucky.close"), "the lucky wheel's sheet");
        const std::string lucky = tabIntoAndEscape(browser, absent("lucky.close"));
        std::cout << "lucky wheel: " << lucky << std::endl;
        if (lucky.find(" presses to ") == std::string::npos) faults.push_back("lucky wheel: " + lucky);
        tap(browser, "tab.watch");
        see(browser, present("watch.routeButton"), "the watch home");
        tap(browser, "watch.routeButton");
        see(browser, present("routes.dialog"), "the routes dialog");
        photograph(browser, "routes-phone");
        const std::string routes = tabIntoAndEscape(browser, absent("routes.dialog"));
        std::cout << "routes: " << routes << std::endl;
        if (routes.find(" presses to ") == std::string::npos) faults.push_back("routes dialog: " + routes);
        tap(browser, "watch.more");
        see(browser, present("watch.more.external"), "the watch's menu");
        photograph(browser, "watch-menu-phone");
        browser.pressKey("Escape");
        see(browser, absent("watch.more.external"), "the menu closed");
        photograph(browser, "watch-menu-closed-phone");

        // A library's grid of films, and a series' page with its episodes.
        see(browser, present("libraryRow.lib-films.poster.0"), "the films row", std::chrono::seconds(60));
        tap(browser, "libraryRow.lib-films.header");
        see(browser, present("watch.grid.cell.0"), "the film grid", std::chrono::seconds(60));
        photograph(browser, "watch-grid-phone");
        tap(browser, "watch.back");
        see(browser, absent("watch.back"), "the watch home again");
        revealBelow(browser, "watch.scroll", "libraryRow.lib-shows.poster.0");
        const std::string series = posterTitled(browser, "libraryRow.lib-shows", "港湾故事");
        if (series.empty()) throw std::runtime_error("no 港湾故事 poster on the home");
        tap(browser, series);
        see(browser, present("detail.title") + "&&" + present("detail.episode.0"), "the series page",
            std::chrono::seconds(60));
        photograph(browser, "watch-series-phone");
        reveal(browser, "detail.episodes");
        photograph(browser, "watch-series-episodes-phone");
        tap(browser, "detail.back");
        see(browser, absent("detail.title"), "the watch home again");

        // The chat's composer with its emoji panel open.
        tap(browser, "tab.chat");
        see(browser, present("chat.composer"), "the chat room");
        // A closed menu is hidden from the tree as from the eye: the messages' menus ("回复") are in
        // the page, closed, and the tree has none of their buttons.
        see(browser, "[...document.querySelectorAll('.ctxmenu[hidden]')].some(m=>m.textContent.includes('回复'))",
            "the messages' closed menus");
        for (const json& node : treeNodes(browser))
            if (axText(node, "role") == "button" && axText(node, "name") == "回复")
                faults.push_back("chat: a closed menu's 回复 is announced");
        tap(browser, "chat.emoji");
        see(browser, present("chat.emojiGrid"), "the emoji panel");
        photograph(browser, "chat-emoji-phone");
        // The stickers: each named by its label, or as a sticker when it has none.
        see(browser, present("chat.mediaKind"), "the media panel's kinds");
        browser.click(control("chat.mediaKind") + " .seg[aria-checked=true] + .seg");
        see(browser, present("chat.media.bqb-00000000000000c2"), "the stickers");
        photograph(browser, "chat-stickers-phone");
        for (const auto& [id, name] : {std::pair<const char*, const char*>{"chat.media.bqb-00000000000000c1", "猫猫"},
                                       {"chat.media.bqb-00000000000000c2", "贴纸"}}) {
            const json node = nodeOf(browser, id);
            if (node.is_null() || axText(node, "name") != name)
                faults.push_back(std::string("chat: the sticker ") + id + " is not named " + name + ": " +
                                 (node.is_null() ? "missing" : node.dump()));
        }
        // A disabled button is disabled to the tree too: the composer's send button, nothing typed.
        const json send = nodeOf(browser, "chat.send");
        if (send.is_null() || axProperty(send, "disabled") != json(true))
            faults.push_back("chat: the send button with nothing to send is not disabled: " + send.dump());

        // The player, its controls up.
        tap(browser, "tab.watch");
        see(browser, present("continue.card.0"), "the films to continue", std::chrono::seconds(60));
        tap(browser, "continue.card.0");
        see(browser, present("player.screen"), "the player", std::chrono::seconds(60));
        see(browser, "document.querySelector('[data-surface] video,[data-surface] canvas')!==null", "the picture",
            std::chrono::seconds(60));
        page::leaveFullscreen(browser, present("player.screen"));
        // The film paused (the space bar), so that the timeline stands still while it is read.
        const std::string rate =
            "(function(){const v=document.querySelector('[data-surface] video');if(v)return v.paused?0:1;"
            "const s=Object.values(window.varnuMedia.surfaces).find(s=>s.timeline);return s?s.timeline.rate:-1;})()";
        see(browser, "document.querySelector('[data-keys~=\"Space\"]')!==null&&" + rate + "===1", "the film playing");
        browser.pressKey(" ");
        see(browser, rate + "===0", "the film paused");
        page::pressInPlayerChrome(browser, "player.timeline", present("player.timeline"), "the player's controls");
        photograph(browser, "player-phone");
        // The timeline: a slider named 播放进度 whose value is the percentage it reads out.
        const json timeline = nodeOf(browser, "player.timeline");
        const std::string said = browser.evaluateString(element("player.timeline") +
                                                        ".getAttribute('aria-valuetext')||''");
        const std::string value = timeline.is_null() ? "" : axText(timeline, "value");
        if (timeline.is_null() || axText(timeline, "role") != "slider" || axText(timeline, "name") != "播放进度" ||
            said.empty() || said != value + "%")
            faults.push_back("player: the timeline is not a slider 播放进度 with its percentage (\"" + said +
                             "\"): " + timeline.dump());
        page::pressInPlayerChrome(browser, "player.close", absent("player.screen"), "the player closed");
    });
    ASSERT_TRUE(failure.empty()) << failure << "\nand before it: " << ::testing::PrintToString(faults);
    // The tour again on a tablet, where pages stand side by side and bars hold more.
    failure = browse([&](HeadlessChromium& browser) { walkEveryScreen(browser, "tablet"); }, 1024, 1366);
    ASSERT_TRUE(failure.empty()) << failure << "\nand before it: " << ::testing::PrintToString(faults);
    // The floating navigation in place of the tab bar: its toggle a named button that tells the
    // allowances after its name, its menu's rows the tabs with the current one selected.
    failure = browse([&](HeadlessChromium& browser) {
        tap(browser, "tab.profile");
        tap(browser, "profile.row.appearance");
        see(browser, present("navigation.style"), "the navigation card");
        inSight(browser, "navigation.style");
        browser.click(control("navigation.style") + " .seg[aria-checked=false]");
        see(browser, present("floating-navigation-toggle") + "&&" + absent("tab.profile"), "the floating toggle");
        photograph(browser, "floating-navigation-phone");
        const json toggle = nodeOf(browser, "floating-navigation-toggle");
        if (toggle.is_null() || axText(toggle, "role") != "button" || axText(toggle, "name") != "展开导航菜单" ||
            axText(toggle, "description").find("游戏剩余") == std::string::npos)
            faults.push_back("the floating toggle is not the button 展开导航菜单 with its allowances: " +
                             (toggle.is_null() ? std::string("missing") : toggle.dump()));
        browser.click(browser.centreOf(control("floating-navigation-toggle")));
        see(browser, present("floating-navigation-menu"), "the open menu");
        photograph(browser, "floating-navigation-menu-phone");
        for (const char* tab : {"home", "games", "watch", "resources", "chat", "profile"}) {
            const json row = nodeOf(browser, std::string("floating-navigation-") + tab);
            const bool selected = !row.is_null() && axProperty(row, "selected") == json(true);
            if (row.is_null() || axText(row, "role") != "tab" || selected != (std::string(tab) == "profile"))
                faults.push_back(std::string("the floating menu's ") + tab + " row is " +
                                 (row.is_null() ? std::string("missing") : row.dump()));
        }
        browser.click(browser.centreOf(control("floating-navigation-toggle")));
        see(browser, absent("floating-navigation-menu"), "the menu closed");
        browser.click(control("navigation.style") + " .seg[aria-checked=false]");
        see(browser, present("tab.profile"), "the tab bar again");
    });
    ASSERT_TRUE(failure.empty()) << failure << "\nand before it: " << ::testing::PrintToString(faults);
    EXPECT_GE(screens, 56);
    std::string list;
    for (const std::string& fault : faults) list += fault + "\n";
    EXPECT_TRUE(faults.empty()) << faults.size() << " faults:\n" << list;
}

}  // namespace accessibility_tree_end_to_end_tests
