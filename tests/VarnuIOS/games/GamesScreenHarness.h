#pragma once
// What the games' screen suites share: the app's root view signed in as member 9 (uid 123456)
// against the fake portal with its wallet, games and chat, on a private executor and a
// ManualClock; the settings file is the test's own.
#include "tests/VarnuIOS/shell/AppShellTest.h"

#include <typeindex>

#include "Platform/UI/Element.h"
#include "Platform/UI/Inspector.h"
#include "Platform/UI/Window.h"
#include "VarnuIOS/shell/views/RootView.h"
#include "tests/VarnuIOS/shell/WindowAppModel.h"
#include "tests/support/portal/FakeChat.h"
#include "tests/support/portal/FakeGames.h"
#include "tests/support/portal/FakeWallet.h"

namespace varnu::testing {

class GamesScreenTest : public AppShellTest {
protected:
    void SetUp() override {
        AppShellTest::SetUp();
        wallet = std::make_unique<FakeWallet>(portal);
        games = std::make_unique<FakeGames>(portal);
        portal.answerNoAvatar();
    }
    void TearDown() override {
        chat.releaseHeld();
        inspector.reset();
        window.reset();
        appModel.reset();
        AppShellTest::TearDown();
    }
    // Opens the app (signed in) through the inspector.
    void open() {
        window = std::make_unique<platform::ui::Window>(platform::ui::view<RootView>(appServices()), &executor);
        inspector = std::make_unique<platform::ui::Inspector>(*window, [this] { executor.runUntilIdle(); });
        ASSERT_TRUE(waitFor("mainShell"));
    }
    bool waitFor(const std::string& identifier) {
        return executor.runUntil([&] {
            if (!appModel) captureModel();
            return inspector->findIdentifier(identifier).has_value();
        });
    }
    bool waitUntil(const std::function<bool()>& condition) {
        return executor.runUntil([&] {
            if (!appModel) captureModel();
            inspector->settle();
            return condition();
        });
    }
    // The AppModel the root view made, found through a screen that reads it.
    void captureModel() {
        if (window && !appModel) appModel = appModelIn(*window);
    }
    std::size_t requests(const std::string& path) { return portal.requestsFor(path).size(); }

    std::unique_ptr<FakeWallet> wallet;
    std::unique_ptr<FakeGames> games;
    FakeChat chat{portal};
    std::unique_ptr<platform::ui::Window> window;
    std::unique_ptr<platform::ui::Inspector> inspector;
    std::shared_ptr<AppModel> appModel;
};

}  // namespace varnu::testing
