#include "HalvexEngine/model/HalvexPlayerView.h"
#include "HalvexEngine/model/PlaybackClock.h"

#include <gtest/gtest.h>

namespace halvex {
namespace {

TEST(PlaybackClockTest, StartsAtZeroAndNotifiesEveryWrite) {
    auto clock = PlaybackClock::makeForEngine();
    EXPECT_EQ(clock->currentTime.value(), 0);
    EXPECT_EQ(clock->progress.value(), 0.0f);
    EXPECT_FALSE(clock->seekableLiveRange.value());
    EXPECT_FALSE(clock->isAtLiveEdge.value());
    std::vector<double> seen;
    int changes = 0;
    auto sub = clock->currentTime.subscribe([&](double v) { seen.push_back(v); });
    auto objectSub = clock->subscribeToChanges([&] { ++changes; });
    clock->setCurrentTime(5);
    clock->setCurrentTime(5);
    EXPECT_EQ(seen, (std::vector<double>{0, 5, 5}));
    EXPECT_EQ(changes, 2);
    sub.reset();
    clock->setCurrentTime(6);
    EXPECT_EQ(seen.size(), 3u);
}

TEST(PlaybackClockTest, LoadResetsPositionProgressAndBuffer) {
    auto clock = PlaybackClock::makeForEngine();
    clock->setCurrentTime(40);
    clock->setProgress(0.5f);
    clock->setBufferedPosition(60);
    clock->setLiveEdgeTime(90);
    clock->resetForLoad();
    EXPECT_EQ(clock->currentTime.value(), 0);
    EXPECT_EQ(clock->progress.value(), 0.0f);
    EXPECT_EQ(clock->bufferedPosition.value(), 0);
    EXPECT_EQ(clock->liveEdgeTime.value(), 90);
}

TEST(HalvexPlayerViewTest, HostsOneLayerFillingTheBounds) {
    auto view = HalvexPlayerView::make(platform::CGRectMake(0, 0, 320, 180));
    EXPECT_EQ(view->backgroundColor(), (HalvexPlayerView::Color{0, 0, 0, 1}));
    EXPECT_FALSE(view->hostedLayer());
    EXPECT_FALSE(view->bindingEngine());
    auto first = platform::CALayer::make("player"), second = platform::CALayer::make("display");
    view->hostLayer(first);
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
    EXPECT_EQ(layer->frame(), platform::CGRectMake(0, 0, 200, 50));
    EXPECT_EQ(layer->implicitAnimationCount(), 0);
}

TEST(HalvexPlayerViewTest, DetachLeavesALayerThatMovedToAnotherView) {
    auto a = HalvexPlayerView::make(), b = HalvexPlayerView::make();
    auto layer = platform::CALayer::make();
    a->hostLayer(layer);
    b->hostLayer(layer);
    a->detachHostedLayer();
    EXPECT_FALSE(a->hostedLayer());
    EXPECT_EQ(layer->superlayer(), b->layer());
    b->detachHostedLayer();
    EXPECT_FALSE(layer->superlayer());
}

}  // namespace
}  // namespace halvex
