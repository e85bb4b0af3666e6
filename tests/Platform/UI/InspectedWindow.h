#pragma once
// One view in a window on a private main executor, with an inspector that runs the executor until
// it is idle after each act: for the suites that act on a view and read its tree without a browser.
#include <utility>

#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/UI/Inspector.h"
#include "Platform/UI/Window.h"

namespace varnu::testing {

struct InspectedWindow {
    explicit InspectedWindow(platform::ui::Node root)
        : window(std::move(root), &executor), inspector(window, [this] { executor.runUntilIdle(); }) {}
    platform::MainExecutor executor;
    platform::ui::Window window;
    platform::ui::Inspector inspector;
};

}  // namespace varnu::testing
