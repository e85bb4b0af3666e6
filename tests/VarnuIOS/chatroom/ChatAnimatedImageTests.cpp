// The animation of chat media: frame steps at each frame's own delay with the cadence kept over a
// long run, a stall that restarts the clock instead of racing, the display link only while the
// view is in a window with more than one frame, and a view freed while a link still holds its tick.
#include <gtest/gtest.h>

#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/ManualClock.h"
#include "Platform/Dispatch/DisplayLink.h"
#include "VarnuIOS/chatroom/ChatAnimatedImage.h"

namespace chat_animated_image_tests {

using namespace varnu;

std::shared_ptr<const ChatDecodedMedia> media(std::vector<double> delays) {
    std::vector<ChatDecodedMedia::Frame> frames;
    for (std::size_t i = 0; i < delays.size(); ++i) {
        auto frame = std::make_shared<platform::ui::Bitmap>();
        frame->pixelWidth = frame->pixelHeight = 8;
        frame->bytes = std::string(1, static_cast<char>('a' + i));
        frames.push_back(std::move(frame));
    }
    return std::make_shared<const ChatDecodedMedia>(std::move(frames), std::move(delays));
}

TEST(ChatAnimatedImageView, StepsAtEachFramesOwnDelayAndKeepsTheCadence) {
    int changes = 0;
    auto view = std::make_shared<ChatAnimatedImageView>([&] { ++changes; });
    view->setMedia(media({0.1, 0.3, 0.1}));
    EXPECT_EQ(view->index(), 0u);
    EXPECT_EQ(changes, 1);
    view->advance(10.0);  // the first tick starts the clock
    EXPECT_EQ(view->index(), 0u);
    view->advance(10.09);
    EXPECT_EQ(view->index(), 0u);
    view->advance(10.11);  // 0.1 s passed: frame 1, whose clock reads 10.1, not 10.11
    EXPECT_EQ(view->index(), 1u);
    EXPECT_DOUBLE_EQ(view->lastTimestamp(), 10.1);
    view->advance(10.35);
    EXPECT_EQ(view->index(), 1u);  // frame 1 lasts 0.3 s
    view->advance(10.41);
    EXPECT_EQ(view->index(), 2u);
    view->advance(10.51);
    EXPECT_EQ(view->index(), 0u);  // around again

    // Sixty ticks a second for ten seconds: the frames shown follow the elapsed time (0.5 s a loop).
    auto steady = std::make_shared<ChatAnimatedImageView>();
    steady->setMedia(media({0.1, 0.3, 0.1}));
    int steps = 0;
    std::size_t last = 0;
    for (int tick = 0; tick <= 600; ++tick) {
        steady->advance(1.0 + tick / 60.0);
        if (steady->index() != last) ++steps, last = steady->index();
    }
    EXPECT_NEAR(steps, 60, 1);  // 20 loops of 3 frames
}

TEST(ChatAnimatedImageView, AStallRestartsTheClockInsteadOfRacing) {
    auto view = std::make_shared<ChatAnimatedImageView>();
    view->setMedia(media({0.1, 0.1, 0.1, 0.1}));
    view->advance(5.0);
    view->advance(5.11);
    ASSERT_EQ(view->index(), 1u);
    view->advance(9.0);  // nearly four seconds without a tick: one frame on, the clock at 9
    EXPECT_EQ(view->index(), 2u);
    EXPECT_DOUBLE_EQ(view->lastTimestamp(), 9.0);
    view->advance(9.05);
    EXPECT_EQ(view->index(), 2u);
}

TEST(ChatAnimatedImageView, ALinkRunsOnlyInAWindowWithFramesToPlay) {
    platform::MainExecutor executor;
    platform::ManualClock clock;
    int changes = 0;
    auto view = std::make_shared<ChatAnimatedImageView>([&] { ++changes; });
    view->setMedia(media({0.1}));  // a still
    view->moveToWindow(&executor, &clock);
    EXPECT_FALSE(view->hasLink());
    view->setMedia(media({0.05, 0.05}));
    EXPECT_TRUE(view->hasLink());
    changes = 0;
    for (int i = 0; i < 12; ++i) {
        clock.advance(platform::DisplayLink::frameInterval);
        executor.runUntilIdle();
    }
    EXPECT_GE(changes, 2);  // about 0.2 s of ticks at 0.05 s a frame: it played
    view->moveToWindow(nullptr, nullptr);
    EXPECT_FALSE(view->hasLink());
    view->moveToWindow(&executor, &clock);
    view->setMedia(nullptr);
    EXPECT_FALSE(view->hasLink());
    EXPECT_EQ(view->image(), nullptr);
}

TEST(ChatAnimatedImageView, ATickOutlivingItsViewDoesNothing) {
    auto tick = std::make_shared<ChatAnimationTick>();
    {
        auto view = std::make_shared<ChatAnimatedImageView>();
        tick->view = view;
    }
    EXPECT_TRUE(tick->view.expired());
    tick->step(1.0);  // no view: nothing to advance, no crash
}

}  // namespace chat_animated_image_tests
