// The load order of pictures not in memory: at most its number of loads run at once; a freed place
// goes to the waiting load in sight, then to one not known yet, then to one out of sight, the
// lowest rank and then the oldest first among equals, and a standing reported while a load waits counts; a load whose task
// is cancelled while it waits leaves without a place, and a place given back twice (the load's
// end and its task's cancellation) frees one place.
#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/Concurrency/TaskHandle.h"
#include "VarnuIOS/watch/views/PosterLoadOrder.h"

namespace varnu::testing::poster_load_order_tests {
namespace {

using Standing = PosterLoadOrder::Standing;

// Loads that wait for their turn, note when they got it and hold it until the test ends them.
struct Loads {
    explicit Loads(std::size_t concurrent) : order(concurrent) {}

    // Starts the load `name`; its place in the order is `place`.
    void start(const std::string& name, std::shared_ptr<PosterLoadOrder::Place> place) {
        tasks.push_back(platform::spawn(executor, run(name, std::move(place))));
        executor.runUntilIdle();
    }
    platform::Task<void> run(std::string name, std::shared_ptr<PosterLoadOrder::Place> place) {
        PosterLoadOrder::Turn turn = co_await order.turn(std::move(place));
        if (!turn.granted()) {
            refused.push_back(name);
            co_return;
        }
        started.push_back(name);
        held.push_back(std::move(turn));
    }
    // Ends the running load that started `index`-th.
    void finish(std::size_t index) {
        held.at(index).release();
        executor.runUntilIdle();
    }
    static std::shared_ptr<PosterLoadOrder::Place> at(std::optional<bool> visible, int rank = 0) {
        auto place = std::make_shared<PosterLoadOrder::Place>();
        if (visible) place->setVisible(*visible);
        place->setRank(rank);
        return place;
    }

    platform::MainExecutor executor;
    PosterLoadOrder order;
    std::vector<platform::TaskHandle<void>> tasks;
    std::vector<PosterLoadOrder::Turn> held;
    std::vector<std::string> started, refused;
};

TEST(PosterLoadOrder, AFreedPlaceGoesToTheLoadInSightThenToTheUnknownThenToTheOutOfSight) {
    Loads loads(2);
    loads.start("first", Loads::at(std::nullopt));
    loads.start("second", Loads::at(std::nullopt));
    auto unknownEarly = Loads::at(std::nullopt);
    loads.start("out of sight", Loads::at(false));
    loads.start("unknown, older", unknownEarly);
    loads.start("unknown, newer", Loads::at(std::nullopt));
    auto later = Loads::at(std::nullopt);
    loads.start("reported in sight while waiting", later);
    EXPECT_EQ(loads.started, (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(loads.order.running(), 2u);
    EXPECT_EQ(loads.order.waiting(), 4u);

    later->setVisible(true);
    const std::vector<std::string> expected{"first",          "second",         "reported in sight while waiting",
                                            "unknown, older", "unknown, newer", "out of sight"};
    for (std::size_t i = 0; i < 4; ++i) loads.finish(i);
    EXPECT_EQ(loads.started, expected);
    EXPECT_EQ(loads.order.waiting(), 0u);
    EXPECT_EQ(loads.order.running(), 2u);
    loads.finish(4);
    loads.finish(5);
    EXPECT_EQ(loads.order.running(), 0u);
    // With room, a load starts at once.
    loads.start("with room", Loads::at(false));
    EXPECT_EQ(loads.started.back(), "with room");
}

// The rank orders loads of one standing, lowest first (then the oldest); it never puts a load
// before one of a better standing, and a rank changed while a load waits counts.
TEST(PosterLoadOrder, AmongLoadsOfOneStandingTheLowestRankGoesFirst) {
    Loads loads(1);
    loads.start("running", Loads::at(std::nullopt));
    struct Case {
        const char* name;
        std::optional<bool> visible;
        int rank;
    };
    const Case waiting[] = {
        {"unknown, a screen below", std::nullopt, 1000},
        {"unknown, third card", std::nullopt, 2},
        {"out of sight, first card", false, 0},
        {"unknown, first card", std::nullopt, 0},
        {"in sight, far in its row", true, 9},
        {"unknown, first card, newer", std::nullopt, 0},
        {"unknown, moved up while waiting", std::nullopt, 5000},
    };
    std::shared_ptr<PosterLoadOrder::Place> moved;
    for (const auto& c : waiting) {
        auto place = Loads::at(c.visible, c.rank);
        if (c.rank == 5000) moved = place;
        loads.start(c.name, place);
    }
    moved->setRank(1);
    for (std::size_t i = 0; i < std::size(waiting); ++i) loads.finish(i);
    EXPECT_EQ(loads.started,
              (std::vector<std::string>{"running", "in sight, far in its row", "unknown, first card",
                                        "unknown, first card, newer", "unknown, moved up while waiting",
                                        "unknown, third card", "unknown, a screen below", "out of sight, first card"}));
    loads.finish(std::size(waiting));
    EXPECT_EQ(loads.order.running(), 0u);
}

TEST(PosterLoadOrder, ACancelledWaiterLeavesWithoutAPlaceAndAPlaceGivenBackTwiceFreesOne) {
    Loads loads(1);
    loads.start("running", Loads::at(true));
    loads.start("cancelled", Loads::at(true));
    loads.start("next", Loads::at(false));
    ASSERT_EQ(loads.order.waiting(), 2u);
    loads.tasks[1].cancel();
    loads.executor.runUntilIdle();
    EXPECT_EQ(loads.refused, (std::vector<std::string>{"cancelled"}));
    EXPECT_EQ(loads.order.waiting(), 1u);

    // The running load's task is cancelled (its handler gives the place back), then the load ends.
    auto giveBack = loads.held.at(0).releaser();
    giveBack();
    giveBack();
    loads.finish(0);
    EXPECT_EQ(loads.started, (std::vector<std::string>{"running", "next"}));
    EXPECT_EQ(loads.order.running(), 1u);
    loads.finish(1);
    EXPECT_EQ(loads.order.running(), 0u);
}

}  // namespace
}  // namespace varnu::testing::poster_load_order_tests
