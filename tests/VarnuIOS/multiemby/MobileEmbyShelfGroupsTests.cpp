// The posters of a built list of shelves from several threads at once: each shelf is grouped once
// (every thread gets the same groups, those EmbyMediaGroup::groups makes), a worker's pass groups
// what no one asked for yet and stops once the list is dropped, and a list built after takes the
// groups of its unchanged shelves only.
#include <gtest/gtest.h>

#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "VarnuIOS/model/emby/EmbyMediaGroup.h"
#include "VarnuIOS/multiemby/MobileEmbyShelfGroups.h"

namespace varnu::testing {
namespace mobile_emby_shelf_groups_tests {

// `shelves` shelves of `works` films each, every third film in two copies.
std::shared_ptr<const std::vector<MobileEmbyShelf>> shelvesOfFilms(int shelves, int works) {
    std::vector<MobileEmbyShelf> list;
    for (int s = 0; s < shelves; ++s) {
        MobileEmbyShelf shelf;
        shelf.library = EmbyLibrary{"lib-" + std::to_string(s), "Lib " + std::to_string(s), "movies"};
        std::vector<EmbyMediaItem> items;
        for (int w = 0; w < works; ++w) {
            for (int copy = 0; copy < (w % 3 == 0 ? 2 : 1); ++copy) {
                EmbyMediaItem item;
                item.id = "s" + std::to_string(s) + "-w" + std::to_string(w) + "-" + std::to_string(copy);
                item.name = "Film " + std::to_string(w);
                item.type = "Movie";
                item.year = 1990 + w % 30;
                item.providerIDs = std::map<std::string, std::string>{{"Tmdb", std::to_string(s * 10000 + w)}};
                items.push_back(std::move(item));
            }
        }
        shelf.items = std::move(items);
        list.push_back(std::move(shelf));
    }
    return std::make_shared<const std::vector<MobileEmbyShelf>>(std::move(list));
}

TEST(MobileEmbyShelfGroups, ThreadsAskingAtOnceGetOneGroupingOfEachShelf) {
    const auto shelves = shelvesOfFilms(6, 300);
    const auto grouped = std::make_shared<const MobileEmbyShelfGroups>(shelves);
    constexpr int kThreads = 4;
    std::vector<std::vector<MobileEmbyShelfGroups::Groups>> seen(kThreads);
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            // Each thread from another shelf on, so that they meet on every one.
            seen[t].resize(shelves->size());
            for (std::size_t k = 0; k < shelves->size(); ++k) {
                const std::size_t i = (k + static_cast<std::size_t>(t)) % shelves->size();
                seen[t][i] = grouped->groups(i);
            }
        });
    }
    std::thread worker(
        [list = std::weak_ptr<const MobileEmbyShelfGroups>(grouped)] { MobileEmbyShelfGroups::groupAll(list); });
    for (auto& thread : threads) thread.join();
    worker.join();
    for (std::size_t i = 0; i < shelves->size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(grouped->grouped(i));
        for (int t = 0; t < kThreads; ++t) EXPECT_EQ(seen[t][i], grouped->groups(i)) << "grouped once";
        EXPECT_EQ(*grouped->groups(i), EmbyMediaGroup::groups((*shelves)[i].items));
        EXPECT_EQ(grouped->groups(i)->size(), 300u);
    }
}

TEST(MobileEmbyShelfGroups, AWorkersPassStopsOnceTheListIsDroppedAndALaterListKeepsUnchangedShelves) {
    const auto shelves = shelvesOfFilms(3, 40);
    auto grouped = std::make_shared<const MobileEmbyShelfGroups>(shelves);
    const std::weak_ptr<const MobileEmbyShelfGroups> weak = grouped;
    grouped.reset();
    MobileEmbyShelfGroups::groupAll(weak);  // nothing left to group, and no list to reach
    EXPECT_TRUE(weak.expired());

    const auto first = std::make_shared<const MobileEmbyShelfGroups>(shelves);
    const auto kept = first->groups(0);
    (void)first->groups(1);
    // A list built after: shelf 0 unchanged, shelf 1 changed, shelf 2 never grouped before.
    auto changed = std::make_shared<std::vector<MobileEmbyShelf>>(*shelves);
    std::vector<EmbyMediaItem> fewer = (*changed)[1].items;
    fewer.pop_back();
    (*changed)[1].items = std::move(fewer);
    const auto next = std::make_shared<const MobileEmbyShelfGroups>(changed, first.get());
    EXPECT_TRUE(next->grouped(0));
    EXPECT_EQ(next->groups(0), kept);
    EXPECT_FALSE(next->grouped(1));
    EXPECT_EQ(*next->groups(1), EmbyMediaGroup::groups((*changed)[1].items));
    EXPECT_FALSE(next->grouped(2));
    EXPECT_TRUE(next->groups(3)->empty()) << "past the end: no groups";
}

}  // namespace mobile_emby_shelf_groups_tests
}  // namespace varnu::testing
