/*
 * Checks the observable playback clock and the view that hosts a player layer. The clock tests
 * subscribe to single properties and to the whole object, then compare the recorded notifications
 * with the stored values. The view tests follow a layer through hosting, replacement, resizing and
 * detaching.
 */
#include "HalvexEngine/model/HalvexPlayerView.h"
#include "HalvexEngine/model/PlaybackClock.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace halvex {
namespace {

TEST(PlaybackClockTest, StartsAtZeroAndNotifiesEveryWrite) {
    auto clock = PlaybackClock::makeForEngine();
    EXPECT_EQ(clock->currentTime().get(), 0);
    EXPECT_EQ(clock->sourceTime().get(), 0);
    EXPECT_EQ(clock->progress().get(), 0.0f);
    EXPECT_EQ(clock->liveEdgeTime().get(), 0);
    EXPECT_FALSE(clock->seekableLiveRange().get());
    EXPECT_FALSE(clock->isAtLiveEdge().get());
    EXPECT_EQ(clock->behindLiveSeconds().get(), 0);
    EXPECT_EQ(clock->bufferedPosition().get(), 0);
    std::vector<double> seen;
    int changes = 0;
    auto sub = clock->currentTime().publisher().sink([&](double v) { seen.push_back(v); });
    auto objectSub = clock->objectWillChange().sink([&](std::monostate) { ++changes; });
    clock->setCurrentTime(5);
    clock->setCurrentTime(5);
    // A property's publisher sends its current value on subscription, hence the leading 0, and
    // repeats a write of an equal value. The object's publisher sends nothing on subscription, so
    // it counts just the two writes.
    EXPECT_EQ(seen, (std::vector<double>{0, 5, 5}));
    EXPECT_EQ(changes, 2);
    sub.cancel();
    clock->setCurrentTime(6);
    // After cancel the subscriber hears nothing more, though the write of 6 still takes effect.
    EXPECT_EQ(seen.size(), 3u);
    EXPECT_EQ(clock->currentTime().get(), 6);
}

TEST(PlaybackClockTest, ObjectHearsOfAChangeBeforeTheProperty) {
    auto clock = PlaybackClock::makeForEngine();
    std::vector<std::string> order;
    auto objectSub = clock->objectWillChange().sink([&](std::monostate) { order.push_back("object"); });
    // dropFirst skips the value sent on subscription; otherwise "none" would stand at the front of
    // the recorded order.
    auto rangeSub = clock->seekableLiveRange().publisher().dropFirst().sink(
        [&](const std::optional<PlaybackClock::Range>& range) {
            order.push_back(range ? "range" : "none");
        });
    clock->setSeekableLiveRange(PlaybackClock::Range{10, 70});
    EXPECT_EQ(order, (std::vector<std::string>{"object", "range"}));
    EXPECT_EQ(clock->seekableLiveRange().get(), (PlaybackClock::Range{10, 70}));
}

TEST(PlaybackClockTest, LoadResetsPositionProgressAndBuffer) {
    auto clock = PlaybackClock::makeForEngine();
    clock->setCurrentTime(40);
    clock->setProgress(0.5f);
    clock->setBufferedPosition(60);
    clock->setLiveEdgeTime(90);
    clock->resetForLoad();
    EXPECT_EQ(clock->currentTime().get(), 0);
    EXPECT_EQ(clock->progress().get(), 0.0f);
    EXPECT_EQ(clock->bufferedPosition().get(), 0);
    // The live edge is not part of the reset and keeps its 90.
    EXPECT_EQ(clock->liveEdgeTime().get(), 90);
}

TEST(HalvexPlayerViewTest, HostsOneLayerFillingTheBounds) {
    auto view = HalvexPlayerView::make(platform::CGRectMake(0, 0, 320, 180));
    EXPECT_EQ(view->backgroundColor(), (HalvexPlayerView::Color{0, 0, 0, 1}));
    EXPECT_FALSE(view->hostedLayer());
    EXPECT_FALSE(view->bindingEngine());
    auto first = platform::CALayer::make("player"), second = platform::CALayer::make("display");
    view->hostLayer(first);
    // Hosting the same layer again must not add a second sublayer, while hosting another one
    // removes the first from the view.
    view->hostLayer(first);
    EXPECT_EQ(view->layer()->sublayers().size(), 1u);
    view->hostLayer(second);
    ASSERT_EQ(view->layer()->sublayers().size(), 1u);
    EXPECT_EQ(view->layer()->sublayers()[0], second);
    EXPECT_FALSE(first->superlayer());
    EXPECT_EQ(second->frame(), platform::CGRectMake(0, 0, 320, 180));
}

TEST(HalvexPlayerViewTest, ResizingResizesTheHostedLayerWithoutAnimation) {
    auto view = HalvexPlayerView::make(platform::CGRectMake(0, 0, 100, 100));
    auto layer = platform::CALayer::make();
    view->hostLayer(layer);
    view->setFrame(platform::CGRectMake(10, 10, 200, 50));
    // The layer follows the view's bounds, not its frame: the origin (10, 10) is dropped and the
    // size 200 by 50 kept.
    EXPECT_EQ(layer->frame(), platform::CGRectMake(0, 0, 200, 50));
    EXPECT_EQ(layer->implicitAnimationCount(), 0);
}

TEST(HalvexPlayerViewTest, DetachLeavesALayerThatMovedToAnotherView) {
    auto a = HalvexPlayerView::make(), b = HalvexPlayerView::make();
    auto layer = platform::CALayer::make();
    a->hostLayer(layer);
    b->hostLayer(layer);
    // The layer now belongs to b, so a may forget it but must not remove it from its new parent.
    a->detachHostedLayer();
    EXPECT_FALSE(a->hostedLayer());
    EXPECT_EQ(layer->superlayer(), b->layer());
    b->detachHostedLayer();
    EXPECT_FALSE(layer->superlayer());
}

}  // namespace
}  // namespace halvex
