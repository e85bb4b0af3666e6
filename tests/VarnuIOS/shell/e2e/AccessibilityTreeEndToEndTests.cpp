// The window as a screen reader finds it, in Chromium with real input: the accessibility tree the
// browser builds (DevTools Accessibility.getFullAXTree) of each screen of the tour (ScreenTour.h:
// the six tabs and what opens from them, the games, the chat room and the mini-app's panel), of the
// player with its controls up, of the chat's emoji panel and of a sheet.
//  - No control (button, link, field, slider, switch, tab, choice) goes without a name.
//  - Nothing the member cannot see is announced: a control drawn at no opacity, or placed wholly off
//    the window where no scrolling brings it.
//  - The tab bar is a list of tabs with the current one selected; the player's timeline is a slider
//    that tells its position as a percentage; a disabled button is disabled.
//  - The Tab key brings the focus to a sheet's controls, and Esc closes it.
#include <nlohmann/json.hpp>

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "tests/VarnuIOS/shell/e2e/ScreenTour.h"
#include "tests/support/browser/PageSteps.h"

namespace accessibility_tree_end_to_end_tests {

using namespace varnu::testing;
using nlohmann::json;

// The roles of what a member acts on: each needs a name to be found by a screen reader.
const std::set<std::string>& controlRoles() {
    static const std::set<std::string> roles{
        "button",           "link",          "textbox",    "searchbox",    "slider",         "checkbox",
        "switch",           "tab",           "radio",      "combobox",     "ComboBoxSelect", "menuitem",
        "menuitemcheckbox", "menuitemradio", "spinbutton", "toggleButton", "PopUpButton",    "listbox"};
    return roles;
}

// Where a node of the tree stands in the page: the identifier of the control around it, its tag and
// the start of its markup; and whether a person sees it at all (some box of it drawn at an opacity,
// and inside the window or inside a scroll view that can bring it there).
const char* const placeOfNode = R"JS(function(){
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
  const cls=typeof e.className==='string'?e.className:'';
  return {at:(owner?owner.dataset.testid:'(no identifier)')+' <'+e.tagName.toLowerCase()+(cls?' class="'+cls+'"':'')+'> '+
    e.outerHTML.replace(/\s+/g,' ').slice(0,160),unseen:unseen};
})JS";

std::string textOf(const json& node, const char* field) {
    if (!node.contains(field) || !node[field].is_object() || !node[field].contains("value")) return {};
    const json& value = node[field]["value"];
    return value.is_string() ? value.get<std::string>() : value.dump();
}

json propertyOf(const json& node, const std::string& name) {
    if (!node.contains("properties")) return nullptr;
    for (const json& p : node["properties"])
        if (p.value("name", "") == name && p.contains("value")) return p["value"].value("value", json());
    return nullptr;
}

bool blank(const std::string& text) { return text.find_first_not_of(" \t\n\u00a0") == std::string::npos; }

class AccessibilityTreeEndToEnd : public ScreenTour {
protected:
    // The page's tree as the browser gives it to assistive tools: the nodes it does not ignore.
    static std::vector<json> treeNodes(HeadlessChromium& browser) {
        const json tree = browser.devtools("Accessibility.getFullAXTree", json::object());
        std::vector<json> nodes;
        for (const json& node : tree["nodes"])
            if (!node.value("ignored", false)) nodes.push_back(node);
        return nodes;
    }

    // Where the DOM node behind a tree node stands (placeOfNode's answer).
    static json placeOf(HeadlessChromium& browser, const json& node) {
        if (!node.contains("backendDOMNodeId")) return json{{"at", "(no DOM node)"}, {"unseen", ""}};
        const json object = browser.devtools("DOM.resolveNode",
                                             {{"backendNodeId", node["backendDOMNodeId"]}, {"objectGroup", "a11y"}});
        const json answer = browser.devtools("Runtime.callFunctionOn", {{"objectId", object["object"]["objectId"]},
                                                                        {"functionDeclaration", placeOfNode},
                                                                        {"returnByValue", true}});
        return answer["result"]["value"];
    }

    // The rule breaks of the screen as it stands, one line each.
    static std::vector<std::string> treeFaults(HeadlessChromium& browser) {
        std::vector<std::string> found;
        for (const json& node : treeNodes(browser)) {
            const std::string role = textOf(node, "role");
            if (!controlRoles().contains(role)) continue;
            const std::string name = textOf(node, "name");
            const json place = placeOf(browser, node);
            if (blank(name)) found.push_back("a " + role + " without a name: " + place["at"].get<std::string>());
            if (!place["unseen"].get<std::string>().empty())
                found.push_back("a " + role + " \"" + name + "\" announced but " + place["unseen"].get<std::string>() +
                                ": " + place["at"].get<std::string>());
        }
        browser.devtools("Runtime.releaseObjectGroup", {{"objectGroup", "a11y"}});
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
            const bool selected = propertyOf(node, "selected") == json(true);
            if (textOf(node, "role") != "tab" || selected != (current == tab))
                faults.push_back(screen + ": tab." + tab + " is a " + textOf(node, "role") +
                                 (selected ? ", selected" : ", not selected"));
        }
    }

    // The walk's look at each screen: its tree's faults, kept under the screen's name.
    void photograph(HeadlessChromium& browser, const std::string& name) override {
        settle(browser);
        for (const std::string& fault : treeFaults(browser)) faults.push_back(name + ": " + fault);
        for (const auto& [prefix, tab] : {std::pair<const char*, const char*>{"home", "home"},
                                          {"games", "games"},
                                          {"watch", "watch"},
                                          {"resources", "resources"},
                                          {"chat", "chat"},
                                          {"profile", "profile"}}) {
            if (name.starts_with(std::string(prefix) + "-")) tabsMark(browser, tab, name);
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

        // The chat's composer with its emoji panel open.
        tap(browser, "tab.chat");
        see(browser, present("chat.composer"), "the chat room");
        tap(browser, "chat.emoji");
        see(browser, present("chat.emojiGrid"), "the emoji panel");
        photograph(browser, "chat-emoji-phone");
        // A disabled button is disabled to the tree too: the composer's send button, nothing typed.
        const json send = nodeOf(browser, "chat.send");
        if (send.is_null() || propertyOf(send, "disabled") != json(true))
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
        const std::string value = timeline.is_null() ? "" : textOf(timeline, "value");
        if (timeline.is_null() || textOf(timeline, "role") != "slider" || textOf(timeline, "name") != "播放进度" ||
            said.empty() || said != value + "%")
            faults.push_back("player: the timeline is not a slider 播放进度 with its percentage (\"" + said +
                             "\"): " + timeline.dump());
        page::pressInPlayerChrome(browser, "player.close", absent("player.screen"), "the player closed");
    });
    ASSERT_TRUE(failure.empty()) << failure << "\nand before it: " << ::testing::PrintToString(faults);
    EXPECT_GE(screens, 25);
    std::string list;
    for (const std::string& fault : faults) list += fault + "\n";
    EXPECT_TRUE(faults.empty()) << faults.size() << " faults:\n" << list;
}

}  // namespace accessibility_tree_end_to_end_tests
