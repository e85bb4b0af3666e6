// The community Emby account of the member who left, forgotten when another member signs in while
// its library load is still on its way: the load's answer lands nothing on the model the next
// member's screens read, and nothing more is asked with the first member's token.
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

}  // namespace
}  // namespace varnu::testing
