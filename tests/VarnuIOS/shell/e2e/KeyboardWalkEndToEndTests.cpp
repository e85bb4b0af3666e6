// The member's keyboard in every one-line field of the app's screens and sheets, a tablet's hardware
// keyboard with an input method: what the input method composes reaches the window once, whole, when
// it commits (the Return it takes to commit is not the field's); a number pad's field keeps only the
// digits typed into it, and its model the numerals of what is committed; the field's own Return
// searches once where it searches and ends the typing (the keyboard goes down, the text stays). In
// a sheet or a dialog, Esc ends the typing and the next Esc closes it, the focus going back to the
// button that opened it; Tab goes from field to field and on to the sheet's button (a member signs
// in to Emby by the keyboard). The chat's composer holds at most 240 characters, a composition's
// commit too, and Return sends what it holds once. Fields walked: the Emby sign-in sheet's, the
// routes dialog's name, the Emby search, the wallet's transfer and exchange figures, the
// add-downloader sheet's and the chat's composer. A Chinese input method's digits are full-width:
// a number field keeps them as the digits 0-9, and no other numeral (三 is none).
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "tests/VarnuIOS/shell/e2e/MemberWindow.h"
#include "tests/support/browser/PageSteps.h"
#include "tests/support/core/Eventually.h"

namespace keyboard_walk_end_to_end_tests {

using namespace varnu::testing;
using nlohmann::json;

namespace {

const std::string keyboardDown = "!document.documentElement.hasAttribute('data-keyboard')";
const std::string keyboardUp = "document.documentElement.getAttribute('data-keyboard')==='up'";

// What the window last gave the page for the field (an input's value attribute).
std::string heldByWindow(const std::string& identifier) {
    return "(" + page::field(identifier) + ".getAttribute('value')||'')";
}
std::string focusedOn(const std::string& identifier) { return "document.activeElement===" + page::field(identifier); }

enum class Keys { text, digits };

struct FieldCase {
    const char* identifier;
    Keys keys;
};

}  // namespace

class KeyboardWalkEndToEnd : public MemberWindow {
protected:
    // Types into the field as a tablet's keyboard does: keys, an inserted text and an input method's
    // composition, whose committing Return is the input method's; then the field's own Return ends
    // the typing. Returns what the field holds then.
    static std::string typeAndReturn(HeadlessChromium& browser, const FieldCase& c) {
        const std::string id = c.identifier;
        tap(browser, id);
        see(browser, focusedOn(id) + "&&" + keyboardUp, id + " focused with the keyboard up");
        browser.pressKey("End");
        const std::string original = browser.evaluateString(page::field(id) + ".value");
        std::string expected = original;
        for (const char* key : {"1", "a", "2"}) {
            browser.pressKey(key);
            if (c.keys == Keys::text || key[0] != 'a') expected += key;
        }
        see(browser, heldByWindow(id) + "===" + json(expected).dump(), id + " holding the keys typed");
        // A number field's model keeps the numerals of what is committed: 好 is none.
        browser.setComposition("h");
        browser.setComposition("hao");
        browser.setComposition("好");
        browser.pressKeyForInputMethod("Enter");
        browser.insertText("好");
        if (c.keys == Keys::text) expected += "好";
        see(browser,
            heldByWindow(id) + "===" + json(expected).dump() + "&&" + page::field(id) +
                ".value===" + json(expected).dump(),
            id + " holding the committed composition");
        // A Chinese input method's digits are full-width and a paste is taken as it is: a text
        // field keeps both, a number field the digits 0-9 of them (no 三, no separator).
        browser.setComposition("３");
        browser.setComposition("３三");
        browser.pressKeyForInputMethod("Enter");
        browser.insertText("３三");
        browser.pasteText("４,");
        // An input method that commits a full-width digit at once, with no composition.
        browser.insertText("５");
        expected += c.keys == Keys::text ? "３三４,５" : "345";
        see(browser,
            heldByWindow(id) + "===" + json(expected).dump() + "&&" + page::field(id) +
                ".value===" + json(expected).dump(),
            id + " holding the composed and pasted digits");
        if (browser.evaluateString("String(" + focusedOn(id) + ")") != "true")
            throw std::runtime_error("the input method's Return ended the typing in " + id);
        browser.pressKey("Enter");
        see(browser, "!(" + focusedOn(id) + ")&&" + keyboardDown, "the typing in " + id + " ended by Return");
        see(browser, page::field(id) + ".value===" + json(expected).dump(), id + " keeping its text");
        // Taken back key by key, the field holds what it held before.
        tap(browser, id);
        browser.pressKey("End");
        const std::size_t added = c.keys == Keys::text ? 9 : 5;
        for (std::size_t i = 0; i < added; ++i) browser.pressKey("Backspace");
        see(browser, heldByWindow(id) + "===" + json(original).dump(), id + " holding its text again");
        browser.pressKey("Enter");
        see(browser, "!(" + focusedOn(id) + ")&&" + keyboardDown, "the typing in " + id + " ended again");
        return expected;
    }
    // Esc ends the typing in the field of the sheet `sheet`, the next one closes the sheet, and the
    // focus is back on `opener`.
    static void escapeFrom(HeadlessChromium& browser, const std::string& fieldID, const std::string& sheet,
                           const std::string& opener) {
        tap(browser, fieldID);
        see(browser, focusedOn(fieldID), fieldID + " focused");
        browser.pressKey("Escape");
        see(browser, "!(" + focusedOn(fieldID) + ")&&" + keyboardDown + "&&" + present(sheet),
            "the typing ended by Esc, " + sheet + " still open");
        browser.pressKey("Escape");
        see(browser, absent(sheet), sheet + " closed by the second Esc");
        see(browser, "document.activeElement===" + element(opener), "the focus back on " + opener);
    }
    std::size_t searchesOf(const std::string& term) const {
        std::size_t count = 0;
        for (const auto& request : emby.requests())
            if (request.queryItem("SearchTerm").value_or("") == term) ++count;
        return count;
    }
};

TEST_F(KeyboardWalkEndToEnd, EveryOneLineFieldTakesAComposedTextWholeAndItsReturnOnce) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    startApp();
    std::string failure = browse([&](HeadlessChromium& browser) {
        // The Emby sign-in sheet: its fields, then Esc.
        see(browser, present("tab.watch"), "the tab bar");
        tap(browser, "tab.watch");
        tap(browser, "watch.connectNow");
        see(browser, present("emby.login.form"), "the sign-in sheet");
        for (const FieldCase& c :
             {FieldCase{"emby.login.serverURL", Keys::text}, FieldCase{"emby.login.username", Keys::text},
              FieldCase{"emby.login.password", Keys::text}})
            typeAndReturn(browser, c);
        escapeFrom(browser, "emby.login.username", "emby.login.form", "watch.connectNow");
        std::printf("[keys] %s\n", screenshot(browser, "keyboard-walk-sheet-closed").c_str());
        // Signing in by the keyboard alone: Return on the focused button opens the sheet again, Tab
        // goes from field to field and on to the sign-in button, which Return presses.
        browser.pressKey("Enter");
        see(browser, present("emby.login.form"), "the sign-in sheet opened by Return");
        tap(browser, "emby.login.serverURL");
        browser.insertText(emby.serverURL());
        for (const auto& [next, text] :
             {std::pair<std::string, std::string>{"emby.login.username", "alice"}, {"emby.login.password", "secret"}}) {
            browser.pressKey("Tab");
            see(browser, focusedOn(next), next + " focused by Tab");
            browser.insertText(text);
        }
        browser.pressKey("Tab");
        see(browser, "document.activeElement===" + element("emby.login.signIn"), "the sign-in button focused by Tab");
        browser.pressKey("Enter");
        see(browser, absent("emby.login") + "&&" + present("watch.alert.ok"), "the watch home's notice",
            std::chrono::seconds(90));
        tap(browser, "watch.alert.ok");
        see(browser, absent("watch.alert.ok") + "&&" + present("watch.routeButton"), "the watch home's header");

        // The routes dialog's name field, then Esc.
        tap(browser, "watch.routeButton");
        see(browser, present("routes.dialog"), "the routes dialog");
        typeAndReturn(browser, {"routes.name", Keys::text});
        escapeFrom(browser, "routes.name", "routes.dialog", "watch.routeButton");
        std::printf("[keys] %s\n", screenshot(browser, "keyboard-walk-routes-closed").c_str());

        // The search: the input method's Return searches nothing; the field's searches once.
        tap(browser, "watch.searchButton");
        see(browser, present("watch.searchField"), "the search page");
        tap(browser, "watch.searchField");
        see(browser, focusedOn("watch.searchField"), "the search field focused");
        browser.setComposition("liulang");
        browser.setComposition("流浪地球");
        browser.pressKeyForInputMethod("Enter");
        browser.insertText("流浪地球");
        see(browser, heldByWindow("watch.searchField") + "==='流浪地球'", "the committed search text");
        settle(browser);
        if (searchesOf("流浪地球") != 0) throw std::runtime_error("the input method's Return searched");
        browser.pressKey("Enter");
        see(browser, "!(" + focusedOn("watch.searchField") + ")&&" + keyboardDown, "the typing ended by the search");
        if (!eventually([&] { return searchesOf("流浪地球") > 0; }, std::chrono::seconds(30)))
            throw std::runtime_error("Return never searched");
        see(browser, page::pageShows("搜索结果"), "the search's results", std::chrono::seconds(60));
        settle(browser);
        if (const std::size_t searches = searchesOf("流浪地球"); searches != 1)
            throw std::runtime_error("Return searched " + std::to_string(searches) + " times");

        // The wallet's figures: number pads.
        tap(browser, "tab.home");
        tap(browser, "home.wallet");
        see(browser, present("wallet.transferUID"), "the wallet");
        for (const FieldCase& c :
             {FieldCase{"wallet.transferUID", Keys::digits}, FieldCase{"wallet.transferAmount", Keys::digits},
              FieldCase{"wallet.exchangeAmount", Keys::digits}}) {
            reveal(browser, c.identifier);
            typeAndReturn(browser, c);
        }

        tap(browser, "wallet.back");

        // The add-downloader sheet: Return ends the typing in each field, Tab goes from one field
        // to the next in the order they stand, Esc ends the typing and closes the sheet.
        tap(browser, "tab.resources");
        tap(browser, "resources.mode.downloaders");
        tap(browser, "downloaders.addServer");
        see(browser, present("addServer.sheet"), "the add-downloader sheet");
        const std::vector<std::string> downloaderFields{"addServer.name", "addServer.url", "addServer.username",
                                                        "addServer.password", "addServer.group"};
        for (const auto& identifier : downloaderFields) typeAndReturn(browser, {identifier.c_str(), Keys::text});
        tap(browser, downloaderFields.front());
        for (std::size_t i = 1; i < downloaderFields.size(); ++i) {
            browser.pressKey("Tab");
            see(browser, focusedOn(downloaderFields[i]), downloaderFields[i] + " focused by Tab");
        }
        escapeFrom(browser, "addServer.url", "addServer.sheet", "downloaders.addServer");

        // The chat's composer: 240 characters at most, a commit cut to them; Return sends once.
        tap(browser, "tab.chat");
        tap(browser, "chat.input");
        see(browser, focusedOn("chat.input"), "the composer focused");
        std::string long238;
        for (int i = 0; i < 238; ++i) long238 += "字";
        browser.insertText(long238);
        see(browser, page::field("chat.input") + ".value.length===238", "the long draft");
        browser.setComposition("nihaoma");
        browser.setComposition("你好吗");
        browser.pressKeyForInputMethod("Enter");
        browser.insertText("你好吗");
        const std::string cut = long238 + "你好";
        see(browser, page::field("chat.input") + ".value===" + json(cut).dump(), "the draft cut to 240 characters");
        see(browser, page::field("chat.input") + ".defaultValue===" + json(cut).dump(),
            "the window holding the 240 characters");
        see(browser,
            page::field("chat.input") + ".selectionStart===240&&" + page::field("chat.input") + ".selectionEnd===240",
            "the caret at the draft's end");
        const std::size_t sentBefore = chat->sentBodies().size();
        browser.pressKey("Enter");
        see(browser, page::field("chat.input") + ".value===''&&" + focusedOn("chat.input"),
            "the draft sent and the composer still focused");
        settle(browser);
        const auto sent = chat->sentBodies();
        if (sent.size() != sentBefore + 1)
            throw std::runtime_error("Return sent " + std::to_string(sent.size() - sentBefore) + " messages");
        if (sent.back().value("text", "") != cut)
            throw std::runtime_error("the message sent was " + sent.back().dump());
    });
    ASSERT_TRUE(failure.empty()) << failure;
}

}  // namespace keyboard_walk_end_to_end_tests
