#pragma once
// What the route switch suites of the player screen share: alice signed in on two routes of one
// server (route 1 added as 备用, local precache off), each engine the screen asks for a scripted one,
// and film-1's player screen in a window with an inspector over it.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Foundation/JSON.h"
#include "Platform/UI/Inspector.h"
#include "Platform/UI/Window.h"
#include "VarnuIOS/player/screen/EmbyPlayerView.h"
#include "tests/VarnuIOS/emby/library/EmbyModelTestSupport.h"
#include "tests/VarnuIOS/player/screen/switches/SwitchTestEngine.h"

namespace varnu::testing {

class RouteSwitchScreenFixture : public EmbyModelTest {
protected:
    // Opens film-1's screen; every PlaybackInfo answer gives `sources` in a new play session.
    void openTheScreenOnTwoRoutes(const std::function<platform::JSON()>& sources) {
        installSwitchEngines(&script, engines, journals);
        makeModel();
        signIn();
        model->addRoutes("备用", emby.serverURL(1));
        executor.runUntilIdle();
        model->preferences.modify([](auto& p) { p.localPrecacheEnabled = false; });
        emby.on("POST", "/Items/film-1/PlaybackInfo", [this, sources](const FakeEmbyRequest&) {
            return FakeEmbyServer::json(200, platform::JSON{{"PlaySessionId", "ps-" + std::to_string(++playSessions)},
                                                            {"MediaSources", sources()}});
        });
        item = run(client->item(aliceOn(0), "film-1"));
        view = std::make_shared<EmbyPlayerView>(item, std::nullopt, false, false);
        platform::ui::Node root = platform::ui::ViewNode(view, "EmbyPlayerView");
        root.environmentObject(model);
        window = std::make_unique<platform::ui::Window>(std::move(root), &executor);
        inspector = std::make_unique<platform::ui::Inspector>(*window, [this] { pump(); });
        inspector->settle();
    }
    // The screen's own start on route 0 settled, then its engine (`first`) playing at 600 s, with
    // `more` of its state set before the screen hears of the change.
    void firstPlayingAt600(const std::function<void(FakePlaybackEngine&)>& more) {
        ASSERT_TRUE(settle([&] { return view->source->has_value() && !*view->loading; }))
            << view->errorMessage->value_or("");
        first = static_cast<FakePlaybackEngine*>(view->activeController()->engine.get());
        first->stateValue = halvex::PlaybackState::playing();
        first->time = 600.0;
        more(*first);
        first->changed();
    }
    void pump() {
        executor.runUntilIdle();
        platform::mainExecutor().runUntilIdle();
        clock.fireDueTimers();
    }
    bool settle(const std::function<bool()>& condition) {
        return eventually(condition, std::chrono::seconds(30), [this] { pump(); });
    }
    // The requests the screen posted to `path`.
    std::vector<FakeEmbyRequest> reports(std::string_view path) { return emby.requestsFor("POST", path); }

    SwitchEngine::Script script;
    std::vector<FakePlaybackEngine*> engines;
    std::vector<std::shared_ptr<std::vector<std::string>>> journals;
    FakePlaybackEngine* first = nullptr;
    EmbyPlaybackSource playing;
    std::atomic<int> playSessions{0};
    EmbyMediaItem item;
    std::shared_ptr<EmbyPlayerView> view;
    std::unique_ptr<platform::ui::Window> window;
    std::unique_ptr<platform::ui::Inspector> inspector;
};

}  // namespace varnu::testing
