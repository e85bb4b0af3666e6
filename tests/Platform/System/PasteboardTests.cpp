// The general pasteboard: the last copy is the text read back; observers hear every copy (the same
// text again too) on the copying thread until their token ends, and may copy again from inside.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "Platform/System/Pasteboard.h"

namespace pasteboard_tests {

using namespace platform;

namespace {

TEST(Pasteboard, ObserversHearEveryCopyUntilTheirTokenEnds) {
    Pasteboard board;
    EXPECT_EQ(board.string(), std::nullopt);
    std::vector<std::string> heard;
    AnyCancellable token = board.observe([&](const std::string& text) {
        heard.push_back(text);
        // What the observer reads is the copy it hears.
        EXPECT_EQ(board.string(), text);
    });
    board.setString("抽奖#7");
    board.setString("抽奖#7");
    board.setString("");
    EXPECT_EQ(heard, (std::vector<std::string>{"抽奖#7", "抽奖#7", ""}));
    token.cancel();
    board.setString("after");
    EXPECT_EQ(heard.size(), 3u);
    EXPECT_EQ(board.string(), "after");
}

TEST(Pasteboard, AnObserverMayCopyAgainAndCopiesFromManyThreadsAreEachHeard) {
    Pasteboard board;
    std::atomic<int> heard{0};
    AnyCancellable again = board.observe([&](const std::string& text) {
        if (text == "first") board.setString("second");
    });
    AnyCancellable counting = board.observe([&](const std::string&) { ++heard; });
    board.setString("first");
    EXPECT_EQ(board.string(), "second");
    EXPECT_EQ(heard, 2);

    std::vector<std::thread> copiers;
    for (int i = 0; i < 4; ++i) {
        copiers.emplace_back([&board, i] {
            for (int n = 0; n < 100; ++n) board.setString(std::to_string(i) + ":" + std::to_string(n));
        });
    }
    for (auto& copier : copiers) copier.join();
    EXPECT_EQ(heard, 402);
    const std::string last = board.string().value_or("");
    EXPECT_TRUE(last.ends_with(":99")) << last;
}

}  // namespace

}  // namespace pasteboard_tests
