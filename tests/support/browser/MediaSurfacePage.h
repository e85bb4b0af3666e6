#pragma once
// A person at a served window that shows a media surface, while the test's thread runs the main
// executor: the window media suites' browse and steps.
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>

#include "Platform/Concurrency/MainExecutor.h"
#include "tests/support/browser/Browse.h"
#include "tests/support/browser/HeadlessChromium.h"
#include "tests/support/browser/PageSteps.h"

namespace varnu::testing::media_surface_page {

// Waits until the page shows a surface's canvas or video element.
inline void awaitSurface(HeadlessChromium& browser) {
    if (!browser.waitFor("document.querySelector('[data-surface] canvas,[data-surface] video')!==null")) {
        throw std::runtime_error("the page never showed the surface");
    }
}

// Opens `url` in a browser of 480 x 600 CSS pixels and, once the page shows a surface's canvas or
// video element, runs `steps` there (at most 300 s); what they threw, empty when they went through.
inline std::string browse(const std::string& url, const std::function<void(HeadlessChromium&)>& steps) {
    return varnu::testing::browse(
        platform::mainExecutor(), url,
        [&](HeadlessChromium& browser) {
            awaitSurface(browser);
            steps(browser);
        },
        480, 600, std::chrono::seconds(300));
}

// The same in `browser`, which the suite keeps from one walk to the next (its KeptBrowser's): `url`
// opens in a page of its own, closed once the steps end.
inline std::string browse(HeadlessChromium& browser, const std::string& url,
                          const std::function<void(HeadlessChromium&)>& steps) {
    return varnu::testing::browse(
        platform::mainExecutor(), url,
        [&](HeadlessChromium& page) {
            awaitSurface(page);
            steps(page);
        },
        browser, std::chrono::seconds(300));
}

// Waits for `condition` (`what` in a failure's words, which tell the page's media state too).
inline void step(HeadlessChromium& browser, const std::string& condition, const std::string& what,
                 std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    page::see(browser, condition, what, "window.varnuMedia", timeout);
}

}  // namespace varnu::testing::media_surface_page
