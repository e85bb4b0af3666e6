#pragma once
// Where the floating window's controls stand in the member's window, as its walks read them: a
// control's box in the root's points, its text for a failure, and whether a press at its centre
// reaches it.
#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>

#include "tests/support/browser/HeadlessChromium.h"
#include "tests/support/browser/PageSteps.h"

namespace varnu::testing::panel_boxes {

struct Box {
    double left = 0, top = 0, width = 0, height = 0;
};

inline Box boxOf(HeadlessChromium& browser, const std::string& identifier) {
    const nlohmann::json r = browser.evaluate(
        "(function(){const e=" + page::element(identifier) +
        ";if(!e)return null;const r=e.getBoundingClientRect(),b=document.getElementById('root')"
        ".getBoundingClientRect();return {l:r.left-b.left,t:r.top-b.top,w:r.width,h:r.height};})()");
    if (!r.is_object()) throw std::runtime_error("no box for " + identifier);
    return {r["l"].get<double>(), r["t"].get<double>(), r["w"].get<double>(), r["h"].get<double>()};
}

inline std::string boxText(const Box& b) {
    return std::to_string(b.left) + "," + std::to_string(b.top) + " " + std::to_string(b.width) + "×" +
           std::to_string(b.height);
}

// The condition that a press at the centre of the control reaches the control.
inline std::string hitIsInside(const std::string& identifier) {
    return "(function(){const c=" + page::element(identifier) +
           ";if(!c)return false;const r=c.getBoundingClientRect();"
           "const e=document.elementFromPoint(r.left+r.width/2,r.top+r.height/2);return !!(e&&c.contains(e));})()";
}

// How high the floating window's canvas stands in the member's window (a script giving the points
// from the window's top): over the player the whole window; on the home tab the room above the tab
// bar, whose top the canvas ends at.
inline std::string canvasHeight() {
    return "(function(){const o=document.getElementById('root').getBoundingClientRect();"
           "const t=document.querySelector('[data-testid=\"tab.home\"]');"
           "if(!t||document.querySelector('[data-testid=\"player.screen\"]'))return o.height;let bar=t;"
           "while(bar.parentElement&&bar.parentElement.getBoundingClientRect().height<120)bar=bar.parentElement;"
           "return bar.getBoundingClientRect().top-o.top;})()";
}

}  // namespace varnu::testing::panel_boxes
