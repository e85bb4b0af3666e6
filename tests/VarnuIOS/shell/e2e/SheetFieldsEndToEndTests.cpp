// Every field of every sheet of the app that has one, typed into in Chromium as a member types:
// key by key (with a backspace), inserted text and an input method's composition. After every step
// the field shows exactly what was typed and the window holds the same text (what the page's field
// carries from the window: an input's value attribute, a text area's content); at the end the typed
// text is taken back key by key. The sheets: the Emby sign-in sheet, the routes dialog (whose
// address editor starts empty and shows its placeholder once), the external Emby connection sheet
// and the chat's game sign-up sheet.
#include <nlohmann/json.hpp>

#include <chrono>

#include "tests/VarnuIOS/shell/e2e/MemberWindow.h"
#include "tests/VarnuIOS/shell/e2e/TenHalfSignup.h"

namespace sheet_fields_end_to_end_tests {

using namespace varnu::testing;
using nlohmann::json;

class SheetFieldsEndToEnd : public MemberWindow {
protected:
    // What the window last gave the page for the field.
    static std::string windowText(const std::string& identifier) {
        const std::string f = field(identifier);
        return "(" + f + ".tagName==='TEXTAREA'?" + f + ".defaultValue:(" + f + ".getAttribute('value')||''))";
    }
    static void shows(HeadlessChromium& browser, const std::string& identifier, const std::string& text,
                      const std::string& what) {
        see(browser, field(identifier) + ".value===" + json(text).dump(), identifier + " showing " + what);
        see(browser, windowText(identifier) + "===" + json(text).dump(),
            "the window holding " + what + " in " + identifier);
    }
    // Types into the field key by key, by insertion and by composition, then takes it all back.
    static void typeAndTakeBack(HeadlessChromium& browser, const std::string& identifier, bool digitsOnly = false) {
        tap(browser, identifier);
        see(browser, "document.activeElement===" + field(identifier), identifier + " focused");
        browser.pressKey("End");
        const std::string original = browser.evaluateString(field(identifier) + ".value");
        std::string expected = original;
        for (const char* key : {"1", "2", "3"}) {
            browser.pressKey(key);
            expected += key;
            shows(browser, identifier, expected, "the keys typed");
        }
        browser.pressKey("Backspace");
        expected.pop_back();
        shows(browser, identifier, expected, "the text after a backspace");
        int added = 2;
        if (!digitsOnly) {
            browser.insertText("，好");
            expected += "，好";
            shows(browser, identifier, expected, "the inserted text");
            browser.setComposition("n");
            browser.setComposition("ni");
            see(browser, field(identifier) + ".value===" + json(expected + "ni").dump(), identifier + " marking text");
            browser.insertText("你");
            expected += "你";
            shows(browser, identifier, expected, "the composed text");
            added += 3;
        } else {
            browser.insertText("45");
            expected += "45";
            shows(browser, identifier, expected, "the inserted digits");
            // A Chinese input method commits full-width digits: the field holds them as 0-9.
            browser.setComposition("６");
            browser.insertText("６");
            expected += "6";
            shows(browser, identifier, expected, "the composed full-width digit");
            added += 3;
        }
        // Later updates of the window leave the field as the person left it.
        browser.evaluate("new Promise(r=>setTimeout(r,300))");
        shows(browser, identifier, expected, "the text a moment later");
        for (int i = 0; i < added; ++i) browser.pressKey("Backspace");
        shows(browser, identifier, original, "its text again");
    }
};

TEST_F(SheetFieldsEndToEnd, EveryFieldOfEverySheetKeepsWhatIsTypedKeyedInsertedAndComposed) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    // A game of the chat room open for sign-up: its notice in the room and the portal's reading.
    openTenHalfSignup(*chat, portal);
    startApp();
    std::string failure = browse([&](HeadlessChromium& browser) {
        // The Emby sign-in sheet, before signing in.
        see(browser, present("tab.watch"), "the tab bar");
        tap(browser, "tab.watch");
        tap(browser, "watch.connectNow");
        see(browser, present("emby.login.form"), "the sign-in sheet");
        for (const char* identifier : {"emby.login.serverURL", "emby.login.username", "emby.login.password"})
            typeAndTakeBack(browser, identifier);
        tap(browser, "emby.login.done");
        see(browser, absent("emby.login.form"), "the sign-in sheet closed");
        signInToEmby(browser);

        // The routes dialog: its name field and its address editor, which started empty; the
        // editor's placeholder is drawn once.
        tap(browser, "watch.routeButton");
        see(browser, present("routes.dialog"), "the routes dialog");
        const int placeholders = static_cast<int>(browser.evaluateNumber(
            "[...document.querySelectorAll('.layer "
            ".text')].filter(e=>e.textContent==='域名地址；每行一条，支持批量粘贴')"
            ".length+[...document.querySelectorAll('textarea')].filter(e=>e.placeholder).length"));
        if (placeholders != 1)
            throw std::runtime_error("the address placeholder is drawn " + std::to_string(placeholders) + " times");
        typeAndTakeBack(browser, "routes.name");
        typeAndTakeBack(browser, "routes.urls");
        tap(browser, "routes.done");
        see(browser, absent("routes.dialog"), "the routes dialog closed");

        // The external Emby connection sheet.
        tap(browser, "watch.more");
        tap(browser, "watch.more.external");
        see(browser, present("externalEmby.address"), "the connection sheet");
        for (const char* identifier :
             {"externalEmby.address", "externalEmby.label", "externalEmby.name", "externalEmby.password"})
            typeAndTakeBack(browser, identifier);
        tap(browser, "externalEmby.close");
        see(browser, absent("externalEmby.address"), "the connection sheet closed");

        // The chat's game sign-up sheet and its stake field (a number pad).
        tap(browser, "tab.chat");
        tap(browser, "chat.signup.7");
        see(browser, present("signup.amount"), "the sign-up sheet with its stake field", std::chrono::seconds(60));
        typeAndTakeBack(browser, "signup.amount", true);
    });
    ASSERT_TRUE(failure.empty()) << failure;
}

}  // namespace sheet_fields_end_to_end_tests
