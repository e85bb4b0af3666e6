#pragma once
// The base of the suites that show the watch tab's screens in a rendered window, through the UI
// inspector, on the model of an EmbyModelTest: the window holds the model and a poster cache.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "Platform/UI/Inspector.h"
#include "Platform/UI/View.h"
#include "Platform/UI/Window.h"
#include "VarnuIOS/emby/library/EmbyPosterImageCache.h"
#include "tests/VarnuIOS/emby/library/EmbyModelTestSupport.h"

namespace varnu::testing {

class WatchScreenTest : public EmbyModelTest {
protected:
    void TearDown() override {
        inspector.reset();
        window.reset();
        // Requests the page set off in the model (a grid reload, a refresh run) outlive it and
        // answer on this executor: run it until it has stayed quiet for a while.
        auto quietSince = std::chrono::steady_clock::now();
        EXPECT_TRUE(eventually([&] { return std::chrono::steady_clock::now() - quietSince > quietBeforeTearDown; },
                               std::chrono::seconds(20),
                               [&] {
                                   if (executor.runUntilIdle() > 0) quietSince = std::chrono::steady_clock::now();
                               }));
        EmbyModelTest::TearDown();
    }

    // Shows `root` with the model in a new window, settled.
    void showRoot(platform::ui::Node root) {
        root.environmentObject(model);
        window = std::make_unique<platform::ui::Window>(std::move(root), &executor);
        window->environmentObject(posters);
        inspector = std::make_unique<platform::ui::Inspector>(*window, [this] { executor.runUntilIdle(); });
        inspector->settle();
    }
    bool settleUntil(const std::function<bool()>& condition) {
        return until([&] {
            inspector->settle();
            return condition();
        });
    }
    bool has(const std::string& identifier) { return inspector->findIdentifier(identifier).has_value(); }

    // How long the executor must stay quiet before the model goes: longer than any answer a test
    // delays, or a request still on its way resumes into a model already gone.
    std::chrono::milliseconds quietBeforeTearDown{400};
    std::shared_ptr<EmbyPosterImageCache> posters = scratchPosterCache(scratch.path());
    std::unique_ptr<platform::ui::Window> window;
    std::unique_ptr<platform::ui::Inspector> inspector;
};

}  // namespace varnu::testing
