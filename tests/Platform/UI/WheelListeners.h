#pragma once
// What the page listens to the wheel with, read from DevTools' own list of listeners: a listener that
// may cancel the wheel makes the browser wait for the page's script before it scrolls by a turn.
#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/browser/HeadlessChromium.h"

namespace varnu::testing {

// The nodes from the element at `selector` up to the window that hold a wheel listener able to
// cancel the wheel, as DevTools describes each ("div.scroll", "#document", "Window").
inline std::vector<std::string> wheelCancellersOnPath(HeadlessChromium& browser, const std::string& selector) {
    std::vector<std::string> found;
    for (int up = 0;; ++up) {
        const std::string at = "(function(){let e=document.querySelector('" + selector + "');for(let k=0;k<" +
                               std::to_string(up) + "&&e;k++)e=e.parentNode;return e===null?window:e;})()";
        const nlohmann::json node = browser.devtools("Runtime.evaluate", {{"expression", at}});
        const std::string id = node["result"].value("objectId", "");
        if (id.empty()) throw std::runtime_error("no node " + std::to_string(up) + " up from " + selector);
        const nlohmann::json listeners = browser.devtools("DOMDebugger.getEventListeners", {{"objectId", id}});
        for (const nlohmann::json& l : listeners["listeners"]) {
            const std::string type = l.value("type", "");
            if ((type == "wheel" || type == "mousewheel") && !l.value("passive", false))
                found.push_back(node["result"].value("description", "?"));
        }
        browser.devtools("Runtime.releaseObject", {{"objectId", id}});
        if (node["result"].value("className", "") == "Window") return found;
    }
}

}  // namespace varnu::testing
