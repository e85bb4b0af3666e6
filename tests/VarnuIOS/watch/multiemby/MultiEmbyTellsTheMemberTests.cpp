// What the multi-server screens tell the member when something cannot be done, through the UI
// inspector against the fake servers: a connection the signed-in member's change cancels shows our
// own text and keeps the form, a double click on the primary button checks once, and a move in the player to a copy whose server can no longer be
// used keeps the playback and says so.
#include "Platform/Concurrency/Task.h"
#include "VarnuIOS/multiemby/MobileMultiEmbyStore.h"
#include "VarnuIOS/watch/multiemby/MobileMultiEmbyPlayer.h"
#include "VarnuIOS/watch/screens/MobileEmbyConnectionSheet.h"
#include "tests/VarnuIOS/watch/multiemby/MultiEmbyScreensTestSupport.h"

namespace varnu::testing {
namespace multi_emby_tells_the_member_tests {

using namespace platform::ui;

class MultiEmbyTellsTheMember : public MultiEmbyScreensTest {};

TEST_F(MultiEmbyTellsTheMember, AConnectionCancelledByAMemberChangeShowsOurTextAndKeepsTheForm) {
    load();
    office.setDelay("/System/Info/Public", std::chrono::milliseconds(300));
    auto host = showInCover([] { return view<MobileEmbyConnectionSheet>(); });
    ASSERT_TRUE(inspector->type(inspector->byIdentifier("externalEmby.address"), address(office)));
    ASSERT_TRUE(inspector->type(inspector->byIdentifier("externalEmby.name"), "dave"));
    ASSERT_TRUE(inspector->type(inspector->byIdentifier("externalEmby.password"), "pw-dave"));
    ASSERT_TRUE(tap("externalEmby.connect"));
    ASSERT_TRUE(settleUntil([&] { return !office.requestsFor("GET", "/System/Info/Public").empty(); }));
    EXPECT_TRUE(has("externalEmby.busy"));
    load(8);  // another member signs in meanwhile
    ASSERT_TRUE(settleUntil([&] { return has("externalEmby.error"); }));
    EXPECT_EQ(text("externalEmby.error"), MobileMultiEmbyStore::connectionCancelledMessage);
    EXPECT_FALSE(has("externalEmby.busy"));
    EXPECT_TRUE(host->shown.get());
    EXPECT_EQ(text("externalEmby.address"), address(office));
    EXPECT_EQ(text("externalEmby.name"), "dave");
    EXPECT_TRUE(store->accounts->empty());
}

// The primary button pressed twice before the window has drawn it again (a double click's second
// press comes before the button is drawn disabled): one sign-in on the server, not a second session
// beside the first; one check of the new route, which is added once.
TEST_F(MultiEmbyTellsTheMember, ThePrimaryButtonPressedTwiceBeforeItIsDrawnAgainChecksOnce) {
    connectBoth();
    struct Case {
        std::string name;
        bool route;  // route mode for bob, else office's account again as a new server
    };
    for (const Case& c : {Case{"add a route", true}, Case{"connect", false}}) {
        SCOPED_TRACE(c.name);
        home.clearLog();
        office.clearLog();
        auto host = showInCover([] { return view<MobileEmbyConnectionSheet>(); });
        if (c.route) {
            ASSERT_TRUE(tap("externalEmby.account.0"));
            ASSERT_EQ(text("externalEmby.header"), "添加线路 · 家里");
            ASSERT_TRUE(inspector->type(inspector->byIdentifier("externalEmby.address"), address(home, 1)));
        } else {
            ASSERT_TRUE(inspector->type(inspector->byIdentifier("externalEmby.address"), address(office)));
            ASSERT_TRUE(inspector->type(inspector->byIdentifier("externalEmby.name"), "dave"));
            ASSERT_TRUE(inspector->type(inspector->byIdentifier("externalEmby.password"), "pw-dave"));
        }
        const std::string button = inspector->byIdentifier("externalEmby.connect").id;
        ASSERT_TRUE(window->tap(button));
        window->tap(button);
        ASSERT_TRUE(settleUntil([&] { return !host->shown.get(); }));
        executor.runUntilIdle();
        if (c.route) {
            EXPECT_EQ(home.requestsFor("GET", "/System/Info/Public").size(), 1u);
            EXPECT_EQ(store->routes(bob).size(), 2u);
        } else {
            EXPECT_EQ(office.requestsFor("POST", "/Users/AuthenticateByName").size(), 1u);
            EXPECT_EQ(store->accounts->size(), 2u);
        }
    }
}

TEST_F(MultiEmbyTellsTheMember, AMoveToACopyWhoseServerCannotBeUsedKeepsPlayingAndSaysSo) {
    home.addItem(multiEmbyFilm("h-wander", "流浪地球", "home-lib-1", "535167"));
    office.addItem(multiEmbyFilm("o-wander", "流浪地球", "office-lib-1", "535167"));
    connectBoth();
    EmbyMediaItem film;
    film.id = "h-wander";
    film.name = "流浪地球";
    film.type = "Movie";
    film.year = 2019;
    film.providerIDs = std::map<std::string, std::string>{{"Tmdb", "535167"}};
    const MobileEmbySource source{bob, film};
    // The copies the player's version page would list: office's, prepared.
    auto choices = run(store->playbackChoices(source, *nativeModel));
    ASSERT_FALSE(choices.empty());
    ASSERT_EQ(choices.front().media.account->id, dave.id);

    auto player = std::make_shared<MobileMultiEmbyPlayer>(source, 0);
    auto cover = showInCover([player] { return ViewNode(player, "MobileMultiEmbyPlayer"); });
    ASSERT_TRUE(settleUntil([&] { return has("multiPlayer"); }));
    const std::string before = player->playerIdentity();
    auto context = player->context(store, nativeModel);

    // Office leaves the member's vault before the pick.
    portal.setExternalEmbyVault(7, vaultOf({{bob, bobSession}}), 2);
    load();
    ASSERT_EQ(store->accounts->size(), 1u);
    context.activate(choices.front(), 42'000, true);
    ASSERT_TRUE(settleUntil([&] {
        return inspector->hasText(MobileMultiEmbyPlayer::unusableServerNotice(choices.front()));
    })) << inspector->outline();
    EXPECT_TRUE(inspector->hasText("无法切换服务器"));
    EXPECT_EQ(player->playerIdentity(), before);
    EXPECT_FALSE(player->replacement.get());
    EXPECT_FALSE(has("multiPlayer.reconnect"));
    ASSERT_TRUE(tap("multiPlayer.notice.ok"));
    EXPECT_FALSE(inspector->hasText("无法切换服务器"));
    store->releasePlaybackChoices(choices, std::nullopt, *nativeModel);
    cover->shown = false;
    ASSERT_TRUE(settleUntil([&] { return !has("multiPlayer"); }));
}

}  // namespace multi_emby_tells_the_member_tests
}  // namespace varnu::testing
