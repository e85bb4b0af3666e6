// The community Emby account of the member who left, forgotten when another member signs in while
// its library load is still on its way: the load's answer lands nothing on the model the next
// member's screens read, and nothing more is asked with the first member's token. What the member
// searched for and the error line they left go with the account, and stay for that member alone.
#include "Platform/Concurrency/TaskHandle.h"
#include "tests/VarnuIOS/emby/library/EmbyModelTestSupport.h"

namespace varnu::testing {
namespace {

class SignOutEmbyInFlight : public EmbyModelTest {};

TEST_F(SignOutEmbyInFlight, ALibraryAnswerOfTheMemberWhoLeftLandsNothingOnTheNextMember) {
    makeModel();
    model->resetCloudBackupState(111111);  // member A signed in to the portal, then to Emby
    signIn();
    ASSERT_FALSE(model->libraries->empty());

    emby.closeGate();
    auto reload = platform::spawn(executor, model->reloadLibrariesWithFailover());
    ASSERT_TRUE(until([&] { return emby.waitingAtGate() >= 1; }));
    // A signs out and member B signs in: A's account is forgotten.
    model->resetCloudBackupState(222222);
    const std::size_t asked = emby.requestCount();
    emby.openGate();
    ASSERT_TRUE(until([&] { return reload.isFinished(); }));
    ASSERT_TRUE(until([&] { return tasksRunning() == 0; }));

    EXPECT_FALSE(model->hasSession());
    EXPECT_TRUE(model->libraries->empty());
    EXPECT_TRUE(model->libraryItemsByID->empty());
    EXPECT_TRUE(model->favorites->empty());
    EXPECT_TRUE(model->history->empty());
    EXPECT_EQ(*model->errorMessage, std::nullopt);
    const auto requests = emby.requests();
    for (std::size_t i = asked; i < requests.size(); ++i) {
        std::string sent = requests[i].target;
        for (const auto& [name, value] : requests[i].headers) sent += "\n" + name + ": " + value;
        EXPECT_EQ(sent.find("token-alice"), std::string::npos) << "asked with A's token after the forgetting:\n"
                                                               << sent;
    }
}

// A searched, and A's last library load failed with every route down. When A comes back the
// searches are still there; when B signs in after A, B's watch tab offers none of A's searches
// (nor does the app's next start) and pops up no error of A's.
TEST_F(SignOutEmbyInFlight, TheSearchesAndErrorLineOfTheMemberWhoLeftAreNotTheNextMembers) {
    makeModel();
    model->resetCloudBackupState(111111);
    signIn();
    model->recordRecentSearch("甲搜过的片名");
    model->recordRecentSearch("another of A");
    emby.setRouteDown(0, true);
    emby.setRouteDown(1, true);
    run(model->reloadLibrariesWithFailover());
    ASSERT_TRUE(model->errorMessage.get()) << "A's failed load leaves an error line";
    const std::string errorOfA = *model->errorMessage.get();

    model->resetCloudBackupState(111111);  // A signs out and back in: A's own things stay
    EXPECT_EQ(model->recentSearches->size(), 2u);
    EXPECT_EQ(model->errorMessage.get(), errorOfA);

    model->resetCloudBackupState(222222);  // B signs in after A
    EXPECT_TRUE(model->recentSearches->empty());
    EXPECT_EQ(defaults->stringArrayForKey(EmbyModel::recentSearchesKey), std::nullopt);
    EXPECT_EQ(model->errorMessage.get(), std::nullopt);
    ASSERT_TRUE(until([&] { return tasksRunning() == 0; }));
    model.reset();
    makeModel();  // the app's next start reads the settings afresh
    EXPECT_TRUE(model->recentSearches->empty());
}

}  // namespace
}  // namespace varnu::testing
