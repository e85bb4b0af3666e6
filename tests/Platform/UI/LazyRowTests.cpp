// A lazy horizontal stack builds its first children only (a window's width of the smallest cards a
// person can tap, and two more), builds more when the page needs them and never fewer while it is
// on screen, keeps the state and bodies of what it built, builds through a child a scroll request
// names, starts again from its first children when it comes back on screen, and builds a wider
// window's first children as soon as the window is wider.
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/UI/Element.h"
#include "Platform/UI/Inspector.h"
#include "Platform/UI/State.h"
#include "Platform/UI/View.h"
#include "Platform/UI/Window.h"

namespace lazy_row_tests {

using namespace platform::ui;

// A card of the row: counts the bodies made, and keeps its taps as state of its own.
class Card : public View {
public:
    Card(int index, std::shared_ptr<int> made) : index_(index), made_(std::move(made)) {}
    Node body() override {
        ++*made_;
        const int index = index_;
        auto taps = this->taps.binding();
        Node label = Text("card " + std::to_string(index) + " · " + std::to_string(taps.get()));
        Node card = Button(label, [taps] { taps.set(taps.get() + 1); });
        card.frame(100, 150).accessibilityIdentifier("card." + std::to_string(index));
        return card;
    }
    State<int> taps{this, 0};

private:
    int index_;
    std::shared_ptr<int> made_;
};

// A shelf of `count` cards in a sideways scroll view, and a button that scrolls to card `jumpTo`.
// With `nodesMade`, the row makes each card's node as it builds it and counts them there.
class Shelf : public View {
public:
    Shelf(int count, int jumpTo, std::shared_ptr<int> made, double leastCardWidth = 0,
          std::shared_ptr<int> nodesMade = nullptr)
        : count_(count),
          jumpTo_(jumpTo),
          leastCardWidth_(leastCardWidth),
          made_(std::move(made)),
          nodesMade_(std::move(nodesMade)) {}
    Node body() override {
        const std::string target = "c" + std::to_string(jumpTo_);
        const double least = leastCardWidth_;
        if (nodesMade_) {
            auto made = made_;
            auto nodes = nodesMade_;
            LazyChildren cards{static_cast<std::size_t>(count_),
                               [made, nodes](std::size_t i) {
                                   ++*nodes;
                                   return view<Card>(static_cast<int>(i), made);
                               },
                               [](std::size_t i) { return "c" + std::to_string(i); }};
            return ScrollViewReader([cards, target, least](const ScrollViewProxy& proxy) {
                Node row = ScrollView(LazyHStack(VerticalAlignment::top, 10, cards, least), Axis::horizontal, false);
                row.accessibilityIdentifier("shelf");
                Node jump = Button("jump", [proxy, target] { proxy.scrollTo(target, UnitPoint::leading()); });
                jump.accessibilityIdentifier("jump");
                return VStack({jump, row});
            });
        }
        std::vector<Node> cards;
        for (int i = 0; i < count_; ++i) cards.push_back(view<Card>(i, made_).id("c" + std::to_string(i)));
        return ScrollViewReader([cards, target, least](const ScrollViewProxy& proxy) {
            Node row = ScrollView(least > 0 ? LazyHStack(VerticalAlignment::top, 10, cards, least)
                                            : LazyHStack(VerticalAlignment::top, 10, cards),
                                  Axis::horizontal, false);
            row.accessibilityIdentifier("shelf");
            Node jump = Button("jump", [proxy, target] { proxy.scrollTo(target, UnitPoint::leading()); });
            jump.accessibilityIdentifier("jump");
            return VStack({jump, row});
        });
    }

private:
    int count_, jumpTo_;
    double leastCardWidth_;
    std::shared_ptr<int> made_;
    std::shared_ptr<int> nodesMade_;
};

class Screen : public View {
public:
    Screen(std::shared_ptr<int> made, double leastCardWidth, std::shared_ptr<int> nodesMade)
        : made_(std::move(made)), leastCardWidth_(leastCardWidth), nodesMade_(std::move(nodesMade)) {}
    Node body() override {
        if (!shelfShown.get()) return Text("no shelf");
        return view<Shelf>(200, 150, made_, leastCardWidth_, nodesMade_);
    }
    State<bool> shelfShown{this, true};

private:
    std::shared_ptr<int> made_;
    double leastCardWidth_;
    std::shared_ptr<int> nodesMade_;
};

struct Harness {
    // `madeCards`: the row makes its cards' nodes as it builds them (LazyChildren).
    explicit Harness(double leastCardWidth = 0, bool madeCards = false)
        : made(std::make_shared<int>(0)),
          nodesMade(madeCards ? std::make_shared<int>(0) : nullptr),
          screen(std::make_shared<Screen>(made, leastCardWidth, nodesMade)),
          window(ViewNode(screen, "Screen"), &executor),
          inspector(window, [this] { executor.runUntilIdle(); }) {
        inspector.settle();
    }
    bool has(int card) const { return inspector.findIdentifier("card." + std::to_string(card)).has_value(); }
    // The cards built, counted from the first: the index of the first card not built.
    int built() const {
        int n = 0;
        while (has(n)) ++n;
        return n;
    }
    NodeRef shelf() const { return inspector.byIdentifier("shelf"); }

    std::shared_ptr<int> made;
    std::shared_ptr<int> nodesMade;
    std::shared_ptr<Screen> screen;
    platform::MainExecutor executor;
    Window window;
    Inspector inspector;
};

// Cards known to be at least some width: the row builds two window widths of them and one more
// (the page asks for more while what is built ends within a view's width past what it shows); a
// width no more than a tap's is no help, and the row builds as for any cards.
TEST(LazyRow, CardsOfAKnownWidthBuildTwoWindowWidthsOfThem) {
    struct Case {
        double least;
        std::size_t built;
    };
    // 390 points: twice over 104 + 10 is 6.8 cards; 100 + 10, 7.1.
    for (const Case c : {Case{104, 8}, Case{100, 9}, Case{44, 11}, Case{0, 11}}) {
        SCOPED_TRACE(c.least);
        Harness h(c.least);
        EXPECT_EQ(h.window.lazyStackFirstCount(c.least, 10), c.built);
        EXPECT_EQ(h.built(), static_cast<int>(c.built));
        EXPECT_EQ(*h.made, static_cast<int>(c.built));
        // The rest still come as the page needs them.
        ASSERT_TRUE(h.inspector.scrollLazyStack(h.shelf(), 40));
        EXPECT_EQ(h.built(), 40);
    }
}

TEST(LazyRow, BuildsAWindowWidthOfCardsAndMoreWhenThePageNeedsThemNeverFewer) {
    Harness h;
    // A phone's 390 points hold at most nine cards of 44 points; two more.
    ASSERT_EQ(h.window.lazyStackFirstCount(), 11u);
    EXPECT_EQ(h.built(), 11);
    EXPECT_FALSE(h.has(11));
    EXPECT_EQ(*h.made, 11) << "no body is made for a card not built";
    EXPECT_NE(h.inspector.outline().find("built: 11 of 200"), std::string::npos) << h.inspector.outline();

    ASSERT_TRUE(h.inspector.tap(h.inspector.byIdentifier("card.3")));
    EXPECT_TRUE(h.inspector.hasText("card 3 · 1"));
    const int before = *h.made;

    // The page scrolled on: forty cards are needed. The first eleven keep their bodies and state.
    ASSERT_TRUE(h.inspector.scrollLazyStack(h.shelf(), 40));
    EXPECT_EQ(h.built(), 40);
    EXPECT_EQ(*h.made - before, 29) << "only the new cards make their bodies";
    EXPECT_TRUE(h.inspector.hasText("card 3 · 1"));

    // A need already met builds nothing, and the row never builds fewer.
    EXPECT_FALSE(h.inspector.scrollLazyStack(h.shelf(), 20));
    EXPECT_FALSE(h.inspector.scrollLazyStack(h.shelf(), 0));
    EXPECT_EQ(h.built(), 40);

    // A need past the end builds the whole row, and then there is nothing more to need.
    ASSERT_TRUE(h.inspector.scrollLazyStack(h.shelf(), std::numeric_limits<std::size_t>::max()));
    EXPECT_EQ(h.built(), 200);
    EXPECT_EQ(h.inspector.outline().find("built:"), std::string::npos);
    EXPECT_FALSE(h.inspector.scrollLazyStack(h.shelf(), 300));

    // Only a lazy stack takes the need.
    EXPECT_FALSE(h.window.lazyStackNeeds(h.inspector.byIdentifier("jump").id, 5));
    EXPECT_FALSE(h.window.lazyStackNeeds("r.nothing", 5));
}

TEST(LazyRow, AScrollRequestForACardNotBuiltBuildsThroughIt) {
    Harness h;
    ASSERT_FALSE(h.has(150));
    ASSERT_TRUE(h.inspector.tap(h.inspector.byIdentifier("jump")));
    ASSERT_FALSE(h.window.scrollRequests().empty());
    EXPECT_EQ(h.window.scrollRequests().back().targetId, "c150");
    // Scrolled to its leading edge, the card shows with those after it.
    EXPECT_TRUE(h.has(150));
    EXPECT_EQ(h.built(), 150 + 11);
}

TEST(LazyRow, ARowBackOnScreenStartsAgainFromItsFirstCardsAndAWideWindowBuildsMore) {
    Harness h;
    ASSERT_TRUE(h.inspector.scrollLazyStack(h.shelf(), 100));
    ASSERT_EQ(h.built(), 100);
    h.screen->shelfShown = false;
    h.inspector.settle();
    EXPECT_EQ(h.built(), 0);
    h.screen->shelfShown = true;
    h.inspector.settle();
    EXPECT_EQ(h.built(), 11);

    // A tablet's 1024 points: 24 cards of 44 points, and two more.
    h.window.setMetrics(WindowMetrics{1024, 1366, {}});
    h.screen->shelfShown = false;
    h.inspector.settle();
    h.screen->shelfShown = true;
    h.inspector.settle();
    EXPECT_EQ(h.built(), 26);
}

// A row on screen when the window learns it is wider (a page of a tablet's width reporting after
// the window's first body was made for the stand-in size) builds the wider window's first cards in
// the same render, without waiting for the page to ask: the first body that page shows is the
// tablet's. A narrower window after that builds no fewer; what the page needed stays built.
TEST(LazyRow, ARowOnScreenWhenTheWindowWidensBuildsTheWiderWindowsFirstCards) {
    for (const double least : {0.0, 100.0}) {
        SCOPED_TRACE(least);
        Harness h(least);
        const int phone = h.built();
        ASSERT_EQ(phone, static_cast<int>(h.window.lazyStackFirstCount(least, 10)));
        h.window.setMetrics(WindowMetrics{1024, 768, {}});
        h.inspector.settle();
        const int tablet = static_cast<int>(h.window.lazyStackFirstCount(least, 10));
        EXPECT_GT(tablet, phone);
        EXPECT_EQ(h.built(), tablet);
        h.window.setMetrics(WindowMetrics{390, 844, {}});
        h.inspector.settle();
        EXPECT_EQ(h.built(), tablet) << "never fewer while on screen";
        ASSERT_TRUE(h.inspector.scrollLazyStack(h.shelf(), 60));
        h.window.setMetrics(WindowMetrics{1024, 768, {}});
        h.inspector.settle();
        EXPECT_EQ(h.built(), 60);
    }
}

// A row that makes its cards as it builds them behaves as one given them all, and makes the nodes
// of those it builds only: a row of hundreds costs the few built, each time its view's body is
// made (a card's node made again for a card already built keeps that card's state and body).
TEST(LazyRow, ARowThatMakesItsCardsMakesOnlyThoseItBuilds) {
    for (const double least : {0.0, 100.0}) {
        SCOPED_TRACE(least);
        Harness h(least, true);
        const int first = static_cast<int>(h.window.lazyStackFirstCount(least, 10));
        EXPECT_EQ(h.built(), first);
        EXPECT_EQ(*h.made, first);
        EXPECT_EQ(*h.nodesMade, first) << "no node is made for a card not built";
        EXPECT_NE(h.inspector.outline().find("built: " + std::to_string(first) + " of 200"), std::string::npos)
            << h.inspector.outline();

        ASSERT_TRUE(h.inspector.tap(h.inspector.byIdentifier("card.3")));
        EXPECT_TRUE(h.inspector.hasText("card 3 · 1"));
        const int bodies = *h.made;
        ASSERT_TRUE(h.inspector.scrollLazyStack(h.shelf(), 40));
        EXPECT_EQ(h.built(), 40);
        EXPECT_EQ(*h.made - bodies, 40 - first) << "only the new cards make their bodies";
        EXPECT_LE(*h.nodesMade, 2 * 40 + first) << "the nodes of built cards only";
        EXPECT_TRUE(h.inspector.hasText("card 3 · 1"));
        EXPECT_FALSE(h.inspector.scrollLazyStack(h.shelf(), 20));

        // A scroll request names a card by the id the row gives it: it builds through it.
        ASSERT_TRUE(h.inspector.tap(h.inspector.byIdentifier("jump")));
        EXPECT_TRUE(h.has(150));
        EXPECT_EQ(h.built(), 150 + static_cast<int>(h.window.lazyStackFirstCount(least, 10)));
        ASSERT_NE(h.window.element(h.inspector.byIdentifier("card.150").id), nullptr);
        EXPECT_NE(h.inspector.byIdentifier("card.150").id.find("#c150"), std::string::npos);

        // Off screen and back: from its first cards again.
        h.screen->shelfShown = false;
        h.inspector.settle();
        EXPECT_EQ(h.built(), 0);
        const int nodes = *h.nodesMade;
        h.screen->shelfShown = true;
        h.inspector.settle();
        EXPECT_EQ(h.built(), first);
        EXPECT_EQ(*h.nodesMade - nodes, first);
    }
}

}  // namespace lazy_row_tests
