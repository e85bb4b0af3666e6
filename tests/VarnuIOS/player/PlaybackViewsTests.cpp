// The playback views in a rendered window: the subtitle overlay's cues by format and time, the
// local media player's error text and stop, and the picture's element following its engine's surface.
#include <gtest/gtest.h>

#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/UI/Element.h"
#include "Platform/UI/Inspector.h"
#include "Platform/UI/Node.h"
#include "Platform/UI/Window.h"
#include "VarnuIOS/player/PlaybackViews.h"
#include "VarnuIOS/player/SubtitleOverlayLayout.h"
#include "tests/VarnuIOS/player/FakePlaybackEngine.h"

namespace varnu {
namespace {

using namespace platform::ui;
using testing::FakePlaybackEngine;
using testing::recordFakeEngines;

halvex::SubtitleCue textCue(long id, double start, double end, std::string text) {
    halvex::SubtitleCue cue;
    cue.id = id;
    cue.startTime = start;
    cue.endTime = end;
    cue.body = halvex::SubtitleCue::Body::text(std::move(text));
    return cue;
}

// Presents the local media player until the test dismisses it.
class Presenter : public View {
public:
    Node body() override {
        dismiss = shown_.binding();
        if (!shown_.get()) return Text("closed");
        return view<HalvexLocalMediaPlayerView>("file:///media/clip.mkv");
    }
    inline static std::optional<Binding<bool>> dismiss;

private:
    State<bool> shown_{this, true};
};

class PlaybackViewsTest : public ::testing::Test {
protected:
    void SetUp() override { recordFakeEngines(engines); }
    void TearDown() override {
        inspector.reset();
        window.reset();
        executor.runUntilIdle();
        HalvexPlaybackController::setEngineFactory(nullptr);
    }
    void show(Node root) {
        window = std::make_unique<Window>(std::move(root), &executor);
        inspector = std::make_unique<Inspector>(*window, [this] { executor.runUntilIdle(); });
        inspector->settle();
    }
    platform::MainExecutor executor;
    std::vector<FakePlaybackEngine*> engines;
    std::unique_ptr<Window> window;
    std::unique_ptr<Inspector> inspector;
};

TEST_F(PlaybackViewsTest, OverlayDrawsTheActiveCuesOfItsFormat) {
    auto controller = HalvexPlaybackController::make();
    auto* engine = engines.back();
    engine->time = 5;
    engine->changed();
    controller->subtitleCues = std::vector<halvex::SubtitleCue>{textCue(1, 0, 5, "ended"), textCue(2, 5, 9, "first"),
                                                                textCue(3, 4, 6, "second")};
    show(view<HalvexSubtitleOverlay>(controller, EmbyPlayerPreferences{}));
    EXPECT_FALSE(inspector->hasText("ended"));  // its end equals the position
    EXPECT_TRUE(inspector->findIdentifier("subtitle.text.2"));
    EXPECT_TRUE(inspector->findIdentifier("subtitle.text.3"));
    engine->format = halvex::VideoFormat::dolbyVision;
    engine->changed();
    inspector->settle();
    EXPECT_TRUE(inspector->findIdentifier("subtitle.hdr.2"));
    EXPECT_FALSE(inspector->findIdentifier("subtitle.text.2"));
    engine->time = 10;
    engine->changed();
    inspector->settle();
    EXPECT_FALSE(inspector->hasText("first"));
}

TEST(SubtitleOverlayPicture, CuesStandOnThePicturesOwnRectangle) {
    struct Case {
        double width, height, aspect;
        bool fills;
        double x, y, w, h;
    } cases[] = {
        {390, 844, 16.0 / 9, false, 0, 312.3125, 390, 219.375},  // a film in a tall phone window
        {1440, 900, 16.0 / 9, false, 0, 45, 1440, 810},          // a wide window: bars above and below
        {1440, 900, 2.39, false, 0, 148.744769874477, 1440, 602.510460251046},
        {1024, 768, 4.0 / 3, false, 0, 0, 1024, 768},  // exactly the window's shape
        {900, 900, 16.0 / 9, true, 0, 0, 900, 900},    // fill or stretch gravity: the whole view
        {900, 900, 0, false, 0, 0, 900, 900},          // shape unknown yet
        {400, 900, 0.5, false, 0, 50, 400, 800},       // a portrait picture
        {1000, 400, 0.5, false, 400, 0, 200, 400},     // narrower than the view: bars at the sides
    };
    for (const auto& c : cases) {
        const auto rect = SubtitleOverlayLayout::pictureRect(c.width, c.height, c.aspect, c.fills);
        EXPECT_NEAR(rect.origin.x, c.x, 1e-6) << c.width << "x" << c.height << " " << c.aspect;
        EXPECT_NEAR(rect.origin.y, c.y, 1e-6) << c.width << "x" << c.height << " " << c.aspect;
        EXPECT_NEAR(rect.size.width, c.w, 1e-6);
        EXPECT_NEAR(rect.size.height, c.h, 1e-6);
    }
}

TEST_F(PlaybackViewsTest, LocalMediaPlayerShowsWhyAFileCannotPlayAndStopsOnDismiss) {
    auto journal = std::make_shared<std::vector<std::string>>();
    recordFakeEngines(engines, [journal](FakePlaybackEngine& engine) {
        engine.routeAfterLoad = halvex::VideoRoute::software;
        engine.journal = journal;
    });
    show(view<Presenter>());
    ASSERT_TRUE(executor.runUntil([&] {
        inspector->settle();
        return inspector->hasText(std::string(HalvexLocalMediaPlayerView::openFailurePrefix) +
                                  HalvexPlaybackController::softwareRouteRefusal);
    }));
    ASSERT_FALSE(engines.empty());
    EXPECT_EQ(engines.back()->loads.back().url, "file:///media/clip.mkv");
    const auto stops = [&] { return std::count(journal->begin(), journal->end(), "stop"); };
    EXPECT_EQ(stops(), 1);  // the refused software route
    Presenter::dismiss->set(false);
    inspector->settle();
    EXPECT_TRUE(inspector->hasText("closed"));
    EXPECT_GE(stops(), 2);  // dismissing stops the engine (the refresh after it may stop it once more)
}

// The picture of a switch's candidate keeps its place from before its load, when its engine has no
// layer yet: once the engine's layer has a surface, the picture is a new element that names it. The
// page never touches an element it owns, so the element from before would stay black and name no
// surface, and the window's player would wait for a page to show the item for ever.
TEST_F(PlaybackViewsTest, APictureKeepingItsPlaceNamesTheSurfaceItsEngineBringsInANewElement) {
    auto controller = HalvexPlaybackController::make();
    ASSERT_EQ(engines.size(), 1u);
    FakePlaybackEngine& engine = *engines.back();
    show(view<HalvexPlaybackView>(controller).id("candidate").opacity(0.001));
    const auto picture = [&] {
        std::vector<const Element*> owned;
        for (const auto& ref : inspector->findAll(NodeKind::fill, true)) {
            const Element& element = inspector->element(ref);
            if (element.node->pageOwned) owned.push_back(&element);
        }
        return owned;
    };
    ASSERT_EQ(picture().size(), 1u);
    const std::string black = picture().front()->key;
    EXPECT_TRUE(picture().front()->node->mediaSurface.empty());
    ASSERT_FALSE(engine.calls.empty());
    EXPECT_EQ(engine.calls.back(), "bind");

    engine.surface = "surface-7";
    engine.changed();
    inspector->settle();
    ASSERT_EQ(picture().size(), 1u);
    EXPECT_EQ(picture().front()->node->mediaSurface, "surface-7");
    EXPECT_NE(picture().front()->key, black) << "the page keeps the black element it owns";
    // The engine stays bound to the picture that shows its layer.
    EXPECT_EQ(engine.calls.back(), "bind");
}

}  // namespace
}  // namespace varnu
