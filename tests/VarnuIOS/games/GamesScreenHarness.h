#pragma once
// What the games' screen suites share: the app's root view signed in as member 9 (uid 123456)
// against the fake portal with its wallet, games and chat, on a private executor and a
// ManualClock; the settings file is the test's own.
#include "tests/VarnuIOS/shell/AppWindowTest.h"

#include <typeindex>

#include "Platform/UI/Element.h"
#include "Platform/UI/Inspector.h"
#include "Platform/UI/Window.h"
#include "VarnuIOS/shell/views/RootView.h"
#include "tests/support/portal/FakeGames.h"
#include "tests/support/portal/FakeWallet.h"

namespace varnu::testing {

class GamesScreenTest : public AppWindowTest {
protected:
    void SetUp() override {
        AppWindowTest::SetUp();
        wallet = std::make_unique<FakeWallet>(portal);
        games = std::make_unique<FakeGames>(portal);
        portal.answerNoAvatar();
    }
    // Opens the app (signed in) through the inspector.
    void open() {
        window = std::make_unique<platform::ui::Window>(platform::ui::view<RootView>(appServices()), &executor);
        inspector = std::make_unique<platform::ui::Inspector>(*window, [this] { executor.runUntilIdle(); });
        ASSERT_TRUE(waitFor("mainShell"));
    }
    bool waitUntil(const std::function<bool()>& condition) {
        return executor.runUntil([&] {
            if (!appModel) captureModel();
            inspector->settle();
            return condition();
        });
    }
    std::size_t requests(const std::string& path) { return portal.requestsFor(path).size(); }

    std::unique_ptr<FakeWallet> wallet;
    std::unique_ptr<FakeGames> games;
};

}  // namespace varnu::testing
