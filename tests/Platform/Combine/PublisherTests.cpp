/*
 * Checks which values subscribers of Published fields and of the two subjects receive, in what
 * order and for how long. A sink closure notes what it is given in a local variable, which the
 * test compares after the writes. Delivery happens within the write itself, on the writing thread,
 * unless receiveOn moves it to an executor. The token that sink returns keeps the subscription
 * alive, so tests hold on to it for as long as they want values. Where a second thread sends, it
 * is joined before the results are compared.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Combine/AnyCancellable.h"
#include "Platform/Combine/CurrentValueSubject.h"
#include "Platform/Combine/PassthroughSubject.h"
#include "Platform/Combine/Published.h"
#include "Platform/Concurrency/MainExecutor.h"

namespace publisher_tests {

using namespace platform;

namespace {
enum class Phase { loading, unauthenticated, authenticated };
}

TEST(Published, NewSubscriberGetsCurrentValueThenEveryWriteEqualValuesToo) {
    Published<Phase> phase{Phase::loading};
    std::vector<Phase> seen;
    auto token = phase.sink([&](const Phase& p) { seen.push_back(p); });
    phase = Phase::unauthenticated;
    phase = Phase::unauthenticated;
    phase = Phase::authenticated;
    EXPECT_EQ(seen, (std::vector<Phase>{Phase::loading, Phase::unauthenticated, Phase::unauthenticated,
                                        Phase::authenticated}));
    EXPECT_EQ(phase.get(), Phase::authenticated);
}

// During the notification the field still has its old value: the write of 2 delivers 2 while get()
// gives 1. A subscriber must therefore use the value it is handed and not read the field back.
TEST(Published, SubscribersHearOfTheChangeBeforeTheFieldHoldsIt) {
    Published<int> count{1};
    std::vector<std::pair<int, int>> seen;  // (delivered, field at that moment)
    auto token = count.publisher().dropFirst().sink([&](const int& v) { seen.emplace_back(v, count.get()); });
    count = 2;
    EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{2, 1}}));
    EXPECT_EQ(count.get(), 2);
}

TEST(Published, DestroyingOrCancellingTheTokenUnsubscribes) {
    Published<std::string> text{"a"};
    int calls = 0;
    {
        auto token = text.sink([&](const std::string&) { ++calls; });
        text = "b";
    }
    text = "c";
    // One call for the current "a" on subscribing and one for "b"; the token died with its scope,
    // so "c" reached nobody.
    EXPECT_EQ(calls, 2);
    std::set<AnyCancellable> bag;
    // The set takes over the token and with it the subscription's life. Subscribing delivers "c"
    // (3) and the next write "d" (4); clearing the set ends it.
    text.sink([&](const std::string&) { ++calls; }).store(bag);
    text = "d";
    EXPECT_EQ(calls, 4);
    bag.clear();
    text = "e";
    EXPECT_EQ(calls, 4);
}

TEST(Published, SubscriptionCancelledByAnEarlierSubscriberInTheSameWriteIsSkipped) {
    Published<int> value{0};
    std::optional<AnyCancellable> second;
    int secondCalls = 0;
    // Drops the other subscriber's token in the middle of a delivery. This closure subscribed
    // first and is called first, so the write must check that a subscription is still alive just
    // before calling it, not only when the write begins.
    auto first = value.publisher().dropFirst().sink([&](const int&) { second.reset(); });
    second.emplace(value.publisher().dropFirst().sink([&](const int&) { ++secondCalls; }));
    value = 1;
    EXPECT_EQ(secondCalls, 0);
}

TEST(Operators, MapRemoveDuplicatesAndDropFirstCompose) {
    PassthroughSubject<int> subject;
    std::vector<std::string> seen;
    auto token = subject.publisher()
                     .map([](const int& v) { return v / 10; })
                     .removeDuplicates()
                     .map([](const int& v) { return std::to_string(v); })
                     .sink([&](const std::string& s) { seen.push_back(s); });
    // Divided by ten the input is 0, 0, 1, 1, 1, 0, 3. removeDuplicates compares with the previous
    // value only, so the later 0 passes again.
    for (int v : {1, 5, 12, 19, 11, 3, 30}) subject.send(v);
    EXPECT_EQ(seen, (std::vector<std::string>{"0", "1", "0", "3"}));
}

TEST(Operators, ReceiveOnDeliversOnTheExecutorInOrderAndNotAfterCancel) {
    MainExecutor main;
    PassthroughSubject<int> subject;
    std::vector<int> seen;  // touched only on main
    auto token = subject.publisher().receiveOn(main).sink([&](const int& v) { seen.push_back(v); });
    std::thread producer([&] {
        for (int i = 0; i < 50; ++i) subject.send(i);
    });
    producer.join();
    // The sends only queued work on the executor; nothing is delivered until the test runs it.
    EXPECT_TRUE(seen.empty());
    main.runUntilIdle();
    ASSERT_EQ(seen.size(), 50u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(seen[i], i);
    // This value is already queued when the token is cancelled, so cancelling has to stop a
    // delivery that is under way, not just later sends.
    subject.send(99);
    token.cancel();
    main.runUntilIdle();
    EXPECT_EQ(seen.size(), 50u);
    EXPECT_EQ(subject.subscriberCount(), 0u);
}

TEST(Subjects, PassthroughSendsOnlyToCurrentSubscribersAndValueSubjectReplaysItsValue) {
    PassthroughSubject<int> passthrough;
    // There is no subscriber yet and a passthrough subject keeps nothing, so the 1 is lost.
    passthrough.send(1);
    std::vector<int> got;
    auto t1 = passthrough.sink([&](const int& v) { got.push_back(v); });
    passthrough.send(2);
    EXPECT_EQ(got, (std::vector<int>{2}));

    CurrentValueSubject<int> current(5);
    std::vector<int> values;
    auto t2 = current.publisher().sink([&](const int& v) { values.push_back(v); });
    current.send(6);
    current.send(6);
    EXPECT_EQ(values, (std::vector<int>{5, 6, 6}));
    EXPECT_EQ(current.value(), 6);
}

TEST(Subjects, PublisherOutlivingItsSubjectGivesAnInertSubscription) {
    std::optional<Publisher<int>> pub;
    {
        PassthroughSubject<int> subject;
        // The publisher is kept beyond the subject's scope; subscribing to it afterwards must
        // still work and simply deliver nothing.
        pub.emplace(subject.publisher());
    }
    int calls = 0;
    auto token = pub->sink([&](const int&) { ++calls; });
    EXPECT_EQ(calls, 0);
}

// Subscribes while another thread is sending, so the replay of the current value competes with new
// sends. If the replay could arrive late, a run might read 7, 6, 8 and fail the sorted check.
TEST(Subjects, ValueSubjectNeverDeliversAnOlderValueAfterANewerOne) {
    CurrentValueSubject<int> subject(0);
    std::thread sender([&] {
        for (int i = 1; i <= 2000; ++i) subject.send(i);
    });
    // Sized up front because each closure keeps a reference to its element; growing the vector
    // later would leave those references dangling.
    std::vector<std::vector<int>> runs(20);
    std::vector<AnyCancellable> tokens;
    for (auto& run : runs) tokens.push_back(subject.sink([&run](const int& v) { run.push_back(v); }));
    sender.join();
    tokens.clear();
    for (auto& run : runs) {
        ASSERT_FALSE(run.empty());
        EXPECT_TRUE(std::is_sorted(run.begin(), run.end()));
        // The last value arrives either as a send or, for a subscription made after the sender had
        // finished, as the replay.
        EXPECT_EQ(run.back(), 2000);
    }
}

TEST(Published, ComparesWithPlainValues) {
    Published<std::string> name{"varnu"};
    EXPECT_TRUE(name == "varnu");
    EXPECT_FALSE(name == std::string("other"));
    Published<Phase> phase{Phase::loading};
    EXPECT_TRUE(phase == Phase::loading);
}

}  // namespace publisher_tests
