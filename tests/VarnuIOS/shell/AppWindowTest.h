#pragma once
// An app shell test that shows the app's root view in a window read through an inspector, with
// the fake portal's chat room: the window, its inspector and the AppModel the root view made, all
// taken down before the shell's own end.
#include <memory>
#include <string>

#include "Platform/UI/Inspector.h"
#include "Platform/UI/Window.h"
#include "VarnuIOS/session/AppModel.h"
#include "tests/VarnuIOS/shell/AppShellTest.h"
#include "tests/VarnuIOS/shell/WindowAppModel.h"
#include "tests/support/portal/FakeChat.h"

namespace varnu::testing {

class AppWindowTest : public AppShellTest {
protected:
    void TearDown() override {
        chat.releaseHeld();
        inspector.reset();
        window.reset();
        appModel.reset();
        AppShellTest::TearDown();
    }
    // Runs the executor until the control `identifier` is on screen (the model caught on the way).
    bool waitFor(const std::string& identifier) {
        return executor.runUntil([&] {
            if (!appModel) captureModel();
            return inspector->findIdentifier(identifier).has_value();
        });
    }
    // The AppModel the root view made, found through a screen that reads it.
    void captureModel() {
        if (window && !appModel) appModel = appModelIn(*window);
    }

    FakeChat chat{portal};
    std::unique_ptr<platform::ui::Window> window;
    std::unique_ptr<platform::ui::Inspector> inspector;
    std::shared_ptr<AppModel> appModel;
};

}  // namespace varnu::testing
