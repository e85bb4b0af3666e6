#pragma once
// What the chat room's screen suites share: the app's root view signed in as member 9 against the
// fake portal with its chat room, on a private executor and a ManualClock, with the chat tab open.
#include "tests/VarnuIOS/shell/AppWindowTest.h"

#include <typeindex>

#include "Platform/Foundation/UserDefaults.h"
#include "Platform/System/Application.h"
#include "Platform/System/NotificationCenter.h"
#include "Platform/System/UserNotificationCenter.h"
#include "Platform/UI/Element.h"
#include "Platform/UI/Inspector.h"
#include "Platform/UI/Window.h"
#include "VarnuIOS/session/VarnuAppServices.h"
#include "VarnuIOS/shell/views/RootView.h"
#include "tests/support/ui/ElementTree.h"

namespace varnu::testing {

class ChatScreenTest : public AppWindowTest {
protected:
    void SetUp() override {
        AppWindowTest::SetUp();
        serveSession(true);
        portal.answerNoAvatar();
        services = appServices();
        services->clientOptions.locale = "en_US";
    }
    // Opens the app and the chat tab; the room's first (full) refresh has answered. `prepare` sees
    // the window before its first body (to give it environment objects).
    void openChat(const std::function<void(platform::ui::Window&)>& prepare = {}) {
        window = std::make_unique<platform::ui::Window>(platform::ui::view<RootView>(services), &executor);
        if (prepare) prepare(*window);
        inspector = std::make_unique<platform::ui::Inspector>(*window, [this] { executor.runUntilIdle(); });
        ASSERT_TRUE(waitFor("tab.chat"));
        // The home tab reads the room as well as it comes. Left while that read is under way, it
        // cancels the read (whose answer then goes), and the chat tab's first refresh returns at
        // once beside it (one refresh at a time): the room would load only on its refresh a second
        // later, which the test's clock never reaches. So the home's read ends first.
        ASSERT_TRUE(
            executor.runUntil([&] { return app() && app()->chatHasLoaded.get() && !app()->chatRefreshInFlight; },
                              std::chrono::seconds(30)));
        ASSERT_TRUE(inspector->tap(inspector->byIdentifier("tab.chat")));
        ASSERT_TRUE(waitFor("screen.chat"));
        // (A loaded machine can take more than the default ten seconds over the room's first refresh.)
        ASSERT_TRUE(
            executor.runUntil([&] { return app() && app()->chatHasLoaded.get() && !app()->chatRefreshInFlight; },
                              std::chrono::seconds(30)));
        inspector->settle();
    }
    std::shared_ptr<AppModel> app() { return appModel; }
    // Lets the room's one-second refresh run once.
    void nextRefresh() {
        const auto before = fetches();
        ASSERT_TRUE(executor.runUntil([&] { return !appModel->chatRefreshInFlight; }));
        // The refresh's end may reach the room's loop through a queued job (a task ending on a deep
        // stack hands its awaiter to the executor): the loop goes back to sleep on the clock before
        // the clock moves, or it sleeps a second past this move and the wait below runs out.
        executor.runUntilIdle();
        clock.advance(std::chrono::seconds(1));
        ASSERT_TRUE(executor.runUntil([&] { return fetches() > before && !appModel->chatRefreshInFlight; }));
    }
    std::size_t fetches() {
        std::size_t n = 0;
        for (const auto& r : portal.requestsFor("/api/portal/chat/messages")) n += r.method == "GET";
        return n;
    }
    // How many rows show the message `id`.
    std::size_t rowsOf(std::int64_t id) {
        std::size_t n = 0;
        visitTree(window->root(), [&](const platform::ui::Element& e) {
            if (e.node->identifier() == "chat.message." + std::to_string(id)) ++n;
        });
        return n;
    }

    std::shared_ptr<VarnuAppServices> services;
};

}  // namespace varnu::testing
