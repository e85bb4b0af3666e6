// End to end: a row of 300 cards in a sideways scroll view, made with a lazy horizontal stack, in
// headless Chromium. The page shows the first cards built and holds the room of the others; the
// wheel turned sideways over the row scrolls it, the window builds the cards coming into view
// (not the whole row) before a person sees the end of what is built, a card far along takes a
// click, and the row scrolls to its last card; the same for a row that makes each card as it builds
// it. What the page may ask is a count: anything else in a "lazy" event changes nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/UI/Element.h"
#include "Platform/UI/Inspector.h"
#include "Platform/UI/State.h"
#include "Platform/UI/View.h"
#include "Platform/UI/Window.h"
#include "Platform/UI/WindowHost.h"
#include "tests/Platform/UI/HttpTestClient.h"
#include "tests/support/browser/Browse.h"
#include "tests/support/browser/HeadlessChromium.h"
#include "tests/support/browser/PageSteps.h"
#include "tests/support/core/Eventually.h"

namespace lazy_row_end_to_end_tests {

using namespace platform::ui;
using varnu::testing::ChromiumBuild;
using varnu::testing::HeadlessChromium;
using varnu::testing::Point;
using varnu::testing::page::see;

constexpr int kCards = 300;

class Card : public View {
public:
    explicit Card(int index) : index_(index) {}
    Node body() override {
        auto taps = this->taps.binding();
        const int index = index_;
        Node label = Text(std::to_string(index) + " · " + std::to_string(taps.get()));
        label.font(Font::headline())
            .foregroundStyle(Color::white())
            .frame(100, 150)
            .background(Color::srgb(0.2, 0.35 + 0.5 * (index % 7) / 7.0, 0.8), Shape::roundedRectangle(12));
        Node card = Button(label, [taps] { taps.set(taps.get() + 1); });
        card.buttonStyle("plain").accessibilityIdentifier("card." + std::to_string(index));
        return card;
    }
    State<int> taps{this, 0};

private:
    int index_;
};

// The row of cards; with `made`, a row that makes each card as it builds it (LazyChildren).
class Shelf : public View {
public:
    explicit Shelf(bool made = false) : made_(made) {}
    Node body() override {
        if (made_) {
            LazyChildren cards{static_cast<std::size_t>(kCards),
                               [](std::size_t i) { return view<Card>(static_cast<int>(i)); },
                               [](std::size_t i) { return "c" + std::to_string(i); }};
            Node row = ScrollView(LazyHStack(VerticalAlignment::top, 10, std::move(cards)), Axis::horizontal, false);
            row.accessibilityIdentifier("shelf");
            return VStack(HorizontalAlignment::leading, 12, {Text("三百张卡片").font(Font::title2()), row}).padding(16);
        }
        std::vector<Node> cards;
        for (int i = 0; i < kCards; ++i) cards.push_back(view<Card>(i).id("c" + std::to_string(i)));
        Node row = ScrollView(LazyHStack(VerticalAlignment::top, 10, std::move(cards)), Axis::horizontal, false);
        row.accessibilityIdentifier("shelf");
        return VStack(HorizontalAlignment::leading, 12, {Text("三百张卡片").font(Font::title2()), row}).padding(16);
    }

private:
    bool made_;
};

// The cards the page holds, the highest index among them, and the row's element.
const std::string shelf = "document.querySelector('[data-testid=shelf]')";
const std::string builtCards = "document.querySelectorAll('[data-testid^=\"card.\"]').length";

class LazyRowEndToEnd : public ::testing::Test {
protected:
    explicit LazyRowEndToEnd(bool made = false)
        : window(view<Shelf>(made), &executor),
          inspector(window, [this] { executor.runUntilIdle(); }),
          host(window, {}) {
        host.start();
    }
    ~LazyRowEndToEnd() override { host.stop(); }

    // Runs `person` on another thread while this thread drives the window's executor.
    void run(const std::function<void()>& person) {
        failure = varnu::testing::alongside(executor, person);
        ASSERT_TRUE(failure.empty()) << failure;
    }
    // The row's key on the page (what its tail names).
    std::string rowKey() {
        auto stacks = inspector.findAll(NodeKind::lazyHStack);
        return stacks.empty() ? std::string() : window.element(stacks.front().id)->key;
    }
    int built() {
        int n = 0;
        while (inspector.findIdentifier("card." + std::to_string(n))) ++n;
        return n;
    }

    // The wheel along the row, a click on a card far along, and on to the row's end.
    void wheelAlongTheRow(const std::string& screenshot);

    platform::MainExecutor executor;
    Window window;
    Inspector inspector;
    WindowHost host;
    std::string failure;
};

class LazyMadeRowEndToEnd : public LazyRowEndToEnd {
protected:
    LazyMadeRowEndToEnd() : LazyRowEndToEnd(true) {}
};

TEST_F(LazyRowEndToEnd, TheWheelScrollsTheRowTheCardsInViewAreBuiltAndACardFarAlongTakesAClick) {
    wheelAlongTheRow("screenshots/lazy-row-far-along.png");
}

TEST_F(LazyMadeRowEndToEnd, ARowThatMakesItsCardsScrollsBuildsAndTakesAClickAsAnyRow) {
    wheelAlongTheRow("screenshots/lazy-made-row-far-along.png");
}

void LazyRowEndToEnd::wheelAlongTheRow(const std::string& screenshot) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    int clicked = -1;
    int builtFarAlong = 0;
    failure = varnu::testing::browse(
        executor, host.url(),
        [&](HeadlessChromium& browser) {
            see(browser, "window.varnuWindow!==undefined&&" + builtCards + ">0", "the first cards");
            // The first cards, and the room of the others at their mean width (300 cards of 110 points).
            see(browser, shelf + ".scrollWidth>30000", "the row's room for every card");
            const int first = static_cast<int>(browser.evaluateNumber(builtCards));
            if (first > 20) throw std::runtime_error("the page holds " + std::to_string(first) + " cards at first");

            // Sideways wheel turns over the row, as a trackpad's swipe sends them.
            // Over the row's middle, at the height of its cards.
            const Point over{browser.centreOf("[data-testid=shelf]").x, browser.centreOf("[data-testid=\"card.0\"]").y};
            for (int turn = 0; turn < 60 && browser.evaluateNumber(shelf + ".scrollLeft") < 6000; ++turn) {
                browser.wheel(over, 400, 0);
                browser.waitFor(shelf + ".scrollLeft>=" + std::to_string(400 * (turn + 1) - 399),
                                std::chrono::seconds(2));
            }
            const double left = browser.evaluateNumber(shelf + ".scrollLeft");
            if (left < 6000) throw std::runtime_error("the row scrolled only to " + std::to_string(left));
            // Every card in view is built: the card under the row's centre is drawn there.
            const std::string underCentre =
                "(()=>{const e=document.elementFromPoint(" + std::to_string(over.x) + "," + std::to_string(over.y) +
                ");const c=e&&e.closest('[data-testid^=\"card.\"]');return c?+c.dataset.testid.slice(5):-1;})()";
            see(browser, underCentre + ">=50", "a card built under the row's centre");
            clicked = static_cast<int>(browser.evaluateNumber(underCentre));
            builtFarAlong = static_cast<int>(browser.evaluateNumber(builtCards));
            browser.click(over);
            see(browser,
                "document.querySelector('[data-testid=\"card." + std::to_string(clicked) +
                    "\"]').textContent.includes('· 1')",
                "the click counted on the card");
            std::filesystem::create_directories("screenshots");
            browser.screenshot(screenshot);

            // On to the end of the row: the last card is built and shown.
            for (int turn = 0; turn < 120 && !browser.evaluateBool("!!document.querySelector('[data-testid=\"card." +
                                                                   std::to_string(kCards - 1) + "\"]')");
                 ++turn) {
                browser.wheel(over, 3000, 0);
                browser.waitFor(shelf + ".scrollLeft+" + shelf + ".clientWidth>=" + shelf + ".scrollWidth-2",
                                std::chrono::milliseconds(300));
            }
            see(browser, "!!document.querySelector('[data-testid=\"card." + std::to_string(kCards - 1) + "\"]')",
                "the last card");
            see(browser, "!document.querySelector('.lazytail')", "the row without a tail once every card is built");
        },
        430, 932);
    ASSERT_TRUE(failure.empty()) << failure;
    // The cards up to a little past the view were built, not the row.
    EXPECT_GE(clicked, 50);
    EXPECT_LT(builtFarAlong, clicked + 20) << "cards built far along: " << builtFarAlong;
    EXPECT_TRUE(inspector.hasText(std::to_string(clicked) + " · 1"));
    EXPECT_EQ(built(), kCards);
}

TEST_F(LazyRowEndToEnd, AnEventThatIsNoCountBuildsNothing) {
    executor.runUntilIdle();
    const std::string key = rowKey();
    ASSERT_FALSE(key.empty());
    const int first = built();
    ASSERT_EQ(first, static_cast<int>(window.lazyStackFirstCount()));
    const auto port = host.port();
    const std::string token = host.token();
    auto event = [&](const std::string& value, int seq) {
        std::string escaped;
        for (unsigned char c : value) {
            char buffer[4];
            std::snprintf(buffer, sizeof buffer, "%%%02X", c);
            escaped += buffer;
        }
        return "type=lazy&id=" + key + "&value=" + escaped + "&client=page1&seq=" + std::to_string(seq);
    };
    run([&] {
        int seq = 0;
        for (const std::string value : {"-5", "abc", "12x", "", "4e1"}) {
            EXPECT_EQ(varnu::testing::httpRequest(port, "POST", "/event?token=" + token, event(value, ++seq)).status,
                      204);
        }
    });
    EXPECT_EQ(built(), first) << "a value that is no count changed nothing";
    run([&] {
        EXPECT_EQ(varnu::testing::httpRequest(port, "POST", "/event?token=" + token, event("40", 11)).status, 204);
    });
    EXPECT_EQ(built(), 40);
    run([&] {
        EXPECT_EQ(varnu::testing::httpRequest(port, "POST", "/event?token=" + token,
                                              event("99999999999999999999999", 12))
                      .status,
                  204);
    });
    EXPECT_EQ(built(), kCards) << "a count past the row builds the row, no more";
}

}  // namespace lazy_row_end_to_end_tests
