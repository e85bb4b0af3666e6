#pragma once
// The lobby member's window (LobbyMemberWindow) driven by a finger: a tap once the control is in
// sight, how far a control's scroll view has gone, a drag repeated until what it should bring about
// holds, and whether a field holds the focus with its caret after its text. The phone's and the
// tablet's finger walks share these.
#include <nlohmann/json.hpp>

#include <string>

#include "tests/VarnuIOS/shell/e2e/LobbyMemberWindow.h"
#include "tests/support/browser/PageSteps.h"

namespace varnu::testing {

class FingerMemberWindow : public LobbyMemberWindow {
protected:
    // A finger's tap at the control's centre once it is in sight.
    static void fingerTap(HeadlessChromium& browser, const std::string& identifier) {
        inSight(browser, identifier);
        browser.tap(browser.centreOf(control(identifier)));
    }

    // How far the scroll view holding the control has scrolled along `axis` ("Top" or "Left").
    static std::string scrolled(const std::string& identifier, const std::string& axis, const std::string& view) {
        return "(function(){const e=" + element(identifier) + ";const v=e&&e.closest(" + nlohmann::json(view).dump() +
               ");return v?v.scroll" + axis + ":-1;})()";
    }

    // Drags the finger from `from` to `to` until `condition` holds (at most six times).
    static void swipeUntil(HeadlessChromium& browser, Point from, Point to, const std::string& condition,
                           const std::string& what) {
        for (int i = 0; i < 6 && !browser.evaluateBool(condition); ++i) {
            browser.swipe(from, to, 14);
            page::settle(browser);
        }
        see(browser, condition, what);
    }

    // The control holds the focus, and its caret stands after its text.
    static std::string caretAtEnd(const std::string& identifier) {
        return "(function(){const f=" + field(identifier) +
               ";return !!f&&document.activeElement===f&&f.selectionStart===f.value.length&&"
               "f.selectionEnd===f.value.length;})()";
    }
};

}  // namespace varnu::testing
