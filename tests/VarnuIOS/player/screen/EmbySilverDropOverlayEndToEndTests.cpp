// The silver coin in Chromium over a black picture: when the active watch time reaches the first
// moment the coin is drawn above the top edge and slides down to its place, its countdown ring
// whole; a real press on it claims it and the paid amount shows beside where it rested.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/ManualClock.h"
#include "Platform/Foundation/DefaultLocale.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Platform/UI/Window.h"
#include "Platform/UI/WindowHost.h"
#include "VarnuIOS/player/screen/EmbySilverDropOverlay.h"
#include "tests/support/browser/HeadlessChromium.h"
#include "tests/support/core/Eventually.h"
#include "tests/support/core/TestEnvironment.h"

namespace emby_silver_drop_overlay_end_to_end_tests {

using namespace std::chrono_literals;
using namespace platform::ui;
using nlohmann::json;
using varnu::EmbySilverDropClaimRequest;
using varnu::EmbySilverDropClaimResult;
using varnu::EmbySilverDropOverlay;
using varnu::testing::HeadlessChromium;

platform::Task<EmbySilverDropClaimResult> paysTwelveThirtyFour(int* claims, EmbySilverDropClaimRequest) {
    ++*claims;
    co_return EmbySilverDropClaimResult{1234, true};
}

TEST(EmbySilverDropOverlayEndToEnd, ACoinFallsToItsPlaceAndAPressOnItShowsThePaidAmount) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    platform::adoptDefaultLocale("zh_CN");
    varnu::testing::ScratchDirectory scratch{"silver-drops-e2e"};
    platform::UserDefaults defaults(scratch.path() / "defaults.json");
    platform::ManualClock clock{std::chrono::sys_days{std::chrono::March / 7 / 2025} + 4h};
    platform::MainExecutor executor;
    int claims = 0;
    auto overlay = std::make_shared<EmbySilverDropOverlay>(
        "123456", true, true, "play-1", "item-9",
        [&claims](EmbySilverDropClaimRequest request) { return paysTwelveThirtyFour(&claims, std::move(request)); },
        [](const std::string&) {}, clock, &defaults);
    Node picture = ZStack({Rectangle().fill(Color::black()), ViewNode(overlay, "EmbySilverDropOverlay")});
    picture.frame(FrameLimits{.maxWidth = infinity, .maxHeight = infinity});
    Window window(picture, &executor);
    WindowHost host(window, {.title = "Silver"});
    host.start();
    executor.runUntilIdle();
    overlay->activeWatchMilliseconds = overlay->schedule.get()[0] - 1'000;
    executor.runUntilIdle();

    const auto shots = varnu::testing::screenshotFolder();
    const std::string coin = "document.querySelector('[data-testid=\"silverDrop.coin\"]')";
    std::string failure;
    std::atomic<bool> done{false};
    std::atomic<bool> measured{false};  // the window has laid out at the page's own size
    std::thread person([&] {
        try {
            HeadlessChromium browser(390, 700);
            browser.open(host.url());
            if (!browser.waitFor("!!" + coin)) throw std::runtime_error("no coin dropped");
            // The coin's place follows the page's width, which the window learns from the page.
            if (!varnu::testing::eventually([&] { return measured.load(); }, 10s))
                throw std::runtime_error("the window never learnt the page's size");
            // It slides down (a transition of its offset) and comes to rest well inside the picture.
            if (!browser.waitFor(coin + ".getBoundingClientRect().top>200&&document.getAnimations().length===0"))
                throw std::runtime_error("the coin never came to rest");
            // At rest: the same place over ten frames (a layout at the page's size may still come).
            browser.evaluate("new Promise(done=>{let last='',same=0;const look=()=>{const r=" + coin +
                             ".getBoundingClientRect();const k=r.left+','+r.top;same=k===last?same+1:0;last=k;"
                             "if(same>=10)return done(true);requestAnimationFrame(look);};look();})");
            const json box = browser.evaluate("(function(){const r=" + coin +
                                              ".getBoundingClientRect();return {x:r.left+r.width/2,"
                                              "y:r.top+r.height/2,w:r.width};})()");
            if (std::abs(box["w"].get<double>() - 72) > 1) throw std::runtime_error("the coin is not 72 wide");
            if (!browser.evaluateBool(coin + ".querySelector('svg.trim')===null"))
                throw std::runtime_error("a fresh coin's ring is not whole");
            browser.screenshot(shots / "silver-coin.png");
            browser.click(varnu::testing::Point{box["x"].get<double>(), box["y"].get<double>()});
            if (!browser.waitFor("document.body.innerText.includes('+1,234 银元')"))
                throw std::runtime_error("the paid amount never showed");
            // The bubble grows in and stands centred over where the coin was, above it.
            const std::string amount = "document.querySelector('[data-testid=\"silverDrop.amount\"]')";
            if (!browser.waitFor("!!" + amount + "&&document.getAnimations().length===0"))
                throw std::runtime_error("the bubble never came to rest");
            const json bubble = browser.evaluate(
                "(function(){const e=" + amount +
                ";const r=e.getBoundingClientRect();const f=e.closest('[style*=\"--fade\"]');"
                "return "
                "{x:r.left+r.width/2,y:r.top+r.height/2,w:r.width,h:r.height,style:f?f.getAttribute('style'):''};})()");
            if (bubble["h"].get<double>() > 44 || bubble["w"].get<double>() < 60)
                throw std::runtime_error("the bubble is not one whole line: " + bubble.dump());
            if (std::abs(bubble["x"].get<double>() - box["x"].get<double>()) > 1.5)
                throw std::runtime_error("the bubble is not centred over the coin: " + bubble.dump() + " " +
                                         box.dump());
            if (bubble["y"].get<double>() >= box["y"].get<double>())
                throw std::runtime_error("the bubble is not above the coin");
            const std::string style = bubble["style"];
            for (const char* part : {"--fade-scale:0", "--fade-move:0px,-20px", "--fade-out:0.2s"}) {
                if (style.find(part) == std::string::npos)
                    throw std::runtime_error(std::string("the bubble's transition lacks ") + part + ": " + style);
            }
            browser.screenshot(shots / "silver-coin-paid.png");
        } catch (const std::exception& error) {
            failure = error.what();
        }
        done = true;
    });
    // The host's clock runs (fast) until the coin is there, then stands: the coin and the bubble stay.
    while (!done) {
        executor.runUntil([&] { return done.load(); }, 50ms);
        if (window.metricsMeasured()) measured = true;
        if (!overlay->activeDrop.get() && !overlay->feedback.get()) clock.advance(250ms);
    }
    person.join();
    executor.runUntilIdle();
    host.stop();
    ASSERT_TRUE(failure.empty()) << failure;
    EXPECT_EQ(claims, 1);
}

}  // namespace emby_silver_drop_overlay_end_to_end_tests
