// The details of an item on any of the member's servers, through the UI inspector against the
// three fake servers: the page of the item's own server with the server menu of the same work
// elsewhere, the switch to another server's copy, and a server without a model, which closes the
// screen.
#include "Platform/Concurrency/Task.h"
#include "VarnuIOS/watch/multiemby/MobileMultiEmbyDetails.h"
#include "tests/VarnuIOS/watch/multiemby/MultiEmbyScreensTestSupport.h"

namespace varnu::testing {
namespace multi_emby_details_tests {

using namespace platform::ui;
using platform::JSON;

class MultiEmbyDetails : public MultiEmbyScreensTest {
protected:
    void SetUp() override {
        MultiEmbyScreensTest::SetUp();
        home.addItem(multiEmbyFilm("h-wander", "流浪地球", "home-lib-1", "535167"));
        office.addItem(multiEmbyFilm("o-wander", "流浪地球", "office-lib-1", "535167"));
        connectBoth();
    }
    MobileEmbySource homeFilm() {
        EmbyMediaItem item;
        item.id = "h-wander";
        item.name = "流浪地球";
        item.type = "Movie";
        item.year = 2019;
        item.providerIDs = std::map<std::string, std::string>{{"Tmdb", "535167"}};
        return MobileEmbySource{bob, item};
    }
    // The entries of the server menu (the window's menu of the servers' button), each as the texts
    // it shows.
    std::vector<std::string> menuEntries() {
        std::vector<std::string> entries;
        for (const auto& entry : element("multiDetails.servers").contextMenu) {
            std::string joined;
            visitTree(*entry, [&](const platform::ui::Element& e) {
                if (e.kind() == platform::ui::NodeKind::text && !e.ownText().empty()) joined += e.ownText() + "|";
            });
            entries.push_back(joined);
        }
        return entries;
    }
    bool choose(const std::string& server) {
        return inspector->contextMenuItem(inspector->byIdentifier("multiDetails.servers"), server);
    }
};

TEST_F(MultiEmbyDetails, ShowsThePageOfTheItemsServerAndTheSameWorkElsewhereInTheMenu) {
    const MobileEmbySource source = homeFilm();
    auto host = showInCover([source] { return view<MobileMultiEmbyDetails>(source); });
    // Before the lookup ends the menu offers the source alone, named by its server.
    ASSERT_TRUE(settleUntil([&] { return has("detail.title"); }));
    EXPECT_EQ(text("detail.title"), "流浪地球");
    auto lent = store->model(bob, *nativeModel);
    ASSERT_TRUE(lent->detailItem.get());
    EXPECT_EQ(lent->detailItem.get()->id, "h-wander");
    ASSERT_TRUE(settleUntil([&] { return menuEntries().size() == 2; })) << ::testing::PrintToString(menuEntries());
    EXPECT_EQ(menuEntries(), (std::vector<std::string>{"家里|", "办公|"}));
    EXPECT_TRUE(host->shown.get());
}

TEST_F(MultiEmbyDetails, ChoosingAnotherServerShowsItsCopyAndListsItFirst) {
    const MobileEmbySource source = homeFilm();
    showInCover([source] { return view<MobileMultiEmbyDetails>(source); });
    ASSERT_TRUE(settleUntil([&] { return menuEntries().size() == 2; }));
    ASSERT_TRUE(choose("办公"));
    ASSERT_TRUE(settleUntil([&] {
        return menuEntries() == std::vector<std::string>{"办公|", "家里|"};
    })) << ::testing::PrintToString(menuEntries());
    auto lent = store->model(dave, *nativeModel);
    ASSERT_TRUE(lent && lent->detailItem.get());
    EXPECT_EQ(lent->detailItem.get()->id, "o-wander");
    EXPECT_EQ(text("detail.title"), "流浪地球");
    EXPECT_TRUE(inspector->hasText("办公"));
}

TEST_F(MultiEmbyDetails, ASourceOfAServerWithoutASessionClosesTheScreen) {
    MobileEmbyAccount gone = bob;
    gone.id = platform::UUID();
    MobileEmbySource source = homeFilm();
    source.account = gone;
    auto host = showInCover([source] { return view<MobileMultiEmbyDetails>(source); });
    ASSERT_TRUE(settleUntil([&] { return !host->shown.get(); }));
    EXPECT_FALSE(has("detail.title"));
}

}  // namespace multi_emby_details_tests
}  // namespace varnu::testing
