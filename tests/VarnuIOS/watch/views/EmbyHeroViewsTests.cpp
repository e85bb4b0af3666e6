// The home hero and the page viewport: their layout rules as tables, and the home hero in a
// rendered window: the panel of the current work, the page dots with their labels and the current
// one marked, a dot selecting its page, the details button opening the current work once.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/UI/Element.h"
#include "Platform/UI/Inspector.h"
#include "Platform/UI/State.h"
#include "Platform/UI/Window.h"
#include "VarnuIOS/emby/library/EmbyPosterImageCache.h"
#include "VarnuIOS/look/AppTheme.h"
#include "VarnuIOS/watch/views/EmbyHeroViewport.h"
#include "VarnuIOS/watch/views/EmbyHomeHero.h"

namespace varnu::testing {
namespace {

using namespace platform::ui;
using Entry = EmbyHeroSelection::Entry;

// Each table row streams its input into the failure message where the loop alone would not show
// which case broke. The checks are pure calls on static functions, so no window or executor is
// needed here.
TEST(EmbyHeroViewportRulesTest, HeightsOffsetsAndTheHeader) {
    struct Case {
        double width, height;
    };
    // The rows fit 0.95 of the width, held between 370 and 520: 430 gives 408.5, 300 would give
    // 285 and is raised to 370, and 600 would give 570 and is cut to 520.
    for (const Case& c : {Case{300, 370}, Case{430, 408.5}, Case{600, 520}, Case{2000, 520}})
        EXPECT_DOUBLE_EQ(EmbyHeroViewport::heroHeight(c.width), c.height) << c.width;
    // A page of compact height (a phone on its side) holds the hero to 70 % of its height; one of
    // regular height, however low, keeps the width's rule.
    struct Low {
        double width, pageHeight;
        bool compact;
        double height;
    };
    // The 70 % limit wins over the lower bound of 370: a compact page 375 high gives 262.5. It
    // only ever lowers the result: at 300 by 1000 the limit is 700, so the width's 370 stands.
    for (const Low& c : {Low{932, 430, true, 301}, Low{667, 375, true, 262.5}, Low{932, 430, false, 520},
                         Low{300, 1000, true, 370}, Low{1366, 1024, false, 520}})
        EXPECT_DOUBLE_EQ(EmbyHeroViewport::heroHeight(c.width, c.pageHeight, c.compact), c.height)
            << c.width << "x" << c.pageHeight;

    struct Scroll {
        double value, offset, progress;
        bool atTop;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Offsets are held to 0 through 220 and progress is the offset divided by 220, so 110 gives
    // 0.5 and 500 is cut to 220 and gives 1. The top ends before 1, with 0.5 still inside it.
    // Infinity falls back to offset 0, yet does not count as the top, because isAtTop gets the raw
    // value.
    for (const Scroll& s : {Scroll{0, 0, 0, true}, Scroll{0.5, 0.5, 0.5 / 220, true}, Scroll{1, 1, 1.0 / 220, false},
                            Scroll{110, 110, 0.5, false}, Scroll{500, 220, 1, false},
                            Scroll{std::numeric_limits<double>::infinity(), 0, 0, false}}) {
        EXPECT_DOUBLE_EQ(EmbyHeroViewport::clampedOffset(s.value), s.offset) << s.value;
        EXPECT_DOUBLE_EQ(EmbyHeroViewport::collapseProgress(EmbyHeroViewport::clampedOffset(s.value)), s.progress);
        EXPECT_EQ(EmbyHeroViewport::isAtTop(s.value), s.atTop) << s.value;
    }
    // NaN, like infinity, must become a usable offset of 0; a plain min and max clamp could let it
    // through into the layout.
    EXPECT_DOUBLE_EQ(EmbyHeroViewport::clampedOffset(nan), 0);

    EXPECT_DOUBLE_EQ(EmbyHeroViewport::headerOpacity(0), 1);
    // Opacity falls by 0.01 for each point of offset and stops at 0, so 180 gives 0 and not -0.8.
    EXPECT_DOUBLE_EQ(EmbyHeroViewport::headerOpacity(50), 0.5);
    EXPECT_DOUBLE_EQ(EmbyHeroViewport::headerOpacity(100), 0);
    EXPECT_DOUBLE_EQ(EmbyHeroViewport::headerOpacity(180), 0);
    // Touches end at 80, before the header has fully faded at 100; the bound itself is already
    // excluded.
    EXPECT_TRUE(EmbyHeroViewport::headerTakesTouches(79.9));
    EXPECT_FALSE(EmbyHeroViewport::headerTakesTouches(80));
    EXPECT_EQ(EmbyHeroViewport::memoryKey(std::nullopt), "home");
    EXPECT_EQ(EmbyHeroViewport::memoryKey(std::string("lib-7")), "lib-7");
}

TEST(EmbyHomeHeroRulesTest, FadeTintDotsAndLabels) {
    // blend 0: opaque to the bottom; blend 1: transparent at the bottom edge.
    for (double blend : {0.0, 0.5, 1.0}) {
        const auto mask = EmbyHomeHero::fadeMask(blend);
        // This has to be an ASSERT, since the loop below indexes five stops and would read past
        // the end of a shorter list.
        ASSERT_EQ(mask.stops.size(), 5u);
        const std::vector<double> locations{0, 0.52, 0.68, 0.85, 1.0};
        // With blend 0.5 the alphas are 1, 1, 0.9, 0.675 and 0.5. The first two stops stay opaque
        // at every blend, so the upper 52 % of the artwork never fades.
        const std::vector<double> alphas{1, 1, 1 - 0.2 * blend, 1 - 0.65 * blend, 1 - blend};
        for (std::size_t i = 0; i < 5; ++i) {
            EXPECT_DOUBLE_EQ(mask.stops[i].location, locations[i]);
            EXPECT_NEAR(mask.stops[i].color.resolve(ColorScheme::light).alpha, alphas[i], 1e-9) << blend << " " << i;
        }
    }
    const Color tone = Color::rgb(0x334455);
    const auto light = EmbyHomeHero::tint(ColorScheme::light, tone);
    const auto dark = EmbyHomeHero::tint(ColorScheme::dark, tone);
    EXPECT_DOUBLE_EQ(light.stops.front().location, 0.35);
    EXPECT_DOUBLE_EQ(dark.stops.front().location, 0.62);
    // In light mode the gradient ends in the page background whatever the tone is; in dark mode it
    // ends in the tone itself. Each is resolved in its own scheme, as the page background may
    // differ between them.
    EXPECT_EQ(light.stops.back().color.resolve(ColorScheme::light), AppTheme::pageBackground().resolve(ColorScheme::light));
    EXPECT_EQ(dark.stops.back().color.resolve(ColorScheme::dark), tone.resolve(ColorScheme::dark));

    EXPECT_EQ(EmbyHomeHero::dotLabel(0), "第 1 张海报");
    EXPECT_EQ(EmbyHomeHero::dotLabel(1), "第 2 张海报");
    // The row is 24 narrower than the width it is given, and never negative: 10 would give -14 and
    // yields 0.
    EXPECT_DOUBLE_EQ(EmbyHomeHero::dotRowMinimumWidth(400), 376);
    EXPECT_DOUBLE_EQ(EmbyHomeHero::dotRowMinimumWidth(10), 0);
}

EmbyMediaItem work(const std::string& id, const std::string& name, const std::string& seriesName,
                   const std::string& overview) {
    EmbyMediaItem item;
    item.id = id;
    item.name = name;
    item.seriesName = seriesName;
    item.overview = overview;
    return item;
}

// Holds the page index as the carousel does and records what the hero opens.
class HeroHost : public View {
public:
    explicit HeroHost(std::vector<Entry> entries) : entries_(std::move(entries)) {}
    Node body() override {
        // The closure takes its own shared pointer to the list instead of the view, so it stays
        // valid however long the hero keeps it.
        auto opened = opened_;
        // The image map is empty, so this window has to show its panel and dots without any
        // picture. The bindings let the hero write the page back into the host, where the test
        // reads it.
        return view<EmbyHomeHero>(entries_, EmbyHeroSelection::ImageMap{}, index.binding(), 400.0, 0.0,
                                  Color::rgb(0x07111D), paused.binding(),
                                  std::function<void(const EmbyMediaItem&)>(
                                      [opened](const EmbyMediaItem& item) { opened->push_back(item.id); }));
    }
    State<int> index{this, 0};
    State<bool> paused{this, false};
    std::shared_ptr<std::vector<std::string>> opened_ = std::make_shared<std::vector<std::string>>();

private:
    std::vector<Entry> entries_;
};

// Values come back in the order the modifiers were applied, and the list is empty when there is
// none of that kind, so its size tells whether a trait is set.
std::vector<std::string> modifierValues(const Element& element, ModifierKind kind) {
    std::vector<std::string> values;
    for (const auto& m : element.node->modifiers)
        if (m.kind == kind) values.push_back(m.value);
    return values;
}

TEST(EmbyHomeHeroWindowTest, DotsSelectPagesAndTheButtonOpensTheCurrentWork) {
    // The first two works differ in which fields are filled: Alpha has an overview and no series,
    // Episode 3 a series and no overview. Turning from one to the other therefore shows both the
    // choice of title and the removal of the overview.
    std::vector<Entry> entries;
    entries.push_back(Entry{0, work("a", "Alpha", "", "The first overview"), "a.jpg"});
    entries.push_back(Entry{0, work("b", "Episode 3", "Beta Series", ""), "b.jpg"});
    entries.push_back(Entry{1, work("c", "Gamma", "", ""), "c.jpg"});
    entries.push_back(Entry{3, work("d", "Delta", "", ""), "d.jpg"});
    // Declared before the window, which receives its address, so that it is destroyed after it.
    platform::MainExecutor executor;
    auto host = std::make_shared<HeroHost>(entries);
    Window window(ViewNode(host, "HeroHost"), &executor);
    Inspector inspector(window, [&] { executor.runUntilIdle(); });
    inspector.settle();

    EXPECT_TRUE(inspector.hasText("最近添加"));
    EXPECT_TRUE(inspector.hasText("Alpha"));
    EXPECT_TRUE(inspector.hasText("The first overview"));
    for (int i = 0; i < 4; ++i) {
        const auto& dot = inspector.element(inspector.byIdentifier("hero.dot." + std::to_string(i)));
        // Comparing the whole list also catches a dot that carries a second label.
        EXPECT_EQ(modifierValues(dot, ModifierKind::accessibilityLabel),
                  std::vector<std::string>{EmbyHomeHero::dotLabel(i)});
        EXPECT_EQ(modifierValues(dot, ModifierKind::accessibilityTraits).size(), i == 0 ? 1u : 0u) << i;
    }

    // The dot of page 2 (0-based 1) shows the series name as the title and no overview row.
    ASSERT_TRUE(inspector.tap(inspector.byIdentifier("hero.dot.1")));
    EXPECT_EQ(host->index.get(), 1);
    EXPECT_TRUE(inspector.hasText("Beta Series"));
    EXPECT_FALSE(inspector.hasText("Episode 3"));
    EXPECT_FALSE(inspector.hasText("The first overview"));
    // The element is looked up again after the tap, because the one read earlier may belong to the
    // previous rendering.
    EXPECT_EQ(modifierValues(inspector.element(inspector.byIdentifier("hero.dot.1")), ModifierKind::accessibilityTraits)
                  .size(),
              1u);

    ASSERT_TRUE(inspector.tap(inspector.byIdentifier("hero.dot.3")));
    ASSERT_TRUE(inspector.tap(inspector.byIdentifier("hero.details")));
    // One entry proves three things: the two dot taps opened nothing, the button fired once, and
    // it used the page current at the tap, not the first one.
    EXPECT_EQ(*host->opened_, std::vector<std::string>{"d"});
    EXPECT_FALSE(host->paused.get());  // passed through, never changed

    // An index outside the entries hides the panel; the dots stay, none current.
    host->index.set(9);
    // The index was set directly and not through a tap, so the window must be settled before its
    // text is read. Valid pages here are 0 to 3.
    inspector.settle();
    EXPECT_FALSE(inspector.hasText("最近添加"));
    EXPECT_TRUE(inspector.findIdentifier("hero.dot.0"));
}

}  // namespace
}  // namespace varnu::testing
