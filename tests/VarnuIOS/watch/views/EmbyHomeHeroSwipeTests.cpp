// The home hero in headless Chromium at a phone's size, as a member uses it: a drag across the
// artwork toward the leading edge turns to the next work and one back toward the trailing edge
// returns (the first and last pages do not wrap around); a drag shorter than a swipe, one more up
// or down than sideways, and a click on the artwork turn nothing; the wheel over the hero still
// scrolls the page that holds it. A finger does the same on a phone: its sideways swipe turns the
// work, and its drag up over the hero scrolls the page and turns nothing.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/UI/State.h"
#include "Platform/UI/View.h"
#include "Platform/UI/Window.h"
#include "Platform/UI/WindowHost.h"
#include "VarnuIOS/emby/library/EmbyPosterImageCache.h"
#include "VarnuIOS/watch/views/EmbyHomeHero.h"
#include "tests/support/browser/Browse.h"
#include "tests/support/browser/HeadlessChromium.h"
#include "tests/support/browser/PageSteps.h"

namespace varnu::testing {
namespace emby_home_hero_swipe_tests {

using namespace platform::ui;
using namespace varnu::testing::page;
using Entry = EmbyHeroSelection::Entry;

// A wide picture (64 × 36) of one colour, kept with its JPEG as the poster cache keeps it.
EmbyHeroSelection::Image widePicture(std::uint8_t red) {
    PosterImage image;
    image.width = 64;
    image.height = 36;
    image.bytesPerRow = 64 * 4;
    for (int i = 0; i < 64 * 36; ++i) {
        for (std::uint8_t c : {red, std::uint8_t(60), std::uint8_t(90), std::uint8_t(255)}) image.pixels.push_back(c);
    }
    if (auto bytes = EmbyPosterImageCache::jpegData(image, 92)) {
        image.encoded.assign(bytes->begin(), bytes->end());
        image.encodedMimeType = "image/jpeg";
    }
    return std::make_shared<const PosterImage>(std::move(image));
}

EmbyMediaItem heroWork(const std::string& id, const std::string& name) {
    EmbyMediaItem item;
    item.id = id;
    item.name = name;
    item.type = "Movie";
    item.overview = "About " + name;
    return item;
}

// The hero at the top of a page that scrolls, as the watch tab's home page holds it.
class HeroPage : public View {
public:
    HeroPage() {
        const std::vector<std::pair<std::string, std::string>> works{{"a", "Alpha"}, {"b", "Beta"}, {"c", "Gamma"}};
        std::uint8_t red = 60;
        for (const auto& [id, name] : works) {
            Entry entry{0, heroWork(id, name), id + ".jpg"};
            images_[entry.id()] = widePicture(red += 60);
            entries_.push_back(std::move(entry));
        }
    }
    Node body() override {
        auto opened = opened_;
        Node hero = view<EmbyHomeHero>(entries_, images_, index.binding(), 408.5, 0.0, Color::rgb(0x07111D),
                                       paused.binding(),
                                       std::function<void(const EmbyMediaItem&)>(
                                           [opened](const EmbyMediaItem& item) { opened->push_back(item.id); }));
        Node below = Rectangle();
        below.fill(Color::rgb(0x10283C)).frame(std::nullopt, 1600).accessibilityIdentifier("page.below");
        Node column = VStack(HorizontalAlignment::leading, 0, {hero, below});
        Node scroll = ScrollView(column, Axis::vertical, false);
        scroll.accessibilityIdentifier("page.scroll");
        return scroll;
    }
    State<int> index{this, 0};
    State<bool> paused{this, false};
    std::shared_ptr<std::vector<std::string>> opened_ = std::make_shared<std::vector<std::string>>();

private:
    std::vector<Entry> entries_;
    EmbyHeroSelection::ImageMap images_;
};

std::string current(int page) {
    return "(" + element("hero.dot." + std::to_string(page)) +
           "||{getAttribute:()=>null}).getAttribute('aria-selected')==='true'";
}

TEST(EmbyHomeHeroSwipe, ASwipeAcrossTheArtworkTurnsThePageAndTheWheelStillScrollsThePage) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    platform::MainExecutor executor;
    auto page = std::make_shared<HeroPage>();
    Window window(ViewNode(page, "HeroPage"), &executor);
    WindowHost host(window, {.title = "Hero"});
    host.start();
    std::string failure = browse(
        executor, host.url(),
        [&](HeadlessChromium& browser) {
            see(browser, present("hero.dot.2") + "&&" + current(0) + "&&" + pageShows("Alpha"),
                "the hero's first work");
            atRest(browser);
            screenshot(browser, "hero-first");
            // Points on the artwork above the work's panel.
            const std::string pages = element("hero.pages");
            const double top = browser.evaluateNumber(pages + ".getBoundingClientRect().top");
            const double left = browser.evaluateNumber(pages + ".getBoundingClientRect().left");
            const double width = browser.evaluateNumber(pages + ".getBoundingClientRect().width");
            const double y = top + 110;
            auto at = [&](double fraction, double dy = 0) { return Point{left + width * fraction, y + dy}; };

            // Held halfway, the first page follows the pointer and the second comes in beside it.
            auto pageShown = [](const std::string& id) {
                return "!!document.querySelector('[data-key=\"hero-page-" + id + "\"]')";
            };
            browser.mouseDown(at(0.8));
            for (double f : {0.75, 0.7, 0.65, 0.6, 0.55, 0.5}) browser.mouseMoveHeld(at(f));
            see(browser, pageShown("0|a") + "&&" + pageShown("0|b") + "&&" + current(0),
                "the first and the second work side by side while the drag is held");
            atRest(browser);
            screenshot(browser, "hero-held");
            for (double f : {0.4, 0.3, 0.2}) browser.mouseMoveHeld(at(f));
            browser.mouseUp(at(0.2));
            see(browser, current(1) + "&&" + pageShows("Beta") + "&&!" + pageShows("Alpha") + "&&!" + pageShown("0|a"),
                "the second work alone after a swipe");
            screenshot(browser, "hero-swiped");
            browser.drag(at(0.8), at(0.2), 10);
            see(browser, current(2) + "&&" + pageShows("Gamma"), "the third work");
            // The last page does not wrap around to the first.
            browser.drag(at(0.8), at(0.2), 10);
            settle(browser);
            settle(browser);
            see(browser, current(2) + "&&" + pageShows("Gamma"), "still the third work at the end");
            // A drag back toward the trailing edge returns.
            browser.drag(at(0.2), at(0.8), 10);
            see(browser, current(1) + "&&" + pageShows("Beta"), "the second work again");

            // Too short, mostly downward, and a click: nothing turns, nothing opens.
            const Point middle = at(0.5);
            browser.drag(middle, Point{middle.x - 25, middle.y}, 4);
            browser.drag(middle, Point{middle.x - 60, middle.y + 120}, 10);
            browser.click(at(0.5));
            settle(browser);
            settle(browser);
            see(browser, current(1) + "&&" + pageShows("Beta"), "the second work still");

            // The wheel over the hero scrolls the page.
            browser.wheel(at(0.5), 0, 300);
            see(browser, "Array.from(document.querySelectorAll('*')).some(e=>e.scrollTop>100)",
                "the page scrolled by the wheel over the hero");
        },
        430, 932, std::chrono::seconds(120));
    host.stop();
    ASSERT_TRUE(failure.empty()) << failure;
    EXPECT_EQ(page->index.get(), 1);
    EXPECT_TRUE(page->opened_->empty());
}

TEST(EmbyHomeHeroSwipe, AFingersSwipeTurnsTheWorkAndItsDragUpOverTheHeroScrollsThePage) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    platform::MainExecutor executor;
    auto page = std::make_shared<HeroPage>();
    Window window(ViewNode(page, "HeroPage"), &executor);
    WindowHost host(window, {.title = "Hero"});
    host.start();
    std::string failure = browse(
        executor, host.url(),
        [&](HeadlessChromium& browser) {
            see(browser, present("hero.dot.2") + "&&" + current(0) + "&&" + pageShows("Alpha"),
                "the hero's first work");
            atRest(browser);
            const std::string pages = element("hero.pages");
            const double top = browser.evaluateNumber(pages + ".getBoundingClientRect().top");
            const double left = browser.evaluateNumber(pages + ".getBoundingClientRect().left");
            const double width = browser.evaluateNumber(pages + ".getBoundingClientRect().width");
            auto at = [&](double fraction, double dy = 0) { return Point{left + width * fraction, top + 110 + dy}; };
            browser.swipe(at(0.8), at(0.2), 10);
            see(browser, current(1) + "&&" + pageShows("Beta"), "the second work after the finger's swipe");
            browser.swipe(at(0.2), at(0.8), 10);
            see(browser, current(0) + "&&" + pageShows("Alpha"), "the first work again");
            // A tap on the artwork turns nothing and opens nothing.
            browser.tap(at(0.5));
            settle(browser);
            settle(browser);
            // Up over the hero: the page scrolls under the finger, the work stays.
            const std::string scrolled = "Math.max(...Array.from(document.querySelectorAll('*')).map(e=>e.scrollTop))";
            browser.swipe(at(0.5, 200), at(0.5, -60), 12);
            see(browser, scrolled + ">150", "the page scrolled by the finger over the hero",
                "{scrolled:" + scrolled + "}");
            settle(browser);
            see(browser, current(0) + "&&" + pageShows("Alpha"), "the first work still after the drag up");
            screenshot(browser, "hero-finger-scrolled");
        },
        430, 932, std::chrono::seconds(120));
    host.stop();
    ASSERT_TRUE(failure.empty()) << failure;
    EXPECT_EQ(page->index.get(), 0);
    EXPECT_TRUE(page->opened_->empty());
}

}  // namespace emby_home_hero_swipe_tests
}  // namespace varnu::testing
