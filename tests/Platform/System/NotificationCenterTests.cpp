/*
 * Checks how NotificationCenter routes posts by name, either directly inside post() or through an
 * executor chosen by the observer, and how Keyboard posts through it. A subscription lasts as long
 * as its token, so the tests hold tokens for as long as they expect deliveries. The center also
 * records posts, whether or not anyone observes them, up to a fixed limit.
 */
#include "Platform/System/NotificationCenter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/System/Keyboard.h"

namespace notification_center_tests {

using namespace platform;

namespace {

TEST(NotificationCenterTest, SynchronousObserversGetPostsOfTheirNameOnThePostingThread) {
    NotificationCenter center;
    std::vector<std::string> texts;
    std::thread::id thread;
    // With a null executor the observer runs inside post(), so the results can be checked with no
    // queue to drain.
    auto token = center.addObserver("varnu.notification.remoteToken", nullptr, [&](const Notification& n) {
        thread = std::this_thread::get_id();
        // The object can hold a value of another type, such as the 42 below, and then objectText()
        // is empty.
        texts.push_back(n.objectText() ? *n.objectText() : "<not text>");
    });
    center.post("varnu.notification.remoteToken", std::string("00ab"));
    center.post("varnu.notification.remoteToken", 42);
    center.post("varnu.notification.remoteError", std::string("ignored"));
    EXPECT_THAT(texts, ::testing::ElementsAre("00ab", "<not text>"));
    EXPECT_EQ(thread, std::this_thread::get_id());
}

TEST(NotificationCenterTest, QueuedObserversRunOnTheirExecutorInPostingOrder) {
    NotificationCenter center;
    MainExecutor main;
    std::vector<std::string> routes;
    auto token = center.addObserver("varnu.notification.route", &main, [&](const Notification& n) {
        // In nlohmann::json, value() throws unless it is called on an object. A post without user
        // info must therefore still carry an empty object for the fallback "none" to work.
        routes.push_back(n.userInfo.json().value("route", "none"));
    });
    std::thread poster([&] {
        center.post("varnu.notification.route", {}, nlohmann::json{{"route", "game"}});
        center.post("varnu.notification.route");
    });
    poster.join();
    EXPECT_TRUE(routes.empty());
    main.runUntilIdle();
    EXPECT_THAT(routes, ::testing::ElementsAre("game", "none"));
}

TEST(NotificationCenterTest, CancelledTokenStopsDeliveryEvenForQueuedPosts) {
    NotificationCenter center;
    MainExecutor main;
    int calls = 0;
    auto token = center.addObserver("n", &main, [&](const Notification&) { ++calls; });
    center.post("n");
    // One post is already queued here. The count of 0 means that cancellation is honoured at
    // delivery time, not just when posting.
    token.cancel();
    center.post("n");
    main.runUntilIdle();
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(center.observerCount("n"), 0u);
}

TEST(NotificationCenterTest, PublisherDeliversUntilTokenEnds) {
    NotificationCenter center;
    int calls = 0;
    {
        // The token dies with this block, which ends the subscription, so the second post goes
        // uncounted.
        auto token = center.publisher("n").sink([&](const Notification&) { ++calls; });
        center.post("n");
    }
    center.post("n");
    EXPECT_EQ(calls, 1);
}

TEST(NotificationCenterTest, RecordsPostsByNameAndResetForgetsThem) {
    NotificationCenter center;
    int calls = 0;
    auto token = center.addObserver("a", nullptr, [&](const Notification&) { ++calls; });
    center.post("a", std::string("1"));
    center.post("b");
    center.post("a", std::string("2"));
    auto posted = center.postedNotifications("a");
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(*posted[1].objectText(), "2");
    // Three, because "b" is recorded although nobody observes it.
    EXPECT_EQ(center.postedNotifications().size(), 3u);
    EXPECT_EQ(calls, 2);
    center.reset();
    center.post("a");
    // The token is still held, so the unchanged count shows that reset() removed the observer as
    // well as the history.
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(center.postedNotifications().size(), 1u);
}

TEST(NotificationCenterTest, HistoryKeepsOnlyTheNewestPosts) {
    NotificationCenter center;
    for (std::size_t i = 0; i < NotificationCenter::historyLimit + 5; ++i) center.post("n", std::to_string(i));
    auto posted = center.postedNotifications();
    ASSERT_EQ(posted.size(), NotificationCenter::historyLimit);
    // Posts are numbered from 0 and five more than the limit are made, so 0 to 4 drop out and "5"
    // is the oldest left. any_cast throws if the object is not a std::string.
    EXPECT_EQ(std::any_cast<std::string>(posted.front().object), "5");
}

TEST(NotificationCenterTest, ConcurrentPostsAndSubscriptionsAreSafe) {
    NotificationCenter center;
    std::atomic<int> calls{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                auto token = center.addObserver("n", nullptr, [&](const Notification&) { calls.fetch_add(1); });
                center.post("n");
            }
        });
    }
    for (auto& t : threads) t.join();
    // Each post reaches at least the observer its own thread has just added, giving 4 * 200 = 800.
    // Observers of other threads may be present too, so the total can be higher and only a lower
    // bound is fixed.
    EXPECT_GE(calls.load(), 800);
}

TEST(KeyboardTest, ShowAndHidePostThePlatformNotificationsInOrder) {
    NotificationCenter center;
    Keyboard keyboard(center);
    std::vector<std::string> names;
    std::vector<AnyCancellable> tokens;
    for (auto name : {Keyboard::willShowNotification, Keyboard::didShowNotification, Keyboard::willHideNotification,
                      Keyboard::didHideNotification}) {
        // The tokens are collected in a vector because one dropped at the end of the loop body
        // would end its subscription there.
        tokens.push_back(center.addObserver(std::string(name), nullptr, [&](const Notification& n) {
            names.push_back(n.name);
        }));
    }
    keyboard.hide();  // not visible: nothing
    keyboard.show();
    EXPECT_TRUE(keyboard.isVisible());
    keyboard.hide();
    EXPECT_FALSE(keyboard.isVisible());
    EXPECT_THAT(names, ::testing::ElementsAre("UIKeyboardWillShowNotification", "UIKeyboardDidShowNotification",
                                              "UIKeyboardWillHideNotification", "UIKeyboardDidHideNotification"));
    keyboard.show();
    keyboard.reset();
    EXPECT_FALSE(keyboard.isVisible());
    // Four from the first full cycle plus two from the second show(). reset() hides the keyboard
    // without posting, otherwise there would be more.
    EXPECT_EQ(names.size(), 6u);
}

}  // namespace

}  // namespace notification_center_tests
