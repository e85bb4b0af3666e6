// End to end: a node that fades as it comes and goes, in headless Chromium. Shown, it fades in;
// removed, it leaves the page's tree at once (nothing finds it or its identifier) while a copy where
// it stood fades out above the page, taking no touches: a press there reaches what lies below. A
// style that comes to a node already shown changes nothing, and a node without an animation comes
// and goes at once.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/UI/Inspector.h"
#include "Platform/UI/State.h"
#include "Platform/UI/View.h"
#include "Platform/UI/Window.h"
#include "Platform/UI/WindowHost.h"
#include "tests/support/browser/Browse.h"
#include "tests/support/browser/HeadlessChromium.h"
#include "tests/support/browser/PageSteps.h"
#include "tests/support/core/Eventually.h"

namespace fade_transition_end_to_end_tests {

using namespace platform::ui;
using varnu::testing::HeadlessChromium;
using varnu::testing::page::see;

class Page : public View {
public:
    Node body() override {
        auto shown = this->shown.binding();
        auto fades = this->fades.binding();
        auto presses = this->presses.binding();
        Node below = Button("下面 " + std::to_string(presses.get()), [presses] { presses.set(presses.get() + 1); });
        below.frame(200, 120).accessibilityIdentifier("below");
        std::vector<Node> layers{below};
        if (shown.get()) {
            Node card = Text("菜单");
            card.frame(200, 120)
                .background(Color::srgb(0.2, 0.5, 0.9))
                .offset(30, 20)
                .transition(Transition::opacity(fades.get() ? std::optional(Animation::easeOut(0.6)) : std::nullopt))
                .accessibilityIdentifier("card");
            layers.push_back(card);
        }
        Node toggle = Button("切换", [shown] { shown.set(!shown.get()); });
        toggle.accessibilityIdentifier("toggle");
        return VStack(HorizontalAlignment::leading, 12, {toggle, ZStack(Alignment::topLeading(), std::move(layers))})
            .padding(16);
    }
    State<bool> shown{this, false};
    State<bool> fades{this, true};
    State<int> presses{this, 0};
};

const std::string card = "document.querySelector('[data-testid=card]')";
const std::string copies = "document.querySelectorAll('#root>.fading').length";
// The fades running on the card or the boxes around it.
const std::string running = "(" + card +
                            "?document.getAnimations().filter(a=>a.effect&&a.effect.target&&a.effect.target"
                            ".contains(" +
                            card + ")).length:-1)";
const std::string fadeStyled = "(" + card + ".closest('[style*=\"--fade\"]')!==null)";

class FadeTransitionEndToEnd : public ::testing::Test {
protected:
    FadeTransitionEndToEnd()
        : page(std::make_shared<Page>()),
          window(ViewNode(page, "Page"), &executor),
          inspector(window, [this] { executor.runUntilIdle(); }),
          host(window, {}) {
        host.start();
    }
    ~FadeTransitionEndToEnd() override { host.stop(); }

    template <class Person>
    void run(Person person) {
        failure = varnu::testing::browse(
            executor, host.url(),
            [&](HeadlessChromium& browser) {
                see(browser, "window.varnuWindow!==undefined&&!!document.querySelector('[data-testid=toggle]')",
                    "the page");
                person(browser);
            },
            430, 932, std::chrono::seconds(90));
        ASSERT_TRUE(failure.empty()) << failure;
    }
    // From the person's thread while this one drives the executor.
    void setFades(bool on) {
        std::atomic<bool> set{false};
        executor.enqueue([&] {
            page->fades = on;
            set = true;
        });
        if (!varnu::testing::eventually([&] { return set.load(); }))
            throw std::runtime_error("the window never took the change");
    }

    platform::MainExecutor executor;
    std::shared_ptr<Page> page;
    Window window;
    Inspector inspector;
    WindowHost host;
    std::string failure;
};

TEST_F(FadeTransitionEndToEnd, ANodeFadesInShownAndOutRemovedWhileTheCopyTakesNoTouches) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    double restyled = -1;
    std::string copied, expectedAt;
    run([&](HeadlessChromium& browser) {
        browser.click("[data-testid=toggle]");
        see(browser, card + "!==null", "the card");
        see(browser, running + ">0", "the card fading in");
        see(browser, running + "===0", "the card at rest");
        // The style leaving and coming back to the shown card starts no fade.
        setFades(false);
        see(browser, "!" + fadeStyled, "the card without its fade");
        setFades(true);
        see(browser, fadeStyled, "the card with its fade again");
        restyled = browser.evaluateNumber(running);

        const std::string box =
            "(function(e){const r=e.getBoundingClientRect();return [r.left,r.top,r.width,r.height]"
            ".map(Math.round).join(',');})";
        const std::string stood = browser.evaluateString(box + "(" + card + ".closest('[style*=\"--fade\"]'))");
        browser.click("[data-testid=toggle]");
        see(browser, card + "===null&&" + copies + "===1", "the card gone and its copy fading out");
        copied = browser.evaluateString(box + "(document.querySelector('#root>.fading'))");
        expectedAt = stood;
        if (browser.evaluateNumber(
                "document.querySelectorAll('#root [data-testid=card],#root>.fading [data-id]').length") != 0)
            throw std::runtime_error("the fading copy keeps an identity");
        // A press where the copy stands reaches the button below.
        browser.click(browser.centreOf("[data-testid=below]"));
        see(browser, "document.querySelector('[data-testid=below]').textContent.includes('下面 1')",
            "the press below the fading copy");
        see(browser, copies + "===0", "the copy gone once faded");
    });
    EXPECT_EQ(restyled, 0);
    // The copy stands where the card stood, its offset counted once.
    EXPECT_EQ(copied, expectedAt);
}

TEST_F(FadeTransitionEndToEnd, WithoutAnAnimationANodeComesAndGoesAtOnce) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    page->fades = false;
    executor.runUntilIdle();
    double animations = -1, left = -1;
    run([&](HeadlessChromium& browser) {
        browser.click("[data-testid=toggle]");
        see(browser, card + "!==null", "the card");
        animations = browser.evaluateNumber(running);
        browser.click("[data-testid=toggle]");
        see(browser, card + "===null", "the card gone");
        left = browser.evaluateNumber(copies);
    });
    EXPECT_EQ(animations, 0);
    EXPECT_EQ(left, 0);
}

}  // namespace fade_transition_end_to_end_tests
