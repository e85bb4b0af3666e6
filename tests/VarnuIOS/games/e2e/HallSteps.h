#pragma once
// Steps of the walks over the home tab's hall: what a control reads, which tab is on, and the
// hall's pull to refresh.
#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>

#include "tests/support/browser/HeadlessChromium.h"
#include "tests/support/browser/PageSteps.h"
#include "tests/support/portal/FakeChat.h"

namespace varnu::testing::hall {

// The control's text is exactly `text`.
inline std::string reads(const std::string& identifier, const std::string& text) {
    return "(" + page::textOf(identifier) + "===" + nlohmann::json(text).dump() + ")";
}

// The selected tab is `tab` and its screen stands.
inline std::string onTab(const std::string& tab) {
    return page::present("screen." + tab) + "&&" + page::element("tab." + tab) +
           "?.getAttribute('aria-selected')==='true'";
}

// Turns the wheel upward at the top of the hall until its pull shows the refresh running (the
// room's next read held meanwhile, so that the page shows it running however quick the portal
// is), then lets the read go and waits until the refresh has ended: the hall has read the games'
// lobby again.
inline void pull(HeadlessChromium& browser, FakeChat& chat) {
    page::reveal(browser, "home.hall");
    const std::string busy = "document.querySelector('[data-refresh]')?.dataset.refresh==='busy'";
    chat.holdFetches(1);
    for (int turn = 0; turn < 20 && !browser.evaluateBool(busy); ++turn) {
        browser.wheel(browser.centreOf(page::control("home.hall")), 0, -60);
        page::settle(browser);
    }
    page::see(browser, busy, "the hall refreshing");
    // The refresh waits for the room: it still runs once the profile has been read.
    chat.waitForWaiting(1);
    page::settle(browser);
    if (!browser.evaluateBool(busy)) throw std::runtime_error("the refresh ended before the room was read");
    chat.releaseHeld();
    page::see(browser, "!(" + busy + ")", "the refresh ended");
}

}  // namespace varnu::testing::hall
