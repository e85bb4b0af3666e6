// The watch tab's hero carousel in a rendered window against the fake Emby server, whose pure
// libraries hold works with real wide backdrops: after sign-in the newest works of each category
// appear with their page dots; the carousel turns every 6 seconds of the model's clock; a page
// chosen by hand waits a full interval again; with reduced motion or on a library page it never
// turns; the details button opens the work shown.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "Platform/UI/Element.h"
#include "Platform/UI/Inspector.h"
#include "Platform/UI/State.h"
#include "Platform/UI/Window.h"
#include "VarnuIOS/emby/library/EmbyPosterImageCache.h"
#include "VarnuIOS/watch/screens/WatchView.h"
#include "tests/VarnuIOS/emby/library/EmbyModelTestSupport.h"
#include "tests/VarnuIOS/watch/screens/WatchScreenTest.h"

namespace varnu::testing {
namespace {

using namespace platform::ui;
using namespace std::chrono_literals;

// A wide JPEG (64 × 36), encoded by the app's own writer.
std::string wideJPEG(std::uint8_t red) {
    PosterImage image;
    image.width = 64;
    image.height = 36;
    image.bytesPerRow = 64 * 4;
    for (int i = 0; i < 64 * 36; ++i) {
        for (std::uint8_t c : {red, std::uint8_t(60), std::uint8_t(90), std::uint8_t(255)}) image.pixels.push_back(c);
    }
    auto bytes = EmbyPosterImageCache::jpegData(image, 92);
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

class HeroHostView : public View {
public:
    explicit HeroHostView(platform::UserDefaults* settings) : settings_(settings) {}
    Node body() override {
        Node tab = view<WatchView>(route.binding(), settings_);
        const bool reduce = reduceMotion.get();
        tab.environment([reduce](EnvironmentValues& values) { values.accessibilityReduceMotion = reduce; });
        return tab;
    }
    State<std::optional<MobileHomeWatchRoute>> route{this, std::nullopt};
    State<bool> reduceMotion{this, false};

private:
    platform::UserDefaults* settings_;
};

class HeroCarouselTest : public WatchScreenTest {
protected:
    void SetUp() override {
        EmbyModelTest::SetUp();
        // Three works in 纯净国语剧 and one in 纯净动漫, each with a backdrop.
        const std::vector<std::tuple<std::string, std::string, std::string>> works{
            {"cn-a", "lib-pure-cn", "2024-03-01T00:00:00Z"},
            {"cn-b", "lib-pure-cn", "2024-03-02T00:00:00Z"},
            {"cn-c", "lib-pure-cn", "2024-03-03T00:00:00Z"},
            {"an-a", "lib-pure-anime", "2024-03-04T00:00:00Z"}};
        for (const auto& [id, parent, created] : works) {
            emby.addItem(platform::JSON{{"Id", id},
                                        {"Name", "Work " + id},
                                        {"Type", "Movie"},
                                        {"ParentId", parent},
                                        {"ProductionYear", 2024},
                                        {"Overview", "About " + id},
                                        {"DateCreated", created},
                                        {"BackdropImageTags", platform::JSON::array({"bd-" + id})}});
        }
        const std::string picture = wideJPEG(180);
        emby.on("GET", "/Items/*/Images/*", [picture](const FakeEmbyRequest&) {
            LoopbackResponse image;
            image.body = picture;
            image.header("Content-Type", "image/jpeg");
            return image;
        });
        makeModel();
        signIn();
    }
    void show() {
        host = std::make_shared<HeroHostView>(defaults.get());
        showRoot(ViewNode(host, "HeroHostView"));
    }
    // The current page: the dot marked selected.
    int currentPage() {
        for (int i = 0; i < 8; ++i) {
            auto dot = inspector->findIdentifier("hero.dot." + std::to_string(i));
            if (!dot) break;
            for (const auto& m : inspector->element(*dot).node->modifiers)
                if (m.kind == ModifierKind::accessibilityTraits && m.value == "isSelected") return i;
        }
        return -1;
    }
    // Advances the model's clock and lets the carousel react.
    void advance(std::chrono::milliseconds by) {
        clock.advance(by);
        inspector->settle();
    }

    std::shared_ptr<HeroHostView> host;
};

TEST_F(HeroCarouselTest, TheNewestWideWorksTurnEverySixSecondsAndTheButtonOpensTheWorkShown) {
    show();
    // Two works of 纯净国语剧 (the newest two), one of 纯净动漫: three pages.
    ASSERT_TRUE(settleUntil([&] { return has("hero.dot.2"); })) << ::testing::PrintToString(inspector->texts());
    // The sign-in's notice of the saved route is closed as a member closes it.
    if (inspector->hasText("知道了")) {
        ASSERT_TRUE(inspector->tap("知道了"));
    }
    EXPECT_TRUE(inspector->layerTitles().empty()) << ::testing::PrintToString(inspector->layerTitles());
    EXPECT_FALSE(has("hero.dot.3"));
    EXPECT_TRUE(inspector->hasText("Work cn-c"));
    EXPECT_EQ(currentPage(), 0);

    advance(5900ms);
    EXPECT_EQ(currentPage(), 0);
    advance(200ms);
    EXPECT_EQ(currentPage(), 1);
    EXPECT_TRUE(inspector->hasText("Work cn-b"));

    // Chosen by hand: the next turn comes a full interval later.
    advance(3s);
    ASSERT_TRUE(inspector->tap(inspector->byIdentifier("hero.dot.2")));
    EXPECT_EQ(currentPage(), 2);
    advance(5s);
    EXPECT_EQ(currentPage(), 2);
    advance(1100ms);
    EXPECT_EQ(currentPage(), 0);  // wraps around

    ASSERT_TRUE(inspector->tap(inspector->byIdentifier("hero.details")));
    ASSERT_TRUE(settleUntil([&] { return has("detail.title"); }));
    EXPECT_EQ(inspector->value(inspector->byIdentifier("detail.title")), "Work cn-c");
}

TEST_F(HeroCarouselTest, ReducedMotionStopsTheTurning) {
    show();
    ASSERT_TRUE(settleUntil([&] { return has("hero.dot.2"); }));
    host->reduceMotion.set(true);
    inspector->settle();
    advance(30s);
    EXPECT_EQ(currentPage(), 0);
    host->reduceMotion.set(false);
    inspector->settle();
    advance(6100ms);
    EXPECT_EQ(currentPage(), 1);
}

TEST_F(HeroCarouselTest, TheSavedSelectionIsUsedAfterARestartAndSignOutEmptiesTheCarousel) {
    show();
    ASSERT_TRUE(settleUntil([&] { return has("hero.dot.2"); }));
    inspector.reset();
    window.reset();
    // The image server is gone; a new window (a new carousel) shows the saved pages.
    emby.fail("/Items/*/Images/*", 500);
    show();
    ASSERT_TRUE(settleUntil([&] { return has("hero.dot.2"); }));
    model->signOut();
    EXPECT_TRUE(settleUntil([&] { return !has("hero.dot.0"); }));
}

}  // namespace
}  // namespace varnu::testing
